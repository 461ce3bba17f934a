// The +zandrel_ directives of build files: starting invocations, build
// variables, undefines, skipped files, the compilation root, the UVM library,
// included build files, test sources, Jinja switches and path-map rules.
#include <algorithm>

#include <fmt/format.h>

#include "base/logging.h"
#include "project/fsx.h"
#include "project/project.h"

namespace zandrel::project {

namespace {


// The text a directive's "needs" problem names when it has no value; empty
// for directives that need none or word their own message.
std::string_view needs_of(std::string_view name) {
  // Every directive that `run` treats as an assignment needs a row here, because `run` prints this
  // text both when the value is missing and when it has no "=".
  static constexpr std::pair<std::string_view, std::string_view> kNeeds[] = {
      {"setenv", "NAME=VALUE"},         {"env", "NAME=VALUE"},        {"setenv_no_override", "NAME=VALUE"},
      {"undefine", "a macro name"},     {"skip_compile", "a file pattern"}, {"compilation_root", "a directory"},
      {"uvmhome_override", "a directory"}, {"uvm_home", "a directory"}, {"include_config", "a file name"},
      {"test", "a file"},               {"switches", "switch names"}, {"path_map", "FROM=TO"},
  };
  for (const auto& [directive, needs] : kNeeds)
    if (directive == name) return needs;
  return {};
}

// Strips every quote at either end, paired or not, so `""a"` gives `a`. The result is a view into
// the caller's text and owns nothing.
std::string_view trim_double_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

// One directive being carried out. It holds only references and views, so it must not outlive the
// arguments of `handle_directive`, and that call fills the fields by position: keep their order
// the same.
struct Directive {
  BuildLoader& loader;
  std::string_view file;
  std::uint32_t line;
  std::string_view name;
  const std::vector<std::string>& values;
  // The assignment directives split this text at its first "=" instead of using `values`, so
  // `A=b=c` names the variable `A`.
  std::string_view rest;
  std::string_view base;

  void problem(std::string message) const { add_problem(loader, file, line, std::move(message)); }

  void set_env(bool overriding) const {
    locate_value(loader, rest);
    set_variable(loader, file, line, rest, overriding);
    std::string_view variable = rest.substr(0, rest.find('='));
    // The value is read back from the loader after the assignment, so the hover shows what the
    // variable now holds, not the text of the directive.
    add_hover(loader, file,
              fmt::format("**environment variable** `{}` = `{}`", variable,
                          lookup_variable(variables_of(loader), variable).value_or("")));
  }

  // Relies on `run` having refused an empty `values`. A directory that is not found is reported
  // but still becomes the root.
  void compilation_root() const {
    const std::string& word = values.front();
    locate_value(loader, word);
    auto path = expand_path_word(loader, file, line, word, base);
    if (!path) return;
    // This expansion serves the hover alone; the root itself comes from `path`.
    std::string expanded = expand_env(word, variables_of(loader), true).value_or(word);
    add_hover(loader, file, path_hover(loader.path_map, word, expanded, *path, "compilation root directory"));
    if (!fsx::is_dir(*path)) problem(fmt::format("Compilation root directory not found: {}", *path));
    loader.compilation_root = *path;
    loader.pending_base = PendingBase{PendingBase::Folder, *path};
  }

  void path_map() const {
    locate_value(loader, rest);
    const std::size_t eq = rest.find('=');
    // Quotes are trimmed on each side separately, so `"/a=/b"` as a whole and `"/a"="/b"` both
    // give `/a` and `/b`.
    auto expand = [&](std::string_view raw) {
      return expand_env(trim_double_quotes(raw), variables_of(loader), false).value_or(std::string(raw));
    };
    std::string from = expand(rest.substr(0, eq));
    std::string to = expand(rest.substr(eq + 1));
    // Backslashes are turned first so that the loop below also removes a trailing one: `C:\proj\`
    // becomes `C:/proj`. A FROM of just `/` ends up empty and is refused.
    std::replace(from.begin(), from.end(), '\\', '/');
    while (!from.empty() && from.back() == '/') from.pop_back();
    if (from.empty() || to.empty()) {
      problem("+zandrel_path_map+ needs FROM=TO");
      return;
    }
    // Absolute means a leading slash or a colon as second character, so `C:` and `//host/share`
    // pass and `proj/src` does not.
    if (!(from.front() == '/' || (from.size() >= 2 && from[1] == ':'))) {
      problem(fmt::format("+zandrel_path_map+: {} is not an absolute path", from));
      return;
    }
    std::string target = join_path(to, base);
    // `is_dir` is also false for a path refused because of its network host, so "not found" covers
    // that case too. The rule is added either way.
    const bool found = fsx::is_dir(target);
    add_hover(loader, file,
              fmt::format("**path map** `{}` is read as `{}` — {}", from, target, found ? "found" : "**not found**"));
    if (!found) problem(fmt::format("+zandrel_path_map+: folder not found: {}", target));
    if (!loader.annotate) ZLOG_DEBUG("build: path map {} -> {}", from, target);

    auto& rules = loader.path_map;
    // A later rule with the same FROM replaces the earlier one. This must come before the search
    // below, since erasing would invalidate the position found.
    std::erase_if(rules, [&](const auto& rule) { return rule.first == from; });
    // Longest FROM first; among equal lengths, in the order defined.
    auto at = std::find_if(rules.begin(), rules.end(), [&](const auto& rule) { return rule.first.size() < from.size(); });
    // With FROM lengths 10, 6 and 3 in the list, a new one of length 6 goes just before the 3.
    // Both strings are moved from here, so the messages that use them come earlier.
    rules.insert(at, {std::move(from), std::move(target)});
  }

  // The checks run from general to specific, and the branches after them depend on them:
  // `values.front()` and the split at "=" are not checked again there.
  void run() const {
    // A new directive needs an entry in `kDirectives` and a branch below; with the entry alone it
    // passes this check and does nothing.
    if (std::find(kDirectives.begin(), kDirectives.end(), name) == kDirectives.end()) {
      auto suggestion = closest_name(name, kDirectives);
      std::string suffix =
          suggestion ? fmt::format("; did you mean +{}_{}?", "zandrel", *suggestion) : " (see docs/build-files.md)";
      problem(fmt::format("Unknown directive +{}_{}{}", "zandrel", name, suffix));
      return;
    }
    const std::string_view needs = needs_of(name);
    if (!needs.empty() && values.empty()) {
      problem(fmt::format("+{}_{}+ needs {}", "zandrel", name, needs));
      return;
    }
    const bool assignment = name == "setenv" || name == "env" || name == "setenv_no_override" || name == "path_map";
    // Catches a value without "=", such as `FOO` for `setenv`, which the check for empty values
    // lets through.
    if (assignment && rest.find('=') == std::string_view::npos) {
      locate_value(loader, rest);
      problem(fmt::format("+{}_{}+ needs {}", "zandrel", name, needs));
      return;
    }

    if (name == "init" || name == "init_auto") {
      begin_invocation(loader, values.empty() ? std::string_view{} : values.front(), name == "init_auto");
    } else if (name == "init_from_simlog") {
      if (values.empty()) {
        problem(fmt::format("+{}_init_from_simlog+ needs a simulation log", "zandrel"));
        return;
      }
      // A single value is the log; with two or more, the first goes to `begin_invocation` and the
      // second is the log.
      const bool with_mode = values.size() >= 2;
      const std::string& log = with_mode ? values[1] : values[0];
      begin_invocation(loader, with_mode ? std::string_view(values[0]) : std::string_view{}, false);
      locate_value(loader, log);
      // The hook is optional: without one, the invocation is still started but no log is imported.
      if (loader.hooks.import_simlog) loader.hooks.import_simlog(loader, file, line, log, base);
    } else if (name == "setenv" || name == "env") {
      set_env(true);
    } else if (name == "setenv_no_override") {
      set_env(false);
    } else if (name == "undefine") {
      auto& undefines = pending_invocation(loader).undefines;
      undefines.insert(undefines.end(), values.begin(), values.end());
    } else if (name == "skip_compile") {
      auto& patterns = pending_invocation(loader).skip_patterns;
      for (const auto& v : values)
        if (v != "not" && v != "regex") patterns.push_back(v);
    } else if (name == "compilation_root") {
      compilation_root();
    } else if (name == "uvm_home" || name == "uvmhome_override") {
      locate_value(loader, values.front());
      request_uvm(loader, file, line, values.front(), base);
    } else if (name == "include_config") {
      for (const auto& v : values) {
        locate_value(loader, v);
        read_argument_file(loader, file, line, v, base, true);
      }
    } else if (name == "test") {
      for (const auto& v : values) {
        locate_value(loader, v);
        add_sources(loader, file, line, v, base);
      }
    } else if (name == "switches") {
      add_hover(loader, file,
                fmt::format("**Jinja switches** `{}` for the conditions of argument files read after this",
                            join(values, ", ")));
      // Replaces the earlier list instead of adding to it, so each directive must name all the
      // switches it wants on.
      loader.switches = values;
    } else if (name == "path_map") {
      path_map();
    }
  }
};

}  // namespace

void handle_directive(BuildLoader& loader, std::string_view file, std::uint32_t line, std::string_view name,
                      const std::vector<std::string>& values, std::string_view rest, std::string_view base) {
  Directive{loader, file, line, name, values, rest, base}.run();
}

}  // namespace zandrel::project
