// Keyed patterns whose struct is an element or a formal: a packed and an
// unpacked array of structs and a queue of them assigned element by element
// or whole (by position, by index, by a replication), a packed array of
// structs inside a struct and as a localparam, a helper's, a package
// function's and a method's argument by position and by name, what a
// queue's push adds, and an instance's parameter value and port connection
// by position. Each key is a
// use of the member of the struct its place expects: definition, references
// and rename follow it, and a misspelt key is reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analysis/ide/nav/uvm_folder.h"

#ifdef ZANDREL_CORPORA

namespace zandrel::nav {
namespace {

struct StructElements : ::testing::Test, testing::UvmFolder {
  void SetUp() override {
    share("struct_elements/rtl", "lsu", {"tb/lsu_pkg.sv", "tb/lsu_buf.sv", "tb/lsu_top.sv"}, false);
  }
  std::vector<std::string> refs(const char* name, const char* needle, std::uint32_t delta) {
    return describe(find_references(w, file(name), at(name, needle, delta), true));
  }
};

// The index keys, the replication and the "default" of the arrays'
// patterns are no problems.
TEST_F(StructElements, NoProblems) { EXPECT_EQ(problems(), std::vector<std::string>{}); }

TEST_F(StructElements, KeysOfElementsAndArgumentsAreTheirStructsMembers) {
  const std::vector<DefinitionCase> cases = {
      // Elements of a packed array of structs, as a localparam.
      {"lsu_pkg.sv", "'{'{Permute: 5'd1", 4, "lsu_pkg.sv:17 Permute"},
      {"lsu_pkg.sv", "Xor: 5'd6", 0, "lsu_pkg.sv:18 Xor"},
      // One element of a packed array selected.
      {"lsu_top.sv", "lanes[0] = '{dta", 13, "lsu_pkg.sv:7 dta"},
      // An unpacked array's initialiser, by position.
      {"lsu_top.sv", "ring [2] = '{'{dta", 15, "lsu_pkg.sv:7 dta"},
      {"lsu_top.sv", "'{dta: 8'h02", 2, "lsu_pkg.sv:7 dta"},
      // By index: a number, a constant's name (the constant itself).
      {"lsu_top.sv", "'{0: '{dta", 7, "lsu_pkg.sv:7 dta"},
      {"lsu_top.sv", "'{LAST: '{dta", 2, "lsu_pkg.sv:26 LAST"},
      {"lsu_top.sv", "'{LAST: '{dta", 10, "lsu_pkg.sv:7 dta"},
      // A replication's elements; a queue's.
      {"lsu_top.sv", "'{2{'{dta", 6, "lsu_pkg.sv:7 dta"},
      {"lsu_top.sv", "pending = '{'{dta", 14, "lsu_pkg.sv:7 dta"},
      // A struct's member that is a packed array of structs.
      {"lsu_top.sv", "'{two: '{'{dta", 2, "lsu_pkg.sv:12 two"},
      {"lsu_top.sv", "'{two: '{'{dta", 11, "lsu_pkg.sv:7 dta"},
      {"lsu_top.sv", "vld: 1'b0}}, last", 0, "lsu_pkg.sv:8 vld"},
      // Arguments: a helper's by position, a package function's by name, a
      // method's.
      {"lsu_top.sv", "same_beat('{dta", 12, "lsu_pkg.sv:7 dta"},
      {"lsu_top.sv", ".want('{dta", 8, "lsu_pkg.sv:7 dta"},
      {"lsu_top.sv", "log.push('{dta", 11, "lsu_pkg.sv:7 dta"},
      // What a queue's push adds.
      {"lsu_top.sv", "push_back('{dta", 12, "lsu_pkg.sv:7 dta"},
      // An instance's parameter value and port connection by position.
      {"lsu_top.sv", "#('{addr", 4, "lsu_pkg.sv:22 addr"},
      {"lsu_top.sv", "u_buf ('{dta", 9, "lsu_pkg.sv:7 dta"},
  };
  expect_definitions(cases);
}

TEST_F(StructElements, ARenameOfAMemberMovesEveryKey) {
  own_copy();
  const std::vector<std::string> dta = {
      "lsu_pkg.sv:27 dta", "lsu_pkg.sv:33 dta", "lsu_pkg.sv:7 dta",  "lsu_top.sv:14 dta", "lsu_top.sv:14 dta",
      "lsu_top.sv:22 dta", "lsu_top.sv:27 dta", "lsu_top.sv:28 dta", "lsu_top.sv:28 dta", "lsu_top.sv:30 dta",
      "lsu_top.sv:31 dta", "lsu_top.sv:37 dta", "lsu_top.sv:38 dta", "lsu_top.sv:39 dta", "lsu_top.sv:40 dta",
      "lsu_top.sv:41 dta", "lsu_top.sv:44 dta"};
  EXPECT_EQ(refs("lsu_pkg.sv", "dta;", 0), dta);
  EXPECT_EQ(rename_and_write("lsu_pkg.sv", "dta;", 0, "payload"), dta);
  load();
  const std::vector<std::string> permute = {"lsu_pkg.sv:17 Permute", "lsu_pkg.sv:28 Permute", "lsu_pkg.sv:28 Permute",
                                            "lsu_pkg.sv:29 Permute"};
  EXPECT_EQ(refs("lsu_pkg.sv", "Permute;", 0), permute);
  EXPECT_EQ(rename_and_write("lsu_pkg.sv", "Permute;", 0, "Rotate"), permute);
  load();
  const std::vector<std::string> addr = {"lsu_buf.sv:6 addr", "lsu_pkg.sv:22 addr", "lsu_top.sv:44 addr"};
  EXPECT_EQ(refs("lsu_pkg.sv", "addr;", 0), addr);
  EXPECT_EQ(rename_and_write("lsu_pkg.sv", "addr;", 0, "base"), addr);
  load();
  EXPECT_EQ(problems(), std::vector<std::string>{});
  EXPECT_NE(text("lsu_top.sv").find("'{two: '{'{payload: din, vld: 1'b1}, '{payload: 8'h00"), std::string::npos);
  EXPECT_NE(text("lsu_top.sv").find("#('{base: 8'h07, we: 1'b0}) u_buf ('{payload: din"), std::string::npos);
  EXPECT_NE(text("lsu_pkg.sv").find("'{Rotate: 5'd5, Xor: 5'd6}"), std::string::npos);
}

TEST_F(StructElements, MisspeltKeysAreReported) {
  own_copy();
  replace("lsu_pkg.sv", "'{Permute: 5'd3", "'{Permut: 5'd3");
  replace("lsu_top.sv", "lanes[0] = '{dta", "lanes[0] = '{data");
  replace("lsu_top.sv", "'{dta: 8'h02", "'{dat: 8'h02");
  replace("lsu_top.sv", "'{0: '{dta", "'{0: '{dt");
  replace("lsu_top.sv", "'{LAST: '{dta", "'{LAST: '{dtx");
  replace("lsu_top.sv", "'{2{'{dta", "'{2{'{ta");
  replace("lsu_top.sv", "pending = '{'{dta", "pending = '{'{dtta");
  replace("lsu_top.sv", "'{dta: 8'h00, vld: 1'b0}}, last", "'{dta: 8'h00, vlid: 1'b0}}, last");
  replace("lsu_top.sv", "same_beat('{dta", "same_beat('{dat");
  replace("lsu_top.sv", ".want('{dta", ".want('{dtb");
  replace("lsu_top.sv", "log.push('{dta", "log.push('{dtc");
  replace("lsu_top.sv", "push_back('{dta", "push_back('{da");
  replace("lsu_top.sv", "#('{addr", "#('{adr");
  replace("lsu_top.sv", "u_buf ('{dta", "u_buf ('{dtd");
  load();
  std::vector<std::string> reported = problems();
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, (std::vector<std::string>{
                          "lsu_pkg.sv:28 NOT_A_MEMBER: 'Permut' is not a member of the struct",
                          "lsu_top.sv:14 NOT_A_MEMBER: 'dat' is not a member of the struct",
                          "lsu_top.sv:22 NOT_A_MEMBER: 'data' is not a member of the struct",
                          "lsu_top.sv:27 NOT_A_MEMBER: 'dt' is not a member of the struct",
                          "lsu_top.sv:28 NOT_A_MEMBER: 'vlid' is not a member of the struct",
                          "lsu_top.sv:30 NOT_A_MEMBER: 'dat' is not a member of the struct",
                          "lsu_top.sv:31 NOT_A_MEMBER: 'dtb' is not a member of the struct",
                          "lsu_top.sv:37 NOT_A_MEMBER: 'dtta' is not a member of the struct",
                          "lsu_top.sv:38 NOT_A_MEMBER: 'ta' is not a member of the struct",
                          "lsu_top.sv:39 NOT_A_MEMBER: 'dtx' is not a member of the struct",
                          "lsu_top.sv:40 NOT_A_MEMBER: 'dtc' is not a member of the struct",
                          "lsu_top.sv:41 NOT_A_MEMBER: 'da' is not a member of the struct",
                          "lsu_top.sv:44 NOT_A_MEMBER: 'adr' is not a member of the struct",
                          "lsu_top.sv:44 NOT_A_MEMBER: 'dtd' is not a member of the struct",
                      }));
}

}  // namespace
}  // namespace zandrel::nav

#endif  // ZANDREL_CORPORA
