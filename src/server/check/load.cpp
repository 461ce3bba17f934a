// The project load of the command-line modes (`check` and `lint`): allowed
// network hosts, the folder test, the build description and its preparation.
#include <fmt/core.h>

#include <cstdlib>

#include "analysis/world/world.h"
#include "base/logging.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "project/fsx.h"
#include "project/netpath.h"
#include "server/check/check.h"

namespace zandrel::check {

namespace {

// Messages of blocking problems contain, end with or begin with these texts.
constexpr std::string_view kBlockingInside[] = {" needs ",          "includes itself", "reads itself",
                                                "nested too deeply", " is not set",     " not found",
                                                "matches nothing"};
// load_project looks for this text at the start of problem messages, so it has to match the
// loader's wording exactly. Such a message also begins with "Cannot read", which makes it a
// blocking problem for build_problem_text.
constexpr std::string_view kCannotReadBuildFile = "Cannot read the build file";

// Prints "{caller}: {message}" and makes the failure.
Error fail(std::FILE* err, std::string_view caller, std::string message) {
  std::string line = fmt::format("{}: {}\n", caller, message);
  std::fwrite(line.data(), 1, line.size(), err);
  std::fflush(err);
  // The message is moved only here, after the printed line has been built from it.
  return make_error(std::move(message));
}

// A path that cannot be canonicalised is not an error here: the text comes back as given, made
// valid UTF-8 by the same lossy conversion. Callers therefore always have a path to work with, and
// a missing folder is noticed later, by the metadata test in load_project.
std::string canonical_or_same(std::string_view path) {
  auto canonical = fsx::canonicalize(path);
  return canonical ? utf8::lossy(*canonical) : utf8::lossy(path);
}

}  // namespace

// Whether a problem blocks is decided from its wording alone. Rewording a message elsewhere can
// therefore change the count from print_build_problems and whether no_source_line speaks up. The
// spaces inside the texts matter: "top.f not found" matches " not found", while a message that
// starts with "not found" does not.
bool build_problem_text(const project::BuildProblem& problem) {
  const std::string_view m = problem.message;
  for (std::string_view part : kBlockingInside)
    if (m.find(part) != std::string_view::npos) return true;
  // These three texts count only at the end or the start of the message, not in its middle.
  return m.ends_with("it is not read") || m.starts_with("No files match") || m.starts_with("Cannot read");
}

std::string build_problem_line(const project::BuildProblem& problem) {
  // The stored line counts from 0, so 0 prints as 1. It is widened to 64 bits before the addition.
  return fmt::format("{}:{}: build config: {}", problem.file, std::uint64_t{problem.line} + 1, problem.message);
}

// Every problem is printed, but the returned count covers only the blocking ones, so a result of 0
// does not mean that nothing was printed.
std::uint64_t print_build_problems(const project::Project& project, std::FILE* err) {
  std::uint64_t blocking = 0;
  for (const project::BuildProblem& problem : project.problems) {
    const std::string line = build_problem_line(problem) + "\n";
    std::fwrite(line.data(), 1, line.size(), err);
    if (build_problem_text(problem)) ++blocking;
  }
  std::fflush(err);
  return blocking;
}

// An empty result means there is nothing to add: either some invocation names a file, a library
// file or a library folder, or a blocking problem already explains the lack of sources. Problems
// that do not block leave the line in place.
std::optional<std::string> no_source_line(const project::Project& project) {
  for (const project::BuildInvocation& invocation : project.invocations)
    if (!invocation.files.empty() || !invocation.library_files.empty() || !invocation.library_dirs.empty())
      return std::nullopt;
  for (const project::BuildProblem& problem : project.problems)
    if (build_problem_text(problem)) return std::nullopt;
  if (project.build_file)
    return build_problem_line(project::BuildProblem{*project.build_file, "the build file names no source file", {}, 0});
  return fmt::format(
      "{}: build config: automatic configuration found no SystemVerilog source in the folder (name the sources "
      "in .zandrel/default.build or give --build FILE)",
      project.root);
}

// Turns \\?\UNC\host\share into \\host\share and \\?\C:\src into C:\src. Other verbatim paths,
// such as those naming a volume, keep their prefix because no drive letter and colon follow it.
std::string drop_verbatim_prefix(std::string_view text) {
  // This test has to come first: a UNC path also starts with the shorter prefix, and there it
  // would fail the colon test and keep its verbatim form.
  if (text.starts_with("\\\\?\\UNC\\")) return "\\\\" + std::string(text.substr(8));
  if (text.starts_with("\\\\?\\")) {
    std::string_view rest = text.substr(4);
    if (rest.size() >= 2 && rest[1] == ':') return std::string(rest);
  }
  return std::string(text);
}

// Canonicalising comes before the prefix is cut, since the canonical form may be what brings the
// prefix in. The project root and the file values of the queries both go through here, so they are
// spelt alike when the store is searched.
std::string strip_verbatim_prefix(std::string_view path) { return drop_verbatim_prefix(canonical_or_same(path)); }

std::optional<std::string> path_host(std::string_view path) { return netpath::unc_host(canonical_or_same(path)); }

// Compares path components instead of raw text. A longer path that merely ends in the word, such
// as sub/auto, is not the automatic mode.
bool is_auto_build(std::string_view build) {
  auto a = paths::components(build);
  auto b = paths::components("auto");
  return a == b;
}

// The hosts of the folder and the build file are added to the listed ones, so a project named on
// the command line does not need its own host in the list. Nothing removes duplicates.
std::vector<std::string> allowed_hosts(const std::optional<std::string>& listed, std::string_view folder,
                                       const std::optional<std::string>& build) {
  std::vector<std::string> hosts;
  // A list that is not valid UTF-8 is dropped as a whole, while the hosts of the folder and the
  // build file are still added.
  if (listed && utf8::is_valid(*listed)) hosts = netpath::parse_host_list(*listed);
  if (auto host = path_host(folder)) hosts.push_back(std::move(*host));
  if (build)
    if (auto host = path_host(*build)) hosts.push_back(std::move(*host));
  return hosts;
}

Result<ProjectLoad> load_project(std::string_view caller, std::string_view folder,
                                 const std::optional<std::string>& build, const project::BuildVariables& env,
                                 std::FILE* err) {
  std::optional<std::string> listed;
  if (const char* value = std::getenv("ZANDREL_ALLOWED_UNC_HOSTS")) listed = value;
  // The host list is set before the folder test and the load, so that both run with it in place.
  netpath::set_allowed_hosts(allowed_hosts(listed, folder, build));

  const std::string root = strip_verbatim_prefix(folder);
  auto meta = fsx::metadata(root);
  // The message quotes the folder as the caller typed it, not the normalised root.
  if (!meta || !meta->is_dir()) return fail(err, caller, fmt::format("{} is not a folder", folder));

  const auto start = std::chrono::steady_clock::now();
  project::BuildProgress progress;
  project::Project project;
  if (build && is_auto_build(*build)) {
    ZLOG_DEBUG("{}: configuring {} automatically", caller, root);
    project = project::auto_project(root, env, progress);
  } else {
    ZLOG_DEBUG("{}: loading {} ({})", caller, root, build ? *build : std::string("the folder's build file"));
    project = project::load_project(root, build, env, progress);
  }
  // Taken before the define tables are built, so the reported time covers only the project
  // configuration.
  const std::uint64_t config_ms = whole_ms(std::chrono::steady_clock::now() - start);

  if (project.build_file) {
    const std::string& file = *project.build_file;
    auto file_meta = fsx::metadata(file);
    const project::BuildProblem* unread = nullptr;
    // The first matching problem is enough. The pointer refers into project.problems and must not
    // be used once the project has been moved into build_define_tables below.
    for (const auto& p : project.problems) {
      if (p.message.starts_with(kCannotReadBuildFile)) {
        unread = &p;
        break;
      }
    }
    // Fails when the build file has no metadata, is not a regular file or was reported unreadable,
    // and prefers the loader's own message. Other blocking problems do not stop the load here;
    // they stay in the project for print_build_problems to count.
    if (!file_meta || !file_meta->is_file() || unread)
      return fail(err, caller, unread ? unread->message : fmt::format("cannot read the build file {}", file));
  }

  auto loaded = std::make_shared<const world::LoadedProject>(world::build_define_tables(root, std::move(project), env));
  return ProjectLoad{std::move(loaded), config_ms};
}

}  // namespace zandrel::check
