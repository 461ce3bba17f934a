/*
 * Answers questions that lint rules ask about a file: which names it refers to and what they
 * resolve to, and what its literals and call argument lists hold. The reference queries start from
 * the file's recorded sites, follow each one to its row in the unit's AST and resolve the segment
 * there. The token helpers need no world and work on half-open index ranges into the caller's
 * token span, so a range means something only with that same span. Splitting a call yields ranges
 * from which a single argument is then picked by name or position, with nesting counted by one
 * shared bracket test.
 */
#include "analysis/lint/rules/util.h"

#include <algorithm>

#include "analysis/resolve/session.h"
#include "base/utf8.h"

namespace zandrel::util {

namespace {

using lexer::Token;
using lexer::TokenKind;

// Null when the unit has no file index or the file has no entry in it. The list belongs to the
// unit's index and is only borrowed here.
const std::vector<world::RefSite>* util_sites(const lint::LintContext& context) {
  const world::Unit& unit = world::unit(*context.world, context.unit);
  if (!unit.file_index) return nullptr;
  const auto it = unit.file_index->find(context.file);
  return it == unit.file_index->end() ? nullptr : &it->second.sites.list();
}

bool util_punct(const Token& t, std::string_view text) { return t.kind == TokenKind::Punct && t.text == text; }

int util_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string util_decode_escapes(std::string_view content) {
  std::string bytes;
  std::size_t i = 0;
  while (i < content.size()) {
    const char c = content[i];
    if (c != '\\' || i + 1 == content.size()) {
      bytes += c;
      ++i;
      continue;
    }
    const char e = content[i + 1];
    i += 2;
    switch (e) {
      case 'a': bytes += '\x07'; break;
      case 'f': bytes += '\x0c'; break;
      case 'n': bytes += '\n'; break;
      case 't': bytes += '\t'; break;
      case 'v': bytes += '\x0b'; break;
      case 'x': {
        unsigned value = 0;
        // Takes at most two digits, so \x414 gives "A" followed by "4". With no digit at all the
        // value stays 0 and a zero byte is added.
        for (int k = 0; k < 2 && i < content.size() && util_hex_digit(content[i]) >= 0; ++k, ++i)
          value = value * 16 + static_cast<unsigned>(util_hex_digit(content[i]));
        bytes += static_cast<char>(value);
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          unsigned value = static_cast<unsigned>(e - '0');
          // The first digit is already in value, so at most two more are read: \101 gives 65, "A".
          // Three digits can exceed a byte, and the mask cuts \777 from 511 to 255.
          for (int k = 1; k < 3 && i < content.size() && content[i] >= '0' && content[i] <= '7'; ++k, ++i)
            value = value * 8 + static_cast<unsigned>(content[i] - '0');
          bytes += static_cast<char>(value & 0xFF);
        } else {
          bytes += e;
        }
    }
  }
  return utf8::lossy(bytes);
}

}  // namespace

// Results follow the order of the sites. The called flag and the name are tested before resolving,
// so only candidates reach resolve_path; a user's own method of the same name then falls out
// because its declaration is not in a UVM file.
std::vector<UvmMethodCall> uvm_method_calls(const lint::LintContext& context, std::span<const std::string_view> names) {
  std::vector<UvmMethodCall> out;
  const std::vector<world::RefSite>* sites = util_sites(context);
  if (sites == nullptr) return out;
  const world::World& world = *context.world;
  const ast::Ast& ast = *world::unit(world, context.unit).ast;
  const std::vector<Token>& tokens = context.facts->tokens;
  const resolve::session_guard session(world);
  for (const world::RefSite& site : *sites) {
    if (site.reference >= ast.references.size()) continue;
    const ast::ReferencePath& row = ast.references[site.reference];
    if (site.segment() >= row.segments.size() || !row.segments[site.segment()].called) continue;
    const std::string_view text = row.segments[site.segment()].text.view();
    if (std::find(names.begin(), names.end(), text) == names.end()) continue;
    const resolve::OptRef declaration = resolve::resolve_path(world, context.unit, row, site.segment());
    if (!declaration || !in_uvm_library(context, declaration->unit, declaration->item)) continue;
    const std::size_t at = facts::first_token_at(tokens, site.start);
    // first_token_at searches by offset alone. Comparing the spans drops a site that no single
    // token covers exactly, so the stored index is that of the method name itself.
    if (at >= tokens.size() || tokens[at].span != site.span_in(context.file)) continue;
    out.push_back({at, site.reference, *declaration, method_class_name(context, declaration->unit, declaration->item)});
  }
  return out;
}

// The binary search relies on sites sorted by start, then end, and only an exact match of both
// counts. The file of the span is not compared, so it must lie in context.file. The returned
// segment pointer refers into the unit's AST.
std::optional<TokenReference> reference_at(const lint::LintContext& context, Span span) {
  const std::vector<world::RefSite>* sites = util_sites(context);
  if (sites == nullptr) return std::nullopt;
  const auto at = std::lower_bound(sites->begin(), sites->end(), span, [](const world::RefSite& s, const Span& key) {
    return s.start != key.start ? s.start < key.start : s.end() < key.end;
  });
  if (at == sites->end() || at->start != span.start || at->end() != span.end) return std::nullopt;
  const world::World& world = *context.world;
  const ast::Ast& ast = *world::unit(world, context.unit).ast;
  if (at->reference >= ast.references.size()) return std::nullopt;
  const ast::ReferencePath& row = ast.references[at->reference];
  if (at->segment() >= row.segments.size()) return std::nullopt;
  const resolve::session_guard session(world);
  return TokenReference{&row.segments[at->segment()], at->segment(), at->reference,
                        resolve::resolve_path(world, context.unit, row, at->segment())};
}

// The size test also rejects a lone quote, which would otherwise pass as both the opening and the
// closing one.
std::optional<LiteralValue> string_literal_value(const lexer::Token& token) {
  const std::string_view text = token.view();
  if (token.kind != TokenKind::String || text.size() < 2 || text.front() != '"' || text.back() != '"')
    return std::nullopt;
  const std::string_view content = text.substr(1, text.size() - 2);
  if (content.find('\\') == std::string_view::npos) return LiteralValue(content);
  return LiteralValue(util_decode_escapes(content));
}

// A direct class parent gives the name at once; any other item is handed to class_of_method_body,
// and none is returned when that finds no class.
std::optional<std::string> method_class_name(const lint::LintContext& context, world::UnitId unit, ast::ItemId item) {
  const world::World& world = *context.world;
  const ast::Item& it = world::item(world, unit, item);
  if (it.has_parent() && resolve::is_class_kind(world::item(world, unit, it.parent).kind))
    return std::string(world::item(world, unit, it.parent).name.view());
  const resolve::session_guard session(world);
  const resolve::OptRef cls = resolve::class_of_method_body(world, unit, item);
  if (!cls) return std::nullopt;
  return std::string(world::item(world, cls->unit, cls->item).name.view());
}

bool in_uvm_library(const lint::LintContext& context, world::UnitId unit, ast::ItemId item) {
  const FileId file = world::item(*context.world, unit, item).name_span.file;
  return facts::project_facts(*context.world)->uvm_files.contains(file);
}

// For the tokens of (a, f(b, c)) with open at 0, the result is {1, 2} and {3, 9}: the inner comma
// sits at depth 2 and does not split. None means there is no "(" at open or its closing bracket is
// never reached.
std::optional<std::vector<TokenRange>> call_arguments(std::span<const lexer::Token> tokens, std::size_t open) {
  if (open >= tokens.size() || !util_punct(tokens[open], "(")) return std::nullopt;
  std::vector<TokenRange> out;
  std::size_t start = open + 1;
  int depth = 0;
  for (std::size_t i = open; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    const int change = bracket_step(t);
    if (change > 0) {
      ++depth;
    } else if (change < 0) {
      if (depth == 1) {
        // Only () yields an empty list. In (a,) the range after the comma is empty but kept, so
        // positions still match the commas.
        if (!(i == start && out.empty())) out.push_back({start, i});
        return out;
      }
      --depth;
    } else if (depth == 1 && util_punct(t, ",")) {
      out.push_back({start, i});
      start = i + 1;
    }
  }
  return std::nullopt;
}

// A named argument wins over the position. Positions count only up to the first dotted argument:
// in f(a, .b(c)), position 0 finds a, while position 1 is absent unless the name matches b.
ArgumentLookup call_argument(std::span<const lexer::Token> tokens, std::span<const TokenRange> arguments,
                             std::size_t position, std::string_view name) {
  const auto dotted = [&](const TokenRange& r) {
    return r.start < r.end && r.start < tokens.size() && util_punct(tokens[r.start], ".");
  };
  std::size_t positional = arguments.size();
  const auto first_named = std::find_if(arguments.begin(), arguments.end(), dotted);
  if (first_named != arguments.end()) {
    for (const TokenRange& r : arguments) {
      // A dotted argument without its own bracket, such as .b, cannot match here but still ends
      // the positional part.
      if (r.end - r.start < 3 || !dotted(r) || r.start + 2 >= tokens.size()) continue;
      if (tokens[r.start + 1].text != name || !util_punct(tokens[r.start + 2], "(")) continue;
      const std::optional<std::vector<TokenRange>> inner = call_arguments(tokens, r.start + 2);
      if (!inner) return ArgumentUnclosed{};
      if (!inner->empty()) return ArgumentFound{inner->front()};
      // .name() is found with an empty range just after its "(", whereas an empty positional
      // argument counts as absent.
      return ArgumentFound{TokenRange{r.start + 3, r.start + 3}};
    }
    positional = static_cast<std::size_t>(first_named - arguments.begin());
  }
  if (position < positional && arguments[position].start < arguments[position].end)
    return ArgumentFound{arguments[position]};
  return ArgumentAbsent{};
}

// All three bracket kinds share one count, so callers track depth without checking that the kinds
// pair up.
int bracket_step(const Token& t) {
  if (t.kind != TokenKind::Punct || t.text.size() != 1) return 0;
  switch (t.view()[0]) {
    case '(':
    case '[':
    case '{':
      return 1;
    case ')':
    case ']':
    case '}':
      return -1;
    default:
      return 0;
  }
}

// Returns 1 for zero, 0 for nonzero and 2 when the text does not decide. 8'sh0_0 loses everything
// up to the quote, then s and h, and 0_0 gives 1.
int zero_literal(std::string_view text) {
  if (const std::size_t quote = text.find('\''); quote != std::string_view::npos) {
    text.remove_prefix(quote + 1);
    while (!text.empty() && (text.front() == 's' || text.front() == 'S')) text.remove_prefix(1);
    if (text.empty()) return 2;
    text.remove_prefix(1);  // the base letter
  }
  bool any = false;
  bool zero = true;
  for (const char c : text) {
    if (c == '_') continue;
    any = true;
    // An unknown digit decides at once, even after a nonzero one: 4'b1x gives 2, not 0.
    if (c == '?' || c == 'x' || c == 'X' || c == 'z' || c == 'Z') return 2;
    if (c != '0' && c != '.') zero = false;
  }
  if (!any) return 2;
  return zero ? 1 : 0;
}

}  // namespace zandrel::util
