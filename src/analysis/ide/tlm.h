// TLM connections in method bodies: the connect calls of a component's
// methods, with the handle chain they are called on and their argument.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "analysis/ide/statement_context.h"
#include "syntax/lexer.h"

namespace zandrel::tlm {

inline constexpr std::size_t kMaxReceiverTokens = 32;

// One x.connect(y) call.
struct ConnectCall {
  std::uint64_t position = 0;        // the "connect" token in the scanned list
  views::CreationSite conditions;    // filled by the method scan
  std::vector<lexer::Token> receiver;  // before the final ".", the last 32 tokens at most
  std::vector<lexer::Token> argument;  // inside the parentheses; a named argument's value
  Span span;                           // of "connect"
  bool plain_chain = false;            // handles, dots and selects starting a statement
  std::string method;                  // filled by the phase walk
  world::UnitId unit = 0;              // likewise: where the tokens' references resolve
  friend bool operator==(const ConnectCall&, const ConnectCall&) = default;
};

// The connect calls of a token list, in token order; super.connect(...)
// is the base class's own method, not a connection.
std::vector<ConnectCall> connects_in(std::span<const lexer::Token> tokens);

}  // namespace zandrel::tlm
