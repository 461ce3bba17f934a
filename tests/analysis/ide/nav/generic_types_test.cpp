// Module type parameters handed on through other generic modules: a
// decoder's rule type bound by a crossbar's own parameter, and that one by
// the top or by a cluster one level up. A member used through the
// parameter means the member of every type that reaches it, and a rename
// of one of them that the others do not share is refused. A stage's
// optional features read members only some flit types have: those uses
// bind the parameter only in instances that elaborate them. A bus sink's
// request type, made by macros, reaches it through a demux.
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

struct GenericTypes : ::testing::Test, testing::UvmFolder {
  void SetUp() override {
    share("generic_types/rtl", "noc",
          {"tb/noc_pkg.sv", "tb/bus_pkg.sv", "tb/addr_decode.sv", "tb/xbar.sv", "tb/flit_stage.sv", "tb/axi_sink.sv",
           "tb/top.sv"},
          false);
  }
  std::vector<std::string> definitions(const char* name, const char* needle, std::uint32_t delta) {
    std::vector<std::string> out;
    for (const ide::Location& l : definition(w, file(name), at(name, needle, delta))) out.push_back(describe({l}));
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> refs(const char* name, const char* needle, std::uint32_t delta) {
    return describe(find_references(w, file(name), at(name, needle, delta), true));
  }
  std::vector<std::string> completions(const char* name, const char* needle, std::uint32_t delta) {
    std::vector<std::string> out;
    for (const completion::CompletionItem& item : completion::complete(w, file(name), at(name, needle, delta)))
      out.push_back(item.label);
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(GenericTypes, NoProblemsFromBranchesNoInstanceElaborates) {
  EXPECT_EQ(problems(), std::vector<std::string>{});
}

TEST_F(GenericTypes, AMemberThroughAHandedOnParameterMeansEveryBoundTypesMember) {
  const char* use = "addr_map_i[i].idx";
  EXPECT_EQ(definitions("addr_decode.sv", use, 14), (std::vector<std::string>{"noc_pkg.sv:4 idx", "noc_pkg.sv:9 idx"}));
  EXPECT_EQ(definitions("addr_decode.sv", "addr_map_i[i].start_addr", 14),
            (std::vector<std::string>{"noc_pkg.sv:10 start_addr", "noc_pkg.sv:5 start_addr"}));
  // Bound straight by the top, and through the cluster two levels up.
  EXPECT_EQ(refs("noc_pkg.sv", "idx;", 0), (std::vector<std::string>{"addr_decode.sv:14 idx", "noc_pkg.sv:4 idx"}));
  EXPECT_EQ(refs("noc_pkg.sv", "idx;\n    logic [63:0]", 0),
            (std::vector<std::string>{"addr_decode.sv:14 idx", "noc_pkg.sv:9 idx"}));
  const auto h = hover::hover(w, file("addr_decode.sv"), at("addr_decode.sv", use, 14));
  ASSERT_TRUE(h);
  EXPECT_NE(h->text.find("rule_a_t"), std::string::npos) << h->text;
  EXPECT_NE(h->text.find("rule_b_t"), std::string::npos) << h->text;
  EXPECT_EQ(completions("addr_decode.sv", use, 14), (std::vector<std::string>{"idx", "secure", "start_addr"}));
  EXPECT_EQ(completions("flit_stage.sv", "d_i.last", 4), (std::vector<std::string>{"data", "last"}));
}

TEST_F(GenericTypes, ARenameOneBindingDoesNotShareIsRefusedNamingTheUse) {
  own_copy();
  for (const char* needle : {"idx;", "idx;\n    logic [63:0]"}) {
    const auto edit = rename(w, file("noc_pkg.sv"), at("noc_pkg.sv", needle, 0), "index");
    ASSERT_FALSE(edit.ok()) << needle;
    EXPECT_NE(edit.error().find("addr_decode.sv:14"), std::string::npos) << edit.error();
    EXPECT_NE(edit.error().find("bind it to a type where 'idx' is another declaration or none"), std::string::npos)
        << edit.error();
  }
  // A member only one flit type reaches the stage with is renamed there.
  EXPECT_EQ(rename_and_write("noc_pkg.sv", "last;", 0, "eop"),
            (std::vector<std::string>{"flit_stage.sv:18 last", "flit_stage.sv:28 last", "noc_pkg.sv:16 last"}));
  load();
  EXPECT_EQ(problems(), std::vector<std::string>{});
}

TEST_F(GenericTypes, MisspeltMembersAreReportedWhereEveryBindingIsKnown) {
  own_copy();
  replace("addr_decode.sv", "addr_map_i[i].idx", "addr_map_i[i].idy");
  replace("flit_stage.sv", "d_i.last;", "d_i.lats;");
  // Inside the branch every instance elaborates.
  replace("flit_stage.sv", "d_i.last & 1'b0", "d_i.lsat & 1'b0");
  load();
  std::vector<std::string> reported = problems();
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported,
            (std::vector<std::string>{
                "addr_decode.sv:14 NOT_A_MEMBER: 'idy' is not a member of any type that parameter 'rule_t' is bound to",
                "flit_stage.sv:18 NOT_A_MEMBER: 'lsat' is not a member of any type that parameter 'flit_t' is bound to",
                "flit_stage.sv:28 NOT_A_MEMBER: 'lats' is not a member of any type that parameter 'flit_t' is bound to",
            }));
}

TEST_F(GenericTypes, FieldsAMacroMadeAreFollowedThroughHandedOnParameters) {
  // Definition lands on the macro use that made the field.
  const std::vector<DefinitionCase> cases = {
      {"axi_sink.sv", "slv_req_i.aw.id", 10, "bus_pkg.sv:7 `AXI_TYPEDEF_REQ_T(req_t, aw_chan_t)"},
      {"axi_sink.sv", "slv_req_i.aw.id", 13, "bus_pkg.sv:6 `AXI_TYPEDEF_AW_CHAN_T(aw_chan_t, addr_t, id_t)"},
      {"axi_sink.sv", "slv_req_i.aw_valid", 10, "bus_pkg.sv:7 `AXI_TYPEDEF_REQ_T(req_t, aw_chan_t)"},
  };
  expect_definitions(cases);
  const auto h = hover::hover(w, file("axi_sink.sv"), at("axi_sink.sv", "slv_req_i.aw.id", 13));
  ASSERT_TRUE(h);
  EXPECT_NE(h->text.find("id_t id"), std::string::npos) << h->text;
  EXPECT_EQ(completions("axi_sink.sv", "slv_req_i.aw.id", 10), (std::vector<std::string>{"aw", "aw_valid"}));
  const auto edit = rename(w, file("axi_sink.sv"), at("axi_sink.sv", "slv_req_i.aw.id", 13), "tid");
  ASSERT_FALSE(edit.ok());
  EXPECT_NE(edit.error().find("'id' is declared by the macro `AXI_TYPEDEF_AW_CHAN_T used at "), std::string::npos)
      << edit.error();
  EXPECT_NE(edit.error().find("bus_pkg.sv:6"), std::string::npos) << edit.error();

  own_copy();
  replace("axi_sink.sv", "slv_req_i.aw.id", "slv_req_i.aw.idd");
  replace("axi_sink.sv", "slv_req_i.aw_valid", "slv_req_i.aw_vld");
  load();
  std::vector<std::string> reported = problems();
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported,
            (std::vector<std::string>{
                "axi_sink.sv:10 NOT_A_MEMBER: 'idd' is not a member of the struct",
                "axi_sink.sv:11 NOT_A_MEMBER: 'aw_vld' is not a member of any type that parameter 'req_t' is bound to",
            }));
}

}  // namespace
}  // namespace zandrel::nav

#endif  // ZANDREL_CORPORA
