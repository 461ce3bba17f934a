// The formatter queries of the check command: one file formatted, one file
// formatted twice with the lines the second pass still changes, and every
// compiled file formatted under both settings with a summary of refusals,
// re-indentations and unstable results.
#include <fmt/core.h>

#include <algorithm>
#include <iterator>

#include "analysis/vfs/vfs.h"
#include "analysis/world/world.h"
#include "server/check/check.h"

namespace zandrel::check {

namespace {

void format_write(std::FILE* out, std::string_view text) { std::fwrite(text.data(), 1, text.size(), out); }

// The text's lines split at every line feed: a text ending with a line feed
// ends with an empty line, and a carriage return stays in its line.
std::vector<std::string_view> format_split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n', start)) {
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

// Line `line` (0-based) of a text without its line ending ("\n" or "\r\n");
// empty when the text has no such line.
std::string_view format_line_text(std::string_view text, std::uint32_t line) {
  std::size_t start = 0;
  for (std::uint32_t i = 0; i < line; ++i) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) return {};
    start = lf + 1;
  }
  std::string_view rest = text.substr(start);
  rest = rest.substr(0, rest.find('\n'));
  if (rest.ends_with('\r')) rest.remove_suffix(1);
  return rest;
}

// Lines as the line counter counts them: each line feed ends one, and a last
// line without one counts too.
std::uint64_t format_line_count(std::string_view text) {
  const auto feeds = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  return feeds + (!text.empty() && !text.ends_with('\n') ? 1 : 0);
}

// The text of the file that the store holds under `value` as written; none
// after printing the "not a file" line, or when the file has no text.
vfs::SharedText format_query_text(const world::World& world, std::string_view value, std::FILE* out) {
  const std::optional<FileId> file = world.vfs->lookup(value);
  if (!file) {
    format_write(out, fmt::format("not a file of the project: {}\n", value));
    return nullptr;
  }
  auto loaded = world.vfs->load_text(*file, true);
  return loaded ? loaded->first : nullptr;
}

bool format_reindents(const format::LineEdit& edit) {
  return edit.action == format::LineEdit::Action::ReIndent || edit.action == format::LineEdit::Action::ReIndentTrim;
}

// The counters of one `--format-check` run.
struct FormatTally {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t changed = 0;
  std::uint64_t refused = 0;
  std::uint64_t unstable = 0;
  std::uint64_t reindented = 0;
  std::uint64_t lines = 0;
  std::uint64_t samples_left = 0;
};

// One file under setting `set`: refusal, re-indentations (first setting
// only) and the second pass.
void format_check_setting(std::string_view path, std::string_view text, std::size_t set,
                          const FormatCheckHooks& hooks, FormatTally& tally, std::FILE* out) {
  const format::FormatOptions& options = hooks.settings[set];
  const std::optional<std::vector<format::LineEdit>> edits = hooks.format_text(text, options);
  if (!edits) {
    ++tally.refused;
    const std::string unverified = format::apply_edits(text, format::line_edits(text, options));
    const std::optional<std::string> why = format::verify(text, unverified, options.max_blank_lines != 0);
    format_write(out, fmt::format("refused (set {}) {}: {}\n", set, path, optional_form(why)));
    return;
  }
  if (!edits->empty()) ++tally.changed;
  if (set == 0) {
    tally.lines += format_line_count(text);
    for (const format::LineEdit& edit : *edits) {
      if (!format_reindents(edit)) continue;
      ++tally.reindented;
      if (tally.samples_left == 0) continue;
      --tally.samples_left;
      format_write(out, fmt::format("reindent {}:{}: {} -> {} spaces\n", path, std::uint64_t{edit.line} + 1,
                                    quoted_form(format_line_text(text, edit.line)), edit.text.size()));
    }
  }
  // The formatter is a function of the text: an unchanged text would answer
  // the same empty edits again.
  if (edits->empty()) return;
  const std::string once = format::apply_edits(text, *edits);
  const std::optional<std::vector<format::LineEdit>> again = hooks.format_text(once, options);
  if (!again || again->empty()) return;
  ++tally.unstable;
  const std::uint32_t line = again->front().line;
  format_write(out, fmt::format("not idempotent (set {}) {}:{}: {}\n", set, path, std::uint64_t{line} + 1,
                                quoted_form(format_line_text(once, line))));
}

}  // namespace

void print_format(const world::World& world, std::string_view value, std::FILE* out) {
  const vfs::SharedText text = format_query_text(world, value, out);
  if (!text) return;
  const std::optional<std::vector<format::LineEdit>> edits = format::format_text(*text, kFormatFirstSetting);
  if (!edits) {
    format_write(out, "refused\n");
    return;
  }
  format_write(out, format::apply_edits(*text, *edits));
}

void print_format_twice(const world::World& world, std::string_view value, std::FILE* out) {
  const vfs::SharedText text = format_query_text(world, value, out);
  if (!text) return;
  const std::optional<std::vector<format::LineEdit>> first = format::format_text(*text, kFormatFirstSetting);
  if (!first) {
    format_write(out, "refused\n");
    return;
  }
  const std::string once = format::apply_edits(*text, *first);
  const std::optional<std::vector<format::LineEdit>> second = format::format_text(once, kFormatFirstSetting);
  if (!second) {
    format_write(out, "second refused\n");
    return;
  }
  format_write(out, second_pass_text(*text, once, format::apply_edits(once, *second)));
}

std::string second_pass_text(std::string_view input, std::string_view once, std::string_view twice) {
  const std::vector<std::string_view> in_lines = format_split_lines(input);
  const std::vector<std::string_view> once_lines = format_split_lines(once);
  const std::vector<std::string_view> twice_lines = format_split_lines(twice);
  std::string out;
  auto it = std::back_inserter(out);
  const std::size_t n = std::min(once_lines.size(), twice_lines.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (once_lines[i] == twice_lines[i]) continue;
    for (std::size_t j = i < 3 ? 0 : i - 3; j <= i; ++j) {
      const std::string_view orig = j < in_lines.size() ? in_lines[j] : std::string_view();
      fmt::format_to(it, "{:>6} orig {}\n", j + 1, quoted_form(orig));
      fmt::format_to(it, "{:>6} one  {}\n", j + 1, quoted_form(once_lines[j]));
    }
    fmt::format_to(it, "{:>6} two  {}\n--\n", i + 1, quoted_form(twice_lines[i]));
  }
  return out;
}

std::uint64_t format_samples(const char* value) {
  if (value == nullptr) return 0;
  return parse_number(value).value_or(0);
}

void print_format_check(const world::World& world, std::uint64_t samples, std::FILE* out,
                        const FormatCheckHooks& hooks) {
  std::vector<std::pair<std::string, FileId>> files;
  for (const FileId file : world::compiled_files(world)) {
    std::string path = world.vfs->path(file);
    if (!world::is_builtin_path(path)) files.emplace_back(std::move(path), file);
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return path_less(a.first, b.first); });

  FormatTally tally;
  tally.files = files.size();
  tally.samples_left = samples;
  const auto started = std::chrono::steady_clock::now();
  for (const auto& [path, file] : files) {
    const auto loaded = world.vfs->load_text(file, true);
    if (!loaded || !loaded->first) continue;
    const std::string_view text = *loaded->first;
    tally.bytes += text.size();
    const std::string shown = plain_form(path);
    for (std::size_t set = 0; set < hooks.settings.size(); ++set)
      format_check_setting(shown, text, set, hooks, tally, out);
  }
  format_write(out, fmt::format("format: {} files, {} KB, {} results with changes, {} refused, {} not idempotent, "
                                "{} of {} lines re-indented, {} ms\n",
                                tally.files, tally.bytes / 1024, tally.changed, tally.refused, tally.unstable,
                                tally.reindented, tally.lines, elapsed_ms(started)));
}

}  // namespace zandrel::check
