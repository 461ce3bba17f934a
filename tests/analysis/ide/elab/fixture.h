// Constant expressions cut from real projects for the evaluator's tests and
// benchmarks: every parameter and localparam value, and every generate
// condition, as runs of the file's own tokens.
#ifndef ZANDREL_TESTS_ANALYSIS_IDE_ELAB_FIXTURE_H
#define ZANDREL_TESTS_ANALYSIS_IDE_ELAB_FIXTURE_H

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/world/world.h"
#include "syntax/ast.h"
#include "syntax/lexer.h"

namespace zandrel::elab::testing {

struct ExpressionSample {
  std::string where;  // "path: name" or "path: generate condition"
  std::string name;   // the parameter's name; empty for a condition
  ast::ItemKind kind = ast::ItemKind::Parameter;
  std::vector<Token> tokens;
};

// The index of the token that starts exactly at `span`.
inline std::optional<std::size_t> sample_token_at(std::span<const Token> tokens, const Span& span) {
  auto it = std::lower_bound(tokens.begin(), tokens.end(), span.start,
                             [](const Token& t, std::uint32_t start) { return t.span.start < start; });
  if (it == tokens.end() || it->span != span) return std::nullopt;
  return static_cast<std::size_t>(it - tokens.begin());
}

// The tokens after the "=" that follows the name at `name`, up to the ",",
// ";" or ")" that ends the value outside brackets.
inline std::optional<std::vector<Token>> sample_value_after(std::span<const Token> tokens, std::size_t name) {
  std::size_t i = name + 1;
  while (i < tokens.size() && tokens[i].kind == TokenKind::Punct && tokens[i].text == "[") {
    int level = 0;  // unpacked dimensions of the name
    for (; i < tokens.size(); ++i) {
      if (tokens[i].text == "[") ++level;
      if (tokens[i].text == "]" && --level == 0) break;
    }
    ++i;
  }
  if (i >= tokens.size() || tokens[i].kind != TokenKind::Punct || tokens[i].text != "=") return std::nullopt;
  const std::size_t first = ++i;
  int level = 0;
  for (; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (t.kind != TokenKind::Punct) continue;
    const std::string_view s = t.view();
    if (s == "(" || s == "[" || s == "{") ++level;
    if (level == 0 && (s == "," || s == ";" || s == ")")) break;
    if (s == ")" || s == "]" || s == "}") --level;
  }
  return std::vector<Token>(tokens.begin() + static_cast<std::ptrdiff_t>(first),
                            tokens.begin() + static_cast<std::ptrdiff_t>(i));
}

// The tokens from the one at `first` to the one at `last`, both included.
inline std::optional<std::vector<Token>> sample_range(std::span<const Token> tokens, const Span& first,
                                                      const Span& last) {
  const auto a = sample_token_at(tokens, first);
  const auto b = sample_token_at(tokens, last);
  if (!a || !b || *b < *a) return std::nullopt;
  return std::vector<Token>(tokens.begin() + static_cast<std::ptrdiff_t>(*a),
                            tokens.begin() + static_cast<std::ptrdiff_t>(*b + 1));
}

// Every parameter and localparam value written in the project's files.
inline std::vector<ExpressionSample> parameter_value_samples(const world::World& w) {
  std::vector<ExpressionSample> out;
  for (const world::SharedUnit& u : w.units) {
    if (!u || u->kind == world::UnitKind::BuiltIn) continue;
    for (const ast::Item& item : u->ast->items) {
      if (item.kind != ast::ItemKind::Parameter && item.kind != ast::ItemKind::Localparam) continue;
      if (item.flags & ast::ItemFlags::kNotInSource || item.name_span.file == kNoFile) continue;
      const vfs::TokenList tokens = world::file_tokens(w, item.name_span.file);
      if (!tokens) continue;
      const auto name = sample_token_at(*tokens, item.name_span);
      if (!name) continue;
      auto value = sample_value_after(*tokens, *name);
      if (!value) continue;
      out.push_back({w.vfs->path(item.name_span.file) + ": " + item.name.str(), item.name.str(), item.kind,
                     std::move(*value)});
    }
  }
  return out;
}

// Every generate if condition (inside its parentheses), case expression and
// case item expression of the project.
inline std::vector<ExpressionSample> generate_condition_samples(const world::World& w) {
  std::vector<ExpressionSample> out;
  auto add = [&](const Span& first, const Span& last, bool parenthesised) {
    const vfs::TokenList tokens = world::file_tokens(w, first.file);
    if (!tokens) return;
    auto run = sample_range(*tokens, first, last);
    if (!run) return;
    if (parenthesised && run->size() >= 2) run = std::vector<Token>(run->begin() + 1, run->end() - 1);
    out.push_back({w.vfs->path(first.file) + ": generate condition", "", ast::ItemKind::GenerateBlock,
                   std::move(*run)});
  };
  for (const world::SharedUnit& u : w.units) {
    if (!u || u->kind == world::UnitKind::BuiltIn) continue;
    for (const ast::GenerateConstruct& g : u->ast->generates) {
      if (g.kind == ast::GenerateKind::For) continue;
      if (g.kind == ast::GenerateKind::Case && !g.header.empty()) add(g.header[0].first, g.header[0].last, true);
      for (const ast::GenerateBranch& b : g.branches)
        for (const ast::GenerateExtent& c : b.conditions) add(c.first, c.last, g.kind == ast::GenerateKind::If);
    }
  }
  return out;
}

}  // namespace zandrel::elab::testing

#endif  // ZANDREL_TESTS_ANALYSIS_IDE_ELAB_FIXTURE_H
