// The lint command line: options with and without values, positional paths,
// and the checks made after the last argument.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "analysis/lint/rules/rules.h"
#include "base/utf8.h"
#include "server/lint_cmd/lint_cmd.h"

namespace zandrel::lint_cmd {

namespace {

// The options that take a value. A new one needs an enumerator, a row in the table below and a
// case in args_take_value.
enum class ArgsValue : std::uint8_t {
  Build,
  Config,
  Output,
  OutputSarif,
  Baseline,
  WriteBaseline,
  PrintConfig,
  Docs,
  ChangedSince,
  Explain,
  Env,
  Rulesets,
  Rule,
  Format,
  FailOn,
  Jobs,
};

struct ArgsValueOption {
  std::string_view name;
  ArgsValue value;
};

// Names are compared whole, so "--output=x" matches no row and ends as an unknown option; the
// value has to be the next argument.
constexpr ArgsValueOption kArgsValueOptions[] = {
    {"--build", ArgsValue::Build},
    {"--config", ArgsValue::Config},
    {"--output", ArgsValue::Output},
    {"--output-sarif", ArgsValue::OutputSarif},
    {"--baseline", ArgsValue::Baseline},
    {"--write-baseline", ArgsValue::WriteBaseline},
    {"--print-config", ArgsValue::PrintConfig},
    {"--docs", ArgsValue::Docs},
    {"--changed-since", ArgsValue::ChangedSince},
    {"--explain", ArgsValue::Explain},
    {"--env", ArgsValue::Env},
    {"--rulesets", ArgsValue::Rulesets},
    {"--rule", ArgsValue::Rule},
    {"--format", ArgsValue::Format},
    {"--fail-on", ArgsValue::FailOn},
    {"--jobs", ArgsValue::Jobs},
};

// An option without a value: `value` is what gets stored in the field, which lets
// "--no-fail-on-compile-errors" switch a field to false.
struct ArgsFlagOption {
  std::string_view name;
  bool LintOptions::*field;
  bool value;
};

constexpr ArgsFlagOption kArgsFlagOptions[] = {
    {"--all-contexts", &LintOptions::all_contexts, true},
    {"--allow-incomplete", &LintOptions::allow_incomplete, true},
    {"--no-fail-on-compile-errors", &LintOptions::fail_on_compile_errors, false},
    {"--show-suppressed", &LintOptions::show_suppressed, true},
    {"--stats", &LintOptions::stats, true},
    {"--list-rules", &LintOptions::list_rules, true},
    {"--schema", &LintOptions::schema, true},
    {"--changed-exact", &LintOptions::changed_exact, true},
};

constexpr std::string_view kArgsFormats[] = {"md", "text", "json", "sarif", "junit", "github"};

// An optional "+" then decimal digits, within 64 bits.
std::optional<std::uint64_t> args_jobs(std::string_view text) {
  // std::from_chars does not accept a plus sign, so it is removed first: "+8" gives 8, while "+"
  // alone is refused as empty.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (const char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The digits are already checked, so what remains to catch is overflow, as with
  // 18446744073709551616, one above the 64-bit maximum.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// Gives the rulesets in the order written, or the message for the first unknown name. Empty pieces
// are skipped, so "a,,b" names two rulesets and an empty text gives an empty list.
std::variant<std::vector<rules::Ruleset>, std::string> args_rulesets(std::string_view text) {
  std::vector<rules::Ruleset> out;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view piece = utf8::trim_white_space(text.substr(0, comma));
    if (!piece.empty()) {
      const std::optional<rules::Ruleset> ruleset = rules::ruleset_named(piece);
      if (!ruleset) return fmt::format("unknown ruleset {}", piece);
      out.push_back(*ruleset);
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

// `--rule` ID=LEVEL: a rule ID, else every rule that lists it as a
// style-guide reference.
std::optional<std::string> args_rule(LintOptions& options, std::string_view value) {
  const std::size_t equals = value.find('=');
  if (equals == std::string_view::npos) return "--rule needs ID=LEVEL";
  const std::string_view id = value.substr(0, equals);
  const std::string_view level_text = value.substr(equals + 1);
  const std::optional<lint::LintLevel> level = lint::level_named(level_text);
  if (!level) return fmt::format("unknown level {} (off, hint, info, warning, error)", level_text);
  // An exact ID wins over style-guide references. The level is stored under the rule's own ID, and
  // entries are appended in command-line order.
  if (const rules::RuleMeta* rule = rules::find_rule(id)) {
    options.rule_levels.emplace_back(std::string(rule->id), *level);
    return std::nullopt;
  }
  // One reference can stand for several rules; each gets its own entry with the same level.
  const std::vector<const rules::RuleMeta*> named = matching_rules(id);
  if (named.empty()) return fmt::format("unknown rule {} (see --list-rules)", id);
  for (const rules::RuleMeta* rule : named) options.rule_levels.emplace_back(std::string(rule->id), *level);
  return std::nullopt;
}

std::optional<std::uint8_t> args_fail_on(std::string_view text) {
  if (text == "never") return kFailNever;
  const std::optional<lint::LintLevel> level = lint::level_named(text);
  // Off is a valid level for a rule but no threshold for failing, so it is refused here; "never"
  // is the way to ask for that.
  if (!level || *level == lint::LintLevel::Off) return std::nullopt;
  return static_cast<std::uint8_t>(*level);
}

// Stores one option's value; the message of a refused value.
std::optional<std::string> args_take_value(LintOptions& options, ArgsValue option, const std::string& value) {
  switch (option) {
    case ArgsValue::Build: options.build = value; break;
    case ArgsValue::Config: options.config = value; break;
    case ArgsValue::Output: options.output = value; break;
    case ArgsValue::OutputSarif: options.output_sarif = value; break;
    case ArgsValue::Baseline: options.baseline = value; break;
    case ArgsValue::WriteBaseline: options.write_baseline = value; break;
    case ArgsValue::PrintConfig: options.print_config = value; break;
    case ArgsValue::Docs: options.docs = value; break;
    case ArgsValue::ChangedSince: options.changed_since = value; break;
    case ArgsValue::Explain: options.explain = value; break;
    case ArgsValue::Format: options.format = value; break;
    case ArgsValue::Env: {
      // Only the first equals sign splits, so "A=B=C" sets A to "B=C".
      const std::size_t equals = value.find('=');
      if (equals == std::string::npos) return "--env needs NAME=VALUE";
      options.env[value.substr(0, equals)] = value.substr(equals + 1);
      break;
    }
    case ArgsValue::Rulesets: {
      auto list = args_rulesets(value);
      if (std::string* message = std::get_if<std::string>(&list)) return std::move(*message);
      // A repeated "--rulesets" replaces the earlier list, whereas each "--rule" adds to what is
      // there.
      options.rulesets = std::move(std::get<std::vector<rules::Ruleset>>(list));
      break;
    }
    case ArgsValue::Rule:
      return args_rule(options, value);
    case ArgsValue::FailOn: {
      const std::optional<std::uint8_t> fail_on = args_fail_on(value);
      if (!fail_on) return fmt::format("--fail-on takes error, warning, info, hint or never, not {}", value);
      options.fail_on = *fail_on;
      break;
    }
    case ArgsValue::Jobs: {
      const std::optional<std::uint64_t> jobs = args_jobs(value);
      if (!jobs) return "--jobs needs a number";
      options.jobs = *jobs;
      break;
    }
  }
  return std::nullopt;
}

}  // namespace

// Walks the arguments once and returns at the first bad one; checks that involve the final state
// of the options wait until after the loop. The result is the options, a failure with its message,
// or a request for the usage text.
Parsed parse_options(std::span<const std::string> args) {
  LintOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Help wins over whatever follows it, but a faulty argument before it is reported first.
    if (arg == "-h" || arg == "--help") return ShowUsage{};
    // An argument with a single dash, such as "-x", counts as a path. The first such argument
    // becomes the folder and the later ones the paths.
    if (!arg.starts_with("--")) {
      if (!options.dir) {
        options.dir = arg;
      } else {
        options.paths.push_back(arg);
      }
      continue;
    }
    const auto flag = std::find_if(std::begin(kArgsFlagOptions), std::end(kArgsFlagOptions),
                                   [&](const ArgsFlagOption& o) { return o.name == arg; });
    if (flag != std::end(kArgsFlagOptions)) {
      options.*(flag->field) = flag->value;
      continue;
    }
    const auto valued = std::find_if(std::begin(kArgsValueOptions), std::end(kArgsValueOptions),
                                     [&](const ArgsValueOption& o) { return o.name == arg; });
    if (valued == std::end(kArgsValueOptions)) return ParseFailure{fmt::format("unknown option {}", arg)};
    // A following "--" argument is taken as a sign that the value was forgotten, so no value can
    // begin with two dashes. One dash is accepted: "--output -h" stores "-h" and shows no help.
    if (i + 1 >= args.size() || args[i + 1].starts_with("--")) return ParseFailure{fmt::format("{} needs a value", arg)};
    ++i;
    if (std::optional<std::string> refused = args_take_value(options, valued->value, args[i]))
      return ParseFailure{std::move(*refused)};
  }
  // Checked only now because the two options may come in either order.
  if (options.changed_exact && !options.changed_since)
    return ParseFailure{"--changed-exact goes with --changed-since REF"};
  // Only the last "--format" counts, and it is checked late: "--format xml --help" shows the usage
  // instead of an error.
  if (std::find(std::begin(kArgsFormats), std::end(kArgsFormats), options.format) == std::end(kArgsFormats))
    return ParseFailure{fmt::format("unknown format {}", options.format)};
  return options;
}

}  // namespace zandrel::lint_cmd
