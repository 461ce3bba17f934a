// Small snapshots for the constant evaluator's tests: sources built into a
// World, items found by name, evaluation contexts over the snapshot, and
// answers rendered as short texts ("8 u4", "refused: a range", "missing:
// ...", "cycle: ...", "stopped: ...").
#ifndef ZANDREL_TESTS_ANALYSIS_IDE_ELAB_WORLD_H
#define ZANDREL_TESTS_ANALYSIS_IDE_ELAB_WORLD_H

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/ide/elab/elab.h"
#include "analysis/resolve/resolve.h"
#include "analysis/resolve/fixture.h"

namespace zandrel::elab::testing {

inline std::string kind_prefix(const Undetermined& why) {
  switch (why.kind) {
    case UndeterminedKind::Missing: return "missing: ";
    case UndeterminedKind::Cycle: return "cycle: ";
    case UndeterminedKind::Stopped: return "stopped: ";
    case UndeterminedKind::Reason: break;
  }
  return "refused: ";
}

// "255 u8", "-1 s4", "\"ab\"", "int", or the reason with its kind.
inline std::string shown(const EvalResult& r) {
  if (!r) return kind_prefix(r.why()) + r.why().reason;
  if (const Number* n = std::get_if<Number>(&*r))
    return format_value(*r) + (n->is_signed ? " s" : " u") + std::to_string(n->width);
  return format_value(*r);
}

// "8 u FourState", "32 s TwoState", "String", "Untyped", "SignOnly s".
inline std::string shown(const Answer<TypeInfo>& t) {
  if (!t) return kind_prefix(t.why()) + t.why().reason;
  const char* sign = t->is_signed ? "s" : "u";
  switch (t->kind) {
    case TypeKind::String: return "String";
    case TypeKind::Untyped: return "Untyped";
    case TypeKind::SignOnly: return std::string("SignOnly ") + sign;
    case TypeKind::TwoState: return std::to_string(t->width) + " " + sign + " TwoState";
    case TypeKind::FourState: return std::to_string(t->width) + " " + sign + " FourState";
  }
  return "?";
}

inline std::string token_texts(const std::vector<Token>& tokens) {
  std::string out;
  for (const Token& t : tokens) {
    if (!out.empty()) out += ' ';
    out += t.view();
  }
  return out;
}

// A snapshot of the sources (units 1.. in order) for evaluations.
struct ElabWorld {
  resolve::testing::WorldBuilder builder;
  world::World w;

  ElabWorld(std::initializer_list<resolve::testing::Source> sources) : w(builder.build(sources)) {}

  EvalContext context() const {
    EvalContext ctx;
    ctx.world = &w;
    return ctx;
  }

  // The first item named `name` in any unit, optionally of one kind.
  world::ItemRef find(std::string_view name, std::optional<ast::ItemKind> kind = std::nullopt) const {
    for (world::UnitId u = 1; u < w.units.size(); ++u) {
      const Ast& ast = *w.units[u]->ast;
      for (ast::ItemId i = 0; i < ast.items.size(); ++i)
        if (ast.items[i].name.view() == name && (!kind || ast.items[i].kind == *kind)) return {u, i};
    }
    ADD_FAILURE() << "no item " << name;
    return {};
  }

  DeclarationKey key_of(std::string_view name, std::optional<ast::ItemKind> kind = std::nullopt) const {
    const world::ItemRef r = find(name, kind);
    const world::ItemRef proto = resolve::prototype_of(w, r.unit, r.item);
    return resolve::declaration_key(w, proto.unit, proto.item);
  }

  // A package or compilation-unit parameter's value in a fresh context.
  std::string parameter(std::string_view name) const {
    EvalContext ctx = context();
    const world::ItemRef r = find(name);
    const std::string out = shown(parameter_value(ctx, r.unit, r.item));
    EXPECT_EQ(ctx.depth, 0u) << name;
    EXPECT_TRUE(ctx.in_progress.empty()) << name;
    return out;
  }

  // A declaration's own value in `env` (the root environment by default).
  std::string default_of(std::string_view name, ParamEnv env = nullptr) const {
    EvalContext ctx = context();
    const world::ItemRef r = find(name);
    return shown(default_value(ctx, r.unit, r.item, env ? env : root_environment()));
  }

  std::string type_of(std::string_view name) const {
    EvalContext ctx = context();
    const world::ItemRef r = find(name);
    return shown(declaration_type(ctx, r.unit, r.item, root_environment()));
  }
};

// The text, lexed outside every file, evaluated in the context.
inline std::string eval_text(EvalContext& ctx, std::string_view text) {
  const std::vector<Token> tokens = lexer::lex(text, kNoFile);
  return shown(eval_tokens(ctx, tokens, 1, root_environment()));
}

}  // namespace zandrel::elab::testing

#endif  // ZANDREL_TESTS_ANALYSIS_IDE_ELAB_WORLD_H
