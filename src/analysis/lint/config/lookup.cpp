// Finding, caching and merging the lint.json files that govern a source
// file, and the file's lint scope.
#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include <boost/container_hash/hash.hpp>
#include <fmt/format.h>

#include "analysis/disk_fs.h"
#include "analysis/lint/baseline.h"
#include "analysis/lint/config/config.h"
#include "base/paths.h"
#include "base/utf8.h"

namespace zandrel::config {

// Finds the lint.json files from the project root down to a source file's folder, caches each
// parse result and merges them, outermost first, into one lint scope. A decision runs from
// decide_file through find_config to load_config, which answers from the store's cache or reads
// the disk. The cache and its generation counter are shared between threads and guarded by the
// store's lock, which is not held while files are read. Settings from the command line are laid
// over the merged files last. The cached files and the settings also feed a hash of the whole
// configuration and a check for exceptions that lack a reason.
std::size_t ConfigPathHash::operator()(std::string_view path) const {
  return boost::hash<std::string>{}(paths::comparison_key(path));
}

// Must agree with ConfigPathHash: two paths that are equal here have to produce the same hash, or
// a cache lookup would miss an entry that exists.
bool ConfigPathEqual::operator()(std::string_view a, std::string_view b) const { return paths::equivalent(a, b); }

std::shared_ptr<LintConfigStore> new_store(std::string root, LintSettings settings,
                                           std::optional<std::string> config_file) {
  auto store = std::make_shared<LintConfigStore>();
  store->root = std::move(root);
  store->settings = std::move(settings);
  store->config_file = std::move(config_file);
  return store;
}

namespace {

// The names of the folders from `root` down to `folder`, when `folder` lies
// below `root`: by components, else by components lower-cased. A folder
// reached through "." or ".." counts as outside, so the search never leaves
// the root.
std::optional<std::vector<std::string_view>> lookup_names_below(std::string_view root, std::string_view folder) {
  const std::vector<paths::Component> top = paths::components(root);
  const std::vector<paths::Component> own = paths::components(folder);
  // Besides ruling out a folder above the root, this keeps own[i] in range in the loop below.
  if (top.size() > own.size()) return std::nullopt;
  if (!paths::starts_with(folder, root)) {
    for (std::size_t i = 0; i < top.size(); ++i)
      if (utf8::to_lower(top[i].text) != utf8::to_lower(own[i].text)) return std::nullopt;
  }
  std::vector<std::string_view> names;
  // Starts just past the root's own components, so a folder equal to the root gives an empty list,
  // while one outside gives nullopt.
  for (std::size_t i = top.size(); i < own.size(); ++i) {
    if (own[i].kind != paths::ComponentKind::Normal) return std::nullopt;
    names.push_back(own[i].text);
  }
  return names;
}

std::string lookup_config_path(std::string_view folder) {
  return paths::join_name(paths::join_name(folder, ".zandrel"), "lint.json");
}

// Appends a problem of the configuration's baseline, if it has one.
void lookup_check_baseline(LintConfig& config, const disk_fs::FileAccess& files) {
  if (!config.baseline) return;
  const std::string& path = *config.baseline;
  const auto problem = [&](std::string message, bool warning) {
    // The max keeps the range from running backwards when the stored end lies before the start.
    config.problems.push_back(ConfigProblem{config.path, std::move(message), config.baseline_start,
                                            std::max(config.baseline_start, config.baseline_end), warning});
  };
  if (!files.is_file(path)) {
    // A baseline that does not exist yet is only a warning; one that exists but cannot be read or
    // parsed is reported with the warning flag off.
    problem(fmt::format("The baseline {} does not exist (write it with `zandrel lint --write-baseline`)", path), true);
    return;
  }
  const std::optional<std::string> text = files.read_text(path);
  if (!text) {
    problem(fmt::format("The baseline {}: cannot read it", path), false);
    return;
  }
  const Result<baseline::Baseline> read = baseline::read_baseline(*text);
  if (!read) problem(fmt::format("The baseline {}: {}", path, read.error()), false);
}

}  // namespace

// Returns null when there is no file at the path, and caches that answer too, so an absent
// lint.json is not looked for again until invalidate. Reading and parsing happen between two short
// holds of the lock, so two threads that miss the same path may both load it.
SharedConfig load_config(LintConfigStore& store, const disk_fs::FileAccess& files, std::string_view path) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(store.lock);
    if (const auto it = store.cache.find(path); it != store.cache.end()) return it->second;
    generation = store.generation;
  }
  SharedConfig made;
  if (files.is_file(path)) {
    std::optional<std::string> text = files.read_text(path);
    // An unreadable file is parsed as an empty object, so the caller gets a real configuration
    // that carries the problem below instead of a null that would mean no file.
    LintConfig config = parse_config(path, text ? std::move(*text) : std::string("{}"));
    if (!text) config.problems.push_back({config.path, "Cannot read this configuration file", 0, 0, false});
    // Has to run before the configuration is moved into its shared const object, because it
    // appends to the problems.
    lookup_check_baseline(config, files);
    made = std::make_shared<const LintConfig>(std::move(config));
  }
  std::lock_guard lock(store.lock);
  // A load that began before an invalidation answers its caller only.
  if (store.generation == generation) store.cache.insert_or_assign(std::string(path), made);
  return made;
}

// The chain runs from the outermost configuration to the innermost, and decide_file relies on that
// order to let later entries win. An explicitly given configuration file replaces the folder
// search altogether; if it is absent the chain is empty.
std::vector<SharedConfig> find_config(LintConfigStore& store, const disk_fs::FileAccess& files,
                                      std::string_view path) {
  std::vector<SharedConfig> chain;
  if (store.config_file) {
    if (SharedConfig only = load_config(store, files, *store.config_file)) chain.push_back(std::move(only));
    return chain;
  }
  // The root is searched even for a path that has no parent or lies outside it, so such a file
  // still gets the root's configuration.
  std::vector<std::string> folders{store.root};
  if (const std::optional<std::string_view> folder = paths::parent(path)) {
    if (const auto names = lookup_names_below(store.root, *folder)) {
      // Each folder extends the one before: root /p with names rtl and core gives /p, /p/rtl and
      // /p/rtl/core.
      for (std::string_view name : *names) folders.push_back(paths::join_name(folders.back(), name));
    }
  }
  for (const std::string& folder : folders) {
    SharedConfig config = load_config(store, files, lookup_config_path(folder));
    if (!config) continue;
    // Drops the outer configurations gathered so far but keeps this one, and deeper ones still
    // follow it.
    if (config->extends_none) chain.clear();
    chain.push_back(std::move(config));
  }
  return chain;
}

namespace {

// Path order: component by component, drive letters without regard to case.
bool lookup_path_before(const std::string& a, const std::string& b) {
  const std::vector<paths::Component> ca = paths::components(a);
  const std::vector<paths::Component> cb = paths::components(b);
  const std::size_t n = std::min(ca.size(), cb.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (paths::same_component(ca[i], cb[i])) continue;
    if (ca[i].kind != cb[i].kind) return ca[i].kind < cb[i].kind;
    return paths::comparison_key(ca[i].text) < paths::comparison_key(cb[i].text);
  }
  // When one path is a prefix of the other, the shorter comes first, so /p/a sorts before /p/a/b.
  return ca.size() < cb.size();
}

}  // namespace

// Copies the shared pointers under the lock and sorts after releasing it; cached nulls for absent
// files are skipped. The sort makes the result independent of the cache's iteration order, which
// configuration_hash needs to be repeatable.
std::vector<SharedConfig> loaded_configs(const LintConfigStore& store) {
  std::vector<SharedConfig> out;
  {
    std::lock_guard lock(store.lock);
    for (const auto& [path, config] : store.cache)
      if (config) out.push_back(config);
  }
  std::sort(out.begin(), out.end(),
            [](const SharedConfig& a, const SharedConfig& b) { return lookup_path_before(a->path, b->path); });
  return out;
}

// The counter and the cache change under one lock. Clearing alone would not be enough, since a
// load already under way could put its older result back. Configurations that callers still hold
// stay alive through their shared pointers.
void invalidate(LintConfigStore& store) {
  std::lock_guard lock(store.lock);
  ++store.generation;
  store.cache.clear();
}

namespace {

// FNV-1a-64 with fixed seeds; every field is fed with its length first, so
// that neighbouring fields cannot run into each other.
struct LookupHasher {
  std::uint64_t value = 0xcbf29ce484222325ull;

  void bytes(std::string_view data) {
    for (char c : data) {
      // The cast stops bytes from 0x80 up from being sign-extended where char is signed, which
      // would disturb the upper bits of the hash.
      value ^= static_cast<unsigned char>(c);
      value *= 0x100000001b3ull;
    }
  }
  void number(std::uint64_t n) {
    for (int i = 0; i < 8; ++i) {
      // Takes the lowest byte first by shifting, so the result does not depend on the machine's
      // byte order.
      value ^= (n >> (8 * i)) & 0xFF;
      value *= 0x100000001b3ull;
    }
  }
  void field(std::string_view data) {
    // With the length in front, the fields "ab", "c" and "a", "bc" feed different bytes although
    // their joined text is the same.
    number(data.size());
    bytes(data);
  }
  void rulesets(const std::vector<rules::Ruleset>& list) {
    number(list.size());
    for (rules::Ruleset r : list) number(static_cast<std::uint8_t>(r));
  }
};

}  // namespace

// Covers the configurations that are in the cache at the time of the call, so loading a further
// file or invalidating the store can change the value.
std::uint64_t configuration_hash(const LintConfigStore& store) {
  LookupHasher h;
  const std::vector<SharedConfig> configs = loaded_configs(store);
  h.number(configs.size());
  for (const SharedConfig& config : configs) {
    const std::vector<paths::Component> parts = paths::components(config->path);
    h.number(parts.size());
    for (const paths::Component& part : parts) h.field(paths::comparison_key(part.text));
    h.field(config->text ? std::string_view(*config->text) : std::string_view());
  }
  const LintSettings& s = store.settings;
  h.number(s.enabled ? 1 : 0);
  h.rulesets(s.rulesets);
  // The presence flag separates no forced rulesets from a forced but empty list.
  h.number(s.forced_rulesets ? 1 : 0);
  if (s.forced_rulesets) h.rulesets(*s.forced_rulesets);
  h.number(s.rule_levels.size());
  for (const auto& [id, level] : s.rule_levels) {
    h.field(id);
    h.number(static_cast<std::uint8_t>(level));
  }
  return h.value;
}

// Lays one list of entries over what earlier calls gathered, so the order of calls is the order of
// precedence. Level and parameters merge separately: an entry without a level leaves the earlier
// level and its origin in place.
void apply_rule_settings(PendingRules& rules, std::span<const RuleEntry> entries, std::string_view config_path) {
  for (const RuleEntry& entry : entries) {
    for (std::string_view id : entry.rules) {
      auto it = rules.find(id);
      // A rule that only has parameters still gets a row with no level; decide_file then takes its
      // level from the rulesets and its parameters from here.
      if (it == rules.end()) it = rules.emplace(std::string(id), PendingRule{}).first;
      PendingRule& pending = it->second;
      if (entry.level) {
        pending.level = entry.level;
        pending.origin = {lint::SettingOrigin::Kind::ConfigFile, std::string(config_path), entry.offset};
      }
      // Parameters merge by name: an outer a=1, b=2 followed by an inner a=3 gives a=3, b=2.
      for (const auto& [name, value] : entry.params) pending.params.insert_or_assign(name, value);
    }
  }
}

namespace {

lint::SettingOrigin lookup_file_origin(const LintConfig& config, std::uint32_t offset) {
  return lint::SettingOrigin{lint::SettingOrigin::Kind::ConfigFile, config.path, offset};
}

bool lookup_has_wuxo(const std::vector<rules::Ruleset>& list) {
  return std::find(list.begin(), list.end(), rules::Ruleset::Wuxo) != list.end();
}

// Whether the rulesets turn a rule on: `wuxo` holds every rule.
bool lookup_enabled_by(const std::vector<rules::Ruleset>& list, const rules::RuleMeta& meta) {
  if (lookup_has_wuxo(list)) return true;
  return std::any_of(meta.rulesets.begin(), meta.rulesets.end(), [&](rules::Ruleset r) {
    return std::find(list.begin(), list.end(), r) != list.end();
  });
}

struct OwnedEntry {
  PathPattern pattern;
  lint::SettingOrigin origin;
};

// One "exclude" or "include" entry with the configuration that holds it.
struct ScopeEntry {
  // These pointers do not own anything; they stay valid because the chain in decide_file holds the
  // configurations until the decision is made.
  const ConfigPath* entry = nullptr;
  const LintConfig* config = nullptr;
  bool include = false;
};

}  // namespace

// Merges the chain in order, then applies the command line, then settles a level for every
// registered rule, and last decides whether the file is linted. The preset reason is a verdict the
// caller already knows; it yields to the ownership test and to a matching exclude or include.
lint::FileScope decide_file(LintConfigStore& store, const disk_fs::FileAccess& files, std::string_view path,
                            std::optional<std::string_view> preset_reason) {
  const std::vector<SharedConfig> chain = find_config(store, files, path);
  const LintSettings& settings = store.settings;
  lint::FileScope scope;
  scope.rulesets = settings.rulesets;
  scope.rulesets_origin = settings.rulesets_origin;
  PendingRules pending;
  std::vector<OwnedEntry> owned;
  const std::variant<PathPattern, std::string> everything = check_path_pattern(".", store.root);
  // Until a configuration names owned paths, the whole root counts as owned, with an empty origin.
  if (const auto* below_root = std::get_if<PathPattern>(&everything)) owned.push_back({*below_root, {}});
  std::vector<ScopeEntry> scoped;

  for (const SharedConfig& config : chain) {
    if (config->rulesets) {
      // Rulesets are replaced as a whole, not joined with those of outer configurations.
      scope.rulesets = *config->rulesets;
      scope.rulesets_origin = lookup_file_origin(*config, config->rulesets_offset);
    }
    apply_rule_settings(pending, config->rules, config->path);
    // Overrides come after their own configuration's rules but before the next configuration, so a
    // deeper file's plain rules beat an outer file's override. Among matching overrides the later
    // one wins.
    for (const ConfigOverride& o : config->overrides) {
      const bool matches =
          std::any_of(o.paths.begin(), o.paths.end(), [&](const PathPattern& p) { return path_matches(p, path); });
      if (!matches) continue;
      if (o.rulesets) {
        scope.rulesets = *o.rulesets;
        scope.rulesets_origin = lookup_file_origin(*config, o.rulesets_offset);
      }
      apply_rule_settings(pending, o.rules, config->path);
      scope.overrides.push_back(lint::AppliedOverride{config->path, o.offset, o.reason});
    }
    if (config->owned) {
      // The innermost configuration that has an owned list decides alone; if that list is empty,
      // nothing is owned.
      owned.clear();
      for (const ConfigPath& entry : *config->owned)
        owned.push_back({entry.pattern, lookup_file_origin(*config, entry.offset)});
    }
    // Excludes are queued before includes, so within one configuration an include wins over an
    // exclude that matches the same file.
    for (const ConfigPath& entry : config->exclude) scoped.push_back({&entry, config.get(), false});
    for (const ConfigPath& entry : config->include) scoped.push_back({&entry, config.get(), true});
    // An empty list leaves the outer answer alone, while a non-empty one replaces it, even turning
    // true back to false.
    if (!config->examples.empty()) {
      scope.examples = std::any_of(config->examples.begin(), config->examples.end(),
                                   [&](const ConfigPath& e) { return path_matches(e.pattern, path); });
    }
    if (config->baseline) scope.baseline = config->baseline;
    if (config->formatter) scope.formatter = config->formatter;
  }
  if (settings.forced_rulesets) {
    scope.rulesets = *settings.forced_rulesets;
    scope.rulesets_origin = lint::SettingOrigin{lint::SettingOrigin::Kind::CommandLine, {}, 0};
  }
  for (const auto& [id, level] : settings.rule_levels) {
    auto it = pending.find(id);
    if (it == pending.end()) it = pending.emplace(id, PendingRule{}).first;
    // Only level and origin are overwritten, so parameters set in configuration files survive a
    // level given on the command line.
    it->second.level = level;
    it->second.origin = lint::SettingOrigin{lint::SettingOrigin::Kind::CommandLine, {}, 0};
  }

  // Walking the registry gives each known rule a setting and leaves out pending ids that the
  // registry does not have.
  for (const rules::RuleMeta& meta : rules::registry_meta()) {
    lint::RuleSetting setting;
    const auto it = pending.find(meta.id);
    // An explicit level wins even for a rule that the chosen rulesets do not turn on.
    if (it != pending.end() && it->second.level) {
      setting.level = *it->second.level;
      setting.origin = it->second.origin;
    } else {
      setting.level = lookup_enabled_by(scope.rulesets, meta) ? meta.default_level : lint::LintLevel::Off;
      setting.origin = scope.rulesets_origin;
    }
    if (it != pending.end()) setting.params = it->second.params;
    scope.rules.emplace(std::string(meta.id), std::move(setting));
  }

  const auto owner =
      std::find_if(owned.begin(), owned.end(), [&](const OwnedEntry& e) { return path_matches(e.pattern, path); });
  if (owner == owned.end()) {
    scope.decision = lint::NotLinted{std::string(lint::kOutsideOwnedReason)};
  } else if (preset_reason) {
    scope.decision = lint::NotLinted{std::string(*preset_reason)};
  } else {
    scope.decision = lint::Linted{owner->origin};
  }
  // The last matching entry wins, whatever was decided above. A file matched by an outer exclude
  // and an inner include ends up linted, and an include also lifts the outside-owned and preset
  // reasons.
  for (const ScopeEntry& s : scoped) {
    if (!path_matches(s.entry->pattern, path)) continue;
    if (s.include) {
      scope.decision = lint::Linted{lookup_file_origin(*s.config, s.entry->offset)};
    } else {
      std::string reason = fmt::format("excluded by \"{}\" ({})", s.entry->pattern.pattern, s.config->path);
      if (s.entry->reason) reason += ": " + *s.entry->reason;
      scope.decision = lint::NotLinted{std::move(reason)};
    }
  }
  scope.enabled = settings.enabled;
  return scope;
}

void add_warning(std::vector<ConfigProblem>& problems, const LintConfig& config, std::uint32_t offset,
                 std::string message) {
  problems.push_back(ConfigProblem{config.path, std::move(message), offset, offset + 1, true});
}

namespace {

bool lookup_reason_usable(const std::optional<std::string>& reason) {
  if (!reason) return false;
  // A reason left blank or still holding the placeholder text counts as no reason.
  const std::string_view trimmed = utf8::trim_white_space(*reason);
  return !trimmed.empty() && trimmed != "<reason>";
}

// Whether the override sets a rule below its level at the probe, or else
// chooses rulesets without `wuxo`.
bool lookup_turns_down(const ConfigOverride& o, const lint::FileScope& probe) {
  for (const RuleEntry& entry : o.rules) {
    if (!entry.level) continue;
    for (std::string_view id : entry.rules) {
      const auto it = probe.rules.find(id);
      // A greater level is the stricter one here; rules that the probe does not know are ignored.
      if (it != probe.rules.end() && it->second.level > *entry.level) return true;
    }
  }
  return o.rulesets && !lookup_has_wuxo(*o.rulesets);
}

}  // namespace

std::vector<ConfigProblem> config_without_reason(LintConfigStore& store, const disk_fs::FileAccess& files,
                                                 const LintConfig& config) {
  std::vector<ConfigProblem> problems;
  // The probe name stands for a file directly in the configuration's folder and need not exist,
  // since decide_file uses the path only to find folders and match patterns. Overrides that match
  // it are already part of its levels.
  const lint::FileScope probe =
      decide_file(store, files, paths::join_name(config.base_folder, "lint-config-probe.sv"), std::nullopt);
  // Reasons are asked for only where the probe ends up with `wuxo` among its rulesets.
  if (!lookup_has_wuxo(probe.rulesets)) return problems;
  for (const ConfigOverride& o : config.overrides) {
    if (lookup_turns_down(o, probe) && !lookup_reason_usable(o.reason))
      add_warning(problems, config, o.offset,
                  "config-without-reason: this override turns rules down without a \"reason\" (the style guide "
                  "asks a reason of every exception)");
  }
  for (const ConfigPath& entry : config.exclude) {
    if (!lookup_reason_usable(entry.reason))
      add_warning(problems, config, entry.offset,
                  "config-without-reason: this exclusion has no \"reason\" (write it as { \"path\": ..., "
                  "\"reason\": ... })");
  }
  return problems;
}

}  // namespace zandrel::config
