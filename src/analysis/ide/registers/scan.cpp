// Reading build code as flat tokens: where a statement ends, where a
// punctuation character stands outside brackets, how wide a declared type
// is, what a number literal denotes, which argument a formal is bound to,
// and which UVM register base class a name stands for.
#include <algorithm>
#include <array>

#include "analysis/ide/registers/registers.h"
#include "analysis/ide/views/views.h"
#include "base/utf8.h"

namespace zandrel::registers {

namespace {

using lexer::Token;
using lexer::TokenKind;

bool scan_punct(const Token& t, std::string_view text) { return t.kind == TokenKind::Punct && t.text == text; }
bool scan_keyword(const Token& t, std::string_view text) { return t.kind == TokenKind::Keyword && t.text == text; }

bool scan_opener(const Token& t) { return scan_punct(t, "(") || scan_punct(t, "[") || scan_punct(t, "{"); }

bool scan_header_keyword(const Token& t) {
  if (t.kind != TokenKind::Keyword) return false;
  const std::string_view k = t.view();
  return k == "for" || k == "foreach" || k == "if" || k == "while" || k == "repeat";
}

// Just past a begin ... end block that starts at `start` (with its label),
// or `limit` when it does not close before.
std::size_t scan_block_end(std::span<const Token> tokens, std::size_t start, std::size_t limit) {
  // statement_end calls this with `start` on a "begin", so the count is 1 before the first closer
  // is met. Fork and begin blocks share the count: for begin begin end end it goes 1, 2, 1, and
  // the second "end" is the one that returns.
  long depth = 0;
  for (std::size_t k = start; k < limit; ++k) {
    const Token& t = tokens[k];
    if (t.kind != TokenKind::Keyword) continue;
    const std::string_view w = t.view();
    if (w == "begin" || w == "fork") {
      ++depth;
    } else if (w == "end" || w == "join" || w == "join_any" || w == "join_none") {
      if (depth == 1) {
        std::size_t end = k + 1;
        // A closing label is two tokens, the colon and the name. The cut to `limit` below keeps
        // the result in range when the label is the last thing there.
        if (end < tokens.size() && scan_punct(tokens[end], ":")) end += 2;
        return std::min(end, limit);
      }
      --depth;
    }
  }
  return limit;
}

// The end of a macro use at `start`, or `start` when it is no statement of
// its own (a macro name that goes on on the same line).
std::size_t scan_macro_end(std::span<const Token> tokens, std::size_t start) {
  const std::size_t n = tokens.size();
  std::size_t end = start + 1;
  // The bracket is taken as the macro's arguments only when it touches the name. With a space or a
  // newline between them, `end` stays just past the name and the checks below decide.
  if (start + 1 < n && scan_punct(tokens[start + 1], "(") &&
      !(tokens[start + 1].flags & (lexer::NEWLINE_BEFORE | lexer::SPACE_BEFORE)))
    end = views::bracket_group_end(tokens, start + 1);
  if (end < n) {
    if (scan_punct(tokens[end], ";")) ++end;
    else if (end == start + 1) end = (tokens[end].flags & lexer::NEWLINE_BEFORE) ? start + 1 : start;
  }
  return end;
}

// The digit's value in any base up to 16, or 16 for no digit.
unsigned scan_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  // No base used here is above 16, so the one test `d >= base` in scan_digits rejects both a
  // non-digit and a digit too large for the base.
  return 16;
}

// The digits (after an optional "+") in the base; none for no digit, a digit
// outside the base or a value above 128 bits.
std::optional<U128> scan_digits(std::string_view text, unsigned base) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  U128 value = 0;
  for (const char c : text) {
    const unsigned d = scan_digit(c);
    if (d >= base) return std::nullopt;
    // Both steps are checked, so a literal that is too long gives none instead of a wrapped value.
    // "1f" in base 16 goes 1, then 1 * 16 + 15 = 31.
    const auto scaled = wide::checked_mul(value, base);
    if (!scaled) return std::nullopt;
    const auto sum = wide::checked_add(*scaled, d);
    if (!sum) return std::nullopt;
    value = *sum;
  }
  return value;
}

}  // namespace

// Gives the index just past the statement, or `limit` when no end is found before it. Each round
// skips the headers, finds the end of the body, and goes round again if an "else" of the same
// statement follows.
std::size_t statement_end(std::span<const Token> tokens, std::size_t start, std::size_t limit) {
  const std::size_t n = tokens.size();
  // With this cut, each index below `limit` is also a valid index into `tokens`.
  limit = std::min(limit, n);
  std::size_t s = start;
  unsigned open_ifs = 0;
  for (;;) {
    // Loop and if headers belong to the statement of their body.
    while (s < limit && s + 1 < n && scan_header_keyword(tokens[s]) && scan_punct(tokens[s + 1], "(")) {
      // Counts the ifs that may still get an "else". In if (a) if (b) x; else y; else z; the count
      // reaches 2 and both branches are taken in. At zero, an "else" belongs to an enclosing
      // statement and ends this one.
      if (tokens[s].text == "if") ++open_ifs;
      s = views::bracket_group_end(tokens, s + 1);
    }
    if (s >= limit) return limit;
    std::size_t end = s;
    if (tokens[s].kind == TokenKind::Directive) end = scan_macro_end(tokens, s);
    // scan_macro_end answers `s` itself when the macro only begins a longer statement; that case
    // falls through to the search for a semicolon.
    if (end > s) {
      end = std::min(end, limit);
    } else if (scan_keyword(tokens[s], "begin")) {
      end = scan_block_end(tokens, s, limit);
    } else {
      std::size_t k = s;
      while (k < limit) {
        // A bracket group is stepped over whole, so a semicolon inside it does not end the
        // statement. The step may land beyond `limit`, which is why the test after the loop is >=
        // and not ==.
        if (scan_opener(tokens[k])) {
          k = views::bracket_group_end(tokens, k);
        } else if (scan_punct(tokens[k], ";")) {
          break;
        } else {
          ++k;
        }
      }
      if (k >= limit) return limit;
      end = k + 1;
    }
    if (end < limit && open_ifs > 0 && scan_keyword(tokens[end], "else")) {
      --open_ifs;
      s = end + 1;
      continue;
    }
    return end;
  }
}

// The index counts from the start of the given span. Openers are tested first, so asking for "(",
// "[" or "{" finds nothing: the group is skipped before the comparison.
std::optional<std::size_t> find_punct(std::span<const Token> tokens, char c) {
  const std::string_view wanted(&c, 1);
  std::size_t k = 0;
  while (k < tokens.size()) {
    if (scan_opener(tokens[k])) {
      k = views::bracket_group_end(tokens, k);
    } else if (scan_punct(tokens[k], wanted)) {
      return k;
    } else {
      ++k;
    }
  }
  return std::nullopt;
}

std::optional<U128> type_width(std::span<const Token> tokens) {
  if (tokens.empty() || tokens[0].kind != TokenKind::Keyword) return std::nullopt;
  const std::string_view k = tokens[0].view();
  if (k == "int" || k == "integer") return 32;
  if (k == "shortint") return 16;
  if (k == "longint" || k == "time") return 64;
  if (k == "byte") return 8;
  if (k != "bit" && k != "reg" && k != "logic") return std::nullopt;
  // Without a "[" the search gives end(), the distance is 0 and the result is none, so a plain
  // "bit" has no width here. The five tokens needed are those of [7:0]; a bound that is not a
  // single number literal also gives none.
  const auto open = std::find_if(tokens.begin(), tokens.end(), [](const Token& t) { return scan_punct(t, "["); });
  if (tokens.end() - open < 5) return std::nullopt;
  if (open[1].kind != TokenKind::Number || !scan_punct(open[2], ":") || open[3].kind != TokenKind::Number ||
      !scan_punct(open[4], "]"))
    return std::nullopt;
  const auto a = parse_number(open[1].view());
  const auto b = parse_number(open[3].view());
  if (!a || !b) return std::nullopt;
  // The bounds may stand in either order: [7:0] and [0:7] both give 7 + 1 = 8. The larger is taken
  // first because U128 is unsigned, and the final add is checked for the full 128-bit span.
  const U128 diff = a->value > b->value ? a->value - b->value : b->value - a->value;
  return wide::checked_add(diff, 1);
}

std::optional<NumberLiteral> parse_number(std::string_view written) {
  std::string text;
  text.reserve(written.size());
  // Underscores and white space go first, by whole code points, so that the quote search and the
  // digit scan see a compact text: "8'h ff_00" becomes "8'hff00".
  for (std::size_t i = 0; i < written.size();) {
    const utf8::Decoded d = utf8::decode_at(written, i);
    if (d.code_point != U'_' && !utf8::is_white_space(d.code_point)) text.append(written.substr(i, d.length));
    i += d.length;
  }
  const std::size_t quote = text.find('\'');
  if (quote == std::string::npos) {
    const auto value = scan_digits(text, 10);
    if (!value) return std::nullopt;
    return NumberLiteral{*value, std::nullopt};
  }
  NumberLiteral out;
  // A missing or unreadable size, or one above 32 bits, only leaves the width unset; the value is
  // still read, as in 'h10.
  if (const auto size = scan_digits(std::string_view(text).substr(0, quote), 10);
      size && *size <= 0xffff'ffffu)
    out.width = static_cast<std::uint32_t>(*size);
  std::string_view rest = std::string_view(text).substr(quote + 1);
  // The sign mark is dropped and has no effect on the value, which stays the plain unsigned bits.
  if (!rest.empty() && (rest.front() == 's' || rest.front() == 'S')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  unsigned base = 0;
  switch (rest.front()) {
    case 'b': case 'B': base = 2; break;
    case 'o': case 'O': base = 8; break;
    case 'd': case 'D': base = 10; break;
    case 'h': case 'H': base = 16; break;
    default: return std::nullopt;
  }
  const auto value = scan_digits(rest.substr(1), base);
  if (!value) return std::nullopt;
  // A value wider than its stated size loses its upper bits: 4'hff becomes 15. Without a width it
  // is kept whole.
  out.value = out.width ? wide::low_bits(*value, *out.width) : *value;
  return out;
}

// A match by name wins wherever it stands; position is tried after that. With formals a, b, c and
// arguments (1, .c(3)), index 0 gives 1, index 1 gives none and index 2 gives 3.
std::optional<ModelValue> argument_value(std::span<const ArgValue> args, std::span<const std::string> formals,
                                         std::size_t index) {
  if (index >= formals.size()) return std::nullopt;
  const std::string& formal = formals[index];
  for (const ArgValue& a : args)
    if (a.name && *a.name == formal) return a.value;
  const auto first_named = std::find_if(args.begin(), args.end(), [](const ArgValue& a) { return a.name.has_value(); });
  // Positions count only before the first named argument, so an index at or past it has no
  // positional value.
  if (first_named != args.end() && static_cast<std::size_t>(first_named - args.begin()) <= index) return std::nullopt;
  if (index >= args.size() || args[index].name) return std::nullopt;
  const ModelValue& v = args[index].value;
  // An empty text in a positional slot counts as an argument not given. A named match above is
  // returned without this test.
  if (v.kind == ModelValue::Kind::Text && v.text.empty()) return std::nullopt;
  return v;
}

// Same order as argument_value, name before position, but the positional step only asks that the
// slot itself is unnamed.
std::optional<ObjectRef> argument_object(std::span<const ArgRef> args, std::span<const std::string> formals,
                                         std::size_t index) {
  if (index >= formals.size()) return std::nullopt;
  const std::string& formal = formals[index];
  for (const ArgRef& a : args)
    if (a.name && *a.name == formal) return a.object;
  if (index < args.size() && !args[index].name) return args[index].object;
  return std::nullopt;
}

// Compares the whole name, so a class derived from one of these bases gives none until the caller
// passes the base's own name.
std::optional<std::string_view> kind_of_base_name(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kBases = {{
      {"uvm_reg", "register"},
      {"uvm_mem", "memory"},
      {"uvm_reg_map", "map"},
      {"uvm_reg_file", "regfile"},
      {"uvm_reg_block", "block"},
      {"uvm_reg_field", "field"},
  }};
  for (const auto& [base, kind] : kBases)
    if (base == name) return kind;
  return std::nullopt;
}

}  // namespace zandrel::registers
