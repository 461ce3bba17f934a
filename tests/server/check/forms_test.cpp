/*
 * Pins the exact text that small formatting helpers return for strings, paths, optionals, lists,
 * kind numbers, URLs and durations. Each test calls its helpers directly with literal input and
 * shares no state with the others, so the order of the tests does not matter. Results are compared
 * whole, so a change in a single quote, escape or space fails here.
 */
#include "server/check/forms.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/ide/ide.h"

namespace zandrel::check {
namespace {

TEST(CheckFormsTest, QuotedForm) {
  // The explicit length 4 keeps the NUL in the view, which would otherwise end before it. The
  // literals are split before "b" because a hex escape would take that letter as another digit.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a\"b\\", R"("a\"b\\")"},
      {std::string_view("\t\r\n\0", 4), R"("\t\r\n\0")"},
      {"\x01", R"("\u{1}")"},
      {"\x7F", R"("\u{7f}")"},
      {"\xC2\xA0", R"("\u{a0}")"},                       // no-break space
      {"\xE2\x80\x8B", R"("\u{200b}")"},                 // zero-width space
      {"e\xCC\x81", R"("e\u{301}")"},                    // a combining accent after its base
      {"\xCC\x81", R"("\u{301}")"},                      // ... and standing alone
      {"\xC3\xA9 ' \xE4\xB8\xAD", "\"\xC3\xA9 ' \xE4\xB8\xAD\""},  // é, ' and a CJK letter unchanged
      {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},           // invalid UTF-8 reads as U+FFFD
      {"", R"("")"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(quoted_form(text), want) << text;
}

TEST(CheckFormsTest, PlainFormReplacesInvalidUtf8) {
  // Each bad byte gets its own U+FFFD: FF and FE give two, not one for the run.
  EXPECT_EQ(plain_form("/p/a\xFF\xFE.sv"), "/p/a\xEF\xBF\xBD\xEF\xBF\xBD.sv");
  // The tab stays raw here, whereas quoted_form writes it as \t.
  EXPECT_EQ(plain_form("/p/\t\xC3\xA9.sv"), "/p/\t\xC3\xA9.sv");
}

TEST(CheckFormsTest, OptionalAndListForms) {
  EXPECT_EQ(optional_form(std::optional<std::uint64_t>()), "None");
  EXPECT_EQ(optional_form(std::optional<std::uint64_t>(3)), "Some(3)");
  EXPECT_EQ(optional_form(std::optional<std::string>("x")), R"(Some("x"))");
  EXPECT_EQ(optional_form(std::optional<std::string>()), "None");
  EXPECT_EQ(optional_form(std::optional<std::string_view>("a\"")), R"(Some("a\""))");
  EXPECT_EQ(list_form(std::vector<std::string>{}), "[]");
  EXPECT_EQ(list_form(std::vector<std::string>{"a", "b"}), R"(["a", "b"])");
  EXPECT_EQ(list_form(std::vector<std::string_view>{"sites", "x\ny"}), R"(["sites", "x\ny"])");
}

TEST(CheckFormsTest, KindNames) {
  // Numbers without a name keep their value in the fallback text. 26 is past the end here but
  // still a name among the symbol kinds below.
  const std::pair<std::int64_t, std::string_view> completion[] = {
      {1, "TEXT"}, {3, "FUNCTION"}, {20, "ENUM_MEMBER"}, {25, "TYPE_PARAMETER"},
      {26, "CompletionItemKind(26)"}, {0, "CompletionItemKind(0)"}, {-1, "CompletionItemKind(-1)"},
  };
  for (const auto& [kind, want] : completion) EXPECT_EQ(completion_kind_name(kind), want) << kind;
  const std::pair<std::int64_t, std::string_view> symbol[] = {
      {1, "FILE"}, {5, "CLASS"}, {21, "NULL"}, {26, "TYPE_PARAMETER"}, {27, "SymbolKind(27)"}, {0, "SymbolKind(0)"},
  };
  for (const auto& [kind, want] : symbol) EXPECT_EQ(symbol_kind_name(kind), want) << kind;
}

TEST(CheckFormsTest, UrlPiecesAndLocationText) {
  // Percent escapes are not decoded, and the slash before the drive letter stays.
  EXPECT_EQ(url_path("file:///C:/my%20dir/top.sv"), "/C:/my%20dir/top.sv");
  EXPECT_EQ(url_path("file://host/share/a.sv"), "/share/a.sv");
  EXPECT_EQ(url_path("file://host"), "");
  EXPECT_EQ(url_file_name("file:///p/my%20file.sv"), "my%20file.sv");
  EXPECT_EQ(url_file_name("no-slash"), "no-slash");
  // Positions count from zero and the text from one, so {11, 39} prints as 12:40; the range's end
  // is not printed.
  ide::Location location{"file:///p/a%23b.sv", {{11, 39}, {11, 45}}};
  EXPECT_EQ(location_text(location), "/p/a%23b.sv:12:40");
}

TEST(CheckFormsTest, MillisecondsAreTruncated) {
  using namespace std::chrono;
  // 1.999999 ms gives 1, where rounding would give 2.
  EXPECT_EQ(whole_ms(nanoseconds(1'999'999)), 1u);
  EXPECT_EQ(whole_ms(seconds(2) + nanoseconds(999'999)), 2000u);
  EXPECT_EQ(whole_ms(nanoseconds(-5)), 0u);
}

}  // namespace
}  // namespace zandrel::check
