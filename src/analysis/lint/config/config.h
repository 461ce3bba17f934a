// The lint configuration: what a project's .zandrel/lint.json files say and
// the tables they are checked against.
#ifndef ZANDREL_ANALYSIS_LINT_CONFIG_CONFIG_H
#define ZANDREL_ANALYSIS_LINT_CONFIG_CONFIG_H

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "analysis/lint/lint.h"
#include "analysis/lint/rules/rules.h"

namespace zandrel::disk_fs {
class FileAccess;
}

namespace zandrel::json {
struct JsonValue;
struct JsonMember;
}  // namespace zandrel::json

namespace zandrel::config {

// One rule of the style guide: an ID of three upper-case letters naming an
// area, a hyphen and a number, and its category (0, 1 or 2).
struct StyleGuideRule {
  std::string_view id;
  std::uint8_t category = 0;
};

inline constexpr std::size_t kStyleGuideRuleCount = 190;

// Every rule of the style guide, by area in the guide's order, each area's
// rules in number order.
extern const std::array<StyleGuideRule, kStyleGuideRuleCount> STYLE_GUIDE_RULES;

// Whether the text has the form of a style-guide reference: three upper-case
// ASCII letters, "-", then one or more ASCII digits.
bool has_guide_form(std::string_view text);
// Whether the text is the ID of a rule of the style guide.
bool is_style_guide_rule(std::string_view id);

// ---- Path patterns ----

// A path of a configuration, validated: relative to `base`, "/"-separated,
// with wildcards in its parts. A folder covers everything below it.
struct PathPattern {
  std::string pattern;                // the text as written
  std::string base;                   // the folder it is relative to, leading ".." applied
  std::vector<std::string> segments;  // the parts after the leading "..", without "" and "."
  friend bool operator==(const PathPattern&, const PathPattern&) = default;
};

// Most parts of one path pattern.
inline constexpr std::size_t kMaxPatternParts = 64;

// The pattern of a path text relative to `folder`, or the message that
// refuses it.
std::variant<PathPattern, std::string> check_path_pattern(std::string_view text, std::string_view folder);

// Whether the file lies under the pattern: below its `base`, with the leading
// components of the file's relative path matching the segments ("**" spans any
// number of components, other segments match one component with wildcards).
// Names compare exactly; a drive letter without regard to case.
bool path_matches(const PathPattern& pattern, std::string_view file);

// ---- The lint.json file ----

// The settings the caller (command line or editor) puts above every file.
struct LintSettings {
  std::vector<rules::Ruleset> rulesets;
  std::vector<std::pair<std::string, lint::LintLevel>> rule_levels;
  std::optional<std::vector<rules::Ruleset>> forced_rulesets;
  bool enabled = true;
  lint::SettingOrigin rulesets_origin;  // Default, EditorSettings or CommandLine
  friend bool operator==(const LintSettings&, const LintSettings&) = default;
};

// One problem of a configuration file, over bytes of its text.
struct ConfigProblem {
  std::string file;
  std::string message;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool warning = false;
  friend bool operator==(const ConfigProblem&, const ConfigProblem&) = default;
};

// One member of a "rules" object.
struct RuleEntry {
  std::vector<std::string_view> rules;  // registry IDs (static texts), in registry order
  lint::ParamValues params;
  std::uint32_t offset = 0;  // of the member's value
  bool from_guide = false;   // the key was a style-guide ID
  std::optional<lint::LintLevel> level;
  friend bool operator==(const RuleEntry&, const RuleEntry&) = default;
};

// A "rulesets" list with the offset of its value.
struct RulesetList {
  std::vector<rules::Ruleset> rulesets;
  std::uint32_t offset = 0;
};

// One element of "overrides".
struct ConfigOverride {
  std::vector<PathPattern> paths;
  std::vector<RuleEntry> rules;
  std::optional<std::vector<rules::Ruleset>> rulesets;
  std::uint32_t rulesets_offset = 0;
  std::optional<std::string> reason;
  std::uint32_t offset = 0;  // of the override's opening brace
};

// One entry of "owned", "exclude", "include" or "examples".
struct ConfigPath {
  PathPattern pattern;
  std::optional<std::string> reason;
  std::uint32_t offset = 0;  // of the string, or of the "path" value
};

// One parsed lint.json; never changed once built.
struct LintConfig {
  std::string path;
  std::string base_folder;  // the folder that holds .zandrel (or the file's folder)
  std::shared_ptr<const std::string> text;
  std::vector<ConfigProblem> problems;
  bool extends_none = false;
  std::optional<std::vector<rules::Ruleset>> rulesets;
  std::uint32_t rulesets_offset = 0;
  std::vector<RuleEntry> rules;
  std::vector<ConfigOverride> overrides;
  std::optional<std::vector<ConfigPath>> owned;
  std::vector<ConfigPath> exclude;
  std::vector<ConfigPath> include;
  std::vector<ConfigPath> examples;
  std::optional<std::string> uvm;
  std::optional<std::string> baseline;
  std::uint32_t baseline_start = 0;
  std::uint32_t baseline_end = 0;
  std::optional<std::string> formatter;
};

// Reads one lint.json. Never fails: every problem is in `problems` with its
// byte range, and a wrong key or value counts as absent.
LintConfig parse_config(std::string_view path, std::string text);

// The parts of the reader, each appending its problems to `config`.
std::optional<RulesetList> parse_rulesets(LintConfig& config, const json::JsonValue& value);
std::vector<RuleEntry> parse_rules(LintConfig& config, const json::JsonValue& value);
std::vector<ConfigPath> parse_paths(LintConfig& config, const json::JsonValue& value, std::string_view key);
// Reports the member's key as unknown, suggesting the first known name that
// equals it without regard to ASCII case or lies within edit distance 2.
void check_known_keys(LintConfig& config, const json::JsonMember& member, std::span<const std::string_view> known);

// Edit distance of two texts in code points; the largest value when either
// holds more than 64 code points or their lengths differ by more than 3.
std::uint64_t did_you_mean(std::string_view a, std::string_view b);

// Recommended rulesets, lint on, no command-line levels.
LintSettings default_settings();

// Zero-based line of a byte offset in a configuration file.
using LineLookup = std::function<std::uint32_t(std::string_view path, std::uint32_t offset)>;
// "default", "editor settings", "command line", or "path:line" (line from 1).
std::string setting_origin_text(const lint::SettingOrigin& origin, const LineLookup& line_of);

// ---- Lookup and file scope ----

// Lint.json paths compared and hashed component by component, drive letters
// without regard to case.
struct ConfigPathHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view path) const;
};
struct ConfigPathEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

using SharedConfig = std::shared_ptr<const LintConfig>;

// The configurations of one lint run or one editor workspace, shared by every
// thread that decides files. `root`, `settings` and `config_file` never
// change (other settings need a new store). `lock` guards `generation` and
// `cache` and is held for one lookup, insertion, listing or clearing only,
// never while a file is read: two threads that miss one path both read it
// and the later insertion wins; a load that began before `invalidate` is
// answered but not cached.
struct LintConfigStore {
  std::string root;
  LintSettings settings;
  std::optional<std::string> config_file;  // when set, the only configuration of every file

  mutable std::mutex lock;
  std::uint64_t generation = 0;
  // Per lint.json path its configuration; null records that no file is there.
  boost::unordered_flat_map<std::string, SharedConfig, ConfigPathHash, ConfigPathEqual> cache;
};

// A store with an empty cache at generation 0.
std::shared_ptr<LintConfigStore> new_store(std::string root, LintSettings settings,
                                           std::optional<std::string> config_file = std::nullopt);

// The configurations that govern a source file, outermost first: those of
// the folders from `root` down to the file's, starting over at the nearest
// "extends": "none"; or the store's `config_file` alone. A file outside
// `root` gets the root's; the search never climbs above `root`.
std::vector<SharedConfig> find_config(LintConfigStore& store, const disk_fs::FileAccess& files,
                                      std::string_view path);

// One lint.json through the cache; null when no regular file is there. An
// unreadable file reads as "{}" with the problem "Cannot read this
// configuration file"; a named baseline that is missing, unreadable or
// invalid adds a problem over the "baseline" value.
SharedConfig load_config(LintConfigStore& store, const disk_fs::FileAccess& files, std::string_view path);

// The cached configurations, in path order.
std::vector<SharedConfig> loaded_configs(const LintConfigStore& store);

// Drops every cached file; loads already running are not cached either.
void invalidate(LintConfigStore& store);

// One hash over the loaded configurations (paths and texts) and the store's
// settings, the same in every run and process for the same inputs.
std::uint64_t configuration_hash(const LintConfigStore& store);

// The lint scope of a source file: its configurations merged outermost
// first over the store's settings, the command line's rulesets and levels
// last. A file inside the owned folders is `NotLinted` with `preset_reason`
// when one is given; the last matching "exclude" or "include" decides over
// both.
lint::FileScope decide_file(LintConfigStore& store, const disk_fs::FileAccess& files, std::string_view path,
                            std::optional<std::string_view> preset_reason = std::nullopt);

// A rule's setting while configurations are merged.
struct PendingRule {
  std::optional<lint::LintLevel> level;
  lint::SettingOrigin origin;
  lint::ParamValues params;
};
using PendingRules = std::map<std::string, PendingRule, std::less<>>;

// Merges the entries of one lint.json (its "rules" or an override's) into
// `rules`: a level replaces the level and its origin, parameters replace
// those of the same name.
void apply_rule_settings(PendingRules& rules, std::span<const RuleEntry> entries, std::string_view config_path);

// The "config-without-reason" warnings of one configuration, where the
// style guide's ruleset governs its folder: overrides that turn rules down
// and exclusions, each without a usable reason.
std::vector<ConfigProblem> config_without_reason(LintConfigStore& store, const disk_fs::FileAccess& files,
                                                 const LintConfig& config);

// Appends a warning of the configuration over the one byte at `offset`.
void add_warning(std::vector<ConfigProblem>& problems, const LintConfig& config, std::uint32_t offset,
                 std::string message);

}  // namespace zandrel::config

#endif  // ZANDREL_ANALYSIS_LINT_CONFIG_CONFIG_H
