// The UVM library of an invocation: build files ask for it with -uvm, -ovm,
// -uvmhome or a directive, and the request is settled when the invocation
// ends by adding the package file and the include folder where it stood.
#include <algorithm>

#include <fmt/format.h>

#include "base/logging.h"
#include "base/paths.h"
#include "project/fsx.h"
#include "project/project.h"

namespace zandrel::project {

namespace {


// The library folder when the request named none: UVM_HOME, then
// ZANDREL_UVM_HOME, each from the build variables first and then the process
// environment, with path-map rules applied.
std::optional<std::string> home_from_variables(const BuildLoader& loader) {
  for (std::string_view name : {std::string_view("UVM_HOME"), std::string_view("ZANDREL_UVM_HOME")}) {
    auto value = lookup_variable(variables_of(loader), name);
    if (!value) continue;
    if (auto mapped = map_path(loader.path_map, *value)) return mapped;
    return value;
  }
  return std::nullopt;
}

}  // namespace

void request_uvm(BuildLoader& loader, std::string_view file, std::uint32_t line,
                 std::optional<std::string_view> folder, std::string_view base) {
  std::optional<std::string> home;
  if (folder) {
    // A folder whose variables are unset leaves the request to the environment.
    if (auto expanded = expand_env(*folder, variables_of(loader), true))
      home = resolve_word_path(loader, *expanded, base);
  }
  BuildInvocation& inv = pending_invocation(loader);
  if (!loader.pending_uvm) {
    loader.pending_uvm = UvmRequest{std::string(file), std::move(home), loader.current_span, inv.files.size(),
                                    inv.include_dirs.size(), line};
  } else if (home) {
    loader.pending_uvm->home = std::move(home);
  }
}

void uvm_library(BuildLoader& loader) {
  if (!loader.pending_uvm) return;
  const UvmRequest request = std::move(*loader.pending_uvm);
  loader.pending_uvm.reset();
  const Span32 saved = std::exchange(loader.current_span, request.span);

  std::optional<std::string> home = request.home ? request.home : home_from_variables(loader);
  if (!home || home->empty()) {
    add_problem(loader, request.file, request.line,
                "no UVM library location for -uvm: give -uvmhome DIR or set UVM_HOME or ZANDREL_UVM_HOME");
    loader.current_span = saved;
    return;
  }

  std::string include = paths::join(*home, "src");
  if (!fsx::is_dir(include)) include = *home;
  std::optional<std::string> package;
  for (std::string_view name : {std::string_view("uvm_pkg.sv"), std::string_view("uvm.sv")}) {
    std::string candidate = paths::join(include, name);
    if (fsx::is_file(candidate)) {
      package = std::move(candidate);
      break;
    }
  }

  if (!loader.annotate) ZLOG_DEBUG("build: UVM library {} ({})", include, package ? "found" : "no uvm_pkg.sv there");
  add_hover(loader, request.file,
            fmt::format("**UVM library** `{}` — {}", include, package ? "found" : "**not found**"));
  if (!package) add_problem(loader, request.file, request.line, fmt::format("-uvm: no uvm_pkg.sv in {}", include));

  BuildInvocation& inv = pending_invocation(loader);
  auto include_at = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(request.include_at, inv.include_dirs.size()));
  inv.include_dirs.insert(inv.include_dirs.begin() + include_at, include);
  if (package) {
    auto files_at = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(request.files_at, inv.files.size()));
    inv.files.insert(inv.files.begin() + files_at, std::move(*package));
  }
  loader.current_span = saved;
}

LoaderHooks standard_hooks() {
  LoaderHooks hooks;
  hooks.settle_uvm = uvm_library;
  hooks.auto_configure = configure_automatically;
  hooks.import_simlog = import_simlog;
  return hooks;
}

}  // namespace zandrel::project
