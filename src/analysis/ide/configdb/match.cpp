// Whether a `uvm_config_db` set reaches a get: the field names and type
// parameters compared, and both calls placed in the component tree of each
// test of the verification hierarchy (kept in the snapshot's shared cell)
// so that the set's instance pattern can be tried on the get's path. Also
// the one-line account of a candidate call that the hover lists.
#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "analysis/ide/configdb/configdb.h"
#include "analysis/ide/hover/hover.h"
#include "analysis/ide/views/views.h"
#include "analysis/ide/views/components.h"
#include "analysis/resolve/session.h"
#include "base/paths.h"
#include "base/utf8.h"

namespace zandrel::configdb {
namespace {

// A world without a cancel flag counts as not cancelled. The relaxed load is enough because
// nothing else is read on the strength of the flag.
bool configdb_match_cancelled(const world::World& world) {
  return world.cancel && world.cancel->load(std::memory_order_relaxed);
}

// The tests as the verification hierarchy of `world` models them.
std::shared_ptr<const ConfigTests> configdb_build_tests(const world::World& world) {
  // Both walks below share the same limits and differ only in the selector.
  const auto walk = [&world](const std::optional<std::string>& selector) {
    views::ViewQuery query = views::query_with(views::kConfigTestLimits);
    query.ports = true;
    query.objects = false;
    return views::verification_hierarchy(world, selector, std::make_shared<const views::ViewQuery>(std::move(query)));
  };
  views::VerificationHierarchy hierarchy = walk(std::nullopt);
  // The walk over "*" is a fallback for a first answer with neither roots nor a test. An answer
  // that has a test but no roots is kept, and gives an empty table.
  if (hierarchy.roots.empty() && !hierarchy.test) hierarchy = walk(std::string("*"));
  auto out = std::make_shared<ConfigTests>();
  out->tests.reserve(hierarchy.roots.size());
  for (const views::ComponentNode& root : hierarchy.roots) {
    TestPaths test;
    test.name = root.class_name;
    bool truncated = false;
    facts::class_flag_with_bases(world, root, test.paths, truncated);
    // One tree cut short marks the whole table incomplete. configdb_match_paths then no longer
    // concludes from failed comparisons that a set cannot reach a get.
    out->incomplete = out->incomplete || truncated;
    out->tests.push_back(std::move(test));
  }
  return out;
}

// The key under which the test tables file the class of a `this` context.
std::optional<world::DeclKey> configdb_this_class_key(const world::World& world, const ConfigDbCall& call) {
  if (call.context != ConfigContext::This || !call.enclosing_class) return std::nullopt;
  // The key is that of the prototype, not of the enclosing item itself. context_paths and
  // configdb_class_not_in_test both come through here, so they look into a test's table with the
  // same key.
  const world::ItemRef proto = resolve::prototype_of(world, call.enclosing_class->unit, call.enclosing_class->item);
  return resolve::declaration_key(world, proto.unit, proto.item);
}

// A `this` context in a class of which the test has no component.
bool configdb_class_not_in_test(const world::World& world, const TestPaths& test, const ConfigDbCall& call) {
  // Without a key the answer is false: a context that cannot be resolved must stay a doubt and not
  // pass for a class the test lacks.
  const std::optional<world::DeclKey> key = configdb_this_class_key(world, call);
  return key && !test.paths.contains(*key);
}

// An unresolved type on either side settles nothing, so it is tested before the kinds are
// compared.
MatchState configdb_type_state(const ConfigType& set, const ConfigType& get) {
  if (std::holds_alternative<ConfigType::Unresolved>(set.kind) ||
      std::holds_alternative<ConfigType::Unresolved>(get.kind))
    return MatchState::NotKnown;
  const auto* set_declared = std::get_if<ConfigType::Declared>(&set.kind);
  const auto* get_declared = std::get_if<ConfigType::Declared>(&get.kind);
  if (set_declared && get_declared) {
    if (!(set_declared->key == get_declared->key)) return MatchState::Differs;
    // The same declaration with another suffix is left open instead of being called different, so
    // the candidate is not ruled out by its type.
    return set_declared->suffix == get_declared->suffix ? MatchState::Matches : MatchState::NotKnown;
  }
  const auto* set_builtin = std::get_if<ConfigType::Builtin>(&set.kind);
  const auto* get_builtin = std::get_if<ConfigType::Builtin>(&get.kind);
  if (set_builtin && get_builtin) return set_builtin->key == get_builtin->key ? MatchState::Matches : MatchState::Differs;
  // Reached when the kinds are not alike, for example a declared type against a built-in one.
  return MatchState::Differs;
}

// A pattern "/…/" of two characters or more: UVM reads it as a regular
// expression, which the matching does not evaluate.
bool configdb_is_regular_expression(std::string_view pattern) {
  // The length test matters for a lone "/", whose single character is both front and back.
  return pattern.size() >= 2 && pattern.front() == '/' && pattern.back() == '/';
}

bool configdb_pattern_matches(std::string_view pattern, std::string_view path) {
  // Without a special character, equality decides and nothing needs decoding. A "[" also leads to
  // glob_match, which compares it as an ordinary character, so "env.a[0]" still matches
  // "env.a[0]".
  if (pattern.find_first_of("*+?[") == std::string_view::npos) return pattern == path;
  return glob_match(pattern, path);
}

// UVM's build-time precedence of a set at the context path `path`: the
// deeper the setter, the lower.
std::uint32_t configdb_precedence(std::string_view path) {
  // The empty path is the root context and ranks highest. "uvm_test_top" has no dot, so one
  // component and 999; "uvm_test_top.env.agent" has two dots, so three components and 997.
  if (path.empty()) return 1000;
  const auto components = static_cast<std::uint32_t>(std::count(path.begin(), path.end(), '.')) + 1;
  // The subtraction is unsigned and would wrap for a path of more than 1000 components, hence the
  // floor at 0.
  return components >= 1000 ? 0 : 1000 - components;
}

// The instance-path comparison of `match_path`: fills the path state, the
// reason and the precedence of `out`.
void configdb_match_paths(const world::World& world, const ConfigDbCall& set, const ConfigDbCall& get,
                          ConfigMatch& out) {
  const std::shared_ptr<const ConfigTests> tests = test_paths(world);
  const bool test_note = tests->tests.size() >= 2;
  // These flags gather over all tests: `undecided` records a doubt, the two `placed` flags that a
  // call has a component in some test, and `compared` that one test holds both calls. The final
  // verdict is drawn from them after the loop.
  bool undecided = false;
  bool get_placed = false;
  bool set_placed = false;
  bool compared = false;
  std::string reason;
  // A doubt overwrites the reason, so the latest doubt is the one reported and it displaces an
  // earlier "does not match".
  const auto mark_undecided = [&](std::string text) {
    undecided = true;
    reason = std::move(text);
  };

  // The first match in any test ends the search. Mismatches and doubts do not, since a later test
  // may still give a match.
  for (const TestPaths& test : tests->tests) {
    const std::optional<std::vector<ComponentPath>> get_paths = context_paths(test, world, get);
    const std::optional<std::vector<ComponentPath>> set_paths = context_paths(test, world, set);
    const bool get_has = get_paths && !get_paths->empty();
    const bool set_has = set_paths && !set_paths->empty();
    get_placed = get_placed || get_has;
    set_placed = set_placed || set_has;
    if (!get_has || !set_has) {
      // A test that lacks the class of one call says nothing about the pair and is passed over
      // without a doubt. Any other failure to place a call is a doubt.
      if (configdb_class_not_in_test(world, test, set) || configdb_class_not_in_test(world, test, get)) continue;
      mark_undecided("context not resolved");
      continue;
    }
    if (!get.instance_name || !set.instance_name) {
      // Every pair of this test would say the same.
      mark_undecided("a computed instance name");
      compared = true;
      continue;
    }
    for (const ComponentPath& g : *get_paths) {
      // A context at "uvm_test_top.env" with the instance name "agt*" gives
      // "uvm_test_top.env.agt*"; the root context has an empty path, so its instance name stands
      // alone.
      const std::string asked = join_path(g.path, *get.instance_name);
      for (const ComponentPath& s : *set_paths) {
        const std::string pattern = join_path(s.path, *set.instance_name);
        const bool regular = configdb_is_regular_expression(pattern);
        // Only two exactly known paths and a plain pattern are compared. Any other pair raises a
        // doubt, and the remaining pairs are still tried.
        if (g.flag && s.flag && !regular) {
          if (configdb_pattern_matches(pattern, asked)) {
            out.path = MatchState::Matches;
            out.reason = fmt::format("{} matches {}{}", asked, pattern,
                                     test_note ? fmt::format(" (test {})", test.name) : std::string());
            // Only a set made in `build_phase` gets a precedence, and it is counted from the
            // setter's own path, not from the joined pattern.
            if (set.method == "build_phase") {
              out.precedence_known = true;
              out.precedence = configdb_precedence(s.path);
            }
            return;
          }
          // The first mismatch is kept as the reason, unless a doubt has already been noted.
          if (!undecided && reason.empty()) reason = fmt::format("{} does not match {}", asked, pattern);
        } else if (!pattern.empty() && pattern.front() == '/') {
          mark_undecided("regular expression " + pattern);
        } else {
          mark_undecided(fmt::format("path not known exactly ({})", asked));
        }
      }
    }
    compared = true;
  }

  if (compared) {
    // Every compared pair failed, but a component beyond the cut could still match, so the verdict
    // is weakened to NotKnown.
    if (!undecided && tests->incomplete) {
      reason = fmt::format("{} (the hierarchy is not complete)", reason);
      out.path = MatchState::NotKnown;
    } else {
      out.path = undecided ? MatchState::NotKnown : MatchState::Differs;
    }
  } else if (!undecided && get_placed && set_placed && !tests->incomplete) {
    // Each call has a component somewhere, yet no test holds both: say, one test builds only the
    // setter's class and another only the getter's. With a complete hierarchy and no doubt, that
    // is a definite difference.
    reason = "not in the same test";
    out.path = MatchState::Differs;
  } else {
    // Left over are a doubt, a call that was placed nowhere, and an incomplete hierarchy. A reason
    // already noted is kept, as it is more precise than the general one.
    out.path = MatchState::NotKnown;
    if (reason.empty()) reason = "not placed in the hierarchy of a test";
  }
  out.reason = std::move(reason);
}

}  // namespace

std::string_view match_state_word(MatchState state) {
  switch (state) {
    case MatchState::Matches:
      return "matches";
    case MatchState::Differs:
      return "differs";
    case MatchState::NotKnown:
      break;
  }
  return "not known";
}

std::shared_ptr<const ConfigTests> test_paths(const world::World& world) {
  // The stored table is reused as it stands; the hierarchy is walked only when the cell is absent
  // or still empty.
  if (world.config_db_facts)
    if (std::shared_ptr<const ConfigTests> stored = world.config_db_facts->get()) return stored;
  std::shared_ptr<const ConfigTests> built = configdb_build_tests(world);
  // The flag is read after the build, because a cancelled walk may have stopped early and its
  // table must not be kept for later queries. This caller still receives it.
  if (!configdb_match_cancelled(world) && world.config_db_facts) world.config_db_facts->offer(built);
  return built;
}

std::optional<std::vector<ComponentPath>> context_paths(const TestPaths& test, const world::World& world,
                                                        const ConfigDbCall& call) {
  // The root context needs no lookup: it has one exactly known path, the empty one, in every test.
  // For the other contexts, nullopt means that the call has no entry in this test.
  if (call.context == ConfigContext::Root) return std::vector<ComponentPath>{ComponentPath{"", true}};
  const std::optional<world::DeclKey> key = configdb_this_class_key(world, call);
  if (!key) return std::nullopt;
  const auto it = test.paths.find(*key);
  if (it == test.paths.end()) return std::nullopt;
  return it->second;
}

ConfigMatch match_path(const world::World& world, const ConfigDbCall& set, const ConfigDbCall& get) {
  // The guard lives until the function returns, so the resolve calls made while the paths are
  // compared run inside the session.
  const resolve::session_guard session(world);
  ConfigMatch out;
  // A field name missing on either side leaves `field` at its initial state. The three comparisons
  // are independent: a differing field or type does not stop the path comparison.
  if (set.field_name && get.field_name)
    out.field = *set.field_name == *get.field_name ? MatchState::Matches : MatchState::Differs;
  out.type = configdb_type_state(set.type, get.type);
  configdb_match_paths(world, set, get, out);
  return out;
}

std::string explain(const ConfigDbIndex& index, const world::World& world, std::uint32_t call,
                    const ConfigMatch& verdict) {
  // An index past the end gives an empty string instead of a read out of bounds.
  if (call >= index.calls.size()) return {};
  const ConfigDbCall& candidate = index.calls[call];
  const Span& span = candidate.call_span;

  // The place and the excerpt are each left empty when their source is unavailable; the line is
  // still produced. Lines are 0-based inside, hence the 1 added for display.
  std::string where;
  if (const std::optional<ide::Location> location = ide::span_location(world, span); location && world.vfs)
    where = fmt::format("{}:{}", utf8::lossy(paths::file_name(world.vfs->path(span.file))),
                        location->range.start.line + 1);
  std::string source;
  if (const world::SharedSourceFile file = world::source_file(world, span.file); file && file->text)
    source = call_excerpt(*file->text, span.start, span.end);

  std::string out = fmt::format("- {} {}", where, hover::code_span(source));
  // The type is mentioned only when it is not a plain match, whereas the scope is given whenever
  // there is a reason, for a match as well.
  if (verdict.type != MatchState::Matches)
    out += fmt::format(" — type {} ({})", match_state_word(verdict.type), hover::code_span(candidate.type_text));
  if (!verdict.reason.empty())
    out += fmt::format(" — scope {}: {}", match_state_word(verdict.path), verdict.reason);
  if (verdict.precedence_known) out += fmt::format(" — during build, precedence {}", verdict.precedence);
  return out;
}

}  // namespace zandrel::configdb
