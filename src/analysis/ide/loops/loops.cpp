/*
 * Evaluates constant expressions by recursive descent: eval_sum reads products, eval_product reads
 * unary operands, and an opening parenthesis in eval_unary leads back to eval_sum. The three share
 * one LoopExpression and move its position past what they read; after a failure the position stays
 * where reading stopped, so the state is not fit for another try. Literals go to parse_integer and
 * names to the callback in the state, which keeps name resolution out of this code. The remaining
 * functions cut token slices at brackets and separators without evaluating anything.
 */
#include "analysis/ide/loops/loops.h"

#include <limits>

#include "analysis/ide/brackets.h"

namespace zandrel::loops {

namespace {

constexpr std::int64_t kLoopMin = std::numeric_limits<std::int64_t>::min();

// Answers false at the end of the tokens, so callers can test for an operator without a bounds
// check.
bool loop_punct(const LoopExpression& s, std::string_view text) {
  return s.position < s.tokens.size() && ide::is_punct(s.tokens[s.position], text);
}

bool loop_opener(const Token& t) {
  return t.kind == TokenKind::Punct && (t.text == "(" || t.text == "[" || t.text == "{");
}
bool loop_closer(const Token& t) {
  return t.kind == TokenKind::Punct && (t.text == ")" || t.text == "]" || t.text == "}");
}

// Opens one level of unary operators or parentheses for the evaluation and
// closes it on every way out.
class LoopLevel {
 public:
  explicit LoopLevel(LoopExpression& s) : s_(s) { ++s_.depth; }
  ~LoopLevel() { --s_.depth; }
  LoopLevel(const LoopLevel&) = delete;
  LoopLevel& operator=(const LoopLevel&) = delete;
  // The 64th open level still passes and the 65th fails, which bounds the recursion on input such
  // as a long run of "(".
  bool too_deep() const { return s_.depth > kMaxLoopExpressionDepth; }

 private:
  LoopExpression& s_;
};

std::string_view loop_trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int loop_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Larger than any radix, so loop_digits refuses the character; this is how a literal with x or z
  // digits comes to have no value.
  return 99;
}

// Digits in `radix` as a non-negative signed 64-bit value.
std::optional<std::int64_t> loop_digits(std::string_view digits, int radix) {
  if (digits.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : digits) {
    const int d = loop_digit(c);
    if (d >= radix) return std::nullopt;
    if (__builtin_mul_overflow(v, std::int64_t{radix}, &v) || __builtin_add_overflow(v, std::int64_t{d}, &v))
      return std::nullopt;
  }
  return v;
}

int loop_radix(char c) {
  switch (c) {
    case 'b': case 'B': return 2;
    case 'o': case 'O': return 8;
    case 'd': case 'D': return 10;
    case 'h': case 'H': return 16;
    default: return 0;
  }
}

}  // namespace

std::optional<std::int64_t> eval_sum(LoopExpression& s) {
  auto value = eval_product(s);
  if (!value) return std::nullopt;
  // Folding into `value` makes the operators group from the left: 10 - 3 - 2 becomes 7, then 5.
  while (loop_punct(s, "+") || loop_punct(s, "-")) {
    const bool plus = s.tokens[s.position].text == "+";
    ++s.position;
    const auto right = eval_product(s);
    if (!right) return std::nullopt;
    std::int64_t out = 0;
    if (plus ? __builtin_add_overflow(*value, *right, &out) : __builtin_sub_overflow(*value, *right, &out))
      return std::nullopt;
    value = out;
  }
  return value;
}

std::optional<std::int64_t> eval_product(LoopExpression& s) {
  auto value = eval_unary(s);
  if (!value) return std::nullopt;
  while (loop_punct(s, "*") || loop_punct(s, "/") || loop_punct(s, "%")) {
    const char op = s.tokens[s.position].view().front();
    ++s.position;
    const auto right = eval_unary(s);
    if (!right) return std::nullopt;
    std::int64_t out = 0;
    if (op == '*') {
      if (__builtin_mul_overflow(*value, *right, &out)) return std::nullopt;
    } else {
      // Besides zero, the smallest value divided by -1 is refused: the quotient does not fit 64
      // bits, and "%" is undefined for that pair as well.
      if (*right == 0 || (*value == kLoopMin && *right == -1)) return std::nullopt;
      // Both operators truncate toward zero, so -7 / 2 is -3 and -7 % 2 is -1.
      out = op == '/' ? *value / *right : *value % *right;
    }
    value = out;
  }
  return value;
}

std::optional<std::int64_t> eval_unary(LoopExpression& s) {
  if (s.position >= s.tokens.size()) return std::nullopt;
  // The token is consumed before its kind is known, so a failure leaves the position after it.
  const Token& t = s.tokens[s.position++];
  switch (t.kind) {
    case TokenKind::Punct: {
      const std::string_view op = t.view();
      if (op != "-" && op != "+" && op != "(") return std::nullopt;
      // Lives until the case returns, so the level stays open while the operand or the inner sum
      // is read.
      LoopLevel level(s);
      if (level.too_deep()) return std::nullopt;
      if (op == "(") {
        const auto inner = eval_sum(s);
        if (!inner || !loop_punct(s, ")")) return std::nullopt;
        ++s.position;
        return inner;
      }
      const auto operand = eval_unary(s);
      if (!operand) return std::nullopt;
      if (op == "+") return operand;
      if (*operand == kLoopMin) return std::nullopt;
      return -*operand;
    }
    case TokenKind::Ident:
    case TokenKind::Directive:
      if (!s.name_value) return std::nullopt;
      return s.name_value(s, t);
    case TokenKind::Number: {
      // A sized literal may arrive as two number tokens, `8` and `'hFF`. They are joined to
      // `8'hFF`, giving 255, only when the first has no tick and the second starts with one.
      if (t.view().find('\'') == std::string_view::npos && s.position < s.tokens.size() &&
          s.tokens[s.position].kind == TokenKind::Number && !s.tokens[s.position].text.empty() &&
          s.tokens[s.position].view().front() == '\'') {
        std::string joined(t.view());
        joined += s.tokens[s.position++].view();
        return parse_integer(joined);
      }
      return parse_integer(t.view());
    }
    default:
      return std::nullopt;
  }
}

// Drops underscores, then reads plain decimal when there is no tick, or else size, optional sign
// mark, base letter and digits. `4'd20` keeps its low four bits and gives 4.
std::optional<std::int64_t> parse_integer(std::string_view raw) {
  std::string text;
  text.reserve(raw.size());
  for (char c : raw)
    if (c != '_') text += c;
  const std::size_t tick = text.find('\'');
  if (tick == std::string::npos) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
      negative = digits.front() == '-';
      digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    std::uint64_t magnitude = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      if (__builtin_mul_overflow(magnitude, std::uint64_t{10}, &magnitude) ||
          __builtin_add_overflow(magnitude, std::uint64_t(c - '0'), &magnitude))
        return std::nullopt;
    }
    // The magnitude 2^63 is valid only with a minus sign. Subtracting from zero in unsigned
    // arithmetic reaches the smallest value without a signed overflow.
    constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
    if (negative) {
      if (magnitude > kTop) return std::nullopt;
      return static_cast<std::int64_t>(std::uint64_t{0} - magnitude);
    }
    if (magnitude >= kTop) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }

  std::optional<std::uint64_t> size;
  std::string_view size_text = loop_trim(std::string_view(text).substr(0, tick));
  if (!size_text.empty()) {
    if (size_text.front() == '+') size_text.remove_prefix(1);
    const auto digits = loop_digits(size_text, 10);
    if (!digits || *digits > 0xFFFFFFFF) return std::nullopt;
    size = static_cast<std::uint64_t>(*digits);
  }
  std::string_view rest = std::string_view(text).substr(tick + 1);
  bool is_signed = false;
  if (!rest.empty() && (rest.front() == 's' || rest.front() == 'S')) {
    is_signed = true;
    rest.remove_prefix(1);
  }
  std::int64_t value = 0;
  // Without a size, `'0` and `'1` have no base letter and are read as 0 and 1. With a size the
  // same text fails below, because a digit is no radix.
  if (!size && (rest == "0" || rest == "1")) {
    value = rest == "1" ? 1 : 0;
  } else {
    const int radix = rest.empty() ? 0 : loop_radix(rest.front());
    if (radix == 0) return std::nullopt;
    const auto digits = loop_digits(loop_trim(rest.substr(1)), radix);
    if (!digits) return std::nullopt;
    value = *digits;
  }
  if (!size) return value;
  if (*size == 0) return std::nullopt;
  // loop_digits returns at most 63 bits, so nothing has to be masked off here. Leaving early also
  // keeps the shift below under 64, where it would be undefined.
  if (*size >= 63) {
    if (is_signed || value < 0) return std::nullopt;
    return value;
  }
  const std::uint64_t mask = (std::uint64_t{1} << *size) - 1;
  std::uint64_t bits = static_cast<std::uint64_t>(value) & mask;
  // Copies the sign bit into all higher bits: `4'shF` is 15 with bit 3 set and becomes -1, while
  // `4'sh7` stays 7. A size of 0 was refused above, so the shift count is not negative.
  if (is_signed && (bits >> (*size - 1)) & 1) bits |= ~mask;
  return static_cast<std::int64_t>(bits);
}

// Takes the identifier just before the first "=", so the type in `int unsigned i = 0` does not
// matter. Several initialisers give none, since no single variable would then drive the loop.
std::optional<std::string> loop_variable(std::span<const Token> header) {
  const auto clauses = split_top_level(header, ";");
  const auto parts = split_top_level(clauses.front(), ",");
  if (parts.size() != 1) return std::nullopt;
  const std::span<const Token> init = parts.front();
  for (std::size_t i = 0; i < init.size(); ++i) {
    if (!ide::is_punct(init[i], "=")) continue;
    if (i == 0 || init[i - 1].kind != TokenKind::Ident) return std::nullopt;
    return std::string(init[i - 1].view());
  }
  return std::nullopt;
}

bool is_one(const Token& token) {
  if (token.kind != TokenKind::Number) return false;
  // Compares the value and not the spelling, so a token `1'b1` counts as well as `1`.
  const auto value = parse_integer(token.view());
  return value && *value == 1;
}

std::optional<std::size_t> group_end(std::span<const Token> tokens, std::size_t index) {
  if (index >= tokens.size() || !loop_opener(tokens[index])) return std::nullopt;
  const std::size_t end = ide::skip_brackets(tokens, index);
  // The walk stops just past the closer that brings the count to zero, or
  // at the end of the tokens; at the end, only a recount tells the two apart.
  if (end < tokens.size()) return end;
  long level = 0;
  for (std::size_t i = index; i < tokens.size(); ++i) {
    if (loop_opener(tokens[i])) ++level;
    else if (loop_closer(tokens[i]) && --level == 0) return i + 1;
  }
  return std::nullopt;
}

// Cuts only at level 0: `i = f(a, b), j = 0` split at "," gives two slices, not three. The slices
// point into the caller's tokens and are valid only as long as those are.
std::vector<std::span<const Token>> split_top_level(std::span<const Token> tokens, std::string_view separator) {
  std::vector<std::span<const Token>> slices;
  long level = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (loop_opener(t)) {
      ++level;
    } else if (loop_closer(t)) {
      --level;
    } else if (level == 0 && t.kind == TokenKind::Punct && t.text == separator) {
      slices.push_back(tokens.subspan(start, i - start));
      start = i + 1;
    }
  }
  // Added unconditionally, so empty input gives one empty slice and a trailing separator gives an
  // empty last one; callers may use `front()` on the result.
  slices.push_back(tokens.subspan(start));
  return slices;
}

}  // namespace zandrel::loops
