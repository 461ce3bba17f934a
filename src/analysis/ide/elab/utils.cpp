// Small services of the evaluator that design elaboration shares: the
// fingerprint of an instance's bound parameters, the tokens of a declared
// type, the value of a variable never assigned, and matching brackets.
#include <array>
#include <string>

#include "analysis/ide/elab/elab.h"

namespace zandrel::elab {

namespace {

constexpr std::uint64_t kFingerprintBasis = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFingerprintPrime = 0x100000001b3ull;

void fingerprint_bytes(std::uint64_t& h, std::string_view bytes) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= kFingerprintPrime;
  }
}

// A field's length first, so that no two lists of texts run together alike.
void fingerprint_field(std::uint64_t& h, const std::optional<std::string>& text) {
  if (!text) {
    fingerprint_bytes(h, std::string_view("\0", 1));
    return;
  }
  fingerprint_bytes(h, std::string_view("\1", 1));
  const std::string length = std::to_string(text->size()) + ":";
  fingerprint_bytes(h, length);
  fingerprint_bytes(h, *text);
}

bool utils_is_punct(const Token& t, std::string_view text) { return t.kind == TokenKind::Punct && t.text == text; }

// Keywords before which a declaration's data type begins.
bool ends_declared_type(const Token& t) {
  if (t.kind != TokenKind::Keyword) return false;
  static constexpr std::array<std::string_view, 35> kWords{
      "ref",      "var",    "const",  "static",    "automatic", "protected", "local",   "rand",
      "randc",    "input",  "output", "inout",     "parameter", "localparam", "wire",   "tri",
      "wand",     "wor",    "triand", "trior",     "trireg",    "tri0",      "tri1",    "supply0",
      "supply1",  "uwire",  "interconnect", "begin", "end",     "task",      "function", "module",
      "program",  "interface", "typedef"};
  for (std::string_view w : kWords)
    if (t.text == w) return true;
  return false;
}

// The index of the "[" or "(" that balances the "]" or ")" at `close`,
// counting both shapes together; none when the run starts first.
std::optional<std::size_t> balancing_opener(std::span<const Token> tokens, std::size_t close) {
  std::size_t level = 0;
  for (std::size_t i = close + 1; i-- > 0;) {
    const Token& t = tokens[i];
    if (t.kind != TokenKind::Punct) continue;
    if (t.text == "]" || t.text == ")") {
      ++level;
    } else if (t.text == "[" || t.text == "(") {
      if (--level == 0) return i;
    }
  }
  return std::nullopt;
}

// The name of the declarator before the "," at `comma` in a declaration list.
std::optional<std::size_t> earlier_declarator_name(std::span<const Token> tokens, std::size_t comma) {
  long level = 0;
  std::optional<std::size_t> assign;
  for (std::size_t i = comma; i-- > 0;) {
    const Token& t = tokens[i];
    if (t.kind != TokenKind::Punct) continue;
    const std::string_view s = t.view();
    if (s == ")" || s == "]" || s == "}") {
      ++level;
    } else if (s == "(" || s == "[" || s == "{") {
      if (level == 0) break;
      --level;
    } else if (level == 0 && (s == "," || s == ";")) {
      break;
    } else if (level == 0 && s == "=") {
      assign = i;
    }
  }
  std::size_t end = assign.value_or(comma);
  // Unpacked dimensions between the name and its "=" or ",".
  while (end > 0 && utils_is_punct(tokens[end - 1], "]")) {
    const auto open = balancing_opener(tokens, end - 1);
    if (!open || !utils_is_punct(tokens[*open], "[")) return std::nullopt;
    end = *open;
  }
  if (end == 0 || tokens[end - 1].kind != TokenKind::Ident) return std::nullopt;
  return end - 1;
}

}  // namespace

std::uint64_t parameter_fingerprint(std::span<const BoundParameter> parameters) {
  if (parameters.empty()) return 0;
  std::uint64_t h = kFingerprintBasis;
  for (const BoundParameter& p : parameters) {
    fingerprint_field(h, p.name);
    fingerprint_field(h, p.value);
    fingerprint_field(h, p.why);
  }
  return h;
}

std::optional<std::vector<Token>> type_tokens_before(std::span<const Token> tokens, std::size_t name_index,
                                                     unsigned depth) {
  constexpr unsigned kMaxListSteps = 256;
  if (depth > kMaxListSteps || name_index >= tokens.size()) return std::nullopt;
  std::size_t start = 0;
  bool comma_stop = false;
  std::size_t i = name_index;
  while (i > 0) {
    const std::size_t at = i - 1;
    const Token& t = tokens[at];
    if (ends_declared_type(t) || utils_is_punct(t, "(") || utils_is_punct(t, ";") || utils_is_punct(t, "#")) {
      start = at + 1;
      break;
    }
    if (utils_is_punct(t, ",")) {
      start = at + 1;
      comma_stop = true;
      break;
    }
    if (utils_is_punct(t, "]") || utils_is_punct(t, ")")) {
      const auto open = balancing_opener(tokens, at);
      if (!open) return std::nullopt;
      if (utils_is_punct(tokens[*open], "[")) {
        i = *open;
        continue;
      }
      // A parameterised type name such as cls #(8): the group, the "#" and
      // the name before it belong to the type.
      if (*open > 0 && utils_is_punct(tokens[*open - 1], "#")) {
        i = *open - 1;
        continue;
      }
      start = at + 1;
      break;
    }
    i = at;
  }
  if (start != name_index || !comma_stop)
    return std::vector<Token>(tokens.begin() + static_cast<std::ptrdiff_t>(start),
                              tokens.begin() + static_cast<std::ptrdiff_t>(name_index));
  const auto earlier = earlier_declarator_name(tokens, start - 1);
  if (!earlier) return std::nullopt;
  return type_tokens_before(tokens, *earlier, depth + 1);
}

EvalResult unassigned_value(const TypeInfo& type) {
  switch (type.kind) {
    case TypeKind::TwoState: return Number{type.is_signed, type.width, 0};
    case TypeKind::String: return Str{};
    default: return undetermined("an x value (a four-state variable not yet assigned)");
  }
}

std::optional<std::size_t> matching_bracket(std::span<const Token> tokens, std::size_t start) {
  if (start >= tokens.size()) return std::nullopt;
  const std::string_view open = tokens[start].view();
  std::string_view close;
  if (open == "(") close = ")";
  else if (open == "[") close = "]";
  else if (open == "{") close = "}";
  else return std::nullopt;
  long level = tokens[start].kind == TokenKind::Punct ? 1 : 0;
  for (std::size_t i = start + 1; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (t.kind != TokenKind::Punct) continue;
    if (t.text == open) {
      ++level;
    } else if (t.text == close) {
      if (level == 1) return i;
      --level;
    }
  }
  return std::nullopt;
}

}  // namespace zandrel::elab
