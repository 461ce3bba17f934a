// The rule documentation: lookup, the splitting of example blocks into
// files, their rendering for the rule pages, the shape of every stored text,
// and the check that every example compiles without errors (over the real
// UVM 1.2 when it uses UVM) and behaves as its kind says when linted under
// the configuration it shows.
#include "analysis/lint/rules/docs/docs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "analysis/disk_fs.h"
#include "analysis/ide/diagnostics/diagnostics.h"
#include "analysis/lint/config/config.h"
#include "analysis/lint/lint.h"
#include "analysis/lint/rules/docs/texts.h"
#include "analysis/lint/rules/rules.h"
#include "analysis/vfs/vfs.h"
#include "analysis/world/update.h"
#include "base/utf8.h"
#include "analysis/lint/fixture.h"
#include "project/fs_fixture.h"

namespace zandrel::docs {
namespace {

// The text of `program-block` as its documentation is written.
constexpr std::string_view kProgramBlockModel =
    "## What it finds\n"
    "\n"
    "A `program` declaration.\n"
    "\n"
    "## Why\n"
    "\n"
    "Program blocks change event scheduling, which hides races instead of fixing them; generate clocks\n"
    "and resets in modules (style guide IFC-2).\n"
    "\n"
    "## Example\n"
    "\n"
    "```systemverilog bad\n"
    "program test_prog;\n"
    "endprogram\n"
    "```\n"
    "\n"
    "```systemverilog good\n"
    "module test_top;\n"
    "endmodule\n"
    "```\n";

TEST(RuleDocs, EveryRegistryRuleHasATextAndNothingElseDoes) {
  for (std::string_view id : {"no-such-rule", "LNG-10", "FMT-13", "Line-Length", "", "waiver-unknown-id ",
                              "formatter_drift"})
    EXPECT_FALSE(rule_doc(id).has_value()) << '"' << id << '"';
  std::vector<std::string_view> registry_ids;
  for (const rules::RuleMeta& meta : rules::registry_meta()) {
    registry_ids.push_back(meta.id);
    const std::optional<std::string_view> text = rule_doc(meta.id);
    ASSERT_TRUE(text.has_value()) << meta.id;
    EXPECT_TRUE(text->starts_with("## What it finds\n")) << meta.id;
  }
  ASSERT_EQ(registry_ids.size(), rules::kRuleCount);
  // In registry order, every rule once.
  EXPECT_EQ(documented_rules(), registry_ids);
  // The store holds no text under another ID, and no ID twice.
  std::vector<std::string_view> stored = stored_doc_ids();
  std::sort(stored.begin(), stored.end());
  std::sort(registry_ids.begin(), registry_ids.end());
  EXPECT_EQ(stored, registry_ids);
  EXPECT_EQ(rule_examples(""), "");
}

TEST(RuleDocs, SingleUnnamedFilesRenderAsWritten) {
  EXPECT_EQ(rule_examples(kProgramBlockModel), kProgramBlockModel);
  // A fence indented or with trailing blanks is still a fence, and is written again in its own form.
  EXPECT_EQ(rule_examples("  ```systemverilog good  \nmodule m;\nendmodule\n   ```\nafter\n"),
            "```systemverilog good\nmodule m;\nendmodule\n```\nafter\n");
  // Fences of other languages and plain code fences are prose.
  const std::string other = "```json\n{\"a\": 1}\n```\n```\nx\n```\n";
  EXPECT_EQ(rule_examples(other), other);
}

TEST(RuleDocs, SeveralFilesAreNamedAndJsonIsShownAsJson) {
  const std::string text =
      "## Example\n"
      "\n"
      "```systemverilog bad\n"
      "module bus_top;\n"
      "assign a = b;\n"
      "endmodule\n"
      "//@ file: .zandrel/lint.json\n"
      "{\"formatter\": \"zandrel\"}\n"
      "```\n"
      "tail\n";
  EXPECT_EQ(rule_examples(text),
            "## Example\n"
            "\n"
            "`ex.sv`:\n"
            "\n"
            "```systemverilog bad\n"
            "module bus_top;\n"
            "assign a = b;\n"
            "endmodule\n"
            "```\n"
            "\n"
            "`.zandrel/lint.json`:\n"
            "\n"
            "```json bad\n"
            "{\"formatter\": \"zandrel\"}\n"
            "```\n"
            "tail\n");
}

TEST(RuleDocs, EndOfFileMarkerBecomesANoteAndTrailingSpaceMarkerStays) {
  const std::string text =
      "```systemverilog bad\n"
      "module m;@@\n"
      "endmodule\n"
      "@@EOF\n"
      "```\n"
      "\n"
      "```systemverilog good\n"
      "module m;\n"
      "endmodule\n"
      "```\n";
  EXPECT_EQ(rule_examples(text),
            "```systemverilog bad\n"
            "module m;@@\n"
            "endmodule\n"
            "```\n"
            "\n"
            "(The file ends without a newline after its last line.)\n"
            "\n"
            "```systemverilog good\n"
            "module m;\n"
            "endmodule\n"
            "```\n");
  // The note follows the file that held the marker, before the next file.
  EXPECT_EQ(rule_examples("```systemverilog bad\n//@ file: a.svh\nx\n  @@EOF \n//@ file: b.svh\ny\n```\n"),
            "`a.svh`:\n\n```systemverilog bad\nx\n```\n\n(The file ends without a newline after its last line.)\n"
            "\n`b.svh`:\n\n```systemverilog bad\ny\n```\n");
}

TEST(RuleDocs, SplitsBlocksIntoFiles) {
  struct Case {
    const char* what;
    std::string_view block;
    std::vector<ExampleFile> files;
  };
  const std::vector<Case> cases = {
      {"no marker: one ex.sv", "module m;\nendmodule\n", {{"ex.sv", "module m;\nendmodule\n"}}},
      {"lines before the first marker go to ex.sv",
       "`include \"bus_cfg.svh\"\n  //@ file:   bus_cfg.svh  \n`define BUS_W 8\n",
       {{"ex.sv", "`include \"bus_cfg.svh\"\n"}, {"bus_cfg.svh", "`define BUS_W 8\n"}}},
      {"only a marker and code", "//@ file: a.svh\nclass a;\nendclass\n", {{"a.svh", "class a;\nendclass\n"}}},
      {"spaces of example lines are kept", "  x = 1;  \n\t y;\n", {{"ex.sv", "  x = 1;  \n\t y;\n"}}},
      {"a last line without a line feed gets one", "a\nb", {{"ex.sv", "a\nb\n"}}},
      {"a marker with no code after it is an empty file", "x\n//@ file: empty.svh\n",
       {{"ex.sv", "x\n"}, {"empty.svh", ""}}},
      {"the empty block has no files", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_example_files(c.block), c.files) << c.what;
}

TEST(RuleDocs, NamesShownOnlyWhenNeeded) {
  // One file named by a marker: shown; the one file named ex.sv by a marker: not shown.
  EXPECT_EQ(rule_examples("```systemverilog good\n//@ file: a.svh\nclass a;\nendclass\n```\n"),
            "`a.svh`:\n\n```systemverilog good\nclass a;\nendclass\n```\n");
  EXPECT_EQ(rule_examples("```systemverilog good\n//@ file: ex.sv\nmodule m;\nendmodule\n```\n"),
            "```systemverilog good\nmodule m;\nendmodule\n```\n");
}

TEST(RuleDocs, LineEndingsAndUnclosedBlocks) {
  // A carriage return before a line feed is dropped; a lone one stays.
  EXPECT_EQ(rule_examples("a\r\nb\rc\r\n"), "a\nb\rc\n");
  // A last line without a line feed counts as a line.
  EXPECT_EQ(rule_examples("## Why\nlast"), "## Why\nlast\n");
  // Without a closing fence, the rest of the text is the example.
  EXPECT_EQ(rule_examples("intro\r\n```systemverilog bad\r\nmodule m;\r\n\r\n## Why\r\nendmodule"),
            "intro\n```systemverilog bad\nmodule m;\n\n## Why\nendmodule\n```\n");
  const std::vector<ExampleBlock> blocks = example_blocks("```systemverilog good\nx\n```\n```systemverilog bad\ny");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].kind, ExampleKind::Good);
  EXPECT_EQ(blocks[0].text, "x\n");
  EXPECT_EQ(blocks[1].kind, ExampleKind::Bad);
  EXPECT_EQ(blocks[1].text, "y\n");
}

// The shape every stored text keeps: the three sections first and in order,
// then only the optional ones; a bad block, then a good block, separated by
// one blank line, both in the example section; prose within the line width.
void docs_expect_shape(std::string_view id, std::string_view text) {
  SCOPED_TRACE(std::string(id));
  std::vector<std::string> headings;
  std::vector<std::string> block_kinds;
  std::size_t line_no = 0;
  bool in_block = false;
  std::string previous;
  std::size_t last_close_line = 0;
  std::size_t at = 0;
  ASSERT_TRUE(text.ends_with("\n"));
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::string line(text.substr(at, end - at));
    at = end + 1;
    ++line_no;
    EXPECT_EQ(line.find('\r'), std::string::npos) << "line " << line_no;
    if (in_block) {
      if (line == "```") {
        in_block = false;
        last_close_line = line_no;
      }
      continue;
    }
    EXPECT_LE(line.size(), kDocLineWidth) << "line " << line_no << ": " << line;
    if (line.starts_with("```")) {
      ASSERT_TRUE(line == "```systemverilog bad" || line == "```systemverilog good") << line;
      EXPECT_FALSE(headings.empty());
      if (!headings.empty()) {
        EXPECT_EQ(headings.back(), "## Example") << line;
      }
      if (!block_kinds.empty()) {
        // The good block follows the bad one after exactly one blank line.
        EXPECT_EQ(line_no, last_close_line + 2);
        EXPECT_EQ(previous, "");
      }
      block_kinds.push_back(line.substr(17));
      in_block = true;
    } else if (line.starts_with("#")) {
      headings.push_back(line);
    }
    previous = line;
  }
  EXPECT_FALSE(in_block) << "unclosed example block";
  EXPECT_EQ(block_kinds, (std::vector<std::string>{"bad", "good"}));
  ASSERT_GE(headings.size(), 3u);
  EXPECT_EQ(headings[0], "## What it finds");
  EXPECT_EQ(headings[1], "## Why");
  EXPECT_EQ(headings[2], "## Example");
  const std::vector<std::string> optional = {"## Fix", "## Not reported"};
  std::size_t next_optional = 0;
  for (std::size_t h = 3; h < headings.size(); ++h) {
    while (next_optional < optional.size() && optional[next_optional] != headings[h]) ++next_optional;
    EXPECT_LT(next_optional, optional.size()) << "unexpected or repeated section " << headings[h];
    ++next_optional;
  }
  EXPECT_TRUE(text.starts_with("## What it finds\n\n"));
}

TEST(RuleDocs, EveryTextHasTheDocumentedShape) {
  for (std::string_view id : documented_rules()) docs_expect_shape(id, *rule_doc(id));
}

// --- The example check ---

bool docs_is_systemverilog(std::string_view path) {
  for (std::string_view ext : {".sv", ".svh", ".v", ".vh"})
    if (path.ends_with(ext)) return true;
  return false;
}

// A file's content as it goes to disk: "@@" at a line end is a trailing
// space; an "@@EOF" line removes the newline after the last line.
std::string docs_disk_text(std::string_view content) {
  std::string out;
  bool no_final_newline = false;
  std::size_t at = 0;
  while (at < content.size()) {
    const std::size_t end = content.find('\n', at);
    std::string line(content.substr(at, end - at));
    at = end + 1;
    if (utf8::trim_white_space(line) == "@@EOF") {
      no_final_newline = true;
      continue;
    }
    if (line.ends_with("@@")) line.replace(line.size() - 2, 2, " ");
    out += line;
    out += '\n';
  }
  if (no_final_newline && !out.empty()) out.pop_back();
  return out;
}

TEST(RuleDocs, DiskTextOfExampleFiles) {
  EXPECT_EQ(docs_disk_text("module m;@@\nendmodule\n"), "module m; \nendmodule\n");
  EXPECT_EQ(docs_disk_text("module m;\nendmodule\n@@EOF\n"), "module m;\nendmodule");
  EXPECT_EQ(docs_disk_text("a @@ b\n"), "a @@ b\n");
}

// Whether the example imports the UVM package: it is then built over the
// real UVM 1.2 of the corpora, and left out where they are missing (the
// fixtures' small stand-in lacks much of what the examples call).
bool docs_example_uses_uvm(const ExampleBlock& block) {
  const std::vector<ExampleFile> files = split_example_files(block.text);
  return std::any_of(files.begin(), files.end(),
                     [](const ExampleFile& file) { return file.content.find("uvm_pkg") != std::string::npos; });
}

// What linting an example gives: the findings of its rule and the problems
// of its files, each "<path in the example>: <message>".
struct DocsExampleRun {
  std::vector<std::string> findings;
  std::vector<std::string> problems;
};

// The names of the example's files that the build compiles, in order.
std::vector<std::string> docs_compiled_names(const std::vector<ExampleFile>& files) {
  std::vector<std::string> compiled;
  for (const ExampleFile& file : files)
    if (file.name.ends_with(".sv")) compiled.push_back(file.name);
  return compiled;
}

// The projects in which the examples that import uvm_pkg are built: the
// real UVM 1.2 library of the corpora, compiled first with its folder
// searched for includes, then the example's compiled files. Compiling the
// library is the bulk of such a build, so each list of compiled file names
// gets one project folder, loaded as the server loads one while those files
// are empty; an example is then what the server holds after an editor opened
// and typed its files there: their texts set in the project's file store and
// the loaded World updated for them (the library unit stays as it was built,
// the example's units are made again). Each example starts from the loaded
// World, and its files are closed and taken off the disk after it.
class DocsUvmProjects {
 public:
  struct Project {
    zandrel::testing::TempDir dir;
    std::optional<world::World> loaded;
    std::vector<std::string> example_paths;  // the current example's files, on disk
  };

  // The project of `compiled`, loaded on first use; the previous example
  // built in it is cleared away.
  Project& project_of(const std::vector<std::string>& compiled) {
    std::unique_ptr<Project>& slot = projects_[compiled];
    if (!slot) {
      slot = std::make_unique<Project>();
#ifdef ZANDREL_CORPORA
      const std::string uvm = std::string(ZANDREL_CORPORA) + "/uvm-1.2/src";
      std::string build = "+incdir+" + uvm + "\n" + uvm + "/uvm_pkg.sv\n";
      for (const std::string& name : compiled) {
        build += name + "\n";
        slot->dir.file(name, "");
      }
      slot->dir.file(".zandrel/default.build", build);
#else
      ADD_FAILURE() << "a UVM example is built only over the corpora";
#endif
      slot->loaded = lint::testing::load_folder(std::filesystem::weakly_canonical(slot->dir.path()).string());
    }
    return *slot;
  }

  // The loaded World updated for the example's SystemVerilog files (path,
  // text), opened in the project's store with new versions.
  world::World update(Project& project, const std::vector<std::pair<std::string, std::string>>& opened) {
    vfs::Vfs& store = *project.loaded->vfs;
    std::vector<FileId> changed;
    for (const auto& [path, text] : opened)
      changed.push_back(store.set_text(path, std::make_shared<const std::string>(text), ++version_));
    project::BuildProgress progress;
    std::optional<world::World> updated = world::update(*project.loaded, changed, progress);
    EXPECT_TRUE(updated.has_value());
    return updated ? std::move(*updated) : world::plain_copy(*project.loaded);
  }

  // Closes the example's documents and takes its files other than the empty
  // compiled ones off the disk.
  void clear(Project& project, const std::vector<std::pair<std::string, std::string>>& opened,
             const std::vector<std::string>& compiled) {
    vfs::Vfs& store = *project.loaded->vfs;
    for (const auto& [path, text] : opened) store.close(path);
    for (const std::string& path : project.example_paths) {
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
    project.example_paths.clear();
    for (const std::string& name : compiled) project.dir.file(name, "");
  }

 private:
  std::map<std::vector<std::string>, std::unique_ptr<Project>> projects_;
  std::int32_t version_ = 0;
};

// Lints every SystemVerilog file of the example with only the rule `meta`
// on, in a project built as the lint command builds one.
//
// The rule runs at its default level; an example that writes a
// `.zandrel/lint.json` runs it at the level that configuration gives it,
// with its formatter choice, and the configuration must turn the rule on.
// An example that imports uvm_pkg is built as a testbench is, over the real
// UVM 1.2 library (`DocsUvmProjects`); only the example's files are linted.
DocsExampleRun docs_example_run(const rules::RuleMeta& meta, const ExampleBlock& block, DocsUvmProjects& uvm) {
  const std::vector<ExampleFile> files = split_example_files(block.text);
  const std::vector<std::string> compiled = docs_compiled_names(files);
  const bool uses_uvm = docs_example_uses_uvm(block);
  std::optional<zandrel::testing::TempDir> own_dir;
  DocsUvmProjects::Project* project = nullptr;
  if (uses_uvm) project = &uvm.project_of(compiled);
  else own_dir.emplace();
  const zandrel::testing::TempDir& dir = project ? project->dir : *own_dir;

  std::set<std::string> written;
  std::vector<std::pair<std::string, std::string>> opened;
  bool configured = false;
  for (const ExampleFile& file : files) {
    const std::string text = docs_disk_text(file.content);
    const std::string path = dir.file(file.name, text);
    if (project) project->example_paths.push_back(path);
    if (file.name == ".zandrel/lint.json") {
      const config::LintConfig config = config::parse_config(path, file.content);
      EXPECT_TRUE(config.problems.empty()) << file.content;
      configured = true;
    }
    if (docs_is_systemverilog(file.name)) {
      const std::string canonical = std::filesystem::weakly_canonical(path).string();
      written.insert(canonical);
      opened.emplace_back(canonical, text);
    }
  }
  const std::string root = std::filesystem::weakly_canonical(dir.path()).string();
  const world::World w = project ? uvm.update(*project, opened) : lint::testing::load_folder(root);

  lint::FileScope scope = lint::testing::scope_with({meta.id}, meta.default_level);
  const std::string first_file = written.empty() ? root + "/ex.sv" : *written.begin();
  if (configured) {
    const disk_fs::Disk disk;
    const auto store = config::new_store(root, config::default_settings());
    scope = config::decide_file(*store, disk, first_file);
    const lint::RuleSetting setting = scope.rules.at(std::string(meta.id));
    EXPECT_NE(setting.level, lint::LintLevel::Off) << "the example's lint.json leaves the rule off";
    for (auto& [id, rule] : scope.rules)
      if (id != meta.id) rule.level = lint::LintLevel::Off;
  }

  DocsExampleRun run;
  std::set<std::string> linted;
  for (FileId file : world::compiled_files(w)) {
    const std::string path = world::store_path(w, file);
    if (world::is_builtin_path(path) || !docs_is_systemverilog(path) || !path.starts_with(root + "/")) continue;
    const lint::FileLintResult r = lint::lint_file(w, file, scope);
    EXPECT_TRUE(r.linted) << path;
    EXPECT_TRUE(r.incomplete.empty()) << path;
    linted.insert(path);
    const std::string shown = path.substr(root.size());
    for (const lint::Finding& f : r.findings) {
      EXPECT_EQ(f.rule, meta.id);
      // A finding that a waiver or suppression of the example covers is not reported.
      if (!f.suppressed) run.findings.push_back(shown + ": " + f.message);
    }
    for (const Problem& p : diagnostics::file_problems(w, file, false))
      if (p.severity == Severity::Error) run.problems.push_back(shown + ": " + p.message);
  }
  // Every file of the example was compiled or included, so none escaped the check.
  EXPECT_EQ(linted, written);
  if (project) uvm.clear(*project, opened, compiled);
  return run;
}

TEST(RuleDocs, BadExamplesAreReportedAndGoodOnesAreNot) {
  DocsUvmProjects uvm;
  for (std::string_view id : documented_rules()) {
    SCOPED_TRACE(std::string(id));
    const rules::RuleMeta* meta = rules::find_rule(id);
    ASSERT_NE(meta, nullptr);
    for (const ExampleBlock& block : example_blocks(*rule_doc(id))) {
#ifndef ZANDREL_CORPORA
      if (docs_example_uses_uvm(block)) continue;
#endif
      const DocsExampleRun run = docs_example_run(*meta, block, uvm);
      const char* kind = block.kind == ExampleKind::Bad ? "bad" : "good";
      EXPECT_EQ(run.problems, std::vector<std::string>{}) << "the " << kind << " example does not compile";
      if (block.kind == ExampleKind::Bad) {
        EXPECT_FALSE(run.findings.empty()) << "the bad example gives no finding";
      } else {
        EXPECT_TRUE(run.findings.empty()) << "the good example gives " << ::testing::PrintToString(run.findings);
      }
    }
  }
}

}  // namespace
}  // namespace zandrel::docs
