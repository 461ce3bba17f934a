// Every example command of README.md and docs/ runs as the pages say: the
// lines of their ```sh blocks are taken from the pages, each must have a row
// in the table below (and each row a line in some page), and each runs with
// `zandrel-server` on the PATH in a scratch folder laid out like the
// checkout (examples/fifo and docs/check-queries.txt, committed to a git
// branch `main`), in the table's order, so that a command that writes a file
// (a baseline, a SARIF log) comes before the commands that read it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "docs_support.h"
#include "program_support.h"
#include "project/fs_fixture.h"

namespace zandrel::server {
namespace {

namespace stdfs = std::filesystem;
using zandrel::testing::read_file;

struct DocumentedCommand {
  const char* command;  // as the page writes it
  int exit_code;
  const char* output;  // a piece of what it prints (both streams)
};

// The table, in run order.
constexpr DocumentedCommand kDocumentedCommands[] = {
    // README.md
    {"zandrel-server check examples/fifo", 0, "zandrel check: 0 errors, 0 warnings"},
    {"zandrel-server check examples/fifo --hover examples/fifo/tb/fifo_tb_pkg.sv:67:40", 0,
     "function void fifo_monitor::check_pop(word_t got)"},
    {"zandrel-server lint examples/fifo", 0, "zandrel lint: 0 finding(s) (0 errors, 0 warnings"},
    {"zandrel-server lint examples/fifo --rulesets recommended,wuxo --format sarif --output lint.sarif", 1,
     "0 errors, 71 warnings"},
    {"zandrel-server lint examples/fifo --rulesets recommended,wuxo --write-baseline examples/fifo/lint-baseline.json",
     1, "baseline of 71 finding(s) written to examples/fifo/lint-baseline.json"},
    {"zandrel-server lint examples/fifo --rulesets recommended,wuxo --baseline examples/fifo/lint-baseline.json "
     "--format github --output-sarif zandrel.sarif",
     0, "0 suppressed, 71 in the baseline"},
    {"zandrel-server lint examples/fifo --rulesets recommended,wuxo --changed-since main --format sarif "
     "--output-sarif zandrel.sarif",
     0, "\"name\": \"Zandrel Lint\""},
    // docs/build-files.md
    {"zandrel-server check examples/fifo --log-level debug", 0,
     "build: invocation 1 (mode default): 6 files, 1 include directories"},
    {"zandrel-server check examples/fifo --build auto --log-level debug", 0,
     "auto-configuration: 6 files to compile, 3 include directories"},
    // docs/check.md
    {"zandrel-server check examples/fifo --goto examples/fifo/tb/fifo_tb_pkg.sv:67:40", 0,
     "/examples/fifo/tb/fifo_tb_pkg.sv:72:19"},
    {"zandrel-server check examples/fifo --refs examples/fifo/rtl/fifo_pkg.sv:6:34", 0,
     "/examples/fifo/rtl/sync_fifo.sv:18:3"},
    {"zandrel-server check examples/fifo --impl examples/fifo/lib/mini_uvm_pkg.sv:29:10", 0,
     "/examples/fifo/tb/fifo_tb_pkg.sv:110:9"},
    {"zandrel-server check examples/fifo --calls examples/fifo/tb/fifo_tb_pkg.sv:72:19", 0,
     "  <- run_phase (task fifo_tb_pkg::fifo_monitor)"},
    {"zandrel-server check examples/fifo --sig examples/fifo/tb/fifo_tb_pkg.sv:67:46", 0, "check_pop(word_t got)"},
    {"zandrel-server check examples/fifo --complete examples/fifo/tb/fifo_tb_pkg.sv:125:14", 0,
     "transaction_id [Some(FIELD)] int unsigned transaction_id"},
    {"zandrel-server check examples/fifo --expand examples/fifo/tb/fifo_tb_pkg.sv:75:10", 0,
     "  mu_report_server::error_count++;"},
    {"zandrel-server check examples/fifo --outline examples/fifo/tb/fifo_tb_pkg.sv", 0,
     "  fifo_driver [CLASS] extends mu_driver #(fifo_item)"},
    {"zandrel-server check examples/fifo --structure examples/fifo/rtl/sync_fifo.sv", 0,
     "    Depth [parameter] int unsigned"},
    {"zandrel-server check examples/fifo --symbols fifo_", 0, "fifo_monitor [CLASS]"},
    {"zandrel-server check examples/fifo --files -", 0, "/examples/fifo/lib/mini_uvm_macros.svh"},
    {"zandrel-server check examples/fifo --context examples/fifo/tb/fifo_tb_pkg.sv", 0, "\"root_role\": \"top\""},
    {"zandrel-server check examples/fifo --loads examples/fifo/tb/fifo_if.sv:7:10", 0,
     "connections wdata of dut (input) | tb_top.sv:14"},
    {"zandrel-server check examples/fifo --checks examples/fifo/tb/fifo_if.sv:7:10", 0, "wdata (variable): 0 hits"},
    {"zandrel-server check examples/fifo --hier -", 0, "\"definition\": \"sync_fifo\""},
    {"zandrel-server check examples/fifo --format \"$PWD/examples/fifo/rtl/fifo_pkg.sv\"", 0,
     "  typedef logic [DATA_WIDTH-1:0] word_t;\nendpackage"},
    {"zandrel-server check examples/fifo --format-check", 0, "format: 7 files"},
    {"zandrel-server check examples/fifo -q --goto examples/fifo/tb/fifo_tb_pkg.sv:67:40", 0,
     "== --goto examples/fifo/tb/fifo_tb_pkg.sv:67:40\n"},
    {"zandrel-server check examples/fifo -q --queries docs/check-queries.txt --query-timeout 30", 0,
     "== --refs examples/fifo/rtl/fifo_pkg.sv:6:34"},
    {"zandrel-server check examples/fifo --write-check 3 --seed 1", 0, "3 renames, 0 refused"},
    {"zandrel-server check examples/fifo --fuzz-edits 10 --seed 1", 0, "10 edits in 10 steps, 0 finding(s)"},
    // docs/lint.md
    {"zandrel-server lint --list-rules", 0, "end-label "},
    {"zandrel-server lint --explain end-label", 0, "Style guide: FMT-6"},
    {"zandrel-server lint examples/fifo --rulesets recommended,wuxo --rule end-label=error", 1,
     "11:3: error: `endclass` has no label"},
    {"zandrel-server lint examples/fifo --rulesets recommended,wuxo --format github", 1,
     "::warning file=examples/fifo/lib/mini_uvm_pkg.sv,title=end-label/FMT-6,line=11"},
    {"zandrel-server lint examples/fifo --rulesets recommended,wuxo --format json --output lint-report.json "
     "--output-sarif lint.sarif --stats",
     1, "zandrel lint: build "},
    {"zandrel-server lint examples/fifo --print-config examples/fifo/rtl/fifo_pkg.sv", 0,
     "rulesets: recommended (default)"},
    {"zandrel-server lint --schema", 0, "\"$schema\": \"http://json-schema.org/draft-07/schema#\""},
    {"zandrel-server lint examples/fifo --rulesets recommended,wuxo --baseline examples/fifo/lint-baseline.json", 0,
     "0 finding(s) (0 errors, 0 warnings, 0 info, 0 hints), 0 suppressed, 71 in the baseline"},
};

// The sh blocks whose following text block is exactly what their commands
// print, one after the other (both streams), by page and the block's first
// command. A "…" or "..." line of the text block stands for any run of
// lines; "/home/you/zandrel" stands for the checkout.
struct ShownOutput {
  const char* page;
  const char* first_command;
};
constexpr ShownOutput kShownOutputs[] = {
    {"README.md", "zandrel-server lint examples/fifo"},
};

// Whether the lines of `printed` are those of `shown`, where a "…" or "..."
// line of `shown` matches any run of lines.
bool docs_examples_output_matches(const std::vector<std::string>& shown, std::size_t at,
                                  const std::vector<std::string>& printed, std::size_t from) {
  if (at == shown.size()) return from == printed.size();
  if (shown[at] == "…" || shown[at] == "...") {
    for (std::size_t skip = from; skip <= printed.size(); ++skip)
      if (docs_examples_output_matches(shown, at + 1, printed, skip)) return true;
    return false;
  }
  return from < printed.size() && shown[at] == printed[from] &&
         docs_examples_output_matches(shown, at + 1, printed, from + 1);
}

std::vector<std::string> docs_examples_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs a shell command line in `folder`; its exit status, with both output
// streams in `output`.
int docs_examples_shell(const std::string& line, const std::string& folder, const std::string& output) {
  return zandrel::testing::run_program({"sh", "-c", "cd '" + folder + "' && " + line}, {}, output,
                                       std::chrono::seconds(300));
}

// The lines of every ```sh block, in page order, each once; and what is
// wrong with the blocks (a sh line that is no `zandrel-server` command, a
// command hidden in a shell block the test does not run).
std::vector<std::string> docs_examples_documented(std::vector<std::string>& faults) {
  std::vector<std::string> commands;
  const stdfs::path root = zandrel::testing::checkout_folder();
  for (const std::string& page : zandrel::testing::documentation_pages()) {
    for (const auto& block : zandrel::testing::fenced_blocks(read_file((root / page).string()))) {
      const bool runs = block.language == "sh";
      const bool shell = block.language == "bash" || block.language == "shell" || block.language == "console";
      if (!runs && !shell) continue;
      for (const std::string& command : zandrel::testing::block_commands(block.text)) {
        const bool ours = command.rfind("zandrel-server ", 0) == 0;
        if (runs && !ours)
          faults.push_back(page + ":" + std::to_string(block.line) + ": a sh block holds only zandrel-server commands: " +
                           command);
        if (shell && ours)
          faults.push_back(page + ":" + std::to_string(block.line) + ": write example commands in a sh block: " +
                           command);
        if (runs && ours && std::find(commands.begin(), commands.end(), command) == commands.end())
          commands.push_back(command);
      }
    }
  }
  return commands;
}

TEST(DocsExamples, TheTableHoldsEveryDocumentedCommandAndNoOther) {
  std::vector<std::string> faults;
  const std::vector<std::string> documented = docs_examples_documented(faults);
  for (const std::string& fault : faults) ADD_FAILURE() << fault;
  std::set<std::string> rows;
  for (const DocumentedCommand& row : kDocumentedCommands) {
    EXPECT_TRUE(rows.insert(row.command).second) << "a second row for " << row.command;
    EXPECT_NE(std::find(documented.begin(), documented.end(), row.command), documented.end())
        << "no page shows this command any more: " << row.command;
  }
  for (const std::string& command : documented)
    EXPECT_TRUE(rows.contains(command)) << "a documented command has no row in kDocumentedCommands: " << command;
  EXPECT_GT(documented.size(), 10u);
}

TEST(DocsExamples, EveryDocumentedCommandRunsAsShown) {
  const char* program = std::getenv("ZANDREL_TEST_BINARY");
  ASSERT_NE(program, nullptr) << "ZANDREL_TEST_BINARY names no program (ctest sets it to the built zandrel-server)";
  ASSERT_TRUE(zandrel::testing::on_path("git")) << "git is not installed (scripts/setup.sh installs it)";
  const stdfs::path root = zandrel::testing::checkout_folder();
  zandrel::testing::TempDir scratch;
  const std::string folder = scratch.dir("checkout");
  stdfs::create_directories(stdfs::path(folder) / "examples");
  stdfs::create_directories(stdfs::path(folder) / "docs");
  stdfs::copy(root / "examples" / "fifo", stdfs::path(folder) / "examples" / "fifo", stdfs::copy_options::recursive);
  stdfs::copy_file(root / "docs" / "check-queries.txt", stdfs::path(folder) / "docs" / "check-queries.txt");
  const std::string log = scratch / "git.log";
  ASSERT_EQ(docs_examples_shell("git init -q -b main . && git add -A && git -c user.name=docs "
                                "-c user.email=docs@example.com commit -q -m examples",
                                folder, log),
            0)
      << read_file(log);

  const std::string path = "export PATH='" + stdfs::path(program).parent_path().string() + "':\"$PATH\"; ";
  std::map<std::string, std::string> outputs;
  for (const DocumentedCommand& row : kDocumentedCommands) {
    const std::string output = scratch / "output.txt";
    const int status = docs_examples_shell(path + row.command, folder, output);
    const std::string printed = read_file(output);
    outputs[row.command] = printed;
    EXPECT_EQ(status, row.exit_code) << row.command << "\n" << printed;
    EXPECT_NE(printed.find(row.output), std::string::npos)
        << row.command << "\nprints no \"" << row.output << "\":\n" << printed;
  }

  // The text blocks shown as the output of a sh block.
  for (const ShownOutput& shown : kShownOutputs) {
    const std::vector<zandrel::testing::FencedBlock> blocks =
        zandrel::testing::fenced_blocks(read_file((root / shown.page).string()));
    bool found = false;
    for (std::size_t i = 0; i + 1 < blocks.size(); ++i) {
      const std::vector<std::string> commands = zandrel::testing::block_commands(blocks[i].text);
      if (blocks[i].language != "sh" || commands.empty() || commands.front() != shown.first_command) continue;
      found = true;
      ASSERT_EQ(blocks[i + 1].language, "text") << shown.page << ":" << blocks[i].line << " shows no output";
      std::string printed;
      for (const std::string& command : commands) printed += outputs[command];
      std::string text = blocks[i + 1].text;
      for (std::size_t at = text.find("/home/you/zandrel"); at != std::string::npos;
           at = text.find("/home/you/zandrel", at + folder.size()))
        text.replace(at, std::string("/home/you/zandrel").size(), folder);
      EXPECT_TRUE(docs_examples_output_matches(docs_examples_lines(text), 0, docs_examples_lines(printed), 0))
          << shown.page << ":" << blocks[i + 1].line << " shows\n" << text << "where the commands print\n" << printed;
    }
    EXPECT_TRUE(found) << shown.page << " has no sh block that starts with " << shown.first_command;
  }
}

}  // namespace
}  // namespace zandrel::server
