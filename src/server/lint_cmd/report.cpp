// The outputs of a lint run: the JSON report, the report text chosen by
// `--format`, the SARIF file, the summary and statistics lines and the exit
// code, with the small path, baseline and text helpers the run uses.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "analysis/disk_fs.h"
#include "analysis/lint/baseline.h"
#include "analysis/world/world.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "server/lint_cmd/lint_cmd.h"
#include "server/lint_cmd/lint_out/lint_out.h"
#include "server/reports/reports.h"

namespace zandrel::lint_cmd {

namespace {

namespace json = boost::json;

// The length is passed along because a view need not end in a null byte. The flush puts the text
// out at once, even if the stream is buffered.
void report_print(std::FILE* err, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), err);
  std::fflush(err);
}

std::string report_json_text(const json::value& value) {
  if (const json::string* text = value.if_string()) return std::string(*text);
  return "";
}

// Counts of the reported findings by state and level.
struct ReportCounts {
  // Indexed by the number of the lint level and filled for open findings only. `summary_line`
  // reads 4 as errors, 3 as warnings, 2 as info and 1 as hints.
  std::uint64_t by_level[5] = {0, 0, 0, 0, 0};
  std::uint64_t open = 0;
  std::uint64_t suppressed = 0;
  std::uint64_t in_baseline = 0;
  bool failed = false;
};

// Suppressed and baselined findings are only tallied: they add nothing to the levels and can't
// make the run fail.
ReportCounts report_count(const LintOptions& options, std::span<const lint_out::ReportFinding> findings) {
  ReportCounts counts;
  for (const lint_out::ReportFinding& f : findings) {
    switch (f.suppression.kind) {
      case lint_out::SuppressionState::Kind::None: {
        const auto level = static_cast<std::uint8_t>(f.level);
        ++counts.open;
        // Keeps a level outside the array from writing past its end; such a finding still counts
        // as open.
        if (level < 5) ++counts.by_level[level];
        // `kFailNever` is a marker, not a level, so it is ruled out before the comparison. Levels
        // compare as numbers: with a limit of 3, findings of level 3 and 4 fail the run and one of
        // level 2 does not.
        if (options.fail_on != kFailNever && level >= options.fail_on) counts.failed = true;
        break;
      }
      case lint_out::SuppressionState::Kind::InSource: ++counts.suppressed; break;
      case lint_out::SuppressionState::Kind::Baseline: ++counts.in_baseline; break;
    }
  }
  return counts;
}

}  // namespace

std::string tool_version() { return fmt::format("{} {}", kToolName, kToolVersion); }

std::string_view unreadable_reason() { return "cannot read it (a regular file of at most 256 MB)"; }

// Invalid text is refused here, not repaired with replacement characters as `report_path` does.
Result<std::string> text_from_bytes(std::string bytes) {
  if (!utf8::is_valid(bytes)) return make_error("not UTF-8");
  return bytes;
}

Result<baseline::Baseline> parse_baseline_text(std::string text) { return baseline::read_baseline(text); }

// A failure is cached as well, as an empty optional, so a path is read at most once per cache. The
// reference points into the cache and must not outlive it.
std::optional<baseline::Baseline>& read_baseline_file(BaselineCache& cache, std::string_view path) {
  if (const auto found = cache.find(path); found != cache.end()) return found->second;
  std::optional<baseline::Baseline> read;
  // The three steps depend on each other; if reading, the UTF-8 check or parsing fails, `read`
  // stays empty and the reason is dropped.
  if (std::optional<std::string> bytes = disk_fs::read_text(path))
    if (Result<std::string> text = text_from_bytes(std::move(*bytes)))
      if (Result<baseline::Baseline> parsed = parse_baseline_text(std::move(*text))) read = std::move(*parsed);
  return cache.emplace(std::string(path), std::move(read)).first->second;
}

// Entries that are not objects, or whose reason is missing or not a string, are passed over, not
// treated as errors.
bool has_internal_error(std::span<const json::value> incomplete) {
  for (const json::value& entry : incomplete)
    if (const json::object* object = entry.if_object())
      if (const json::value* reason = object->if_contains("reason"))
        if (reason->is_string() && reason->get_string() == "internal error") return true;
  return false;
}

// With the root /home/p, the path /home/p/src/a.cpp loses the root's components and becomes
// src/a.cpp. A path outside the root stays whole, and the root itself gives an empty text.
std::string report_path(std::string_view root, std::string_view path) {
  std::string out;
  if (paths::starts_with(path, root)) {
    const std::vector<paths::Component> all = paths::components(path);
    const std::size_t skip = paths::components(root).size();
    for (std::size_t i = skip; i < all.size(); ++i) {
      if (!out.empty()) out += '/';
      out += all[i].text;
    }
  } else {
    out = std::string(path);
  }
  // Both kinds of path pass through here, so a report path is valid UTF-8 with "/" as its
  // separator whether or not the file is in the project.
  out = utf8::lossy(out);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::vector<std::string> file_labels(std::span<const FileId> files, const world::World& world) {
  std::vector<std::string> labels;
  labels.reserve(files.size());
  // Labels keep the order of `files`, so label i belongs to file i.
  for (const FileId file : files) labels.push_back(check::strip_verbatim_prefix(world.vfs->path(file)));
  return labels;
}

std::string canonical_owned(std::string path) { return check::strip_verbatim_prefix(path); }

// `total` counts all compile errors, while `first` holds those to be listed and may be shorter.
// With 3 listed, 40 in total and 2 unread inputs, the count is 42 and the body has 4 lines.
lint_out::CompileCase compile_problem_text(std::span<const json::value> first, std::uint64_t unread,
                                           std::uint64_t total) {
  std::vector<std::string> lines;
  for (const json::value& error : first) {
    const json::object* object = error.if_object();
    // An entry that is no object, or lacks the key, yields null. The line is still written, with
    // an empty path or message, or "null" as its line or column.
    const auto member = [&](std::string_view key) -> json::value {
      if (object == nullptr) return nullptr;
      const json::value* value = object->if_contains(key);
      return value ? *value : json::value(nullptr);
    };
    lines.push_back(fmt::format("{}:{}:{}: error: {}", report_json_text(member("path")),
                                json::serialize(member("line")), json::serialize(member("column")),
                                report_json_text(member("message"))));
  }
  if (unread > 0) lines.push_back(fmt::format("{} build inputs not read", unread));
  lint_out::CompileCase out;
  out.count = unread + total;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.body += '\n';
    out.body += lines[i];
  }
  return out;
}

// Serialized JSON escapes line feeds inside strings, so each value takes exactly one line. There
// is no line feed after the last.
std::string join_display(std::span<const json::value> values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += '\n';
    out += json::serialize(values[i]);
  }
  return out;
}

std::vector<baseline::Fingerprint> keys_at(std::span<const std::size_t> indices,
                                           std::span<const baseline::Fingerprint> keys) {
  std::vector<baseline::Fingerprint> out;
  out.reserve(indices.size());
  // Each index must be a valid position in `keys`, as it is not checked. The result follows the
  // order of `indices`, and a repeated index repeats its key.
  for (const std::size_t i : indices) out.push_back(baseline::clone_key(keys[i]));
  return out;
}

namespace {

// The JSON report with an empty list of findings.
json::object report_skeleton(const RunOutcome& outcome) {
  json::array first(outcome.first_compile_errors.begin(), outcome.first_compile_errors.end());
  json::array incomplete(outcome.incomplete.begin(), outcome.incomplete.end());
  json::object unknown;
  for (const auto& [key, count] : outcome.unknown) unknown[key] = count;
  // The hash is text, padded to 16 hex digits: 0x1f gives 000000000000001f. "findings" must stay
  // in the object even though it is empty, as `stream_report` finds the place for the findings by
  // that key.
  return json::object{
      {"compile", json::object{{"buildInputsNotRead", outcome.unread_inputs},
                               {"errors", outcome.compile_errors},
                               {"first", std::move(first)}}},
      {"complete", outcome.complete},
      {"config", json::object{{"hash", fmt::format("{:016x}", outcome.config_hash)}}},
      {"files", json::object{{"linted", outcome.linted.size()}, {"owned", outcome.owned}}},
      {"findings", json::array{}},
      {"incomplete", std::move(incomplete)},
      {"tool", json::object{{"name", kToolName}, {"version", kToolVersion}}},
      {"unknown", std::move(unknown)},
      {"version", 1}};
}

}  // namespace

json::object json_report(const RunOutcome& outcome) {
  json::object report = report_skeleton(outcome);
  report["findings"] = lint_out::write_json(outcome.findings);
  return report;
}

// This function and `report_text` call each other: github and junit are made there, everything
// else is streamed here. The format tests in both must name the same formats, or the two would
// call each other without end.
bool stream_report(const LintOptions& options, const RunOutcome& outcome, const lint_out::ReportSink& sink) {
  if (options.format == "json") {
    constexpr std::string_view kFindings[] = {"findings"};
    // The closing line feed is sent only after the whole document was accepted, and its own
    // refusal also counts as failure.
    return lint_out::stream_sorted(
               report_skeleton(outcome), kFindings, outcome.findings.size(),
               [&](std::size_t i) { return json::value(lint_out::finding_object(outcome.findings[i])); }, sink) &&
           sink("\n");
  }
  if (options.format == "sarif")
    return stream_sarif_text(outcome.findings, outcome.root, outcome.complete, outcome.build_problems, sink);
  if (options.format == "github" || options.format == "junit") {
    const std::string text = report_text(options, outcome);
    // An empty report is a success and never reaches the sink.
    return text.empty() || sink(text);
  }
  // A format that matches none of the names above gets the text report.
  return lint_out::stream_text(outcome.findings, options.show_suppressed, sink);
}

// Only the tallies are wanted here, so the options are a plain set that never fails; `finish_run`
// counts again with the real ones.
std::string summary_line(const RunOutcome& outcome) {
  LintOptions plain;
  plain.fail_on = kFailNever;
  const ReportCounts counts = report_count(plain, outcome.findings);
  std::uint64_t unknown = 0;
  for (const auto& [key, count] : outcome.unknown) unknown += count;
  std::string line = fmt::format(
      "zandrel lint: {} finding(s) ({} errors, {} warnings, {} info, {} hints), {} suppressed, {} in the baseline, "
      "{} unknown; files: {} owned, {} linted; compile: {} errors",
      counts.open, counts.by_level[4], counts.by_level[3], counts.by_level[2], counts.by_level[1], counts.suppressed,
      counts.in_baseline, unknown, outcome.owned, outcome.linted.size(), outcome.compile_errors);
  if (outcome.unread_inputs > 0) line += fmt::format(", {} build inputs not read", outcome.unread_inputs);
  if (!outcome.complete) line += fmt::format("; incomplete in {} place(s)", outcome.incomplete.size());
  return line;
}

std::string stats_lines(const RunOutcome& outcome) {
  std::string out = fmt::format("zandrel lint: build {} ms, lint {} ms\n", outcome.build_ms, outcome.lint_ms);
  for (const auto& [key, count] : outcome.unknown)
    out += fmt::format("  unknown {}: {}\n", lint_out::printable(key), count);
  for (const json::value& entry : outcome.incomplete)
    out += fmt::format("  incomplete {}\n", lint_out::printable(json::serialize(entry)));
  for (const std::string& place : outcome.unknown_places)
    out += fmt::format("  unknown at {}\n", lint_out::printable(place));
  return out;
}

std::string report_text(const LintOptions& options, const RunOutcome& outcome) {
  if (options.format != "github" && options.format != "junit") {
    std::string out;
    stream_report(options, outcome, [&out](std::string_view piece) {
      out.append(piece);
      return true;
    });
    return out;
  }
  if (options.format == "github") {
    std::optional<std::string> current;
    // With a null buffer, getcwd allocates the text itself, so it must be released with free,
    // after the copy is made. If the call fails, `current` stays empty and the annotations use
    // report paths.
    if (char* cwd = ::getcwd(nullptr, 0)) {
      current = canonical_owned(cwd);
      std::free(cwd);
    }
    return lint_out::write_github(outcome.findings, current);
  }
  if (options.format == "junit") {
    std::optional<lint_out::CompileCase> compile;
    // The same test gives exit code 1 in `finish_run`, so the failed compile case and the exit
    // code go by one rule.
    if (options.fail_on_compile_errors && (outcome.compile_errors > 0 || outcome.unread_inputs > 0))
      compile = compile_problem_text(outcome.first_compile_errors, outcome.unread_inputs, outcome.compile_errors);
    std::optional<std::string> incomplete;
    if (!outcome.complete && !options.allow_incomplete) incomplete = join_display(outcome.incomplete);
    std::optional<lint::LintLevel> fail_on;
    // The marker for never must not be cast to a level; it becomes an empty optional instead.
    if (options.fail_on != kFailNever) fail_on = static_cast<lint::LintLevel>(options.fail_on);
    return lint_out::write_junit(outcome.findings, outcome.linted, fail_on, compile, incomplete);
  }
  return {};
}

std::string sarif_text(std::span<const lint_out::ReportFinding> findings, std::string_view folder, bool complete,
                       std::span<const lint_out::ToolNotification> notifications) {
  std::string out;
  stream_sarif_text(findings, folder, complete, notifications, [&out](std::string_view piece) {
    out.append(piece);
    return true;
  });
  return out;
}

bool stream_sarif_text(std::span<const lint_out::ReportFinding> findings, std::string_view folder, bool complete,
                       std::span<const lint_out::ToolNotification> notifications, const lint_out::ReportSink& sink) {
  std::string base = ide::file_url(folder);
  if (!base.ends_with('/')) base += '/';
  return lint_out::stream_sarif(findings, base, complete, kToolVersion, notifications, sink) && sink("\n");
}

Result<void> write_sarif_file(std::string_view path, std::span<const lint_out::ReportFinding> findings,
                              std::string_view folder, bool complete,
                              std::span<const lint_out::ToolNotification> notifications) {
  // open needs a null-terminated path, hence the copy of the view. An existing file is emptied at
  // this point, so a failure further on leaves it cut short.
  const int fd = ::open(std::string(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return make_error(std::strerror(errno));
  // Holds the first error number, 0 for none. The bool from `stream_sarif_text` can't say why a
  // write failed, so the sink leaves the reason here and the bool is ignored.
  int failure = 0;
  stream_sarif_text(findings, folder, complete, notifications, [&](std::string_view piece) {
    std::size_t written = 0;
    while (written < piece.size()) {
      // write may take only a part: if 40000 of 65536 bytes go out, the next round starts at byte
      // 40000 with 25536 left.
      const ::ssize_t n = ::write(fd, piece.data() + written, piece.size() - written);
      if (n < 0) {
        // A signal arrived before any byte was written, so the same part is tried again.
        if (errno == EINTR) continue;
        failure = errno;
        return false;
      }
      written += static_cast<std::size_t>(n);
    }
    return true;
  });
  // The descriptor is closed on success and failure alike. Some write errors show up only at
  // close, so its result counts, but it must not hide an earlier error.
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) return make_error(std::strerror(failure));
  return {};
}

// The exit code is 3 for an output that can't be written or an internal error, 4 for an incomplete
// run, 1 for failing findings or compile problems, else 0. The first that applies wins, in that
// order.
int finish_run(const LintOptions& options, const RunOutcome& outcome, const check::Console& console) {
  // If the main report can't be written, the run ends here, with no SARIF file and no summary.
  if (write_report(options, outcome, console) != 0) return 3;
  if (options.output_sarif) {
    const std::string& path = *options.output_sarif;
    Result<void> written = create_parent_folder(path);
    // If the folder can't be made, `written` already holds the error and the file is not tried.
    if (written)
      written = write_sarif_file(path, outcome.findings, outcome.root, outcome.complete, outcome.build_problems);
    if (!written) {
      report_print(console.err, fmt::format("lint: cannot write {}: {}\n", lint_out::printable(path),
                                            lint_out::printable(written.error())));
      return 3;
    }
  }
  std::string tail = lint_out::printable(summary_line(outcome)) + "\n";
  if (options.stats) tail += stats_lines(outcome);
  if (outcome.internal_error) tail += "lint: internal error while linting some files (see the messages above)\n";
  report_print(console.err, tail);
  // Tested after the summary is printed, so the user still sees the counts, and before the codes
  // below, which would hide it.
  if (outcome.internal_error) return 3;

  const ReportCounts counts = report_count(options, outcome.findings);
  // When a baseline is written, `allow_incomplete` does not help: an incomplete run still gives 4.
  // It also outranks failing findings, so a run with both gives 4, not 1.
  if (!outcome.complete && (options.write_baseline || !options.allow_incomplete)) return 4;
  if (counts.failed) return 1;
  if (options.fail_on_compile_errors && (outcome.compile_errors > 0 || outcome.unread_inputs > 0)) return 1;
  return 0;
}

}  // namespace zandrel::lint_cmd
