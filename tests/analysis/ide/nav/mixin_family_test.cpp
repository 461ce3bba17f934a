// A network-on-chip environment on a mixin base library over the real UVM
// 1.2 (component, object and sequence bases that extend their type
// parameter BASE), beside small shapes of the same bases: `super.` in a
// class over a mixin specialisation means the members of the class the
// specialisation binds, overrides across a mixin are one family for
// implementations and rename (refused where the family reaches UVM), and a
// chain that meets one mixin twice is walked to its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "analysis/ide/completion/completion.h"
#include "analysis/ide/hover/hover.h"
#include "analysis/ide/nav/uvm_folder.h"

#ifdef ZANDREL_CORPORA

namespace zandrel::nav {
namespace {

using Names = std::vector<std::string>;

struct MixinFamilies : ::testing::Test, testing::UvmFolder {
  void SetUp() override {
    share("mixin_families/tb", "mxf", {"tb/lib_pkg.sv", "tb/noc_pkg.sv", "tb/shapes_pkg.sv"});
  }

  std::string definition_at(const char* name, const char* needle, std::uint32_t delta) {
    return describe(definition(w, file(name), at(name, needle, delta)));
  }
  Names references_at(const char* name, const char* needle, std::uint32_t delta) {
    return describe(find_references(w, file(name), at(name, needle, delta), true));
  }
  Names implementations_at(const char* name, const char* needle, std::uint32_t delta) {
    Names out;
    for (const ide::Location& l : implementations(w, file(name), at(name, needle, delta)))
      out.push_back(describe(std::vector<ide::Location>{l}));
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string refusal(const char* name, const char* needle, std::uint32_t delta, const char* new_name) {
    const auto edit = rename(w, file(name), at(name, needle, delta), new_name);
    return edit.ok() ? std::string("renamed") : edit.error();
  }
  std::string uvm_file(const char* relative) const {
    return std::string(ZANDREL_CORPORA) + "/uvm-1.2/src/" + relative;
  }
};

TEST_F(MixinFamilies, NoProblemsInTheEnvironmentNorInUvm) { EXPECT_EQ(problems(), Names{}); }

// `super.` in a class whose base is a mixin specialisation: the bound class's
// members, not those of the parameter's default.
TEST_F(MixinFamilies, SuperMeansTheMembersOfTheBoundBase) {
  own_copy();
  const std::vector<DefinitionCase> cases = {
      {"shapes_pkg.sv", "super.build();", 6, "shapes_pkg.sv:13 build"},
      {"shapes_pkg.sv", "super.n = 1", 6, "shapes_pkg.sv:12 n"},
      {"noc_agent.svh", "super.get_is_active()", 6, "uvm_agent.svh:131 get_is_active"},
      {"noc_reg_seq.svh", "super.write_reg(", 6, "uvm_reg_sequence.svh:222 write_reg"},
      {"noc_reg_seq.svh", "super.pre_body();", 6, "uvm_sequence_base.svh:419 pre_body"},
      {"noc_seq.svh", "super.trace_enabled", 6, "lib_object_base.svh:2 trace_enabled"},
      {"noc_packet.svh", "super.dest ==", 6, "noc_packet.svh:4 dest"},
      {"noc_packet.svh", "super.weight(scale) + payload", 6, "noc_packet.svh:10 weight"},
      {"noc_env.svh", "super.phases_run", 6, "lib_component_base.svh:2 phases_run"},
  };
  expect_definitions(cases);

  const auto h = hover::hover(w, file("shapes_pkg.sv"), at("shapes_pkg.sv", "super.build();", 6));
  ASSERT_TRUE(h);
  EXPECT_NE(h->text.find("shapes_pkg::rm"), std::string::npos) << h->text;

  EXPECT_EQ(references_at("shapes_pkg.sv", "void build();\n    endfunction\n  endclass : rm", 5),
            (Names{"shapes_pkg.sv:13 build", "shapes_pkg.sv:22 build"}));

  // Completion after `super.` offers the bound class's members.
  Names labels;
  for (const completion::CompletionItem& item :
       completion::complete(w, file("noc_agent.svh"), at("noc_agent.svh", "super.get_is_active()", 6)))
    labels.push_back(item.label);
  EXPECT_NE(std::find(labels.begin(), labels.end(), "get_is_active"), labels.end());
  EXPECT_NE(std::find(labels.begin(), labels.end(), "phases_run"), labels.end());

  // Renaming the bound class's field takes `super.n` along.
  EXPECT_EQ(rename_and_write("shapes_pkg.sv", "int n;\n    virtual function void build();\n    endfunction\n  endclass : rm",
                             4, "count"),
            (Names{"shapes_pkg.sv:12 n", "shapes_pkg.sv:23 n"}));
  load();
  EXPECT_EQ(problems(), Names{});
  EXPECT_EQ(definition_at("shapes_pkg.sv", "super.count", 6), "shapes_pkg.sv:12 count");
}

// Overrides across a mixin are one family: implementations list them, and a
// rename from any of them (the method or an argument) moves all of them and
// every call; a family that reaches UVM is refused, naming the file.
TEST_F(MixinFamilies, OverridesAcrossAMixinAreOneFamily) {
  own_copy();
  EXPECT_EQ(implementations_at("shapes_pkg.sv", "bit cmp(ob rhs, int depth);\n      return depth > 0", 4),
            (Names{"shapes_pkg.sv:37 cmp", "shapes_pkg.sv:43 cmp"}));
  EXPECT_EQ(implementations_at("noc_packet.svh", "int weight(int scale);\n    return scale;", 4),
            (Names{"noc_packet.svh:24 weight", "noc_packet.svh:47 weight"}));
  const auto h = hover::hover(w, file("shapes_pkg.sv"), at("shapes_pkg.sv", "bit cmp(ob rhs, int depth);\n      return super", 4));
  ASSERT_TRUE(h);
  EXPECT_NE(h->text.find("Overrides `shapes_pkg::ob::cmp`"), std::string::npos) << h->text;

  const Names cmp = {"shapes_pkg.sv:28 cmp", "shapes_pkg.sv:37 cmp", "shapes_pkg.sv:38 cmp",
                     "shapes_pkg.sv:43 cmp", "shapes_pkg.sv:44 cmp", "shapes_pkg.sv:49 cmp"};
  EXPECT_EQ(rename_and_write("shapes_pkg.sv", "bit cmp(ob rhs, int depth);\n      return depth ==", 4, "compare"), cmp);
  load();
  EXPECT_EQ(rename_and_write("shapes_pkg.sv", "int depth);\n      return depth > 0", 4, "levels"),
            (Names{"shapes_pkg.sv:28 depth", "shapes_pkg.sv:29 depth", "shapes_pkg.sv:37 depth",
                   "shapes_pkg.sv:38 depth", "shapes_pkg.sv:43 depth", "shapes_pkg.sv:44 depth",
                   "shapes_pkg.sv:44 depth"}));
  load();
  EXPECT_EQ(rename_and_write("noc_packet.svh", "int weight(int scale);\n    return super.weight(scale) * 2", 4,
                             "cost"),
            (Names{"noc_packet.svh:10 weight", "noc_packet.svh:24 weight", "noc_packet.svh:25 weight",
                   "noc_packet.svh:47 weight", "noc_packet.svh:48 weight", "noc_seq.svh:18 weight"}));
  load();
  EXPECT_EQ(rename_and_write("noc_packet.svh", "(int scale);\n    return super.cost(scale) +", 5, "factor"),
            (Names{"noc_packet.svh:10 scale", "noc_packet.svh:11 scale", "noc_packet.svh:24 scale",
                   "noc_packet.svh:25 scale", "noc_packet.svh:47 scale", "noc_packet.svh:48 scale"}));
  load();
  EXPECT_EQ(problems(), Names{});
  EXPECT_FALSE(std::regex_search(text("shapes_pkg.sv"), std::regex(R"(\b(cmp|depth)\b)")));
  EXPECT_FALSE(std::regex_search(text("noc_packet.svh"), std::regex(R"(\b(weight|scale)\b)")));

  // Each family reaches a UVM declaration (the one named is the first met).
  const std::regex in_uvm("Renaming would change " + uvm_file("") + "[a-z0-9_/]+\\.svh, which is outside the workspace");
  for (const std::string& refused : {refusal("noc_packet.svh", "bit do_compare(", 4, "do_cmp"),
                                     refusal("noc_packet.svh", "uvm_comparer comparer)", 13, "cmpr"),
                                     refusal("lib_object_base.svh", "void do_print(", 5, "do_show"),
                                     refusal("noc_monitor.svh", "void build_phase(", 5, "build"),
                                     refusal("noc_env.svh", "uvm_phase phase);\n    super", 10, "ph")})
    EXPECT_TRUE(std::regex_match(refused, in_uvm)) << refused;
  EXPECT_EQ(refusal("noc_packet.svh", "bit do_compare(", 4, "do_cmp"),
            "Renaming would change " + uvm_file("base/uvm_object.svh") + ", which is outside the workspace");
}

// A chain that meets one mixin twice, or a mixin over a mixin over the
// first: every link is walked.
TEST_F(MixinFamilies, AMixinMetTwiceIsWalkedToTheEnd) {
  EXPECT_EQ(definition_at("shapes_pkg.sv", "hops = level", 0), "shapes_pkg.sv:57 hops");
  EXPECT_EQ(definition_at("shapes_pkg.sv", "hops = level", 7), "shapes_pkg.sv:53 level");
  EXPECT_EQ(definition_at("shapes_pkg.sv", "turns = hops + level", 0), "shapes_pkg.sv:61 turns");
  EXPECT_EQ(definition_at("shapes_pkg.sv", "turns = hops + level", 8), "shapes_pkg.sv:57 hops");
  EXPECT_EQ(definition_at("shapes_pkg.sv", "turns = hops + level", 15), "shapes_pkg.sv:53 level");
  EXPECT_EQ(references_at("shapes_pkg.sv", "int level;", 4),
            (Names{"shapes_pkg.sv:53 level", "shapes_pkg.sv:66 level", "shapes_pkg.sv:72 level"}));
}

// Misspellings through `super.` and through a mixin met twice are reported
// where the chain is known; inside a generic base, where every class its
// specialisations bind is known whole and none has the name.
TEST_F(MixinFamilies, MisspellingsAreReportedWhereTheChainIsKnown) {
  own_copy();
  replace("shapes_pkg.sv", "super.n = 1", "super.m = 1");
  replace("shapes_pkg.sv", "hops = level + 1", "hops = levl + 1");
  replace("shapes_pkg.sv", "turns = hops + level", "turns = hopz + level");
  replace("noc_agent.svh", "super.get_is_active()", "super.get_is_actve()");
  replace("noc_reg_seq.svh", "super.pre_body();", "super.pre_bdy();");
  replace("noc_packet.svh", "super.dest ==", "super.dst ==");
  replace("noc_env.svh", "super.phases_run", "super.phases_rn");
  replace("lib_component_base.svh", "super.build_phase(phase);", "super.build_phse(phase);");
  replace("lib_sequence_base.svh", "super.pre_body();", "super.pre_bdy();");
  load();
  Names reported = problems();
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported,
            (Names{
                "lib_component_base.svh:9 NOT_A_MEMBER: 'build_phse' is not a member of any type that parameter "
                "'BASE' is bound to",
                "noc_agent.svh:14 NOT_A_MEMBER: 'get_is_actve' is not a member of class 'lib_component_base'",
                "noc_env.svh:22 NOT_A_MEMBER: 'phases_rn' is not a member of class 'noc_env_base'",
                "noc_packet.svh:31 NOT_A_MEMBER: 'dst' is not a member of class 'lib_object_base'",
                "noc_reg_seq.svh:12 NOT_A_MEMBER: 'pre_bdy' is not a member of class 'uvm_reg_sequence'",
                "shapes_pkg.sv:23 NOT_A_MEMBER: 'm' is not a member of class 'comp_base'",
                "shapes_pkg.sv:66 UNDECLARED_IDENTIFIER: 'levl' is not declared",
                "shapes_pkg.sv:72 UNDECLARED_IDENTIFIER: 'hopz' is not declared",
            }));
}

// Handles typed by a specialisation of a mixin (`traced #(reg_model) regs`,
// a typedef of it, a function returning it), without UVM: their members are
// those of the class the specialisation binds, `traced plain` means the
// default's, and inside a class generic over the model they rest on a guess.
struct MixinHandles : MixinFamilies {
  void SetUp() override {
    copy_and_load("mixin_handles/tb", "mxh", {"tb/model_pkg.sv", "tb/tb_top.sv"}, false);
  }
};

TEST_F(MixinHandles, MembersThroughAHandleAreTheBoundBasesMembers) {
  ASSERT_EQ(problems(), Names{});
  const std::vector<DefinitionCase> cases = {
      {"model_user.svh", "regs.build()", 5, "reg_model.svh:5 build"},
      {"model_user.svh", "regs.n = 1", 5, "reg_model.svh:2 n"},
      {"model_user.svh", "regs.trace()", 5, "traced.svh:4 trace"},
      {"model_user.svh", "aliased.n = regs.width", 8, "reg_model.svh:2 n"},
      {"model_user.svh", "regs.width;", 5, "reg_model.svh:3 width"},
      {"model_user.svh", "pick().build()", 7, "reg_model.svh:5 build"},
      {"model_user.svh", "pick().n = 2", 7, "reg_model.svh:2 n"},
      // The name alone outside the class: the default's members.
      {"model_user.svh", "plain.build()", 6, "base_model.svh:4 build"},
      {"model_user.svh", "plain.n = 3", 6, "base_model.svh:2 n"},
      // After `::` of the class written with its values, or of a typedef.
      {"model_user.svh", "WORDS !=", 0, "reg_model.svh:9 WORDS"},
      {"model_user.svh", "traced_reg::WORDS", 12, "reg_model.svh:9 WORDS"},
      // Inside the generic pool: M's default, as navigation guesses it.
      {"model_pool.svh", "slot.build()", 5, "reg_model.svh:5 build"},
      // A generic probe given the traced reg_model.
      {"model_pool.svh", "probe.width", 6, "reg_model.svh:3 width"},
  };
  expect_definitions(cases);
  const auto h = hover::hover(w, file("model_user.svh"), at("model_user.svh", "regs.n = 1", 5));
  ASSERT_TRUE(h);
  EXPECT_NE(h->text.find("model_pkg::reg_model"), std::string::npos) << h->text;

  const auto labels = [&](const char* needle, std::uint32_t delta) {
    Names out;
    for (const completion::CompletionItem& item :
         completion::complete(w, file("model_user.svh"), at("model_user.svh", needle, delta)))
      out.push_back(item.label);
    return out;
  };
  const auto offers = [](const Names& list, std::string_view label) {
    return std::find(list.begin(), list.end(), label) != list.end();
  };
  const Names regs = labels("regs.trace()", 5);
  EXPECT_TRUE(offers(regs, "width"));
  EXPECT_TRUE(offers(regs, "hits"));
  const Names plain = labels("plain.n = 3", 6);
  EXPECT_TRUE(offers(plain, "hits"));
  EXPECT_FALSE(offers(plain, "width"));

  // reg_model's `n` moves the uses through the reg_model handles only;
  // base_model's those through `plain`.
  const Names n = {"model_user.svh:14 n", "model_user.svh:16 n", "model_user.svh:18 n", "model_pool.svh:9 n",
                   "model_pool.svh:27 n", "reg_model.svh:2 n", "reg_model.svh:7 n"};
  Names sorted_n = n;
  std::sort(sorted_n.begin(), sorted_n.end());
  EXPECT_EQ(references_at("reg_model.svh", "int n;", 4), sorted_n);
  EXPECT_EQ(rename_and_write("reg_model.svh", "int n;", 4, "count"), sorted_n);
  load();
  EXPECT_EQ(rename_and_write("base_model.svh", "int n;", 4, "total"),
            (Names{"base_model.svh:2 n", "base_model.svh:5 n", "model_user.svh:20 n"}));
  load();
  // Every specialisation of the probe binds a class whose chain has `width`.
  EXPECT_EQ(rename_and_write("reg_model.svh", "int unsigned width", 13, "bits"),
            (Names{"model_pool.svh:17 width", "model_pool.svh:27 width", "model_user.svh:16 width",
                   "reg_model.svh:3 width", "reg_model.svh:7 width"}));
  load();
  EXPECT_EQ(problems(), Names{});
  EXPECT_EQ(definition_at("model_user.svh", "regs.count = 1", 5), "reg_model.svh:2 count");
  EXPECT_EQ(definition_at("model_user.svh", "plain.total", 6), "base_model.svh:2 total");
  for (const char* name : {"model_user.svh", "model_pool.svh"})
    EXPECT_FALSE(std::regex_search(text(name), std::regex(R"(\.(n|width)\b)"))) << name;
}

TEST_F(MixinHandles, MisspellingsThroughAHandleAreReportedWhereTheChainIsKnown) {
  replace("model_user.svh", "regs.build()", "regs.bulid()");
  replace("model_user.svh", "aliased.n = regs.width", "aliased.m = regs.width");
  replace("model_user.svh", "pick().n = 2", "pick().nn = 2");
  replace("model_user.svh", "plain.n = 3", "plain.width = 3");
  replace("model_pool.svh", "slot.build()", "slot.bulid()");
  replace("model_pool.svh", "pool.slot.n", "pool.slot.nn");
  replace("model_user.svh", "reg_model)::WORDS", "reg_model)::WORDZ");
  replace("model_user.svh", "traced_reg::WORDS", "traced_reg::WORD");
  load();
  Names reported = problems();
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, (Names{
                          "model_pool.svh:27 NOT_A_MEMBER: 'nn' is not a member of class 'traced'",
                          "model_user.svh:13 NOT_A_MEMBER: 'bulid' is not a member of class 'traced'",
                          "model_user.svh:16 NOT_A_MEMBER: 'm' is not a member of class 'traced'",
                          "model_user.svh:18 NOT_A_MEMBER: 'nn' is not a member of class 'traced'",
                          "model_user.svh:20 NOT_A_MEMBER: 'width' is not a member of class 'traced'",
                          "model_user.svh:21 NOT_A_MEMBER: 'WORD' is not a member of class 'traced'",
                          "model_user.svh:21 NOT_A_MEMBER: 'WORDZ' is not a member of class 'traced'",
                      }));
}

// A handle declared `traced #(M)` inside the pool generic over M, reached
// through pools bound to different models: each pool's model binds it.
TEST_F(MixinHandles, AListNamingTheOuterClassesParameterTakesItsValue) {
  replace("model_pool.svh", "  model_pool #(reg_model) pool;\n",
          "  model_pool #(reg_model) pool;\n  model_pool #(base_model) plain_pool;\n");
  replace("model_pool.svh", "    pool.slot.n = pool.slot.width;\n",
          "    pool.slot.n = pool.slot.width;\n    plain_pool.slot.n = 0;\n    plain_pool.slot.build();\n");
  load();
  EXPECT_EQ(problems(), Names{});
  expect_definitions({
      {"model_pool.svh", "pool.slot.n = pool", 10, "reg_model.svh:2 n"},
      {"model_pool.svh", "plain_pool.slot.n", 16, "base_model.svh:2 n"},
      {"model_pool.svh", "plain_pool.slot.build", 16, "base_model.svh:4 build"},
  });
  const Names base_n = references_at("base_model.svh", "int n;", 4);
  EXPECT_NE(std::find(base_n.begin(), base_n.end(), "model_pool.svh:29 n"), base_n.end());
  const Names reg_n = references_at("reg_model.svh", "int n;", 4);
  EXPECT_EQ(std::find(reg_n.begin(), reg_n.end(), "model_pool.svh:29 n"), reg_n.end());
  // Inside the pool `slot.n` means reg_model's `n` for one pool and
  // base_model's for the other: renaming either would break a pool.
  for (const char* model : {"reg_model.svh", "base_model.svh"}) {
    const auto edit = rename(w, file(model), at(model, "int n;", 4), "count");
    ASSERT_FALSE(edit.ok()) << model;
    EXPECT_NE(edit.error().find("model_pool.svh:9"), std::string::npos) << edit.error();
  }
  // Known now, a misspelling through the plain pool is reported.
  replace("model_pool.svh", "plain_pool.slot.n = 0", "plain_pool.slot.width = 0");
  load();
  EXPECT_EQ(problems(), (Names{"model_pool.svh:29 NOT_A_MEMBER: 'width' is not a member of class 'traced'"}));
}

// A field of the mixin typed by its own parameter (`BASE last;`), reached
// through a pool's slot: its type is the model the pool was given, also
// where a holder generic over H passes H on to its pool, which binds the
// slot's base as well (`holder.inner.slot.n`).
TEST_F(MixinHandles, AFieldTypedByTheMixinsParameterTakesTheValuesPassedDown) {
  replace("traced.svh", "  int unsigned hits;\n", "  int unsigned hits;\n  BASE last;\n");
  replace("model_pool.svh", "class pool_user;\n",
          "class pool_holder #(type H = reg_model);\n  model_pool #(H) inner;\nendclass : pool_holder\n\n"
          "class pool_user;\n");
  replace("model_pool.svh", "  model_pool #(reg_model) pool;\n",
          "  model_pool #(reg_model) pool;\n  model_pool #(base_model) plain_pool;\n"
          "  pool_holder #(base_model) holder;\n");
  replace("model_pool.svh", "    pool.slot.n = pool.slot.width;\n",
          "    pool.slot.n = pool.slot.width;\n    plain_pool.slot.last.n = pool.slot.last.width;\n"
          "    holder.inner.slot.last.n = 0;\n    holder.inner.slot.last.build();\n"
          "    holder.inner.slot.n = 1;\n");
  load();
  EXPECT_EQ(problems(), Names{});
  expect_definitions({
      {"model_pool.svh", "plain_pool.slot.last.n", 21, "base_model.svh:2 n"},
      {"model_pool.svh", "pool.slot.last.width", 15, "reg_model.svh:3 width"},
      {"model_pool.svh", "holder.inner.slot.last.n", 23, "base_model.svh:2 n"},
      {"model_pool.svh", "holder.inner.slot.last.build", 23, "base_model.svh:4 build"},
      {"model_pool.svh", "holder.inner.slot.n", 18, "base_model.svh:2 n"},
  });
  const Names base_n = references_at("base_model.svh", "int n;", 4);
  const Names reg_n = references_at("reg_model.svh", "int n;", 4);
  for (const char* use : {"model_pool.svh:34 n", "model_pool.svh:35 n", "model_pool.svh:37 n"}) {
    EXPECT_NE(std::find(base_n.begin(), base_n.end(), use), base_n.end()) << use;
    EXPECT_EQ(std::find(reg_n.begin(), reg_n.end(), use), reg_n.end()) << use;
  }
  // Known now, misspellings through those fields are reported.
  replace("model_pool.svh", "plain_pool.slot.last.n", "plain_pool.slot.last.width");
  replace("model_pool.svh", "holder.inner.slot.last.n", "holder.inner.slot.last.width");
  replace("model_pool.svh", "holder.inner.slot.n", "holder.inner.slot.width");
  load();
  EXPECT_EQ(problems(), (Names{"model_pool.svh:34 NOT_A_MEMBER: 'width' is not a member of class 'base_model'",
                               "model_pool.svh:35 NOT_A_MEMBER: 'width' is not a member of class 'base_model'",
                               "model_pool.svh:37 NOT_A_MEMBER: 'width' is not a member of class 'traced'"}));
}

}  // namespace
}  // namespace zandrel::nav

#endif  // ZANDREL_CORPORA
