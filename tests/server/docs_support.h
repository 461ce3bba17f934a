// The user documentation as the tests read it: the checkout's folder, the
// pages (README.md and the topic pages in docs/) and the fenced blocks of a
// Markdown page. Example commands are the lines of ```sh blocks; every one
// of them starts with `zandrel-server ` and runs in the examples test.
#ifndef ZANDREL_TESTS_SERVER_DOCS_SUPPORT_H
#define ZANDREL_TESTS_SERVER_DOCS_SUPPORT_H

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "program_support.h"

namespace zandrel::testing {

// The folder of the checkout the tests were built from.
inline std::filesystem::path checkout_folder() {
  return std::filesystem::weakly_canonical(std::filesystem::path(ZANDREL_FIXTURES) / ".." / "..");
}

// README.md and every page directly in docs/, as paths relative to the
// checkout, sorted. The rule pages in docs/lint and the printed texts in
// docs/generated are written by the program and hold no example commands.
inline std::vector<std::string> documentation_pages() {
  const std::filesystem::path root = checkout_folder();
  std::vector<std::string> pages = {"README.md"};
  for (const auto& entry : std::filesystem::directory_iterator(root / "docs"))
    if (entry.is_regular_file() && entry.path().extension() == ".md")
      pages.push_back("docs/" + entry.path().filename().string());
  std::sort(pages.begin(), pages.end());
  return pages;
}

struct FencedBlock {
  std::string language;  // the word after the opening fence; empty when none
  std::string text;      // the lines between the fences, each ending in "\n"
  int line = 0;          // 1-based line of the opening fence
};

// The ``` blocks of a Markdown text, in order; an unclosed block runs to the end.
inline std::vector<FencedBlock> fenced_blocks(const std::string& markdown) {
  std::vector<FencedBlock> blocks;
  std::istringstream in(markdown);
  // A fence is a run of three or more backticks or tildes; the block ends at
  // a run of the same character at least as long, so a block can show
  // output that holds a shorter fence.
  std::string fence;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    const char mark = line.empty() ? '\0' : line[0];
    const std::size_t run = mark == '`' || mark == '~' ? line.find_first_not_of(mark) : 0;
    const std::size_t length = run == std::string::npos ? line.size() : run;
    if (length >= 3) {
      if (!fence.empty() && mark == fence[0] && length >= fence.size() && line.find_first_not_of(mark) == std::string::npos) {
        fence.clear();
        continue;
      }
      if (fence.empty()) {
        fence = line.substr(0, length);
        std::string language = line.substr(length);
        language = language.substr(0, language.find(' '));
        blocks.push_back(FencedBlock{language, "", number});
        continue;
      }
    }
    if (!fence.empty()) blocks.back().text += line + "\n";
  }
  return blocks;
}

// The commands of a ```sh block: lines joined across a trailing "\", runs
// of blanks made one, blank lines and "#" comment lines left out.
inline std::vector<std::string> block_commands(const std::string& text) {
  std::vector<std::string> commands;
  std::istringstream in(text);
  std::string pending;
  for (std::string line; std::getline(in, line);) {
    const bool continued = !line.empty() && line.back() == '\\';
    if (continued) line.pop_back();
    pending += line + " ";
    if (continued) continue;
    std::string command;
    std::istringstream words(pending);
    for (std::string word; words >> word;) command += (command.empty() ? "" : " ") + word;
    pending.clear();
    if (!command.empty() && command.front() != '#') commands.push_back(command);
  }
  return commands;
}

}  // namespace zandrel::testing

#endif  // ZANDREL_TESTS_SERVER_DOCS_SUPPORT_H
