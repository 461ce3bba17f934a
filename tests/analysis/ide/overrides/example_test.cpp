// The implement action on a copy of the FIFO example whose environment base
// class is made virtual with pure methods: applied as the editor applies it,
// the file still builds without new problems, and the action is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "analysis/ide/diagnostics/diagnostics.h"
#include "analysis/ide/ide.h"
#include "analysis/ide/overrides/overrides.h"
#include "analysis/ide/loaded_folder.h"
#include "project/fs_fixture.h"

namespace zandrel::overrides {
namespace {

// Binary mode keeps the line ends as they are on disk, so offsets found in the string are offsets
// in the file. A file that cannot be opened gives an empty string, not an error.
std::string read_example_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The byte offset of an editor position in an ASCII text.
std::size_t example_offset(std::string_view text, span::Position p) {
  std::size_t at = 0;
  for (std::uint32_t line = 0; line < p.line; ++line) at = text.find('\n', at) + 1;
  return at + p.character;
}

// File and position are left out, so problems that only move down when text is inserted still
// compare equal. Repeated texts are kept, so one more of the same kind shows up as a difference.
std::vector<std::string> problem_texts(const world::World& w) {
  std::vector<std::string> out;
  for (const FileId f : world::compiled_files(w))
    for (const Problem& p : diagnostics::file_problems(w, f, true))
      out.push_back(std::string(p.code) + " " + p.message);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ImplementActionExample, FifoEnvironmentImplementsItsBase) {
  zandrel::testing::TempDir dir;
  const std::filesystem::path example = std::filesystem::path(ZANDREL_FIXTURES) / ".." / ".." / "examples" / "fifo";
  std::filesystem::copy(example, dir.path(), std::filesystem::copy_options::recursive);
  const std::string root = std::filesystem::canonical(dir.path()).string();

  const std::string lib_path = root + "/lib/mini_uvm_pkg.sv";
  std::string lib = read_example_file(lib_path);
  const std::string plain_env = "  class mu_env extends mu_component;\n";
  // Stops here if the example's class header is worded differently, since `replace` throws when
  // given `npos`.
  ASSERT_NE(lib.find(plain_env), std::string::npos);
  lib.replace(lib.find(plain_env), plain_env.size(),
              "  virtual class mu_env extends mu_component;\n"
              "    // Checks the environment's configuration before the run.\n"
              "    pure virtual function bit check_config(input int unsigned max_errors = 0);\n"
              "    pure virtual task wait_idle(int cycles);\n");
  // The temporary stream closes at the end of this statement, so the new text is written out
  // before the folder is built.
  std::ofstream(lib_path, std::ios::binary) << lib;

  auto store = std::make_shared<vfs::Vfs>();
  const world::World before = ide::testing::build_folder(root, store);
  // The baseline for the comparison at the end, which asks for no change in the problems rather
  // than for none at all.
  const std::vector<std::string> problems_before = problem_texts(before);

  const std::string tb_path = root + "/tb/fifo_tb_pkg.sv";
  const std::string tb = read_example_file(tb_path);
  const FileId tb_file = *store->lookup(tb_path);
  const auto cursor = static_cast<std::uint32_t>(tb.find("mon = new(\"mon\", this);"));
  const std::optional<ImplementAction> action = implement_actions(before, tb_file, cursor);
  ASSERT_TRUE(action.has_value());
  EXPECT_EQ(action->title, "Implement 2 pure virtual methods (check_config, wait_idle)");

  const std::optional<ide::WorkspaceEdit> edit = ide::workspace_edit(before, action->edits);
  ASSERT_TRUE(edit.has_value());
  ASSERT_EQ(edit->document_changes.size(), 1u);
  ASSERT_EQ(edit->document_changes[0].edits.size(), 1u);
  const ide::TextEdit& change = edit->document_changes[0].edits[0];
  std::string edited = tb;
  // Both ends are measured in the unedited `tb`, and a pure insertion gives a length of 0. With
  // exactly one edit, no earlier replacement can have shifted these offsets.
  const std::size_t from = example_offset(tb, change.range.start);
  edited.replace(from, example_offset(tb, change.range.end) - from, change.new_text);

  // The new methods stand between the last member and `endclass`, without `pure`, with the default
  // argument kept and with empty bodies.
  const std::string implemented =
      "      mon.vif = vif;\n"
      "    endfunction\n"
      "\n"
      "    virtual function bit check_config(input int unsigned max_errors = 0);\n"
      "    endfunction\n"
      "\n"
      "    virtual task wait_idle(int cycles);\n"
      "    endtask\n"
      "  endclass\n";
  EXPECT_NE(edited.find(implemented), std::string::npos) << edited;

  // The edit goes into the store only, so the second build has to share that store to see it.
  store->set_text(tb_path, std::make_shared<const std::string>(edited), 2);
  const world::World after = ide::testing::build_folder(root, store);
  EXPECT_EQ(problem_texts(after), problems_before);
  // The old cursor still fits, because the methods were inserted after it, at the end of its
  // class.
  EXPECT_FALSE(implement_actions(after, tb_file, cursor).has_value());
}

}  // namespace
}  // namespace zandrel::overrides
