// The pieces of SystemVerilog the update fuzzer inserts: single lines,
// class members, design-element items, and where a member or item goes.
#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "server/check/fuzz/fuzz.h"

namespace zandrel::fuzz {

namespace {

// The counter goes up before it is read, so with serial 6 stored the caller gets 7 and the context
// keeps 7.
std::uint64_t snippets_next_serial(EditContext& context) { return ++context.serial; }

// One pool entry (one draw) or the fallback (no draw).
std::string snippets_pick(EditContext& context, const std::vector<std::string>& pool, std::string_view fallback) {
  if (pool.empty()) return std::string(fallback);
  return pool[context.rng.index(pool.size())];
}

}  // namespace

// An empty pool still gives a complete import line, which then names fuzz_missing_pkg.
std::string pick_package(EditContext& context) {
  return snippets_pick(context, context.pools.packages, "fuzz_missing_pkg");
}

// The fallback is a built-in type, so a handle line such as "int fuzz_h7;" is still a declaration
// when the pool holds no class.
std::string pick_class(EditContext& context) { return snippets_pick(context, context.pools.classes, "int"); }

// The serial is taken before the case is drawn, so a call uses one up even when the line does not
// print it, as with the import, undef and include cases. The line comes back without a line
// ending; start_typing adds one itself.
std::string snippet_line(EditContext& context) {
  std::uint64_t n = snippets_next_serial(context);
  switch (context.rng.below(12)) {
    case 0:
      return fmt::format("  int fuzz_v{} = {};", n, n);
    case 1:
      return fmt::format("`define FUZZ_M{} {}", n, n);
    case 2:
      return fmt::format("`define FUZZ_F{}(a) ((a) + {})", n, n);
    case 3:
      return fmt::format("  import {}::*;", pick_package(context));
    case 4:
      return fmt::format("  {} fuzz_h{};", pick_class(context), n);
    case 5:
      // Doubled braces are fmt's escape for single ones: serial 3 gives "typedef struct packed {
      // logic [3:0] f3; } fuzz_s3_t;".
      return fmt::format("  typedef struct packed {{ logic [3:0] f{}; }} fuzz_s{}_t;", n, n);
    case 6:
      return fmt::format("  function automatic int fuzz_f{}(int a); return a + {}; endfunction", n, n);
    case 7:
      // The backquote makes the value a macro use: serial 7 and the pool entry WIDTH give
      // "localparam int FUZZ_P7 = `WIDTH;".
      return fmt::format("  localparam int FUZZ_P{} = `{};", n,
                         snippets_pick(context, context.pools.macros, "FUZZ_UNDEFINED"));
    case 8:
      return fmt::format("`undef {}", snippets_pick(context, context.pools.macros, "FUZZ_UNDEFINED"));
    case 9:
      return fmt::format("`include \"{}\"", snippets_pick(context, context.pools.includes, "fuzz_missing.svh"));
    case 10:
      return fmt::format("  typedef enum {{ FZ_A{}, FZ_B{} }} fuzz_e{};", n, n, n);
    default:
      return fmt::format("  // edited {}", n);
  }
}

// Lexes the text, draws one of the tokens that match a keyword and walks to the semicolon that
// ends its header. The result is the zero-based index of the line below that semicolon: for
// "module m(\n  input a);\n" one line break precedes it, so the result is 2. Without a match it
// returns nothing and makes no draw.
std::optional<std::size_t> line_after_header(std::string_view text, std::span<const std::string_view> keywords,
                                             DrawSource& draws) {
  auto tokens = lexer::lex(text, 0);
  std::vector<std::size_t> headers;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].kind != TokenKind::Keyword) continue;
    auto word = tokens[i].view();
    for (auto keyword : keywords)
      if (word == keyword) {
        // Stopping at the first match keeps a token from being listed twice, which would make it
        // likelier to be drawn, if the keyword list repeats a word.
        headers.push_back(i);
        break;
      }
  }
  if (headers.empty()) return std::nullopt;
  std::size_t from = headers[draws.index(headers.size())];
  int depth = 0;
  for (std::size_t i = from; i < tokens.size(); ++i) {
    const Token& token = tokens[i];
    if (token.kind != TokenKind::Punct) continue;
    auto punct = token.view();
    if (punct.size() != 1) continue;
    switch (punct[0]) {
      case '(':
      case '[':
      case '{':
        ++depth;
        break;
      case ')':
      case ']':
      case '}':
        --depth;
        break;
      case ';':
        // A semicolon inside brackets does not end the header; the walk goes on until the brackets
        // are balanced again.
        if (depth == 0) {
          auto before = text.substr(0, std::min<std::size_t>(token.span.end, text.size()));
          return static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
        }
        break;
      default:
        break;
    }
  }
  // The drawn header has no closing semicolon at depth zero. The other headers are not tried in
  // its place.
  return std::nullopt;
}

}  // namespace zandrel::fuzz
