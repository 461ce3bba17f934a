// Class facts of the UVM views, factory override calls and factory
// registrations over a small testbench: a stand-in UVM package with the
// registration macros, an agent package that includes its item file,
// environments specialised through a type parameter, and two tests that
// override the driver and the agent.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "analysis/ide/factory/factory.h"
#include "analysis/ide/views/views.h"
#include "analysis/ide/diagnostics/fixture.h"

namespace zandrel::views {
namespace {

namespace fs = std::filesystem;
using diagnostics::testing::Fixture;
using diagnostics::testing::Source;

// Binary mode keeps the bytes as they are on disk, so offsets into the text are offsets into the
// file. A path that cannot be opened yields an empty string with no failure here; the error only
// shows later, when a class is looked up and not found.
std::string vf_read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// These ids follow the order in which sources() adds the entries that lack a trailing false:
// uvm_pkg.sv comes first and is 1, ovm_pkg.sv comes last and is 7. Reordering or inserting such an
// entry means renumbering here. Entries marked false, such as the headers, take no id.
constexpr world::UnitId kVfUvm = 1;
constexpr world::UnitId kVfAgent = 2;
constexpr world::UnitId kVfEnv = 3;
constexpr world::UnitId kVfTests = 4;
constexpr world::UnitId kVfSharedA = 5;
constexpr world::UnitId kVfSharedB = 6;
constexpr world::UnitId kVfOvm = 7;

// Each test builds its own copy, so nothing carries over from one test to the next.
struct VfFixture {
  Fixture f;
  world::World w;

  // The world is built from f, so f must stay declared before w: members are initialised in
  // declaration order, whatever the initialiser list says.
  VfFixture() : w(f.build(sources())) {}

  static std::vector<Source> sources() {
    const fs::path dir = fs::path(ZANDREL_FIXTURES) / "views";
    const std::string macros = vf_read(dir / "uvm_macros.svh");
    std::vector<Source> out = {{"/ws/lib/uvm_macros.svh", macros, 0, false},
                               {"/ws/tb/uvm_macros.svh", macros, 0, false}};
    // Headers are entered with the false flag, so they are available to the packages without
    // becoming units of their own.
    for (const char* header : {"bus_item.svh", "shared_cfg.svh"})
      out.push_back({std::string("/ws/tb/") + header, vf_read(dir / header), 0, false});
    // From here on the order of the entries fixes the unit ids declared above.
    out.push_back({"/ws/lib/uvm_pkg.sv", vf_read(dir / "uvm_pkg.sv")});
    for (const char* unit : {"bus_agent_pkg.sv", "bus_env_pkg.sv", "bus_tests_pkg.sv", "shared_a_pkg.sv",
                             "shared_b_pkg.sv"})
      out.push_back({std::string("/ws/tb/") + unit, vf_read(dir / unit)});
    // Written inline as it needs only one class. It extends a class of uvm_pkg from a package of
    // another name, which lets RolesAndAncestry check that ovm_pkg is treated as library code too.
    out.push_back({"/ws/lib/ovm_pkg.sv",
                   "package ovm_pkg;\n  class ovm_cfg extends uvm_pkg::uvm_object;\n  endclass\nendpackage\n"});
    return out;
  }

  // Scans the unit's flat item list and returns the first class of that name, comparing
  // case-sensitively. The unit matters because twin_cfg and shared_cfg each exist in two units.
  world::ItemRef cls(world::UnitId unit, std::string_view name) const {
    const auto& items = world::unit(w, unit).ast->items;
    for (ast::ItemId id = 0; id < items.size(); ++id)
      if (items[id].kind == ast::ItemKind::Class && items[id].name == name) return {unit, id};
    // ADD_FAILURE marks the test as failed but does not stop it, so a reference must still be
    // returned. Item 0 is only a placeholder, and later failures in the same test may merely
    // follow from this one.
    ADD_FAILURE() << "no class " << name;
    return {unit, 0};
  }

  // Turns a missing reference into "none", so expected results can be written as plain strings and
  // a mismatch prints readable names.
  std::string name_of(std::optional<world::ItemRef> ref) const {
    return ref ? std::string(world::item(w, ref->unit, ref->item).name.view()) : std::string("none");
  }
};

TEST(ClassFacts, FixtureParses) {
  VfFixture fx;
  // Seven sources become units and slot 0 is not one of them, which makes 8. This is an ASSERT
  // because the unit ids would be meaningless with any other count.
  ASSERT_EQ(fx.w.units.size(), 8u);
  // Starts at 1 to skip slot 0. A parse problem in a fixture file is reported here by unit number,
  // before it can confuse the more specific tests.
  for (world::UnitId u = 1; u < fx.w.units.size(); ++u)
    EXPECT_TRUE(world::unit(fx.w, u).ast->problems.empty()) << "unit " << u;
}

TEST(ClassFacts, RolesAndAncestry) {
  VfFixture fx;
  // The role is the text class_role should give, with "none" standing for an empty result. The
  // flag says whether the class descends from uvm_component.
  struct Row {
    const char* role;
    bool component;
  };
  // Every class of the testbench packages, then some of the library's.
  const std::map<std::string, Row> testbench = {
      {"bus_item", {"none", false}},          {"bus_seq", {"sequence", false}},
      {"bus_cfg", {"object", false}},         {"bus_driver", {"none", true}},
      {"bus_slow_driver", {"none", true}},    {"bus_agent", {"none", true}},
      {"bus_fast_agent", {"none", true}},     {"bus_regs", {"register model", false}},
      {"bus_adapter", {"adapter", false}},    {"bus_table", {"object", false}},
      {"twin_cfg", {"object", false}},        {"ghost_cfg", {"object", false}},
      {"bus_base_env", {"none", true}},       {"bus_fast_env", {"none", true}},
      {"bus_typedef_env", {"none", true}},    {"bus_named_env", {"none", true}},
      {"bus_count_env", {"none", true}},      {"bus_macro_env", {"none", true}},
      {"bus_base_test", {"none", true}},      {"bus_slow_test", {"none", true}},
      {"bus_fast_test", {"none", true}},
  };
  // Compares role and ancestry separately: bus_driver is a component yet has no role, while
  // bus_seq has a role and is no component.
  const auto check = [&](world::ItemRef ref, const Row& row) {
    const std::string name = fx.name_of(ref);
    const auto role = class_role(fx.w, ref);
    EXPECT_EQ(role ? std::string(*role) : "none", row.role) << name;
    // A class counts as derived from itself, as the later row for uvm_component expects true.
    EXPECT_EQ(derives_from_named(fx.w, ref, "uvm_component"), row.component) << name;
  };
  std::size_t classes = 0;
  // Walks the units rather than the table, so a class added to a fixture package without a row is
  // reported instead of being passed over.
  for (const world::UnitId u : {kVfAgent, kVfEnv, kVfTests}) {
    const auto& items = world::unit(fx.w, u).ast->items;
    for (ast::ItemId id = 0; id < items.size(); ++id) {
      if (items[id].kind != ast::ItemKind::Class) continue;
      ++classes;
      const auto row = testbench.find(std::string(items[id].name.view()));
      if (row == testbench.end()) {
        ADD_FAILURE() << "no row for " << items[id].name.view();
        continue;
      }
      check({u, id}, row->second);
    }
  }
  // With every class matched to a row, the count catches the opposite mistake, a row whose class
  // is gone. The 21 rows and the second twin_cfg make 22 classes.
  EXPECT_EQ(classes, testbench.size() + 1);  // twin_cfg twice
  check(fx.cls(kVfUvm, "uvm_reg_tlm_adapter"), {"none", false});  // an adapter of the library itself
  check(fx.cls(kVfUvm, "uvm_report_message"), {"none", false});   // an object of the library itself
  check(fx.cls(kVfUvm, "uvm_component"), {"none", true});
  check(fx.cls(kVfOvm, "ovm_cfg"), {"none", false});  // ovm_pkg counts as the library
  // The base name is matched case-sensitively, so the upper-case spelling finds nothing.
  EXPECT_FALSE(derives_from_named(fx.w, fx.cls(kVfAgent, "bus_driver"), "UVM_COMPONENT"));

  std::vector<std::string> chain;
  // The chain starts with the class itself and goes on to its bases, stopping before the first
  // library class. Its order matters to callers that follow type arguments from the derived class
  // to the base.
  for (const world::ItemRef& r : user_class_chain(fx.w, fx.cls(kVfAgent, "bus_slow_driver")))
    chain.push_back(fx.name_of(r));
  EXPECT_EQ(chain, (std::vector<std::string>{"bus_slow_driver", "bus_driver"}));
  // A library class has no user part at all, so even the class itself is left out.
  EXPECT_TRUE(user_class_chain(fx.w, fx.cls(kVfUvm, "uvm_component")).empty());

  EXPECT_TRUE(class_has_parameters(fx.w, fx.cls(kVfAgent, "bus_table")));
  EXPECT_TRUE(class_has_parameters(fx.w, fx.cls(kVfEnv, "bus_base_env")));
  EXPECT_FALSE(class_has_parameters(fx.w, fx.cls(kVfAgent, "bus_agent")));

  // One class file compiled in two units is one class.
  EXPECT_EQ(class_key(fx.w, fx.cls(kVfSharedA, "shared_cfg")), class_key(fx.w, fx.cls(kVfSharedB, "shared_cfg")));
  // Two separate declarations that share a name must keep different keys, so the key cannot be the
  // name alone.
  EXPECT_NE(class_key(fx.w, fx.cls(kVfAgent, "twin_cfg")), class_key(fx.w, fx.cls(kVfEnv, "twin_cfg")));
}

TEST(ClassFacts, ArgumentForAndNameOrder) {
  const std::vector<std::string> formals = {"w", "x", "y"};
  // Lexes one call and returns the text of the argument bound to the formal, or "none". The 1
  // given to call_argument_ranges is the index of the opening parenthesis, as the tokens begin
  // with f and then "(".
  const auto text_for = [&](std::string_view call, std::string_view formal) {
    const auto tokens = lexer::lex(call, 1);
    const auto ranges = call_argument_ranges(tokens, 1);
    const auto found = argument_for(tokens, ranges, formals, formal);
    if (!found) return std::string("none");
    // The range counts tokens, not bytes, which is why it can be used directly to slice the token
    // list.
    return tokens_text(std::span<const lexer::Token>(tokens).subspan(found->start, found->length));
  };
  EXPECT_EQ(text_for("f(a, .x(b))", "x"), ".x(b)");  // positional style: the whole second argument
  // In named style only the expression inside the parentheses is returned, and the order of the
  // arguments does not matter.
  EXPECT_EQ(text_for("f(.y(c), .x(b + 1))", "x"), "b + 1");
  EXPECT_EQ(text_for("f(.y(c), b)", "w"), "none");  // named style: nothing names w
  // x is the second formal and the call has one argument, so there is nothing at its position.
  EXPECT_EQ(text_for("f(a)", "x"), "none");
  EXPECT_EQ(text_for("f(a, b)", "z"), "none");

  // A prefix sorts first, then bytes decide.
  VfFixture fx;
  const world::ItemRef reg = fx.cls(kVfUvm, "uvm_reg");
  const world::ItemRef block = fx.cls(kVfUvm, "uvm_reg_block");
  const world::ItemRef report = fx.cls(kVfUvm, "uvm_report_message");
  EXPECT_TRUE(name_order(fx.w, reg, block));
  // The names first differ at their seventh character, g against p, so uvm_reg_block comes before
  // uvm_report_message although it is followed there by an underscore.
  EXPECT_TRUE(name_order(fx.w, block, report));
  EXPECT_FALSE(name_order(fx.w, block, reg));
  // Equal names must compare false; a sort needs this strictness from its comparison.
  EXPECT_FALSE(name_order(fx.w, reg, reg));
}

}  // namespace
}  // namespace zandrel::views

namespace zandrel::views {
namespace {

// The tokens of the file within the item's span.
std::vector<lexer::Token> vf_item_tokens(const world::World& w, world::ItemRef ref) {
  // Only tokens lying wholly inside the span are kept, in file order. Indexes into the result
  // count from the item's first token, so they must not be mixed with indexes into the file's
  // list.
  const ast::Item& item = world::item(w, ref.unit, ref.item);
  const vfs::TokenList list = world::file_tokens(w, item.span.file);
  std::vector<lexer::Token> out;
  for (const lexer::Token& t : *list)
    if (t.span.start >= item.span.start && t.span.end <= item.span.end) out.push_back(t);
  return out;
}

// Looks at direct children only, not deeper descendants. On a miss it records a failure and
// returns the parent, so the caller goes on with a valid reference of the wrong kind.
world::ItemRef vf_child(const world::World& w, world::ItemRef parent, ast::ItemKind kind, std::string_view name) {
  const auto& items = world::unit(w, parent.unit).ast->items;
  for (const ast::ItemId c : items[parent.item].children)
    if (items[c].kind == kind && items[c].name == name) return {parent.unit, c};
  ADD_FAILURE() << "no child " << name;
  return parent;
}

TEST(ClassFacts, TypeParameterOfASpecialisedBase) {
  VfFixture fx;
  const world::ItemRef base = fx.cls(kVfEnv, "bus_base_env");
  // T is the parameter as declared in bus_base_env. Each case below asks what this one item stands
  // for when seen from a different environment.
  const world::ItemRef t = vf_child(fx.w, base, ast::ItemKind::TypeParameter, "T");
  const loops::TokenSource source = loops::file_token_source(fx.w);
  struct Case {
    const char* env;
    const char* agent;
  };
  const Case cases[] = {
      {"bus_fast_env", "bus_fast_agent"},     // #(bus_fast_agent)
      {"bus_typedef_env", "bus_fast_agent"},  // through typedef bus_base_env #(bus_fast_agent)
      {"bus_named_env", "bus_fast_agent"},    // #(.T(bus_fast_agent))
      {"bus_count_env", "bus_agent"},         // #(.N(2)): T keeps its default
      {"bus_macro_env", "bus_fast_agent"},    // #(`AGENT_T)
      {"bus_base_env", "bus_agent"},          // the parameter's own class: the default
  };
  for (const Case& c : cases) {
    // The chain leads from the environment to bus_base_env, and the type argument is found on the
    // way. For bus_fast_env the chain passes #(bus_fast_agent), so T becomes bus_fast_agent;
    // bus_base_env has no such step and keeps the default bus_agent.
    const std::vector<world::ItemRef> chain = user_class_chain(fx.w, fx.cls(kVfEnv, c.env));
    EXPECT_EQ(fx.name_of(resolve_class_type(fx.w, t, chain, source)), c.agent) << c.env;
  }
  // A type that is no parameter is its own answer.
  const world::ItemRef agent = fx.cls(kVfAgent, "bus_agent");
  // No chain is needed for an ordinary class, so an empty one is passed.
  EXPECT_EQ(resolve_class_type(fx.w, agent, {}, source), agent);

  // The macro-made reference of #(`AGENT_T) is found only at the use's
  // exact span, and only by the macro lookup.
  const vfs::TokenList list = world::file_tokens(fx.w, fx.f.file("/ws/tb/bus_env_pkg.sv"));
  std::optional<Span> use;
  // Looks for the macro used as an argument, recognised by the "(" directly before it. The test k
  // > 0 must come before the access to k - 1, and writing k + 1 < size avoids the wrap-around that
  // size - 1 would have on an empty list.
  for (std::size_t k = 0; k + 1 < list->size(); ++k)
    if ((*list)[k].kind == lexer::TokenKind::Directive && (*list)[k].text == "AGENT_T" && k > 0 &&
        (*list)[k - 1].text == "(")
      use = (*list)[k].span;
  // Must be an ASSERT, since the following lines dereference use.
  ASSERT_TRUE(use);
  EXPECT_EQ(fx.name_of(resolve_macro_reference_at(fx.w, kVfEnv, *use)), "bus_fast_agent");
  // Moving the start by a single byte is enough to lose the reference: the span has to match
  // exactly, not merely overlap.
  EXPECT_EQ(resolve_macro_reference_at(fx.w, kVfEnv, Span{use->file, use->start + 1, use->end}), std::nullopt);
  EXPECT_EQ(resolve_reference_at(fx.w, kVfEnv, Span{use->file, use->start + 1, use->end}), std::nullopt);

  // Specialisation answers of one list.
  const auto list_tokens = lexer::lex("#(bus_fast_agent, 4)", 0);
  const auto args = call_argument_ranges(list_tokens, 1);
  // T is given here, as the first positional argument, but it cannot be tied to a class. That has
  // to stay distinct from NotGiven, where the parameter's default applies.
  EXPECT_EQ(specialization_argument(fx.w, kVfEnv, list_tokens, args, base, t).state,
            SpecializationArgument::State::NotResolved);  // lexed here: no recorded reference
  const auto named = lexer::lex("#(.N(4))", 0);
  // Only N is named, so T counts as not given even though the list is not empty.
  EXPECT_EQ(specialization_argument(fx.w, kVfEnv, named, call_argument_ranges(named, 1), base, t).state,
            SpecializationArgument::State::NotGiven);
  const auto empty = lexer::lex("#()", 0);
  EXPECT_EQ(specialization_argument(fx.w, kVfEnv, empty, call_argument_ranges(empty, 1), base, t).state,
            SpecializationArgument::State::NotGiven);
}

// Puts one call into a line of text so that whole lists can be compared at once. The flags are
// appended in a fixed order that the expected strings must follow. replace is the usual case and
// is mentioned only when it is off.
std::string vf_call_text(const VfFixture& fx, std::span<const lexer::Token> tokens, const factory::OverrideCall& c) {
  std::string s = std::string(tokens[c.token].view()) + " " + fx.name_of(c.overridden) + "->" +
                  fx.name_of(c.replacement);
  if (c.by_name) s += " by_name";
  if (c.instance) s += " instance path=" + c.path;
  if (c.relative) s += " relative";
  if (!c.replace) s += " no_replace";
  if (c.replace_not_literal) s += " replace_not_literal";
  if (c.parameterized) s += " parameterized";
  return s;
}

// The test class must declare build_phase itself, because only its direct children are searched.
// Calls are returned in the order they are found, and the tests compare that order as well.
std::vector<std::string> vf_overrides(const VfFixture& fx, std::string_view test) {
  const world::ItemRef build = vf_child(fx.w, fx.cls(kVfTests, test), ast::ItemKind::Function, "build_phase");
  const std::vector<lexer::Token> tokens = vf_item_tokens(fx.w, build);
  std::vector<std::string> out;
  for (const factory::OverrideCall& c : factory::overrides(fx.w, kVfTests, tokens)) {
    // c.token indexes the very list passed to overrides, so the call's span must equal that
    // token's span.
    EXPECT_EQ(c.span, tokens[c.token].span);
    out.push_back(vf_call_text(fx, tokens, c));
  }
  return out;
}

TEST(FactoryOverrides, CallsOfTheTests) {
  VfFixture fx;
  // The first entry has no by_name although its method is also called set_type_override: this
  // depends on the receiver, as a registry takes a type where a component takes two names. Calls
  // that cannot be settled are absent from the list rather than reported half filled.
  EXPECT_EQ(vf_overrides(fx, "bus_slow_test"),
            (std::vector<std::string>{
                "set_type_override bus_driver->bus_slow_driver",
                "set_type_override_by_name bus_driver->bus_slow_driver by_name no_replace",
                "set_inst_override_by_type bus_agent->bus_fast_agent instance path=env.agent* relative",
                // parent this.env: dropped; a path in a variable: dropped
                "set_type_override_by_type bus_driver->bus_slow_driver replace_not_literal",
                "set_type_override_by_type bus_driver->bus_slow_driver no_replace",
                // on a component handle and on super: not override calls
            }));
  // Here set_type_override appears both with by_name and without it, told apart by the receiver. A
  // name in a string is accepted only if it leads to one registration, which is why twin_cfg and
  // ghost_cfg produce no entry.
  EXPECT_EQ(vf_overrides(fx, "bus_fast_test"),
            (std::vector<std::string>{
                "set_inst_override_by_name bus_agent->bus_fast_agent by_name instance path=uvm_test_top.env.*",
                "set_type_override_by_type bus_driver->bus_slow_driver",  // named, in any order
                "set_type_override bus_agent->bus_fast_agent by_name",
                "set_inst_override bus_agent->bus_fast_agent instance path=m_agent relative",
                // a specialisation's own registry
                "set_type_override bus_table->bus_table parameterized",
                // twin_cfg is registered twice and ghost_cfg only in inactive code
            }));
}

TEST(FactoryOverrides, OverrideCallKinds) {
  using factory::OverrideReceiver;
  // One question to override_call_kind: a receiver and a method name, with the formal names
  // expected in call order.
  struct Case {
    OverrideReceiver receiver;
    const char* method;
    std::vector<std::string_view> parameters;  // empty: none
  };
  // The same method can order its formals differently by receiver. For set_inst_override_by_type a
  // component puts the relative path first, while the factory puts the full path last, so reading
  // one with the other's list would take a type for a path.
  const Case cases[] = {
      {OverrideReceiver::Component, "set_type_override_by_type", {"original_type", "override_type", "replace"}},
      {OverrideReceiver::Factory, "set_type_override_by_type", {"original_type", "override_type", "replace"}},
      {OverrideReceiver::Component, "set_inst_override_by_type",
       {"relative_inst_path", "original_type", "override_type"}},
      {OverrideReceiver::Component, "set_type_override", {"original_type_name", "override_type_name", "replace"}},
      {OverrideReceiver::Component, "set_inst_override",
       {"relative_inst_path", "original_type_name", "override_type_name"}},
      {OverrideReceiver::Factory, "set_inst_override_by_type", {"original_type", "override_type", "full_inst_path"}},
      {OverrideReceiver::Factory, "set_type_override_by_name", {"original_type_name", "override_type_name", "replace"}},
      {OverrideReceiver::Factory, "set_inst_override_by_name",
       {"original_type_name", "override_type_name", "full_inst_path"}},
      {OverrideReceiver::TypeId, "set_type_override", {"override_type", "replace"}},
      {OverrideReceiver::TypeId, "set_inst_override", {"override_type", "inst_path", "parent"}},
      {OverrideReceiver::Factory, "set_type_override", {}},
      {OverrideReceiver::TypeId, "set_type_override_by_type", {}},
      {OverrideReceiver::Component, "Set_Type_Override", {}},
      {OverrideReceiver::Component, "set_type_override_by_name", {}},
  };
  for (const Case& c : cases) {
    const auto found = factory::override_call_kind(c.receiver, c.method);
    // value_or turns an unknown method into an empty list, so this comparison alone could not tell
    // it from a known method without formals.
    EXPECT_EQ(found.value_or(std::vector<std::string_view>{}), c.parameters)
        << c.method << " on " << static_cast<int>(c.receiver);
    // Closes that gap: a pair that is not an override call must give no value at all.
    EXPECT_EQ(found.has_value(), !c.parameters.empty()) << c.method;
  }
}

TEST(FactoryOverrides, TypeHandles) {
  VfFixture fx;
  const world::ItemRef build = vf_child(fx.w, fx.cls(kVfTests, "bus_fast_test"), ast::ItemKind::Function, "build_phase");
  const std::vector<lexer::Token> tokens = vf_item_tokens(fx.w, build);
  // The right side of each of the three wrapper declarations.
  std::vector<std::string> answers;
  for (std::size_t k = 0; k + 1 < tokens.size(); ++k) {
    if (tokens[k].text != "uvm_object_wrapper") continue;
    std::size_t eq = k;
    while (tokens[eq].text != "=") ++eq;
    std::size_t end = eq;
    while (tokens[end].text != ";") ++end;
    // Takes the tokens strictly between "=" and ";". With "=" at 3 and ";" at 10 the length is 10
    // - 3 - 1 = 6, which covers tokens 4 to 9.
    const std::span<const lexer::Token> handle = std::span<const lexer::Token>(tokens).subspan(eq + 1, end - eq - 1);
    const auto found = factory::resolve_create(fx.w, kVfTests, handle);
    // The answer is a pair: the class the handle creates, and whether it was named through a
    // specialisation.
    answers.push_back(found ? fx.name_of(found->first) + (found->second ? " parameterized" : "") : "none");
    // Without the final "()" no handle is read.
    EXPECT_EQ(factory::resolve_create(fx.w, kVfTests, handle.first(handle.size() - 2)), std::nullopt);
  }
  // The comparison also checks the number of declarations, since a missing or additional one
  // changes the length of the list.
  EXPECT_EQ(answers, (std::vector<std::string>{"bus_table parameterized", "bus_table parameterized", "bus_cfg"}));
  EXPECT_EQ(factory::resolve_create(fx.w, kVfTests, lexer::lex("x::get_type()", 0)), std::nullopt);
}

TEST(FactoryOverrides, Registrations) {
  VfFixture fx;
  // An empty expected value means that the name does not lead to exactly one active registration.
  struct Case {
    const char* name;
    std::optional<world::ItemRef> expected;
  };
  const std::vector<Case> cases = {
      {"bus_driver", fx.cls(kVfAgent, "bus_driver")},
      {"bus_item", fx.cls(kVfAgent, "bus_item")},  // the _begin form, in an included file
      {"bus_base_env", fx.cls(kVfEnv, "bus_base_env")},
      {"shared_cfg", fx.cls(kVfSharedB, "shared_cfg")},  // one file in two units: the later unit's copy
      {"twin_cfg", std::nullopt},                         // two declarations
      {"ghost_cfg", std::nullopt},                        // inactive code
      {"bus_typedef_env", std::nullopt},                  // never registered
      {"uvm_component", std::nullopt},
      {"missing", std::nullopt},
  };
  // Several threads ask the same names at once and get the same answers.
  std::vector<std::vector<std::optional<world::ItemRef>>> seen(8);
  std::vector<std::thread> threads;
  // Each thread appends only to its own inner vector, and the outer one already has its full size,
  // so no lock is needed. t is captured by value because the loop goes on changing it; the rest is
  // shared by reference.
  for (std::size_t t = 0; t < seen.size(); ++t)
    threads.emplace_back([&, t] {
      // Answers are stored in the order of cases, so index i in seen[t] belongs to cases[i]. The
      // checks themselves wait until the threads are done.
      for (const Case& c : cases) seen[t].push_back(factory::registrations(fx.w, c.name));
    });
  // All threads must be joined before seen is read, and before the vectors they refer to go out of
  // scope.
  for (std::thread& t : threads) t.join();
  for (std::size_t t = 0; t < seen.size(); ++t)
    for (std::size_t i = 0; i < cases.size(); ++i)
      EXPECT_EQ(seen[t][i], cases[i].expected) << cases[i].name << " on thread " << t;
  // Asks once more after the concurrent calls, to check that a repeated question still gives the
  // same answer.
  EXPECT_EQ(factory::registrations(fx.w, "bus_driver"), cases[0].expected);  // from the memo
}

}  // namespace
}  // namespace zandrel::views
