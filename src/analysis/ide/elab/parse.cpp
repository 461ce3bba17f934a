// The expression parser of the constant evaluator: a recursive descent over
// four levels (conditional, binary by precedence climbing, prefix operators
// with postfix selects and casts, primaries by token kind). It never
// recovers: the first construct it does not take is the answer, as a short
// reason the user reads after "undetermined: ".
#include <array>
#include <string>
#include <utility>

#include "analysis/ide/elab/elab.h"

namespace zandrel::elab {

namespace {

// The bounds test lets callers look at the current token or one beyond it without checking for the
// end of the run.
bool parse_is_punct(const ExprParser& p, std::size_t at, std::string_view text) {
  return at < p.tokens.size() && p.tokens[at].kind == TokenKind::Punct && p.tokens[at].text == text;
}

Undetermined parse_refusal(std::string text) { return undetermined(std::move(text), UndeterminedKind::Reason); }

Undetermined parse_quoted(std::string_view text) {
  std::string s = "`";
  s += text;
  s += "`";
  return parse_refusal(std::move(s));
}

// The span from the start of token `first` to the end of the last consumed one.
Span parse_span(const ExprParser& p, std::size_t first) {
  // Nothing consumed, or a start past the end, gives an empty span.
  if (first >= p.tokens.size() || p.pos == 0) return {};
  const Span a = p.tokens[first].span;
  const Span b = p.tokens[p.pos - 1].span;
  // The end of the last token is used only when it lies in the same file and not before the start,
  // as tokens need not be in source order after expansion. Otherwise the span ends with the first
  // token.
  return Span{a.file, a.start, b.end >= a.start && b.file == a.file ? b.end : a.end};
}

// Raises the parser's depth for one level and lowers it again on every way out.
class ParseLevel {
 public:
  explicit ParseLevel(ExprParser& p) : p_(p) { ++p_.depth; }
  ~ParseLevel() { --p_.depth; }
  // A copy would lower the depth a second time, so copying is ruled out.
  ParseLevel(const ParseLevel&) = delete;
  ParseLevel& operator=(const ParseLevel&) = delete;
  // Meant to be asked right after construction, when this level is already counted. A depth equal
  // to the limit is still accepted.
  bool too_deep() const { return p_.depth > kMaxExpressionDepth; }

 private:
  ExprParser& p_;
};

Undetermined parse_too_deep() { return undetermined("an expression nested too deeply", UndeterminedKind::Stopped); }

// A higher precedence binds tighter: in `a + b * c` the 11 of `*` beats the 10 of `+`.
struct BinaryOperator {
  std::string_view text;
  int precedence;
};

constexpr std::array<BinaryOperator, 24> kBinaryOperators{{
    {"||", 2},  {"&&", 3},  {"|", 4},  {"^", 5},   {"~^", 5},  {"^~", 5},  {"&", 6},   {"==", 7},
    {"!=", 7},  {"===", 7}, {"!==", 7}, {"<", 8},  {"<=", 8},  {">", 8},   {">=", 8},  {"<<", 9},
    {">>", 9},  {"<<<", 9}, {">>>", 9}, {"+", 10}, {"-", 10},  {"*", 11},  {"/", 11},  {"%", 11},
}};

// The precedence of a binary operator token; -1 for any other token.
int binary_precedence(const Token& t) {
  if (t.kind != TokenKind::Punct) return -1;
  const std::string_view s = t.view();
  // Power is kept outside the table and binds tighter than everything in it.
  if (s == "**") return 12;
  for (const BinaryOperator& op : kBinaryOperators)
    if (op.text == s) return op.precedence;
  return -1;
}

// Several of these are binary operators too. Position decides: `parse_unary` asks where an operand
// must start, `parse_binary` where one has just ended.
bool is_prefix_operator(const Token& t) {
  if (t.kind != TokenKind::Punct) return false;
  static constexpr std::array<std::string_view, 11> kPrefix{"+", "-", "!", "~", "&", "~&", "|", "~|", "^", "~^", "^~"};
  for (std::string_view s : kPrefix)
    if (t.text == s) return true;
  return false;
}

// The inner expression of "(" ... ")" after the "(" was consumed.
ParsedExpr parse_parenthesised(ExprParser& p) {
  // Parentheses leave no node of their own; grouping lives in the shape of the tree alone.
  ParsedExpr inner = parse_conditional(p);
  if (!inner) return inner;
  if (auto why = expect_punct(p, ')')) return std::move(*why);
  return inner;
}

// Postfix forms after a primary: selects and casts.
ParsedExpr parse_postfix(ExprParser& p, ExprPtr base, std::size_t first) {
  // Each turn wraps what has been built so far, so `a[1][7:0]` becomes a select of 7:0 on the
  // select of 1 on `a`. `first` is the token where the primary began, which makes each span cover
  // the chain up to that point.
  for (;;) {
    if (parse_is_punct(p, p.pos, "[")) {
      ++p.pos;
      ParsedExpr index = parse_conditional(p);
      if (!index) return index;
      EvalExpr::Select select;
      select.base = std::move(base);
      select.index = std::move(*index);
      if (eat_punct(p, ':')) {
        select.kind = SmallStr::from_static(":");
      } else if (parse_is_punct(p, p.pos, "+:") || parse_is_punct(p, p.pos, "-:")) {
        select.kind = p.tokens[p.pos].text;
        ++p.pos;
      }
      // An empty kind means a plain index. The three range forms set a kind and need a second
      // expression before the bracket closes.
      if (!select.kind.empty()) {
        ParsedExpr second = parse_conditional(p);
        if (!second) return second;
        select.second = std::move(*second);
      }
      if (auto why = expect_punct(p, ']')) return std::move(*why);
      base = make_expr(std::move(select), parse_span(p, first));
    } else if (parse_is_punct(p, p.pos, "'") && parse_is_punct(p, p.pos + 1, "(")) {
      p.pos += 2;
      ParsedExpr operand = parse_parenthesised(p);
      if (!operand) return operand;
      base = make_expr(EvalExpr::Cast{std::move(base), std::move(*operand)}, parse_span(p, first));
    } else {
      return base;
    }
  }
}

// A cast whose target keyword and "'" were consumed; "(" must follow.
ParsedExpr parse_keyword_cast(ExprParser& p, ExprPtr target, std::size_t first) {
  if (!eat_punct(p, '(')) return parse_refusal("`(` expected");
  ParsedExpr operand = parse_parenthesised(p);
  if (!operand) return operand;
  return make_expr(EvalExpr::Cast{std::move(target), std::move(*operand)}, parse_span(p, first));
}

ParsedExpr parse_identifier(ExprParser& p, std::size_t first) {
  std::size_t name_at = first;
  // Walks the path and remembers its last name. For `p::x` the name is two tokens after the first,
  // so `p` is kept as the package; for `a::b::c` it is four after, and no package is kept.
  while (parse_is_punct(p, p.pos, "::") && p.pos + 1 < p.tokens.size() &&
         p.tokens[p.pos + 1].kind == TokenKind::Ident) {
    name_at = p.pos + 1;
    p.pos += 2;
  }
  const Token& name = p.tokens[name_at];
  if (parse_is_punct(p, p.pos, ".")) {
    SmallStr package = name_at == first + 2 ? p.tokens[first].text.small() : SmallStr();
    ExprPtr base = make_expr(EvalExpr::Name{name.text, name.span, std::move(package)}, parse_span(p, first));
    // Builds the chain from the left: `s.a.b` is member `b` of member `a` of the name `s`. Whether
    // `s` is a struct value or a scope is not decided here.
    while (parse_is_punct(p, p.pos, ".")) {
      if (p.pos + 1 >= p.tokens.size() || p.tokens[p.pos + 1].kind != TokenKind::Ident)
        return parse_refusal("a member select or hierarchical name");
      const Token& member = p.tokens[p.pos + 1];
      p.pos += 2;
      base = make_expr(EvalExpr::Member{std::move(base), member.text, member.span}, parse_span(p, first));
    }
    return base;
  }
  if (parse_is_punct(p, p.pos, "(")) {
    ++p.pos;
    auto args = parse_arguments(p);
    if (!args) return std::move(args.why());
    // The call keeps the last name of the path and its span, and the callee can be looked up from
    // those.
    return make_expr(EvalExpr::Call{std::move(*args), name.text, name.span}, parse_span(p, first));
  }
  // Only `pkg::name` keeps its scope: a longer path names a class scope.
  SmallStr package = name_at == first + 2 ? p.tokens[first].text.small() : SmallStr();
  return make_expr(EvalExpr::Name{name.text, name.span, std::move(package)}, parse_span(p, first));
}

ParsedExpr parse_keyword(ExprParser& p, const Token& keyword, std::size_t first) {
  const std::string_view word = keyword.view();
  // The two sign keywords become casts only when "'" follows; the target node records the sign
  // alone. Without the "'" they end in the refusal at the bottom.
  if ((word == "signed" || word == "unsigned") && parse_is_punct(p, p.pos, "'")) {
    ++p.pos;
    if (auto why = expect_punct(p, '(')) return std::move(*why);
    ParsedExpr operand = parse_parenthesised(p);
    if (!operand) return operand;
    return make_expr(EvalExpr::Cast{make_expr(EvalExpr::SignType{word == "signed"}, keyword.span),
                                    std::move(*operand)},
                     parse_span(p, first));
  }
  if (auto type = type_keyword(word); type && parse_is_punct(p, p.pos, "'")) {
    ++p.pos;
    return parse_keyword_cast(p, make_expr(EvalExpr::SizedType{*type}, keyword.span), first);
  }
  return parse_quoted(word);
}

ParsedExpr parse_system_call(ExprParser& p, const Token& name, std::size_t first) {
  if (!parse_is_punct(p, p.pos, "(")) return parse_quoted(name.view());
  ++p.pos;
  const std::size_t open_end = p.pos;
  // The matching ")", counting parentheses of punctuation tokens only; the
  // end of the run when it is not closed.
  std::size_t close = p.tokens.size();
  std::size_t level = 1;
  // For `$bits(logic [7:0])` the tokens after "(" start at index 2 and the matching ")" is at 8,
  // so the argument tokens are 2 to 7 and parsing goes on at 9.
  for (std::size_t i = open_end; i < p.tokens.size(); ++i) {
    const Token& t = p.tokens[i];
    if (t.kind != TokenKind::Punct) continue;
    if (t.text == "(") {
      ++level;
    } else if (t.text == ")" && --level == 0) {
      close = i;
      break;
    }
  }
  EvalExpr::SystemCall call;
  call.name = name.text;
  call.arg_tokens.assign(p.tokens.begin() + static_cast<std::ptrdiff_t>(open_end),
                         p.tokens.begin() + static_cast<std::ptrdiff_t>(close));
  // The argument of `$bits` may be a type, which the expression parser would refuse, so it stays
  // as tokens and is interpreted when evaluated. Other calls are parsed from the same position.
  if (name.text == "$bits") {
    p.pos = close < p.tokens.size() ? close + 1 : close;
  } else {
    auto args = parse_arguments(p);
    if (!args) return std::move(args.why());
    call.args = std::move(*args);
  }
  return make_expr(std::move(call), parse_span(p, first));
}

ParsedExpr parse_braces(ExprParser& p, std::size_t first) {
  // `{n{...}}` and `{a, b}` look alike until the first expression has been read, so it is parsed
  // before the form is chosen.
  ParsedExpr head = parse_conditional(p);
  if (!head) return head;
  std::vector<ExprPtr> items;
  if (parse_is_punct(p, p.pos, "{")) {
    const std::size_t inner_first = p.pos;
    ++p.pos;
    do {
      ParsedExpr item = parse_conditional(p);
      if (!item) return item;
      items.push_back(std::move(*item));
    } while (eat_punct(p, ','));
    if (auto why = expect_punct(p, '}')) return std::move(*why);
    ExprPtr body = make_expr(EvalExpr::Concat{std::move(items)}, parse_span(p, inner_first));
    // The second brace closes the replication; the one before closed its body. In `{4{a, b}}` the
    // head is 4 and the body is a concatenation, which it would be even with a single item.
    if (auto why = expect_punct(p, '}')) return std::move(*why);
    return make_expr(EvalExpr::Replicate{std::move(*head), std::move(body)}, parse_span(p, first));
  }
  items.push_back(std::move(*head));
  while (eat_punct(p, ',')) {
    ParsedExpr item = parse_conditional(p);
    if (!item) return item;
    items.push_back(std::move(*item));
  }
  if (auto why = expect_punct(p, '}')) return std::move(*why);
  return make_expr(EvalExpr::Concat{std::move(items)}, parse_span(p, first));
}

ParsedExpr parse_number_token(ExprParser& p, std::size_t first) {
  const Token& t = p.tokens[first];
  std::string text(t.view());
  // A size and its based part can arrive as two tokens, "8" and "'hFF", and are joined to "8'hFF"
  // before the digits are read. A token that already has a quote is complete and takes nothing
  // more.
  if (text.find('\'') == std::string::npos && p.pos < p.tokens.size() &&
      p.tokens[p.pos].kind == TokenKind::Number && !p.tokens[p.pos].text.empty() &&
      p.tokens[p.pos].view().front() == '\'') {
    text += p.tokens[p.pos].view();
    ++p.pos;
  }
  ParsedExpr literal = parse_number(text);
  if (literal) (*literal)->span = parse_span(p, first);
  return literal;
}

}  // namespace

// The whole token must equal the character, so ':' does not match "+:". On a mismatch the position
// stays put, which lets callers try one form after another.
bool eat_punct(ExprParser& p, char c) {
  const char text[2] = {c, '\0'};
  if (!parse_is_punct(p, p.pos, std::string_view(text, 1))) return false;
  ++p.pos;
  return true;
}

// An empty result means success; a value is the reason to return. Hence callers leave when the
// result tests true.
std::optional<Undetermined> expect_punct(ExprParser& p, char c) {
  if (eat_punct(p, c)) return std::nullopt;
  std::string text = "`";
  text += c;
  text += "` expected";
  return parse_refusal(std::move(text));
}

ParsedExpr parse_expression(std::span<const Token> tokens) {
  if (tokens.empty()) return parse_refusal("an empty expression");
  // One token past the limit is enough to be refused here, which is what the macro expansion
  // counts on when it cuts a runaway run.
  if (tokens.size() > kMaxExpressionTokens) return undetermined("an expression too long", UndeterminedKind::Stopped);
  ExprParser p{tokens, 0, 0};
  ParsedExpr expr = parse_conditional(p);
  if (!expr) return expr;
  // A complete expression must use up the whole run. A leftover "." gets its own reason, as in
  // `a[0].b`, because the postfix forms do not include member access.
  if (p.pos < tokens.size()) {
    if (parse_is_punct(p, p.pos, ".")) return parse_refusal("a member select or hierarchical name");
    return parse_quoted(tokens[p.pos].view());
  }
  return expr;
}

ParsedExpr parse_conditional(ExprParser& p) {
  ParseLevel level(p);
  if (level.too_deep()) return parse_too_deep();
  const std::size_t first = p.pos;
  // The minimum of 0 lies below every operator's precedence, so the condition takes in the whole
  // binary expression up to the "?".
  ParsedExpr cond = parse_binary(p, 0);
  if (!cond || !eat_punct(p, '?')) return cond;
  ParsedExpr then = parse_conditional(p);
  if (!then) return then;
  if (auto why = expect_punct(p, ':')) return std::move(*why);
  // The last branch is parsed by the same function, so `a ? b : c ? d : e` groups as `a ? b : (c ?
  // d : e)`.
  ParsedExpr otherwise = parse_conditional(p);
  if (!otherwise) return otherwise;
  return make_expr(EvalExpr::Conditional{std::move(*cond), std::move(*then), std::move(*otherwise)},
                   parse_span(p, first));
}

// Reads operators of at least the given precedence and folds them into `left`. In `a - b - c` the
// right side is parsed with minimum 11, stops at the second "-", and the loop builds `(a - b) -
// c`.
ParsedExpr parse_binary(ExprParser& p, int min_precedence) {
  const std::size_t first = p.pos;
  ParsedExpr left = parse_unary(p);
  if (!left) return left;
  while (p.pos < p.tokens.size()) {
    const int precedence = binary_precedence(p.tokens[p.pos]);
    if (precedence < 0 || precedence < min_precedence) break;
    SmallStr op = p.tokens[p.pos].text;
    ++p.pos;
    ParsedExpr right = [&]() -> ParsedExpr {
      // The level ends with the lambda, so depth counts nesting and not length: a long flat sum
      // does not use up the limit.
      ParseLevel level(p);
      if (level.too_deep()) return parse_too_deep();
      return parse_binary(p, precedence + 1);
    }();
    if (!right) return right;
    left = make_expr(EvalExpr::Binary{std::move(op), std::move(*left), std::move(*right)}, parse_span(p, first));
  }
  return left;
}

ParsedExpr parse_unary(ExprParser& p) {
  const std::size_t first = p.pos;
  if (p.pos < p.tokens.size() && is_prefix_operator(p.tokens[p.pos])) {
    SmallStr op = p.tokens[p.pos].text;
    ++p.pos;
    ParseLevel level(p);
    if (level.too_deep()) return parse_too_deep();
    // Prefix operators nest to the right, so `-~a` negates `~a`. The operand includes its selects
    // but no binary operator, so `~a[0]` inverts the selected bit and `-a ** b` raises `-a`.
    ParsedExpr operand = parse_unary(p);
    if (!operand) return operand;
    return make_expr(EvalExpr::Unary{std::move(op), std::move(*operand)}, parse_span(p, first));
  }
  ParsedExpr primary = parse_primary(p);
  if (!primary) return primary;
  return parse_postfix(p, std::move(*primary), first);
}

ParsedExpr parse_primary(ExprParser& p) {
  if (p.pos >= p.tokens.size()) return parse_refusal("an incomplete expression");
  const std::size_t first = p.pos;
  // The token is consumed before the switch, so the helpers find the position just after `first`.
  const Token& t = p.tokens[p.pos++];
  switch (t.kind) {
    case TokenKind::Ident:
      return parse_identifier(p, first);
    case TokenKind::Keyword:
      return parse_keyword(p, t, first);
    case TokenKind::SysIdent:
      return parse_system_call(p, t, first);
    case TokenKind::Directive:
      // Uses with arguments are not expanded beforehand and have no node, so they are refused here
      // by name.
      if (parse_is_punct(p, p.pos, "(")) return parse_refusal("the macro call `" + std::string(t.view()) + "`");
      return make_expr(EvalExpr::Macro{t.text}, t.span);
    case TokenKind::Number:
      return parse_number_token(p, first);
    case TokenKind::String: {
      auto text = parse_string(t.view());
      if (!text) return std::move(text.why());
      return make_expr(EvalExpr::StrLit{std::move(*text)}, t.span);
    }
    case TokenKind::Punct: {
      const std::string_view s = t.view();
      if (s == "'") {
        // A fill literal arrives as two tokens, the quote and the digit.
        if (p.pos < p.tokens.size() && (p.tokens[p.pos].text == "0" || p.tokens[p.pos].text == "1")) {
          const bool ones = p.tokens[p.pos].text == "1";
          ++p.pos;
          return make_expr(EvalExpr::Fill{ones}, parse_span(p, first));
        }
        return parse_refusal("an assignment pattern");
      }
      if (s == "{") return parse_braces(p, first);
      if (s == "(") return parse_parenthesised(p);
      return parse_quoted(s);
    }
    default:
      return parse_quoted(t.view());
  }
}

Answer<std::vector<ExprPtr>> parse_arguments(ExprParser& p) {
  std::vector<ExprPtr> args;
  // The "(" is already consumed, and the ")" is consumed here. No arguments give an empty list,
  // while `f(a,)` fails because an expression must follow each comma.
  if (eat_punct(p, ')')) return args;
  for (;;) {
    ParsedExpr arg = parse_conditional(p);
    if (!arg) return std::move(arg.why());
    args.push_back(std::move(*arg));
    if (eat_punct(p, ')')) return args;
    if (!eat_punct(p, ',')) return parse_refusal("`,` expected");
  }
}

}  // namespace zandrel::elab
