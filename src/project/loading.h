// Loading a project: from the folder's build file, from a named build file or
// a given text, or by automatic configuration; the editor's check of one build
// file; the build files a user can choose from; and the import of simulator
// compile logs named by +zandrel_init_from_simlog+. Included from project.h.
#ifndef ZANDREL_PROJECT_LOADING_H
#define ZANDREL_PROJECT_LOADING_H

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "project/project.h"

namespace zandrel::project {

// ---------------------------------------------------------------------------
// Loading

// The project of `root`: from `build_file`, else from .zandrel/default.build,
// else configured automatically. Never fails: an unreadable build file gives
// the problem "Cannot read the build file {}: {}".
Project load_project(const std::string& root, const std::optional<std::string>& build_file,
                     const BuildVariables& variables, BuildProgress& progress);

// `root`/.zandrel/default.build when it exists and is not a folder or a link.
std::optional<std::string> build_file_path(const std::string& root);

// The project made by automatic configuration alone (one invocation).
Project auto_project(const std::string& root, const BuildVariables& variables, BuildProgress& progress);

// The project described by the text of `build_file`.
Project load_build(const std::string& root, const std::string& build_file, std::string_view text,
                   const BuildVariables& variables, BuildProgress& progress);

// The editor's check of one build or argument file's text: its own problems,
// hovers and links. With `context` the text is read as the argument file was
// read where it was included.
BuildFileCheck load_build_text(const std::string& root, const std::string& build_file, std::string_view text,
                               const BuildVariables& variables, const std::optional<ArgumentFileContext>& context);

// Automatic configuration of `root` (the loader's hook for init_auto).
BuildInvocation configure_automatically(const std::string& root, const BuildVariables& variables,
                                        BuildProgress& progress);

// The files with the extension "build" in `root`/.zandrel, in path order.
std::vector<std::string> list_build_files(const std::string& root);

// ---------------------------------------------------------------------------
// Simulation logs

// Simulation logs are read up to this many bytes.
inline constexpr std::uint64_t kSimlogLimit = 2048ull * 1024 * 1024;

// Turns every compile command of the log named by `log` (a directive value
// of `file` at `line`, relative to `base`) into an invocation of the mode of
// the invocation the directive started.
void import_simlog(BuildLoader& loader, std::string_view file, std::uint32_t line, std::string_view log,
                   std::string_view base);

// The folders from which the include paths written in `sources` reach one of
// `included` (each folder once, in no particular order).
std::vector<std::string> scan_sources(const std::vector<std::string>& sources,
                                      const std::vector<std::string>& included);

// The include paths with a folder part that one file writes ("/" separated);
// an unreadable file has none.
std::vector<std::string> scan_job(const std::string& path);

// Steps over two path lists, one after the other, yielding the paths that are
// not regular files (missing, folders, or links that lead nowhere readable).
class NotRegularFiles {
 public:
  NotRegularFiles(std::span<const std::string> first, std::span<const std::string> second)
      : first_(first), second_(second) {}
  std::optional<std::string> next();

 private:
  std::span<const std::string> first_, second_;
  std::size_t at_ = 0;
};
inline NotRegularFiles not_regular_files(std::span<const std::string> first, std::span<const std::string> second) {
  return NotRegularFiles(first, second);
}

}  // namespace zandrel::project

#endif  // ZANDREL_PROJECT_LOADING_H
