// Reading simulator compile logs: the compile commands that a VCS, vlogan or
// vhdlan log (parsed-file lines and an echoed command line) or a Questa
// transcript (vlog and qverilog command lines) shows. A pure function of the
// text: no file is opened and no path is resolved.
#ifndef ZANDREL_PROJECT_SIMLOG_H
#define ZANDREL_PROJECT_SIMLOG_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

namespace zandrel::simlog {

// One compile command of a log.
struct CompileCommand {
  std::vector<std::string> design_files;    // "Parsing design file" lines, each once
  std::vector<std::string> library_files;   // "Parsing library file" lines, each once
  std::vector<std::string> included_files;  // "Parsing included file" lines, each once
  std::vector<std::string> defines;         // NAME or NAME=VALUE, as written, each once
  std::vector<std::string> include_dirs;    // each once
  std::string tool;                         // vcs, vlogan, vhdlan, vlog, qverilog; empty when none
  std::vector<std::string> arguments;       // the words after the tool word (quotes kept)
  bool has_command_line = false;
  bool operator==(const CompileCommand&) const = default;
};

// A list with the set of its texts, so that each text is appended once.
struct UniqueList {
  std::vector<std::string> items;
  boost::unordered_flat_set<std::string> seen;
};

// The record being collected.
struct PendingCommand {
  UniqueList design_files, library_files, included_files, defines, include_dirs;
  std::string tool;
  std::vector<std::string> arguments;
  bool pending = false;  // a command line was seen for it
};

// The compile commands of a log, in log order. Never fails; a log without
// anything recognisable gives one empty record.
std::vector<CompileCommand> read_simlog(std::string_view text);

// The canonical tool name of a word ("/usr/bin/vcs", "vcs.exe", "\"vlog\"").
std::optional<std::string> is_compile_command(std::string_view word);

// The words of the compile command on a line, or none.
std::optional<std::vector<std::string>> command_words(std::string_view line);

// The path of a "Parsing <kind> file '<path>'" line.
std::optional<std::string> parsed_file(std::string_view line, std::string_view kind);

// The "+"-separated parts of a text; quotes group and are dropped.
std::vector<std::string> split_plus(std::string_view text);

void push_unique(UniqueList& list, std::string_view text);

CompileCommand finish_command(PendingCommand&& record);

}  // namespace zandrel::simlog

#endif  // ZANDREL_PROJECT_SIMLOG_H
