// Number and string literals and the built-in type keywords of the constant
// evaluator, and the display names of its records.
#include <algorithm>
#include <array>
#include <string>

#include "analysis/ide/elab/elab.h"

namespace zandrel::elab {

namespace {

// Every refusal made here has the kind Reason, which kind_text shows as "unsupported"; the text
// names the construct that could not be evaluated.
Undetermined literal_refusal(std::string text) { return undetermined(std::move(text), UndeterminedKind::Reason); }

Undetermined not_a_number(std::string_view text) { return literal_refusal("the number " + std::string(text)); }

// Strips spaces and tabs only. The result is a view into the caller's characters and must not
// outlive them.
std::string_view literal_trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Position of the highest set bit, counted from one: 5 gives 3 and 0 gives 0. The 128-bit argument
// lets parse_number measure values that no longer fit 64 bits.
unsigned bit_length(unsigned __int128 v) {
  unsigned n = 0;
  while (v != 0) {
    ++n;
    v >>= 1;
  }
  return n;
}

// Decimal digits with at most one leading "+", as an unsigned value of at
// most `max`; none for anything else.
std::optional<std::uint64_t> literal_decimal(std::string_view s, std::uint64_t max) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Overflow is tested apart from max, because with max at the full 64-bit range a wrapped value
    // would pass the comparison below.
    if (__builtin_mul_overflow(v, std::uint64_t{10}, &v) || __builtin_add_overflow(v, std::uint64_t(c - '0'), &v))
      return std::nullopt;
    if (v > max) return std::nullopt;
  }
  return v;
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // 99 is above every base in use, so the callers' "d >= base" and "< 16" tests reject a character
  // that is no digit without a separate check.
  return 99;
}

int base_of(char c) {
  switch (c) {
    case 'b': case 'B': return 2;
    case 'o': case 'O': return 8;
    case 'd': case 'D': return 10;
    case 'h': case 'H': return 16;
    default: return 0;
  }
}

// Builds the literal node for widths 1 to 64 and refuses the rest. Bits above the width are cut
// off, so 4'hFF becomes 15.
ParsedExpr literal_number(bool is_signed, std::uint64_t width, unsigned __int128 value) {
  if (width == 0 || width > 64) return literal_refusal("a " + std::to_string(width) + "-bit value");
  // Width 64 has its own case because shifting a 64-bit value by 64 is undefined.
  const std::uint64_t mask = width == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
  return make_expr(EvalExpr::Literal{Number{is_signed, static_cast<std::uint32_t>(width),
                                            static_cast<std::uint64_t>(value) & mask}});
}

// Writes an escape's code as UTF-8, so that codes from 0x80 up take two bytes: 0xE9 becomes 0xC3
// 0xA9. The mask keeps the low eight bits, which matters for octal escapes: \777 is 511 and turns
// into 0xFF.
void append_utf8_byte_code(std::string& out, unsigned code) {
  code &= 0xFF;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// What follows the tick of a based literal (its underscores taken out): the
// sign mark, the base (0 for none of the four) and the trimmed digits.
struct BasedDigits {
  bool is_signed = false;
  int base = 0;
  std::string_view digits;
};
// In "8'shFF" the tick is at 1, the sign mark at 2 and the base at 3, which leaves "FF". The
// digits are a view into text, so the caller has to keep text alive while it uses them.
BasedDigits based_digits(std::string_view text, std::size_t tick) {
  BasedDigits out;
  std::size_t at = tick + 1;
  if (at < text.size() && (text[at] == 's' || text[at] == 'S')) {
    out.is_signed = true;
    ++at;
  }
  out.base = at < text.size() ? base_of(text[at]) : 0;
  // The min keeps substr from throwing when the text ends right after the tick or the sign mark.
  out.digits = literal_trim(text.substr(std::min(at + 1, text.size())));
  return out;
}

}  // namespace

// Tries the forms in turn: a fill such as '1, a real number (refused), a plain decimal, then a
// based literal with an optional size. Underscores go first, so the later steps and the error
// texts see the literal without them.
ParsedExpr parse_number(std::string_view raw) {
  std::string text;
  text.reserve(raw.size());
  for (char c : raw)
    if (c != '_') text += c;
  if (text.size() == 2 && text[0] == '\'') {
    if (text[1] == '0' || text[1] == '1') return make_expr(EvalExpr::Fill{text[1] == '1'});
    if (text[1] == 'x' || text[1] == 'X' || text[1] == 'z' || text[1] == 'Z') return literal_refusal("an x or z value");
  }
  const std::size_t tick = text.find('\'');
  // An "e" marks an exponent only when there is no tick, since it is also a hex digit, as in
  // 8'hE0.
  if (text.find('.') != std::string::npos ||
      (tick == std::string::npos && text.find_first_of("eE") != std::string::npos))
    return literal_refusal("a real number");

  if (tick == std::string::npos) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    // One plus is already gone here and literal_decimal would accept another, so "++5" has to be
    // turned away at this point.
    if (digits.empty() || (!digits.empty() && digits.front() == '+')) return not_a_number(text);
    const auto value = literal_decimal(digits, ~std::uint64_t{0});
    if (!value) return not_a_number(text);
    // Up to 32 bits: a signed 32-bit integer. A wider value keeps its own bit
    // length and reads unsigned, so that it never turns negative.
    const unsigned length = bit_length(*value);
    // For example 5 has length 3 and becomes a signed 32-bit number, while 4294967296 has length
    // 33 and becomes an unsigned 33-bit one.
    if (length <= 32) return literal_number(true, 32, *value);
    return literal_number(false, length, *value);
  }

  std::optional<std::uint64_t> size;
  const std::string_view size_text = literal_trim(std::string_view(text).substr(0, tick));
  if (tick > 0) {
    // Sizes far above 64 are still read as sizes, so that literal_number can refuse 100'h1 as "a
    // 100-bit value" instead of as a malformed number.
    size = literal_decimal(size_text, 0xFFFFFFFFu);
    if (!size) return not_a_number(text);
  }
  const auto [is_signed, base, digits] = based_digits(text, tick);
  if (base == 0) return not_a_number(text);
  // Tested before the digit loop, where an x or z would count as an invalid digit and give the
  // less exact message.
  if (digits.find_first_of("xXzZ?") != std::string_view::npos) return literal_refusal("an x or z value");
  if (digits.empty()) return not_a_number(text);
  // The 128-bit accumulator keeps bits beyond the 64th. An unsized hex literal of a 1 and sixteen
  // zeros therefore measures 65 bits and is refused instead of being cut.
  unsigned __int128 value = 0;
  for (char c : digits) {
    const int d = digit_value(c);
    if (d >= base) return not_a_number(text);
    const unsigned __int128 before = value;
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    if ((value - static_cast<unsigned>(d)) / static_cast<unsigned>(base) != before) return not_a_number(text);
  }
  std::uint64_t width = 0;
  if (size) {
    width = *size;
  } else {
    // An unsized literal has at least 32 bits and grows with its value: 'hFF gets 32, 'h1FFFFFFFF
    // gets 33.
    const unsigned length = bit_length(value);
    width = length > 32 ? length : 32;
  }
  return literal_number(is_signed, width, value);
}

// Reads a literal with wildcard digits into a value and a care mask, where a care bit of 1 means
// the bit is compared. For 3'b1?0 the value is 100 and the mask 101 in binary. A literal without a
// tick or without a wildcard returns with the form untouched.
WildcardNumber parse_wildcard_number(std::string_view raw, bool z_only) {
  WildcardNumber out;
  std::string text;
  for (char c : raw)
    if (c != '_') text += c;
  const std::size_t tick = text.find('\'');
  if (tick == std::string::npos) return out;
  const auto wild = [&](char c) {
    // With z_only set, an x does not count as a wildcard. A literal whose only special digits are
    // x then returns early as having none.
    return c == '?' || c == 'z' || c == 'Z' || (!z_only && (c == 'x' || c == 'X'));
  };
  const auto [is_signed, base, digits] = based_digits(text, tick);
  if (std::none_of(digits.begin(), digits.end(), wild)) return out;
  // Set ahead of the checks, so that each early return below reports a refusal; only the end of
  // the function changes it to Wild.
  out.form = WildcardNumber::Form::Refused;
  // A wildcard must cover a whole number of bits, which a decimal digit does not, so base 10 is
  // refused along with unknown bases. The digits may fill at most 64 bits, which is 16 in hex.
  const unsigned per_digit = base == 2 ? 1 : base == 8 ? 3 : base == 16 ? 4 : 0;
  if (per_digit == 0 || digits.size() * per_digit > 64) return out;
  std::uint64_t value = 0, care = 0;
  for (char c : digits) {
    value <<= per_digit;
    care <<= per_digit;
    // A wildcard digit leaves its bits zero in both value and care.
    if (wild(c)) continue;
    const int d = digit_value(c);
    if (d >= base) return out;  // an x digit where only z and ? are wildcards
    value |= static_cast<std::uint64_t>(d);
    care |= (std::uint64_t{1} << per_digit) - 1;
  }
  const auto bits = static_cast<std::uint32_t>(digits.size() * per_digit);
  // Without a size the width is 32 bits, or that of the digits if they need more. A written size
  // has to be 1 to 64.
  std::uint64_t width = std::max<std::uint32_t>(32, bits);
  if (tick > 0) {
    const auto size = literal_decimal(literal_trim(std::string_view(text).substr(0, tick)), 64);
    if (!size || *size == 0) return out;
    width = *size;
  }
  // All bits of the declared width. In 8'b1? the six bits above the digits are compared, giving
  // the mask 11111110; in 8'b?1 they stay wildcards, giving 00000001. Digits beyond the size are
  // then cut from both value and care.
  const std::uint64_t room = width >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
  // Past the digits: zeros, which are compared, unless the left digit is a
  // wildcard.
  if (width > bits && !wild(digits.front())) care |= room & ~((std::uint64_t{1} << bits) - 1);
  value &= room;
  care &= room;
  // A signed literal whose sign bit is a wildcard would widen into more of
  // them.
  if (is_signed && !((care >> (width - 1)) & 1)) return out;
  out.form = WildcardNumber::Form::Wild;
  out.value = Number{is_signed, static_cast<std::uint32_t>(width), value};
  out.care = care;
  return out;
}

Answer<std::string> parse_string(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 3) == "\"\"\"") return literal_refusal("a triple-quoted string");
  // The quotes are removed only as a pair, and the length test keeps a lone quote from serving as
  // both ends. Text without quotes is decoded as it stands.
  if (text.size() > 1 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    // Steps to the character after the backslash; a backslash at the very end has nothing to
    // escape and is refused.
    if (++i >= text.size()) return literal_refusal("a string escape");
    const char e = text[i];
    switch (e) {
      case '\\': out += '\\'; continue;
      case '"': out += '"'; continue;
      case 'n': out += '\n'; continue;
      case 't': out += '\t'; continue;
      case 'v': out += '\v'; continue;
      case 'f': out += '\f'; continue;
      case 'a': out += '\a'; continue;
      default: break;
    }
    if (e == 'x') {
      unsigned code = 0;
      int count = 0;
      // Takes one or two hex digits, so \x414 reads as "A" followed by "4". Looking one character
      // ahead leaves i on the last digit used, which the outer loop then steps past.
      while (count < 2 && i + 1 < text.size() && digit_value(text[i + 1]) < 16) {
        code = code * 16 + static_cast<unsigned>(digit_value(text[i + 1]));
        ++i;
        ++count;
      }
      if (count == 0) return literal_refusal("a string escape");
      append_utf8_byte_code(out, code);
      continue;
    }
    // Takes up to three octal digits, the first of them already in e: \101 is 65, the letter A.
    if (e >= '0' && e <= '7') {
      unsigned code = static_cast<unsigned>(e - '0');
      int count = 1;
      while (count < 3 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7') {
        code = code * 8 + static_cast<unsigned>(text[i + 1] - '0');
        ++i;
        ++count;
      }
      append_utf8_byte_code(out, code);
      continue;
    }
    // An unknown escape refuses the whole string, so no partly decoded text gets out.
    return literal_refusal("a string escape");
  }
  return out;
}

// Each row gives width, signedness and two-state or four-state kind. The match is exact and
// case-sensitive, and other words give none.
std::optional<TypeInfo> type_keyword(std::string_view keyword) {
  struct Row {
    std::string_view word;
    TypeInfo type;
  };
  static constexpr std::array<Row, 9> kTypes{{
      {"bit", {1, false, TypeKind::TwoState}},
      {"logic", {1, false, TypeKind::FourState}},
      {"reg", {1, false, TypeKind::FourState}},
      {"byte", {8, true, TypeKind::TwoState}},
      {"shortint", {16, true, TypeKind::TwoState}},
      {"int", {32, true, TypeKind::TwoState}},
      {"longint", {64, true, TypeKind::TwoState}},
      {"integer", {32, true, TypeKind::FourState}},
      {"time", {64, false, TypeKind::FourState}},
  }};
  for (const Row& row : kTypes)
    if (row.word == keyword) return row.type;
  return std::nullopt;
}

std::string_view kind_text(UndeterminedKind kind) {
  switch (kind) {
    case UndeterminedKind::Missing: return "unresolved";
    case UndeterminedKind::Reason: return "unsupported";
    case UndeterminedKind::Cycle: return "invalid";
    case UndeterminedKind::Stopped: return "incomplete";
  }
  return "unsupported";
}

// An empty state stands for success, so no UndeterminedKind is needed for a value that was
// evaluated.
std::string_view state_text(std::optional<UndeterminedKind> state) {
  return state ? kind_text(*state) : std::string_view("evaluated");
}

std::string_view origin_text(ValueOrigin origin) {
  switch (origin) {
    case ValueOrigin::Default: return "default";
    case ValueOrigin::Override: return "override";
    case ValueOrigin::Defparam: return "defparam";
    case ValueOrigin::Local: return "local";
  }
  // A value that none of the cases names falls back to "default", as the neighbouring functions
  // fall back to a word of their own.
  return "default";
}

std::string_view parameter_kind_text(ParameterKind kind) {
  switch (kind) {
    case ParameterKind::Parameter: return "parameter";
    case ParameterKind::Localparam: return "localparam";
    case ParameterKind::Type: return "type";
  }
  return "parameter";
}

namespace {

// Declared ahead because debug_node and debug_list call each other.
void debug_list(std::string& out, const std::vector<ExprPtr>& items);

// Appends the expression in prefix form with every operation in brackets, so nesting shows without
// precedence rules: a + 5 with a plain 5 reads "(+ a 5s32)". Child pointers are followed
// unchecked, so operands must be set; only the second bound of a select may be missing.
void debug_node(std::string& out, const EvalExpr& e) {
  struct Visitor {
    std::string& out;
    void operator()(const EvalExpr::Literal& v) const {
      if (const Number* n = std::get_if<Number>(&v.value)) {
        // Prints the raw stored bits, then s or u, then the width. A signed 32-bit minus one
        // therefore reads 4294967295s32.
        out += std::to_string(n->bits);
        out += n->is_signed ? "s" : "u";
        out += std::to_string(n->width);
      } else if (const Str* s = std::get_if<Str>(&v.value)) {
        out += "\"" + s->text + "\"";
      } else {
        out += "(type " + std::get<Type>(v.value).text + ")";
      }
    }
    void operator()(const EvalExpr::Fill& v) const { out += v.ones ? "'1" : "'0"; }
    void operator()(const EvalExpr::StrLit& v) const { out += "\"" + v.text + "\""; }
    void operator()(const EvalExpr::Name& v) const { out += v.name.view(); }
    void operator()(const EvalExpr::Variable& v) const {
      out += "(var " + std::to_string(v.key.file) + ":" + std::to_string(v.key.start) + ")";
    }
    void operator()(const EvalExpr::Macro& v) const { out += "`" + std::string(v.name.view()); }
    void operator()(const EvalExpr::Call& v) const {
      out += "(call " + std::string(v.name.view());
      debug_list(out, v.args);
      out += ")";
    }
    void operator()(const EvalExpr::SystemCall& v) const {
      // The number after # counts the argument tokens, which are held apart from the parsed
      // arguments that follow.
      out += "(" + std::string(v.name.view()) + " #" + std::to_string(v.arg_tokens.size());
      debug_list(out, v.args);
      out += ")";
    }
    void operator()(const EvalExpr::Unary& v) const {
      // The "u" after the operator sets a unary minus, "(-u a)", apart from the binary "(- a b)".
      out += "(" + std::string(v.op.view()) + "u ";
      debug_node(out, *v.operand);
      out += ")";
    }
    void operator()(const EvalExpr::Binary& v) const {
      out += "(" + std::string(v.op.view()) + " ";
      debug_node(out, *v.left);
      out += " ";
      debug_node(out, *v.right);
      out += ")";
    }
    void operator()(const EvalExpr::Conditional& v) const {
      out += "(? ";
      debug_node(out, *v.cond);
      out += " ";
      debug_node(out, *v.then);
      out += " ";
      debug_node(out, *v.otherwise);
      out += ")";
    }
    void operator()(const EvalExpr::Concat& v) const {
      out += "{";
      debug_list(out, v.items);
      out += "}";
    }
    void operator()(const EvalExpr::Replicate& v) const {
      out += "(rep ";
      debug_node(out, *v.count);
      out += " ";
      debug_node(out, *v.items);
      out += ")";
    }
    void operator()(const EvalExpr::Select& v) const {
      out += "(select ";
      debug_node(out, *v.base);
      out += " [";
      debug_node(out, *v.index);
      // With one index the output is "[i]"; with a second bound, the select's kind is written
      // between the two.
      if (v.second) {
        out += std::string(v.kind.view());
        debug_node(out, *v.second);
      }
      out += "])";
    }
    void operator()(const EvalExpr::Cast& v) const {
      out += "(cast ";
      debug_node(out, *v.target);
      out += " ";
      debug_node(out, *v.value);
      out += ")";
    }
    void operator()(const EvalExpr::SignType& v) const { out += v.is_signed ? "signed" : "unsigned"; }
    void operator()(const EvalExpr::Member& v) const {
      out += "(member ";
      debug_node(out, *v.base);
      out += " " + std::string(v.member.view()) + ")";
    }
    void operator()(const EvalExpr::SizedType& v) const {
      // Width, signedness, then 4 or 2 for the number of states: integer reads "(type 32s4)".
      out += "(type " + std::to_string(v.type.width) + (v.type.is_signed ? "s" : "u") +
             (v.type.kind == TypeKind::FourState ? "4" : "2") + ")";
    }
  };
  // std::visit needs an overload for each alternative of form, so a new kind of expression has to
  // be added to Visitor before this compiles.
  std::visit(Visitor{out}, e.form);
}

// Puts a space before each item except one that directly follows an opening brace, giving "{a b}"
// but "(call f a b)". The out.back() test needs a non-empty string, which the callers ensure by
// writing their prefix first.
void debug_list(std::string& out, const std::vector<ExprPtr>& items) {
  bool first = true;
  for (const ExprPtr& item : items) {
    if (!first || out.back() != '{') out += " ";
    first = false;
    debug_node(out, *item);
  }
}

}  // namespace

std::string to_debug(const EvalExpr& expr) {
  std::string out;
  debug_node(out, expr);
  return out;
}

}  // namespace zandrel::elab

