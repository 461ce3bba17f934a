// The scans of the method skeletons: the return type after "function", the
// last "endclass", white space, snippet escapes and the members' indentation.
#include <gtest/gtest.h>

#include "analysis/ide/overrides/overrides.h"
#include "analysis/resolve/fixture.h"

namespace zandrel::overrides {
namespace {

TEST(OverrideScans, SkipLifetimeReachesTheReturnType) {
  struct Case {
    const char* text;        // the tokens after "function"
    const char* want;        // the answer's text, or "none"
    std::size_t want_pos;    // where the position stands afterwards
  };
  const Case cases[] = {
      {"automatic static void run();", "void", 3},
      {"static automatic int unsigned count();", "int", 3},
      {"automatic my_pkg::item_t next();", "my_pkg", 2},
      {"automatic void_t f();", "void_t", 2},  // an identifier is the answer
      {"new(string name);", "new", 1},
      {"automatic static", "none", 2},
      {"", "none", 0},
  };
  for (const Case& c : cases) {
    const std::vector<Token> tokens = lexer::lex(c.text, 1);
    std::size_t pos = 0;
    const Token* t = skip_lifetime(tokens, pos);
    EXPECT_EQ(t ? std::string(t->view()) : "none", c.want) << c.text;
    EXPECT_EQ(pos, c.want_pos) << c.text;
  }
  // The position given is where the scan starts.
  const std::vector<Token> tokens = lexer::lex("function automatic bit f();", 1);
  std::size_t pos = 1;
  ASSERT_NE(skip_lifetime(tokens, pos), nullptr);
  EXPECT_EQ(pos, 3u);
  EXPECT_EQ(tokens[pos - 1].view(), "bit");
}

TEST(OverrideScans, VoidAndEndclassAreKeywordsOnly) {
  const std::vector<Token> tokens = lexer::lex("void void_t \\void  endclass", 1);
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_TRUE(is_void(tokens[0]));
  EXPECT_FALSE(is_void(tokens[1]));
  EXPECT_FALSE(is_void(tokens[2]));  // an escaped identifier spelled void
  EXPECT_FALSE(is_void(tokens[3]));

  const std::string cls =
      "class c;\n  // endclass in a comment\n  string s = \"endclass\";\nendclass : c\n"
      "class d; endclass : d\n// endclass\n";
  const std::vector<Token> all = lexer::lex(cls, 1);
  const auto last = last_endclass(all);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(all[*last].span.start, cls.find("endclass : d"));
  const std::vector<Token> first_class = lexer::lex(cls.substr(0, cls.find("class d")), 1);
  ASSERT_TRUE(last_endclass(first_class).has_value());
  EXPECT_EQ(first_class[*last_endclass(first_class)].span.start, cls.find("endclass : c"));
  EXPECT_EQ(last_endclass(lexer::lex("class c; int endclass_count; endfunction", 1)), std::nullopt);
  EXPECT_EQ(last_endclass({}), std::nullopt);
}

TEST(OverrideScans, FirstNonSpaceUsesUnicodeWhiteSpace) {
  EXPECT_EQ(first_non_space(" \t \u00A0\t "), std::nullopt);
  EXPECT_EQ(first_non_space("\u3000x"), U'x');
  EXPECT_EQ(first_non_space("\r\n\v\f\u0085\u1680\u2000\u200A\u2028\u2029\u202F\u205F  \u00E9t\u00E9"), U'\u00E9');
  EXPECT_EQ(first_non_space("\u200Bx"), U'\u200B');  // zero width space is not White_Space
  EXPECT_EQ(first_non_space("  \xFF"), U'\uFFFD');
  EXPECT_EQ(first_non_space(""), std::nullopt);
}

TEST(OverrideScans, SnippetTextEscapes) {
  EXPECT_EQ(snippet_text("a\\b$c}d{", true), "a\\\\b\\$c\\}d{");
  EXPECT_EQ(snippet_text("a\\b$c}d{", false), "a\\b$c}d{");
  EXPECT_EQ(snippet_text("\\$}", true), "\\\\\\$\\}");
  EXPECT_EQ(snippet_text("super.new(name);", true), "super.new(name);");
}

// Indentation of the members of classes in a package, as the skeleton
// actions see them.
class MemberIndent : public ::testing::Test {
 protected:
  resolve::testing::WorldBuilder builder;
  world::World w;
  std::string text;

  void build(std::string source) {
    text = std::move(source);
    w = builder.build({{"/ws/pkg.sv", text}});
  }

  // The answer for the class named `name`, with its members as they are.
  std::optional<std::string> indent_of(std::string_view name, std::string_view class_indent) {
    const ast::ItemId cls = resolve::testing::find_item(w, 1, name, ast::ItemKind::Class);
    const ast::Item& item = world::item(w, 1, cls);
    const std::size_t feed = text.rfind('\n', item.span.start);
    const auto line_start = static_cast<std::uint32_t>(feed == std::string::npos ? 0 : feed + 1);
    return member_indent(w, 1, cls, item.span.file, text, line_start, class_indent, item.children);
  }
};

TEST_F(MemberIndent, FirstMemberOnALineOfItsOwnDeeperThanTheClass) {
  build(
      "package p;\n"
      "\tclass tabbed;\n"
      "\t\tint a;\n"
      "  endclass\n"
      "  class same_line; int x;\n"  // on the class's first line
      "    int y;\n"
      "  endclass\n"
      "  class shallow;\n"
      "  int a;\n"  // no deeper than the class
      "      int b;\n"
      "  endclass\n"
      "  class flush;\n"
      "int a;\n"  // column 0
      "  endclass\n"
            "  class two_on_a_line;\n"
      "    int a; int b;\n"
      "  endclass\n"
      "endpackage\n");
  EXPECT_EQ(indent_of("tabbed", "\t"), "\t\t");
  EXPECT_EQ(indent_of("same_line", "  "), "    ");
  EXPECT_EQ(indent_of("shallow", "  "), "      ");
  EXPECT_EQ(indent_of("flush", "  "), std::nullopt);
  EXPECT_EQ(indent_of("two_on_a_line", "  "), "    ");
}

TEST_F(MemberIndent, ParameterPortsAndOtherTextAreSkipped) {
  build(
      "package p;\n"
      "class holder #(\n"
      "      type T = int,\n"
      "      int N = 4) extends base;\n"
      "  T items[N];\n"
      "endclass\n"
      "class base; endclass\n"
      "class mixed;\n"
      "  /* c */ int a;\n"  // a comment before the member
      "   int b;\n"
      "endclass\n"
      "class none_deeper;\n"
      "int a;\n"
      "endclass\n"
      "endpackage\n");
  // The parameters stand on lines of their own, deeper than the members,
  // but come from the parameter port list.
  EXPECT_EQ(indent_of("holder", ""), "  ");
  EXPECT_EQ(indent_of("mixed", ""), "   ");
  EXPECT_EQ(indent_of("none_deeper", ""), std::nullopt);
  // Only the members handed over are looked at, in the order given.
  const ast::ItemId mixed = resolve::testing::find_item(w, 1, "mixed", ast::ItemKind::Class);
  const ast::ItemId b = resolve::testing::find_item(w, 1, "b");
  const ast::Item& item = world::item(w, 1, mixed);
  const auto line_start = static_cast<std::uint32_t>(text.rfind('\n', item.span.start) + 1);
  const ast::ItemId only_b[] = {b};
  EXPECT_EQ(member_indent(w, 1, mixed, item.span.file, text, line_start, "", only_b), "   ");
  EXPECT_EQ(member_indent(w, 1, mixed, item.span.file, text, line_start, "   ", only_b), std::nullopt);
  // A member of another file is not measured.
  EXPECT_EQ(member_indent(w, 1, mixed, item.span.file + 1, text, line_start, "", only_b), std::nullopt);
}

}  // namespace
}  // namespace zandrel::overrides
