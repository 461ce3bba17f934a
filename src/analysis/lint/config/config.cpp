/*
 * Turns the text of a lint.json file into a LintConfig and decides whether a source file falls
 * under one of its path patterns. parse_config walks the top-level members and passes nested
 * values to the readers for rules, rulesets, paths and overrides. These share one LintConfig,
 * append what they refuse to its `problems` and go on with the rest, so one bad value does not
 * hide the next. The base folder has to be set before the members are read, because path checks
 * resolve against it. path_matches later works from the finished patterns alone, without the JSON.
 */
#include "analysis/lint/config/config.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "analysis/lint/json.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "project/glob.h"

namespace zandrel::config {

// The array's size is fixed by kStyleGuideRuleCount, so change the two together: one entry too
// many does not compile, while one too few leaves a last entry with an empty ID. Numbers may have
// gaps, as from LNG-5 to LNG-10, so a rule's position cannot be computed from its number.
const std::array<StyleGuideRule, kStyleGuideRuleCount> STYLE_GUIDE_RULES = {{
    {"FMT-1", 0},
    {"FMT-2", 0},
    {"FMT-3", 1},
    {"FMT-4", 0},
    {"FMT-5", 0},
    {"FMT-6", 0},
    {"FMT-7", 0},
    {"FMT-8", 0},
    {"FMT-9", 1},
    {"FMT-10", 1},
    {"FMT-11", 0},
    {"FMT-12", 1},
    {"FMT-13", 0},
    {"NAM-1", 0},
    {"NAM-2", 0},
    {"NAM-3", 0},
    {"NAM-4", 0},
    {"NAM-5", 1},
    {"NAM-6", 1},
    {"NAM-7", 0},
    {"NAM-8", 0},
    {"NAM-9", 0},
    {"FIL-1", 1},
    {"FIL-2", 0},
    {"FIL-3", 0},
    {"FIL-4", 0},
    {"FIL-5", 1},
    {"FIL-6", 0},
    {"FIL-7", 0},
    {"FIL-8", 1},
    {"FIL-9", 1},
    {"FIL-10", 0},
    {"DOC-1", 0},
    {"DOC-2", 1},
    {"DOC-3", 0},
    {"DOC-4", 1},
    {"DOC-5", 0},
    {"DOC-6", 0},
    {"DOC-7", 0},
    {"DOC-8", 0},
    {"CLS-1", 0},
    {"CLS-2", 0},
    {"CLS-3", 1},
    {"CLS-4", 0},
    {"CLS-5", 1},
    {"CLS-6", 1},
    {"CLS-7", 1},
    {"CLS-8", 0},
    {"LNG-1", 0},
    {"LNG-2", 1},
    {"LNG-3", 1},
    {"LNG-4", 1},
    {"LNG-5", 1},
    {"LNG-10", 0},
    {"LNG-11", 1},
    {"LNG-12", 1},
    {"LNG-13", 0},
    {"LNG-14", 0},
    {"LNG-15", 0},
    {"LNG-16", 1},
    {"LNG-17", 1},
    {"LNG-20", 0},
    {"LNG-21", 0},
    {"LNG-30", 0},
    {"LNG-31", 0},
    {"LNG-32", 0},
    {"CMP-1", 0},
    {"CMP-2", 0},
    {"CMP-3", 0},
    {"CMP-4", 0},
    {"CMP-5", 0},
    {"CMP-6", 2},
    {"CMP-7", 1},
    {"CMP-8", 0},
    {"CMP-9", 0},
    {"CMP-10", 0},
    {"CMP-11", 0},
    {"CMP-12", 0},
    {"CMP-13", 1},
    {"CMP-14", 2},
    {"FAC-1", 0},
    {"FAC-2", 0},
    {"FAC-3", 2},
    {"FAC-4", 0},
    {"FAC-5", 0},
    {"FAC-6", 1},
    {"FAC-7", 0},
    {"FAC-8", 0},
    {"FAC-9", 0},
    {"FAC-10", 1},
    {"FAC-11", 0},
    {"CFG-1", 0},
    {"CFG-2", 0},
    {"CFG-3", 0},
    {"CFG-4", 0},
    {"CFG-5", 0},
    {"CFG-6", 0},
    {"CFG-7", 0},
    {"CFG-8", 0},
    {"CFG-9", 0},
    {"CFG-10", 0},
    {"IFC-1", 0},
    {"IFC-2", 0},
    {"IFC-3", 1},
    {"IFC-4", 0},
    {"IFC-5", 0},
    {"IFC-6", 1},
    {"IFC-7", 0},
    {"IFC-8", 1},
    {"IFC-9", 0},
    {"TRN-1", 0},
    {"TRN-2", 1},
    {"TRN-3", 1},
    {"TRN-4", 0},
    {"TRN-5", 1},
    {"TRN-6", 0},
    {"SEQ-1", 1},
    {"SEQ-2", 0},
    {"SEQ-3", 0},
    {"SEQ-4", 0},
    {"SEQ-5", 0},
    {"SEQ-6", 0},
    {"SEQ-7", 0},
    {"SEQ-8", 0},
    {"SEQ-9", 1},
    {"SEQ-10", 0},
    {"SEQ-11", 0},
    {"SEQ-12", 1},
    {"SEQ-13", 1},
    {"SEQ-14", 0},
    {"SEQ-15", 1},
    {"OBJ-1", 0},
    {"OBJ-2", 0},
    {"OBJ-3", 1},
    {"OBJ-4", 0},
    {"OBJ-5", 2},
    {"OBJ-6", 0},
    {"OBJ-7", 0},
    {"TLM-1", 0},
    {"TLM-2", 0},
    {"TLM-3", 1},
    {"TLM-4", 0},
    {"TLM-5", 0},
    {"TLM-6", 0},
    {"CHK-1", 1},
    {"CHK-2", 0},
    {"CHK-3", 1},
    {"CHK-4", 0},
    {"CHK-5", 0},
    {"CHK-6", 0},
    {"CHK-7", 1},
    {"MSG-1", 0},
    {"MSG-2", 0},
    {"MSG-3", 1},
    {"MSG-4", 0},
    {"MSG-5", 1},
    {"MSG-6", 0},
    {"MSG-7", 1},
    {"MSG-8", 1},
    {"MSG-9", 0},
    {"COV-1", 0},
    {"COV-2", 0},
    {"COV-3", 1},
    {"COV-4", 1},
    {"COV-5", 0},
    {"COV-6", 0},
    {"COV-7", 1},
    {"COV-8", 1},
    {"COV-9", 1},
    {"REG-1", 0},
    {"REG-2", 0},
    {"REG-3", 1},
    {"REG-4", 0},
    {"REG-5", 0},
    {"REG-6", 0},
    {"REG-7", 0},
    {"TST-1", 1},
    {"TST-2", 0},
    {"TST-3", 0},
    {"TST-4", 2},
    {"TST-5", 0},
    {"TST-6", 0},
    {"TST-7", 0},
    {"TST-8", 1},
    {"REU-1", 0},
    {"REU-2", 1},
    {"REU-3", 0},
    {"REU-4", 0},
    {"REU-5", 0},
    {"REU-6", 1},
}};

bool has_guide_form(std::string_view text) {
  // The shortest valid text, such as "FMT-1", has five characters. Testing the size first keeps
  // the index 3 in bounds and also ensures at least one digit after the hyphen, since all_of is
  // true for an empty range.
  if (text.size() < 5 || text[3] != '-') return false;
  // Plain range tests do not depend on the locale and refuse non-ASCII bytes.
  const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return upper(text[0]) && upper(text[1]) && upper(text[2]) &&
         std::all_of(text.begin() + 4, text.end(), digit);
}

bool is_style_guide_rule(std::string_view id) {
  // The form test just saves the scan for texts that cannot be in the table. The IDs are compared
  // as text, so "FMT-01" has the form but is not a rule, and neither is "LNG-6", which falls in a
  // gap.
  if (!has_guide_form(id)) return false;
  return std::any_of(STYLE_GUIDE_RULES.begin(), STYLE_GUIDE_RULES.end(),
                     [&](const StyleGuideRule& rule) { return rule.id == id; });
}

// ---- Path patterns ----

namespace {

// One piece of a split path. `text` is a view that owns nothing, so a component must not outlive
// the path it was taken from.
struct ConfigComponent {
  std::string_view text;
  // Set for a volume prefix, which keeps it from ever equalling a folder name with the same text.
  bool prefix = false;
};

// The components of a path, lexically: the volume prefix, the root as "\",
// the names; "." dropped and ".." removing the component before it.
std::vector<ConfigComponent> config_path_components(std::string_view path) {
  // Works on the text alone, without asking the file system, so links are not followed. For
  // example, "C:\a\.\b\..\c" becomes "C:", "\", "a", "c": the "." adds nothing and the ".." takes
  // "b" away again.
  std::vector<ConfigComponent> out;
  for (const paths::Component& component : paths::components(path)) {
    switch (component.kind) {
      case paths::ComponentKind::Prefix: out.push_back({component.text, true}); break;
      // The root gets one fixed text, so two paths compare equal here whichever separator they
      // were written with.
      case paths::ComponentKind::RootDir: out.push_back({"\\", false}); break;
      case paths::ComponentKind::CurDir: break;
      case paths::ComponentKind::ParentDir:
        // With nothing before it, a ".." is dropped; pop_back on an empty vector would be
        // undefined.
        if (!out.empty()) out.pop_back();
        break;
      case paths::ComponentKind::Normal: out.push_back({component.text, false}); break;
    }
  }
  return out;
}

// Changes A to Z and nothing else, so the bytes of multi-byte UTF-8 characters pass through
// untouched.
char config_ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool config_ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (config_ascii_lower(a[i]) != config_ascii_lower(b[i])) return false;
  }
  return true;
}

// Names compare byte for byte; a volume prefix compares its drive letter
// without regard to case.
bool config_component_eq(const ConfigComponent& a, const ConfigComponent& b) {
  // A prefix and a name never match, which also means that below both texts are of the same sort.
  if (a.prefix != b.prefix) return false;
  if (a.prefix) {
    auto a_prefix = paths::parse_prefix(a.text);
    auto b_prefix = paths::parse_prefix(b.text);
    // Case is ignored when both prefixes are drives of the same kind, so "C:" equals "c:". Other
    // prefixes, and a plain drive against a verbatim one, fall through to the exact comparison.
    if (a_prefix && b_prefix && a_prefix->kind == b_prefix->kind &&
        (a_prefix->kind == paths::PrefixKind::Disk || a_prefix->kind == paths::PrefixKind::VerbatimDisk)) {
      return config_ascii_iequal(a.text, b.text);
    }
  }
  return a.text == b.text;
}

}  // namespace

std::variant<PathPattern, std::string> check_path_pattern(std::string_view text, std::string_view folder) {
  if (text.empty()) return std::string("an empty path");
  if (text.find('\\') != std::string_view::npos) return std::string("write paths with / (a \\ is not a separator here)");
  // Catches a leading slash and a drive such as "C:/x"; the size test guards the second character
  // of a one-character text.
  if (text.front() == '/' || (text.size() >= 2 && text[1] == ':')) {
    return std::string("paths are relative to the folder that holds .zandrel");
  }
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  // The bound is inclusive so that the part after the last slash is read too; once that part is
  // done, `from` is size + 1 and the loop ends.
  while (from <= text.size()) {
    std::size_t slash = text.find('/', from);
    if (slash == std::string_view::npos) slash = text.size();
    std::string_view part = text.substr(from, slash - from);
    // Empty and "." parts are dropped, so "a//b/./c/" and "a/b/c" give the same segments. A text
    // of "." alone leaves no segments, which path_matches takes as the whole base folder.
    if (!part.empty() && part != ".") parts.push_back(part);
    from = slash + 1;
  }
  std::size_t leading = 0;
  while (leading < parts.size() && parts[leading] == "..") ++leading;
  for (std::size_t i = leading; i < parts.size(); ++i) {
    if (parts[i] == "..") return std::string("\"..\" may only start a path");
  }
  PathPattern pattern;
  pattern.pattern = std::string(text);
  pattern.base = std::string(folder);
  for (std::size_t i = 0; i < leading; ++i) {
    auto parent = paths::parent(pattern.base);
    if (!parent || parent->empty()) return std::string("the path leaves the file system's root");
    // The new string is built before `base` is replaced, so `parent` may still refer to the old
    // text while it is copied.
    pattern.base = std::string(*parent);
  }
  // The leading ".." parts do not count: 64 further parts are accepted and 65 are refused. The
  // limit also bounds the work of path_matches, which makes one pass over the file's components
  // per segment.
  if (parts.size() - leading > kMaxPatternParts) return std::string("too many parts");
  for (std::size_t i = leading; i < parts.size(); ++i) pattern.segments.emplace_back(parts[i]);
  return pattern;
}

// Strips the base from the file's path, then runs the segments over what is left while tracking
// every position they can have reached. This avoids the backtracking that several "**" segments
// would otherwise cause: the work is at most segments times components.
bool path_matches(const PathPattern& pattern, std::string_view file) {
  std::vector<ConfigComponent> base = config_path_components(pattern.base);
  std::vector<ConfigComponent> target = config_path_components(file);
  std::size_t shared = 0;
  while (shared < base.size() && shared < target.size() && config_component_eq(base[shared], target[shared])) {
    ++shared;
  }
  // Anything left of `base` makes the relative path start with "..": the
  // file lies outside (or on another volume when nothing is shared).
  if (shared < base.size()) return false;
  // A view into `target`, which therefore has to stay unchanged until the end of the function.
  std::span<const ConfigComponent> rel(target.data() + shared, target.size() - shared);
  // reach[k] is set when the segments handled so far can match exactly the first k components. The
  // extra slot is for k = 0, nothing matched yet, which is the starting state.
  std::vector<char> reach(rel.size() + 1, 0);
  reach[0] = 1;
  for (const std::string& segment : pattern.segments) {
    std::vector<char> next(rel.size() + 1, 0);
    bool any = false;
    if (segment == "**") {
      bool on = false;
      for (std::size_t k = 0; k <= rel.size(); ++k) {
        on = on || reach[k];
        next[k] = on;
        any = any || on;
      }
    } else {
      for (std::size_t k = 0; k < rel.size(); ++k) {
        // Any other segment takes exactly one component and moves the position from k to k + 1.
        if (reach[k] && glob::wildcard_match(segment, rel[k].text)) {
          next[k + 1] = 1;
          any = true;
        }
      }
    }
    // No position left means that no later segment can match either.
    if (!any) return false;
    reach.swap(next);
  }
  return true;
}

// ---- The lint.json file ----

namespace {

// The key tables serve the suggestions of check_known_keys; which keys are accepted is decided by
// the comparisons in the readers, so a new key belongs in both places. The order matters, because
// the first close name is suggested: "ruleset" is one edit from "rulesets" and two from "rules",
// and gets "rulesets" since that stands first.
constexpr std::array<std::string_view, 13> kConfigTopKeys = {
    "$schema", "comment", "extends", "rulesets", "rules",    "overrides", "owned",
    "exclude", "include", "examples", "uvm",     "baseline", "formatter"};
constexpr std::array<std::string_view, 5> kConfigOverrideKeys = {"paths", "rulesets", "rules", "reason", "comment"};
constexpr std::array<std::string_view, 3> kConfigPathKeys = {"path", "reason", "comment"};

// Common end of the helpers below. The end is raised to at least the start, so a stored range may
// be empty but is never reversed.
void config_problem(LintConfig& config, std::string message, std::uint32_t start, std::uint32_t end) {
  config.problems.push_back(ConfigProblem{config.path, std::move(message), start, std::max(start, end), false});
}

void config_problem_over(LintConfig& config, std::string message, const json::JsonValue& value) {
  config_problem(config, std::move(message), value.start, value.end);
}

// Marks one byte instead of the whole value, for problems about something absent from an object.
void config_problem_at_brace(LintConfig& config, std::string message, const json::JsonValue& value) {
  // At the largest 32-bit offset, adding 1 would wrap to 0, so the range stays empty there.
  std::uint32_t end = value.start == std::numeric_limits<std::uint32_t>::max() ? value.start : value.start + 1;
  config_problem(config, std::move(message), value.start, end);
}

void config_problem_at_key(LintConfig& config, std::string message, const json::JsonMember& member) {
  config_problem(config, std::move(message), member.key_start, member.key_end);
}

std::string config_must_be_string(std::string_view key) { return fmt::format("\"{}\" must be a string", key); }

std::string config_level_message() {
  std::string names;
  // Counts through the enum, which relies on its values running without gaps from 0 to Error; a
  // level placed after Error would not be listed.
  for (int i = 0; i <= static_cast<int>(lint::LintLevel::Error); ++i) {
    if (i > 0) names += ", ";
    names += lint::level_name(static_cast<lint::LintLevel>(i));
  }
  return "A level must be one of " + names;
}

// A value that is no string and a string that names no level get the same message. The empty
// result leaves the entry without a level, but does not remove the entry.
std::optional<lint::LintLevel> config_level_of(LintConfig& config, const json::JsonValue& value) {
  if (value.kind == json::JsonKind::String) {
    if (auto level = lint::level_named(value.text)) return level;
  }
  config_problem_over(config, config_level_message(), value);
  return std::nullopt;
}

// A parameter of an entry: every addressed rule with a parameter of that name
// takes part, and the value must lie within the bounds of each.
void config_rule_param(LintConfig& config, RuleEntry& entry, const json::JsonMember& member) {
  // Needs `entry.rules` to be filled already, which is why parse_rules resolves the key before it
  // reads the setting. A style-guide key can address several rules, and those without this
  // parameter are passed over.
  std::vector<const rules::RuleParam*> taking_part;
  for (std::string_view id : entry.rules) {
    const rules::RuleMeta* meta = rules::find_rule(id);
    if (meta == nullptr) continue;
    for (const rules::RuleParam& param : meta->params) {
      if (param.name == member.key) taking_part.push_back(&param);
    }
  }
  if (taking_part.empty()) {
    config_problem_at_key(config, fmt::format("Unknown parameter \"{}\"", member.key), member);
    return;
  }
  const json::JsonValue& value = member.value;
  // JSON numbers arrive as floating point, so 4 and 4.0 both count as whole, while 4.5 is refused.
  bool ok = value.kind == json::JsonKind::Number && std::isfinite(value.number) &&
            value.number == std::trunc(value.number);
  for (const rules::RuleParam* param : taking_part) {
    if (!ok) break;
    // The value must satisfy all the rules at once: with bounds 1 to 10 in one and 5 to 20 in
    // another, 7 is accepted, 3 and 12 are not.
    ok = value.number >= static_cast<double>(param->min) && value.number <= static_cast<double>(param->max);
  }
  if (!ok) {
    config_problem_over(config,
                        fmt::format("\"{}\" must be a whole number from {} to {}", member.key,
                                    taking_part.front()->min, taking_part.front()->max),
                        value);
    return;
  }
  // The conversion comes after the range test because casting a double that does not fit the
  // integer type is undefined.
  entry.params[member.key] = static_cast<std::int64_t>(value.number);
}

// Accepts a plain string or an object with "path". Both forms put the text in `text` and its
// position in `offset`, then share the check at the end; an empty result tells the caller to leave
// the element out.
std::optional<ConfigPath> config_path_entry(LintConfig& config, const json::JsonValue& element) {
  ConfigPath entry;
  std::optional<std::string> text;
  if (element.kind == json::JsonKind::String) {
    text = element.text;
    entry.offset = element.start;
  } else if (element.kind == json::JsonKind::Object) {
    for (const json::JsonMember& member : element.members) {
      bool is_text = member.value.kind == json::JsonKind::String;
      if (member.key == "path" || member.key == "reason" || member.key == "comment") {
        if (!is_text) {
          config_problem_over(config, config_must_be_string(member.key), member.value);
        } else if (member.key == "path") {
          text = member.value.text;
          entry.offset = member.value.start;
        } else if (member.key == "reason") {
          entry.reason = member.value.text;
        }
      } else {
        check_known_keys(config, member, kConfigPathKeys);
      }
    }
    // Also reached when "path" was there but not a string; that case has then been reported at the
    // value as well.
    if (!text) {
      config_problem_at_brace(config, "A path entry needs \"path\"", element);
      return std::nullopt;
    }
  } else {
    config_problem_over(config, "A path must be a string or an object with \"path\"", element);
    return std::nullopt;
  }
  // config.base_folder must be final by now, since the pattern copies it and applies leading ".."
  // parts to it.
  auto checked = check_path_pattern(*text, config.base_folder);
  if (auto* refusal = std::get_if<std::string>(&checked)) {
    config_problem_over(config, fmt::format("Bad path \"{}\": {}", *text, *refusal), element);
    return std::nullopt;
  }
  entry.pattern = std::move(std::get<PathPattern>(checked));
  return entry;
}

std::optional<ConfigOverride> config_override(LintConfig& config, const json::JsonValue& element) {
  if (element.kind != json::JsonKind::Object) {
    config_problem_over(config, "An override must be an object with \"paths\"", element);
    return std::nullopt;
  }
  ConfigOverride result;
  result.offset = element.start;
  bool has_paths = false;
  for (const json::JsonMember& member : element.members) {
    if (member.key == "paths") {
      // Records that the key is present, whatever its value, so a malformed list is reported once
      // by parse_paths and not a second time as missing.
      has_paths = true;
      // An override keeps just the patterns; a reason or offset given with a single path is not
      // carried over.
      for (ConfigPath& path : parse_paths(config, member.value, "paths")) result.paths.push_back(std::move(path.pattern));
    } else if (member.key == "rules") {
      std::vector<RuleEntry> entries = parse_rules(config, member.value);
      result.rules.insert(result.rules.end(), std::make_move_iterator(entries.begin()),
                          std::make_move_iterator(entries.end()));
    } else if (member.key == "rulesets") {
      // An empty result means the value was not an array; the override's rulesets then stay unset,
      // which differs from a list that is set but empty.
      if (auto list = parse_rulesets(config, member.value)) {
        result.rulesets = std::move(list->rulesets);
        result.rulesets_offset = list->offset;
      }
    } else if (member.key == "reason" || member.key == "comment") {
      if (member.value.kind != json::JsonKind::String) {
        config_problem_over(config, config_must_be_string(member.key), member.value);
      } else if (member.key == "reason") {
        result.reason = member.value.text;
      }
    } else {
      check_known_keys(config, member, kConfigOverrideKeys);
    }
  }
  if (!has_paths) {
    config_problem_at_brace(config, "An override needs \"paths\"", element);
    return std::nullopt;
  }
  return result;
}

// Goes up one extra level when the file sits in a .zandrel folder: "C:\p\.zandrel\lint.json" gives
// "C:\p", and so does "C:\p\lint.json". Without a parent the result is empty.
std::string config_base_folder(std::string_view path) {
  auto parent = paths::parent(path);
  if (!parent) return {};
  if (paths::file_name(*parent) == ".zandrel") {
    auto above = paths::parent(*parent);
    return above ? std::string(*above) : std::string();
  }
  return std::string(*parent);
}

}  // namespace

// Computes the edit distance row by row, keeping two rows. After the loop for i, `previous[j]`
// holds the cost of turning the first i code points of `a` into the first j of `b`. For "rule" and
// "rules" the result is 1, one insertion.
std::uint64_t did_you_mean(std::string_view a, std::string_view b) {
  // The largest value fails the callers' "at most" tests, so texts given up on are never
  // suggested.
  constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
  auto code_points = [](std::string_view text, std::vector<char32_t>& out) {
    for (std::size_t i = 0; i < text.size();) {
      utf8::Decoded decoded = utf8::decode_at(text, i);
      out.push_back(decoded.code_point);
      // Advances by at least one byte, so a decode that reports length 0 cannot loop forever.
      i += std::max<std::size_t>(1, decoded.length);
      if (out.size() > 64) return false;
    }
    return true;
  };
  std::vector<char32_t> x;
  std::vector<char32_t> y;
  if (!code_points(a, x) || !code_points(b, y)) return kNone;
  std::size_t difference = x.size() > y.size() ? x.size() - y.size() : y.size() - x.size();
  // The distance is never below the difference in length, so a larger difference already rules out
  // the limits the callers use, and the table need not be filled.
  if (difference > 3) return kNone;
  std::vector<std::uint64_t> previous(y.size() + 1);
  std::vector<std::uint64_t> current(y.size() + 1);
  // Row zero: building j code points from nothing takes j insertions.
  for (std::size_t j = 0; j <= y.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      std::uint64_t substitute = previous[j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1);
      // The cheapest of a deletion, an insertion and a substitution, the last being free when the
      // code points are equal.
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitute});
    }
    previous.swap(current);
  }
  // The swap has put the last finished row in `previous`. If `a` is empty, the loop never ran and
  // row zero gives the length of `b`.
  return previous[y.size()];
}

// Does not test whether the key is known: callers come here after their own comparisons have
// failed.
void check_known_keys(LintConfig& config, const json::JsonMember& member, std::span<const std::string_view> known) {
  std::string suggestion;
  for (std::string_view name : known) {
    if (config_ascii_iequal(name, member.key) || did_you_mean(name, member.key) < 3) {
      suggestion = fmt::format(" (did you mean \"{}\"?)", name);
      break;
    }
  }
  config_problem_at_key(config, fmt::format("Unknown key \"{}\"{}", member.key, suggestion), member);
}

// Unknown names are reported and skipped while the others are kept in file order, so the list can
// come back empty yet present; an empty optional is reserved for a value that is not an array.
std::optional<RulesetList> parse_rulesets(LintConfig& config, const json::JsonValue& value) {
  if (value.kind != json::JsonKind::Array) {
    config_problem_over(config, "\"rulesets\" must be an array of ruleset names", value);
    return std::nullopt;
  }
  RulesetList list;
  list.offset = value.start;
  for (const json::JsonValue& element : value.elements) {
    std::optional<rules::Ruleset> ruleset;
    if (element.kind == json::JsonKind::String) ruleset = rules::ruleset_named(element.text);
    if (ruleset) {
      list.rulesets.push_back(*ruleset);
      continue;
    }
    std::string known;
    // Relies on Wuxo being the last value of an enum without gaps; a ruleset added after it would
    // be missing from the message.
    for (int i = 0; i <= static_cast<int>(rules::Ruleset::Wuxo); ++i) {
      if (i > 0) known += ", ";
      known += rules::ruleset_name(static_cast<rules::Ruleset>(i));
    }
    config_problem_over(config, fmt::format("Unknown ruleset (known: {})", known), element);
  }
  return list;
}

std::vector<RuleEntry> parse_rules(LintConfig& config, const json::JsonValue& value) {
  std::vector<RuleEntry> entries;
  if (value.kind != json::JsonKind::Object) {
    config_problem_over(config, "\"rules\" must be an object of rule IDs", value);
    return entries;
  }
  for (const json::JsonMember& member : value.members) {
    RuleEntry entry;
    // The registry is asked first, so a rule ID wins over the style-guide reading of the same key.
    if (const rules::RuleMeta* meta = rules::find_rule(member.key)) {
      // Stores the registry's own text, not member.key: the entry holds views that outlive the
      // parsed document, in which the key lives.
      entry.rules.push_back(meta->id);
    } else if (has_guide_form(member.key)) {
      if (!is_style_guide_rule(member.key)) {
        config_problem_at_key(config, fmt::format("The style guide has no rule {}", member.key), member);
        continue;
      }
      // The entry is kept even if no registry rule cites this guide ID; its `rules` list is then
      // empty.
      entry.from_guide = true;
      for (const rules::RuleMeta& meta : rules::registry_meta()) {
        if (std::find(meta.guide.begin(), meta.guide.end(), member.key) != meta.guide.end()) {
          entry.rules.push_back(meta.id);
        }
      }
    } else {
      std::string suggestion;
      for (const rules::RuleMeta& meta : rules::registry_meta()) {
        // Takes the first rule within three edits in registry order, not the closest one, and is
        // one edit more lenient than check_known_keys.
        if (did_you_mean(meta.id, member.key) <= 3) {
          suggestion = fmt::format(" (did you mean \"{}\"?)", meta.id);
          break;
        }
      }
      config_problem_at_key(config, fmt::format("Unknown rule \"{}\"{}", member.key, suggestion), member);
      continue;
    }
    const json::JsonValue& setting = member.value;
    if (setting.kind == json::JsonKind::String) {
      entry.level = config_level_of(config, setting);
    } else if (setting.kind == json::JsonKind::Object) {
      for (const json::JsonMember& field : setting.members) {
        if (field.key == "level") {
          entry.level = config_level_of(config, field.value);
        } else if (field.key == "comment") {
          if (field.value.kind != json::JsonKind::String) {
            config_problem_over(config, "\"comment\" must be a string", field.value);
          }
        } else {
          // Any other field name is taken as a parameter, so "level" and "comment" cannot serve as
          // parameter names.
          config_rule_param(config, entry, field);
        }
      }
    } else {
      config_problem_over(config, "A rule is set with a level or an object with \"level\"", setting);
    }
    entry.offset = setting.start;
    entries.push_back(std::move(entry));
  }
  // Moves the style-guide entries to the front and keeps file order within both groups: a rule ID,
  // "FMT-1" and a second rule ID come out as "FMT-1", first, second. Merged in this order, a
  // setting for a single rule replaces what a guide ID covering it has set, wherever the two stand
  // in the file.
  std::stable_partition(entries.begin(), entries.end(), [](const RuleEntry& entry) { return entry.from_guide; });
  return entries;
}

std::vector<ConfigPath> parse_paths(LintConfig& config, const json::JsonValue& value, std::string_view key) {
  std::vector<ConfigPath> out;
  if (value.kind != json::JsonKind::Array) {
    config_problem_over(config, fmt::format("\"{}\" must be an array of paths", key), value);
    return out;
  }
  for (const json::JsonValue& element : value.elements) {
    if (auto entry = config_path_entry(config, element)) out.push_back(std::move(*entry));
  }
  return out;
}

LintConfig parse_config(std::string_view path, std::string text) {
  LintConfig config;
  config.path = std::string(path);
  config.base_folder = config_base_folder(path);
  // Offsets in problems and entries index into these bytes, so the text is kept with the
  // configuration. `text` is moved from here on, and parsing has to read *config.text.
  config.text = std::make_shared<const std::string>(std::move(text));
  json::Document document = json::parse_document(*config.text);
  if (auto* error = std::get_if<json::JsonError>(&document)) {
    // The parser gives a position, not a range, so start and end are the same. The returned
    // configuration then holds its defaults and this one problem.
    config_problem(config, "Not valid JSON: " + error->message, error->position, error->position);
    return config;
  }
  const json::JsonValue& root = std::get<json::JsonValue>(document);
  if (root.kind != json::JsonKind::Object) {
    config_problem_over(config, "The configuration must be a JSON object", root);
    return config;
  }
  for (const json::JsonMember& member : root.members) {
    const json::JsonValue& value = member.value;
    bool is_text = value.kind == json::JsonKind::String;
    const std::string& key = member.key;
    if (key == "uvm") {
      if (is_text && (value.text == "1.2" || value.text == "ieee")) {
        config.uvm = value.text;
      } else {
        config_problem_over(config, "\"uvm\" must be \"1.2\" or \"ieee\"", value);
      }
    } else if (key == "rules") {
      std::vector<RuleEntry> entries = parse_rules(config, value);
      config.rules.insert(config.rules.end(), std::make_move_iterator(entries.begin()),
                          std::make_move_iterator(entries.end()));
    } else if (key == "owned" || key == "exclude" || key == "include" || key == "examples") {
      std::vector<ConfigPath> list = parse_paths(config, value, key);
      if (key == "owned") {
        // `owned` is optional, so an empty list still counts as given; the other three lists look
        // the same whether absent or empty.
        config.owned = std::move(list);
      } else {
        (key == "exclude" ? config.exclude : key == "include" ? config.include : config.examples) = std::move(list);
      }
    } else if (key == "$schema" || key == "comment") {
      if (!is_text) config_problem_over(config, config_must_be_string(key), value);
    } else if (key == "extends") {
      if (is_text && value.text == "none") {
        config.extends_none = true;
      } else if (!is_text || value.text != "parent") {
        config_problem_over(config, "\"extends\" must be \"parent\" or \"none\"", value);
      }
    } else if (key == "rulesets") {
      if (auto list = parse_rulesets(config, value)) {
        config.rulesets = std::move(list->rulesets);
        config.rulesets_offset = list->offset;
      }
    } else if (key == "baseline") {
      // The baseline must name one file, so wildcards are refused. The pattern is built merely to
      // validate the text and then dropped; the path stored is the written text joined to the base
      // folder.
      bool ok = is_text && !glob::has_wildcards(value.text) &&
                std::holds_alternative<PathPattern>(check_path_pattern(value.text, config.base_folder));
      if (ok) {
        config.baseline = paths::join(config.base_folder, value.text);
        // The range is kept so that a problem found later with the baseline file can still be
        // placed over this value.
        config.baseline_start = value.start;
        config.baseline_end = value.end;
      } else {
        config_problem_over(config, "\"baseline\" must be a file path relative to the folder that holds .zandrel",
                            value);
      }
    } else if (key == "overrides") {
      if (value.kind != json::JsonKind::Array) {
        config_problem_over(config, "\"overrides\" must be an array", value);
        // Goes on with the next top-level member; the rest of the file is still read.
        continue;
      }
      for (const json::JsonValue& element : value.elements) {
        if (auto entry = config_override(config, element)) config.overrides.push_back(std::move(*entry));
      }
    } else if (key == "formatter") {
      if (is_text && (value.text == "zandrel" || value.text == "none")) {
        config.formatter = value.text;
      } else {
        config_problem_over(
            config, "\"formatter\" must be \"zandrel\" (the project formats with Zandrel's formatter) or \"none\"",
            value);
      }
    } else {
      check_known_keys(config, member, kConfigTopKeys);
    }
  }
  return config;
}

LintSettings default_settings() {
  LintSettings settings;
  settings.rulesets = {rules::Ruleset::Recommended};
  return settings;
}

std::string setting_origin_text(const lint::SettingOrigin& origin, const LineLookup& line_of) {
  switch (origin.kind) {
    case lint::SettingOrigin::Kind::Default: return "default";
    case lint::SettingOrigin::Kind::EditorSettings: return "editor settings";
    case lint::SettingOrigin::Kind::CommandLine: return "command line";
    case lint::SettingOrigin::Kind::ConfigFile: break;
  }
  // `line_of` counts from 0 and the text from 1, so an offset in the third line gives 2 and prints
  // as "path:3". Widening before the addition keeps the largest 32-bit line from wrapping to 0.
  // Without a lookup the line is 1, as calling an empty std::function would throw.
  std::uint64_t line = line_of ? static_cast<std::uint64_t>(line_of(origin.path, origin.offset)) + 1 : 1;
  return fmt::format("{}:{}", origin.path, line);
}

}  // namespace zandrel::config
