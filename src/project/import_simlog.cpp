// The import of a simulator compile log into build invocations: VCS-style
// commands bring the files the compiler parsed, their defines and include
// folders (with folders derived from the included files); Questa commands
// bring their command-line words, read as lines of a build file.
#include <algorithm>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "base/logging.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "project/auto.h"
#include "project/fsx.h"
#include "project/project.h"
#include "project/simlog.h"

namespace zandrel::project {

// ---------------------------------------------------------------------------
// Source scans

std::vector<std::string> scan_job(const std::string& path) {
  std::string text;
  // A file that cannot be read within the limit is scanned as empty text, so it adds no error
  // here, and invalid UTF-8 is repaired before the scan.
  if (auto bytes = read_limited(path, autocfg::kSourceLimit)) text = utf8::lossy(*bytes);
  return std::move(autocfg::scan_file(text).include_paths);
}

// Derives include folders by comparing the include names written in the sources with the paths of
// the files that were really included: where a path ends in a written name, what stands before the
// name is a folder. The result uses "/" as its separator, since the backslashes are replaced
// before the comparison.
std::vector<std::string> scan_sources(const std::vector<std::string>& sources,
                                      const std::vector<std::string>& included) {
  std::vector<std::vector<std::string>> found(sources.size());
  // Each task writes only the slots of its own range in `found`, so no lock is needed; the lists
  // are merged after the loop has ended.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, sources.size()),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t i = range.begin(); i != range.end(); ++i) found[i] = scan_job(sources[i]);
                    });
  boost::unordered_flat_set<std::string> names;
  for (auto& list : found)
    for (auto& name : list) names.insert(std::move(name));

  // Keyed by the last path component, so a written name is compared only with included files that
  // have the same file name.
  boost::unordered_flat_map<std::string, std::vector<std::string>> by_name;
  for (const auto& path : included) {
    std::string text = path;
    std::replace(text.begin(), text.end(), '\\', '/');
    const std::size_t cut = text.rfind('/');
    std::string last = cut == std::string::npos ? text : text.substr(cut + 1);
    by_name[std::move(last)].push_back(std::move(text));
  }

  std::vector<std::string> out;
  for (const auto& written : names) {
    // A view into the set's own string; `names` must not change inside this loop.
    std::string_view name = written;
    while (name.starts_with("./")) name.remove_prefix(2);
    const std::size_t cut = name.rfind('/');
    const std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
    auto it = by_name.find(std::string(last));
    if (it == by_name.end()) continue;
    for (const auto& candidate : it->second) {
      // The name must end the path at a component border: "inc/defs.svh" fits "/p/inc/defs.svh"
      // but not "/p/myinc/defs.svh", where "y" stands before it. The size test comes first because
      // it keeps the index in the last test from wrapping below zero.
      if (candidate.size() <= name.size() || !std::string_view(candidate).ends_with(name) ||
          candidate[candidate.size() - name.size() - 1] != '/')
        continue;
      // For "/p/rtl/inc/defs.svh" (19 bytes) and "inc/defs.svh" (12 bytes) the first 19 - 12 - 1 =
      // 6 bytes stay, which gives "/p/rtl".
      std::string folder = candidate.substr(0, candidate.size() - name.size() - 1);
      if (std::none_of(out.begin(), out.end(), [&](const std::string& f) { return paths::equivalent(f, folder); }))
        out.push_back(std::move(folder));
    }
  }
  return out;
}

// Resumes after the path it returned last, so repeated calls go through both lists once, the first
// list before the second; nullopt means both are used up.
std::optional<std::string> NotRegularFiles::next() {
  while (at_ < first_.size() + second_.size()) {
    // `at_` counts across both lists: with three entries in `first_`, position 4 is `second_[1]`.
    const std::string& path = at_ < first_.size() ? first_[at_] : second_[at_ - first_.size()];
    ++at_;
    auto meta = fsx::metadata(path);
    // A path without metadata, a folder and a link all count as not regular.
    if (!meta || meta->is_dir() || meta->is_link()) return path;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// The import

namespace {

// True when the path leads to a host that may not be accessed; callers drop such a path before
// they touch the file system with it.
bool refused(std::string_view path) { return fsx::forbidden_host(path, fsx::kMaxLinkHops, true).has_value(); }

// Keeps the first spelling of a path and its place in the list; a later equivalent spelling is
// dropped.
void add_unique_path(std::vector<std::string>& list, std::string path) {
  if (std::none_of(list.begin(), list.end(), [&](const std::string& p) { return paths::equivalent(p, path); }))
    list.push_back(std::move(path));
}

// The state shared by the commands of one log: where problems are reported, how relative words are
// resolved, and totals that add up over the records for the final hover and problem. It is filled
// by position in import_simlog, so the order of the members matters.
struct Import {
  BuildLoader& loader;
  std::string_view file;  // the build file
  std::uint32_t line;
  std::string log_path;
  std::string log_key;
  std::string log_folder;
  std::size_t files = 0, library_files = 0, defines = 0, include_dirs = 0;
  bool command_line_seen = false;
  std::vector<std::string> missing;

  void note_missing(std::span<const std::string> a, std::span<const std::string> b) {
    auto it = not_regular_files(a, b);
    while (auto path = it.next()) missing.push_back(std::move(*path));
  }

  // Adds one VCS-style record to the pending invocation. The paths come ready from the log, so
  // they are resolved and filtered here instead of passing through the build-file reader.
  void vcs(const simlog::CompileCommand& record) {
    for (const auto& d : record.defines) add_define(loader, d);
    auto resolve = [&](const std::string& word) { return resolve_word_path(loader, word, log_folder); };

    // Filled in a fixed order: the folders of the command line, then the parents of included
    // files, then the folders derived from the sources.
    std::vector<std::string> dirs;
    for (const auto& d : record.include_dirs) {
      std::string path = resolve(d);
      if (!refused(path)) dirs.push_back(std::move(path));
    }
    for (const auto& f : record.included_files) {
      std::string path = resolve(f);
      if (auto parent = paths::parent(path)) add_unique_path(dirs, std::string(*parent));
    }
    std::vector<std::string> design, library, included;
    for (const auto& f : record.design_files) {
      std::string path = resolve(f);
      // Design files are also filtered by kind; library files below are only tested for a refused
      // host.
      if (!is_not_systemverilog(path) && !refused(path)) design.push_back(std::move(path));
    }
    for (const auto& f : record.library_files) {
      std::string path = resolve(f);
      if (!refused(path)) library.push_back(std::move(path));
    }
    for (const auto& f : record.included_files) included.push_back(resolve(f));

    // An include name can be written in any of the three groups, so all of them are scanned, while
    // only the included files serve as candidates for the match.
    std::vector<std::string> scanned = design;
    scanned.insert(scanned.end(), library.begin(), library.end());
    scanned.insert(scanned.end(), included.begin(), included.end());
    for (auto& folder : scan_sources(scanned, included)) add_unique_path(dirs, std::move(folder));

    // Files absent from this machine are noted but stay in the lists, so they still reach the
    // invocation and the totals.
    note_missing(design, library);
    files += design.size();
    library_files += library.size();
    defines += record.defines.size();
    include_dirs += dirs.size();
    command_line_seen = command_line_seen || record.has_command_line;

    BuildInvocation& inv = pending_invocation(loader);
    inv.include_dirs.insert(inv.include_dirs.end(), dirs.begin(), dirs.end());
    inv.files.insert(inv.files.end(), design.begin(), design.end());
    inv.library_files.insert(inv.library_files.end(), library.begin(), library.end());
  }

  // Replays the words of one Questa command as build-file text. The loader's reading position,
  // source and mode are replaced for the time of the read and put back afterwards, and the sizes
  // taken beforehand show what the command has added.
  void questa(const simlog::CompileCommand& record) {
    BuildInvocation& before = pending_invocation(loader);
    const std::string saved_mode = std::exchange(before.mode, "questa");
    const std::uint32_t saved_start = loader.word_start;
    const std::string saved_source = std::exchange(loader.word_source, std::string());
    const Span32 saved_span = loader.current_span;
    const std::uint32_t saved_cursor = loader.value_cursor;
    loader.word_start = 0;
    // As long as the key is in `open_files`, an import of the same log reached from these words is
    // stopped by the check in import_simlog.
    loader.open_files.push_back(log_key);
    ++loader.depth;
    // Problems from this index on belong to this command; their position is rewritten after the
    // read.
    const std::size_t problems_at = loader.project.problems.size();
    // The entries past these sizes are counted as new, which relies on the pending invocation
    // still holding the entries counted here.
    const std::size_t files_at = before.files.size(), libs_at = before.library_files.size(),
                      defines_at = before.defines.size(), dirs_at = before.include_dirs.size();

    std::string lines;
    // Reads the lines gathered so far, with the log's folder as base, and empties the buffer so
    // that no line is read twice.
    auto flush = [&] {
      read_build_file(loader, log_path, lines, log_folder);
      lines.clear();
    };
    auto add_line = [&](std::string_view text) {
      if (!lines.empty()) lines += '\n';
      lines += text;
    };
    for (const auto& argument : record.arguments) {
      std::string_view word = argument;
      // Only a word with one outer pair of quotes and none inside is a candidate for unquoting.
      if (word.size() >= 2 && word.front() == '"' && word.back() == '"' &&
          word.substr(1, word.size() - 2).find('"') == std::string_view::npos) {
        const std::string_view inside = word.substr(1, word.size() - 2);
        const bool has_space = std::any_of(inside.begin(), inside.end(), [](char c) {
          return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
        });
        // The quotes go when nothing needs them: "a.sv" becomes a.sv, and a quoted word that
        // starts with "+" is opened so that the prefix tests below see it. "my file.sv" keeps its
        // quotes and so stays one word on its line.
        if (inside.starts_with('+') || inside.empty() || !has_space) word = inside;
      }
      if (word.starts_with("+define+")) {
        // The words before a define are read first, which keeps the order of the command line; the
        // define itself goes straight to the loader and never becomes a line of text.
        flush();
        for (const auto& d : split_defines(word.substr(8))) add_define(loader, d);
      } else if (word.starts_with("+incdir+") &&
                 word.substr(8).find_first_of(" \t\r\n\f\v") != std::string_view::npos) {
        // Folders with white space need quotes of their own: +incdir+/a b+/c becomes the two lines
        // +incdir+"/a b" and +incdir+"/c". Empty pieces between plus signs are skipped.
        std::string_view rest = word.substr(8);
        std::size_t at = 0;
        while (at <= rest.size()) {
          std::size_t end = rest.find('+', at);
          if (end == std::string_view::npos) end = rest.size();
          if (end > at) add_line(fmt::format("+incdir+\"{}\"", rest.substr(at, end - at)));
          at = end + 1;
        }
      } else if (word.starts_with("+zandrel_")) {
        // Directives inside a compile log have no effect.
      } else {
        add_line(word);
      }
    }
    // Reads the words gathered since the last define.
    flush();

    BuildInvocation& after = pending_invocation(loader);
    // The outer build file continues after this command, so everything replaced above must be put
    // back, and the `open_files` and `depth` changes undone.
    after.mode = saved_mode;
    loader.word_start = saved_start;
    loader.word_source = saved_source;
    loader.current_span = saved_span;
    loader.value_cursor = saved_cursor;
    if (!loader.open_files.empty()) loader.open_files.pop_back();
    --loader.depth;

    // The reader's positions refer to the text assembled here, which the user cannot open, so each
    // new problem is moved to the build-file line that names the log. The message keeps the log's
    // path.
    for (std::size_t i = problems_at; i < loader.project.problems.size(); ++i) {
      BuildProblem& p = loader.project.problems[i];
      p.message = fmt::format("{} (in the vlog command of {})", p.message, log_path);
      p.file = std::string(file);
      p.line = line;
      p.range = saved_span.first < saved_span.second ? std::optional<Span32>(saved_span) : std::nullopt;
    }

    const std::vector<std::string> new_files(after.files.begin() + static_cast<std::ptrdiff_t>(files_at),
                                             after.files.end());
    const std::vector<std::string> new_libs(after.library_files.begin() + static_cast<std::ptrdiff_t>(libs_at),
                                            after.library_files.end());
    note_missing(new_files, new_libs);
    files += new_files.size();
    library_files += new_libs.size();
    defines += after.defines.size() - defines_at;
    include_dirs += after.include_dirs.size() - dirs_at;
    // The words themselves came from a command line, so the hover must not say that none was
    // found.
    command_line_seen = true;
  }
};

// A vlog or qverilog record counts even without listed files, because its files only appear once
// its arguments are read.
bool qualifies(const simlog::CompileCommand& r) {
  return !r.design_files.empty() || !r.library_files.empty() ||
         ((r.tool == "vlog" || r.tool == "qverilog") && !r.arguments.empty());
}

}  // namespace

// Resolves the log's path, guards against a log that reads itself, registers the log, and turns
// each qualifying record into one invocation. Every early return after the path is resolved leaves
// a problem on the build-file line.
void import_simlog(BuildLoader& loader, std::string_view file, std::uint32_t line, std::string_view log,
                   std::string_view base) {
  auto resolved = expand_path_word(loader, file, line, log, base);
  if (!resolved) return;
  const std::string log_path = std::move(*resolved);

  // The canonical path lets a log reached under another name be recognised as the same one. The
  // host test comes first, so a refused path is not canonicalized; it then stands for itself.
  std::string log_key = log_path;
  if (!fsx::forbidden_host(log_path, fsx::kMaxLinkHops, true))
    if (auto canonical = fsx::canonicalize(log_path)) log_key = *canonical;

  const bool open = std::any_of(loader.open_files.begin(), loader.open_files.end(),
                                [&](const std::string& p) { return paths::equivalent(p, log_key); });
  if (open || loader.depth > 32) {
    add_problem(loader, file, line, fmt::format("Simulation log {} reads itself", log_path));
    return;
  }

  // Used only for the hover text; it is empty when the expansion fails.
  const std::string expanded = expand_env(log, *loader.variables, true).value_or(std::string());
  // Link and input are registered before the read, so a log that is missing or unreadable is
  // recorded too.
  add_link(loader, file, log_path);
  add_input(loader, log_path);

  auto bytes = read_limited(log_path, kSimlogLimit);
  if (!bytes) {
    // Tells a log that does not exist from one that exists but cannot be read, for instance for
    // its size.
    if (!fsx::metadata(log_path)) {
      add_hover(loader, file, path_hover(loader.path_map, log, expanded, log_path, "simulation log"));
      add_problem(loader, file, line, fmt::format("Simulation log not found: {}", log_path));
    } else {
      add_problem(loader, file, line, fmt::format("Cannot read simulation log {}: {}", log_path, bytes.error()));
    }
    return;
  }

  std::vector<simlog::CompileCommand> records = simlog::read_simlog(utf8::lossy(*bytes));
  std::erase_if(records, [](const simlog::CompileCommand& r) { return !qualifies(r); });
  auto parent = paths::parent(log_path);
  // Relative paths in the log are taken from the log's own folder, or from `base` when the path
  // has no parent.
  const std::string log_folder = parent && !parent->empty() ? std::string(*parent) : std::string(base);

  if (records.empty()) {
    add_hover(loader, file, path_hover(loader.path_map, log, expanded, log_path, "simulation log"));
    add_problem(loader, file, line,
                fmt::format("No compiled files in {}: not a VCS, vlogan or Questa vlog compile log, or the compile "
                            "stopped before parsing (look for 'Parsing design file' or a 'vlog' command line)",
                            log_path));
    return;
  }

  // Read before the loop, so that every further invocation starts with the mode that held at the
  // import.
  const std::string mode = pending_invocation(loader).mode;
  Import import{loader, file, line, log_path, log_key, log_folder, 0, 0, 0, 0, false, {}};
  for (std::size_t i = 0; i < records.size(); ++i) {
    // The first record goes into the invocation already pending; three records therefore open two
    // new ones.
    if (i > 0) begin_invocation(loader, mode, false);
    if (records[i].tool == "qverilog" || records[i].tool == "vlog")
      import.questa(records[i]);
    else
      import.vcs(records[i]);
  }

  ZLOG_DEBUG("build: simulation log {}: {} compile command(s), {} files, {} library files, {} defines, {} include "
             "directories{}",
             log_path, records.size(), import.files, import.library_files, import.defines, import.include_dirs,
             import.command_line_seen ? "" : "; no command line found");

  std::string hover = fmt::format("**simulation log** `{}`\n\n", log_path);
  if (records.size() > 1) hover += fmt::format("{} compile commands (one invocation each): ", records.size());
  hover += fmt::format("{} files, {} library files, {} defines, {} include directories", import.files,
                       import.library_files, import.defines, import.include_dirs);
  if (!import.command_line_seen) hover += "\n\nNo command line found in the log: no defines from it.";
  if (!import.missing.empty()) hover += fmt::format("\n\n{} of them are not on this machine", import.missing.size());
  add_hover(loader, file, std::move(hover));

  if (!import.missing.empty())
    add_problem(loader, file, line,
                fmt::format("{} of the {} files in {} are not on this machine (first: {}); the log may come from "
                            "another machine",
                            import.missing.size(), import.files + import.library_files, log_path,
                            import.missing.front()));
}

}  // namespace zandrel::project
