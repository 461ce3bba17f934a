// Automatic configuration of a workspace folder that has no build file: the
// folder walk (with .gitignore and the skip rules for tool folders), a cheap
// token-level summary of every source, and from those summaries the include
// folders, the files compiled on their own and their compile order.
//
// The module is called `auto` in the project's vocabulary; `auto` being a C++
// keyword, its namespace is `zandrel::autocfg`.
#ifndef ZANDREL_PROJECT_AUTO_H
#define ZANDREL_PROJECT_AUTO_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "project/project.h"

namespace zandrel::autocfg {

inline constexpr std::string_view kLogTarget = "zan_project::auto";

// At most this many source files are collected by one configuration.
inline constexpr std::size_t kFileLimit = 50'000;
// Read limits of .gitignore and of one source file.
inline constexpr std::uint64_t kGitignoreLimit = 16ull * 1024 * 1024;
inline constexpr std::uint64_t kSourceLimit = 1024ull * 1024 * 1024;

// ---------------------------------------------------------------------------
// Source-file summary

// What the token scan of one file found (no preprocessing, no parsing).
struct SourceSummary {
  std::vector<std::string> include_names;           // base name of every string include
  std::vector<std::string> include_paths;           // includes with a folder part, "/" separated
  std::vector<std::string> plain_includes;          // includes without a folder part
  std::vector<std::string> packages;                // declared packages, in order
  std::vector<std::string> unconditional_includes;  // base names outside conditionals (guards aside)
  std::set<std::string> scoped_names;               // identifiers directly followed by "::"
  std::uint64_t define_count = 0;
  std::uint64_t declaration_count = 0;
  bool top_level_statements = false;  // a procedural block outside every design element

  bool operator==(const SourceSummary&) const = default;
};

// Summarises a text from its tokens alone; never fails.
SourceSummary scan_file(std::string_view text);

// Reads one file (an unreadable file, or any file once the build is
// cancelled, reads as empty) and summarises it; counts one `done`.
std::pair<std::string, SourceSummary> scan_job(const std::string& path, project::BuildProgress& progress);

// ---------------------------------------------------------------------------
// .gitignore

struct IgnorePattern {
  std::string pattern;
  bool dir_only = false;  // the line ended with "/"
  bool negated = false;   // the line began with "!"
  bool subtree = false;   // the line ended with "/**"
  bool operator==(const IgnorePattern&) const = default;
};

// The patterns of one .gitignore text, in file order.
std::vector<IgnorePattern> parse_gitignore(std::string_view text);
// The patterns of `root`/.gitignore; none when it cannot be read.
std::vector<IgnorePattern> read_gitignore(const std::string& root);
// "!" when negated, the pattern, "/" when folder-only, "/**" for a subtree.
std::string render_pattern(const IgnorePattern& pattern);
// Whether `path` (below `root`) is ignored; `is_dir` tells a folder.
bool ignored(const std::vector<IgnorePattern>& patterns, std::string_view root, std::string_view path, bool is_dir);

// ---------------------------------------------------------------------------
// Compile roots, include folders and compile order

struct RootFacts {
  std::set<std::string> used_names;  // scoped names of the root and all it includes
  std::uint64_t define_total = 0;
  std::uint64_t declaration_total = 0;
};

struct CompilePlan {
  std::vector<std::string> found_include_dirs;
  std::vector<std::size_t> compile_roots;               // indexes into the input, ascending
  std::map<std::string, std::size_t> package_definer;   // package name → root index
  std::map<std::size_t, RootFacts> facts;               // root index → facts
  std::set<std::string> all_include_names;
  std::vector<std::size_t> compile_order;               // root indexes
  std::vector<std::string> files;                       // paths of compile_order
};

using Summaries = std::vector<std::pair<std::string, SourceSummary>>;

// Decides the include folders, roots and compile order of the found files;
// logs the report when debug logging is on.
CompilePlan plan(const Summaries& files);

// A header (vh, svh, svi) is never compiled alone.
bool is_header(std::string_view path);

// Orders paths component by component, each component by its bytes.
bool path_less(std::string_view a, std::string_view b);

// ---------------------------------------------------------------------------
// The configuration

struct WalkResult {
  std::vector<std::string> files;  // in walk order
  std::size_t folders = 0;         // folders visited
  bool limit_reached = false;
  bool completed = false;  // the stack ran empty
};

// Walks `root` last in, first out, collecting source files.
WalkResult walk(const std::string& root, const std::vector<IgnorePattern>& patterns,
                project::BuildProgress& progress, std::size_t file_limit = kFileLimit);

// The UVM package file and include folder to add, when the sources use UVM
// and the folder does not hold it itself.
struct UvmAddition {
  std::string package_file;
  std::string include_dir;
};
std::optional<UvmAddition> uvm_library(const CompilePlan& plan, const Summaries& files,
                                       const project::BuildVariables& variables);

struct ConfigureOptions {
  std::size_t file_limit = kFileLimit;
};

// Configures `root` automatically: one invocation, mode "default",
// auto-configured, with the configured files and include folders. Never fails.
project::BuildInvocation configure(const std::string& root, const project::BuildVariables& variables,
                                   project::BuildProgress& progress, const ConfigureOptions& options = {});

}  // namespace zandrel::autocfg

#endif  // ZANDREL_PROJECT_AUTO_H
