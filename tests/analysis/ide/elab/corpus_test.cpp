// The expression parser over the constant expressions of real projects: the
// FIFO example and the generated benchmark corpus. Every parameter value and
// generate condition parses or is refused with one of the parser's reasons;
// the refusals met are listed in the test's output.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <regex>
#include <string>

#include "analysis/ide/elab/elab.h"
#include "analysis/ide/elab/fixture.h"
#include "analysis/ide/elab/world.h"
#include "analysis/ide/loaded_folder.h"

// The benchmark corpus generator; its definitions are compiled into this
// test program by analysis/ide/diagnostics/clean_test.cpp.
#include "../../../../bench/synthetic_project.h"

namespace zandrel::elab {
namespace {

// Resolves the ".." parts so that the folder is loaded under one plain path.
std::filesystem::path elab_fifo_root() {
  return std::filesystem::weakly_canonical(std::filesystem::path(ZANDREL_FIXTURES) / ".." / ".." / "examples" /
                                           "fifo");
}

// Each sample lands in exactly one of the two, so parsed plus all refusal counts equals the number
// of samples.
struct ParseTally {
  std::size_t parsed = 0;
  std::map<std::string, std::size_t> refusals;  // reason -> count
};

// Parses each run and checks that a parsed tree accounts for all of its tokens: a parser that
// stopped early would give a root whose span ends before the last token.
ParseTally parse_every_sample(const std::vector<testing::ExpressionSample>& samples) {
  ParseTally tally;
  for (const testing::ExpressionSample& s : samples) {
    ParsedExpr e = parse_expression(s.tokens);
    if (e) {
      ++tally.parsed;
      // An empty run has to be refused, not parsed; the span checks below need a first and a last
      // token.
      EXPECT_FALSE(s.tokens.empty()) << s.where;
      // The root covers the run from its first to its last token.
      EXPECT_EQ((*e)->span.start, s.tokens.front().span.start) << s.where;
      EXPECT_EQ((*e)->span.end, s.tokens.back().span.end) << s.where;
    } else {
      ++tally.refusals[e.why().reason];
    }
  }
  for (const auto& [reason, count] : tally.refusals) std::cout << "  refused " << count << "x: " << reason << "\n";
  return tally;
}

// Uses the first sample of that name. A refusal is returned as text, so a failed comparison prints
// the reason, and an unknown name gives "missing".
std::string parsed_tree(const std::vector<testing::ExpressionSample>& samples, std::string_view name) {
  for (const testing::ExpressionSample& s : samples)
    if (s.name == name) {
      ParsedExpr e = parse_expression(s.tokens);
      return e ? to_debug(**e) : "refused: " + e.why().reason;
    }
  return "missing";
}

// Whether the run names nothing: no identifier, system name or macro use.
bool names_nothing(const std::vector<Token>& tokens) {
  // A run that passes can be evaluated without a world, since nothing in it has to be looked up. A
  // run such as 8 * 4 passes; $clog2(8) does not, because of its system name.
  for (const Token& t : tokens)
    if (t.kind == TokenKind::Ident || t.kind == TokenKind::SysIdent || t.kind == TokenKind::Directive) return false;
  return true;
}

// The reasons that the parser and the evaluator core give.
bool known_reason(const std::string& reason) {
  // A refusal with new wording fails the corpus tests until it is added here. The pattern is
  // static so that it is compiled once and not for each sample.
  static const std::regex kKnown(
      "an empty expression|an expression too long|an expression nested too deeply|an incomplete expression|"
      "`.+` expected|`.+`|a member select or hierarchical name|the macro call `.+`|an assignment pattern|"
      "a triple-quoted string|a string escape|a real number|an x or z value|the number .+|a -?[0-9]+-bit value|"
      "a string in an arithmetic expression|a number used as a string|a type in an expression|"
      "a type as a condition|a string given to a number|a number given to a string|a reduction of a string|"
      "a comparison of a string and a number|a string and a number in one condition|"
      "a concatenation of strings and numbers|a type in a concatenation|a replication of strings|"
      "a replication -?[0-9]+ times|a shift of a string|a shift by a string|a negative power|"
      "a division by zero \\(an x value\\)|a select of a string|a select|a select outside the value|"
      "a select of a name declared with another range or several dimensions|a cast to -?[0-9]+ bits");
  // The whole reason has to match, not a part of it, so the alternative "a select" does not let
  // through every longer text that starts with it.
  return std::regex_match(reason, kKnown);
}

struct PlainValues {
  std::map<std::string, std::string> by_name;  // the last value of each name
  // Counts samples, not names, so it can be larger than by_name when several declarations share a
  // name.
  std::size_t evaluated = 0;
};

// Evaluates every sample that names nothing.
PlainValues evaluate_plain_samples(const std::vector<testing::ExpressionSample>& samples) {
  PlainValues out;
  std::map<std::string, std::size_t> reasons;
  for (const testing::ExpressionSample& s : samples) {
    // The context below gets no world, so a run with names in it could not be resolved.
    if (!names_nothing(s.tokens)) continue;
    EvalContext ctx;
    // Folds the two steps into one result: a refusal by the parser is passed on as the reason of
    // the evaluation, so both kinds go through the same checks.
    EvalResult r = [&]() -> EvalResult {
      ParsedExpr e = parse_expression(s.tokens);
      if (!e) return std::move(e.why());
      return eval_constant(ctx, **e, 0, root_environment());
    }();
    // Checked after failures as well as values: an evaluation that gives up must also unwind its
    // depth.
    EXPECT_EQ(ctx.depth, 0u) << s.where;
    if (r) {
      ++out.evaluated;
      out.by_name[s.name] = format_value(*r);
    } else {
      // A refusal has to say something about the expression itself; an evaluation that was stopped
      // does not count as an acceptable answer.
      EXPECT_NE(r.why().kind, UndeterminedKind::Stopped) << s.where;
      EXPECT_TRUE(known_reason(r.why().reason)) << s.where << ": " << r.why().reason;
      ++reasons[r.why().reason];
    }
  }
  std::cout << "  " << out.evaluated << " values\n";
  for (const auto& [reason, count] : reasons) std::cout << "  undetermined " << count << "x: " << reason << "\n";
  return out;
}

// Compares the trees of four known parameters first, then requires the whole example to parse
// without a refusal.
TEST(ElabCorpus, FifoExampleParses) {
  const world::World w = ide::testing::build_folder(elab_fifo_root().string(), std::make_shared<vfs::Vfs>());
  const auto values = testing::parameter_value_samples(w);
  EXPECT_EQ(parsed_tree(values, "DATA_WIDTH"), "8s32");
  EXPECT_EQ(parsed_tree(values, "DEPTH"), "16s32");
  EXPECT_EQ(parsed_tree(values, "Depth"), "DEPTH");
  EXPECT_EQ(parsed_tree(values, "AddrWidth"), "($clog2 #1 Depth)");
  const ParseTally tally = parse_every_sample(values);
  // A lower bound, so that the example can gain parameters without breaking the test.
  EXPECT_GE(tally.parsed, 4u);
  EXPECT_TRUE(tally.refusals.empty());

  // DATA_WIDTH and DEPTH are plain numbers and get values here. Depth and AddrWidth refer to other
  // names and are skipped by this pass.
  const PlainValues evaluated = evaluate_plain_samples(values);
  EXPECT_EQ(evaluated.by_name.at("DATA_WIDTH"), "8");
  EXPECT_EQ(evaluated.by_name.at("DEPTH"), "16");
}

TEST(ElabCorpus, GeneratedCorpusParses) {
  // A folder of its own, different from that of the package parameter test below, so neither test
  // removes the other's files.
  const std::string root = (std::filesystem::temp_directory_path() / "zandrel-elab-corpus").string();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  bench::SyntheticOptions options;
  options.min_lines = 20000;
  // Ends the test if the project cannot be written, since the counts below would then say nothing.
  ASSERT_TRUE(bench::write_project(bench::generate_project(options), root));
  const world::World w = ide::testing::build_folder(root, std::make_shared<vfs::Vfs>());
  const auto values = testing::parameter_value_samples(w);
  const auto conditions = testing::generate_condition_samples(w);
  std::cout << values.size() << " parameter values, " << conditions.size() << " generate conditions\n";
  const ParseTally v = parse_every_sample(values);
  const ParseTally c = parse_every_sample(conditions);
  // These minimums keep the test from passing on a corpus with hardly any expressions, where the
  // checks per sample would have nothing to look at.
  EXPECT_GT(values.size(), 50u);
  EXPECT_GT(conditions.size(), 5u);
  // Everything parses except the real-valued localparams (the clock periods
  // of the agents), which the two-valued evaluator refuses by design.
  EXPECT_GT(v.parsed, values.size() * 3 / 4);
  // The streamed count tells how many samples had the unexpected reason.
  for (const auto& [reason, count] : v.refusals) EXPECT_EQ(reason, "a real number") << count;
  EXPECT_EQ(c.parsed, conditions.size());
  EXPECT_GT(evaluate_plain_samples(values).evaluated, 100u);
  // Called for the checks it makes on each condition; no minimum number of values is asked for.
  evaluate_plain_samples(conditions);
  std::filesystem::remove_all(root, ec);
}


// The reasons of names, declarations, types and system functions on top of
// the parser's and the core's.
bool known_value_reason(const std::string& reason) {
  // Covers only the reasons that need a world: names, types, functions and macros. Reasons about
  // operators and literals belong in known_reason, which is tried first.
  static const std::regex kNames(
      "`.+` is not resolved|`.+` has no value here|the type parameter `.+` in an expression|`.+` is not a constant|"
      "a variable without a value|the macro `.+` \\(several definitions or arguments\\)|the macro `.+` is not defined|"
      "`\\$bits` of an unpacked array|`\\$bits` of a string|`\\$clog2` with other than one argument|"
      "`\\$clog2` of a string|`.+` with other than one argument|`.+` depends on itself|a -?[0-9]+-bit type|"
      "a range of [0-9]+|a range|a size of -?[0-9]+|a string as a bound|the type `.+`|the type `.+` with dimensions|"
      "the type `.+` is not resolved|the struct or union type `.+`|an enum's base type|an enum member|"
      "a signal's type|a string signal|`.+` has no default|the function `.+` \\(statements the evaluator does not "
      "cover\\)|the function `.+` is not resolved|the call of `.+`|the call of `.+` with [0-9]+ arguments|"
      "no result|an x value \\(a four-state variable not yet assigned\\)");
  // Either list is enough, as evaluating a declaration can also fail in the parser or in the
  // arithmetic below it.
  return known_reason(reason) || std::regex_match(reason, kNames);
}

// The parameters and localparams declared in packages or at compilation-unit
// scope, each asked once in one context; answers by name (the last one of a
// name wins).
std::map<std::string, std::string> every_package_parameter(const world::World& w) {
  std::map<std::string, std::string> out;
  // Shared by all the questions, so anything that one answer leaves behind would affect the next.
  EvalContext ctx;
  ctx.world = &w;
  std::size_t values = 0;
  std::map<std::string, std::size_t> reasons;
  for (const world::SharedUnit& u : w.units) {
    // Unit slots can be empty, and built-in declarations are not part of the project under test.
    if (!u || u->kind == world::UnitKind::BuiltIn) continue;
    const Ast& ast = *u->ast;
    for (ast::ItemId i = 0; i < ast.items.size(); ++i) {
      const ast::Item& item = ast.items[i];
      if (item.kind != ast::ItemKind::Parameter && item.kind != ast::ItemKind::Localparam) continue;
      // An item without a parent counts as declared at compilation-unit scope.
      const ast::ItemKind parent = item.has_parent() ? ast.items[item.parent].kind : ast::ItemKind::CompilationUnit;
      // Parameters of modules and other elements are left out because their values depend on the
      // instance.
      if (parent != ast::ItemKind::Package && parent != ast::ItemKind::CompilationUnit) continue;
      const EvalResult r = parameter_value(ctx, u->id, i);
      EXPECT_EQ(ctx.depth, 0u) << item.name.view();
      // A declaration left marked as in progress would make a later question about it look like a
      // dependency on itself.
      EXPECT_TRUE(ctx.in_progress.empty()) << item.name.view();
      if (r) {
        ++values;
      } else {
        EXPECT_NE(r.why().kind, UndeterminedKind::Stopped) << item.name.view() << ": " << r.why().reason;
        EXPECT_TRUE(known_value_reason(r.why().reason)) << item.name.view() << ": " << r.why().reason;
        ++reasons[r.why().reason];
      }
      // Undetermined parameters are recorded too, with their reason as text, so callers can check
      // an expected refusal by name.
      out[item.name.str()] = testing::shown(r);
    }
  }
  std::cout << "  " << values << " package parameter values\n";
  for (const auto& [reason, count] : reasons) std::cout << "  undetermined " << count << "x: " << reason << "\n";
  return out;
}

// Follows a package constant into a module: first the package values, then the type of a port that
// uses the package's typedef, then module parameters with and without a bound Depth.
TEST(ElabCorpus, FifoParametersAndTypes) {
  const world::World w = ide::testing::build_folder(elab_fifo_root().string(), std::make_shared<vfs::Vfs>());
  const auto values = every_package_parameter(w);
  // The literal parses as a signed 8, but the parameter's value comes out unsigned: the answer has
  // the type of the declaration, not that of the expression.
  EXPECT_EQ(values.at("DATA_WIDTH"), "8 u32");
  EXPECT_EQ(values.at("DEPTH"), "16 u32");

  EvalContext ctx;
  ctx.world = &w;
  std::optional<world::ItemRef> wdata;
  std::optional<world::ItemRef> addr_width;
  std::optional<world::ItemRef> depth;
  for (world::UnitId u = 1; u < w.units.size(); ++u) {
    if (!w.units[u]) continue;
    const Ast& ast = *w.units[u]->ast;
    for (ast::ItemId i = 0; i < ast.items.size(); ++i) {
      const std::string_view name = ast.items[i].name.view();
      // The parent's name is compared as well, so only the wdata declared directly in sync_fifo is
      // taken, whatever else uses that name.
      if (name == "wdata" && ast.items[ast.items[i].parent].name == "sync_fifo") wdata = world::ItemRef{u, i};
      if (name == "AddrWidth") addr_width = world::ItemRef{u, i};
      if (name == "Depth" && ast.items[i].kind == ast::ItemKind::Parameter) depth = world::ItemRef{u, i};
    }
  }
  // All three are dereferenced below, so the test ends here if one was not found.
  ASSERT_TRUE(wdata && addr_width && depth);
  // input word_t wdata: the package's typedef, sized by DATA_WIDTH.
  EXPECT_EQ(testing::shown(declaration_type(ctx, wdata->unit, wdata->item, root_environment())), "8 u FourState");
  const Answer<std::uint32_t> width = signal_width(ctx, wdata->unit, wdata->item, root_environment());
  ASSERT_TRUE(width);
  EXPECT_EQ(*width, 8u);
  // AddrWidth is computed from Depth, and the root environment binds no Depth. The evaluator
  // reports this and does not fall back to Depth's default.
  EXPECT_EQ(testing::shown(default_value(ctx, addr_width->unit, addr_width->item, root_environment())),
            "missing: `Depth` has no value here");
  // Bindings are looked up by the key of the prototype, so the key is built from that and not from
  // the item that was found.
  const world::ItemRef proto = resolve::prototype_of(w, depth->unit, depth->item);
  const ParamEnv bound = new_environment(
      {ParamBinding{resolve::declaration_key(w, proto.unit, proto.item), EvalResult(Number{false, 32, 16})}},
      root_environment());
  // With Depth bound to 16, $clog2(16) gives 4.
  EXPECT_EQ(testing::shown(default_value(ctx, addr_width->unit, addr_width->item, bound)), "4 u32");
  // The module's own default of Depth is the package constant.
  EXPECT_EQ(testing::shown(default_value(ctx, depth->unit, depth->item, root_environment())), "16 u32");
}

TEST(ElabCorpus, GeneratedCorpusPackageParameters) {
  const std::string root = (std::filesystem::temp_directory_path() / "zandrel-elab-values").string();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  bench::SyntheticOptions options;
  options.min_lines = 20000;
  ASSERT_TRUE(bench::write_project(bench::generate_project(options), root));
  const world::World w = ide::testing::build_folder(root, std::make_shared<vfs::Vfs>());
  const auto values = every_package_parameter(w);
  std::size_t widths = 0;
  std::size_t periods = 0;
  // Names are unique in this map, so widths and periods count distinct names and not declarations.
  for (const auto& [name, value] : values) {
    if (name.ends_with("_WIDTH") && name != "WIDTH") {
      ++widths;
      EXPECT_EQ(value, "32 u32") << name;  // `BENCH_WIDTH, expanded
    }
    if (name.ends_with("_PERIOD_NS")) {
      ++periods;
      // Real-valued parameters are refused because of their declared type, before their value
      // matters.
      EXPECT_EQ(value, "refused: the type `real`") << name;
    }
  }
  // Without a minimum, the equality below would also hold if neither suffix matched anything.
  EXPECT_GT(widths, 2u);
  // The corpus declares the two kinds of parameter in pairs, so differing counts mean that one
  // kind was lost on the way.
  EXPECT_EQ(widths, periods);

  // The state enum of each agent: S<n>_BUSY is the 2-bit 1.
  EvalContext ctx;
  ctx.world = &w;
  // Counts enum items over all units, while widths counts distinct names; that is why the final
  // check asks for at least as many and not for equality.
  std::size_t busy = 0;
  for (world::UnitId u = 1; u < w.units.size(); ++u) {
    if (!w.units[u]) continue;
    const Ast& ast = *w.units[u]->ast;
    for (ast::ItemId i = 0; i < ast.items.size(); ++i) {
      const ast::Item& item = ast.items[i];
      // The ending alone is not enough: only enum members can be passed to enum_member_value here.
      if (item.kind != ast::ItemKind::EnumItem || !item.name.view().ends_with("_BUSY")) continue;
      ++busy;
      EXPECT_EQ(testing::shown(enum_member_value(ctx, u, i)), "1 u2") << item.name.view();
    }
  }
  EXPECT_GE(busy, widths);
  std::filesystem::remove_all(root, ec);
}

}  // namespace
}  // namespace zandrel::elab
