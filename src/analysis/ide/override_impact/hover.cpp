// The hover over a factory override call: the call under the cursor, the
// tests that may run it, and per modeled test the creations it changes, may
// change or leaves unchanged.
#include <fmt/core.h>

#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "analysis/ide/factory/factory.h"
#include "analysis/ide/hover/hover.h"
#include "analysis/ide/override_impact/override_impact.h"
#include "analysis/resolve/resolve.h"
#include "project/project.h"

namespace zandrel::override_impact {

namespace {

// The method-name token of an override call that holds the offset.
const lexer::Token* impact_hovered_token(const vfs::TokenList& tokens, std::uint32_t offset) {
  if (!tokens) return nullptr;
  const auto first = std::partition_point(tokens->begin(), tokens->end(),
                                          [&](const lexer::Token& t) { return t.span.end < offset; });
  const auto names_override = [&](const lexer::Token& t) {
    const std::string_view text = t.view();
    return t.span.start <= offset && t.kind == lexer::TokenKind::Ident && text.starts_with("set_") &&
           text.find("_override") != std::string_view::npos;
  };
  if (first == tokens->end()) return nullptr;
  if (names_override(*first)) return &*first;
  // An offset at the start of the name is also the end of the "." or "::"
  // written right before it: the name counts.
  const auto next = std::next(first);
  if (next != tokens->end() && names_override(*next)) return &*next;
  return nullptr;
}

// Whether the file's chosen compile context skips the offset.
bool impact_offset_inactive(const world::World& world, FileId file, std::uint32_t offset) {
  if (!world.contexts) return false;
  const auto chosen = world.contexts->chosen.find(file);
  if (chosen == world.contexts->chosen.end()) return false;
  const world::Unit* unit = world::present_unit(world, chosen->second);
  if (!unit) return false;
  return std::any_of(unit->inactive_ranges.begin(), unit->inactive_ranges.end(), [&](const Span& r) {
    return r.file == file && r.start <= offset && offset < r.end;
  });
}

// The nearest function or task at or around the item; none at the root.
std::optional<ast::ItemId> impact_enclosing_subroutine(const world::World& world, world::UnitId unit,
                                                       ast::ItemId id) {
  const ast::Ast& ast = *world::unit(world, unit).ast;
  for (std::size_t steps = 0; id != 0 && id < ast.items.size() && steps <= ast.items.size(); ++steps) {
    const ast::Item& item = ast.items[id];
    if (item.kind == ast::ItemKind::Function || item.kind == ast::ItemKind::Task) return id;
    if (!item.has_parent()) break;
    id = item.parent;
  }
  return std::nullopt;
}

world::DeclKey impact_class_key(const world::World& world, world::ItemRef cls) {
  const world::ItemRef proto = resolve::prototype_of(world, cls.unit, cls.item);
  return resolve::declaration_key(world, proto.unit, proto.item);
}

std::string impact_name(const world::World& world, world::ItemRef item) {
  return std::string(world::item(world, item.unit, item.item).name.view());
}

// The tests whose models the report shows, and the notes on those left out.
struct ImpactTests {
  std::vector<world::ItemRef> listed;
  std::vector<std::string> notes;
};

ImpactTests impact_tests(const world::World& world, const std::optional<world::ItemRef>& calling_class) {
  ImpactTests out;
  const std::vector<world::ItemRef> all = views::test_classes(world);
  std::optional<std::string> configured;
  if (world.project) configured = project::uvm_testname(world.project->project);
  if (!configured || configured->empty()) {
    const std::size_t taken = std::min(all.size(), kMaxListedTests);
    out.listed.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(taken));
    if (all.size() > taken) out.notes.push_back(fmt::format("{} more tests not modeled", all.size() - taken));
  } else {
    const auto named = std::find_if(all.begin(), all.end(), [&](const world::ItemRef& test) {
      return world::item(world, test.unit, test.item).name == *configured;
    });
    if (named != all.end()) out.listed.push_back(*named);
    else
      out.notes.push_back(
          fmt::format("the configured test {} is not a test of this build", hover::code_span(*configured)));
  }
  if (!calling_class) return out;
  const world::DeclKey target = impact_class_key(world, *calling_class);
  const std::vector<world::ItemRef> before = out.listed;
  std::size_t from = 0;
  std::size_t derived = 0;
  while (const std::optional<std::size_t> at = next_derived(world, all, from, before, target)) {
    if (++derived <= kMaxListedTests) out.listed.push_back(all[*at]);
  }
  if (derived > kMaxListedTests)
    out.notes.push_back(fmt::format("{} more tests derived from {} not modeled", derived - kMaxListedTests,
                                    hover::code_span(impact_name(world, *calling_class))));
  return out;
}

// The three lists of one model and whether any node carries an entry of
// the call; whether the model's components run the call, and then the
// creations it would change had it been registered before them, each
// "{path} ({class})". Without an entry of the call, those were all made
// before it.
struct ImpactLists {
  std::vector<std::string> changes;
  std::vector<std::string> may_change;
  std::vector<std::string> not_changed;
  bool involved = false;
  bool registered = false;
  std::vector<std::string> made_before;
};

bool impact_same_span(const std::optional<Span>& a, const Span& b) {
  return a && a->file == b.file && a->start == b.start && a->end == b.end;
}

std::string impact_conditions_text(const views::ConditionSets& sets) {
  std::string out;
  for (std::size_t k = 0; k < sets.size(); ++k) {
    if (k) out += " or ";
    for (std::size_t j = 0; j < sets[k].size(); ++j) out += (j ? " && " : "") + sets[k][j];
  }
  return out;
}

// What is known of whether an instance override's path matches a creation.
enum class PathFit : std::uint8_t { Matches, Unknown, Differs };

// A path relative to the component that registers the call, one of
// `registrars` (their paths in the tree): it matches creations below one of
// them; names computed between that component and the creation leave it
// unknown.
PathFit impact_relative_fit(const views::ComponentNode& node, const factory::OverrideCall& call,
                            std::span<const std::string> registrars) {
  PathFit fit = PathFit::Differs;
  for (const std::string& registrar : registrars) {
    if (relative_path_matches(registrar, call.path, node.path, node.fixed_from)) return PathFit::Matches;
    const bool below = node.path.size() > registrar.size() && node.path.starts_with(registrar) &&
                       node.path[registrar.size()] == '.';
    if (below && registrar.size() < node.fixed_from) fit = PathFit::Unknown;
  }
  return fit;
}

PathFit impact_path_fit(const views::ComponentNode& node, const factory::OverrideCall& call,
                        std::span<const std::string> registrars) {
  if (!call.instance) return PathFit::Matches;
  if (call.relative) return impact_relative_fit(node, call, registrars);
  if (call.path.starts_with("/") || !node.factory_path) return PathFit::Unknown;
  return path_matches(call.path, *node.factory_path) ? PathFit::Matches : PathFit::Differs;
}

// The paths of the model's components whose class is the calling class or
// derives from it: the components that may register the call.
std::vector<std::string> impact_registrars(const world::World& world, const ModeledTest& model,
                                           const std::optional<world::ItemRef>& calling_class) {
  std::vector<std::string> out;
  if (!calling_class) return out;
  const world::DeclKey target = impact_class_key(world, *calling_class);
  visit_tree(model.root, [&](const views::ComponentNode& node) {
    if (!node.created_class) return;
    if (node.created_view) {
      // A class over its own type parameter, created with a value list:
      // its chain as the list binds it.
      for (const world::ItemRef& cls : resolve::chain_classes(world, *node.created_view, kMaxDerivedChain))
        if (impact_class_key(world, cls) == target) {
          out.push_back(node.path);
          return;
        }
      return;
    }
    const world::ItemRef candidate = *node.created_class;
    std::size_t from = 0;
    if (next_derived(world, std::span<const world::ItemRef>(&candidate, 1), from, {}, target))
      out.push_back(node.path);
  });
  return out;
}

// Why a creation of the overridden class keeps its class.
std::string impact_not_changed_reason(const views::ComponentNode& node, const factory::OverrideCall& call,
                                      std::span<const std::string> registrars) {
  if (node.by_factory && !*node.by_factory) return "made with `new`: the factory is not asked";
  if (impact_path_fit(node, call, registrars) == PathFit::Differs) {
    if (call.relative)
      return fmt::format("its path {} does not match {} below the component{} that register{} it",
                         hover::code_span(node.path), hover::code_span(call.path), registrars.size() == 1 ? "" : "s",
                         registrars.size() == 1 ? "s" : "");
    return fmt::format("its path {} does not match {}", hover::code_span(*node.factory_path),
                       hover::code_span(call.path));
  }
  const std::vector<std::string> others = collect_records(node.overrides);
  if (!others.empty()) {
    std::string joined;
    for (std::size_t k = 0; k < others.size(); ++k) joined += (k ? ", " : "") + others[k];
    return "another override comes first: " + joined;
  }
  return "registered after it was made, a path that does not match, or not met before it";
}

// Walks the tree with, for each node, whether its name or an ancestor's is
// computed (made with $sformatf from values the model does not know).
void impact_visit(const views::ComponentNode& node, bool computed_above,
                  const std::function<void(const views::ComponentNode&, bool)>& visitor) {
  const bool computed = computed_above || node.name_format.has_value();
  visitor(node, computed);
  for (const views::ComponentNode& child : node.children) impact_visit(child, computed, visitor);
}

ImpactLists impact_classify(const world::World& world, const ModeledTest& model, const factory::OverrideCall& call,
                            world::DeclKey overridden, const std::optional<world::ItemRef>& calling_class) {
  ImpactLists out;
  // A computed name can only be reached by the call in a test that makes it.
  const bool registered = std::binary_search(model.override_calls.begin(), model.override_calls.end(), call.span);
  out.registered = registered;
  const std::vector<std::string> registrars =
      registered && call.instance && call.relative ? impact_registrars(world, model, calling_class)
                                                   : std::vector<std::string>{};
  impact_visit(model.root, false, [&](const views::ComponentNode& node, bool computed) {
    const views::OverrideEntry* first = nullptr;
    const views::OverrideEntry* applied = nullptr;
    for (const views::OverrideEntry& entry : node.overrides) {
      if (!impact_same_span(entry.call, call.span)) continue;
      if (!first) first = &entry;
      if (entry.applied && !applied) applied = &entry;
    }
    const std::string path = hover::code_span(node.path);
    if (applied) {
      out.involved = true;
      out.changes.push_back(fmt::format("{} ({} → {})", path, applied->from, applied->to));
    } else if (first) {
      out.involved = true;
      out.may_change.push_back(
          first->conditions.empty() ? path : path + " when " + impact_conditions_text(first->conditions));
    } else if (node.requested_class && impact_class_key(world, *node.requested_class) == overridden) {
      const bool asks_factory = !node.by_factory || *node.by_factory;
      const PathFit fit = impact_path_fit(node, call, registrars);
      const bool unknown = call.relative ? fit == PathFit::Unknown : computed && !node.factory_path;
      if (call.instance && registered && unknown && asks_factory) {
        // The path cannot be matched against the override's: it depends on
        // a name the model does not know.
        out.involved = true;
        out.may_change.push_back(path + " (the name is computed)");
      } else {
        out.not_changed.push_back(path + ": " + impact_not_changed_reason(node, call, registrars));
        if (registered && asks_factory && fit == PathFit::Matches)
          out.made_before.push_back(fmt::format("{} ({})", path, node.class_name));
      }
    }
  });
  return out;
}

std::string impact_heading(const world::World& world, const factory::OverrideCall& call) {
  const std::string from = hover::code_span(impact_name(world, call.overridden));
  const std::string to = hover::code_span(impact_name(world, call.replacement));
  if (call.instance)
    return fmt::format("**Factory instance override {} → {} at {}**", from, to, hover::code_span(call.path));
  return fmt::format("**Factory type override {} → {}**", from, to);
}

void impact_write_notes(std::string& out, std::span<const std::string> notes) {
  if (notes.empty()) return;
  std::string joined;
  for (std::size_t k = 0; k < notes.size(); ++k) joined += (k ? "; " : "") + notes[k];
  out += "\n\n*" + joined + ".*";
}

}  // namespace

std::optional<hover::HoverResult> impact_hover(const world::World& world, FileId file, std::uint32_t offset) {
  const vfs::TokenList tokens = world::file_tokens(world, file);
  const lexer::Token* hovered = impact_hovered_token(tokens, offset);
  if (!hovered) return std::nullopt;
  const std::optional<world::UnitId> unit = world::unit_of_file(world, file);
  if (!unit || !world::present_unit(world, *unit) || impact_offset_inactive(world, file, offset)) return std::nullopt;

  const resolve::session_guard session(world);
  const ast::ItemId innermost = resolve::item_at_offset(world, *unit, file, offset);
  const std::optional<ast::ItemId> subroutine = impact_enclosing_subroutine(world, *unit, innermost);
  if (!subroutine) return std::nullopt;
  const Span body = world::item(world, *unit, *subroutine).span;
  const vfs::TokenList body_file = body.file == file ? tokens : world::file_tokens(world, body.file);
  if (!body_file) return std::nullopt;
  std::vector<lexer::Token> slice;
  for (const lexer::Token& t : *body_file)
    if (t.span.start >= body.start && t.span.end <= body.end) slice.push_back(t);
  const std::optional<factory::OverrideCall> call =
      find_by_span(factory::overrides(world, *unit, slice), hovered->span);
  if (!call) return std::nullopt;

  const std::optional<world::ItemRef> calling_class = resolve::enclosing_class(world, *unit, *subroutine);
  ImpactTests tests = impact_tests(world, calling_class);
  const auto models = ide::resolve_item_list(world, tests.listed);

  std::string out = impact_heading(world, *call);
  if (models.empty()) {
    out += "\n\nNo UVM test is modeled in this build configuration.";
    impact_write_notes(out, tests.notes);
    return hover::HoverResult{std::move(out), hovered->span};
  }
  const world::DeclKey overridden = impact_class_key(world, call->overridden);
  for (const auto& model : models) {
    const std::string test = hover::code_span(model->root.class_name);
    if (model->stopped)
      tests.notes.push_back(fmt::format("the model of {} stopped before its end (a limit)", test));
    const ImpactLists lists = impact_classify(world, *model, *call, overridden, calling_class);
    if (!lists.involved && lists.registered && !lists.made_before.empty()) {
      // The test runs the call, but only after the creations it aims at.
      out += fmt::format("\n\n**Test {}** (as modeled): registered after the creations it could change, which "
                         "keep their class.",
                         test);
      write_section(out, "Made before it", lists.made_before);
      continue;
    }
    if (!lists.involved && lists.registered) {
      // Why the creations of the class keep it (a path that matches none).
      out += fmt::format("\n\n**Test {}** (as modeled): no creation takes part in it (it is registered in this "
                         "test, but no creation it could change follows).",
                         test);
      write_section(out, "Not changed", lists.not_changed);
      continue;
    }
    if (!lists.involved) {
      out += fmt::format("\n\n**Test {}** (as modeled): no creation takes part in it (it may not be registered in "
                         "this test).",
                         test);
      continue;
    }
    // A node with an entry of the call is listed as changed or as possibly
    // changed, so an involved test never has all three lists empty.
    out += fmt::format("\n\n**Test {}** (as modeled)", test);
    write_section(out, "Changes", lists.changes);
    write_section(out, "May change", lists.may_change);
    write_section(out, "Not changed", lists.not_changed);
  }
  tests.notes.push_back(
      "creations the model does not follow (`create_component_by_name`, `create_object`, ...) are not counted");
  impact_write_notes(out, tests.notes);
  return hover::HoverResult{std::move(out), hovered->span};
}

}  // namespace zandrel::override_impact
