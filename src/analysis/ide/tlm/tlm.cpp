// Connect calls in method bodies.
#include "analysis/ide/tlm/tlm.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "analysis/ide/views/views.h"

namespace zandrel::tlm {

namespace {

using lexer::Token;
using lexer::TokenKind;

// When "chain" is false, "start" is merely where the walk gave up, and the caller searches further
// back.
struct TlmReceiverStart {
  std::size_t start = 0;
  bool chain = false;
};

// Walks back from the "." before "connect" over handles, dots and selects.
TlmReceiverStart tlm_receiver_start(std::span<const Token> t, std::size_t dot) {
  bool chain = false;
  std::size_t d = dot;
  // In "env.agt[0].ap.connect(" the walk takes "ap", skips "[0]" back to its "[", takes "agt" and
  // then "env", and returns {0, true}.
  while (true) {
    if (d == 0) return {0, false};
    std::size_t k = d - 1;
    if (t[k].is(TokenKind::Punct, "]")) {
      chain = false;
      // Depth counts nested selects: in "a[b[1]]" the inner "]" raises it to 2, so the scan stops
      // at the outer "[".
      std::size_t depth = 1;
      std::size_t m = k;
      while (m > 0 && depth > 0) {
        --m;
        if (t[m].is(TokenKind::Punct, "]")) ++depth;
        else if (t[m].is(TokenKind::Punct, "[")) --depth;
      }
      if (depth > 0 || m == 0) return {m, false};
      d = m;  // the "[" stands for a dot
      continue;
    }
    const bool name = t[k].kind == TokenKind::Ident || t[k].is(TokenKind::Keyword, "this") ||
                      t[k].is(TokenKind::Keyword, "super");
    if (!name) return {k, false};
    chain = true;
    if (k == 0) return {0, chain};
    if (t[k - 1].is(TokenKind::Punct, ".")) {
      d = k - 1;
      if (d == 0) return {0, false};
      continue;
    }
    return {k, chain};
  }
}

// The one or two tokens before "s" decide. A ")" may close an "if" condition; an identifier counts
// just after a ":", as the label in "begin : name".
bool tlm_statement_start(std::span<const Token> t, std::size_t s) {
  if (s == 0) return true;
  const Token& before = t[s - 1];
  if (before.kind == TokenKind::Punct) {
    const std::string_view p = before.view();
    return p == ";" || p == ")" || p == "{" || p == ":";
  }
  if (before.kind == TokenKind::Keyword) {
    static constexpr std::array<std::string_view, 9> kWords{"do",       "end",      "else",      "fork",     "join",
                                                            "begin",    "endcase",  "join_any",  "join_none"};
    return std::find(kWords.begin(), kWords.end(), before.view()) != kWords.end();
  }
  return before.kind == TokenKind::Ident && s - 1 > 0 && t[s - 2].is(TokenKind::Punct, ":");
}

}  // namespace

std::vector<ConnectCall> connects_in(std::span<const Token> t) {
  std::vector<ConnectCall> out;
  const std::size_t n = t.size();
  for (std::size_t i = 2; i + 1 < n; ++i) {
    if (!t[i].is(TokenKind::Ident, "connect") || !t[i - 1].is(TokenKind::Punct, ".") ||
        !t[i + 1].is(TokenKind::Punct, "("))
      continue;
    const TlmReceiverStart receiver = tlm_receiver_start(t, i - 1);
    const std::size_t s = receiver.start;
    // The distance test limits the skip to a direct "super.connect"; "super.a.connect" is kept.
    if (t[s].is(TokenKind::Keyword, "super") && s + 2 == i) continue;
    const bool plain = receiver.chain && tlm_statement_start(t, s);
    std::size_t statement = s;
    // Without a plain chain the receiver starts after the nearest ";", "begin" or "end" before it,
    // else at token 0: for "x = a.connect(b)" it becomes "x = a".
    if (!plain) {
      statement = 0;
      for (std::size_t k = std::min(s, i - 1); k > 0; --k) {
        const Token& back = t[k - 1];
        if (back.is(TokenKind::Keyword, "begin") || back.is(TokenKind::Keyword, "end") ||
            back.is(TokenKind::Punct, ";")) {
          statement = k;
          break;
        }
      }
    }
    // With "i" at 50 and "statement" at 5 this gives 17, so the receiver is tokens 17 to 48. The
    // first test keeps the unsigned subtraction from wrapping.
    const std::size_t from = i - 1 < kMaxReceiverTokens ? statement : std::max(statement, i - 1 - kMaxReceiverTokens);
    std::size_t close = views::bracket_group_end(t, i + 1);
    // A 0 stays 0 instead of wrapping and fails the next test, which drops the call.
    close = close == 0 ? 0 : close - 1;
    if (!(i + 1 < close && close < n)) continue;
    ConnectCall call;
    call.position = i;
    call.receiver.assign(t.begin() + static_cast<std::ptrdiff_t>(std::min(from, i - 1)),
                         t.begin() + static_cast<std::ptrdiff_t>(i - 1));
    std::span<const Token> argument = t.subspan(i + 2, close - (i + 2));
    // The named form ".p(a.b)" has 7 tokens; dropping ".p(" and the last ")" leaves the 3 of
    // "a.b".
    if (argument.size() >= 4 && argument[0].is(TokenKind::Punct, ".") && argument[1].kind == TokenKind::Ident &&
        argument[2].is(TokenKind::Punct, "(") && argument.back().is(TokenKind::Punct, ")"))
      argument = argument.subspan(3, argument.size() - 4);
    call.argument.assign(argument.begin(), argument.end());
    call.span = t[i].span;
    call.plain_chain = plain;
    out.push_back(std::move(call));
  }
  return out;
}

}  // namespace zandrel::tlm
