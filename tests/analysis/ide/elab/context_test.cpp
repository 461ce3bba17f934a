// The context of an elaborating request: the defparams it follows, the
// design of the top entered, scope environments, instance array ranges and
// the bind directives that apply to an instance.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "analysis/ide/elab/elab.h"
#include "analysis/ide/elab/world.h"
#include "analysis/ide/loaded_folder.h"
#include "analysis/ide/views/views.h"

namespace zandrel::elab {
namespace {

// The name of the design element with this key.
std::string context_test_element(const world::World& w, const DeclarationKey& key) {
  // The bind tables and the top's design hold keys, not names, so this scans the design elements
  // of the world's index and returns the first whose prototype key equals the one asked for.
  for (const auto& [name, elements] : w.indexes->design_elements)
    for (const world::ItemRef& e : elements)
      if (prototype_key(w, e) == key) return std::string(name.view());
  // A key that belongs to no element prints as "?", so a wrong key shows up as a readable
  // difference in the expected list instead of ending the test.
  return "?";
}

// Sorted because the iteration order of a key set is nothing to rely on; expected lists must be
// written in alphabetical order.
std::vector<std::string> context_test_names(const world::World& w, const DeclKeySet& keys) {
  std::vector<std::string> out;
  for (const DeclarationKey& k : keys) out.push_back(context_test_element(w, k));
  std::sort(out.begin(), out.end());
  return out;
}

// Joins the segments with dots and keeps each index as written, so an unevaluated index stays
// visible: the path of c_up prints as top.u_core.u_alu[IDX], not with a number.
std::string context_test_path(const std::vector<PathSegment>& path) {
  std::string out;
  for (const PathSegment& s : path) {
    if (!out.empty()) out += '.';
    out += s.name.view();
    // No brackets are added here because index_text brings its own; for a segment without an index
    // it must be empty.
    out += s.index_text.view();
  }
  return out;
}

std::string context_test_item(const world::World& w, world::ItemRef r) {
  return std::string(world::item(w, r.unit, r.item).name.view());
}

// One sorted line per table entry: "module alu: c_all at unit", "path
// u_alu: top.u_core.u_alu[1] -> c_path at unit", "holder core above: top".
std::vector<std::string> context_test_tables(const world::World& w, const BindTables& t) {
  std::vector<std::string> out;
  // The holder's key is looked up only for a bind that stands inside an element; a bind at unit
  // level has no holder to name.
  const auto placed = [&](bool in_element, const DeclarationKey& holder) {
    return in_element ? " in " + context_test_element(w, holder) : std::string(" at unit");
  };
  for (const auto& [key, binds] : t.binds_by_target)
    for (const ModuleBind& b : binds)
      out.push_back("module " + context_test_element(w, key) + ": " + context_test_item(w, b.bind) +
                    placed(b.in_element, b.holder));
  for (const auto& [name, binds] : t.path_binds_by_name)
    for (const PathBind& b : binds)
      out.push_back("path " + name + ": " + context_test_path(b.path) + " -> " + context_test_item(w, b.bind) +
                    placed(b.in_element, b.holder) +
                    (b.has_target ? " for " + context_test_element(w, b.target) : std::string()) +
                    (b.first_is_local ? " local" : ""));
  // Every holder in holder_order needs an entry in holder_ancestors, since at() throws on a
  // missing key.
  for (const DeclarationKey& holder : t.holder_order) {
    std::string line = "holder " + context_test_element(w, holder) + " above:";
    for (const std::string& n : context_test_names(w, t.holder_ancestors.at(holder).elements)) line += " " + n;
    if (t.holder_ancestors.at(holder).cut) line += " (cut)";
    out.push_back(line);
  }
  // Sorting groups the lines as holder, module, path, but it also hides the order within the
  // tables; tests that care about the order of binds look at the result of apply_binds instead.
  std::sort(out.begin(), out.end());
  return out;
}

// Only the two assignments in mid are followed. m.u.R stands in a generate block, a[0].Q has an
// index in its path, and S has no instance in front of the parameter. For those three the context
// keeps just the last name, which is why Q is expected in both lists: followed as u.Q and
// unfollowed through a[0].Q.
TEST(ElabContext, DefparamsFollowedOnlyDirectlyInAnElementWithAPlainPath) {
  testing::ElabWorld w{{"/ws/a.sv", R"(
module leaf #(parameter int P = 1, parameter int Q = 2, parameter int R = 3) ();
endmodule
module mid;
  leaf u ();
  defparam u.P = 5, u.Q = 6;
endmodule
module top;
  mid m ();
  leaf a [1:0] ();
  if (1) begin : g
    defparam m.u.R = 7;
  end
  defparam a[0].Q = 4;
  defparam S = 9;
endmodule
)"}};
  ElabContext ctx = new_context(w.w);
  std::vector<std::string> followed;
  // Followed defparams are compared unsorted, so their source order is part of what is checked.
  for (const FollowedDefparam& d : ctx.defparams) {
    std::string path;
    for (const std::string& n : d.path) path += (path.empty() ? "" : ".") + n;
    followed.push_back(context_test_element(w.w, d.holder) + ": " + path + " value " +
                       std::to_string(d.value.has_value()) + " unit " + std::to_string(d.unit));
  }
  EXPECT_EQ(followed, (std::vector<std::string>{"mid: u.P value 1 unit 1", "mid: u.Q value 1 unit 1"}));
  // The unfollowed names are copied out and sorted, so the comparison does not depend on the
  // container's order.
  std::vector<std::string> unfollowed(ctx.unfollowed_defparam_names.begin(), ctx.unfollowed_defparam_names.end());
  std::sort(unfollowed.begin(), unfollowed.end());
  EXPECT_EQ(unfollowed, (std::vector<std::string>{"Q", "R", "S"}));
}

// Each scope lists the generate constructs that stand in it, by source position. The case inside
// the loop belongs to the block g and must not appear under top.
TEST(ElabContext, GenerateIndexInSourceOrder) {
  testing::ElabWorld w{{"/ws/a.sv", R"(
module top #(parameter int N = 2);
  if (N > 1) if (N > 2) begin : deep end else begin : shallow end
  for (genvar i = 0; i < N; i++) begin : g
    case (i) 0: begin : first end default: begin : rest end endcase
  end
  if (N == 0) begin : none end
endmodule
)"}};
  ElabContext ctx = new_context(w.w);
  const Ast& ast = *w.w.units[1]->ast;
  const auto kinds = [&](world::ItemRef scope) {
    std::vector<std::string> out;
    const auto found = ctx.generate_index.find(ScopeSlot{scope.unit, scope.item});
    // A scope without generate constructs may have no entry at all; that reads as an empty list.
    if (found == ctx.generate_index.end()) return out;
    // Indexed by the numeric value of the construct's kind, so the order of these names must stay
    // in step with the order of the kinds in the enum.
    static const char* const kNames[] = {"if", "case", "for"};
    for (std::uint32_t i : found->second) {
      const ast::GenerateConstruct& g = ast.generates.at(i);
      // The keyword's offset is added because the kind alone could not tell the three ifs of top
      // apart.
      out.push_back(std::string(kNames[static_cast<int>(g.kind)]) + "@" + std::to_string(g.keyword_span.start));
    }
    return out;
  };
  // Gives the offset of the first occurrence, so each searched text must not occur earlier in the
  // source. "case" works because the keyword comes before "endcase".
  const auto at = [&](std::string_view text) {
    const std::string& source = *w.w.vfs->shared_text(w.w.units[1]->root);
    return std::to_string(source.find(text));
  };
  // The nested if of the first construct stands in the module too, after it.
  EXPECT_EQ(kinds(w.find("top")), (std::vector<std::string>{"if@" + at("if (N > 1)"), "if@" + at("if (N > 2)"),
                                                              "for@" + at("for"), "if@" + at("if (N == 0)")}));
  EXPECT_EQ(kinds(w.find("g", ast::ItemKind::GenerateBlock)), (std::vector<std::string>{"case@" + at("case")}));
}

// From t1 the walk reaches x and then x_leaf. It never meets y, so the bind on y adds nothing.
// From t2 it reaches y through the generate block g, and the bind then adds chk.
TEST(ElabContext, TopDesignFollowsInstancesAndBinds) {
  const char* const text = R"(
module x_leaf; endmodule
module x; x_leaf u (); endmodule
module y; endmodule
module chk; endmodule
module t1; x u (); defparam u.P = 1; endmodule
module t2; if (1) begin : g y u (); end endmodule
bind y chk c ();
)";
  testing::ElabWorld w{{"/ws/a.sv", text}};
  // One context serves both tops, so names left over from t1 would show up in the second
  // comparison. The only defparam is in t1, yet the set is filled for t2 as well: one anywhere in
  // the world is enough.
  ElabContext ctx = new_context(w.w);
  enter_top(ctx, w.find("t1", ast::ItemKind::Module));
  EXPECT_EQ(context_test_names(w.w, ctx.top_design), (std::vector<std::string>{"t1", "x", "x_leaf"}));
  // The second top replaces the first one's set; the bind brings chk in.
  enter_top(ctx, w.find("t2", ast::ItemKind::Module));
  EXPECT_EQ(context_test_names(w.w, ctx.top_design), (std::vector<std::string>{"chk", "t2", "y"}));

  // Without a defparam nothing reads the top's design: it stays empty.
  testing::ElabWorld plain{{"/ws/a.sv", "module y; endmodule\nmodule chk; endmodule\nmodule t2; y u (); endmodule\n"
                               "bind y chk c ();\n"}};
  ElabContext none = new_context(plain.w);
  // Shows that the binds were indexed, so the empty set below comes from the absent defparam and
  // not from an empty context.
  EXPECT_FALSE(none.binds.empty());
  enter_top(none, plain.find("t2", ast::ItemKind::Module));
  EXPECT_TRUE(none.top_design.empty());
}

TEST(ElabContext, CancelledWhileIndexingBinds) {
  testing::ElabWorld w{{"/ws/a.sv", "module y; endmodule\nmodule chk; endmodule\nbind y chk c ();\nbind y chk d ();\n"}};
  // The same world without cancellation gives two entries; without this the empty tables below
  // would prove nothing.
  EXPECT_EQ(context_test_tables(w.w, new_context(w.w).binds).size(), 2u);
  world::World cancelled = world::plain_copy(w.w);
  // The flag is already set before the context is built, so the outcome does not depend on timing.
  cancelled.cancel = std::make_shared<std::atomic<bool>>(true);
  // A cancelled build still returns a context, and its bind tables are empty rather than half
  // filled.
  const ElabContext ctx = new_context(cancelled);
  EXPECT_TRUE(ctx.binds.empty());
}

// The block's localparams are bound in source order on top of the genvar's value. With i = 1, A is
// 2 and B is 2 * 10 = 20. C reads D before D is bound and gets a reason instead of a value, while
// D itself still becomes 5.
TEST(ElabContext, ScopeEnvironmentOfAGenerateIteration) {
  testing::ElabWorld w{{"/ws/a.sv", R"(
module m;
  for (genvar i = 0; i < 2; i++) begin : g
    localparam int A = i + 1;
    localparam int B = A * 10;
    localparam int C = D + 1;
    localparam int D = 5;
  end
endmodule
)"}};
  ElabContext ctx = new_context(w.w);
  const DeclarationKey genvar = w.key_of("i", ast::ItemKind::Genvar);
  const auto values = [&](std::uint32_t i) {
    // The iteration is passed as the genvar's key and an unsigned 32-bit value; the environment
    // holds it as a signed int.
    const ParamEnv env = scope_environment(ctx, w.find("g", ast::ItemKind::GenerateBlock), root_environment(),
                                           std::pair{genvar, i});
    std::vector<std::string> out;
    // Each lookup is dereferenced unchecked, so every name needs a binding, even one without a
    // value: C's binding carries the reason.
    out.push_back(testing::shown(*lookup_binding(env, genvar)));
    for (const char* name : {"A", "B", "C", "D"}) out.push_back(testing::shown(*lookup_binding(env, w.key_of(name))));
    return out;
  };
  EXPECT_EQ(values(1), (std::vector<std::string>{"1 s32", "2 s32", "20 s32", "missing: `D` has no value here",
                                                  "5 s32"}));
  // A genvar with its top bit set reads as a negative number.
  EXPECT_EQ(values(0x80000000u)[0], "-2147483648 s32");
  // A is computed from the signed reading: -2147483648 + 1.
  EXPECT_EQ(values(0x80000000u)[1], "-2147483647 s32");
  // The nesting depth must return to zero after each environment, or a context used for many
  // requests would slowly run into its limit.
  EXPECT_EQ(ctx.depth, 0u);
}

// An instance's range has three outcomes: no range, a range that is refused with a reason, or
// evaluated bounds. The bounds depend on the environment of the enclosing module.
TEST(ElabContext, InstanceArrayRanges) {
  const char* const text = R"(
module leaf; endmodule
module top #(parameter int N = 4);
  leaf u1 [N-1:0] ();
  leaf u2 [3:0][1:0] ();
  leaf u3 ();
  leaf u4 [N] ();
endmodule
)";
  testing::ElabWorld w{{"/ws/a.sv", text}};
  ElabContext ctx = new_context(w.w);
  // The outer test tells whether there is a range at all, the inner one whether it could be
  // evaluated; the order matters because the inner one dereferences the result.
  const auto range = [&](std::string_view name, const ParamEnv& env) -> std::string {
    const ArrayRange r = array_range(ctx, w.find(name, ast::ItemKind::Instance), env);
    if (!r) return "none";
    if (!*r) return "refused: " + r->why().reason;
    return std::to_string(static_cast<long long>((*r)->left)) + ":" + std::to_string(static_cast<long long>((*r)->right));
  };
  // Bound without an instance, so top's parameters take their defaults and N is 4.
  const ParamEnv defaults =
      bind_parameters(ctx, std::nullopt, w.find("top", ast::ItemKind::Module), root_environment(), {}, {}).env;
  // A hand-made environment with no parent in which N is a signed 32-bit 8, as if an instance had
  // overridden it.
  const ParamEnv eight = new_environment({ParamBinding{w.key_of("N"), Number{true, 32, 8}}}, nullptr);
  // [N-1:0] gives 3:0 for N = 4 and 7:0 for N = 8. The size form [N] of u4 reads as N-1:0, so 8
  // gives 7:0 too.
  EXPECT_EQ(range("u1", defaults), "3:0");
  EXPECT_EQ(range("u1", eight), "7:0");
  EXPECT_EQ(range("u4", eight), "7:0");
  EXPECT_EQ(range("u2", defaults), "refused: an array of instances with more than one dimension");
  EXPECT_EQ(range("u3", defaults), "none");

  // A "[" that the file's tokens never close.
  const FileId file = w.w.units[1]->root;
  const std::string_view source = *w.w.vfs->shared_text(file);
  // The text is cut right after the "[" of u1, so the lexer never sees the closing bracket.
  auto cut = std::make_shared<std::vector<Token>>(lexer::lex(source.substr(0, source.find("N-1:0]")), file));
  // Replacing the cached tokens makes array_range read the cut list for this file. It has to be
  // the last step, as later ranges of this context would read the same short list.
  ctx.token_cache[file] = cut;
  EXPECT_EQ(range("u1", defaults), "none");
}

// Binds in each kind of place: at unit level, directly in core and watcher, and in a generate
// block of top. IDX defaults to 1 but both instances pass 0, so the element that a path hits tells
// which value was used.
const char* const kBindDesign = R"(
module alu #(parameter int W = 8) (); endmodule
module chk; endmodule
module core #(parameter int IDX = 1) ();
  alu u_alu [1:0] ();
  bind alu chk c_core ();
  bind u_alu[IDX] chk c_local ();
endmodule
module watcher #(parameter int IDX = 1) ();
  bind top.u_core.u_alu[IDX] chk c_up ();
endmodule
module top;
  core #(.IDX(0)) u_core ();
  watcher #(.IDX(0)) u_w ();
  if (1) begin : g
    bind alu chk c_gen ();
  end
endmodule
bind alu chk c_all ();
bind top.u_core.u_alu[1] chk c_path ();
bind core : top.u_core chk c_listed ();
)";

// Path binds are filed under the last name of their path, so both upward paths and the local one
// sit under u_alu. A path is local when it starts at an instance of the holder itself, as
// u_alu[IDX] does in core. c_gen, inside a generate block, gets no entry, and top is no holder.
TEST(ElabBinds, Tables) {
  testing::ElabWorld w{{"/ws/a.sv", kBindDesign}};
  const ElabContext ctx = new_context(w.w);
  EXPECT_EQ(context_test_tables(w.w, ctx.binds),
            (std::vector<std::string>{
                "holder core above: top",
                "holder watcher above: top",
                "module alu: c_all at unit",
                "module alu: c_core in core",
                "path u_alu: top.u_core.u_alu[1] -> c_path at unit",
                "path u_alu: top.u_core.u_alu[IDX] -> c_up in watcher",
                "path u_alu: u_alu[IDX] -> c_local in core local",
                "path u_core: top.u_core -> c_listed at unit for core",
            }));
}

// The walk's lists for the path of instances given as (name, element) from
// the top down, each bound with its parameters.
struct ContextTestWalk {
  // Instance names from the top down, with the index kept, as in u_alu[1].
  std::vector<std::string> names;
  // Runs parallel to names: one entry per level, outermost first.
  std::vector<EnteredInstance> entered;
};

// Each level is bound in the environment of the one above, so the overrides that an instance
// passes are evaluated with its parent's parameters.
ContextTestWalk context_test_walk(ElabContext& ctx, const testing::ElabWorld& w,
                                  const std::vector<std::pair<std::string, std::string>>& path) {
  ContextTestWalk walk;
  ParamEnv env = root_environment();
  std::optional<world::ItemRef> parent;
  for (const auto& [name, element] : path) {
    const world::ItemRef definition = w.find(element, ast::ItemKind::Module);
    std::optional<world::ItemRef> instance;
    // The first level has no parent and so no instance; it is bound with its defaults, like any
    // top.
    if (parent) {
      // The instance is declared once for the whole array, so u_alu[1] has to be looked up as
      // u_alu.
      const std::string plain = name.substr(0, name.find('['));
      // Only direct children of the parent's body are searched. A name that is not found leaves
      // the instance unset, and the element would then be bound without its overrides.
      for (ast::ItemId child : world::item(w.w, parent->unit, parent->item).children)
        if (world::item(w.w, parent->unit, child).name.view() == plain) instance = world::ItemRef{parent->unit, child};
    }
    // The name goes in before the binding and the entry after it, so bind_parameters sees the full
    // path but only the levels above as entered.
    walk.names.push_back(name);
    env = bind_parameters(ctx, instance, definition, env, walk.names, walk.entered).env;
    // The last field is the number of names up to and including this level: 1 for the top, 2 for
    // its child.
    walk.entered.push_back(EnteredInstance{env, prototype_key(w.w, definition), definition.unit, definition.item,
                                           walk.names.size()});
    parent = definition;
  }
  return walk;
}

// The walk must have at least one level, because the target is the definition of its last entry.
// The result is not sorted, so callers check the order too.
std::vector<std::string> context_test_applied(ElabContext& ctx, const testing::ElabWorld& w, const ContextTestWalk& walk) {
  std::vector<std::string> out;
  for (const AppliedBind& b : apply_binds(ctx, walk.entered.back().definition, walk.entered, walk.names))
    out.push_back(context_test_item(w.w, b.bind) + (b.partial ? " partial " + *b.partial : ""));
  return out;
}

TEST(ElabBinds, AppliedToAnInstance) {
  testing::ElabWorld w{{"/ws/a.sv", kBindDesign}};
  ElabContext ctx = new_context(w.w);
  const DeclarationKey top = w.key_of("top", ast::ItemKind::Module);
  const DeclarationKey core = w.key_of("core", ast::ItemKind::Module);
  const DeclarationKey watcher = w.key_of("watcher", ast::ItemKind::Module);
  // One walk from the top, the set of top keys in force, and the binds expected in order; a
  // partial match also shows its written path.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> path;
    DeclKeySet keys;
    std::vector<std::string> applied;
  };
  // In these cases module binds come before path binds, each group in source order. With core as a
  // top key, u_alu[IDX] uses IDX 0 and hits u_alu[0], while c_path needs element 1 and drops out.
  // With watcher as a top key, IDX is 1 and c_up hits u_alu[1].
  const Case cases[] = {
      {"only the unit-level binds while no holder is a top key",
       {{"top", "top"}, {"u_core", "core"}, {"u_alu[1]", "alu"}},
       {top},
       {"c_all", "c_path"}},
      {"the element the path names, not its sibling",
       {{"top", "top"}, {"u_core", "core"}, {"u_alu[0]", "alu"}},
       {top},
       {"c_all"}},
      {"a whole array: a partial match with the path as written",
       {{"top", "top"}, {"u_core", "core"}, {"u_alu", "alu"}},
       {top},
       {"c_all", "c_path partial top.u_core.u_alu[1]"}},
      {"a module bind inside core applies once core is a top key; the local path uses the instance's IDX 0",
       {{"top", "top"}, {"u_core", "core"}, {"u_alu[0]", "alu"}},
       {top, core},
       {"c_core", "c_all", "c_local"}},
      {"the upward path from watcher uses watcher's default IDX 1, not its instance's 0",
       {{"top", "top"}, {"u_core", "core"}, {"u_alu[1]", "alu"}},
       {top, watcher},
       {"c_all", "c_up", "c_path"}},
      {"an instance list names the target's instance", {{"top", "top"}, {"u_core", "core"}}, {top}, {"c_listed"}},
  };
  for (const Case& c : cases) {
    const ContextTestWalk walk = context_test_walk(ctx, w, c.path);
    // Replaces the keys of the previous case; every case shares this context.
    ctx.top_keys = c.keys;
    EXPECT_EQ(context_test_applied(ctx, w, walk), c.applied) << c.what;
    // The tables and keys are back after the call.
    EXPECT_EQ(ctx.top_keys.size(), c.keys.size()) << c.what;
    EXPECT_FALSE(ctx.binds.empty()) << c.what;
    // A region left set would carry over into the next case.
    EXPECT_FALSE(ctx.region.has_value()) << c.what;
  }
}

// Both units expand the same directive from the same file, so it must be indexed once; otherwise
// every alu would get c_inc twice.
TEST(ElabBinds, OneDirectiveFromAFileIncludedByTwoUnits) {
  resolve::testing::WorldBuilder b;
  // The header goes into the store before the world is built, since both units include it during
  // the build.
  b.store->set_text("/ws/binds.svh", std::make_shared<const std::string>("bind alu chk c_inc ();\n"), 1);
  const world::World w = b.build({
      {"/ws/a.sv", "module alu; endmodule\nmodule chk; endmodule\n`include \"binds.svh\"\n"},
      {"/ws/b.sv", "module top; alu u (); endmodule\n`include \"binds.svh\"\n"},
  });
  const ElabContext ctx = new_context(w);
  EXPECT_EQ(context_test_tables(w, ctx.binds), (std::vector<std::string>{"module alu: c_inc at unit"}));
}

// Reach grows until nothing new is found: tb brings dut and holder_m, the bind on dut brings sva
// and with it sva_leaf, and the bind inside holder_m brings spare. late_holder is never
// instantiated, so its bind does not count and unused stays out.
TEST(ElabBinds, ReachBringsTheBoundElementAndItsInstances) {
  testing::ElabWorld w{{"/ws/a.sv", R"(
module sva_leaf; endmodule
module sva; sva_leaf u (); endmodule
module dut; endmodule
module spare; endmodule
module unused; endmodule
module holder_m; bind tb.u_dut spare u_spare (); endmodule
module tb; dut u_dut (); holder_m u_h (); endmodule
bind dut sva u_sva ();
module late_holder; bind tb.u_dut unused u_unused (); endmodule
)"}};
  const ElabContext ctx = new_context(w.w);
  EXPECT_EQ(context_test_names(w.w, bind_reach(ctx.binds, w.w, w.find("tb", ast::ItemKind::Module))),
            (std::vector<std::string>{"dut", "holder_m", "spare", "sva", "sva_leaf", "tb"}));
}

// The FIFO example with a checker bound into every sync_fifo and one more
// at the testbench's instance.
TEST(ElabBinds, FifoWithBoundChecks) {
  // Works on a copy because the build list is changed below; the example itself must stay as it
  // is.
  const std::filesystem::path root = std::filesystem::temp_directory_path() / "zandrel-elab-fifo-checks";
  std::error_code ec;
  // Clears what an earlier run may have left, since the copy does not overwrite existing files.
  // With an error code, a missing folder does not throw.
  std::filesystem::remove_all(root, ec);
  std::filesystem::copy(std::filesystem::path(ZANDREL_FIXTURES) / ".." / ".." / "examples" / "fifo", root,
                        std::filesystem::copy_options::recursive);
  std::filesystem::copy_file(std::filesystem::path(ZANDREL_FIXTURES) / "elab" / "fifo_checks" / "fifo_checks.sv",
                             root / "rtl" / "fifo_checks.sv");
  {
    // Opened for appending so that the example's own list is kept. The inner scope closes the
    // stream, which writes the line out before the folder is loaded.
    std::ofstream build(root / ".zandrel" / "default.build", std::ios::app);
    build << "rtl/fifo_checks.sv\n";
  }
  const world::World w = ide::testing::build_folder(root.string(), std::make_shared<vfs::Vfs>());
  ElabContext ctx = new_context(w);
  EXPECT_EQ(context_test_tables(w, ctx.binds),
            (std::vector<std::string>{"module sync_fifo: u_checks at unit",
                                      "path dut: tb_top.dut -> u_dut_checks at unit"}));
  const std::vector<world::ItemRef> tops = views::design_tops(w);
  // An assertion that ends the test, because tops[0] is read right after it.
  ASSERT_EQ(tops.size(), 1u);
  EXPECT_EQ(context_test_item(w, tops[0]), "tb_top");
  enter_top(ctx, tops[0]);
  EXPECT_TRUE(ctx.top_design.empty());  // the example has no defparam
  // fifo_checks is bound twice, to the module and to the path, but appears once in the set.
  EXPECT_EQ(context_test_names(w, bind_reach(ctx.binds, w, tops[0])),
            (std::vector<std::string>{"fifo_checks", "fifo_if", "sync_fifo", "tb_top"}));

  const world::ItemRef sync = w.indexes->design_elements.find(std::string_view("sync_fifo"))->second.front();
  const ParamEnv top_env = bind_parameters(ctx, std::nullopt, tops[0], root_environment(), {}, {}).env;
  const std::vector<std::string> names{"tb_top", "dut"};
  // Built by hand in the layout context_test_walk produces. The environment for dut is left
  // without its parameters, which is enough here because the path tb_top.dut has no index to
  // evaluate.
  const std::vector<EnteredInstance> entered{
      {top_env, prototype_key(w, tops[0]), tops[0].unit, tops[0].item, 1},
      {root_environment(), prototype_key(w, sync), sync.unit, sync.item, 2}};
  ctx.top_keys = {prototype_key(w, tops[0])};
  std::vector<std::string> applied;
  for (const AppliedBind& b : apply_binds(ctx, prototype_key(w, sync), entered, names))
    applied.push_back(context_test_item(w, b.bind));
  EXPECT_EQ(applied, (std::vector<std::string>{"u_checks", "u_dut_checks"}));
  // Reached only when no assertion stopped the test; after a stop the folder stays until the next
  // run clears it.
  std::filesystem::remove_all(root, ec);
}

}  // namespace
}  // namespace zandrel::elab
