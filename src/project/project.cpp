/*
 * Carries one project load from its first state to the finished Project, and adds progress texts
 * and bounded file reading. Readers write into the loader's pending invocation; begin_invocation
 * moves that one into the project and opens the next, and assemble closes the last before it
 * merges, filters and removes repeats. A UVM request is settled before its invocation is closed,
 * since the hook works on the pending one. The annotate flag splits the work: when set, hovers and
 * links are recorded; when clear, inputs with their stamps are recorded and automatic
 * configuration runs.
 */
#include "project/project.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>

#include "base/logging.h"
#include "base/paths.h"
#include "project/fsx.h"
#include "project/glob.h"

namespace zandrel::project {

// ---------------------------------------------------------------------------
// Build progress

std::string group_digits(std::uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits left, itself included, are a multiple of three:
    // in 1234567 at i = 1 (6 left) and i = 4 (3 left). Testing i > 0 keeps 123 from starting with
    // a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string describe_progress(const BuildProgress& progress) {
  auto counted = [&](std::string_view word) {
    std::uint64_t total = progress.total.load(std::memory_order_relaxed);
    std::uint64_t done = progress.done.load(std::memory_order_relaxed);
    // The two counters are loaded separately while workers go on counting, so done is capped and
    // the text cannot read "11 / 10".
    return fmt::format("{} {} / {} files", word, group_digits(std::min(done, total)), group_digits(total));
  };
  // The acquire load pairs with the release store in BuildProgress::enter: whoever sees a new
  // phase also sees the reset done and the total stored before it, not the previous phase's
  // numbers.
  switch (static_cast<BuildPhase>(progress.phase.load(std::memory_order_acquire))) {
    case BuildPhase::LookingForSources:
      return fmt::format("looking for sources: {} found", group_digits(progress.done.load(std::memory_order_relaxed)));
    case BuildPhase::Examining:
      return counted("examining");
    case BuildPhase::Reading:
      return counted("reading");
    case BuildPhase::Preprocessing:
      return counted("preprocessing");
    case BuildPhase::Parsing:
      return counted("parsing");
    case BuildPhase::Indexing:
      return "indexing";
    case BuildPhase::Starting:
    default:
      return "starting";
  }
}

// ---------------------------------------------------------------------------
// The loader

namespace {

// A list of texts as ["a", "b"], with quotes and backslashes escaped.
std::string list_notation(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    for (char c : items[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += ']';
  return out;
}

// Keeps the first of every run of equal paths (compared by components).
void remove_repeated(std::vector<std::string>& list) {
  boost::unordered_flat_set<std::string> seen;
  seen.reserve(list.size());
  // The set covers the whole list, so a repeat goes even when other paths lie between. The order
  // of the remaining paths is kept, which matters because files are compiled in list order.
  std::erase_if(list, [&](const std::string& p) { return !seen.insert(paths::comparison_key(p)).second; });
}

// Must run while the invocation that made the request is still pending. The reset afterwards drops
// the request even when no hook is set.
void settle_uvm(BuildLoader& loader) {
  if (!loader.pending_uvm) return;
  if (loader.hooks.settle_uvm) loader.hooks.settle_uvm(loader);
  loader.pending_uvm.reset();
}

}  // namespace

BuildLoader loader_context(std::string root, std::string build_file, const BuildVariables& variables, bool annotate,
                           LoaderHooks hooks) {
  BuildLoader loader;
  auto vars = std::make_shared<BuildVariables>(variables);
  (*vars)["ZANDREL_PROJECT_LOC"] = root;
  if (auto parent = paths::parent(root)) (*vars)["ZANDREL_PROJECT_PARENT_LOC"] = std::string(*parent);
  loader.variables = std::move(vars);

  // When the path cannot be made canonical, the name as given is used, so the list of open files
  // still starts with the build file.
  auto canonical = fsx::canonicalize(build_file);
  loader.open_files.push_back(canonical ? *canonical : build_file);

  // This copy has to come before root is moved into the project below.
  loader.compilation_root = root;
  loader.project.root = std::move(root);
  loader.project.build_file = std::move(build_file);
  loader.annotate = annotate;
  loader.hooks = std::move(hooks);
  return loader;
}

BuildInvocation& pending_invocation(BuildLoader& loader) {
  if (!loader.pending) loader.pending.emplace();
  return *loader.pending;
}

BuildVariables& variables_for_write(BuildLoader& loader) {
  // A shared map is copied before writing, so argument file contexts that hold the old pointer
  // keep the values they were recorded with.
  if (!loader.variables || loader.variables.use_count() > 1) {
    loader.variables = std::make_shared<BuildVariables>(loader.variables ? *loader.variables : BuildVariables{});
  }
  // The loader holds the only reference, so writing cannot be seen by others.
  return const_cast<BuildVariables&>(*loader.variables);
}

void begin_invocation(BuildLoader& loader, std::string_view mode, bool auto_configured) {
  settle_uvm(loader);
  if (loader.pending) {
    loader.project.invocations.push_back(std::move(*loader.pending));
    loader.pending.reset();
  }
  std::string_view shown = mode.empty() ? std::string_view("default") : mode;
  // The previous invocation is already stored here, so size() + 1 numbers the new one from 1.
  if (!loader.annotate)
    ZLOG_DEBUG("build: invocation {} starts (mode {}{})", loader.project.invocations.size() + 1, shown,
               auto_configured ? ", auto-configured" : "");
  loader.compilation_root = loader.project.root;
  // Asks the reader to go back to the base folder it was called with; Reader::take_pending_base
  // picks this up after the current plus word.
  loader.pending_base = PendingBase{PendingBase::Restore, {}};
  BuildInvocation inv;
  inv.mode = std::string(shown);
  inv.auto_configured = auto_configured;
  loader.pending = std::move(inv);
}

Project assemble(BuildLoader&& loader, BuildProgress& progress) {
  settle_uvm(loader);
  if (loader.pending) {
    loader.project.invocations.push_back(std::move(*loader.pending));
    loader.pending.reset();
  }
  Project& project = loader.project;
  const bool any_auto = std::any_of(project.invocations.begin(), project.invocations.end(),
                                    [](const BuildInvocation& inv) { return inv.auto_configured; });
  if (!loader.annotate && any_auto) add_input(loader, paths::join(project.root, ".gitignore"));

  for (auto& inv : project.invocations) {
    // The cancel flag is tested anew for each invocation, so a cancelled build starts no further
    // automatic configuration but still gets its remaining invocations filtered and returned.
    if (inv.auto_configured && !loader.annotate && !progress.cancelled.load() && loader.hooks.auto_configure) {
      BuildInvocation configured =
          loader.hooks.auto_configure(project.root, loader.variables ? *loader.variables : BuildVariables{}, progress);
      inv.limit_reached = inv.limit_reached || configured.limit_reached;
      // Found files come first and the invocation's own files follow; the include directories are
      // joined the same way.
      configured.files.insert(configured.files.end(), inv.files.begin(), inv.files.end());
      inv.files = std::move(configured.files);
      configured.include_dirs.insert(configured.include_dirs.end(), inv.include_dirs.begin(), inv.include_dirs.end());
      inv.include_dirs = std::move(configured.include_dirs);
    }
    // Runs after the merge so that the patterns also remove files found by automatic
    // configuration.
    if (!inv.skip_patterns.empty()) {
      std::size_t before = inv.files.size();
      std::erase_if(inv.files, [&](const std::string& file) {
        return std::any_of(inv.skip_patterns.begin(), inv.skip_patterns.end(),
                           [&](const std::string& pattern) { return glob::path_matches(pattern, file); });
      });
      if (!loader.annotate)
        ZLOG_DEBUG("build: +zandrel_skip_compile+ {} removed {} file(s)", list_notation(inv.skip_patterns),
                   before - inv.files.size());
    }
    // Comes after the merge too: a file both found and named by hand stays once, at its earlier,
    // found position.
    remove_repeated(inv.files);
    remove_repeated(inv.include_dirs);
  }

  if (!loader.annotate) {
    std::size_t n = 0;
    for (const auto& inv : project.invocations) {
      ++n;
      ZLOG_DEBUG("build: invocation {} (mode {}{}): {} files, {} include directories, {} defines, {} -y directories, "
                 "{} -v files",
                 n, inv.mode, inv.auto_configured ? ", auto-configured" : "", inv.files.size(),
                 inv.include_dirs.size(), inv.defines.size(), inv.library_dirs.size(), inv.library_files.size());
      for (const auto& dir : inv.include_dirs) ZLOG_TRACE("build:   include directory {}", dir);
      for (const auto& file : inv.files) ZLOG_TRACE("build:   compiles {}", file);
    }
  }
  return std::move(loader.project);
}

FileStamp stamp_of(std::string_view path) {
  FileStamp stamp;
  auto m = fsx::metadata(path);
  if (!m) return stamp;
  stamp.size = m->size;
  stamp.state = FileStamp::kRead;
  // Splits the 64-bit time into halves, low first: 4294967301 ns (2^32 + 5) becomes {5, 1}.
  stamp.modified = {static_cast<std::uint32_t>(m->modified_ns & 0xFFFFFFFFu),
                    static_cast<std::uint32_t>(m->modified_ns >> 32)};
  return stamp;
}

void add_input(BuildLoader& loader, std::string_view path) {
  if (loader.annotate) return;
  auto& inputs = loader.project.inputs;
  // Equivalent spellings of a path count as one input. Returning before both appends keeps inputs
  // and input_stamps the same length, index for index.
  if (std::any_of(inputs.begin(), inputs.end(), [&](const std::string& p) { return paths::equivalent(p, path); }))
    return;
  inputs.emplace_back(path);
  loader.project.input_stamps.push_back(stamp_of(path));
}

void add_hover(BuildLoader& loader, std::string_view file, std::string text) {
  if (!loader.annotate) return;
  loader.hovers.push_back(BuildHover{std::string(file), loader.current_span, std::move(text)});
}

void add_link(BuildLoader& loader, std::string_view file, std::string_view target) {
  if (!loader.annotate || !fsx::is_file(target)) return;
  loader.links.push_back(BuildLink{std::string(file), loader.current_span, std::string(target)});
}

Result<std::string> read_limited(std::string_view path, std::uint64_t limit) {
  auto m = fsx::metadata(path);
  if (!m) return make_error(m.error().message);
  if (!m->is_file()) return make_error("not a regular file");
  if (m->size > limit) return make_error(fmt::format("larger than {} MB", limit / 1048576));
  if (auto host = fsx::forbidden_host(path, fsx::kMaxLinkHops, true))
    return make_error(fsx::forbidden_host_error(path, *host).message);

  std::string p(path);
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return make_error(fsx::os_error(errno).message);
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(m->size, limit)));
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      // The file may have grown since its size was read: read on up to the limit.
      if (bytes.size() >= limit) break;
      // Also reached when the file has its expected size: the buffer grows by up to 64 KiB so that
      // another read can report the end. It never grows past limit.
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, bytes.size() + 65536)));
    }
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may change errno, so the read error is saved first.
      int err = errno;
      ::close(fd);
      return make_error(fsx::os_error(err).message);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // Cuts off the unread tail, as when the file shrank or the buffer was enlarged only to find the
  // end.
  bytes.resize(got);
  return bytes;
}

std::optional<std::string> uvm_testname(const Project& project) {
  const Plusarg* last = nullptr;
  for (const auto& inv : project.invocations)
    for (const auto& arg : inv.plusargs)
      if (arg.name == "UVM_TESTNAME") last = &arg;
  // Only the last plusarg counts, across all invocations: if it has no value or an empty one, the
  // result is none even when an earlier one named a test.
  if (last && last->value && !last->value->empty()) return *last->value;
  return std::nullopt;
}

}  // namespace zandrel::project
