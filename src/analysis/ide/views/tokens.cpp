// Token-run operations that the views and the register model read method
// bodies with: bracket groups, call arguments, display texts and the targets
// of assignments. Pure functions of the run; no state.
#include <algorithm>
#include <array>

#include "analysis/ide/views/views.h"

namespace zandrel::views {

namespace {

// +1 for an opener, -1 for a closer, 0 for any other token.
int views_bracket_step(const lexer::Token& t) {
  // The length test also makes reading the first character below valid.
  if (t.kind != lexer::TokenKind::Punct || t.text.size() != 1) return 0;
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

bool views_is_punct(const lexer::Token& t, std::string_view text) {
  return t.kind == lexer::TokenKind::Punct && t.text == text;
}

// The operators after a name that assign it.
constexpr std::array<std::string_view, 13> kViewsAssignOps = {"=",   "+=",  "-=", "*=", "/=", "%=", "&=",
                                                              "|=",  "^=",  "<<=", ">>=", "++", "--"};

bool views_assigns(const lexer::Token& t) {
  if (t.kind != lexer::TokenKind::Punct) return false;
  return std::find(kViewsAssignOps.begin(), kViewsAssignOps.end(), t.view()) != kViewsAssignOps.end();
}

}  // namespace

std::size_t bracket_group_end(std::span<const lexer::Token> tokens, std::size_t index) {
  if (index >= tokens.size()) return tokens.size();
  long depth = views_bracket_step(tokens[index]);
  for (std::size_t k = index + 1; k < tokens.size(); ++k) {
    const int step = views_bracket_step(tokens[k]);
    depth += step;
    // Only a closer can end the group, so a plain start token at depth 0 does not end it at once.
    // For f(a[1]) from index 1 the depth runs 1, 2, 1, 0 and the answer is 7, one past the last
    // token.
    if (step < 0 && depth == 0) return k + 1;
  }
  return tokens.size();
}

std::string tokens_text(std::span<const lexer::Token> tokens) {
  std::string out;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const lexer::Token& t = tokens[k];
    // A line break or a run of blanks becomes one space, so a condition written over several lines
    // reads as one.
    if (k > 0 && (t.flags & (lexer::NEWLINE_BEFORE | lexer::SPACE_BEFORE))) out += ' ';
    if (t.kind == lexer::TokenKind::Directive) out += '`';
    out += t.view();
  }
  return out;
}

std::vector<TokenRange> call_argument_ranges(std::span<const lexer::Token> tokens, std::size_t open) {
  const std::size_t group = bracket_group_end(tokens, open);
  std::size_t end = group == 0 ? 0 : group - 1;  // the closer
  // The clamp keeps the end between the first argument token and the token count, so a "(" that is
  // the last token gives no arguments.
  end = std::min(std::max(end, open + 1), tokens.size());
  std::vector<TokenRange> out;
  std::size_t start = open + 1;
  long depth = 0;
  for (std::size_t k = open + 1; k < end; ++k) {
    const int step = views_bracket_step(tokens[k]);
    depth += step;
    // Commas inside nested brackets do not split: (a, g(b, c), d) from index 0 gives the runs {1,
    // 1}, {3, 6} and {10, 1}.
    if (step == 0 && depth == 0 && views_is_punct(tokens[k], ",")) {
      out.push_back({start, k - start});
      start = k + 1;
    }
  }
  if (start < end) out.push_back({start, end - start});
  return out;
}

bool is_assigned(std::span<const lexer::Token> tokens, std::string_view name) {
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const lexer::Token& t = tokens[k];
    // A prefix operator comes before the name, so it is looked for from the operator's side; the
    // other forms are judged when the loop stands on the name.
    const bool next_is_name =
        k + 1 < tokens.size() && tokens[k + 1].kind == lexer::TokenKind::Ident && tokens[k + 1].text == name;
    if ((views_is_punct(t, "++") || views_is_punct(t, "--")) && next_is_name) return true;
    if (t.kind != lexer::TokenKind::Ident || t.text != name) continue;
    // In m.count = 1 the name count belongs to another object and does not count.
    if (k > 0 && views_is_punct(tokens[k - 1], ".")) continue;
    if (k + 1 < tokens.size() && views_assigns(tokens[k + 1])) return true;
  }
  return false;
}

// Reads the target backwards from the "=". For m_env.agent = the token agent at 2 becomes the
// name, the "." lets the walk go on, and m_env at 0 ends it with {0, 2}.
std::optional<AssignmentTarget> assignment_target(std::span<const lexer::Token> tokens, std::size_t equals) {
  if (equals == 0 || equals > tokens.size()) return std::nullopt;
  std::size_t pos = equals;  // the token before it is looked at next
  bool dot = false;
  std::optional<std::size_t> name;
  std::size_t accepted = equals;
  // A walk that meets a token it cannot take keeps what it accepted only
  // when that was a member reached through a ".".
  const auto stop = [&]() -> std::optional<AssignmentTarget> {
    // For f().x = the walk stops at the ")" but has passed a ".", so x is both start and name.
    if (!dot || !name) return std::nullopt;
    return AssignmentTarget{accepted, *name};
  };
  while (pos > 0) {
    const std::size_t j = pos - 1;
    const lexer::Token& t = tokens[j];
    if (t.kind == lexer::TokenKind::Ident) {
      // Only the identifier nearest the "=" is the member; those further left just move the start.
      if (!dot && !name) name = j;
    } else if (t.kind == lexer::TokenKind::Keyword && t.text == "this") {
      if (!dot) return std::nullopt;
    } else if (views_is_punct(t, "]")) {
      if (j == 0) return std::nullopt;
      long depth = 1;
      std::size_t i = j;
      // Skips an index back to its "[", counting nested ones, so that names inside it are not
      // taken for the target. The accepted start does not move here; the token before the "["
      // moves it.
      while (i > 0 && depth > 0) {
        --i;
        if (views_is_punct(tokens[i], "]")) ++depth;
        else if (views_is_punct(tokens[i], "[")) --depth;
      }
      if (depth > 0) return std::nullopt;
      if (i == 0) return stop();
      pos = i;
      continue;
    } else {
      return stop();
    }
    accepted = j;
    // Without a "." before it the token is the left end of the target, so in int count = the type
    // is not taken in.
    if (j == 0 || !views_is_punct(tokens[j - 1], ".")) {
      if (!name) return std::nullopt;
      return AssignmentTarget{j, *name};
    }
    dot = true;
    if (j - 1 == 0) return stop();
    pos = j - 1;
  }
  return stop();
}

std::vector<std::vector<lexer::Token>> split_at_commas(std::span<const lexer::Token> tokens) {
  // One list exists from the start, so an empty run gives one empty list and a trailing comma
  // leaves an empty last one.
  std::vector<std::vector<lexer::Token>> out(1);
  for (const lexer::Token& tok : tokens) {
    if (tok.kind == lexer::TokenKind::Punct && tok.view() == ",") {
      out.emplace_back();
    } else {
      out.back().push_back(tok);
    }
  }
  return out;
}

}  // namespace zandrel::views
