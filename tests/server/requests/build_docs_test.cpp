// Open build files: path comparisons, the setting a document is read in, the
// check of its text, and the hover and document-link answers of a result.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <boost/json.hpp>

#include <memory>

#include "analysis/ide/ide.h"
#include "analysis/world/world.h"
#include "project/fs_fixture.h"
#include "server/requests/build_docs.h"

namespace zandrel::build_docs {
namespace {

namespace json = boost::json;
using server::BuildFileResult;
using server::HoverAnnotation;
using server::LinkAnnotation;

TEST(BuildDocsPathsTest, SameFileNameFoldsAsciiCaseOnly) {
  struct Case {
    const char* a;
    const char* b;
    bool want;
  } const cases[] = {
      {"/p/.zandrel/default.build", "/q/.ZANDREL/Default.BUILD", true},
      {"C:\\p\\List.F", "/x/list.f", true},
      {"/p/a.f", "/p/b.f", false},
      {"/p/ab", "/p/a", false},
      {"/p/\xc3\x84.f", "/p/\xc3\xa4.f", false},  // only ASCII letters fold
      {"/p/..", "/p/..", false},                // no name
      {"/", "/", false},
      {"", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(same_file_name(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(BuildDocsPathsTest, SamePathByTextComponentsOrTheFileItself) {
  zandrel::testing::TempDir dir;
  const std::string file = dir.file(".zandrel/default.build", "a.sv\n");
  dir.link("alias.build", file);
  EXPECT_TRUE(same_path("/p//q/a.f", "/p/q/a.f"));  // components, no file needed
  EXPECT_TRUE(same_path("C:\\p\\a.f", "C:/p/a.f"));
  EXPECT_TRUE(same_path(dir / ".zandrel/../.zandrel/default.build", file));
  EXPECT_FALSE(same_path(dir / "alias.build", file)) << "the file names differ";
  EXPECT_FALSE(same_path("/p/missing/a.f", "/q/missing/a.f"));
  EXPECT_FALSE(same_path(dir / ".zandrel/other.build", file));
}

// ---- The setting of a build document ------------------------------------------------------

// "root | entry file, mode, base, compilation root | problems kept".
std::string context_text(const server::BuildFileContext& c, const std::string& dir) {
  auto local = [&](std::string p) {
    if (p.starts_with(dir)) p = "<d>" + p.substr(dir.size());
    return p;
  };
  std::string out = local(c.root) + " | ";
  if (c.entry) {
    out += local(c.entry->file) + ", " + c.entry->mode + ", " + local(c.entry->base) + ", " +
           local(c.entry->compilation_root);
  } else {
    out += "-";
  }
  return out + (c.keep_problems ? " | kept" : " | dropped");
}

TEST(BuildDocsFindTest, EachDocumentInItsSetting) {
  zandrel::testing::TempDir d;
  const std::string build = d.file(".zandrel/default.build", "-f rtl/list.f\n");
  d.link(".zandrel/Default.BUILD", build);
  const std::string list = d.file("rtl/list.f", "fifo.sv\n");
  d.link("rtl/List.F", list);
  d.dir("b");
  d.link("b/LIST.f", list);

  world::LoadedProject loaded;
  loaded.root = d.path();
  loaded.project.root = d.path();
  loaded.project.build_file = build;
  // The link is listed first: a record with the document's exact path still
  // wins over it.
  project::ArgumentFileContext through_link;
  through_link.file = d / "b/LIST.f";
  through_link.mode = "linked";
  project::ArgumentFileContext direct;
  direct.file = list;
  direct.mode = "direct";
  direct.base = d / "rtl";
  direct.variables = std::make_shared<const project::BuildVariables>(project::BuildVariables{{"TOP", "fifo"}});
  loaded.project.argument_files = {through_link, direct};

  const project::BuildVariables env{{"HOME_DIR", "/h"}};
  const std::optional<std::string> workspace = "/ws";
  struct Case {
    std::string path;
    std::optional<std::string> workspace;
    const char* want;
  };
  const std::vector<Case> cases = {
      // The project's build file under another letter case (a link here).
      {d / ".zandrel/Default.BUILD", workspace, "<d> | - | kept"},
      {d / ".zandrel/default.build", workspace, "<d> | - | kept"},
      // An argument file by its exact path, then one through a link whose
      // name differs in case: the first record that resolves to it.
      {list, workspace, "<d> | <d>/rtl/list.f, direct, <d>/rtl,  | kept"},
      {d / "rtl//list.f", workspace, "<d> | <d>/rtl/list.f, direct, <d>/rtl,  | kept"},
      {d / "rtl/List.F", workspace, "<d> | <d>/b/LIST.f, linked, ,  | kept"},
      // Build files elsewhere.
      {"x/.zandrel/y.build", workspace, "x | - | kept"},
      {d / "tools/a.build", workspace, "/ws | - | kept"},
      {d / "tools/a.build", std::nullopt, "<d>/tools | - | kept"},
      // File lists the project does not read, and names that are not build
      // files.
      {d / "other.f", workspace, "/ws | <d>/other.f, default, <d>, /ws | dropped"},
      {d / "other.f", std::nullopt, "<d> | <d>/other.f, default, <d>, <d> | dropped"},
      {d / ".build", workspace, "/ws | <d>/.build, default, <d>, /ws | dropped"},
      {d / "a.Build", workspace, "/ws | <d>/a.Build, default, <d>, /ws | dropped"},
      {"a.f", workspace, "/ws | a.f, default, /ws, /ws | dropped"},  // no parent: the fallback folder
  };
  for (const Case& c : cases) {
    const auto got = find_build_file(c.path, c.workspace, &loaded, env);
    EXPECT_EQ(context_text(got, d.path()), c.want) << c.path;
  }

  // The case-2 entry is a copy of the record, sharing its variables; the
  // made-up record carries the given environment.
  const auto exact = find_build_file(list, workspace, &loaded, env);
  ASSERT_TRUE(exact.entry);
  EXPECT_EQ(exact.entry->variables, direct.variables);
  const auto unread = find_build_file(d / "other.f", workspace, &loaded, env);
  ASSERT_TRUE(unread.entry && unread.entry->variables);
  EXPECT_EQ(*unread.entry->variables, env);
  EXPECT_TRUE(unread.entry->switches.empty());

  // Without a project only the name decides.
  EXPECT_EQ(context_text(find_build_file(build, std::nullopt, nullptr, env), d.path()), "<d> | - | kept");
  EXPECT_EQ(context_text(find_build_file(list, std::nullopt, nullptr, env), d.path()),
            "<d>/rtl | <d>/rtl/list.f, default, <d>/rtl, <d>/rtl | dropped");
}

// ---- The check of a build document's text -------------------------------------------------

TEST(BuildDocsCheckTest, ProblemsOnlyWhereTheSettingKeepsThem) {
  zandrel::testing::TempDir d;
  d.file("lib/defs.svh", "`define W 8\n");
  const std::string fifo = d.file("rtl/fifo.sv", "module fifo; endmodule\n");
  const std::string text = "+incdir+lib\nrtl/fifo.sv\nrtl/missing.sv\n";
  const project::BuildVariables env;

  const auto as_build = find_build_file(d / ".zandrel/default.build", std::nullopt, nullptr, env);
  const auto kept = check_build_file(d / ".zandrel/default.build", text, as_build, env);
  ASSERT_EQ(kept.problems.size(), 1u);
  EXPECT_EQ(kept.problems[0].line, 2u);
  EXPECT_NE(kept.problems[0].message.find("missing.sv"), std::string::npos) << kept.problems[0].message;

  // The same text as a file list nobody reads: hovers and links, no problems.
  const auto as_list = find_build_file(d / "extra.f", std::nullopt, nullptr, env);
  const auto dropped = check_build_file(d / "extra.f", text, as_list, env);
  EXPECT_TRUE(dropped.problems.empty());
  for (const auto* found : {&kept, &dropped}) {
    ASSERT_FALSE(found->hovers.empty());
    const HoverAnnotation& first = found->hovers.front();
    EXPECT_EQ(text.substr(first.start, first.end - first.start), "lib");
    ASSERT_EQ(found->links.size(), 1u);
    const LinkAnnotation& link = found->links[0];
    EXPECT_EQ(text.substr(link.start, link.end - link.start), "rtl/fifo.sv");
    EXPECT_TRUE(ide::paths_equal(link.path, fifo)) << link.path;
  }
}

// ---- Hover and document links ------------------------------------------------------------

BuildFileResult build_result(std::string text, std::vector<HoverAnnotation> hovers, std::vector<LinkAnnotation> links) {
  BuildFileResult r;
  r.line_index = span::line_index(text);
  r.text = std::make_shared<const std::string>(std::move(text));
  r.hovers = std::move(hovers);
  r.links = std::move(links);
  return r;
}

// Parsed JSON holds its numbers as signed integers, and so do these.
json::object hover_params(std::int64_t line, std::int64_t character) {
  return {{"textDocument", {{"uri", "file:///w/a.build"}}}, {"position", {{"line", line}, {"character", character}}}};
}

TEST(BuildDocsHoverTest, InnermostAnnotationUnderTheCursor) {
  // The second line starts at byte 5; "é" takes two bytes and one UTF-16 unit.
  const std::string text = "head\n\xc3\xa9" + std::string(60, 'x') + "\n";
  auto on_line = [](std::uint32_t from, std::uint32_t to, std::string note) {
    return HoverAnnotation{5 + from, 5 + to, std::move(note)};
  };
  struct Case {
    std::vector<HoverAnnotation> hovers;
    std::uint32_t character;  // on the second line
    const char* want;         // value and range, or "null"
  };
  const std::vector<Case> cases = {
      {{on_line(10, 40, "outer"), on_line(12, 20, "inner")}, 14, "inner 1:11-1:19"},
      {{on_line(12, 20, "inner"), on_line(10, 40, "outer")}, 14, "inner 1:11-1:19"},
      {{on_line(10, 20, "first"), on_line(12, 22, "second")}, 14, "first 1:9-1:19"},  // equally short
      {{on_line(10, 20, "a")}, 19, "null"},                                          // at `end`: outside
      {{on_line(10, 20, "a")}, 9, "a 1:9-1:19"},                                     // at `start`: inside
      {{on_line(30, 40, "far"), on_line(0, 2, "near")}, 0, "near 1:0-1:1"},
      {{}, 3, "null"},
  };
  for (const Case& c : cases) {
    const auto r = build_result(text, c.hovers, {});
    const json::value got = answer_build_file("textDocument/hover", hover_params(1, c.character), r);
    std::string shown = "null";
    if (got.is_object()) {
      const auto& o = got.as_object();
      EXPECT_EQ(o.at("contents").at("kind"), "markdown");
      const auto& range = o.at("range");
      shown = fmt::format("{} {}:{}-{}:{}", std::string_view(o.at("contents").at("value").as_string()),
                          range.at("start").at("line").to_number<int>(),
                          range.at("start").at("character").to_number<int>(),
                          range.at("end").at("line").to_number<int>(), range.at("end").at("character").to_number<int>());
    }
    EXPECT_EQ(shown, c.want) << "at character " << c.character;
  }

  const auto r = build_result(text, {on_line(0, 60, "all")}, {});
  EXPECT_TRUE(answer_build_file("textDocument/hover", json::object{{"textDocument", {{"uri", "file:///w/a.build"}}}}, r)
                  .is_null());
  EXPECT_TRUE(answer_build_file("textDocument/hover", json::array{}, r).is_null());
  EXPECT_TRUE(answer_build_file("textDocument/definition", hover_params(1, 3), r).is_null());
}

TEST(BuildDocsLinksTest, LinksCoverThePathAtTheEndOfEachRange) {
  struct Case {
    std::string text;
    std::uint32_t start, end;
    std::string path;
    const char* want;  // "range target tooltip", or "skipped"
  };
  const std::string ideographic_space = "\xe3\x80\x80";
  const std::vector<Case> cases = {
      {"-f rtl/list.f", 0, 13, "/p/rtl/list.f", "0:3-0:13 file:///p/rtl/list.f /p/rtl/list.f"},
      {"-f \"my list.f\"", 0, 14, "/p/my list.f", "0:3-0:14 file:///p/my%20list.f /p/my list.f"},
      {"-f 'a' 'b c'", 0, 12, "/p/b c", "0:7-0:12 file:///p/b%20c /p/b c"},
      {"x\"", 0, 2, "/p/x", "0:0-0:2 file:///p/x /p/x"},  // closing quote, no opening one
      {"\"", 0, 1, "/p/q", "0:0-0:1 file:///p/q /p/q"},   // one byte: not a quoted word
      {"rtl/list.f", 0, 10, "/p/rtl/list.f", "0:0-0:10 file:///p/rtl/list.f /p/rtl/list.f"},
      {"-f\tz.f", 0, 6, "/p/z.f", "0:3-0:6 file:///p/z.f /p/z.f"},
      {"-f" + ideographic_space + "a.f", 0, 8, "/p/a.f", "0:3-0:6 file:///p/a.f /p/a.f"},
      {"-f rtl/a.f", 0, 10, "rtl/a.f", "0:3-0:10 - rtl/a.f"},  // relative: no target
      {"abc", 2, 2, "/p/e", "0:2-0:2 file:///p/e /p/e"},       // empty range
      {"\xc3\xa9.f", 0, 1, "/p/e.f", "skipped"},                // ends inside a character
      {"\xc3\xa9.f", 1, 4, "/p/e.f", "skipped"},                // starts inside one
      {"a.f", 0, 4, "/p/a.f", "skipped"},                       // past the text
      {"a.f", 2, 1, "/p/a.f", "skipped"},                       // reversed
  };
  for (const Case& c : cases) {
    const auto r = build_result(c.text, {}, {LinkAnnotation{c.start, c.end, c.path}});
    const json::value got = answer_build_file("textDocument/documentLink", json::object{}, r);
    ASSERT_TRUE(got.is_array()) << c.text;
    std::string shown = "skipped";
    if (!got.as_array().empty()) {
      const auto& link = got.as_array()[0].as_object();
      const auto& range = link.at("range");
      shown = fmt::format("{}:{}-{}:{} {} {}", range.at("start").at("line").to_number<int>(),
                          range.at("start").at("character").to_number<int>(),
                          range.at("end").at("line").to_number<int>(), range.at("end").at("character").to_number<int>(),
                          link.contains("target") ? std::string(link.at("target").as_string()) : "-",
                          std::string_view(link.at("tooltip").as_string()));
    }
    EXPECT_EQ(shown, c.want) << c.text;
  }

  // Order is kept; a result without links answers an empty array.
  const auto two = build_result("a.f\nb.f\n", {}, {{4, 7, "/p/b.f"}, {0, 3, "/p/a.f"}});
  const json::value both = answer_build_file("textDocument/documentLink", nullptr, two);
  ASSERT_EQ(both.as_array().size(), 2u);
  EXPECT_EQ(both.as_array()[0].at("tooltip"), "/p/b.f");
  EXPECT_EQ(both.as_array()[0].at("range").at("start").at("line"), 1);
  EXPECT_EQ(answer_build_file("textDocument/documentLink", nullptr, build_result("x", {}, {})), json::array{});
}

}  // namespace
}  // namespace zandrel::build_docs
