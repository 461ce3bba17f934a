// Formatter settings: the editor's options, the settings object and the
// settings files found upward from a document, which the formatter-drift
// lint rule reads too.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "analysis/lint/fixture.h"
#include "project/fs_fixture.h"
#include "server/editor/format.h"
#include "support/log_capture.h"

namespace zandrel::format {
namespace {

using testing::LogCapture;
using zandrel::testing::TempDir;

// boost::json::parse throws on malformed text, so every literal passed here must be valid JSON.
// Malformed input is tested through settings files on disk instead.
boost::json::value json(std::string_view text) { return boost::json::parse(text); }

// Passes no document path, so no settings file can affect the result. EXPECT_TRUE lets a failing
// test go on, and value_or then keeps it from reading an empty optional.
FormatOptions read(std::string_view settings, EditorOptions editor = {}) {
  auto o = read_format_options(json(settings), std::nullopt, editor);
  EXPECT_TRUE(o.has_value());
  return o.value_or(FormatOptions{});
}

TEST(FormatSettings, EditorOptions) {
  // An editor size outside 1 to 16 is clamped, not refused: 0 becomes 1 and 40 becomes 16. The
  // settings object's indentSize has the same limits but is ignored when outside them.
  EXPECT_EQ(read("null", {0, true}).indent_size, 1u);
  EXPECT_EQ(read("null", {40, true}).indent_size, 16u);
  EXPECT_EQ(read("null", {4, true}).indent_size, 4u);
  EXPECT_TRUE(read("null", {4, false}).use_tabs);
  // Size 2 with spaces equals the built-in defaults, so later tests can read an indent of 2 as "no
  // setting applied".
  FormatOptions defaults = read("{}", {2, true});
  EXPECT_EQ(defaults, FormatOptions{});
}

TEST(FormatSettings, EveryKeyAccepted) {
  // 16 and 100 are the largest accepted values; the refusal cases below try 17 and 101. The enable
  // member only decides whether options are returned at all, so no field is checked for it.
  FormatOptions o = read(R"({"indentSize": 16, "useTabs": true, "listIndent": "align", "maxBlankLines": 100,
      "indentCaseItems": false, "continuationIndent": 4, "preprocessorIndent": "column0",
      "trimTrailingWhitespace": false, "enable": true})");
  EXPECT_EQ(o.indent_size, 16u);
  EXPECT_TRUE(o.use_tabs);
  EXPECT_EQ(o.list_indent, ListIndent::Align);
  EXPECT_EQ(o.max_blank_lines, 100u);
  EXPECT_FALSE(o.indent_case_items);
  EXPECT_EQ(o.continuation_indent, 4u);
  EXPECT_EQ(o.preprocessor_indent, PreprocessorIndent::Column0);
  EXPECT_FALSE(o.trim_trailing_whitespace);
  EXPECT_EQ(read(R"({"preprocessorIndent": "indent", "listIndent": "indent"})").preprocessor_indent,
            PreprocessorIndent::Indent);
}

TEST(FormatSettings, RefusedMembersAreLoggedAndChangeNothing) {
  struct Case {
    std::string settings;
    std::string log;  // empty: nothing logged
  };
  // Null is silent for indentSize and useTabs but logged for enable and preprocessorIndent.
  // Numbers must be written as integers: 2.0 parses as a double, is refused though whole, and is
  // logged in its serialized form 2E0. Names and values are case-sensitive. An array or string at
  // the top level has no members to judge, so nothing is logged.
  const std::vector<Case> cases = {
      {R"({"indentSize": 0})", "format: ignored indentSize = 0 (settings)"},
      {R"({"indentSize": 17})", "format: ignored indentSize = 17 (settings)"},
      {R"({"indentSize": -1})", "format: ignored indentSize = -1 (settings)"},
      {R"({"indentSize": null})", ""},
      {R"({"useTabs": null})", ""},
      {R"({"useTabs": 1})", "format: ignored useTabs = 1 (settings)"},
      {R"({"enable": null})", "format: ignored enable = null (settings)"},
      {R"({"continuationIndent": 2.0})", "format: ignored continuationIndent = 2E0 (settings)"},
      {R"({"continuationIndent": 1e0})", "format: ignored continuationIndent = 1E0 (settings)"},
      {R"({"maxBlankLines": 101})", "format: ignored maxBlankLines = 101 (settings)"},
      {R"({"listIndent": "Indent"})", "format: ignored listIndent = \"Indent\" (settings)"},
      {R"({"preprocessorIndent": null})", "format: ignored preprocessorIndent = null (settings)"},
      {R"({"indent_size": 4})", "format: ignored indent_size = 4 (settings)"},
      {R"({"trimTrailingWhitespace": "yes"})", "format: ignored trimTrailingWhitespace = \"yes\" (settings)"},
      {R"({"indentCaseItems": [true]})", "format: ignored indentCaseItems = [true] (settings)"},
      {R"([{"indentSize": 0}])", ""},
      {R"("indentSize")", ""},
  };
  // Both values differ from the defaults (2, spaces), so a refused member that reset its field to
  // the default instead of leaving the editor's value would fail the comparison.
  const EditorOptions editor{4, false};
  FormatOptions expected;
  expected.indent_size = 4;
  expected.use_tabs = true;
  for (const auto& c : cases) {
    LogCapture log;
    auto o = read_format_options(json(c.settings), std::nullopt, editor);
    ASSERT_TRUE(o.has_value()) << c.settings;
    EXPECT_EQ(*o, expected) << c.settings;
    auto lines = log.matching("format:");
    if (c.log.empty()) {
      EXPECT_TRUE(lines.empty()) << c.settings;
    } else {
      ASSERT_EQ(lines.size(), 1u) << c.settings;
      EXPECT_EQ(lines[0], c.log);
      // Index 0 is the first captured line of any kind, so this also relies on nothing being
      // logged before the format line.
      EXPECT_EQ(log.lines()[0].level, logging::Level::Warn);
    }
  }
  // Each member is judged on its own, in key order.
  LogCapture log;
  // The valid 3 stands between two refused members, which shows that a refusal neither stops the
  // reading nor discards its neighbours.
  FormatOptions o = read(R"({"indentSize": 99, "maxBlankLines": 3, "useTabs": "no"})");
  EXPECT_EQ(o.max_blank_lines, 3u);
  EXPECT_EQ(log.matching("format:").size(), 2u);
}

TEST(FormatSettings, EnableFalseSwitchesFormattingOff) {
  EXPECT_EQ(read_format_options(json(R"({"enable": false})"), std::nullopt, {}), std::nullopt);
  // The parser keeps the last of duplicate keys, so enable is true here.
  EXPECT_TRUE(read_format_options(json(R"({"enable": false, "enable": true})"), std::nullopt, {}).has_value());
}

// GoogleTest builds a new fixture for each test, so each starts with its own folder tree and no
// settings files.
class SettingsFiles : public ::testing::Test {
 protected:
  TempDir t;
  // The tests never write doc.sv itself; its path alone sets where the upward search starts, at
  // a/b/c.
  std::string doc() const { return t / "a/b/c/doc.sv"; }
  std::optional<FormatOptions> options(std::string_view settings = "{}") const {
    return read_format_options(json(settings), doc(), EditorOptions{});
  }
};

TEST_F(SettingsFiles, NearestFileWins) {
  t.file("a/.zandrel/format.json", R"({"indentSize": 8, "useTabs": true})");
  t.file("a/b/.zandrel/format.json", R"({"indentSize": 3})");
  // Settings are layered key by key: the object's 5 gives way to the file's 3, while its 2
  // survives because the file has no maxBlankLines.
  auto o = options(R"({"indentSize": 5, "maxBlankLines": 2})");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->indent_size, 3u);      // the file under a/b overrides the settings object
  EXPECT_EQ(o->max_blank_lines, 2u);  // the settings object's other keys stay
  EXPECT_FALSE(o->use_tabs);          // the file under a is never read
}

TEST_F(SettingsFiles, MalformedNearerFileEndsTheSearch) {
  t.file("a/.zandrel/format.json", R"({"indentSize": 8})");
  std::string bad = t.file("a/b/.zandrel/format.json", R"({"indentSize": 3} x)");
  LogCapture log;
  auto o = options();
  ASSERT_TRUE(o);
  // 2 is the default: the broken file gives neither its own 3 nor way to the 8 farther up.
  EXPECT_EQ(o->indent_size, 2u);
  EXPECT_EQ(log.matching("format:"), std::vector<std::string>{"format: " + bad + " is not valid JSON (ignored)"});
}

TEST_F(SettingsFiles, InvalidFiles) {
  // Nesting past 128 levels, invalid UTF-8 and a byte-order mark are not JSON.
  for (std::string bad : {std::string(129, '[') + std::string(129, ']'), std::string("{\"a\": \"\xFF\"}"),
                          std::string("\xEF\xBB\xBF{}")}) {
    // Each round overwrites the same path, so the file must be read again on every call for the
    // new content to count.
    t.file("a/b/c/.zandrel/format.json", bad);
    LogCapture log;
    ASSERT_TRUE(options());
    EXPECT_EQ(log.matching("format:").size(), 1u) << bad;
  }
  // 128 levels and trailing white space are fine.
  t.file("a/b/c/.zandrel/format.json", "{\"x\":" + std::string(127, '[') + std::string(127, ']') + "}\r\n\t ");
  LogCapture log;
  ASSERT_TRUE(options());
  // The object is one level and the 127 arrays make 128. The complaint about the unknown key x
  // proves that the file was parsed, and it names the file's path where the settings object would
  // give "settings".
  EXPECT_EQ(log.matching("format:"), std::vector<std::string>{"format: ignored x = " + std::string(127, '[') +
                                                              std::string(127, ']') + " (" +
                                                              (t / "a/b/c/.zandrel/format.json") + ")"});
}

TEST_F(SettingsFiles, FoldersAndLinksArePassedOver) {
  t.file("a/.zandrel/format.json", R"({"indentSize": 8})");
  // A folder with the file's name does not end the search, unlike a malformed file: it goes on
  // past a/b to the 8 under a.
  t.dir("a/b/c/.zandrel/format.json");
  // The target lies outside the folders searched, so a 6 can only arrive through the link.
  std::string target = t.file("elsewhere/fmt.json", R"({"indentSize": 6})");
  auto o = options();
  ASSERT_TRUE(o);
  EXPECT_EQ(o->indent_size, 8u);
  // A link to a regular file is used like the file.
  t.link("a/b/.zandrel/format.json", target);
  EXPECT_EQ(options()->indent_size, 6u);
}

TEST_F(SettingsFiles, RefusedNetworkHostIsPassedOver) {
  t.file("a/.zandrel/format.json", R"({"indentSize": 8})");
  t.link("a/b/.zandrel/format.json", R"(\\srv\share\format.json)");
  // The link points to host srv, which is not on this list, so the search moves on to the file
  // under a.
  zandrel::testing::AllowedHosts hosts(std::vector<std::string>{"good"});
  EXPECT_EQ(options()->indent_size, 8u);
}

TEST_F(SettingsFiles, EnableFromFileOverridesSettings) {
  t.file("a/b/c/.zandrel/format.json", R"({"enable": true})");
  // A false in the settings object must not end the call early, because a file can still turn
  // formatting back on.
  EXPECT_TRUE(options(R"({"enable": false})").has_value());
  t.file("a/b/c/.zandrel/format.json", R"({"enable": false})");
  EXPECT_FALSE(options().has_value());
  // A document without a path uses the settings object only.
  EXPECT_TRUE(read_format_options(json("{}"), std::nullopt, {}).has_value());
}

TEST(FormatSettingsSearch, AtMostSixtyFiveFolders) {
  TempDir t;
  t.file(".zandrel/format.json", R"({"indentSize": 7})");
  std::string folder;
  // With 64 nested folders, the document's folder is the first visited and the top is the 65th.
  for (int i = 0; i < 64; ++i) folder += "d/";
  // The document's folder is the first of 65: the file at the top is found.
  auto near = read_format_options(json("{}"), t / (folder + "doc.sv"), {});
  EXPECT_EQ(near->indent_size, 7u);
  // One more level makes the top the 66th folder, out of reach, so the default 2 remains.
  auto far = read_format_options(json("{}"), t / (folder + "d/doc.sv"), {});
  EXPECT_EQ(far->indent_size, 2u);
}

// The lint rule that reports formatter drift must format with the settings
// file Format Document reads, or it reports lines formatting never changes.
TEST(FormatSettingsSearch, DriftRuleReadsTheFileFormatDocumentReads) {
  TempDir t;
  t.file(".zandrel/format.json", R"({"indentSize": 8})");       // farther: never read
  t.file("a/.zandrel/format.json", R"({"indentSize": 4})");     // the one both take
  t.dir("a/b/.zandrel/format.json");                             // a folder: passed over
  // A .zandrel folder without format.json must not stop either search: both pass c and b and take
  // the 4 under a.
  t.file("a/b/c/.zandrel/lint.json", R"({"formatter": "zandrel"})");  // no format.json beside it
  const std::string doc = t / "a/b/c/fifo_ctrl.sv";
  auto o = read_format_options(json("{}"), doc, EditorOptions{});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->indent_size, 4u);

  // Builds a new world per call with the text placed at doc's path, so the rule looks for settings
  // from the same folder as the call above. Only formatter-drift is enabled, so the count holds no
  // other findings.
  auto drift = [&](std::string text) {
    lint::testing::LintWorld lw;
    const world::World w = lw.build({lint::testing::Source{doc, std::move(text)}});
    lint::FileScope scope = lint::testing::scope_with({"formatter-drift"});
    scope.formatter = "zandrel";
    return lint::lint_file(w, lw.file(doc), scope).findings.size();
  };
  EXPECT_EQ(drift("module fifo_ctrl;\n    logic full;\nendmodule : fifo_ctrl\n"), 0u);
  // Two spaces would be right under the defaults, so a finding here shows that a settings file was
  // applied.
  EXPECT_EQ(drift("module fifo_ctrl;\n  logic full;\nendmodule : fifo_ctrl\n"), 1u);
  // Eight spaces match the farther file, so this would give 0 if the rule read that one.
  EXPECT_EQ(drift("module fifo_ctrl;\n        logic full;\nendmodule : fifo_ctrl\n"), 1u);
}

}  // namespace
}  // namespace zandrel::format
