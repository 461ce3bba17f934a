// Finding and merging the lint.json files of a source file: the folder chain
// and "extends", the file's scope (rulesets, rule levels and origins,
// overrides, owned folders, exclusions, examples), the configuration cache,
// the configuration hash, the problems of unreadable files and baselines and
// of exceptions without a reason, and the lint decision of snapshot files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "analysis/disk_fs.h"
#include "analysis/lint/config/config.h"
#include "analysis/lint/facts/facts.h"
#include "analysis/lint/fixture.h"
#include "memory_files.h"

namespace zandrel::config {
namespace {

using lint::LintLevel;
using lint::SettingOrigin;
using lint::testing::MemoryFiles;

// Drives the configuration lookup from a store and a set of files to the merged scope of one
// source path, then compares levels, origins and decisions with literal expectations. Most tests
// serve the lint.json texts from memory; the last ones build a world of sources, with real folders
// on disk where links or the fixture project matter. A store keeps what it has loaded, so a test
// that rewrites a file has to call invalidate before the new text counts. Expected origins are
// byte offsets searched for in the same text the loader receives, so editing a text moves both
// sides together.
std::shared_ptr<LintConfigStore> store_at(std::string root, LintSettings settings = default_settings()) {
  return new_store(std::move(root), std::move(settings));
}

// "linted", "linted by <path>@<offset>" for a configuration origin, or the
// reason a file is not linted.
std::string decision_text(const lint::FileScope& scope) {
  // An origin that is no configuration file, such as the default ownership of the root, has no
  // path or offset worth printing and collapses to plain "linted".
  if (const auto* linted = std::get_if<lint::Linted>(&scope.decision)) {
    if (linted->origin.kind != SettingOrigin::Kind::ConfigFile) return "linted";
    return "linted by " + linted->origin.path + "@" + std::to_string(linted->origin.offset);
  }
  // std::get throws if the decision holds neither alternative, so a new kind of decision fails the
  // test instead of being reported under a wrong text.
  return std::get<lint::NotLinted>(scope.decision).reason;
}

std::vector<std::string> chain_paths(const std::vector<SharedConfig>& chain) {
  std::vector<std::string> out;
  for (const SharedConfig& c : chain) out.push_back(c->path);
  return out;
}

// Finds the first occurrence, so the searched text has to be long enough to hit the intended
// place: "\"baselines" with its s passes over the key "baseline" and lands on the value. A miss is
// recorded as a failure, but the function still returns, with npos cut down to 32 bits.
std::uint32_t config_offset_in(const std::string& text, std::string_view what) {
  const std::size_t at = text.find(what);
  EXPECT_NE(at, std::string::npos) << what;
  return static_cast<std::uint32_t>(at);
}

// Gives the first registry rule whose membership in the set equals `member` and whose default
// level is not Off. The level condition matters because a rule that is Off by default would look
// the same whether its ruleset is active or not.
const rules::RuleMeta& rule_in(rules::Ruleset set, bool member) {
  for (const rules::RuleMeta& meta : rules::registry_meta()) {
    const bool in = std::find(meta.rulesets.begin(), meta.rulesets.end(), set) != meta.rulesets.end();
    if (in == member && meta.default_level != LintLevel::Off) return meta;
  }
  ADD_FAILURE() << "no such rule";
  // The failure is already recorded; a reference still has to be returned, and the first rule
  // gives it a valid target.
  return rules::registry_meta().front();
}

TEST(ConfigLookup, DefaultsWithoutAnyConfiguration) {
  MemoryFiles files;
  auto store = store_at("/ws");
  const lint::FileScope scope = decide_file(*store, files, "/ws/rtl/fifo.sv");
  EXPECT_EQ(scope.rulesets, std::vector<rules::Ruleset>{rules::Ruleset::Recommended});
  EXPECT_EQ(scope.rulesets_origin.kind, SettingOrigin::Kind::Default);
  // The scope has an entry for a rule even when it is Off. The size is asserted first because at()
  // below throws for a missing id.
  ASSERT_EQ(scope.rules.size(), rules::kRuleCount);
  std::size_t on = 0;
  for (const rules::RuleMeta& meta : rules::registry_meta()) {
    const bool recommended =
        std::find(meta.rulesets.begin(), meta.rulesets.end(), rules::Ruleset::Recommended) != meta.rulesets.end();
    const lint::RuleSetting& setting = scope.rules.at(std::string(meta.id));
    EXPECT_EQ(setting.level, recommended ? meta.default_level : LintLevel::Off) << meta.id;
    EXPECT_EQ(setting.origin.kind, SettingOrigin::Kind::Default) << meta.id;
    on += setting.level != LintLevel::Off;
  }
  // The two bounds keep the loop from passing for nothing: the registry must hold rules that the
  // recommended set turns on and others that it leaves off.
  EXPECT_GT(on, 0u);
  EXPECT_LT(on, rules::kRuleCount);
  EXPECT_EQ(decision_text(scope), "linted");
  EXPECT_FALSE(scope.examples);
  EXPECT_TRUE(scope.enabled);
  EXPECT_TRUE(loaded_configs(*store).empty());  // missing files are cached, but not listed
  EXPECT_EQ(store->cache.size(), 2u);           // /ws and /ws/rtl, nothing above the root
}

TEST(ConfigLookup, FolderChainExtendsAndConfigFile) {
  MemoryFiles files;
  const std::string root_text = R"({"rulesets": ["wuxo"]})";
  files.put("/ws/.zandrel/lint.json", root_text);
  files.put("/ws/a/.zandrel/lint.json", R"({"extends": "none", "rules": {"line-length": "error"}})");
  files.put("/ws/a/b/.zandrel/lint.json", R"({"rules": {"line-length": "hint"}})");
  files.put("/ws/Proj/.zandrel/lint.json", R"({"rulesets": ["recommended"]})");
  // C3 89 is É in UTF-8 and the C3 A9 used below is é, so the lookup must fold letter case beyond
  // ASCII. The letter after the escape must not be a hex digit, or it would become part of the
  // escape; q is none.
  files.put("/ws/\xC3\x89quipe/.zandrel/lint.json", "{}");
  files.put("/ws/\xC3\x89quipe/rtl/.zandrel/lint.json", "{}");
  files.put("/cfg/lint.json", R"({"extends": "none", "rulesets": ["recommended"]})");

  struct ChainCase {
    std::string root;
    std::string file;
    std::vector<std::string> chain;
  };
  // Chains run from the outermost folder inwards. For /ws/a/b/c/deep.sv the candidates are /ws,
  // /ws/a, /ws/a/b and /ws/a/b/c: the last has no file, and "extends": "none" in /ws/a cuts off
  // /ws, which leaves a and a/b. A file outside the root gets the root's configuration alone.
  const std::vector<ChainCase> chains = {
      {"/ws", "/ws/top.sv", {"/ws/.zandrel/lint.json"}},
      {"/ws", "/ws/a/b/c/deep.sv", {"/ws/a/.zandrel/lint.json", "/ws/a/b/.zandrel/lint.json"}},
      {"/ws", "/ws/a/x.sv", {"/ws/a/.zandrel/lint.json"}},
      {"/ws", "/elsewhere/a/x.sv", {"/ws/.zandrel/lint.json"}},
      {"/ws", "/ws/../a/x.sv", {"/ws/.zandrel/lint.json"}},  // never above the root
      // Folders spelled in another letter case than the root, ASCII or not.
      {"/ws/Proj", "/ws/proj/a/x.sv", {"/ws/Proj/.zandrel/lint.json"}},
      {"/ws/\xC3\x89quipe", "/ws/\xC3\xA9quipe/rtl/x.sv",
       {"/ws/\xC3\x89quipe/.zandrel/lint.json", "/ws/\xC3\x89quipe/rtl/.zandrel/lint.json"}},
  };
  for (const ChainCase& c : chains) {
    SCOPED_TRACE(c.file);
    // The root belongs to the store, so a case with another root needs a store of its own.
    auto store = store_at(c.root);
    EXPECT_EQ(chain_paths(find_config(*store, files, c.file)), c.chain);
  }

  auto ws = store_at("/ws");
  // The origin points at the value of "rulesets", not at its key: in {"rulesets": ["wuxo"]} the
  // bracket is at offset 13.
  const SettingOrigin root_rulesets{SettingOrigin::Kind::ConfigFile, "/ws/.zandrel/lint.json",
                                    config_offset_in(root_text, "[")};
  const lint::FileScope top = decide_file(*ws, files, "/ws/top.sv");
  // Passes only if wuxo switches on the whole registry at default levels; a rule added outside
  // that set with a level other than Off would break this loop.
  for (const rules::RuleMeta& meta : rules::registry_meta()) {
    EXPECT_EQ(top.rules.at(std::string(meta.id)).level, meta.default_level) << meta.id;
    EXPECT_EQ(top.rules.at(std::string(meta.id)).origin, root_rulesets);
  }
  // Below "extends": "none" the root's wuxo no longer applies.
  const lint::FileScope deep = decide_file(*ws, files, "/ws/a/b/deep.sv");
  // No file left in this chain names a ruleset, so the built-in default comes back instead of the
  // root's choice.
  EXPECT_EQ(deep.rulesets, std::vector<rules::Ruleset>{rules::Ruleset::Recommended});
  // Both a ("error") and a/b ("hint") set this level; the deeper file is merged later and wins,
  // and the origin moves along with the level.
  EXPECT_EQ(deep.rules.at("line-length").level, LintLevel::Hint);
  EXPECT_EQ(deep.rules.at("line-length").origin.path, "/ws/a/b/.zandrel/lint.json");
  EXPECT_EQ(decide_file(*ws, files, "/elsewhere/a/x.sv").rulesets,
            std::vector<rules::Ruleset>{rules::Ruleset::Wuxo});
  // The root's rulesets reach this file although it is not linted: the decision and the rule
  // settings are worked out separately, and the scope is filled in either way.
  EXPECT_EQ(decision_text(decide_file(*ws, files, "/elsewhere/a/x.sv")), "outside the owned folders");
  auto proj = store_at("/ws/Proj");
  // The chain test above finds the root's configuration for this spelling, yet the decision does
  // not count /ws/proj as part of the owned /ws/Proj.
  EXPECT_EQ(decision_text(decide_file(*proj, files, "/ws/proj/a/x.sv")), "outside the owned folders");

  // A configuration named on the command line is the only one, "extends" or not.
  auto named = new_store("/ws", default_settings(), "/cfg/lint.json");
  for (const char* file : {"/ws/top.sv", "/ws/a/b/deep.sv", "/other/x.sv"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(chain_paths(find_config(*named, files, file)), std::vector<std::string>{"/cfg/lint.json"});
    // Off shows that nothing from /ws was merged in: for /ws/a/b/deep.sv the folder chain would
    // have given "hint".
    EXPECT_EQ(decide_file(*named, files, file).rules.at("line-length").level, LintLevel::Off);
  }
}

TEST(ConfigLookup, ScopeDecisions) {
  // Relative entries start at the folder that holds .zandrel, so "../shared/bus_if.sv" means
  // /shared/bus_if.sv, outside the root. The text is spaced with care only where offsets are
  // searched in it; the "src" of "owned", for one, sits at offset 14.
  const std::string root_text = R"({
  "owned": ["src", "tb"],
  "exclude": [{"path": "src/gen", "reason": "generated"}, "src/vendor"],
  "include": ["test/smoke", "../shared/bus_if.sv"],
  "overrides": [
    {"paths": ["src/**", "src/core"], "rules": {"line-length": {"level": "error", "max": 100}, "end-label": "info"}},
    {"paths": ["src/core"], "rules": {"line-length": "hint"}, "reason": "ported"}
  ],
  "examples": ["tb/examples"]
})";
  // Here "gen" means /ws/tb/gen and "other" means /ws/tb/other, since entries are relative to the
  // folder of their own file and not to the root.
  const std::string tb_text = R"({"include": ["gen"], "examples": ["other"]})";
  MemoryFiles files;
  files.put("/ws/.zandrel/lint.json", root_text);
  files.put("/ws/tb/.zandrel/lint.json", tb_text);
  files.put("/ws/src/gen/.zandrel/lint.json", R"({"exclude": ["."]})");
  files.put("/ws/tb/gen/.zandrel/lint.json", R"({"exclude": [{"path": ".", "reason": "made by regtool"}]})");
  const std::string root_json = "/ws/.zandrel/lint.json";

  struct ScopeCase {
    std::string file;
    // A reason the caller already has for not linting the file. The cases with uvm_pkg.sv show its
    // rank: it beats plain ownership (src/core), gives way to "outside the owned folders"
    // (test/unit), and an include that matches overrides it (test/smoke).
    std::optional<std::string_view> preset;
    std::string decision;
  };
  const std::vector<ScopeCase> cases = {
      {"/ws/src/core/fifo.sv", std::nullopt,
       "linted by " + root_json + "@" + std::to_string(config_offset_in(root_text, "\"src\""))},
      {"/ws/test/unit/t.sv", std::nullopt, "outside the owned folders"},
      {"/ws/test/smoke/s.sv", std::nullopt,
       "linted by " + root_json + "@" + std::to_string(config_offset_in(root_text, "\"test/smoke\""))},
      {"/shared/bus_if.sv", std::nullopt,
       "linted by " + root_json + "@" + std::to_string(config_offset_in(root_text, "\"../shared"))},
      // The deeper exclude, without a reason, comes after the root's.
      {"/ws/src/gen/regs.sv", std::nullopt, "excluded by \".\" (/ws/src/gen/.zandrel/lint.json)"},
      {"/ws/src/vendor/ip.sv", std::nullopt, "excluded by \"src/vendor\" (" + root_json + ")"},
      // tb/gen: the tb config's include comes after the root's exclude, the
      // tb/gen config's exclude after both.
      {"/ws/tb/gen/regs_pkg.sv", std::nullopt,
       "excluded by \".\" (/ws/tb/gen/.zandrel/lint.json): made by regtool"},
      {"/ws/src/core/uvm_pkg.sv", lint::kUvmLibraryReason,
       "part of the UVM library: add \"include\": [\".\"] to lint.json to lint it"},
      {"/ws/test/unit/uvm_pkg.sv", lint::kUvmLibraryReason, "outside the owned folders"},
      {"/ws/test/smoke/uvm_pkg.sv", lint::kUvmLibraryReason,
       "linted by " + root_json + "@" + std::to_string(config_offset_in(root_text, "\"test/smoke\""))},
  };
  // One store serves the whole table, so later cases also check that configurations taken from the
  // cache give the right answer.
  auto store = store_at("/ws");
  for (const ScopeCase& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(decision_text(decide_file(*store, files, c.file, c.preset)), c.decision);
  }
  files.put("/ws/src/gen/.zandrel/lint.json", R"({"exclude": [{"path": ".", "reason": "generated"}]})");
  // Without this the store would go on answering from the text it read for the table above, where
  // the exclusion had no reason to append.
  invalidate(*store);
  EXPECT_EQ(decision_text(decide_file(*store, files, "/ws/src/gen/regs.sv")),
            "excluded by \".\" (/ws/src/gen/.zandrel/lint.json): generated");

  // Overrides: the one matching twice applies once; the later one wins.
  const lint::FileScope core = decide_file(*store, files, "/ws/src/core/fifo.sv");
  ASSERT_EQ(core.overrides.size(), 2u);
  EXPECT_EQ(core.overrides[0].offset, config_offset_in(root_text, "{\"paths\": [\"src/**\""));
  EXPECT_EQ(core.overrides[1].reason, std::optional<std::string>("ported"));
  EXPECT_EQ(core.rules.at("line-length").level, LintLevel::Hint);
  // Settings are merged by part: the second override gives a level only, so "max": 100 from the
  // first stays while the level turns to hint. The extra parentheses keep the preprocessor from
  // splitting the braces at their comma.
  EXPECT_EQ(core.rules.at("line-length").params, (lint::ParamValues{{"max", 100}}));
  EXPECT_EQ(core.rules.at("line-length").origin.offset, config_offset_in(root_text, "\"hint\""));
  EXPECT_EQ(core.rules.at("end-label").level, LintLevel::Info);
  EXPECT_EQ(core.rules.at("end-label").origin.offset, config_offset_in(root_text, "\"info\""));
  const lint::FileScope other = decide_file(*store, files, "/ws/src/top.sv");
  EXPECT_EQ(other.overrides.size(), 1u);
  EXPECT_EQ(other.rules.at("line-length").level, LintLevel::Error);

  // Examples: a deeper non-empty list that does not match resets the flag.
  EXPECT_FALSE(decide_file(*store, files, "/ws/tb/examples/ex.sv").examples);
  // With "examples": ["other"] in the tb file, its list was asked last and did not match
  // tb/examples/ex.sv. Without a list of its own the tb file has no say, and the match of the
  // root's "tb/examples" stands.
  files.put("/ws/tb/.zandrel/lint.json", R"({"include": ["gen"]})");
  invalidate(*store);
  EXPECT_TRUE(decide_file(*store, files, "/ws/tb/examples/ex.sv").examples);
  EXPECT_FALSE(decide_file(*store, files, "/ws/tb/env.sv").examples);

  // The command line comes last: rulesets and single rule levels.
  LintSettings settings = default_settings();
  settings.forced_rulesets = std::vector<rules::Ruleset>{rules::Ruleset::Wuxo};
  // The unknown name must be dropped without a trace; the check on contains below guards against
  // an entry being created for it.
  settings.rule_levels = {{"line-length", LintLevel::Off}, {"no-such-rule", LintLevel::Error}};
  auto cli = store_at("/ws", settings);
  const lint::FileScope forced = decide_file(*cli, files, "/ws/src/core/fifo.sv");
  // The level and its origin change; the parameters of the override stay.
  const lint::RuleSetting off_by_command{LintLevel::Off, SettingOrigin{SettingOrigin::Kind::CommandLine, "", 0},
                                         {{"max", 100}}};
  EXPECT_EQ(forced.rules.at("line-length"), off_by_command);
  EXPECT_EQ(forced.rulesets_origin.kind, SettingOrigin::Kind::CommandLine);
  EXPECT_FALSE(forced.rules.contains("no-such-rule"));
  // The configuration files here name no ruleset, so a rule outside the recommended set is on only
  // if the forced wuxo took effect. The first match in the registry must be a rule that neither
  // the overrides nor the command line touches, or its level would differ from the default.
  const rules::RuleMeta& wuxo_only = rule_in(rules::Ruleset::Recommended, false);
  EXPECT_EQ(forced.rules.at(std::string(wuxo_only.id)).level, wuxo_only.default_level);
}

TEST(ConfigLookup, UnreadableFilesAndBaselines) {
  MemoryFiles files;
  files.put("/ws/.zandrel/lint.json", R"({"rules": {"line-length": "error"}})");
  // In this state is_file says yes while read_text returns nothing, which is how an unreadable
  // file differs from a missing one.
  files.put("/ws/a/.zandrel/lint.json", "\xFF{}", /*readable=*/false);
  auto store = store_at("/ws");
  const lint::FileScope scope = decide_file(*store, files, "/ws/a/x.sv");
  // The unreadable file adds nothing to the merge but does not break the chain: the level of the
  // root still arrives.
  EXPECT_EQ(scope.rules.at("line-length").level, LintLevel::Error);
  const SharedConfig unreadable = load_config(*store, files, "/ws/a/.zandrel/lint.json");
  ASSERT_TRUE(unreadable);
  // The fields are path, message, start, end and whether it is a warning. Without text there is no
  // place to point at, so the range is 0 to 0, and the problem counts as an error.
  const ConfigProblem cannot_read{"/ws/a/.zandrel/lint.json", "Cannot read this configuration file", 0, 0, false};
  EXPECT_EQ(unreadable->problems, std::vector<ConfigProblem>{cannot_read});

  const std::string with_baseline = R"({"baseline": "baselines/lint.json"})";
  const std::uint32_t start = config_offset_in(with_baseline, "\"baselines");
  // The range covers the value with its quotes: 19 characters of path and 2 quotes make 21, so
  // here it runs from 13 to 34.
  const std::uint32_t end = start + 21;
  const std::string baseline_path = "/ws/baselines/lint.json";
  struct BaselineCase {
    const char* name;
    std::optional<std::string> text;  // none: no file; "\xFF": unreadable
    std::string message;
    bool warning;
  };
  // Only a missing baseline is a warning; an unreadable or malformed one is an error. In the
  // malformed text the parser notices the absent field at the closing brace, which is character 32
  // counted from 1.
  const std::vector<BaselineCase> cases = {
      {"missing", std::nullopt,
       "The baseline " + baseline_path + " does not exist (write it with `zandrel lint --write-baseline`)", true},
      {"unreadable", "\xFF", "The baseline " + baseline_path + ": cannot read it", false},
      {"invalid", R"({"version": 1, "fingerprint": 1})",
       "The baseline " + baseline_path + ": not a lint baseline: missing field `findings` at line 1 column 32", false},
      {"valid", R"({"version": 1, "fingerprint": 1, "findings": []})", "", false},
  };
  for (const BaselineCase& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFiles disk;
    disk.put("/ws/.zandrel/lint.json", with_baseline);
    // The text "\xFF" doubles as the mark for an unreadable file, and an empty optional leaves the
    // path without any file.
    if (c.text) disk.put(baseline_path, *c.text, *c.text != "\xFF");
    auto s = store_at("/ws");
    const SharedConfig config = load_config(*s, disk, "/ws/.zandrel/lint.json");
    ASSERT_TRUE(config);
    if (c.message.empty()) {
      EXPECT_TRUE(config->problems.empty());
    } else {
      const ConfigProblem expected{"/ws/.zandrel/lint.json", c.message, start, end, c.warning};
      EXPECT_EQ(config->problems, std::vector<ConfigProblem>{expected});
    }
    // The scope names the baseline path in all four cases, so a problem with the file does not
    // make the setting disappear.
    EXPECT_EQ(decide_file(*s, disk, "/ws/x.sv").baseline, std::optional<std::string>(baseline_path));
  }
}

TEST(ConfigLookup, ExceptionsWithoutReason) {
  // Of the seven overrides, 0, 2 and 5 are reported: 0 lowers a level, 2 has a reason that is just
  // the placeholder <reason> once trimmed, and 5 swaps wuxo for a smaller ruleset. Override 1
  // raises the level, 3 has a real reason, and 6 keeps wuxo. An include is not asked for a reason.
  const std::string root_text = R"({
  "rulesets": ["wuxo"],
  "overrides": [
    {"paths": ["src/legacy"], "rules": {"end-label": "info"}},
    {"paths": ["src/legacy"], "rules": {"end-label": "error"}},
    {"paths": ["src/old"], "rules": {"end-label": "off"}, "reason": "  <reason> "},
    {"paths": ["src/old"], "rules": {"end-label": "off"}, "reason": "imported as delivered"},
    {"paths": ["."], "rules": {"final-newline": "off"}},
    {"paths": ["src/ip"], "rulesets": ["recommended"]},
    {"paths": ["src/ip"], "rulesets": ["wuxo"]}
  ],
  "exclude": ["gen", {"path": "ip", "reason": "vendor code"}, {"path": "tmp", "reason": " "}],
  "include": ["gen/keep.sv"]
})";
  MemoryFiles files;
  files.put("/ws/.zandrel/lint.json", root_text);
  files.put("/ws/rec/.zandrel/lint.json",
            R"({"extends": "none", "overrides": [{"paths": ["x"], "rules": {"line-length": "off"}}],)"
            R"( "exclude": ["y"]})");
  auto store = store_at("/ws");
  const SharedConfig root = load_config(*store, files, "/ws/.zandrel/lint.json");
  ASSERT_TRUE(root);
  // Missing reasons are not loading problems: they come from config_without_reason alone and leave
  // the list of the loaded file empty.
  ASSERT_TRUE(root->problems.empty());
  const std::string kOverride =
      "config-without-reason: this override turns rules down without a \"reason\" (the style guide asks a reason "
      "of every exception)";
  const std::string kExclude =
      "config-without-reason: this exclusion has no \"reason\" (write it as { \"path\": ..., \"reason\": ... })";
  // Gives the offset of the override with this index, counted from 0 in the order of the text.
  // Searching on from pos + 1 keeps the same brace from being found again.
  const auto at = [&](std::size_t override_index) {
    std::size_t pos = root_text.find("{\"paths\"");
    for (std::size_t i = 0; i < override_index; ++i) pos = root_text.find("{\"paths\"", pos + 1);
    return static_cast<std::uint32_t>(pos);
  };
  // Such a warning marks a single character, the start of the override or of the excluded path.
  // For {"path": "tmp", ...} that is the quote before tmp, not the brace of the entry.
  const auto warning = [&](std::string message, std::uint32_t offset) {
    return ConfigProblem{root->path, std::move(message), offset, offset + 1, true};
  };
  EXPECT_EQ(config_without_reason(*store, files, *root),
            (std::vector<ConfigProblem>{warning(kOverride, at(0)), warning(kOverride, at(2)), warning(kOverride, at(5)),
                                        warning(kExclude, config_offset_in(root_text, "\"gen\"")),
                                        warning(kExclude, config_offset_in(root_text, "\"tmp\""))}));
  // Outside the wuxo ruleset nothing is asked.
  const SharedConfig rec = load_config(*store, files, "/ws/rec/.zandrel/lint.json");
  ASSERT_TRUE(rec);
  // "extends": "none" cuts off the root's wuxo, so this file falls back to the recommended set,
  // and neither its "off" nor its bare "y" is reported.
  EXPECT_TRUE(config_without_reason(*store, files, *rec).empty());
}

TEST(ConfigLookup, CacheGenerationsListingAndHash) {
  MemoryFiles files;
  files.put("/ws/.zandrel/lint.json", R"({"rules": {"line-length": "error"}})");
  files.put("/ws/b/.zandrel/lint.json", R"({"rules": {"line-length": "info"}})");
  files.put("/ws/a/.zandrel/lint.json", "{}");
  auto store = store_at("/ws");
  EXPECT_EQ(decide_file(*store, files, "/ws/b/x.sv").rules.at("line-length").level, LintLevel::Info);
  decide_file(*store, files, "/ws/b/y.sv");
  // The second file of the folder was answered from the cache; a count of 2 would mean the folder
  // is read again for each source file.
  EXPECT_EQ(files.reads("/ws/b/.zandrel/lint.json"), 1);
  decide_file(*store, files, "/ws/a/c/z.sv");
  // The list is ordered by path and not by loading: b was read before a but comes after it.
  EXPECT_EQ(chain_paths(loaded_configs(*store)),
            (std::vector<std::string>{"/ws/.zandrel/lint.json", "/ws/a/.zandrel/lint.json",
                                      "/ws/b/.zandrel/lint.json"}));

  // A fixed store: the same hash in every run of the program.
  const std::uint64_t hash = configuration_hash(*store);
  // The literal pins the value across separate runs, which comparing two calls within one process
  // cannot do. A change to what enters the hash, or to how it is computed, shows up here.
  EXPECT_EQ(hash, 0xdcfdd4347925361bull) << std::hex << hash;
  EXPECT_EQ(configuration_hash(*store), hash);

  files.put("/ws/b/.zandrel/lint.json", R"({"rules": {"line-length": "hint"}})");
  // The rewritten file is not noticed yet: until invalidate is called, the store keeps to the text
  // it read first.
  EXPECT_EQ(decide_file(*store, files, "/ws/b/x.sv").rules.at("line-length").level, LintLevel::Info);
  invalidate(*store);
  EXPECT_TRUE(loaded_configs(*store).empty());
  EXPECT_EQ(decide_file(*store, files, "/ws/b/x.sv").rules.at("line-length").level, LintLevel::Hint);
  EXPECT_EQ(files.reads("/ws/b/.zandrel/lint.json"), 2);
  // Loads the file of folder a again, so that the store holds the same three configurations as
  // when the hash was taken and the text of b is the one difference.
  decide_file(*store, files, "/ws/a/c/z.sv");
  EXPECT_NE(configuration_hash(*store), hash);  // one byte of a text changed

  LintSettings settings = default_settings();
  auto same = store_at("/ws", settings);
  files.put("/ws/b/.zandrel/lint.json", R"({"rules": {"line-length": "info"}})");
  decide_file(*same, files, "/ws/b/x.sv");
  decide_file(*same, files, "/ws/a/c/z.sv");
  // Another store with equal settings and equal texts reaches the same hash, so it does not depend
  // on the store object or on earlier invalidations.
  EXPECT_EQ(configuration_hash(*same), hash);
  // The files stay as they are; the added command line level alone must change the hash.
  settings.rule_levels.push_back({"end-label", LintLevel::Error});
  auto changed = store_at("/ws", settings);
  decide_file(*changed, files, "/ws/b/x.sv");
  decide_file(*changed, files, "/ws/a/c/z.sv");
  EXPECT_NE(configuration_hash(*changed), hash);

  // A load that straddles an invalidation answers its caller only.
  auto racing = store_at("/ws");
  files.hold_reads_of("/ws/b/.zandrel/lint.json");
  // std::launch::async is needed: a deferred call would not start before get(), and
  // wait_until_held would wait forever.
  auto load = std::async(std::launch::async, [&] { return load_config(*racing, files, "/ws/b/.zandrel/lint.json"); });
  // Makes sure the read has begun before the invalidation. Otherwise the load could start after it
  // and would rightly be cached.
  files.wait_until_held();
  // Runs while the loader is stuck inside its read, so the store must not hold a lock over that
  // read which invalidate also needs; the test would hang here.
  invalidate(*racing);
  files.open_gate();
  // The gate has to be open before this call, as get() waits for the loader. Once it returns, no
  // other thread uses the store and its cache can be inspected directly.
  const SharedConfig raced = load.get();
  ASSERT_TRUE(raced);
  EXPECT_EQ(raced->path, "/ws/b/.zandrel/lint.json");
  EXPECT_TRUE(racing->cache.empty());
}

// ---- Decisions of snapshot files ----

TEST(LintDecision, PresetReasonsOfSnapshotFiles) {
  lint::testing::LintWorld lw;
  const world::World w = lw.build({
      {"/ws/uvm/uvm_pkg.sv", "package uvm_pkg;\n  `include \"uvm_object.svh\"\nendpackage : uvm_pkg\n"},
      {"/ws/uvm/uvm_object.svh", "virtual class uvm_object;\nendclass : uvm_object\n", false},
      {"/ws/tb/env_pkg.sv", "package env_pkg;\n  import uvm_pkg::*;\nendpackage : env_pkg\n"},
  });
  MemoryFiles files;
  // With the root at / and no configuration files, every path here lies in an owned folder, so a
  // file that is not linted owes it to its preset reason.
  auto store = store_at("/");
  struct DecisionCase {
    FileId file;
    std::string decision;
  };
  const FileId builtin = lw.file(world::builtin_path());
  // Importing uvm_pkg does not make env_pkg part of the library, while uvm_object.svh, which
  // uvm_pkg.sv includes, shares that file's reason.
  const std::vector<DecisionCase> cases = {
      {lw.file("/ws/tb/env_pkg.sv"), "linted"},
      {lw.file("/ws/uvm/uvm_pkg.sv"), std::string(lint::kUvmLibraryReason)},
      {lw.file("/ws/uvm/uvm_object.svh"), std::string(lint::kUvmLibraryReason)},
      {builtin, "built in"},
  };
  for (const DecisionCase& c : cases) {
    SCOPED_TRACE(c.decision);
    EXPECT_EQ(decision_text(lint::file_decision(w, *store, files, c.file)), c.decision);
  }
  // The id with all bits set names no path, so no owned folder holds it.
  EXPECT_TRUE(std::holds_alternative<lint::NotLinted>(lint::file_decision(w, *store, files, kNoFile).decision));
}

TEST(LintDecision, FilesReachedThroughLinks) {
  namespace fs = std::filesystem;
  const fs::path base = fs::temp_directory_path() / "zandrel-lint-links";
  std::error_code ec;
  // Clears what an interrupted run may have left under this fixed name; the form with an error
  // code reports a failure there instead of throwing.
  fs::remove_all(base, ec);
  fs::create_directories(base / "proj" / "src");
  fs::create_directories(base / "vendor");
  // The temporary stream closes at the end of the statement, so the text is on disk before
  // anything looks at the file.
  std::ofstream(base / "proj" / "src" / "core.sv") << "module core; endmodule\n";
  std::ofstream(base / "vendor" / "ip.sv") << "module ip; endmodule\n";
  // The same ip.sv can now be reached by two paths: proj/ip/ip.sv, which looks as if it were
  // inside the project, and vendor/ip.sv.
  fs::create_directory_symlink(base / "vendor", base / "proj" / "ip");

  lint::testing::LintWorld lw;
  world::World w = lw.build({});
  const std::string project_root = (base / "proj").string();
  project::Project p;
  p.root = project_root;
  p.invocations.resize(1);
  // The root is passed as a string of its own because p is moved from in the same call.
  w.project = std::make_shared<const world::LoadedProject>(world::build_define_tables(project_root, std::move(p), {}));
  const FileId linked = lw.store->file_id((base / "proj" / "ip" / "ip.sv").string());
  const FileId inside = lw.store->file_id((base / "proj" / "src" / "core.sv").string());
  const FileId outside = lw.store->file_id((base / "vendor" / "ip.sv").string());
  EXPECT_TRUE(facts::outside_through_link(w, linked));
  EXPECT_TRUE(facts::outside_through_link(w, linked));  // from the table
  EXPECT_FALSE(facts::outside_through_link(w, inside));
  // This path is outside the project as written and passes through no link of it, so the check for
  // links says no.
  EXPECT_FALSE(facts::outside_through_link(w, outside));

  MemoryFiles files;
  // Only configurations come from memory, and there are none; the link itself is followed on the
  // real disk. By its spelling the linked file belongs to the root, so the link check alone keeps
  // it from being linted.
  auto store = store_at((base / "proj").string());
  EXPECT_EQ(decision_text(lint::file_decision(w, *store, files, linked)), lint::kOutsideLinkReason);
  EXPECT_EQ(decision_text(lint::file_decision(w, *store, files, inside)), "linted");
  fs::remove_all(base, ec);
}

TEST(LintDecision, FixtureProjectOnDisk) {
  const std::string root = lint::testing::lint_fixture_path("scoped");
  const world::World w = lint::testing::load_folder(root);
  const disk_fs::Disk disk;
  auto store = store_at(root);
  const std::string config = root + "/.zandrel/lint.json";
  const std::string config_text = *disk_fs::read_utf8_text(config);
  const std::string owned_src = "linted by " + config + "@" + std::to_string(config_offset_in(config_text, "\"src\""));
  const std::string owned_tb = "linted by " + config + "@" + std::to_string(config_offset_in(config_text, "\"tb\""));
  struct FixtureCase {
    std::string file;
    std::string decision;
    std::vector<rules::Ruleset> rulesets;
    LintLevel line_length;
    LintLevel end_label;
    // How many overrides apply to the file. The tb/gen case shows that an excluded file still gets
    // its override and levels.
    std::size_t overrides;
  };
  const std::vector<rules::Ruleset> wuxo{rules::Ruleset::Wuxo};
  const std::vector<FixtureCase> cases = {
      {"src/scoped_core_pkg.sv", owned_src, wuxo, LintLevel::Info, LintLevel::Warning, 0},
      // Below "extends": "none": the root's owned folders, rulesets and overrides are gone.
      {"src/legacy/scoped_old_fifo.sv", "linted", {rules::Ruleset::Recommended}, LintLevel::Off, LintLevel::Off, 0},
      {"tb/scoped_env_pkg.sv", owned_tb, wuxo, LintLevel::Hint, LintLevel::Warning, 1},
      {"tb/gen/scoped_regs_pkg.sv", "excluded by \"tb/gen\" (" + config + "): generated by the register tool", wuxo,
       LintLevel::Hint, LintLevel::Warning, 1},
      {"docs/scoped_example.sv", "outside the owned folders", wuxo, LintLevel::Info, LintLevel::Warning, 0},
  };
  for (const FixtureCase& c : cases) {
    SCOPED_TRACE(c.file);
    const std::optional<FileId> file = w.vfs->lookup(root + "/" + c.file);
    ASSERT_TRUE(file.has_value());
    const lint::FileScope scope = lint::file_decision(w, *store, disk, *file);
    EXPECT_EQ(decision_text(scope), c.decision);
    EXPECT_EQ(scope.rulesets, c.rulesets);
    EXPECT_EQ(scope.rules.at("line-length").level, c.line_length);
    EXPECT_EQ(scope.rules.at("end-label").level, c.end_label);
    EXPECT_EQ(scope.overrides.size(), c.overrides);
  }
  // Depends on the loop above having visited src/legacy. Folders without a lint.json were looked
  // up as well but are not listed.
  EXPECT_EQ(chain_paths(loaded_configs(*store)),
            (std::vector<std::string>{config, root + "/src/legacy/.zandrel/lint.json"}));
  // Checks the fixture itself: its configurations load without problems, and the exceptions made
  // under wuxo carry their reasons.
  for (const SharedConfig& loaded : loaded_configs(*store)) {
    EXPECT_TRUE(loaded->problems.empty()) << loaded->path;
    EXPECT_TRUE(config_without_reason(*store, disk, *loaded).empty()) << loaded->path;
  }
}

}  // namespace
}  // namespace zandrel::config
