// Parameter maps of specialised base classes, and the end of a method's
// prototype: the text steps that the override candidates and the method
// skeletons share.
#include "analysis/ide/overrides/overrides.h"

namespace zandrel::overrides {

namespace {

bool is_param_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The result is a view into the caller's buffer, so it must not outlive it. Text of blanks alone
// comes back empty.
std::string_view trim_param_blanks(std::string_view text) {
  while (!text.empty() && is_param_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_param_blank(text.back())) text.remove_suffix(1);
  return text;
}

// The offset just after the "(" of the first "#" followed (after blanks) by
// "("; none without one.
std::optional<std::size_t> param_list_start(std::string_view text) {
  // A "#" with something else after it, as in "#5", is passed over and the search resumes one
  // character later.
  for (std::size_t hash = text.find('#'); hash != std::string_view::npos; hash = text.find('#', hash + 1)) {
    std::size_t i = hash + 1;
    while (i < text.size() && is_param_blank(text[i])) ++i;
    if (i < text.size() && text[i] == '(') return i + 1;
  }
  return std::nullopt;
}

// A named piece is split at its first "(": ".W(f(2))" gives the name "W" and the value "f(2)". A
// piece that does not start with "." or has no "(" is positional and kept whole, without a name.
TypeParamValue param_value_of(std::string_view piece) {
  const std::size_t open = piece.find('(');
  if (piece.empty() || piece.front() != '.' || open == std::string_view::npos) return {std::nullopt, std::string(piece)};
  std::string_view value = trim_param_blanks(piece.substr(open + 1));
  // Just one ")" is taken off, the one that closes the piece, so a call inside the value keeps its
  // own.
  if (!value.empty() && value.back() == ')') value.remove_suffix(1);
  return {std::string(trim_param_blanks(piece.substr(1, open - 1))), std::string(trim_param_blanks(value))};
}

// The parameters a specialisation of the class sets: those of its header's
// parameter list, local ones left out.
std::vector<const ast::Item*> class_header_parameters(const world::World& world, world::UnitId unit, ast::ItemId cls) {
  // The order of the children is kept, because type_param_map matches positional values by index
  // in this list.
  std::vector<const ast::Item*> out;
  for (const ast::ItemId id : world::item(world, unit, cls).children) {
    const ast::Item& child = world::item(world, unit, id);
    if (!(child.flags & ast::ItemFlags::kParameterPort) || (child.flags & ast::ItemFlags::kLocalParameterPort)) continue;
    if (child.kind == ast::ItemKind::Parameter || child.kind == ast::ItemKind::TypeParameter) out.push_back(&child);
  }
  return out;
}

}  // namespace

std::vector<TypeParamValue> split_type_params(std::string_view text) {
  const std::optional<std::size_t> start = param_list_start(text);
  if (!start) return {};
  std::vector<std::string_view> pieces;
  std::size_t piece_start = *start;
  // Counting starts inside the list's own "(", so a ")" met at depth 0 closes the list and a comma
  // counts as a separator only there.
  std::size_t depth = 0;
  bool in_string = false;
  std::size_t end = text.size();
  for (std::size_t i = *start; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (depth > 0) --depth;
    } else if (c == ')') {
      if (depth == 0) {
        end = i;
        break;
      }
      --depth;
    } else if (c == ',' && depth == 0) {
      // An empty piece before a comma is kept, so that the values after it hold their positions.
      pieces.push_back(trim_param_blanks(text.substr(piece_start, i - piece_start)));
      piece_start = i + 1;
    }
  }
  const std::string_view last = trim_param_blanks(text.substr(piece_start, end - piece_start));
  // An empty last piece is dropped, so "#()" yields no values at all.
  if (!last.empty()) pieces.push_back(last);
  std::vector<TypeParamValue> out;
  out.reserve(pieces.size());
  for (const std::string_view piece : pieces) out.push_back(param_value_of(piece));
  return out;
}

// Text between replaced identifiers is copied unchanged: with T mapped to "int", "Q#(T)" becomes
// "Q#(int)". Inserted text is not scanned again, so a replacement that contains another mapped
// name stays as it is.
std::string substitute_names(std::string_view text, const TypeParamMap& map) {
  if (map.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (const lexer::Token& token : lexer::lex(text, 0)) {
    if (token.kind != lexer::TokenKind::Ident) continue;
    const auto it = map.find(token.view());
    if (it == map.end()) continue;
    out.append(text.substr(copied, token.span.start - copied));
    out += it->second;
    copied = token.span.end;
  }
  out.append(text.substr(copied));
  return out;
}

// A parameter takes its value by name, then by position, then from its default, and otherwise
// stands for itself. With the header "type T = int, type Q = T" and the text "B #(.T(byte))", T
// maps to "byte", and Q, through its default, to "byte" as well.
TypeParamMap type_param_map(const world::World& world, world::UnitId base_unit, ast::ItemId base,
                            std::string_view type_text, const TypeParamMap& outer) {
  const std::vector<TypeParamValue> values = split_type_params(type_text);
  std::vector<const TypeParamValue*> ordered;
  for (const TypeParamValue& v : values)
    if (!v.name) ordered.push_back(&v);

  TypeParamMap map;
  const std::vector<const ast::Item*> params = class_header_parameters(world, base_unit, base);
  for (std::size_t k = 0; k < params.size(); ++k) {
    const ast::Item& param = *params[k];
    const TypeParamValue* value = nullptr;
    for (const TypeParamValue& v : values)
      if (v.name && *v.name == param.name.view()) {
        value = &v;
        break;
      }
    if (!value && k < ordered.size()) value = ordered[k];
    // A given value is rewritten through `outer`, while a default is rewritten through the map
    // built so far and so sees just the parameters before it.
    std::string text;
    if (value)
      text = substitute_names(value->value, outer);
    else if (!param.value_text().empty())
      text = substitute_names(param.value_text().view(), map);
    else
      text = std::string(param.name.view());
    map.insert_or_assign(std::string(param.name.view()), std::move(text));
  }
  return map;
}

// The result is a token index, not a text offset. Semicolons inside parentheses are passed over;
// callers take the header up to and including this token, and the body after it.
std::optional<std::size_t> prototype_end(std::span<const lexer::Token> tokens) {
  std::int64_t depth = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const lexer::Token& t = tokens[i];
    if (t.kind != lexer::TokenKind::Punct) continue;
    if (t.view() == "(")
      ++depth;
    else if (t.view() == ")")
      --depth;
    else if (t.view() == ";" && depth == 0)
      return i;
  }
  return std::nullopt;
}

}  // namespace zandrel::overrides
