// Connection rewrites offered on an instance: every edit is applied to the
// source and the whole resulting text compared.
#include <gtest/gtest.h>

#include "analysis/ide/instances/fixture.h"

namespace zandrel::instances {
namespace {

using testing::apply_edits;
using testing::Snapshot;

// The actions offered with the cursor at the first occurrence of `at`.
std::vector<RewriteAction> offered(const Snapshot& s, std::string_view at) {
  // The module declarations come first in the source, so `at` must be text that does not occur in
  // them. `u(.a` puts the cursor on the instance name, `m u(` on the element name before it.
  return connection_actions(s.world, s.file(), s.offset(at));
}

// Keeps the order of the offers, so comparing the whole list also checks their number and order.
// Asserting on it first makes the later `actions[0]` valid.
std::vector<std::string> titles(const std::vector<RewriteAction>& actions) {
  std::vector<std::string> out;
  for (const RewriteAction& a : actions) out.push_back(a.title);
  return out;
}

// A text of module declarations followed by a top module whose body is `body`.
std::string with_top(std::string_view modules, std::string_view body) {
  // Used for the source and for the expected text, so the two differ just in the body. It writes
  // plain `\n` line ends, which is why the CR LF test builds its text by hand.
  return std::string(modules) + "module top;\n" + std::string(body) + "\nendmodule\n";
}

// None of the three ports has a default, so each one left unconnected counts as missing.
constexpr std::string_view kAbc = "module m(input a, input b, input c); endmodule\n";

TEST(ConnectMissingPorts, AppendsAfterTheLastEntry) {
  Snapshot s(with_top(kAbc, "  logic x;\n  m u(.a(x));"));
  const auto actions = offered(s, "u(.a");
  ASSERT_EQ(titles(actions), std::vector<std::string>{"Connect 2 missing ports of u"});
  ASSERT_EQ(actions[0].edits.size(), 1u);
  // The parentheses stay empty because `top` declares no `b` or `c` to connect.
  EXPECT_EQ(actions[0].edits[0].new_text, ", .b(), .c()");
  EXPECT_EQ(apply_edits(s.text(), actions[0].edits), with_top(kAbc, "  logic x;\n  m u(.a(x), .b(), .c());"));
}

TEST(ConnectMissingPorts, OneEntryPerLineWithCrLf) {
  const std::string modules = "module m(input a, input b, input c); endmodule\r\n";
  const std::string body = "module top;\r\n  logic x;\r\n  m u(\r\n  .a(x)\r\n  );\r\nendmodule\r\n";
  Snapshot s(modules + body);
  const auto actions = offered(s, "m u(");
  ASSERT_EQ(titles(actions), std::vector<std::string>{"Connect 2 missing ports of u"});
  // Each new entry repeats the line break and indentation of the existing one, `\r\n` and two
  // spaces. A bare `\n` here would leave the file with mixed line ends.
  EXPECT_EQ(apply_edits(s.text(), actions[0].edits),
            modules + "module top;\r\n  logic x;\r\n  m u(\r\n  .a(x),\r\n  .b(),\r\n  .c()\r\n  );\r\nendmodule\r\n");
}

TEST(ConnectMissingPorts, IndentationOnlyWhenEveryEntryStartsALine) {
  // `.b(y)` shares a line with `.a(x)`, so the new entry stays on that line too, although the list
  // itself spans several lines.
  Snapshot s(with_top(kAbc, "  logic x, y;\n  m u(\n      .a(x), .b(y)\n  );"));
  const auto actions = offered(s, "m u(");
  ASSERT_EQ(titles(actions), std::vector<std::string>{"Connect 1 missing port of u"});
  EXPECT_EQ(actions[0].edits[0].new_text, ", .c()");
  Snapshot t(with_top(kAbc, "  logic x, y;\n  m u(\n\t  .a(x),\n\t  .b(y)\n  );"));
  const auto indented = offered(t, "m u(");
  ASSERT_EQ(indented.size(), 1u);
  // With both entries at the start of a line, their indentation is copied as written, a tab and
  // two spaces, not converted to one kind of blank.
  EXPECT_EQ(indented[0].edits[0].new_text, ",\n\t  .c()");
}

TEST(ConnectMissingPorts, EmptyListUsesSignalsInScope) {
  constexpr std::string_view kAb = "module m(input a, input b); endmodule\n";
  Snapshot s(with_top(kAb, "  logic a;\n  m u();"));
  const auto actions = offered(s, "u()");
  ASSERT_EQ(titles(actions), std::vector<std::string>{"Connect 2 missing ports of u"});
  // An empty list gets no leading comma. `a` is connected to the signal of that name, while `b`
  // has none and gets empty parentheses.
  EXPECT_EQ(apply_edits(s.text(), actions[0].edits), with_top(kAb, "  logic a;\n  m u(.a(a), .b());"));
}

TEST(ConnectMissingPorts, DefaultsAndInterfacesAreLeftOut) {
  constexpr std::string_view kModules =
      "interface my_if; endinterface\n"
      "module m(input a, input b = 1'b0, my_if c, input d); endmodule\n";
  {
    Snapshot s(with_top(kModules, "  logic x;\n  m u(.a(x));"));
    const auto actions = offered(s, "u(.a");
    // Of the three unconnected ports just `d` is counted. `b` has a default and `c` is an
    // interface port with nothing to connect to, and the title gives both reasons.
    ASSERT_EQ(titles(actions),
              std::vector<std::string>{"Connect 1 missing port of u (some left out: default value, interface)"});
    EXPECT_EQ(apply_edits(s.text(), actions[0].edits), with_top(kModules, "  logic x;\n  m u(.a(x), .d());"));
  }
  {
    // Nothing but such ports is missing: no action.
    Snapshot s(with_top(kModules, "  logic x;\n  m u(.a(x), .d(x));"));
    EXPECT_TRUE(offered(s, "u(.a").empty());
  }
  {
    // An interface of that name in scope is connected.
    Snapshot s(with_top(kModules, "  logic x;\n  my_if c();\n  m u(.a(x), .d(x));"));
    const auto actions = offered(s, "u(.a");
    // The instance `c` now gives the interface port something to connect to, so it is counted and
    // its reason leaves the title. `b` is still left out for its default.
    ASSERT_EQ(titles(actions), std::vector<std::string>{"Connect 1 missing port of u (some left out: default value)"});
    EXPECT_EQ(apply_edits(s.text(), actions[0].edits),
              with_top(kModules, "  logic x;\n  my_if c();\n  m u(.a(x), .d(x), .c(c));"));
  }
}

TEST(ConnectMissingPorts, KeywordNamesAreEscaped) {
  constexpr std::string_view kModules = "module m(input a, input \\reg ); endmodule\n";
  Snapshot s(with_top(kModules, "  logic x;\n  m u(.a(x));"));
  const auto actions = offered(s, "u(.a");
  ASSERT_EQ(actions.size(), 1u);
  // `reg` is a keyword, so the name needs its backslash. An escaped identifier runs up to the next
  // white space; without the blank, the parenthesis would become part of the name.
  EXPECT_EQ(actions[0].edits[0].new_text, ", .\\reg ()");
}

TEST(ExpandWildcard, SameNamedSignalsOfTheSameType) {
  constexpr std::string_view kModules =
      "package p; typedef struct { logic x; } nib_t; endpackage\n"
      "module m(input logic [7:0] a, output logic b, input p::nib_t n); endmodule\n";
  // The signal is written `logic[7:0]` and the port `logic [7:0]`; the types must compare equal
  // despite the blank. `n` covers a user type named through its package.
  Snapshot s(with_top(kModules, "  logic[7:0] a;\n  logic b;\n  p::nib_t n;\n  m u(.*);"));
  const auto actions = offered(s, "u(.*");
  ASSERT_EQ(titles(actions), std::vector<std::string>{"Expand .* of u"});
  EXPECT_EQ(apply_edits(s.text(), actions[0].edits),
            with_top(kModules, "  logic[7:0] a;\n  logic b;\n  p::nib_t n;\n  m u(.a(a), .b(b), .n(n));"));
}

TEST(ExpandWildcard, IndentedList) {
  constexpr std::string_view kModules = "module m(input logic a, input logic b); endmodule\n";
  Snapshot s(with_top(kModules, "  logic a, b;\n  m u(\n    .*\n  );"));
  const auto actions = offered(s, "m u(");
  ASSERT_EQ(titles(actions), std::vector<std::string>{"Expand .* of u"});
  // The first entry takes the place of `.*`, and the next one starts a new line with the same four
  // spaces.
  EXPECT_EQ(apply_edits(s.text(), actions[0].edits),
            with_top(kModules, "  logic a, b;\n  m u(\n    .a(a),\n    .b(b)\n  );"));
}

TEST(ExpandWildcard, NothingLeftDeletesTheWildcardWithItsComma) {
  constexpr std::string_view kModules = "module m(input logic a); endmodule\n";
  // The sole port is already connected, so expanding adds no entry. The wildcard stands last in
  // one case and first in the other, so the comma to remove is before it in one and after it in
  // the other.
  struct Case {
    std::string_view body;
    std::string_view want;
  };
  for (const Case& c : {Case{"  logic x;\n  m u(.a(x), .*);", "  logic x;\n  m u(.a(x));"},
                        Case{"  logic x;\n  m u(.*, .a(x));", "  logic x;\n  m u(.a(x));"}}) {
    Snapshot s(with_top(kModules, c.body));
    const auto actions = offered(s, "m u(");
    ASSERT_EQ(titles(actions), std::vector<std::string>{"Expand .* of u"}) << c.body;
    EXPECT_EQ(apply_edits(s.text(), actions[0].edits), with_top(kModules, c.want)) << c.body;
  }
}

// One port that cannot be matched withholds the whole action: in the first case `b` would fit, but
// the 4-bit `a` does not fit the 8-bit port, and no partial expansion is offered.
TEST(ExpandWildcard, DeclinedCases) {
  constexpr std::string_view kModules =
      "module m(input logic [7:0] a, input logic b); endmodule\n"
      "module d(input logic a, input logic b = 1'b1); endmodule\n";
  // Another type.
  EXPECT_TRUE(offered(Snapshot(with_top(kModules, "  logic [3:0] a;\n  logic b;\n  m u(.*);")), "u(.*").empty());
  // A user type that differs.
  EXPECT_TRUE(offered(Snapshot(with_top("typedef struct { logic x; } s1_t;\ntypedef struct { logic y; } s2_t;\n"
                                        "module k(input s1_t a); endmodule\n",
                                        "  s2_t a;\n  k u(.*);")),
                      "u(.*")
                  .empty());
  // A port with no signal and no default.
  EXPECT_TRUE(offered(Snapshot(with_top(kModules, "  logic [7:0] a;\n  m u(.*);")), "u(.*").empty());
  // A port with a default is passed over.
  Snapshot s(with_top(kModules, "  logic a;\n  d u(.*);"));
  const auto actions = offered(s, "u(.*");
  ASSERT_EQ(titles(actions), std::vector<std::string>{"Expand .* of u"});
  // `top` has no signal `b`, so the port keeps its default 1'b1, just as it did under the
  // wildcard. Writing `.b()` instead would name the port explicitly.
  EXPECT_EQ(apply_edits(s.text(), actions[0].edits), with_top(kModules, "  logic a;\n  d u(.a(a));"));
}

TEST(OrderedToNamed, PortsAndBlanks) {
  constexpr std::string_view kWithDefault = "module n(input a, input b = 1'b0, input c); endmodule\n";
  {
    Snapshot s(with_top(kAbc, "  logic x, z;\n  m u(x, , z);"));
    const auto actions = offered(s, "u(x");
    ASSERT_EQ(titles(actions), std::vector<std::string>{"Use named port connections for u"});
    // One edit for each position, the blank one included: it becomes `.b()`, so that `z` still
    // goes to the third port.
    EXPECT_EQ(actions[0].edits.size(), 3u);
    EXPECT_EQ(apply_edits(s.text(), actions[0].edits), with_top(kAbc, "  logic x, z;\n  m u(.a(x), .b(), .c(z));"));
  }
  {
    Snapshot s(with_top(kWithDefault, "  logic x, z;\n  n u(x, , z);"));
    // The blank position now falls on a port with a default. The action is withheld altogether,
    // even though `x` and `z` could be named.
    EXPECT_TRUE(offered(s, "u(x").empty());
  }
  {
    // Expressions keep their text; attributes stay before the entry; an
    // escaped identifier keeps the blank that ends it.
    Snapshot s(with_top(kAbc, "  logic x, \\y+1 ;\n  m u(x[1:0] + 1, (* k *) f(x, x), \\y+1 );"));
    const auto actions = offered(s, "u(x");
    ASSERT_EQ(titles(actions), std::vector<std::string>{"Use named port connections for u"});
    // The comma inside `f(x, x)` must not count as an entry separator, or the later names would
    // shift. The blank after `\y+1` stays inside the new parentheses, since the closing one would
    // otherwise join the identifier.
    EXPECT_EQ(apply_edits(s.text(), actions[0].edits),
              with_top(kAbc, "  logic x, \\y+1 ;\n  m u(.a(x[1:0] + 1), (* k *) .b(f(x, x)), .c(\\y+1 ) );"));
  }
  // More entries than ports: nothing.
  EXPECT_TRUE(offered(Snapshot(with_top(kAbc, "  logic x;\n  m u(x, x, x, x);")), "u(x").empty());
}

TEST(OrderedToNamed, ParameterValues) {
  constexpr std::string_view kModules = "module m #(parameter W = 1, parameter D = 2) (input a); endmodule\n";
  Snapshot s(with_top(kModules, "  logic x;\n  m #(8, 16) u(.a(x));"));
  const auto actions = offered(s, "u(.a");
  // This title names the element `m`, not the instance `u` as the port titles do. The only port is
  // connected, so no port action stands beside it.
  ASSERT_EQ(titles(actions), std::vector<std::string>{"Use named parameter values for m"});
  EXPECT_EQ(actions[0].edits.size(), 2u);
  // Values take the parameter names in order of declaration, 8 for `W` and 16 for `D`, with a
  // separate edit for each.
  EXPECT_EQ(apply_edits(s.text(), actions[0].edits), with_top(kModules, "  logic x;\n  m #(.W(8), .D(16)) u(.a(x));"));
  // Named values, or a list longer than the parameters: nothing.
  EXPECT_TRUE(offered(Snapshot(with_top(kModules, "  logic x;\n  m #(.W(8)) u(.a(x));")), "u(.a").empty());
  // The third value has no parameter to take its name from, so the first two are not rewritten
  // either.
  EXPECT_TRUE(offered(Snapshot(with_top(kModules, "  logic x;\n  m #(1, 2, 3) u(.a(x));")), "u(.a").empty());
}

TEST(ConnectionActions, PortAndParameterActionsTogether) {
  constexpr std::string_view kModules = "module m #(parameter W = 1) (input a, input b); endmodule\n";
  Snapshot s(with_top(kModules, "  logic x;\n  m #(4) u(.a(x));"));
  // Both lists of the same instance are examined independently, and the port action comes before
  // the parameter action.
  EXPECT_EQ(titles(offered(s, "u(.a")),
            (std::vector<std::string>{"Connect 1 missing port of u", "Use named parameter values for m"}));
}

TEST(ConnectionActions, ChoosingTheInstance) {
  // `u1` lacks two ports and `u2` one, so the titles tell which instance was chosen by count as
  // well as by name.
  Snapshot s(with_top(kAbc, "  logic x;\n  m u1(.a(x)), u2(.a(x), .b(x));"));
  // On the element's name the first instance's span holds the cursor.
  EXPECT_EQ(titles(offered(s, "m u1")), std::vector<std::string>{"Connect 2 missing ports of u1"});
  // Inside u2's list its name-to-")" range wins.
  const auto u2 = connection_actions(s.world, s.file(), s.offset(".b(x)"));
  EXPECT_EQ(titles(u2), std::vector<std::string>{"Connect 1 missing port of u2"});
  // Outside every instance: nothing.
  EXPECT_TRUE(offered(s, "logic x").empty());
}

TEST(ConnectionActions, DirectivesAndUnknownElementsGiveNothing) {
  // `b` and `c` are missing here, yet the directive inside the list suppresses the offer that
  // would otherwise be made.
  EXPECT_TRUE(offered(Snapshot(with_top(kAbc, "  logic x;\n  m u(.a(`__LINE__));")), "u(.a").empty());
  // No module `nothing` is declared, so there are no ports to compare the list with.
  EXPECT_TRUE(offered(Snapshot(with_top(kAbc, "  logic x;\n  nothing u(.a(x));")), "u(.a").empty());
}

TEST(SimpleTypeText, TokenCountAndBrackets) {
  struct Case {
    std::string_view text;
    bool want;
  };
  // At most two words pass, whether a blank or `::` separates them: `pkg::t` has two, `a::b::c`
  // three. A bracket rejects the text whatever the count, even the unclosed one in `t[`, and empty
  // text is accepted.
  for (const Case& c : {Case{"t", true}, Case{"pkg::t", true}, Case{"logic signed", true}, Case{"", true},
                        Case{"a::b::c", false}, Case{"logic signed x", false}, Case{"t[", false},
                        Case{"logic [7:0]", false}}) {
    EXPECT_EQ(simple_type_text(c.text), c.want) << c.text;
  }
}

}  // namespace
}  // namespace zandrel::instances
