// Parameterised bus RTL: a package of request and response structs, a
// register stage generic over the channel it carries (`parameter type T`),
// and a top that builds the channels with assignment patterns and
// instantiates the stage by name and by position. The keys of the patterns
// are uses of the struct members, names in conditionals inside entries are
// uses like any other, and members read through the stage's type parameter
// follow the types its instances bind.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "analysis/ide/hover/hover.h"
#include "analysis/ide/nav/uvm_folder.h"

#ifdef ZANDREL_CORPORA

namespace zandrel::nav {
namespace {

struct BusStructs : ::testing::Test, testing::UvmFolder {
  void SetUp() override {
    share("bus_structs/rtl", "bus", {"tb/bus_pkg.sv", "tb/bus_fifo.sv", "tb/bus_top.sv"}, false);
  }
  std::vector<std::string> refs(const char* name, const char* needle, std::uint32_t delta) {
    return describe(find_references(w, file(name), at(name, needle, delta), true));
  }
  std::string refusal(const char* name, const char* needle, std::uint32_t delta, const char* new_name) {
    const auto edit = rename(w, file(name), at(name, needle, delta), new_name);
    return edit.ok() ? std::string("renamed") : edit.error();
  }
};

TEST_F(BusStructs, NoProblems) { EXPECT_EQ(problems(), std::vector<std::string>{}); }

TEST_F(BusStructs, DefinitionFollowsKeysConditionalsAndTheBoundType) {
  const std::vector<DefinitionCase> cases = {
      // Typed by what the pattern is assigned to, by the type written before
      // the apostrophe, by the function's return type, by the enclosing key.
      {"bus_top.sv", "'{vld: 1'b1, addr", 2, "bus_pkg.sv:10 vld"},
      {"bus_top.sv", "rsp_t'{vld", 7, "bus_pkg.sv:17 vld"},
      {"bus_top.sv", "ok: 1'b0", 0, "bus_pkg.sv:19 ok"},
      {"bus_pkg.sv", "ok: 1'b1", 0, "bus_pkg.sv:19 ok"},
      {"bus_top.sv", "'{len: 4'h2", 2, "bus_pkg.sv:5 len"},
      {"bus_top.sv", "last: c", 0, "bus_pkg.sv:6 last"},
      // Names in a conditional inside an entry, a default and a positional entry.
      {"bus_top.sv", "last: c ? hdr_only", 10, "bus_top.sv:9 hdr_only"},
      {"bus_top.sv", "'{default: c ? hdr_only", 15, "bus_top.sv:9 hdr_only"},
      {"bus_top.sv", "'{4'h1, c ? hdr_only", 12, "bus_top.sv:9 hdr_only"},
      // Through the stage's type parameter: the first instance's binding.
      {"bus_fifo.sv", "data_i.vld;", 7, "bus_pkg.sv:10 vld"},
  };
  expect_definitions(cases);
  for (const char* needle : {"'{vld: 1'b1, addr", "data_i.vld;"}) {
    const char* name = needle[0] == '\'' ? "bus_top.sv" : "bus_fifo.sv";
    const auto h = hover::hover(w, file(name), at(name, needle, needle[0] == '\'' ? 2 : 7));
    ASSERT_TRUE(h) << needle;
    EXPECT_NE(h->text.find("vld"), std::string::npos) << h->text;
    EXPECT_NE(h->text.find("req_t"), std::string::npos) << h->text;
  }
}

TEST_F(BusStructs, ReferencesAndRenamesMoveKeysAndUsesThroughTheStage) {
  own_copy();
  const std::vector<std::string> req_vld = {"bus_fifo.sv:15 vld", "bus_fifo.sv:20 vld", "bus_pkg.sv:10 vld",
                                            "bus_top.sv:20 vld", "bus_top.sv:40 vld"};
  EXPECT_EQ(refs("bus_pkg.sv", "vld;", 0), req_vld);
  const std::vector<std::string> rsp_vld = {"bus_pkg.sv:17 vld", "bus_pkg.sv:23 vld", "bus_top.sv:25 vld"};
  EXPECT_EQ(refs("bus_top.sv", "rsp_t'{vld", 7), rsp_vld);
  const std::vector<std::string> len = {"bus_pkg.sv:5 len", "bus_top.sv:20 len"};
  EXPECT_EQ(refs("bus_pkg.sv", "len;", 0), len);
  const std::vector<std::string> hdr_only = {"bus_top.sv:20 hdr_only", "bus_top.sv:21 hdr_only",
                                             "bus_top.sv:22 hdr_only", "bus_top.sv:26 hdr_only",
                                             "bus_top.sv:9 hdr_only"};
  EXPECT_EQ(refs("bus_top.sv", "hdr_only,", 0), hdr_only);

  EXPECT_EQ(rename_and_write("bus_pkg.sv", "vld;", 0, "valid"), req_vld);
  load();
  EXPECT_EQ(rename_and_write("bus_pkg.sv", "ok;", 0, "okay"),
            (std::vector<std::string>{"bus_pkg.sv:19 ok", "bus_pkg.sv:23 ok", "bus_top.sv:25 ok"}));
  load();
  EXPECT_EQ(rename_and_write("bus_pkg.sv", "len;", 0, "beats"), len);
  load();
  EXPECT_EQ(rename_and_write("bus_top.sv", "hdr_only,", 0, "header_only"), hdr_only);
  load();
  EXPECT_EQ(problems(), std::vector<std::string>{});
  EXPECT_FALSE(std::regex_search(text("bus_fifo.sv"), std::regex(R"(\bvld\b)")));
  EXPECT_NE(text("bus_top.sv").find("'{valid: 1'b1, addr: 8'h10, hdr: '{beats: 4'h2, last: c ? header_only"),
            std::string::npos);
  EXPECT_NE(text("bus_top.sv").find("rsp_t'{vld: c, data: 4'h2, okay: 1'b0}"), std::string::npos);
  EXPECT_EQ(describe(definition(w, file("bus_fifo.sv"), at("bus_fifo.sv", "data_i.valid;", 7))),
            "bus_pkg.sv:10 valid");
}

// A stage instance that binds another struct, or leaves T at its default,
// means the use inside the stage is not the request's field alone.
TEST_F(BusStructs, RenameThroughTheStageIsRefusedWhenAnInstanceBindsAnotherType) {
  own_copy();
  const std::string refused = "'vld' at " + path("bus_fifo.sv") +
                              ":15 is used through a type parameter of generic code, and some specialisations bind "
                              "it to a type where 'vld' is another declaration or none, which rename would break";
  replace("bus_top.sv", "  assign rsp_data_o = rsp.data;\n",
          "  assign rsp_data_o = rsp.data;\n  rsp_t rsp_q;\n  logic rsp_vld;\n"
          "  bus_fifo #(.T(rsp_t)) u_rsp_fifo (.clk_i, .rst_ni, .data_i(rsp), .data_o(rsp_q), .vld_o(rsp_vld));\n");
  load();
  EXPECT_EQ(problems(), std::vector<std::string>{});
  EXPECT_EQ(refusal("bus_pkg.sv", "vld;", 0, "valid"), refused);
  // Both fields are listed at the stage's use.
  EXPECT_EQ(refs("bus_pkg.sv", "logic       vld;\n    logic [3:0] data;\n    logic       ok", 12),
            (std::vector<std::string>{"bus_fifo.sv:15 vld", "bus_fifo.sv:20 vld", "bus_pkg.sv:17 vld",
                                      "bus_pkg.sv:23 vld", "bus_top.sv:25 vld"}));

  replace("bus_top.sv", "bus_fifo #(.T(rsp_t)) u_rsp_fifo", "bus_fifo u_rsp_fifo");
  load();
  EXPECT_EQ(refusal("bus_pkg.sv", "vld;", 0, "valid"), refused);
}

// Each misspelling is reported: a key of a pattern whose type is known, a
// name in a conditional inside an entry, a member that no type bound to the
// stage's parameter has. A key of a pattern whose type is not known is not.
TEST_F(BusStructs, MisspellingsAreReported) {
  own_copy();
  replace("bus_top.sv", "'{vld: 1'b1, addr", "'{vlid: 1'b1, addr");
  replace("bus_top.sv", "ok: 1'b0", "okk: 1'b0");
  replace("bus_top.sv", "'{len: 4'h2", "'{lne: 4'h2");
  replace("bus_top.sv", "'{default: c ? hdr_only", "'{default: c ? hdr_onyl");
  replace("bus_pkg.sv", "ok: 1'b1", "ko: 1'b1");
  replace("bus_fifo.sv", "else if (data_i.vld)", "else if (data_i.vldd)");
  replace("bus_fifo.sv", "q[0] <= '0;", "q[0] <= '{vlid: 1'b0, default: '0};");
  load();
  std::vector<std::string> reported = problems();
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported,
            (std::vector<std::string>{
                "bus_fifo.sv:20 NOT_A_MEMBER: 'vldd' is not a member of any type that parameter 'T' is bound to",
                "bus_pkg.sv:23 NOT_A_MEMBER: 'ko' is not a member of the struct",
                "bus_top.sv:20 NOT_A_MEMBER: 'lne' is not a member of the struct",
                "bus_top.sv:20 NOT_A_MEMBER: 'vlid' is not a member of the struct",
                "bus_top.sv:21 UNDECLARED_IDENTIFIER: 'hdr_onyl' is not declared",
                "bus_top.sv:25 NOT_A_MEMBER: 'okk' is not a member of the struct",
            }));
}

}  // namespace
}  // namespace zandrel::nav

#endif  // ZANDREL_CORPORA
