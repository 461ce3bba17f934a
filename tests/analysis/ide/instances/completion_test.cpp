// Completion after "." inside a connection list: the line being typed is
// passed as text; the analysed file holds the lines before it.
#include <gtest/gtest.h>

#include "analysis/ide/instances/fixture.h"
#include "analysis/ide/views/views.h"

namespace zandrel::instances {
namespace {

using testing::Snapshot;

constexpr std::string_view kModules =
    "module m #(parameter W = 8, parameter N) (input clk, input rst, input d); endmodule\n"
    "module q(input a$b, input \\if ); endmodule\n"
    "class c #(int P = 1); endclass\n";

// A snapshot whose top module holds `before`, an empty line on which the
// user types, and `after`.
struct Typing {
  static std::string head(std::string_view before) {
    return std::string(kModules) + "module top;\n  logic clk, x;\n" + std::string(before) + "\n";
  }
  Snapshot s;
  std::uint32_t line_start;
  explicit Typing(std::string_view before = "", std::string_view after = "")
      : s(head(before) + "\n" + std::string(after) + "\nendmodule\n"),
        line_start(static_cast<std::uint32_t>(head(before).size())) {}
  std::optional<std::vector<CompletionItem>> complete(std::string_view line) const {
    return connection_completions(s.world, s.file(), line_start, line);
  }
};

std::string render(const std::vector<CompletionItem>& items) {
  std::string out;
  for (const CompletionItem& i : items)
    out += i.label + "|" + std::to_string(static_cast<int>(i.kind)) + "|" + i.detail + "|" + i.insert_text + "|" +
           i.sort_text + "\n";
  return out;
}

TEST(ConnectionCompletions, PortsWithConnectedOnesLast) {
  const Typing t;
  const auto items = t.complete("  m u1 (.clk(clk), .");
  ASSERT_TRUE(items);
  EXPECT_EQ(render(*items),
            "clk|5|connected|clk($1)|10000\n"
            "rst|5|port|rst($1)|00001\n"
            "d|5|port|d($1)|00002\n");
  // A partly typed name changes nothing: the editor filters.
  const auto partial = t.complete("  m u1 (.clk(clk), .r");
  ASSERT_TRUE(partial);
  EXPECT_EQ(render(*partial), render(*items));
}

TEST(ConnectionCompletions, ParameterMode) {
  const Typing t;
  const auto items = t.complete("  m #(.");
  ASSERT_TRUE(items);
  EXPECT_EQ(render(*items),
            "W|21|8|W($1)|00000\n"
            "N|21|parameter|N($1)|00001\n");
  const auto connected = t.complete("  m #(.W(4), .");
  ASSERT_TRUE(connected);
  EXPECT_EQ((*connected)[0].detail, "8 (connected)");
  EXPECT_EQ((*connected)[0].sort_text, "10000");
}

TEST(ConnectionCompletions, FindsTheElementBehindSelectsParametersAndEarlierInstances) {
  const Typing t;
  for (std::string_view line : {"  m u1 [1:0] (.", "  m #(.W(8)) u1 (.", "  m u1 (.clk(x)), u2 (.",
                                "  m u1 (.clk(x)), u2 [3:0] (.", "  m u1 (.clk(x), ."}) {
    const auto items = t.complete(line);
    ASSERT_TRUE(items) << line;
    ASSERT_EQ(items->size(), 3u) << line;
    EXPECT_EQ((*items)[1].label, "rst") << line;
  }
}

TEST(ConnectionCompletions, ListStartedOnEarlierLines) {
  const Typing t("  m u1 (\n    .clk(clk),", "    .rst(x)\n  );");
  const auto items = t.complete("    .");
  ASSERT_TRUE(items);
  EXPECT_EQ(render(*items),
            "clk|5|connected|clk($1)|10000\n"
            "rst|5|port|rst($1)|00001\n"
            "d|5|port|d($1)|00002\n");
  // A ";" before the cursor's list ends the search.
  const Typing closed("  m u1 (.clk(clk), .rst(x), .d(x));");
  EXPECT_FALSE(closed.complete("    ."));
}

TEST(ConnectionCompletions, EscapesNamesForSnippets) {
  const Typing t;
  const auto items = t.complete("  q u (.");
  ASSERT_TRUE(items);
  EXPECT_EQ(render(*items),
            "a$b|5|port|a\\$b($1)|00000\n"
            "if|5|port|\\if ($1)|00001\n");
}

TEST(ConnectionCompletions, Declines) {
  const Typing t;
  for (std::string_view line : {
           "  m u1 (.a(.",         // the token before a is "."
           "  m u1 (. ",           // ends in white space
           "  m u1 (.clk(x) .",    // not after "(" or ","
           "  m u1 (x",            // no "."
           "  .",                  // nothing opens a list
           "  c #(.",              // a class, not a design element
           "  nothing u (.",       // no such element
           "  if (.",              // not an instance
           "  x = f(a, .",         // the token before f is "="
           "",
       }) {
    EXPECT_FALSE(t.complete(line)) << line;
  }
}

// The declaration recorded at exactly a span, up to the segment written there.
TEST(ResolveReferenceAt, ExactSpansOnly) {
  Snapshot s(
      "package p; typedef struct { logic f; } s_t; endpackage\n"
      "module top; p::s_t v; initial v.f = 1; endmodule\n");
  const auto at = [&](Span span) { return views::resolve_reference_at(s.world, 1, span); };
  const auto ref = [&](std::string_view name, ast::ItemKind kind) {
    return std::optional<world::ItemRef>(world::ItemRef{1, s.item(name, kind)});
  };
  const Span pkg{s.file(), s.offset("p::"), s.offset("p::") + 1};
  EXPECT_EQ(at(pkg), ref("p", ast::ItemKind::Package));
  EXPECT_EQ(at(s.span("s_t", 1)), ref("s_t", ast::ItemKind::Typedef));
  EXPECT_EQ(at(Span{s.file(), s.offset("v.f"), s.offset("v.f") + 1}), ref("v", ast::ItemKind::Variable));
  EXPECT_EQ(at(Span{s.file(), s.offset("f = 1"), s.offset("f = 1") + 1}), ref("f", ast::ItemKind::Field));
  // Nothing recorded with exactly that start, end and file.
  EXPECT_FALSE(at(s.span("s_t v")));
  EXPECT_FALSE(at(Span{s.file(), pkg.start, pkg.end + 1}));
  EXPECT_FALSE(at(Span{s.file() + 7, pkg.start, pkg.end}));
}

}  // namespace
}  // namespace zandrel::instances
