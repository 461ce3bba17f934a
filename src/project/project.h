// The build description of a workspace folder (`Project`) with its records,
// the state of one load (`BuildLoader`) that the build-file readers write
// into, and the shared progress record of a build (`BuildProgress`).
#ifndef ZANDREL_PROJECT_PROJECT_H
#define ZANDREL_PROJECT_PROJECT_H

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace zandrel::fsx {
class FolderChecks;
}

namespace zandrel::project {

inline constexpr std::string_view kLogTarget = "zan_project";

// Build files and argument files are read up to this many bytes.
inline constexpr std::uint64_t kBuildFileLimit = 256ull * 1024 * 1024;

// ---------------------------------------------------------------------------
// Build progress

enum class BuildPhase : std::uint8_t {
  Starting = 0,
  LookingForSources = 1,
  Examining = 2,
  Reading = 3,
  Preprocessing = 4,
  Parsing = 5,
  Indexing = 6,
};

// Progress and cancellation of one build, shared between the building thread
// (which writes it) and the thread that shows it. `done` is raised by many
// workers at once; the other fields are written by the building thread only.
struct BuildProgress {
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> total{0};
  std::atomic<std::uint8_t> phase{0};  // a BuildPhase; other values read as starting
  std::atomic<bool> cancelled{false};  // set once when a newer build replaces this one

  // Enters a phase: `done` 0, then `total`, then `phase`, in that order.
  void enter(BuildPhase p, std::uint64_t new_total) {
    done.store(0, std::memory_order_relaxed);
    total.store(new_total, std::memory_order_relaxed);
    phase.store(static_cast<std::uint8_t>(p), std::memory_order_release);
  }
};

// The text shown for the progress: "starting", "looking for sources: 12 found",
// "reading 3 / 10 files", "indexing", ...
std::string describe_progress(const BuildProgress& progress);

// Decimal digits with "," between groups of three: 1234567 → "1,234,567".
std::string group_digits(std::uint64_t n);

// ---------------------------------------------------------------------------
// Records of a project

struct Define {
  std::string name;
  std::optional<std::string> value;
  bool operator==(const Define&) const = default;
};

struct Plusarg {
  std::string name;
  std::optional<std::string> value;
  bool operator==(const Plusarg&) const = default;
};

// One compilation run of the described simulator command line.
struct BuildInvocation {
  std::string mode = "default";
  std::vector<std::string> files;  // compiled in this order, one unit each
  std::vector<std::string> include_dirs;
  std::vector<Define> defines;
  std::vector<std::string> undefines;
  std::vector<std::string> library_dirs;        // -y
  std::vector<std::string> library_files;       // -v
  std::vector<std::string> library_extensions;  // empty means ".v" and ".sv"
  std::vector<std::string> tops;
  std::vector<std::string> skip_patterns;
  std::vector<Plusarg> plusargs;
  bool auto_configured = false;
  bool limit_reached = false;
};

using Span32 = std::pair<std::uint32_t, std::uint32_t>;

// A problem of a build file or argument file.
struct BuildProblem {
  std::string file;
  std::string message;
  std::optional<Span32> range;  // present only when start < end
  std::uint32_t line = 0;       // 0-based
};

struct BuildHover {
  std::string file;
  Span32 range;
  std::string text;  // Markdown
};

struct BuildLink {
  std::string file;
  Span32 range;
  std::string target;  // an existing regular file
};

// The answer of the editor's check of an open build file.
struct BuildFileCheck {
  std::vector<BuildProblem> problems;
  std::vector<std::pair<Span32, std::string>> hovers;  // (range, Markdown)
  std::vector<std::pair<Span32, std::string>> links;   // (range, target)
};

// What was known of a build input when it was recorded.
struct FileStamp {
  static constexpr std::uint32_t kRead = 1;
  static constexpr std::uint32_t kFailed = 2;
  std::uint64_t size = 0;
  std::uint32_t state = kFailed;
  std::array<std::uint32_t, 2> modified{0, 0};  // last write, low half first
  bool operator==(const FileStamp&) const = default;
};

// Build variables of one load, shared by reference count and copied on write.
using BuildVariables = std::map<std::string, std::string, std::less<>>;
using SharedVariables = std::shared_ptr<const BuildVariables>;

// The reading context of one argument file: enough to read it again alone.
struct ArgumentFileContext {
  std::string file;
  std::string base;
  std::string mode;
  std::string compilation_root;
  std::vector<std::string> switches;
  std::vector<std::pair<std::string, std::string>> path_map;
  SharedVariables variables;
  std::uint64_t variables_size = 0;
};

// The build description of a workspace folder.
struct Project {
  std::string root;
  std::vector<BuildInvocation> invocations;
  std::vector<BuildProblem> problems;
  std::vector<ArgumentFileContext> argument_files;
  std::vector<std::string> inputs;       // each path once
  std::vector<FileStamp> input_stamps;   // parallel to inputs
  std::optional<std::string> build_file;  // none when configured automatically
};

// ---------------------------------------------------------------------------
// The state of one load

// A request for the UVM library, settled when its invocation ends.
struct UvmRequest {
  std::string file;
  std::optional<std::string> home;
  Span32 span{0, 0};
  std::uint64_t files_at = 0;
  std::uint64_t include_at = 0;
  std::uint32_t line = 0;
};

struct BuildLoader;

// The steps of a load that other parts of the loader provide. An empty hook
// is skipped: without `settle_uvm` a pending request is dropped, without
// `auto_configure` an invocation started by init_auto keeps only its own files.
struct LoaderHooks {
  // Settles (and clears) the pending UVM request of the pending invocation.
  std::function<void(BuildLoader&)> settle_uvm;
  // Configures the workspace folder automatically.
  std::function<BuildInvocation(const std::string& root, const BuildVariables& variables, BuildProgress& progress)>
      auto_configure;
  // Imports a simulator compile log into the invocation that was just started
  // (the log value as written in the build file at `line`, relative to `base`).
  std::function<void(BuildLoader&, std::string_view file, std::uint32_t line, std::string_view log,
                     std::string_view base)>
      import_simlog;
};

// Pending change of the reader's base folder.
struct PendingBase {
  enum Kind : std::uint8_t { None, Restore, Folder } kind = None;
  std::string folder;  // for Folder
};

struct BuildLoader {
  Project project;
  std::optional<BuildInvocation> pending;
  std::string compilation_root;
  PendingBase pending_base;
  std::vector<std::string> open_files;  // canonical paths of the files being read
  std::vector<BuildHover> hovers;
  std::vector<BuildLink> links;
  std::vector<std::string> switches;
  std::vector<std::pair<std::string, std::string>> path_map;
  Span32 current_span{0, 0};
  std::uint32_t word_start = 0;
  std::string word_source;
  std::uint32_t value_cursor = 0;
  std::optional<UvmRequest> pending_uvm;
  SharedVariables variables;
  std::uint64_t variables_size = 0;
  std::uint32_t depth = 0;
  std::uint32_t count = 0;
  bool annotate = false;
  LoaderHooks hooks;
  // The host checks of the load's paths, made lazily (see `fsx::FolderChecks`).
  std::shared_ptr<fsx::FolderChecks> folder_checks;
};

// The loader's build variables, or an empty set when it has none.
const BuildVariables& variables_of(const BuildLoader& loader);

// A new load of the folder `root` with the build file `build_file`. The
// variables are copied; ZANDREL_PROJECT_LOC and ZANDREL_PROJECT_PARENT_LOC are
// set to the folder and its parent.
BuildLoader loader_context(std::string root, std::string build_file, const BuildVariables& variables, bool annotate,
                           LoaderHooks hooks = {});

// The pending invocation, started as "default" when none is pending.
BuildInvocation& pending_invocation(BuildLoader& loader);

// The loader's variables for writing: a private copy while others share them.
BuildVariables& variables_for_write(BuildLoader& loader);

// Ends the pending invocation and starts a new one with `mode` ("default"
// when empty).
void begin_invocation(BuildLoader& loader, std::string_view mode, bool auto_configured);

// Closes the last invocation, configures the invocations started by init_auto,
// applies skip patterns and removes repeated files and include folders.
Project assemble(BuildLoader&& loader, BuildProgress& progress);

// Records a build input with its stamp, once per path (not while annotating).
void add_input(BuildLoader& loader, std::string_view path);
// Hovers and links are recorded only while annotating, at the current span.
void add_hover(BuildLoader& loader, std::string_view file, std::string text);
void add_link(BuildLoader& loader, std::string_view file, std::string_view target);

// The stamp of a path from its metadata (state 2 when that cannot be read).
FileStamp stamp_of(std::string_view path);

// Reads a regular file of at most `limit` bytes, after the network-host check.
// Errors: "not a regular file", "larger than {} MB", a host refusal, or the
// file system's error.
Result<std::string> read_limited(std::string_view path, std::uint64_t limit);

// The UVM test named by the last UVM_TESTNAME plusarg, when it has a value.
std::optional<std::string> uvm_testname(const Project& project);

}  // namespace zandrel::project

// The build-file text layer: words, variables and word paths.
#include "project/build_text.h"
// The build-file reader: options, sources, argument files, UVM, directives.
#include "project/reader.h"
// Project loading and the import of simulator compile logs.
#include "project/loading.h"

#endif  // ZANDREL_PROJECT_PROJECT_H
