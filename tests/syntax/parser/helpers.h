// Helpers for the parser tests: parsing a text as one unit, short views of
// the tree's problems, items and reference rows, and a runner with a large
// stack for the deep-nesting cases.
#ifndef ZANDREL_TESTS_SYNTAX_PARSER_HELPERS_H
#define ZANDREL_TESTS_SYNTAX_PARSER_HELPERS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/threads.h"
#include "syntax/lexer.h"
#include "syntax/parser/parser.h"

namespace zandrel::parser::test {

using Strings = std::vector<std::string>;

// `text` lexed and parsed as one unit of file 0.
inline ast::Ast parse(std::string_view text) { return parse_unit(lexer::lex(text, 0), 0); }

// `body` inside an initial block of a module.
inline ast::Ast parse_body(std::string_view body) {
  return parse("module m; initial begin " + std::string(body) + " end endmodule");
}

// `body` as the items of a module «m».
inline std::string module(std::string_view body) { return "module m; " + std::string(body) + " endmodule"; }

// The message of every problem, in order.
inline Strings messages(const ast::Ast& ast) {
  Strings out;
  for (const auto& pr : ast.problems) out.push_back(pr.message);
  return out;
}

// The text that `s` covers in `text`.
inline std::string text_at(std::string_view text, Span s) {
  return std::string(text.substr(s.start, s.end - s.start));
}

// A reference path as written: segments joined by "." or "::".
inline std::string path_text(const ast::ReferencePath& row) {
  std::string out;
  for (const auto& s : row.segments) {
    if (s.separator == ast::kSeparatorDot) out += '.';
    if (s.separator == ast::kSeparatorScope) out += "::";
    out += s.text.view();
  }
  return out;
}

// Like `path_text`, with "[n]" after each segment that has n selects.
inline std::string path_text_with_selects(const ast::ReferencePath& row) {
  std::string out;
  for (const auto& s : row.segments) {
    if (s.separator == ast::kSeparatorDot) out += '.';
    if (s.separator == ast::kSeparatorScope) out += "::";
    out += s.text.view();
    if (s.selects) out += "[" + std::to_string(s.selects) + "]";
  }
  return out;
}

// "path/kind" for every reference row, in order.
inline Strings rows(const ast::Ast& ast) {
  Strings out;
  for (const auto& r : ast.references) out.push_back(path_text(r) + "/" + std::to_string(r.context));
  return out;
}

// Like `rows`, with the paths' selects counted (`path_text_with_selects`).
inline Strings rows_with_selects(const ast::Ast& ast) {
  Strings out;
  for (const auto& r : ast.references) out.push_back(path_text_with_selects(r) + "/" + std::to_string(r.context));
  return out;
}

// Like `rows`, with "@owner" after the kinds that have an owner item, and
// "@row" with the owning row's path after a named binding in parameter
// values ("@-" when it has none).
inline Strings rows_with_owner(const ast::Ast& ast) {
  Strings out;
  for (const auto& r : ast.references) {
    std::string s = path_text(r) + "/" + std::to_string(r.context);
    if (r.context == ast::ContextKind::kNamedTypeParameter)
      s += r.owner < ast.references.size() ? "@row " + path_text(ast.references[r.owner]) : "@-";
    else if (ast::context_has_owner(r.context)) s += "@" + std::string(ast.items[r.owner].name.view());
    out.push_back(s);
  }
  return out;
}

// Each section of a check row as "role:path path ...".
inline Strings sections(const ast::Ast& ast, const ast::CheckRow& row) {
  Strings out;
  for (const auto& s : row.sections) {
    std::string text = std::to_string(static_cast<int>(s.role)) + ":";
    for (std::uint32_t r = s.first; r < s.end; ++r) {
      if (r > s.first) text += ' ';
      text += path_text(ast.references.at(r));
    }
    out.push_back(text);
  }
  return out;
}

// The first item named `name`, or null.
inline const ast::Item* find_item(const ast::Ast& ast, std::string_view name) {
  for (const auto& item : ast.items)
    if (item.name == name) return &item;
  return nullptr;
}

// The first item named `name` of kind `kind`, or null.
inline const ast::Item* find_item(const ast::Ast& ast, std::string_view name, ItemKind kind) {
  for (const auto& item : ast.items)
    if (item.name == name && item.kind == kind) return &item;
  return nullptr;
}

// The id of the first item named `name`; a test failure (and the root's id)
// when there is none.
inline ItemId item_id(const ast::Ast& ast, std::string_view name) {
  for (ItemId id = 0; id < ast.items.size(); ++id)
    if (ast.items[id].name == name) return id;
  ADD_FAILURE() << "no item named " << name;
  return 0;
}

// `s` repeated `n` times.
inline std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Runs `body` on a thread with a 64 MiB stack, as parsing runs in the system,
// and rethrows what it threw.
inline void on_big_stack(const std::function<void()>& body) {
  std::exception_ptr error;
  auto thread = threads::spawn("parser-test", 64 * threads::kMiB, [&] {
    try {
      body();
    } catch (...) {
      error = std::current_exception();
    }
  });
  ASSERT_TRUE(thread.has_value());
  thread->join();
  if (error) std::rethrow_exception(error);
}

}  // namespace zandrel::parser::test

#endif  // ZANDREL_TESTS_SYNTAX_PARSER_HELPERS_H
