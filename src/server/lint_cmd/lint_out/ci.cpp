// The reports that continuous integration reads (JUnit XML, GitHub workflow
// annotations) and the changed-lines test of `--changed-since`.
#include <map>
#include <utility>

#include <fmt/format.h>

#include "analysis/lint/rules/rules.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "server/lint_cmd/lint_out/lint_out.h"

namespace zandrel::lint_out {

namespace {

// This cap counts each annotation command separately: with 13 active warnings, 10 get their own
// line and the other 3 are only counted in a closing notice, while errors and notices keep their
// own 10.
constexpr std::size_t kGithubAnnotationsPerLevel = 10;
constexpr std::size_t kGithubMessageBytes = 4000;

std::uint64_t ci_shown_line(const std::optional<ide::Range>& range) {
  return range ? std::uint64_t{range->start.line} + 1 : 1;
}
std::uint64_t ci_shown_column(const std::optional<ide::Range>& range) {
  return range ? std::uint64_t{range->start.character} + 1 : 1;
}

// A null `body` means the case passed, and `message` and `type` are then ignored. Only `body` is
// escaped here; the caller must pass the other texts already fit for an XML attribute, and
// escaping `body` beforehand would escape it twice.
void ci_append_case(std::string& out, std::string_view classname, std::string_view name, std::string_view message,
                    std::string_view type, const std::string* body) {
  if (body == nullptr) {
    out += fmt::format("    <testcase classname=\"{}\" name=\"{}\"/>\n", classname, name);
    return;
  }
  out += fmt::format("    <testcase classname=\"{}\" name=\"{}\">\n", classname, name);
  out += fmt::format("      <failure message=\"{}\" type=\"{}\">{}</failure>\n", message, type, xml_escape(*body));
  out += "    </testcase>\n";
}

// The file's path relative to `base` with "/" separators, when it lies
// inside `base`.
std::optional<std::string> ci_relative_to(std::string_view path, std::string_view base) {
  // The remainder is taken by counting components, which is only valid once the prefix test has
  // passed. With base "/w/p", the path "/w/p/src/a.sv" gives "src/a.sv"; a path equal to the base
  // gives an empty text, not none.
  if (!paths::starts_with(path, base)) return std::nullopt;
  const std::vector<paths::Component> inner = paths::components(path);
  const std::size_t skip = paths::components(base).size();
  std::string out;
  for (std::size_t i = skip; i < inner.size(); ++i) {
    if (!out.empty()) out += '/';
    out += inner[i].text;
  }
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

// At most `limit` bytes, cut before a character that would not fit whole.
std::string_view ci_cut(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // `text[end]` is the first byte left out. While it is a UTF-8 continuation byte the cut would
  // split a character, so it moves back to that character's lead byte. A three-byte character
  // starting at byte 3999 makes a limit of 4000 cut at 3999.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// A key for comparison only, never for output: both sides must pass through it, so that "Src\A.sv"
// and "src/a.sv" meet.
std::string ci_path_key(std::string_view path) {
  std::string slashed(path);
  for (char& c : slashed)
    if (c == '\\') c = '/';
  return utf8::to_lower(slashed);
}

}  // namespace

// Works by code point, since some characters have no legal form in XML 1.0, not even as a
// reference: control characters other than tab, line feed and carriage return, and U+FFFE and
// U+FFFF. These become the replacement character, so one odd byte in a message can't make the
// whole report unreadable.
std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Decoded d = utf8::decode_at(text, i);
    const char32_t cp = d.code_point;
    switch (cp) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\t':
      case '\n':
      case '\r': out += static_cast<char>(cp); break;
      default:
        if (cp < 0x20 || cp == 0xFFFE || cp == 0xFFFF)
          out += "&#xfffd;";
        else if (cp == 0xFFFD)
          out += utf8::kReplacement;  // also an invalid part
        else
          out.append(text.substr(i, d.length));
    }
    i += d.length;
  }
  return out;
}

std::string write_junit(std::span<const ReportFinding> findings, std::span<const std::string> linted_files,
                        std::optional<lint::LintLevel> fail_on, const std::optional<CompileCase>& compile,
                        const std::optional<std::string>& incomplete) {
  // Groups the findings that fail the run by rule and report path. The keys are views into
  // `findings`, which must stay unchanged while the map is used. Without `fail_on` the map stays
  // empty and every rule case passes.
  std::map<std::pair<std::string_view, std::string_view>, std::vector<const ReportFinding*>> failing;
  if (fail_on) {
    for (const ReportFinding& f : findings)
      if (f.suppression.active() && f.level >= *fail_on) failing[{f.rule, f.report_path}].push_back(&f);
  }
  const std::span<const rules::RuleMeta> rules = rules::registry_meta();
  // Counts files, not findings: five failing findings of one rule in one file are one failed case.
  // Only paths equal to an entry of `linted_files` count, which keeps the totals in step with the
  // cases written below.
  const auto failing_files = [&](std::string_view rule) {
    std::uint64_t n = 0;
    for (const std::string& file : linted_files) n += failing.contains({rule, file}) ? 1 : 0;
    return n;
  };
  const std::uint64_t zandrel_failures = (compile ? 1 : 0) + (incomplete ? 1 : 0);
  std::uint64_t failures = zandrel_failures;
  for (const rules::RuleMeta& rule : rules) failures += failing_files(rule.id);
  // One case per rule and linted file, plus the two fixed cases "compile" and "incomplete": 3
  // rules and 2 files give 8. The fixed suite is written even when both pass.
  const std::uint64_t tests = rules.size() * std::uint64_t{linted_files.size()} + 2;

  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += fmt::format("<testsuites name=\"Zandrel Lint\" tests=\"{}\" failures=\"{}\">\n", tests, failures);
  out += fmt::format("  <testsuite name=\"zandrel\" tests=\"2\" failures=\"{}\">\n", zandrel_failures);
  const std::string compile_message = compile ? fmt::format("{} compile error(s)", compile->count) : "";
  ci_append_case(out, "zandrel", "compile", compile_message, "compile", compile ? &compile->body : nullptr);
  ci_append_case(out, "zandrel", "incomplete", "the analysis is incomplete", "incomplete",
                 incomplete ? &*incomplete : nullptr);
  out += "  </testsuite>\n";

  for (const rules::RuleMeta& rule : rules) {
    const std::string id = xml_escape(rule.id);
    out += fmt::format("  <testsuite name=\"{}\" tests=\"{}\" failures=\"{}\">\n", id, linted_files.size(),
                       failing_files(rule.id));
    for (const std::string& file : linted_files) {
      const auto group = failing.find({rule.id, file});
      if (group == failing.end()) {
        ci_append_case(out, id, xml_escape(file), "", "", nullptr);
        continue;
      }
      std::string body;
      for (const ReportFinding* f : group->second) {
        if (!body.empty()) body += '\n';
        body += fmt::format("{}:{}:{}: {}: {}", f->report_path, ci_shown_line(f->range), ci_shown_column(f->range),
                            level_name(f->level), f->message);
      }
      ci_append_case(out, id, xml_escape(file), fmt::format("{} finding(s)", group->second.size()), id, &body);
    }
    out += "  </testsuite>\n";
  }
  out += "</testsuites>\n";
  return out;
}

// One pass over the input, so the "%" of an inserted sequence is not escaped again.
std::string escape_data(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '%': out += "%25"; break;
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      default: out += c;
    }
  }
  return out;
}

// Property values also need ":" and "," escaped, as these delimit a workflow command's properties.
// This must follow `escape_data`; the other way round, the "%" of "%3A" would become "%25". "a:b%"
// gives "a%3Ab%25".
std::string escape_property(std::string_view text) {
  std::string out;
  for (char c : escape_data(text)) {
    switch (c) {
      case ':': out += "%3A"; break;
      case ',': out += "%2C"; break;
      default: out += c;
    }
  }
  return out;
}

std::string write_github(std::span<const ReportFinding> findings, const std::optional<std::string>& base_folder) {
  struct Level {
    std::string_view command;
    std::string_view plural;
    std::size_t annotated = 0;
    std::size_t left_out = 0;
  };
  Level levels[] = {{"error", "errors"}, {"warning", "warnings"}, {"notice", "notices"}};
  std::string out;
  for (const ReportFinding& f : findings) {
    if (!f.suppression.active()) continue;
    // Levels other than error and warning share the notice command and its cap.
    Level& level = levels[f.level == lint::LintLevel::Error ? 0 : f.level == lint::LintLevel::Warning ? 1 : 2];
    if (level.annotated >= kGithubAnnotationsPerLevel) {
      ++level.left_out;
      continue;
    }
    ++level.annotated;
    // Stays empty without a base folder or for a file outside it; the report path is then used.
    std::optional<std::string> file;
    if (base_folder) file = ci_relative_to(f.display_path, *base_folder);
    std::string properties =
        fmt::format("file={},title={}", escape_property(file ? *file : f.report_path), escape_property(rule_label(f)));
    if (f.range)
      properties += fmt::format(",line={},col={},endLine={},endColumn={}", std::uint64_t{f.range->start.line} + 1,
                                std::uint64_t{f.range->start.character} + 1, std::uint64_t{f.range->end.line} + 1,
                                std::uint64_t{f.range->end.character} + 1);
    // The message is cut before escaping, so no escape sequence is split; the escaped text may
    // exceed the limit.
    out += fmt::format("::{} {}::{}\n", level.command, properties,
                       escape_data(ci_cut(f.message, kGithubMessageBytes)));
  }
  for (const Level& level : levels)
    if (level.left_out > 0)
      out += fmt::format("::notice title=Zandrel Lint::{} more {} not annotated (see the lint output)\n",
                         level.left_out, level.plural);
  return out;
}

bool in_changed_lines(const changed::ChangedLines& changed, std::string_view file_path, std::uint32_t first_line,
                      std::uint32_t last_line) {
  const std::string wanted = ci_path_key(file_path);
  for (const auto& [key, extent] : changed) {
    if (ci_path_key(key) != wanted) continue;
    if (extent.whole_file) return true;
    // Both ends are inclusive, so touching is enough: a changed range 10 to 12 matches a finding
    // on 12 to 15, but not one on 13 to 15.
    return std::any_of(extent.ranges.begin(), extent.ranges.end(),
                       [&](const auto& r) { return r.first <= last_line && first_line <= r.second; });
  }
  return false;
}

}  // namespace zandrel::lint_out
