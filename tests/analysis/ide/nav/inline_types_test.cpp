// Structs and unions written in place as the type of a type parameter: a
// fetch stage whose queue entry is a localparam type of its parameter port
// list, a union localparam of its body, a package's parameter type, and a
// generic FIFO the stage hands its entry type to. Members read through
// ports, variables and array elements of those types are uses of the
// members written in place, in the declaring module and in the FIFO:
// definition, hover, completion, references and rename follow them, and a
// misspelt member is reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analysis/ide/completion/completion.h"
#include "analysis/ide/hover/hover.h"
#include "analysis/ide/nav/uvm_folder.h"

#ifdef ZANDREL_CORPORA

namespace zandrel::nav {
namespace {

struct InlineTypes : ::testing::Test, testing::UvmFolder {
  void SetUp() override {
    share("inline_types/rtl", "ifu", {"tb/ifu_pkg.sv", "tb/pc_fifo.sv", "tb/ifu_fetch.sv"}, false);
  }
  std::vector<std::string> refs(const char* name, const char* needle, std::uint32_t delta) {
    return describe(find_references(w, file(name), at(name, needle, delta), true));
  }
};

TEST_F(InlineTypes, NoProblems) { EXPECT_EQ(problems(), std::vector<std::string>{}); }

TEST_F(InlineTypes, MembersThroughTheParameterAreTheInlineMembers) {
  const std::vector<DefinitionCase> cases = {
      // A port, an array element and a pattern key of the port list's type.
      {"ifu_fetch.sv", "req_i.pc;", 6, "ifu_fetch.sv:7 pc"},
      {"ifu_fetch.sv", "hist[Depth-1].pc", 14, "ifu_fetch.sv:7 pc"},
      {"ifu_fetch.sv", "'{pc: req_i.pc", 2, "ifu_fetch.sv:7 pc"},
      {"ifu_fetch.sv", "instr: req_i.instr", 13, "ifu_fetch.sv:8 instr"},
      // The union of the body, and a struct inside it.
      {"ifu_fetch.sv", "word.raw", 5, "ifu_fetch.sv:22 raw"},
      {"ifu_fetch.sv", "word.half.lo", 10, "ifu_fetch.sv:25 lo"},
      // The package's parameter type, named through the package.
      {"ifu_fetch.sv", "pkt_i.valid", 6, "ifu_pkg.sv:10 valid"},
      // The FIFO's element, of the type the stage hands it.
      {"pc_fifo.sv", "mem[rd_q].pc", 10, "ifu_fetch.sv:7 pc"},
  };
  expect_definitions(cases);
  const auto h = hover::hover(w, file("pc_fifo.sv"), at("pc_fifo.sv", "mem[rd_q].pc", 10));
  ASSERT_TRUE(h);
  EXPECT_NE(h->text.find("logic [31:0] pc"), std::string::npos) << h->text;
  const auto items = completion::complete(w, file("ifu_fetch.sv"), at("ifu_fetch.sv", "req_i.pc;", 6));
  std::vector<std::string> labels;
  for (const auto& item : items) labels.push_back(item.label);
  for (const char* member : {"pc", "instr", "v"})
    EXPECT_NE(std::find(labels.begin(), labels.end(), member), labels.end()) << member;
}

TEST_F(InlineTypes, ARenameOfAnInlineMemberReachesTheFifo) {
  own_copy();
  const std::vector<std::string> pc = {"ifu_fetch.sv:36 pc", "ifu_fetch.sv:36 pc", "ifu_fetch.sv:43 pc",
                                       "ifu_fetch.sv:43 pc", "ifu_fetch.sv:60 pc", "ifu_fetch.sv:7 pc",
                                       "pc_fifo.sv:36 pc"};
  EXPECT_EQ(refs("ifu_fetch.sv", "pc;\n    logic [31:0] instr", 0), pc);
  EXPECT_EQ(rename_and_write("ifu_fetch.sv", "pc;\n    logic [31:0] instr", 0, "fetch_pc"), pc);
  load();
  const std::vector<std::string> lo = {"ifu_fetch.sv:25 lo", "ifu_fetch.sv:43 lo"};
  EXPECT_EQ(refs("ifu_fetch.sv", "lo;", 0), lo);
  EXPECT_EQ(rename_and_write("ifu_fetch.sv", "lo;", 0, "low"), lo);
  load();
  EXPECT_EQ(problems(), std::vector<std::string>{});
  EXPECT_NE(text("pc_fifo.sv").find("head_pc_o = mem[rd_q].fetch_pc;"), std::string::npos);
  EXPECT_NE(text("ifu_fetch.sv").find("'{fetch_pc: req_i.fetch_pc, instr"), std::string::npos);
}

TEST_F(InlineTypes, MisspeltMembersAreReported) {
  own_copy();
  replace("ifu_fetch.sv", "req_i.pc;", "req_i.pcc;");
  replace("ifu_fetch.sv", "hist[0].instr;", "hist[0].insn;");
  replace("ifu_fetch.sv", "word.half.lo", "word.half.low");
  replace("ifu_fetch.sv", "pkt_i.valid", "pkt_i.vld");
  replace("pc_fifo.sv", "mem[rd_q].pc", "mem[rd_q].pcx");
  load();
  std::vector<std::string> reported = problems();
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, (std::vector<std::string>{
                          "ifu_fetch.sv:42 NOT_A_MEMBER: 'insn' is not a member of the struct",
                          "ifu_fetch.sv:42 NOT_A_MEMBER: 'vld' is not a member of the struct",
                          "ifu_fetch.sv:43 NOT_A_MEMBER: 'low' is not a member of the struct",
                          "ifu_fetch.sv:43 NOT_A_MEMBER: 'pcc' is not a member of the struct",
                          "pc_fifo.sv:36 NOT_A_MEMBER: 'pcx' is not a member of any type that parameter 'T' is "
                          "bound to",
                      }));
}

// A type parameter that can be overridden, in the predictor nobody
// instantiates and handed on to the FIFO: its struct is what members are
// looked up in, but only as a guess (an instantiation may hand another
// type), so a member it lacks is not reported.
TEST_F(InlineTypes, AnOverridableParameterIsAGuess) {
  copy_and_load("inline_types/rtl", "ifu_bpu",
                {"tb/ifu_pkg.sv", "tb/pc_fifo.sv", "tb/ifu_fetch.sv", "tb/ifu_bpu.sv"}, false);
  EXPECT_EQ(refs("ifu_bpu.sv", "pc;", 0), (std::vector<std::string>{"ifu_bpu.sv:5 pc", "pc_fifo.sv:36 pc"}));
  EXPECT_EQ(describe(definition(w, file("ifu_bpu.sv"), at("ifu_bpu.sv", "pred_i.taken", 7))), "ifu_bpu.sv:6 taken");
  replace("pc_fifo.sv", "mem[rd_q].pc", "mem[rd_q].pcx");
  replace("ifu_bpu.sv", "pred_i.taken", "pred_i.takn");
  load();
  EXPECT_EQ(problems(), std::vector<std::string>{});
}

}  // namespace
}  // namespace zandrel::nav

#endif  // ZANDREL_CORPORA
