// Parameter binding: the values of an instance's parameters from the values
// written at the instance, the defparams that reach it and the defaults, each
// with its origin or the reason why it has none.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "analysis/ide/elab/elab.h"
#include "analysis/ide/elab/world.h"
#include "analysis/ide/loaded_folder.h"

#include "../../../../bench/synthetic_project.h"

namespace zandrel::elab {
namespace {

// A defparam's scope has one of these three kinds only when it is written directly in the
// element's body. One inside a generate block has a scope of another kind, and bind_test_context
// relies on that to tell the two apart.
bool bind_test_is_design_element(ast::ItemKind kind) {
  return kind == ast::ItemKind::Module || kind == ast::ItemKind::Interface || kind == ast::ItemKind::Program;
}

// The key is taken of the prototype that prototype_of answers, not of the item itself. Holders of
// defparams, entered instances and the top's design are compared by key, so they must all be made
// here; a key built directly from the item could fail to match.
DeclarationKey bind_test_key(const world::World& w, world::ItemRef r) {
  const world::ItemRef proto = resolve::prototype_of(w, r.unit, r.item);
  return resolve::declaration_key(w, proto.unit, proto.item);
}

// The design element that an instance item names.
world::ItemRef bind_test_definition(const world::World& w, world::ItemRef instance) {
  // An unresolved name is recorded as a failure with the instance's name, yet the function still
  // returns. The empty reference it then answers has unit 0, which the unit loops here leave out
  // by starting at 1.
  const resolve::OptRef element = resolve::member_scope_of(w, instance.unit, instance.item);
  EXPECT_TRUE(element) << world::item(w, instance.unit, instance.item).name.view();
  return element ? *element : world::ItemRef{};
}

// The instance items anywhere in the element's body.
void bind_test_instances(const world::World& w, world::ItemRef scope, std::vector<world::ItemRef>& out) {
  // Depth first in declaration order, so an instance inside a generate block is found as if it
  // stood directly in the body. bind_test_walk takes the first one with the wanted name, so it
  // names no block in its paths.
  for (ast::ItemId child : world::item(w, scope.unit, scope.item).children) {
    const world::ItemRef r{scope.unit, child};
    // The search stops at an instance: what lies below it belongs to another definition, which is
    // reached through bind_test_definition.
    if (world::item(w, r.unit, r.item).kind == ast::ItemKind::Instance) out.push_back(r);
    else bind_test_instances(w, r, out);
  }
}

// The context of an elaboration of `top`, its tables filled the way the
// design walk fills them: the defparams written directly in a design
// element's body with a plain path are followed, the others only name the
// parameters they may set; the top's design is every element reached from it.
ElabContext bind_test_context(const world::World& w, world::ItemRef top) {
  // The context keeps a pointer to the world, so the world must outlive it.
  ElabContext ctx;
  ctx.world = &w;
  // Every loaded unit is scanned, not just those the top reaches: whether a writer belongs to the
  // top's design is decided later, from top_design. Index 0 is not used for a unit, and an entry
  // may be null.
  for (world::UnitId u = 1; u < w.units.size(); ++u) {
    if (!w.units[u]) continue;
    const Ast& ast = *w.units[u]->ast;
    for (const ast::DefparamRow& row : ast.defparams) {
      // A row without names has no parameter to set, and the back() below needs at least one name.
      if (row.names.empty()) continue;
      // Both conditions are needed. A plain path inside a generate block is not followed either,
      // because the block's scope is not a design element.
      if (row.plain_path && bind_test_is_design_element(ast.items.at(row.scope).kind)) {
        FollowedDefparam d;
        // The path keeps its names in written order with the parameter last: `defparam u1.l.W`
        // gives u1, l, W.
        for (const auto& [name, span] : row.names) d.path.emplace_back(name.view());
        // The holder is the element whose body contains the defparam. It is compared with the keys
        // of the entered instances, and relative names are read from that element downwards.
        d.holder = bind_test_key(w, {u, row.scope});
        d.value = row.value;
        d.unit = u;
        ctx.defparams.push_back(std::move(d));
      } else {
        // Only the last name is kept, so the entry casts doubt on that parameter name alone. With
        // `.W(4), .D(5)` at the instance and an unfollowed `top.u1.W`, W becomes unresolved, since
        // a defparam would win over the 4, while D stays 5.
        ctx.unfollowed_defparam_names.insert(std::string(row.names.back().first.view()));
      }
    }
  }
  // A work list starting at the top. Its result separates a writer that is part of the design from
  // one that is merely loaded: a module that top instantiates beside u1 makes `top.u1.W`
  // unresolved, while the same module left uninstantiated has no effect.
  std::vector<world::ItemRef> pending{top};
  while (!pending.empty()) {
    const world::ItemRef element = pending.back();
    pending.pop_back();
    // insert reports false for a key already present. An element instantiated several times is
    // then expanded once, and a module that instantiates itself does not keep the loop running.
    if (!ctx.top_design.insert(bind_test_key(w, element)).second) continue;
    std::vector<world::ItemRef> inside;
    bind_test_instances(w, element, inside);
    // An instance whose definition does not resolve adds nothing to the design; here that is no
    // failure, unlike in bind_test_definition.
    for (world::ItemRef i : inside)
      if (const resolve::OptRef d = resolve::member_scope_of(w, i.unit, i.item)) pending.push_back(*d);
  }
  return ctx;
}

// "W 8 parameter evaluated override" or "W (more values than parameters)
// parameter unresolved override".
std::string bind_test_row(const BoundParameter& p) {
  std::string out = p.name + " " + (p.value ? *p.value : "(" + p.why.value_or("?") + ")");
  // Exactly one of value and reason must be set. A parameter with both or with neither fails here,
  // whatever the expected row says.
  EXPECT_NE(p.value.has_value(), p.why.has_value()) << p.name;
  // The state is present exactly when there is a reason. A parameter with a value has none, and
  // its row then reads "evaluated".
  EXPECT_EQ(p.state.has_value(), p.why.has_value()) << p.name;
  out += " " + std::string(parameter_kind_text(p.kind)) + " " + std::string(state_text(p.state)) + " " +
         std::string(origin_text(p.origin));
  return out;
}

// Binds the top named by the path's first name, then each instance named by
// the following ones, the way the design walk goes down; answers the last
// binding's rows joined by "; ".
struct BindTestWalk {
  // Shorter than the path when a name was not found and empty when the top was not found, so
  // callers check the size or expect a full walk before they index it.
  std::vector<BoundParameters> bound;  // one per path name
  std::string rows;
};

// The path must hold at least one name. The context is shared by all the steps and must have been
// built for the same top, because the defparams are judged against that top's design.
BindTestWalk bind_test_walk(const world::World& w, ElabContext& ctx, const std::vector<std::string>& path) {
  BindTestWalk walk;
  world::ItemRef definition{};
  bool found = false;
  // Takes the first design element of that name in unit order and then item order; both loops test
  // the flag, so a later one of the same name does not replace it.
  for (world::UnitId u = 1; u < w.units.size() && !found; ++u) {
    const Ast& ast = *w.units[u]->ast;
    for (ast::ItemId i = 0; i < ast.items.size() && !found; ++i)
      if (ast.items[i].name.view() == path.front() && bind_test_is_design_element(ast.items[i].kind)) {
        definition = {u, i};
        found = true;
      }
  }
  if (!found) {
    ADD_FAILURE() << "no design element " << path.front();
    return walk;
  }
  std::vector<EnteredInstance> entered;
  // The top has no instance, hence no written values, no enclosing parameters and no entered
  // instances. A relative defparam in its own body names things below it and leaves its parameters
  // alone.
  walk.bound.push_back(bind_parameters(ctx, std::nullopt, definition, root_environment(),
                                       std::span(path).first(1), {}));
  for (std::size_t k = 1; k < path.size(); ++k) {
    // Recorded before definition moves down, because it describes the element being left. k counts
    // the path names that lead to it, so path[k] is the first name below: on the path top, u1, l
    // the entry for u1's definition has k = 2, and path[2] is l.
    entered.push_back(EnteredInstance{walk.bound.back().env, bind_test_key(w, definition), definition.unit,
                                      definition.item, k});
    std::vector<world::ItemRef> inside;
    bind_test_instances(w, definition, inside);
    const auto hit = std::find_if(inside.begin(), inside.end(), [&](world::ItemRef r) {
      return world::item(w, r.unit, r.item).name.view() == path[k];
    });
    if (hit == inside.end()) {
      ADD_FAILURE() << "no instance " << path[k];
      return walk;
    }
    // Values written at an instance are evaluated in the scope that contains it, so the previous
    // binding's environment goes in, not the one being made. For `m #(.W(P + 5)) u()` with P = 3
    // in top, this is what gives W the value 8.
    const ParamEnv enclosing = walk.bound.back().env;
    // Only now may definition change: the entered record and the list of instances above were both
    // made from the enclosing element.
    definition = bind_test_definition(w, *hit);
    walk.bound.push_back(bind_parameters(ctx, *hit, definition, enclosing, std::span(path).first(k + 1), entered));
  }
  // Evaluation must leave the shared context as it found it. A depth not counted back or a key
  // left in progress would carry over into the next binding made with the same context.
  EXPECT_EQ(ctx.depth, 0u);
  EXPECT_TRUE(ctx.in_progress.empty());
  for (const BoundParameter& p : walk.bound.back().params) {
    if (!walk.rows.empty()) walk.rows += "; ";
    walk.rows += bind_test_row(p);
  }
  return walk;
}

// "top.u1.l" gives top, u1, l. For the last piece dot is npos, so the count is huge and substr
// cuts it to the end of the text. A text without a dot gives one piece, and an empty text gives
// one empty piece.
std::vector<std::string> bind_test_split(std::string_view dotted) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (true) {
    const std::size_t dot = dotted.find('.', from);
    out.emplace_back(dotted.substr(from, dot - from));
    if (dot == std::string_view::npos) return out;
    from = dot + 1;
  }
}

// One row of the table: a label for failures, the source of the second file, the dotted path to
// bind, and the expected rows of the last instance on that path, as bind_test_row writes them.
struct BindCase {
  const char* what;
  const char* text;
  const char* path;
  const char* rows;
};

// Each parameter depends on the one before, so one setting shows in all three: the defaults give
// 4, 5, 10, and W = 8 gives 8, 9, 18. B is written with `parameter` but stands behind a header
// list, which makes it local and closed to overrides.
const char* const kBindLeaf = R"(
module m #(parameter int W = 4, parameter int D = W + 1) ();
  parameter int B = D * 2;
endmodule
)";

// W does not depend on T, so a T without a value must leave W at its own result.
const char* const kBindTypes = R"(
module tp #(type T = int, parameter int W = 2) ();
endmodule
)";

// Two rules run through the rows. A defparam wins over a value at the instance, which wins over
// the default. A parameter whose default reads one without a value takes over that one's reason
// but keeps its own origin: when W has two defparams, D is invalid with origin default and B
// invalid with origin local.
TEST(ElabBind, TableOfBindings) {
  // Packed patterns put the first member highest: with 9 bits of tags above 4 of id_width, tags
  // 256 and id_width 8 give 256 * 16 + 8 = 4104, tags 5 with default 0 gives 80, and default 1
  // gives 17. The wide struct has 60 + 8 = 68 bits, over the 64 a value holds. In `e #(.E(1), 2,
  // 3, 4)` the named value uses up the first position, so 2 goes to D, 3 to E in place of the 1,
  // and 4 is surplus; W, set by nothing, carries the error.
  const BindCase cases[] = {
      {"a top: defaults and locals; a relative defparam below does not reach it",
       "module top; parameter int P = 3; localparam int R = P * 2; defparam u.P = 5; m u(); endmodule", "top",
       "P 3 parameter evaluated default; R 6 localparam evaluated local"},
      {"a top's own parameter named by an absolute path is left to the unfollowed paths",
       "module top; parameter int P = 3; defparam top.P = 9; endmodule", "top",
       "P (a defparam with a path this version does not follow may set it) parameter unresolved defparam"},
      {"defaults of an instance, a body parameter behind a header list is local",
       "module top; m u(); endmodule", "top.u",
       "W 4 parameter evaluated default; D 5 parameter evaluated default; B 10 localparam evaluated local"},
      {"a named value is evaluated in the enclosing scope",
       "module top; parameter int P = 3; m #(.W(P + 5)) u(); endmodule", "top.u",
       "W 8 parameter evaluated override; D 9 parameter evaluated default; B 18 localparam evaluated local"},
      {"empty parentheses keep the default", "module top; m #(.W()) u(); endmodule", "top.u",
       "W 4 parameter evaluated default; D 5 parameter evaluated default; B 10 localparam evaluated local"},
      {"ordered values", "module top; m #(8, 4) u(); endmodule", "top.u",
       "W 8 parameter evaluated override; D 4 parameter evaluated override; B 8 localparam evaluated local"},
      {"a surplus ordered value is dropped", "module top; m #(8, 4, 2) u(); endmodule", "top.u",
       "W 8 parameter evaluated override; D 4 parameter evaluated override; B 8 localparam evaluated local"},
      {"the surplus error reaches only what nothing sets",
       "module e #(parameter int W = 1, parameter int D = 2, parameter int E = 3) (); endmodule\n"
       "module top; e #(.E(1), 2, 3, 4) u(); endmodule",
       "top.u",
       "W (more values than parameters) parameter unresolved override; D 2 parameter evaluated override; "
       "E 3 parameter evaluated override"},
      {"ordered values against the body parameters of a definition without a header list",
       "module n; parameter int W = 1; parameter int D = 2; localparam int S = W + D; endmodule\n"
       "module top; n #(5, 6) u(); endmodule",
       "top.u",
       "W 5 parameter evaluated override; D 6 parameter evaluated override; S 11 localparam evaluated local"},
      {"a local parameter cannot be overridden by name", "module top; m #(.B(3)) u(); endmodule", "top.u",
       "W 4 parameter evaluated default; D 5 parameter evaluated default; "
       "B (`B` is local: it cannot be overridden) localparam invalid override"},
      {"nor by a defparam", "module top; defparam u.B = 3; m u(); endmodule", "top.u",
       "W 4 parameter evaluated default; D 5 parameter evaluated default; "
       "B (`B` is local: it cannot be overridden) localparam invalid override"},
      {"a localparam of the header list is local",
       "module q #(parameter int W = 1, localparam int L = W + 1) (); endmodule\n"
       "module top; q #(.L(9), .W(2)) u(); endmodule",
       "top.u",
       "W 2 parameter evaluated override; L (`L` is local: it cannot be overridden) localparam invalid override"},
      {"two defparams of one parameter, equal values",
       "module top; defparam u.W = 5; defparam u.W = 5; m u(); endmodule", "top.u",
       "W (more than one defparam sets it) parameter invalid defparam; D (more than one defparam sets it) "
       "parameter invalid default; B (more than one defparam sets it) localparam invalid local"},
      {"a defparam wins over a named value", "module top; m #(.W(8)) u(); defparam u.W = 6; endmodule", "top.u",
       "W 6 parameter evaluated defparam; D 7 parameter evaluated default; B 14 localparam evaluated local"},
      {"a defparam's value is evaluated where it is written",
       "module top; parameter int P = 10; defparam u.D = P * 3; m u(); endmodule", "top.u",
       "W 4 parameter evaluated default; D 30 parameter evaluated defparam; B 60 localparam evaluated local"},
      {"a defparam cannot set a type parameter", "module top; defparam u.T = byte; tp u(); endmodule", "top.u",
       "T (a defparam cannot set a type parameter) type invalid defparam; W 2 parameter evaluated default"},
      {"a type given by name is its token texts",
       "module top; tp #(.T(logic [7:0]), .W(3)) u(); endmodule", "top.u",
       "T logic [ 7 : 0 ] type evaluated override; W 3 parameter evaluated override"},
      {"a type parameter's default", "module top; tp u(); endmodule", "top.u",
       "T int type evaluated default; W 2 parameter evaluated default"},
      {"a macro in the list is expanded", "`define WIDTH 8\nmodule top; m #(`WIDTH) u(); endmodule", "top.u",
       "W 8 parameter evaluated override; D 9 parameter evaluated default; B 18 localparam evaluated local"},
      {"an undefined macro in the list",
       "module top; m #(`NO_SUCH_WIDTH) u(); endmodule", "top.u",
       "W (a macro in the parameter list) parameter unresolved override; D (a macro in the parameter list) "
       "parameter unresolved override; B (a macro in the parameter list) localparam unresolved local"},
      {"a named value written by a macro, the name an argument",
       "`define MK(n, w) m #(.W(w)) n ();\nmodule top; `MK(v, 2) `MK(u, 9) endmodule", "top.u",
       "W 9 parameter evaluated override; D 10 parameter evaluated default; B 20 localparam evaluated local"},
      {"ordered values written by a macro",
       "`define MKO(n, w, d) m #(w, d) n ();\nmodule top; `MKO(u, 8, 3) endmodule", "top.u",
       "W 8 parameter evaluated override; D 3 parameter evaluated override; B 6 localparam evaluated local"},
      {"a macro argument naming a parameter of the enclosing scope",
       "`define MK(n, w) m #(.W(w)) n ();\nmodule top; parameter int P = 3; `MK(u, P + 1) endmodule", "top.u",
       "W 4 parameter evaluated override; D 5 parameter evaluated default; B 10 localparam evaluated local"},
      {"the whole instance in a macro body, its name too",
       "`define ONE m #(.W(7)) u ();\nmodule top; `ONE endmodule", "top.u",
       "W 7 parameter evaluated override; D 8 parameter evaluated default; B 16 localparam evaluated local"},
      {"the second instance of a list a macro writes",
       "`define TWO(w) m #(.W(w)) a (), u ();\nmodule top; `TWO(6) endmodule", "top.u",
       "W 6 parameter evaluated override; D 7 parameter evaluated default; B 14 localparam evaluated local"},
      {"a packed struct parameter: a pattern by name, members read by later parameters",
       "typedef struct packed {logic [8:0] tags; logic [3:0] id_width;} cfg_t;\n"
       "module s #(parameter cfg_t CFG = '{tags: 256, id_width: 8}, parameter int K = CFG.id_width + 1,\n"
       "  parameter int T = CFG.tags) (); endmodule\nmodule top; s u(); endmodule",
       "top.u",
       "CFG 4104 parameter evaluated default; K 9 parameter evaluated default; T 256 parameter evaluated default"},
      {"a pattern by position and one with a default, given at the instance",
       "typedef struct packed {logic [8:0] tags; logic [3:0] id_width;} cfg_t;\n"
       "module s #(parameter cfg_t CFG = '{3, 2}, parameter cfg_t D = '{default: 1}, parameter int K = CFG.id_width)"
       " (); endmodule\nmodule top; s #(.CFG('{tags: 5, default: 0})) u(); endmodule",
       "top.u",
       "CFG 80 parameter evaluated override; D 17 parameter evaluated default; K 0 parameter evaluated default"},
      {"a constant function reads a member of a struct argument",
       "package p; typedef struct packed {logic [8:0] tags; logic [3:0] id_width;} cfg_t;\n"
       "localparam cfg_t DEFAULT_CFG = '{tags: 256, id_width: 8};\n"
       "function automatic int idw(cfg_t c); return c.id_width * 2; endfunction endpackage\n"
       "module s import p::*; #(parameter cfg_t CFG = DEFAULT_CFG, parameter int K = idw(CFG)) (); endmodule\n"
       "module top; s u(); endmodule",
       "top.u", "CFG 4104 parameter evaluated default; K 16 parameter evaluated default"},
      {"a struct wider than a value has no value, nor have its members",
       "typedef struct packed {logic [59:0] tags; logic [7:0] id_width;} wide_t;\n"
       "module s #(parameter wide_t CFG = '{tags: 1, id_width: 8}, parameter int K = CFG.id_width) (); endmodule\n"
       "module top; s u(); endmodule",
       "top.u",
       "CFG (the struct type `wide_t`) parameter unsupported default; "
       "K (a struct wider than 64 bits) parameter unsupported default"},
      {"only the value list written by a macro",
       "`define W9 #(.W(9))\nmodule top; m `W9 u (); endmodule", "top.u",
       "W 9 parameter evaluated override; D 10 parameter evaluated default; B 20 localparam evaluated local"},
      {"ordered values against a list that cannot serve them",
       "module q #(parameter int W = 1, localparam int L = W + 1) (); endmodule\n"
       "module top; q #(5) u(); endmodule",
       "top.u",
       "W (the parameter list of the definition is not known) parameter unresolved override; "
       "L (the parameter list of the definition is not known) localparam unresolved local"},
      {"a default sees the parameters before it and none after it",
       "module s #(parameter int A = B + 1, parameter int B = 2, parameter int C = B + 1) (); endmodule\n"
       "module top; s u(); endmodule",
       "top.u",
       "A (`B` has no value here) parameter unresolved default; B 2 parameter evaluated default; "
       "C 3 parameter evaluated default"},
      {"a relative defparam written in the top",
       "module leaf #(parameter int W = 1) (); endmodule\nmodule top; defparam u1.W = 5; leaf u1(); endmodule",
       "top.u1", "W 5 parameter evaluated defparam"},
      {"a relative defparam written two levels up",
       "module leaf #(parameter int W = 1) (); endmodule\nmodule mid; leaf l(); endmodule\n"
       "module top; defparam u1.l.W = 5; mid u1(); endmodule",
       "top.u1.l", "W 5 parameter evaluated defparam"},
      {"an absolute defparam written by an enclosing instance's definition",
       "module leaf #(parameter int W = 1) (); endmodule\nmodule mid; leaf l(); defparam top.u1.l.W = 3; endmodule\n"
       "module top; mid u1(); endmodule",
       "top.u1.l", "W 3 parameter evaluated defparam"},
      {"a writer on the path whose absolute path does not match is ignored",
       "module leaf #(parameter int W = 1) (); endmodule\nmodule mid; leaf l(); defparam other.u1.l.W = 3; endmodule\n"
       "module top; mid u1(); endmodule",
       "top.u1.l", "W 1 parameter evaluated default"},
      {"an absolute defparam written by a module off the path",
       "module leaf #(parameter int W = 1) (); endmodule\nmodule other; defparam top.u1.W = 7; endmodule\n"
       "module top; leaf u1(); other o(); endmodule",
       "top.u1",
       "W (a defparam with a path this version does not follow may set it) parameter unresolved defparam"},
      {"the same written by a module outside the top's design is ignored",
       "module leaf #(parameter int W = 1) (); endmodule\nmodule other; defparam top.u1.W = 7; endmodule\n"
       "module top; leaf #(.W(2)) u1(); endmodule",
       "top.u1", "W 2 parameter evaluated override"},
      {"a defparam inside a generate block is not followed",
       "module leaf #(parameter int W = 1, parameter int D = 2) (); endmodule\n"
       "module top; leaf #(.W(4), .D(5)) u1(); if (1) begin : g defparam top.u1.W = 2; end endmodule",
       "top.u1",
       "W (a defparam with a path this version does not follow may set it) parameter unresolved defparam; "
       "D 5 parameter evaluated override"},
  };
  // Each case gets its own world and context, so no defparam or evaluation state passes from one
  // to the next.
  for (const BindCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The leaf modules lie in a file of their own, so the cases that use m or tp also resolve an
    // instance's definition across files.
    testing::ElabWorld w{{"/ws/lib.sv", std::string(kBindLeaf) + kBindTypes}, {"/ws/top.sv", c.text}};
    const std::vector<std::string> path = bind_test_split(c.path);
    // The first path name must be a module of the case; it is both the root of the design and the
    // start of the walk.
    ElabContext ctx = bind_test_context(w.w, w.find(path.front(), ast::ItemKind::Module));
    // Comparing the whole text checks the order of the parameters and that there are no extra
    // ones, besides each value, kind, state and origin.
    EXPECT_EQ(bind_test_walk(w.w, ctx, path).rows, c.rows);
  }
}

// The environment binds each parameter's declaration in order, has no
// parent, and serves names in the instance's body.
TEST(ElabBind, EnvironmentOfTheBody) {
  // With W = 6 at the instance, D is 7 and B is 14; the defaults alone would give B = 10, so the
  // two cannot be confused.
  testing::ElabWorld w{{"/ws/a.sv", std::string(kBindLeaf) + "module top; m #(.W(6)) u(); endmodule\n"}};
  ElabContext ctx = bind_test_context(w.w, w.find("top", ast::ItemKind::Module));
  const BindTestWalk walk = bind_test_walk(w.w, ctx, {"top", "u"});
  // The indexing below needs both bindings, and a walk that fails early returns fewer.
  ASSERT_EQ(walk.bound.size(), 2u);
  const ParamEnv& env = walk.bound[1].env;
  ASSERT_TRUE(env);
  // A name of the enclosing module must not be found through the body's environment. The enclosing
  // one serves only to evaluate the values written at the instance.
  EXPECT_EQ(env->parent, nullptr);
  // Declaration order matters because a default may read only the parameters before it; each
  // binding must exist by the time the next default is evaluated.
  ASSERT_EQ(env->bindings.size(), 3u);
  EXPECT_EQ(env->bindings[0].key, w.key_of("W", ast::ItemKind::Parameter));
  EXPECT_EQ(env->bindings[1].key, w.key_of("D", ast::ItemKind::Parameter));
  EXPECT_EQ(env->bindings[2].key, w.key_of("B"));
  EXPECT_EQ(testing::shown(env->bindings[2].result), "14 s32");
  // Evaluates B's default `D * 2` again, from outside the binding. It reads D = 7 from the
  // environment; if the environment were ignored, D would be 5 and the result 10.
  EXPECT_EQ(testing::shown(default_value(ctx, w.find("B").unit, w.find("B").item, env)), "14 s32");
}

// A defparam the context lists without a value, and collect order with
// localparams and type parameters.
TEST(ElabBind, DefparamWithoutValueAndCollectOrder) {
  // m takes the defparam; c is not instantiated and serves only the order check at the end.
  testing::ElabWorld w{{"/ws/a.sv", std::string(kBindLeaf) +
                                        "module top; defparam u.W = 2; m u(); endmodule\n"
                                        "module c #(type T = bit) (); localparam int L = 1; parameter int P = 2;"
                                        " endmodule\n"}};
  ElabContext ctx = bind_test_context(w.w, w.find("top", ast::ItemKind::Module));
  // Guards the front() below, and shows that the defparam was followed rather than put among the
  // unfollowed names.
  ASSERT_EQ(ctx.defparams.size(), 1u);
  // The path still matches, only the value is gone. W must not fall back to its default 4: the
  // defparam still decides it, and the missing value becomes the reason that D and B take over.
  ctx.defparams.front().value.reset();
  EXPECT_EQ(bind_test_walk(w.w, ctx, {"top", "u"}).rows,
            "W (the defparam's value) parameter unsupported defparam; D (the defparam's value) parameter unsupported "
            "default; B (the defparam's value) localparam unsupported local");

  const world::ItemRef c = w.find("c", ast::ItemKind::Module);
  std::vector<std::string> names;
  // T comes from the header and L and P from the body; L stays in the list although it is local,
  // since locals are bound as well.
  for (ast::ItemId p : collect_parameters_and_types(w.w, c.unit, c.item))
    names.emplace_back(world::item(w.w, c.unit, p).name.view());
  EXPECT_EQ(names, (std::vector<std::string>{"T", "L", "P"}));
}

// The parameters an instance body elaborates leave type parameters out; the
// binding takes them in. Header and body declarations keep their order.
TEST(ElabBind, ParameterCollectorsByKind) {
  // The module mixes value and type parameters, local and not, in header and body. `T mem [DEPTH]`
  // uses parameters without declaring one, so it must be in neither list.
  testing::ElabWorld w{{"/ws/fifo.sv",
                        "module fifo #(type T = logic [7:0], parameter int DEPTH = 16,\n"
                        "              localparam type IDX_T = logic [$clog2(DEPTH)-1:0]) (input logic clk);\n"
                        "  localparam int AW = $clog2(DEPTH);\n"
                        "  parameter bit CHECKS = 1;\n"
                        "  T mem [DEPTH];\n"
                        "endmodule\n"}};
  const world::ItemRef fifo = w.find("fifo", ast::ItemKind::Module);
  // The collectors answer item ids, which mean something only within their own unit, so the names
  // are read through fifo's unit.
  const auto names = [&](const std::vector<ast::ItemId>& items) {
    std::vector<std::string> out;
    for (ast::ItemId p : items) out.emplace_back(world::item(w.w, fifo.unit, p).name.view());
    return out;
  };
  // Being a type is what leaves T and IDX_T out, not being local: AW is local and stays.
  EXPECT_EQ(names(collect_parameters(w.w, fifo.unit, fifo.item)), (std::vector<std::string>{"DEPTH", "AW", "CHECKS"}));
  EXPECT_EQ(names(collect_parameters_and_types(w.w, fifo.unit, fifo.item)),
            (std::vector<std::string>{"T", "DEPTH", "IDX_T", "AW", "CHECKS"}));
}

// The values of a bind directive's instance name the target's scope while
// they are evaluated; the region is put back afterwards.
TEST(ElabBind, BindInstanceOverridesReadTheTargetScope) {
  // Lanes is declared in dut and not in binds, where the directive is written, so the expected 4 *
  // 2 = 8 can come only from the target's scope.
  testing::ElabWorld w{{"/ws/a.sv",
                        "module chk #(parameter int N = 1) (); endmodule\n"
                        "module dut; parameter int Lanes = 4; endmodule\n"
                        "module top; dut d(); endmodule\n"
                        "module binds; bind dut chk #(.N(Lanes * 2)) c(); endmodule\n"}};
  ElabContext ctx = bind_test_context(w.w, w.find("top", ast::ItemKind::Module));
  const world::ItemRef inst = w.find("c", ast::ItemKind::Instance);
  // Without this flag the instance would count as an ordinary one of module binds, and the rest of
  // the test would say nothing about bind directives.
  ASSERT_TRUE(world::item(w.w, inst.unit, inst.item).flags & ast::ItemFlags::kBindInstance);
  const world::ItemRef chk = w.find("chk", ast::ItemKind::Module);
  // The bound instance is elaborated in the body of the target instance.
  const BindTestWalk target = bind_test_walk(w.w, ctx, {"top", "d"});
  ASSERT_EQ(target.bound.size(), 2u);
  // The path follows where the instance ends up, below d, and not the module that contains the
  // directive.
  const std::vector<std::string> segments{"top", "d", "c"};

  // The environment is that of dut's body, the scope the instance is placed in. The list of
  // entered instances is empty, which suffices here because the source has no defparams.
  const BoundParameters plain = bind_parameters(ctx, inst, chk, target.bound[1].env, segments, {});
  // Without the target instance in the context the name still denotes the
  // target's parameter, read with its default.
  EXPECT_EQ(bind_test_row(plain.params.at(0)), "N 8 parameter evaluated override");
  // From here on the context says which instance of dut is being elaborated; the answer must stay
  // the same as without it.
  ctx.current_instance = w.find("d", ast::ItemKind::Instance);
  // A region is set beforehand so that putting it back can be told from clearing it: a cleared
  // region fails the ASSERT_TRUE below, and one left at the override's text fails the comparison
  // of start and end.
  const SourceRegion before{1, 0, 0, 1, 2};
  ctx.region = before;
  BoundParameters bound = bind_parameters(ctx, inst, chk, target.bound[1].env, segments, {});
  // Checked before params[0] is read; chk declares N and nothing else.
  ASSERT_EQ(bound.params.size(), 1u);
  EXPECT_EQ(bind_test_row(bound.params[0]), "N 8 parameter evaluated override");
  ASSERT_TRUE(ctx.region);
  EXPECT_EQ(ctx.region->start, before.start);
  EXPECT_EQ(ctx.region->end, before.end);
}

// ZANDREL_FIXTURES comes from the build. weakly_canonical works out the two ".." steps and does
// not require the whole path to exist.
std::filesystem::path bind_test_fifo_root() {
  return std::filesystem::weakly_canonical(std::filesystem::path(ZANDREL_FIXTURES) / ".." / ".." / "examples" /
                                           "fifo");
}

// The same walk over a project folder read from disk instead of sources written in the test.
TEST(ElabBind, FifoBenchInstance) {
  const world::World w = ide::testing::build_folder(bind_test_fifo_root().string(), std::make_shared<vfs::Vfs>());
  world::ItemRef top{};
  // The loop does not stop at a match, so the last item named tb_top would be taken if there were
  // several.
  for (world::UnitId u = 1; u < w.units.size(); ++u)
    if (w.units[u])
      for (ast::ItemId i = 0; i < w.units[u]->ast->items.size(); ++i)
        if (w.units[u]->ast->items[i].name.view() == "tb_top") top = {u, i};
  // Unit 0 is what the empty reference holds, so this fails when tb_top was not found, for
  // instance because the folder did not load.
  ASSERT_NE(top.unit, 0u);
  ElabContext ctx = bind_test_context(w, top);
  const BindTestWalk walk = bind_test_walk(w, ctx, {"tb_top", "dut"});
  // Keyed by name, so the example may gain or reorder parameters without breaking the test. A
  // missing name yields an empty string, which fails the comparison below instead of stopping the
  // run.
  std::map<std::string, std::string> rows;
  for (const BoundParameter& p : walk.bound.back().params) rows[p.name] = bind_test_row(p);
  EXPECT_EQ(rows["Depth"], "Depth 16 parameter evaluated override");
  EXPECT_EQ(rows["AddrWidth"], "AddrWidth 4 localparam evaluated local");
}

// Every design element of the generated corpus, bound as a top, answers a
// value for every parameter.
TEST(ElabBind, CorpusElementsAsTops) {
  // The folder name is fixed, so files left by a run that stopped early would be loaded together
  // with the new ones; the removal below prevents that.
  const std::string root = (std::filesystem::temp_directory_path() / "zandrel-elab-bind-corpus").string();
  // With an error code remove_all reports a failure there instead of throwing. The code is not
  // looked at, as a folder that does not exist yet is the usual case.
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  bench::SyntheticOptions options;
  options.min_lines = 20000;
  ASSERT_TRUE(bench::write_project(bench::generate_project(options), root));
  const world::World w = ide::testing::build_folder(root, std::make_shared<vfs::Vfs>());
  std::size_t elements = 0;
  std::size_t parameters = 0;
  for (world::UnitId u = 1; u < w.units.size(); ++u) {
    // Built-in units are not part of the generated corpus and would distort the counts.
    if (!w.units[u] || w.units[u]->kind == world::UnitKind::BuiltIn) continue;
    const Ast& ast = *w.units[u]->ast;
    for (ast::ItemId i = 0; i < ast.items.size(); ++i) {
      if (!bind_test_is_design_element(ast.items[i].kind)) continue;
      ++elements;
      // A new context for each element, because the set of elements in the design depends on which
      // one is the top.
      ElabContext ctx = bind_test_context(w, {u, i});
      const std::vector<std::string> segments{std::string(ast.items[i].name.view())};
      // Bound without an instance, so nothing can be overridden: the only origins expected below
      // are default and local.
      const BoundParameters bound = bind_parameters(ctx, std::nullopt, {u, i}, root_environment(), segments, {});
      for (const BoundParameter& p : bound.params) {
        ++parameters;
        // The reason is printed with the element and parameter, which is enough to find the
        // failing declaration among the generated files.
        EXPECT_TRUE(p.value.has_value()) << ast.items[i].name.view() << "." << p.name << ": " << p.why.value_or("");
        EXPECT_TRUE(p.origin == ValueOrigin::Default || p.origin == ValueOrigin::Local) << p.name;
      }
    }
  }
  std::cout << elements << " design elements, " << parameters << " parameters\n";
  // The checks above sit inside loops and would pass on an empty corpus. These two lower bounds
  // make sure that something was bound.
  EXPECT_GT(elements, 10u);
  EXPECT_GT(parameters, 10u);
  std::filesystem::remove_all(root, ec);
}

}  // namespace
}  // namespace zandrel::elab
