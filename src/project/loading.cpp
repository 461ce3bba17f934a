// Loading a project from its build file, from a given text, or by automatic
// configuration, and the editor's check of one build file.
#include <algorithm>

#include <fmt/format.h>

#include "base/logging.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "project/auto.h"
#include "project/fsx.h"
#include "project/project.h"

namespace zandrel::project {

// A build file named by the caller is used without a check that it exists, so a missing one ends
// up as a problem in the project. Only when none is named and the default is absent does automatic
// configuration take over.
Project load_project(const std::string& root, const std::optional<std::string>& build_file,
                     const BuildVariables& variables, BuildProgress& progress) {
  std::optional<std::string> file = build_file ? build_file : build_file_path(root);
  if (!file) return auto_project(root, variables, progress);

  // The stamp is taken before the read, so that a change during the read is
  // seen as a change afterwards.
  const FileStamp stamp = stamp_of(*file);
  auto bytes = read_limited(*file, kBuildFileLimit);
  Project project;
  if (bytes) {
    project = load_build(root, *file, utf8::lossy(*bytes), variables, progress);
  } else {
    // An unreadable file is loaded as empty text, which still gives a complete project with the
    // build file among its inputs. The problem is added afterwards, because load_build returns a
    // new project.
    project = load_build(root, *file, "", variables, progress);
    project.problems.push_back(
        BuildProblem{*file, fmt::format("Cannot read the build file {}: {}", *file, bytes.error()), std::nullopt, 0});
  }
  // load_build registers the build file itself, after the read. Its stamp is replaced by the
  // earlier one, or a change made in between would go unnoticed. Both lists share one index, and
  // one match is enough because each path has one entry.
  for (std::size_t i = 0; i < project.inputs.size(); ++i) {
    if (paths::equivalent(project.inputs[i], *file)) {
      project.input_stamps[i] = stamp;
      break;
    }
  }
  return project;
}

std::optional<std::string> build_file_path(const std::string& root) {
  std::string path = paths::join(paths::join(root, ".zandrel"), "default.build");
  auto meta = fsx::metadata(path);
  if (!meta || meta->is_dir() || meta->is_link()) return std::nullopt;
  return path;
}

Project auto_project(const std::string& root, const BuildVariables& variables, BuildProgress& progress) {
  // A loader is used only for its input bookkeeping (stamps, one entry per path).
  BuildLoader loader = loader_context(root, "", variables, false);
  // This project has no build file, so what the loader was set up with for one is dropped before
  // its project is moved out.
  loader.project.build_file.reset();
  loader.open_files.clear();
  add_input(loader, paths::join(root, ".gitignore"));
  Project project = std::move(loader.project);
  project.invocations.push_back(autocfg::configure(root, variables, progress));
  return project;
}

// The build file is registered as an input before it is read; load_project later looks for that
// entry to correct its stamp. Relative names in the text start from the root.
Project load_build(const std::string& root, const std::string& build_file, std::string_view text,
                   const BuildVariables& variables, BuildProgress& progress) {
  BuildLoader loader = loader_context(root, build_file, variables, false, standard_hooks());
  add_input(loader, build_file);
  read_build_file(loader, build_file, text, root);
  return assemble(std::move(loader), progress);
}

// Runs the same read and assemble steps as load_build, then keeps only what belongs to the checked
// file.
BuildFileCheck load_build_text(const std::string& root, const std::string& build_file, std::string_view text,
                               const BuildVariables& variables, const std::optional<ArgumentFileContext>& context) {
  BuildLoader loader = loader_context(root, build_file, variables, true, standard_hooks());
  std::string base = root;
  if (context) {
    // Without variables in the context an empty set stands in, so the loader's pointer is not
    // null.
    loader.variables = context->variables ? context->variables : std::make_shared<const BuildVariables>();
    loader.variables_size = context->variables_size;
    loader.compilation_root = context->compilation_root;
    // An argument file is read in the middle of an invocation, so one is opened here for its
    // arguments to go to. An empty mode becomes "default".
    BuildInvocation inv;
    inv.mode = context->mode.empty() ? "default" : context->mode;
    loader.pending = std::move(inv);
    loader.switches = context->switches;
    loader.path_map = context->path_map;
    base = context->base;
  }
  read_build_file(loader, build_file, text, base);
  // A UVM request still pending at the end of the text is settled before hovers and links are
  // moved out, so that whatever the hook adds to them is kept.
  if (loader.pending_uvm && loader.hooks.settle_uvm) loader.hooks.settle_uvm(loader);
  loader.pending_uvm.reset();

  // Annotations are taken before `assemble` consumes the loader.
  std::vector<BuildHover> hovers = std::move(loader.hovers);
  std::vector<BuildLink> links = std::move(loader.links);
  BuildProgress progress;
  Project project = assemble(std::move(loader), progress);

  BuildFileCheck out;
  // Included files can add problems, hovers and links of their own, and these are dropped. Paths
  // are compared by equivalence because one file can be spelled in several ways.
  for (auto& problem : project.problems)
    if (paths::equivalent(problem.file, build_file)) out.problems.push_back(std::move(problem));
  for (auto& hover : hovers)
    if (paths::equivalent(hover.file, build_file)) out.hovers.emplace_back(hover.range, std::move(hover.text));
  for (auto& link : links)
    if (paths::equivalent(link.file, build_file)) out.links.emplace_back(link.range, std::move(link.target));
  return out;
}

BuildInvocation configure_automatically(const std::string& root, const BuildVariables& variables,
                                        BuildProgress& progress) {
  return autocfg::configure(root, variables, progress);
}

// A folder that cannot be listed gives an empty result, the same as one without build files.
std::vector<std::string> list_build_files(const std::string& root) {
  auto listing = fsx::read_dir(paths::join(root, ".zandrel"));
  if (!listing) return {};
  std::vector<std::string> out;
  for (const auto& entry : *listing) {
    const std::size_t dot = entry.name.rfind('.');
    // The part after the last dot decides, and case matters: "a.build" is kept, while
    // "a.build.bak", "a.BUILD" and a bare ".build" are skipped.
    if (dot == std::string::npos || dot == 0) continue;
    if (std::string_view(entry.name).substr(dot + 1) != "build") continue;
    out.push_back(entry.path);
  }
  std::sort(out.begin(), out.end(), autocfg::path_less);
  return out;
}

}  // namespace zandrel::project
