// The GitHub Actions job that README.md shows works in a user's repository,
// which is not zandrel's: its install steps name only what the runner and
// the steps before them provide (zandrel is cloned and built outside the
// checkout, with a target of zandrel's own Makefile), its lint step uses the
// rulesets of the baseline command above it, and that lint step, run with
// the built program in a copy of examples/fifo that is a git repository of
// its own with an origin, passes on the baseline and fails on a new finding
// of the branch alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "docs_support.h"
#include "fifo_program_support.h"
#include "program_support.h"
#include "project/fs_fixture.h"
#include "server/lint_cmd/lint_cmd.h"

namespace zandrel::server {
namespace {

namespace stdfs = std::filesystem;
using zandrel::testing::read_file;

// The commands of the `run:` steps of the README's one yaml block, in order.
std::vector<std::string> ci_job_run_steps() {
  std::vector<std::string> steps;
  int blocks = 0;
  for (const auto& block :
       zandrel::testing::fenced_blocks(read_file((zandrel::testing::checkout_folder() / "README.md").string()))) {
    if (block.language != "yaml") continue;
    ++blocks;
    std::istringstream in(block.text);
    for (std::string line; std::getline(in, line);) {
      const std::size_t at = line.find("- run: ");
      if (at != std::string::npos) steps.push_back(line.substr(at + 7));
    }
  }
  EXPECT_EQ(blocks, 1) << "README.md shows one GitHub Actions job";
  return steps;
}

// The words of a command, quotes removed ("a b" and 'a b' are one word).
std::vector<std::string> ci_job_words(const std::string& command) {
  std::vector<std::string> words;
  std::string word;
  bool any = false;
  char quote = 0;
  for (const char c : command) {
    if (quote != 0) {
      if (c == quote)
        quote = 0;
      else
        word += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
      any = true;
    } else if (c == ' ') {
      if (any || !word.empty()) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
    }
  }
  if (any || !word.empty()) words.push_back(word);
  return words;
}

// The commands of a step, split at "&&".
std::vector<std::string> ci_job_commands(const std::string& step) {
  std::vector<std::string> commands;
  std::size_t start = 0;
  for (std::size_t at = step.find("&&"); at != std::string::npos; at = step.find("&&", start)) {
    commands.push_back(step.substr(start, at - start));
    start = at + 2;
  }
  commands.push_back(step.substr(start));
  return commands;
}

// The value of `--rulesets` in a command; empty when it has none.
std::string ci_job_rulesets(const std::string& command) {
  const std::vector<std::string> words = ci_job_words(command);
  const auto at = std::find(words.begin(), words.end(), "--rulesets");
  return at == words.end() || at + 1 == words.end() ? std::string() : *(at + 1);
}

// The README's command that writes the baseline (a line of its sh blocks).
std::string ci_job_baseline_command() {
  for (const auto& block :
       zandrel::testing::fenced_blocks(read_file((zandrel::testing::checkout_folder() / "README.md").string())))
    if (block.language == "sh")
      for (const std::string& command : zandrel::testing::block_commands(block.text))
        if (command.find("--write-baseline") != std::string::npos) return command;
  return {};
}

int ci_job_shell(const std::string& line, const std::string& folder, const std::string& log) {
  return zandrel::testing::run_program({"sh", "-c", "cd " + zandrel::testing::shell_quoted(folder) + " && " + line}, {},
                                       log, std::chrono::seconds(300));
}

TEST(DocsCiJob, TheInstallStepsNameOnlyWhatTheRunnerAndTheJobProvide) {
  const std::vector<std::string> steps = ci_job_run_steps();
  ASSERT_FALSE(steps.empty());
  const stdfs::path checkout = zandrel::testing::checkout_folder();
  const std::string makefile = read_file((checkout / "Makefile").string());
  const std::size_t release_at = makefile.find("RELEASE_DIR := ");
  ASSERT_NE(release_at, std::string::npos);
  const std::string release_dir = makefile.substr(release_at + 15, makefile.find('\n', release_at) - release_at - 15);

  zandrel::testing::TempDir scratch;
  // A user's repository: the example project and nothing of zandrel's.
  const std::string user = zandrel::testing::copy_fifo_example(scratch / "user");
  std::vector<std::string> clones;  // folders the job cloned zandrel into
  bool installed = false;
  for (const std::string& step : steps) {
    if (step.starts_with("zandrel-server ")) {
      EXPECT_TRUE(installed) << "the job runs zandrel-server before a step puts it on the PATH";
      continue;
    }
    for (const std::string& command : ci_job_commands(step)) {
      const std::vector<std::string> words = ci_job_words(command);
      ASSERT_FALSE(words.empty()) << step;
      const std::string& tool = words[0];
      SCOPED_TRACE(command);
      if (tool == "apt-get") continue;
      if (tool == "git" && words.size() > 1 && words[1] == "config") continue;
      if (tool == "git" && words.size() > 1 && words[1] == "clone") {
        // zandrel's own repository, into a folder outside the checkout.
        EXPECT_NE(std::find(words.begin(), words.end(), std::string(lint_cmd::kInformationUri) + ".git"), words.end());
        EXPECT_TRUE(words.back().starts_with("$RUNNER_TEMP/")) << words.back();
        clones.push_back(words.back());
        continue;
      }
      if (tool == "make") {
        // Never a target of the user's repository: make runs in the clone,
        // on a target of zandrel's Makefile.
        ASSERT_GE(words.size(), 4u);
        EXPECT_EQ(words[1], "-C");
        EXPECT_NE(std::find(clones.begin(), clones.end(), words[2]), clones.end()) << words[2] << " was not cloned";
        const std::string log = scratch / "make.log";
        EXPECT_NE(ci_job_shell("make -n " + words[3] + " 2>/dev/null >/dev/null", user, log), 0)
            << "the user's repository has no Makefile of zandrel's";
        EXPECT_EQ(ci_job_shell("make -n -C " + zandrel::testing::shell_quoted(checkout.string()) + " " + words[3] +
                                   " >/dev/null",
                               user, log),
                  0)
            << words[3] << " is no target of zandrel's Makefile: " << read_file(log);
        continue;
      }
      if (tool == "echo") {
        // The folder the release build writes the program to, on the PATH.
        ASSERT_EQ(words.size(), 4u);
        EXPECT_EQ(words[2], ">>");
        EXPECT_EQ(words[3], "$GITHUB_PATH");
        bool built_there = false;
        for (const std::string& clone : clones) built_there = built_there || words[1] == clone + "/" + release_dir;
        EXPECT_TRUE(built_there) << words[1] << " is not where the release build puts zandrel-server";
        installed = built_there;
        continue;
      }
      ADD_FAILURE() << tool << " is not a command the job provides";
    }
  }
  EXPECT_TRUE(installed);
  EXPECT_FALSE(clones.empty());
}

TEST(DocsCiJob, TheLintStepRunsInAUsersRepositoryWithTheBaselinesRulesets) {
  ASSERT_FALSE(zandrel::testing::tested_program().empty()) << "ZANDREL_TEST_BINARY names no program";
  ASSERT_TRUE(zandrel::testing::on_path("git")) << "git is not installed (scripts/setup.sh installs it)";
  const std::vector<std::string> steps = ci_job_run_steps();
  std::vector<std::string> lint_steps;
  for (const std::string& step : steps)
    if (step.starts_with("zandrel-server lint ")) lint_steps.push_back(step);
  ASSERT_EQ(lint_steps.size(), 1u);
  const std::string lint_step = lint_steps[0];

  // The baseline the job reads is written as the README says, with the
  // rulesets the lint step uses.
  std::string baseline_command = ci_job_baseline_command();
  ASSERT_FALSE(baseline_command.empty());
  EXPECT_EQ(ci_job_rulesets(lint_step), ci_job_rulesets(baseline_command));
  EXPECT_FALSE(ci_job_rulesets(lint_step).empty());
  for (const auto& [from, to] :
       std::vector<std::pair<std::string, std::string>>{{"examples/fifo/", ""}, {"examples/fifo", "."}}) {
    for (std::size_t at = baseline_command.find(from); at != std::string::npos; at = baseline_command.find(from, at))
      baseline_command.replace(at, from.size(), to);
  }
  std::string readme = read_file((zandrel::testing::checkout_folder() / "README.md").string());
  std::replace(readme.begin(), readme.end(), '\n', ' ');
  EXPECT_NE(readme.find("(`" + baseline_command + "`)"), std::string::npos)
      << "the README names the user's baseline command " << baseline_command;

  zandrel::testing::TempDir scratch;
  const std::string log = scratch / "git.log";
  const std::string git = "git -c user.name=ci -c user.email=ci@example.com ";
  const std::string path =
      "export PATH=" +
      zandrel::testing::shell_quoted(stdfs::path(zandrel::testing::tested_program()).parent_path().string()) +
      ":\"$PATH\"; ";
  // The user's repository, its project at the top, pushed to an origin.
  ASSERT_EQ(ci_job_shell("git init -q --bare -b main origin.git", scratch.path(), log), 0) << read_file(log);
  const std::string user = zandrel::testing::copy_fifo_example(scratch / "user");
  ASSERT_EQ(ci_job_shell("git init -q -b main .", user, log), 0) << read_file(log);
  EXPECT_EQ(ci_job_shell(path + baseline_command, user, log), 1) << read_file(log);
  ASSERT_TRUE(stdfs::exists(user + "/lint-baseline.json")) << read_file(log);
  ASSERT_EQ(ci_job_shell(git + "add -A && " + git + "commit -q -m project && " + git + "push -q ../origin.git main",
                         user, log),
            0)
      << read_file(log);

  // The job's checkout: a clone, on a branch with a new function.
  ASSERT_EQ(ci_job_shell(git + "clone -q origin.git checkout", scratch.path(), log), 0) << read_file(log);
  const std::string checkout = scratch / "checkout";
  ASSERT_EQ(ci_job_shell(git + "checkout -q -b feature", checkout, log), 0) << read_file(log);
  const std::string job = path + lint_step;
  EXPECT_EQ(ci_job_shell(job, checkout, log), 0) << read_file(log);
  EXPECT_EQ(read_file(log).find("::"), std::string::npos) << read_file(log);
  EXPECT_TRUE(stdfs::exists(checkout + "/zandrel.sarif"));

  const std::string pkg = checkout + "/tb/fifo_tb_pkg.sv";
  std::string text = read_file(pkg);
  const std::size_t end = text.rfind("endpackage");
  ASSERT_NE(end, std::string::npos);
  text.insert(end,
              "  function automatic int unsigned fifo_words_left(int unsigned used);\n"
              "    return DEPTH - used;\n"
              "  endfunction\n");
  zandrel::testing::write_text_file(pkg, text);
  ASSERT_EQ(ci_job_shell(git + "commit -q -a -m 'words left'", checkout, log), 0) << read_file(log);
  EXPECT_EQ(ci_job_shell(job, checkout, log), 1) << read_file(log);
  const std::string printed = read_file(log);
  const std::string annotations = zandrel::testing::lines_holding(printed, "::");
  EXPECT_NE(annotations.find("::warning file=tb/fifo_tb_pkg.sv,title=end-label/FMT-6,line=133"), std::string::npos)
      << printed;
  for (std::istringstream lines(annotations); std::getline(lines, text);)
    EXPECT_NE(text.find("file=tb/fifo_tb_pkg.sv,"), std::string::npos) << "only the branch's lines: " << text;

  // With the rulesets of the old job the same change went through unseen.
  std::string narrower = job;
  narrower.replace(narrower.find(ci_job_rulesets(lint_step)), ci_job_rulesets(lint_step).size(), "recommended");
  EXPECT_EQ(ci_job_shell(narrower, checkout, log), 0) << read_file(log);
}

}  // namespace
}  // namespace zandrel::server
