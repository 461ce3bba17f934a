// Configuration tooling of the lint command: the JSON Schema of lint.json
// (built from the rule registry and the style-guide table, so every rule and
// guide ID is a known key with its parameters), the configuration report of
// `--print-config`, and the line and column of an offset in a configuration
// text that the report and the lint run print.
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "analysis/disk_fs.h"
#include "analysis/lint/config/config.h"
#include "server/lint_cmd/lint_cmd.h"
#include "server/reports/reports.h"

namespace zandrel::lint_cmd {

namespace {

namespace json = boost::json;

// The draft-07 meta-schema.
constexpr std::string_view kSchemaDraft = "http://json-schema.org/draft-07/schema#";

// Becomes the description of the shared "rules" definition, so the top-level key and the same key
// inside an override show one text.
constexpr std::string_view kSchemaRulesText =
    "Rule IDs or style guide rule IDs, with a level or { \"level\", \"comment\", parameters }";
constexpr std::string_view kSchemaRulesetsText =
    "recommended: provable correctness rules; recommended-preview: correctness rules still under review (none at "
    "present; it does not include recommended); wuxo: the WUXO SV/UVM Style Guide (includes the others)";
constexpr std::string_view kSchemaFormatterText =
    "The project's formatter (FMT-13): with \"zandrel\", the wuxo rule formatter-drift reports lines Zandrel's "
    "formatter would change";
constexpr std::string_view kSchemaBaselineText =
    "A baseline file (written by `zandrel lint --write-baseline`), relative to the folder holding .zandrel: the "
    "findings it lists do not fail the run (the text output hides them, JSON and SARIF mark them, the editor shows "
    "them as hints)";

// A fresh reference to the level definition; every place gets its own copy.
json::object schema_level_ref() { return json::object{{"$ref", "#/definitions/level"}}; }

json::object schema_string() { return json::object{{"type", "string"}}; }

// Nothing checks the name: it must be a key that schema_definitions sets, or the reference points
// nowhere. For example "paths" gives "#/definitions/paths".
json::object schema_ref(std::string_view definition) {
  return json::object{{"$ref", fmt::format("#/definitions/{}", definition)}};
}

// {"oneOf": [level, {"additionalProperties": false, "properties": inner, "type": "object"}]}
json::array schema_level_or_object(json::object inner) {
  // The two forms cannot both match, since a level is a string and the other form an object, which
  // is what oneOf asks for. The object form is closed, so the caller must put every allowed key,
  // "level" and "comment" included, into `inner` first.
  json::array one_of;
  one_of.push_back(schema_level_ref());
  one_of.push_back(json::object{{"additionalProperties", false}, {"properties", std::move(inner)}, {"type", "object"}});
  return one_of;
}

// Builds the value schema of one rule ID: a bare level, or an object with a level, a comment and
// the rule's own integer parameters, each with its default and limits.
json::object schema_rule_entry(const rules::RuleMeta& rule) {
  json::object inner{{"level", schema_level_ref()}, {"comment", schema_string()}};
  for (const rules::RuleParam& param : rule.params)
    inner[param.name] = json::object{{"default", param.fallback},
                                     {"description", param.doc},
                                     {"maximum", param.max},
                                     {"minimum", param.min},
                                     {"type", "integer"}};
  // The blank line between summary and rationale makes them two Markdown paragraphs in editors
  // that read markdownDescription.
  return json::object{{"markdownDescription", fmt::format("{}\n\n{}", rule.summary, rule.rationale)},
                      {"oneOf", schema_level_or_object(std::move(inner))}};
}

// The one test of whether a rule checks a guide ID, by exact text. The guide entries,
// parameter_bounds and the report's count of unchecked guide rules all use it, so they agree.
bool schema_rule_lists(const rules::RuleMeta& rule, std::string_view guide_id) {
  return std::find(rule.guide.begin(), rule.guide.end(), guide_id) != rule.guide.end();
}

// Builds the value schema of one guide ID from the rules that list it. A guide ID no rule lists
// still gets an entry, with only a level and a comment, so using it in a configuration is not
// marked as an unknown key.
json::object schema_guide_entry(std::span<const rules::RuleMeta> registry, std::string_view guide_id) {
  // Pointers into `registry`, kept in its order; that order decides the names in the description
  // and which rule's parameter text is used below.
  std::vector<const rules::RuleMeta*> checking;
  for (const rules::RuleMeta& rule : registry)
    if (schema_rule_lists(rule, guide_id)) checking.push_back(&rule);

  std::string description;
  if (checking.empty()) {
    description = fmt::format("Style guide rule {} (no lint rule checks it yet)", guide_id);
  } else {
    std::string names;
    for (const rules::RuleMeta* rule : checking) {
      if (!names.empty()) names += ", ";
      names += rule->id;
    }
    description = fmt::format("Style guide rule {}: sets {}", guide_id, names);
  }

  json::object inner{{"level", schema_level_ref()}, {"comment", schema_string()}};
  // The widest possible range, so that the limits come from the rules' parameters alone.
  constexpr std::pair<std::int64_t, std::int64_t> widest{std::numeric_limits<std::int64_t>::min(),
                                                          std::numeric_limits<std::int64_t>::max()};
  for (const rules::RuleMeta* rule : checking)
    for (const rules::RuleParam& param : rule->params) {
      // Rules under one guide ID may share a parameter name. The first one supplies the
      // description, and later ones are skipped here because the call below already takes the
      // limits of all of them into account.
      if (inner.contains(param.name)) continue;
      // One value set through the guide ID has to suit every rule that takes it. With limits 1 to
      // 10 in one rule and 5 to 20 in another, the schema allows 5 to 10.
      const auto [lowest, highest] = parameter_bounds(registry, guide_id, param.name, widest);
      inner[param.name] = json::object{
          {"description", param.doc}, {"maximum", highest}, {"minimum", lowest}, {"type", "integer"}};
    }
  return json::object{{"description", description}, {"oneOf", schema_level_or_object(std::move(inner))}};
}

// Builds the shared parts that "$ref" values point to. Each name set here is used as text
// elsewhere, so renaming one means changing the matching schema_ref calls or "$ref" strings too.
json::object schema_definitions() {
  const std::span<const rules::RuleMeta> registry = rules::registry_meta();
  json::object rule_keys;
  for (const rules::RuleMeta& rule : registry) rule_keys[rule.id] = schema_rule_entry(rule);
  // Guide IDs share one table with rule IDs and are added second, so a guide ID spelled like a
  // rule ID would replace that rule's entry.
  for (const config::StyleGuideRule& guide : style_guide())
    rule_keys[guide.id] = schema_guide_entry(registry, guide.id);

  json::array levels;
  // Relies on the levels being numbered without gaps from 0 and on Error being the last; a level
  // placed after Error would be missing from the schema.
  for (int level = 0; level <= static_cast<int>(lint::LintLevel::Error); ++level)
    levels.emplace_back(lint::level_name(static_cast<lint::LintLevel>(level)));
  // Listed by hand, so a new ruleset must be added here before the schema accepts its name.
  json::array rulesets;
  for (const rules::Ruleset ruleset :
       {rules::Ruleset::Recommended, rules::Ruleset::RecommendedPreview, rules::Ruleset::Wuxo})
    rulesets.emplace_back(rules::ruleset_name(ruleset));

  // A path entry is either a plain string or an object that must hold "path" and may add a reason
  // or a comment.
  json::array path_forms;
  path_forms.push_back(schema_ref("path"));
  path_forms.push_back(json::object{
      {"additionalProperties", false},
      {"properties", json::object{{"comment", schema_string()}, {"path", schema_ref("path")}, {"reason", schema_string()}}},
      {"required", json::array{"path"}},
      {"type", "object"}});

  json::array setting_forms;
  setting_forms.push_back(schema_level_ref());
  setting_forms.push_back(json::object{{"additionalProperties", false},
                                       {"properties", json::object{{"comment", schema_string()}, {"level", schema_level_ref()}}},
                                       {"type", "object"}});

  json::object definitions;
  // The description spells the levels out by hand while the enum comes from level_name, so a
  // change of levels needs both.
  definitions["level"] = json::object{{"description", "off, hint, info, warning or error"}, {"enum", std::move(levels)}};
  definitions["path"] = json::object{
      {"description",
       "A path or glob relative to the folder holding .zandrel, with / separators; a folder covers what is in it"},
      {"type", "string"}};
  definitions["paths"] = json::object{{"items", json::object{{"oneOf", std::move(path_forms)}}}, {"type", "array"}};
  // With additionalProperties false, a key that is neither a rule ID nor a guide ID is reported by
  // a validating editor.
  definitions["rules"] = json::object{{"additionalProperties", false},
                                      {"description", kSchemaRulesText},
                                      {"properties", std::move(rule_keys)},
                                      {"type", "object"}};
  definitions["rulesets"] = json::object{
      {"description", kSchemaRulesetsText}, {"items", json::object{{"enum", std::move(rulesets)}}}, {"type", "array"}};
  // Not referred to from the schema; kept for editors that complete a rule's value.
  definitions["setting"] = json::object{{"oneOf", std::move(setting_forms)}};
  return definitions;
}

// The keys allowed at the top of lint.json. An override takes the same "rules" and "rulesets"
// definitions as the top level, but must name its paths.
json::object schema_properties() {
  json::object override_item{
      {"additionalProperties", false},
      {"properties", json::object{{"comment", schema_string()},
                                  {"paths", schema_ref("paths")},
                                  {"reason", json::object{{"description", "Why these paths are linted differently"},
                                                          {"type", "string"}}},
                                  {"rules", schema_ref("rules")},
                                  {"rulesets", schema_ref("rulesets")}}},
      {"required", json::array{"paths"}},
      {"type", "object"}};

  json::object properties;
  // Has to be listed because config_schema forbids unknown keys; without it, a configuration that
  // names its schema would itself be marked wrong.
  properties["$schema"] = schema_string();
  properties["baseline"] = json::object{{"description", kSchemaBaselineText}, {"type", "string"}};
  properties["comment"] = schema_string();
  properties["examples"] = schema_ref("paths");
  properties["exclude"] = schema_ref("paths");
  properties["extends"] = json::object{
      {"description", "parent (default): start from the configuration above; none: from the defaults"},
      {"enum", json::array{"parent", "none"}}};
  properties["formatter"] =
      json::object{{"description", kSchemaFormatterText}, {"enum", json::array{"zandrel", "none"}}};
  properties["include"] = schema_ref("paths");
  properties["overrides"] = json::object{{"items", std::move(override_item)}, {"type", "array"}};
  properties["owned"] = schema_ref("paths");
  properties["rules"] = schema_ref("rules");
  properties["rulesets"] = schema_ref("rulesets");
  properties["uvm"] = json::object{{"enum", json::array{"1.2", "ieee"}}};
  return properties;
}

// ---- The configuration report ----

std::string cfgreport_rulesets(std::span<const rules::Ruleset> rulesets) {
  std::string out;
  for (const rules::Ruleset ruleset : rulesets) {
    if (!out.empty()) out += ", ";
    out += rules::ruleset_name(ruleset);
  }
  return out;
}

// Style-guide entries that no registered rule lists.
std::size_t cfgreport_unchecked_guide_rules() {
  // Counts over the whole style guide and the whole registry, so the number does not depend on the
  // file being reported.
  const std::span<const rules::RuleMeta> registry = rules::registry_meta();
  return static_cast<std::size_t>(std::count_if(style_guide().begin(), style_guide().end(), [&](const auto& guide) {
    return std::none_of(registry.begin(), registry.end(),
                        [&](const rules::RuleMeta& rule) { return schema_rule_lists(rule, guide.id); });
  }));
}

}  // namespace

// Line and column both count from 0, and the column counts code points, not bytes. In "aéb" the
// offset 3 of the b gives column 2, because é takes two bytes.
LineColumn line_column(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  while (offset > 0 && offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) --offset;
  const std::string_view before = text.substr(0, offset);
  const std::size_t newline = before.rfind('\n');
  // Without a newline before the offset the line starts at 0; otherwise it starts just after the
  // last newline.
  const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
  LineColumn at;
  at.line = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  // Skips UTF-8 continuation bytes (10xxxxxx), so each character is counted once, by its first
  // byte.
  at.column = static_cast<std::size_t>(std::count_if(before.begin() + static_cast<std::ptrdiff_t>(line_start),
                                                     before.end(), [](char c) {
                                                       return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
                                                     }));
  return at;
}

// The line, counted from 0, of an offset in a loaded configuration. A path that is not in `texts`,
// or one without a text, also gives 0, so callers cannot tell that from the first line.
std::uint32_t config_position(const ConfigTexts& texts, std::string_view path, std::uint32_t offset) {
  const auto found = texts.find(path);
  if (found == texts.end() || !found->second) return 0;
  const std::size_t line = line_column(*found->second, offset).line;
  // Capped rather than cast directly, so a huge line number cannot wrap round to a small one.
  return static_cast<std::uint32_t>(std::min<std::size_t>(line, std::numeric_limits<std::uint32_t>::max()));
}

std::span<const config::StyleGuideRule> style_guide() { return config::STYLE_GUIDE_RULES; }

// Narrows `start` to the range that every matching parameter accepts: the highest minimum and the
// lowest maximum. From 0 to 100, parameters of 2 to 50 and 5 to 80 give 5 to 50. When no rule
// lists the guide ID or has the parameter, `start` comes back unchanged.
std::pair<std::int64_t, std::int64_t> parameter_bounds(std::span<const rules::RuleMeta> rules,
                                                       std::string_view guide_id, std::string_view name,
                                                       std::pair<std::int64_t, std::int64_t> start) {
  auto [lowest, highest] = start;
  for (const rules::RuleMeta& rule : rules) {
    if (!schema_rule_lists(rule, guide_id)) continue;
    for (const rules::RuleParam& param : rule.params) {
      if (param.name != name) continue;
      if (param.min > lowest) lowest = param.min;
      if (param.max < highest) highest = param.max;
    }
  }
  return {lowest, highest};
}

// The top-level object is closed, so a key missing from schema_properties counts as an error in
// the user's file.
json::object config_schema() {
  return json::object{{"$schema", kSchemaDraft},
                      {"additionalProperties", false},
                      {"definitions", schema_definitions()},
                      {"properties", schema_properties()},
                      {"title", "Zandrel lint configuration"},
                      {"type", "object"}};
}

// The temporary Disk lives until the whole call returns, so the other overload can use it by
// reference throughout.
std::string print_config(config::LintConfigStore& store, std::string_view file, const lint::FileScope& scope) {
  return print_config(store, file, scope, disk_fs::Disk{});
}

// Only formats: `scope` is already decided by the caller, and should come from the same store, as
// its origins are turned into lines using the texts of the configurations this store has loaded.
std::string print_config(config::LintConfigStore& store, std::string_view file, const lint::FileScope& scope,
                         const disk_fs::FileAccess& files) {
  // Origins point into the configurations loaded when the report starts.
  const std::vector<config::SharedConfig> loaded = config::loaded_configs(store);
  // Must outlive `line_of`, which holds it by reference and is called until the last rule is
  // printed.
  ConfigTexts texts;
  for (const config::SharedConfig& config : loaded) texts.emplace(config->path, config->text);
  const config::LineLookup line_of = [&texts](std::string_view path, std::uint32_t offset) {
    return config_position(texts, path, offset);
  };
  const auto origin_text = [&](const lint::SettingOrigin& origin) {
    return config::setting_origin_text(origin, line_of);
  };

  std::string out = fmt::format("Configuration of {}\n", file);
  for (const config::SharedConfig& config : config::find_config(store, files, file))
    out += fmt::format("  from {}\n", config->path);
  for (const config::SharedConfig& config : loaded) {
    // A configuration without a text is treated as empty, so its problems print at 1:1 whatever
    // their offset.
    const std::string_view text = config->text ? std::string_view(*config->text) : std::string_view();
    for (const config::ConfigProblem& problem : config->problems) {
      // line_column counts from 0; the report adds 1 to both numbers, as editors do.
      const LineColumn at = line_column(text, problem.start);
      out += fmt::format("  problem: {}:{}:{}: {}\n", problem.file, at.line + 1, at.column + 1, problem.message);
    }
  }

  // Tested first: when lint is turned off, the decision about the file is not looked at.
  if (!scope.enabled) {
    out += "linted: no (lint is turned off)\n";
  } else if (const auto* linted = std::get_if<lint::Linted>(&scope.decision)) {
    out += fmt::format("linted: yes ({})\n", origin_text(linted->origin));
  } else {
    out += fmt::format("linted: no: {}\n", std::get<lint::NotLinted>(scope.decision).reason);
  }
  out += fmt::format("rulesets: {} ({})\n", cfgreport_rulesets(scope.rulesets), origin_text(scope.rulesets_origin));
  for (const lint::AppliedOverride& applied : scope.overrides) {
    // An override stores only its configuration and offset; wrapping them as a ConfigFile origin
    // lets it print in the same form as the other origins.
    const lint::SettingOrigin origin{lint::SettingOrigin::Kind::ConfigFile, applied.config, applied.offset};
    out += fmt::format("override: {}{}\n", origin_text(origin),
                       applied.reason ? fmt::format(" (reason: {})", *applied.reason) : std::string());
  }
  if (scope.examples) out += "examples: yes (the guide's example exceptions apply)\n";

  // The table is a byte-ordered map, and so are the parameters.
  for (const auto& [id, setting] : scope.rules) {
    // Each parameter brings its own leading space, so a rule without any adds nothing, and two
    // print like " max=3 min=1".
    std::string params;
    for (const auto& [name, value] : setting.params) params += fmt::format(" {}={}", name, value);
    // The widths only pad: an ID longer than 32 characters is printed in full and pushes the rest
    // of its row right.
    out += fmt::format("  {:<32} {:<8}{} ({})\n", id, lint::level_name(setting.level), params,
                       origin_text(setting.origin));
  }
  out += fmt::format("guide rules not checked by any lint rule: {}\n", cfgreport_unchecked_guide_rules());
  return out;
}

}  // namespace zandrel::lint_cmd
