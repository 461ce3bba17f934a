// Name hints of values written by position: the two refusals that silence a
// whole call, the pairs that are skipped, and the requested range.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/ide/hints.h"

namespace zandrel::hints {
namespace {

// The hints of the list opened by the first "(" at or after byte `list_at`
// of `text`, over the names given, shown as "offset:label" texts.
std::vector<std::string> hints_of(std::string_view text, std::vector<std::string_view> names,
                                  std::uint32_t range_start = 0, std::uint32_t range_end = 0xFFFFFFFFu,
                                  std::uint32_t list_at = 0) {
  const std::vector<Token> tokens = lexer::lex(text, 1);
  std::size_t open = 0;
  while (open < tokens.size() && !(tokens[open].is(TokenKind::Punct, "(") && tokens[open].span.start >= list_at))
    ++open;
  EXPECT_LT(open, tokens.size()) << text;
  const ide::ArgumentSplit split = ide::split_arguments(tokens, open);
  EXPECT_TRUE(split.closed) << text;
  std::vector<Hint> out;
  positional_hints(tokens, range_start, range_end, split.arguments, names, out);
  std::vector<std::string> shown;
  for (const Hint& h : out) shown.push_back(std::to_string(h.offset) + ":" + h.label);
  return shown;
}

using Shown = std::vector<std::string>;

TEST(PositionalHints, LabelsEachValueWithItsFormal) {
  struct Case {
    const char* text;
    std::vector<std::string_view> names;
    Shown want;
    std::uint32_t list_at = 0;  // the list's "(" is the first at or after this byte
  };
  const Case cases[] = {
      // Plain values; offsets are those of each value's first token.
      {"send(addr + 1, data[3:0], 8'hff);", {"addr", "data", "mask"},
       {"5:addr:", "15:data:", "26:mask:"}},
      // A value that is the formal's own name alone gets none; a longer one does.
      {"send(addr, data.x, mask);", {"addr", "data", "mask"}, {"11:data:"}},
      // Values beyond the last formal get none; formals beyond the last value neither.
      {"f(1, 2, 3);", {"a", "b"}, {"2:a:", "5:b:"}},
      {"f(1);", {"a", "b"}, {"2:a:"}},
      // An empty value and an empty name are skipped, the rest still paired.
      {"f(1, , 3);", {"a", "b", "c"}, {"2:a:", "7:c:"}},
      {"f(1, 2, 3);", {"a", "", "c"}, {"2:a:", "8:c:"}},
      // Instantiation with ordered ports, the value an expression.
      {"fifo #(8) u_fifo (clk, rst_n, {a, b});", {"clk", "rst_n", "din"}, {"30:din:"}, 10},
      // Any value holding a macro use or a directive: nothing for the call.
      {"send(addr, `WIDTH, mask);", {"addr", "data", "mask"}, {}},
      {"send(1, f(`W), 3);", {"a", "b", "c"}, {}},
      // Any value starting with "." or ".*": nothing for the call, also for
      // the values written before it.
      {"pipe u (clk_i, .d(x));", {"clk", "d"}, {}},
      {"pipe u (a, .*);", {"clk", "d"}, {}},
      // A "." further inside a value is no named binding.
      {"f(s.a, 2);", {"x", "y"}, {"2:x:", "7:y:"}},
      // Nothing written: nothing to label.
      {"f();", {"a"}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(hints_of(c.text, c.names, 0, 0xFFFFFFFFu, c.list_at), c.want) << c.text;
}

TEST(PositionalHints, OnlyWithinTheRequestedRangeBothEndsIncluded) {
  const std::string text = "send(aa, bb, cc, dd);";  // values at 5, 9, 13 and 17
  const std::vector<std::string_view> names{"w", "x", "y", "z"};
  EXPECT_EQ(hints_of(text, names, 9, 13), (Shown{"9:x:", "13:y:"}));
  EXPECT_EQ(hints_of(text, names, 10, 12), Shown{});
  EXPECT_EQ(hints_of(text, names, 17, 17), Shown{"17:z:"});
}

}  // namespace
}  // namespace zandrel::hints
