// The build-file reader: a build file or argument file read word by word into
// the loader (options, plus options, plusargs, nested argument files, source
// files and patterns, the UVM library request and the +zandrel_ directives).
// Included from project.h.
#ifndef ZANDREL_PROJECT_READER_H
#define ZANDREL_PROJECT_READER_H

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "project/project.h"

namespace zandrel::project {

// ---------------------------------------------------------------------------
// Vocabulary. The order of each table decides which entry a suggestion names.

inline constexpr std::array<std::string_view, 15> kDashOptions = {
    "-f",   "-F",      "-file", "-incdir", "-define",  "-y",      "-v",      "-libext",
    "-top", "-setenv", "-uvm",  "-ovm",    "-uvmhome", "-makelib", "-endlib",
};

inline constexpr std::array<std::string_view, 6> kPlusOptions = {"incdir", "define", "undefine",
                                                                 "libext", "xmtop",  "nctop"};

// Simulator options whose next word is their value; both are skipped.
inline constexpr std::array<std::string_view, 50> kIgnoredOptions = {
    "-l",           "-log",         "-work",          "-timescale",   "-override_timescale",
    "-o",           "-L",           "-Mdir",          "-cm",          "-cm_dir",
    "-sv_lib",      "-sv_root",     "-reflib",        "-liblist",     "-xmlibdirname",
    "-cdslib",      "-hdlvar",      "-access",        "-input",       "-ntb_opts",
    "-P",           "-assert",      "-covfile",       "-covworkdir",  "-cuname",
    "-defparam",    "-libmap",      "-makelib",       "-pkgsearch",   "-lib",
    "-sv_liblist",  "-nclibdirname", "-xmlibdirpath", "-modelsimini", "-suppress",
    "-error",       "-warning",     "-note",          "-msgmode",     "-sverilog_ext",
    "-vlog_ext",    "-uvmhome",     "-Lf",            "-dpiheader",   "-cover",
    "-outf",        "-writetoplevels", "-ccflags",    "-ldflags",     "-dpicpppath",
};

// The names after "+zandrel_".
inline constexpr std::array<std::string_view, 15> kDirectives = {
    "init",   "init_auto",        "init_from_simlog", "setenv",         "env",
    "setenv_no_override", "undefine", "skip_compile", "compilation_root", "uvmhome_override",
    "uvm_home", "include_config", "test",             "switches",       "path_map",
};

// ---------------------------------------------------------------------------
// The reader

// Reads one build text into the loader: the Jinja pass when the text holds a
// tag, then every word in order. Relative paths are resolved from `base`
// until a +zandrel_compilation_root+ or the start of an invocation changes
// it. Never fails: every bad word becomes a problem.
void read_build_file(BuildLoader& loader, std::string_view file, std::string_view text, std::string_view base);

// The table entry suggested for a misspelled word: same first character
// (ASCII case ignored, leading "-" and "+" skipped), Levenshtein distance at
// most 1 for words of four or five characters and 2 for longer ones; the
// first such entry in table order. None for words shorter than four.
std::optional<std::string_view> closest_name(std::string_view word, std::span<const std::string_view> table);

// Levenshtein distance between two UTF-8 texts, counted in characters.
std::size_t levenshtein(std::string_view a, std::string_view b);

// Moves the current span onto the first occurrence of `value` in the current
// word at or after the value cursor; nothing changes when it is not there.
void locate_value(BuildLoader& loader, std::string_view value);

// The defines of the text after "+define+": split at each "+" that is followed
// by a letter or "_", outside quotes. "A=1+B=2" gives A=1 and B=2; "N=a+1"
// stays one define.
std::vector<std::string> split_defines(std::string_view text);

// ---------------------------------------------------------------------------
// Sources, include folders, defines and argument files

// A source file or file pattern; files of other languages are not added.
void add_sources(BuildLoader& loader, std::string_view file, std::uint32_t line, std::string_view word,
                 std::string_view base);
// An include folder or folder pattern.
void add_include_dirs(BuildLoader& loader, std::string_view file, std::uint32_t line, std::string_view word,
                      std::string_view base);
// One define, NAME or NAME=VALUE (the value's variables expanded).
void add_define(BuildLoader& loader, std::string_view text);

// At most this many argument files are open at once, and read per load.
inline constexpr std::uint32_t kMaxArgumentFileDepth = 33;
inline constexpr std::uint32_t kMaxArgumentFiles = 10'000;

// Reads a nested argument file named by `word` (resolved from `base`). Paths
// inside it are relative to its own folder when `own_folder`, else to the
// loader's compilation root.
void read_argument_file(BuildLoader& loader, std::string_view file, std::uint32_t line, std::string_view word,
                        std::string_view base, bool own_folder);

// Files of other languages (C, C++, objects, libraries, VHDL) by extension.
bool is_not_systemverilog(std::string_view path);

// Hover of a word that names one path: kind, path and whether it exists, how
// the word expanded and whether a path-map rule rewrote it.
std::string path_hover(const std::vector<std::pair<std::string, std::string>>& rules, std::string_view word,
                       std::string_view expanded, std::string_view path, std::string_view kind);
// Hover of a pattern: the number of matches and the first ten of them.
std::string pattern_hover(std::string_view word, std::string_view expanded, std::string_view pattern,
                          std::span<const std::string> matches, std::string_view kind);

// ---------------------------------------------------------------------------
// The UVM library

// Records a request for the UVM library in the pending invocation, or gives a
// pending one the folder named by `folder`.
void request_uvm(BuildLoader& loader, std::string_view file, std::uint32_t line,
                 std::optional<std::string_view> folder, std::string_view base);

// Settles and clears the pending request: finds the library folder (the
// request's, else UVM_HOME or ZANDREL_UVM_HOME) and inserts its package file
// and include folder where the request stood.
void uvm_library(BuildLoader& loader);

// The hooks of a load with every step filled in: UVM settling, automatic
// configuration and the simulation-log import.
LoaderHooks standard_hooks();

// ---------------------------------------------------------------------------
// Directives

// Handles +zandrel_NAME+VALUES: `values` are the non-empty "+" pieces after
// the name, `rest` the whole text after the second "+".
void handle_directive(BuildLoader& loader, std::string_view file, std::uint32_t line, std::string_view name,
                      const std::vector<std::string>& values, std::string_view rest, std::string_view base);

}  // namespace zandrel::project

#endif  // ZANDREL_PROJECT_READER_H
