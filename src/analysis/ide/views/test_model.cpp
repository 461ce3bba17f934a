// The model of one test class: the build-time component model below
// uvm_test_top, then the connect-time facts and default sequences.

#include <algorithm>
#include <numeric>
#include <string>
#include <utility>

#include <boost/unordered/unordered_flat_set.hpp>
#include <vector>

#include "analysis/ide/ide.h"
#include "analysis/ide/views/views.h"
#include "analysis/resolve/resolve.h"
#include "project/project.h"
#include "analysis/ide/views/components.h"

namespace zandrel::views {

// Children are walked before the component's own class model runs, which matches UVM, where
// connect_phase and the two phases after it run bottom-up. Children that the class model adds at
// the end are not walked in the same pass.
void component_hierarchy(const world::World& world, ComponentModel& component, const PhaseTag& selector,
                         ModelRun& run, ModelContext& context) {
  const std::vector<std::size_t> order = children_in_name_order(component);
  // The class model below may add children; indices taken before stay valid.
  for (const std::size_t k : order) {
    ComponentModel& child = component.children[k];
    // A port has no class body to walk, and testing created here is what makes its dereference on
    // the next line valid.
    if (!child.created || child.kind == "port") continue;
    const Span key = world::item(world, child.created->unit, child.created->item).name_span;
    // The name span stands for the class. A class already on the path from the root is not entered
    // again, so one that creates itself cannot recurse forever; two siblings of one class are both
    // walked, because each is popped before the next.
    if (std::find(run.stack.begin(), run.stack.end(), key) != run.stack.end()) continue;
    // The test itself holds one of the 64 entries, so at most 63 levels below it are entered.
    if (run.stack.size() >= kMaxClassStack) continue;
    run.stack.push_back(key);
    component_hierarchy(world, child, selector, run, context);
    run.stack.pop_back();
  }
  if (component.activity) class_model(world, component, *component.activity, selector, run, context);
}

// The order of calls matters: class_phases gives the root the activity that class_closure grows
// the tree from, and the connect-time passes need that finished tree. The caller passes a table
// for this test and can go on using the overrides collected in it.
ComponentModel test_model(const world::World& world, world::ItemRef test, OverrideTable& table,
                          ModelContext& context) {
  // The walk asks for the same names and base chains over and over.
  const resolve::session_guard session(world);
  ComponentModel root;
  root.name = "uvm_test_top";
  root.path = "uvm_test_top";
  root.kind = "test";
  root.created = test;
  root.requested = test;
  root.path_exact = true;
  root.certain = true;
  // The stack starts with the test's own class, so a component of that class further down is not
  // expanded again. The work count starts at 0 for each test, unlike the steps in the shared
  // context.
  ModelRun run{table, 0, {world::item(world, test.unit, test.item).name_span}};
  class_phases(world, root, run, context);
  class_closure(world, root, run, context);
  // Connect-time phases give no components, only objects, so the passes are skipped when objects
  // are not asked for.
  if (context.objects) {
    // Each phase goes over the whole tree before the next one starts, in the order UVM runs them.
    for (const char* phase : {"connect_phase", "end_of_elaboration_phase", "start_of_simulation_phase"})
      component_hierarchy(world, root, PhaseTag{2, phase}, run, context);
    if (attach_default_sequences(world, root)) root.truncated = true;
  }
  // After an overflow the table lacks some overrides, so the classes shown may not be the final
  // ones.
  if (table.overflow) root.truncated = true;
  return root;
}

}  // namespace zandrel::views

namespace zandrel::views {

namespace {

std::string_view test_model_class_name(const world::World& world, world::ItemRef cls) {
  return world::item(world, cls.unit, cls.item).name.view();
}

// The selected tests and the `test` text of the answer.
std::pair<std::vector<world::ItemRef>, std::optional<std::string>> test_model_selection(
    const world::World& world, std::span<const world::ItemRef> tests, const std::optional<std::string>& selector,
    const std::optional<std::string>& configured) {
  // The request's selector wins over the configured name. A selector of "*" therefore shows all
  // the tests even when the build configures one, and the answer then carries no test name.
  std::optional<std::string> name = selector;
  if (!name && configured) name = configured;
  if (!name || *name == "*") return {std::vector<world::ItemRef>(tests.begin(), tests.end()), std::nullopt};
  // The first test of that name is taken; a second one of the same name in another package is not.
  for (const world::ItemRef test : tests)
    if (test_model_class_name(world, test) == *name) return {{test}, name};
  // An unknown name selects nothing but is still handed back, so the answer can say what was asked
  // for.
  return {{}, name};
}

// The override calls that the components of the model register, each once.
std::vector<Span> test_model_override_calls(const ComponentModel& root) {
  std::vector<Span> out;
  // Components of one class can share one activity object, so its address is enough to read it
  // once.
  boost::unordered_flat_set<const PhaseActivity*> seen;
  std::vector<const ComponentModel*> pending{&root};
  while (!pending.empty()) {
    const ComponentModel* component = pending.back();
    pending.pop_back();
    // Children are queued before the activity test, because a component with no activity, or with
    // one already read, can still have children that need reading.
    for (const ComponentModel& child : component->children) pending.push_back(&child);
    const PhaseActivity* activity = component->activity.get();
    if (!activity || !seen.insert(activity).second) continue;
    for (const RecordedOverride& entry : activity->overrides) out.push_back(entry.call.span);
    for (const RunEvent& event : activity->run_time)
      if (const auto* call = std::get_if<factory::OverrideCall>(&event.what)) out.push_back(call->span);
  }
  // Different activities can hold the same call, for example from a method two classes inherit, so
  // equal spans are brought together and dropped.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

std::vector<std::string> item_names(const world::World& world, std::span<const world::ItemRef> items) {
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const world::ItemRef ref : items) out.emplace_back(test_model_class_name(world, ref));
  return out;
}

std::vector<std::string> joined_texts(std::span<const ComponentNode> nodes) {
  std::vector<std::string> out;
  out.reserve(nodes.size());
  // A second node named env with dup 2 becomes "env#2", the form the reveal path is compared with.
  for (const ComponentNode& node : nodes)
    out.push_back(node.dup ? node.name + "#" + std::to_string(*node.dup) : node.name);
  return out;
}

// Looks for classes whose extends chain breaks off at a base named uvm_..., the usual sign that
// the library or its import is missing, and words the advice by which of the two it is. No such
// class gives no hint.
std::optional<std::string> no_test_hint(const world::World& world) {
  const resolve::session_guard session(world);
  std::optional<world::ItemRef> uvm_pkg;
  if (world.indexes)
    if (const auto found = world.indexes->packages.find(std::string_view("uvm_pkg"));
        found != world.indexes->packages.end() && !found->second.empty())
      uvm_pkg = found->second.front();
  boost::unordered_flat_set<world::DeclKey, world::DeclKeyHash> seen;
  std::vector<std::pair<std::string, std::size_t>> bases;  // in order of first appearance
  std::size_t total = 0;
  for (const world::SharedUnit& unit : world.units) {
    if (!unit || unit->kind == world::UnitKind::BuiltIn || !unit->ast) continue;
    const ast::Ast& ast = *unit->ast;
    for (ast::ItemId id = 0; id < ast.items.size(); ++id) {
      if (ast.items[id].kind != ast::ItemKind::Class) continue;
      // A class compiled into several units has one declaration key and counts once.
      if (!seen.insert(resolve::declaration_key(world, unit->id, id)).second) continue;
      const world::ItemRef start{unit->id, id};
      // The class whose extends clause the chain could not follow.
      const std::shared_ptr<const resolve::BaseChain> chain = resolve::base_chain(world, start);
      if (chain->ended || chain->again || chain->links.size() > kMaxTestChain) continue;
      const world::ItemRef last = chain->links.back().cls;
      const std::optional<ast::TypeRef>& written = world::item(world, last.unit, last.item).base();
      if (!written) continue;
      std::string_view name = written->text.view();
      // The parameter list is cut before the scope, since it may hold a "::" itself:
      // "uvm_pkg::uvm_driver #(p::item)" becomes "uvm_pkg::uvm_driver", then "uvm_driver".
      name = name.substr(0, name.find_first_of("# \t\n"));
      if (const std::size_t colon = name.rfind("::"); colon != std::string_view::npos) name.remove_prefix(colon + 2);
      if (name.size() <= 3 || !name.starts_with("uvm_")) continue;
      // With the package present, a name it does not declare is not a matter of a missing import,
      // so the class is left out.
      if (uvm_pkg && !resolve::lookup_member(world, uvm_pkg->unit, uvm_pkg->item, name)) continue;
      ++total;
      auto at = std::find_if(bases.begin(), bases.end(), [&](const auto& b) { return b.first == name; });
      if (at == bases.end()) bases.emplace_back(std::string(name), 1);
      else ++at->second;
    }
  }
  if (total == 0) return std::nullopt;
  // Stable sorting keeps equal counts in order of appearance: uvm_test 2, uvm_env 5, uvm_agent 2
  // gives uvm_env, uvm_test, uvm_agent. The total still covers bases beyond the three named.
  std::stable_sort(bases.begin(), bases.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string names;
  for (std::size_t k = 0; k < bases.size() && k < 3; ++k) names += (k ? ", " : "") + bases[k].first;
  const bool build_file = world.project && world.project->project.build_file.has_value();
  std::string reason;
  if (uvm_pkg) reason = "uvm_pkg is not imported where they are declared";
  else if (build_file)
    reason = "the UVM library is not compiled: add -uvm to the build file (with UVM_HOME or the zandrel.uvmHome "
             "setting naming its folder), or its uvm_pkg.sv";
  else reason = "the UVM library is not compiled: set zandrel.uvmHome to its folder";
  std::string out = "No UVM test found: " +
                    (total == 1 ? std::string("1 class extends") : std::to_string(total) + " classes extend") + " " +
                    names + " but " + reason + ".";
  if (!build_file)
    out += " Without a build file the simulator's defines are unknown: see the SKIPPED_CODE notices, or add a "
           "build file.";
  return out;
}

VerificationHierarchy verification_hierarchy(const world::World& world, const std::optional<std::string>& selector,
                                             std::shared_ptr<const ViewQuery> query) {
  VerificationHierarchy out;
  if (world.project) {
    std::optional<std::string> configured = project::uvm_testname(world.project->project);
    // An empty configured name counts as none, otherwise it would select no test at all.
    if (configured && !configured->empty()) out.configured = std::move(configured);
  }
  const std::vector<world::ItemRef> tests = test_classes(world);
  out.tests = item_names(world, tests);
  auto [selected, test_text] = test_model_selection(world, tests, selector, out.configured);
  out.test = std::move(test_text);

  WalkBudget budget = start_walk(world, query);
  // This reference and the reveal span borrow from the query that the budget keeps alive.
  const ViewQuery& q = *budget.query;
  const std::span<const std::string> reveal = q.path;
  NameCounts root_names;
  // One context for all the tests: a class met again in the next test is
  // not scanned again, and the model's step limit counts the whole call.
  ModelContext context;
  context.objects = q.objects;
  context.ports = q.ports;
  for (const world::ItemRef test : selected) {
    const std::string_view class_name = test_model_class_name(world, test);
    // The name is counted before the stop test because the key needs the count: the second test
    // called smoke is revealed as "smoke#2".
    const InternedName counted = intern_name(root_names, class_name);
    std::string key(class_name);
    if (counted.count > 1) key += "#" + std::to_string(counted.count);
    const bool revealed = !reveal.empty() && reveal.front() == key;
    // Spent visits or matches end the loop unless this test is the revealed one. A "nodes" stop
    // does not, so later tests still get their root.
    if (budget.stop && (*budget.stop == StopReason::Visits || *budget.stop == StopReason::Matches) && !revealed)
      break;
    const std::span<const std::string> rest = revealed ? reveal.subspan(1) : std::span<const std::string>{};
    bool matched = false;
    if (q.target) {
      matched = is_target(budget, "uvm_test_top", "", "", class_name);
    } else {
      // A filter may hit the fixed instance name or the test's class name.
      const NameEntry names[] = {{"uvm_test_top", U'.'}, {class_name, U'.'}};
      matched = filter_matches(budget, names);
    }

    // Each test gets a fresh table, because overrides registered by one test must not change the
    // classes another creates.
    OverrideTable table;
    ComponentModel model = test_model(world, test, table, context);
    if (counted.count > 1) model.dup = counted.count;
    if (table.overflow && !budget.stop) budget.stop = StopReason::Nodes;
    std::optional<tlm::TlmModel> graph;
    if (q.ports) graph = tlm::connection_model(world, model, context);

    ComponentNode root;
    root.name = "uvm_test_top";
    root.path = "uvm_test_top";
    root.class_name = std::string(class_name);
    root.kind = "test";
    root.dup = model.dup;
    root.created_class = test;
    root.requested_class = test;
    root.path_exact = true;
    // No statement creates a test, so its place and its definition are both the class name.
    if (const std::optional<ide::Location> at =
            ide::span_location(world, world::item(world, test.unit, test.item).name_span)) {
      root.uri = at->uri;
      root.line = at->range.start.line;
      root.character = at->range.start.character;
      root.def_uri = at->uri;
      root.def_line = at->range.start.line;
    }
    // Starting from the model's flag keeps a cut made while building the model visible on the
    // root, even if the tree walk itself cuts nothing.
    ParentMarks marks{model.truncated, 0};
    ClassStack sequences;
    root.children = component_tree(world, model, rest, budget, marks, context, table, sequences,
                                   graph ? &*graph : nullptr);
    root.truncated = marks.truncated;
    root.ports_hidden = marks.ports_hidden;
    // Connection nodes are left out of a filtered or targeted answer unless the test itself was
    // hit. They are admitted after the components, so they only take what the budget has left.
    if (graph && (matched || (!q.filter && !q.target))) {
      std::vector<std::optional<ComponentNode>> extra;
      for (ComponentNode& node : tlm::connection_graph(world, "uvm_test_top", *graph))
        extra.emplace_back(std::move(node));
      for (ComponentNode& node : walk_stop(budget, std::move(extra), root.truncated))
        root.children.push_back(std::move(node));
    }
    // Without a filter or target every test counts as matched and stays, even with no children.
    // Both lists grow together, since override_calls is read by the root's position.
    if (matched || !root.children.empty() || revealed) {
      out.roots.push_back(std::move(root));
      out.override_calls.push_back(test_model_override_calls(model));
    }
  }
  // The hint depends on the whole list of tests, so a selector that matches nothing does not bring
  // it up.
  if (tests.empty()) out.hint = no_test_hint(world);
  if (budget.stop) out.stop = std::string(stop_text(*budget.stop));
  out.matches = budget.matches;
  return out;
}

}  // namespace zandrel::views
