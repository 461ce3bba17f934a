// Glob matching of instance paths, and the modeled tests of the override
// impact hover: the test memo and the small list and text steps the report
// is made of.
#include "analysis/ide/override_impact/override_impact.h"

#include <fmt/core.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "analysis/ide/views/components.h"
#include "analysis/resolve/resolve.h"
#include "base/utf8.h"

namespace zandrel::override_impact {

namespace {

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Decoded d = utf8::decode_at(text, i);
    out.push_back(d.code_point);
    // Advances by at least one byte, so a decode that reports length zero cannot stall the loop.
    i += d.length == 0 ? 1 : d.length;
  }
  return out;
}

}  // namespace

bool path_matches(std::string_view pattern, std::string_view path) {
  // The size test comes first so that front() and back() are not called on an empty pattern, and
  // so that a lone "/" stays an ordinary character.
  if (pattern.size() > 1 && pattern.front() == '/' && pattern.back() == '/') return false;
  if (pattern.size() > kMaxPathBytes || path.size() > kMaxPathBytes) return false;
  const std::vector<char32_t> chars = code_points(path);
  const std::size_t n = chars.size();
  // matched[j]: the pattern read so far matches the path's first j code points.
  std::vector<bool> matched(n + 1, false);
  matched[0] = true;
  for (const char32_t p : code_points(pattern)) {
    if (p == U'*') {
      // Runs upwards on purpose: matched[j - 1] is already updated, so one set flag spreads to all
      // longer prefixes. matched[0] stays as it was, since "*" may match nothing.
      for (std::size_t j = 1; j <= n; ++j) matched[j] = matched[j] || matched[j - 1];
    } else if (p == U'+') {
      bool shorter = false;  // some shorter prefix matched before this character
      // Sets a flag only if a strictly shorter prefix matched before. For "a+" on "abc" the flags
      // after "a" are 0,1,0,0 and after "+" 0,0,1,1, so "a" alone fails.
      for (std::size_t j = 0; j <= n; ++j) {
        const bool before = matched[j];
        matched[j] = shorter;
        shorter = shorter || before;
      }
    } else {
      // Runs downwards so that matched[j - 1] is still the value from before this character;
      // upwards, one "?" would match a whole run.
      for (std::size_t j = n; j >= 1; --j) matched[j] = matched[j - 1] && (p == U'?' || chars[j - 1] == p);
      matched[0] = false;
    }
  }
  return matched[n];
}

bool relative_path_matches(std::string_view registrar, std::string_view below, std::string_view path,
                           std::size_t fixed_from) {
  // A registrar that ends before fixed_from is refused here; the hover then reports such a
  // creation below it as unknown.
  if (registrar.size() < fixed_from || !path.starts_with(registrar)) return false;
  const std::string_view rest = path.substr(registrar.size());
  if (below.empty()) return rest.empty();
  // The dot keeps the match on a name boundary: with registrar "top.env", the path "top.env.a"
  // leaves "a" to match, while "top.env2" leaves "2" and fails.
  return rest.starts_with('.') && path_matches(below, rest.substr(1));
}

void visit_tree(const views::ComponentNode& node, const std::function<void(const views::ComponentNode&)>& visitor) {
  visitor(node);
  for (const views::ComponentNode& child : node.children) visit_tree(child, visitor);
}

// A resumable scan: the caller keeps `from` between calls and repeats until nothing is returned.
// Candidates whose declaration is among `excluded` are passed over, and an ancestor beyond
// kMaxDerivedChain is not found.
std::optional<std::size_t> next_derived(const world::World& world, std::span<const world::ItemRef> candidates,
                                        std::size_t& from, std::span<const world::ItemRef> excluded,
                                        world::DeclKey target) {
  while (from < candidates.size()) {
    // Moves on before any test, so a returned candidate is not met again by the next call.
    const std::size_t at = from++;
    const world::ItemRef candidate = candidates[at];
    const world::DeclKey key = resolve::declaration_key(world, candidate.unit, candidate.item);
    const bool skip = std::any_of(excluded.begin(), excluded.end(), [&](const world::ItemRef& other) {
      return resolve::declaration_key(world, other.unit, other.item) == key;
    });
    if (skip) continue;
    const world::ItemRef start = resolve::prototype_of(world, candidate.unit, candidate.item);
    for (const world::ItemRef& cls : resolve::chain_classes(world, start, kMaxDerivedChain)) {
      if (resolve::declaration_key(world, cls.unit, cls.item) == target) return at;
    }
  }
  return std::nullopt;
}

// Returns a copy, so the caller may pass a temporary list, as the hover does.
std::optional<factory::OverrideCall> find_by_span(std::span<const factory::OverrideCall> calls, const Span& span) {
  for (const factory::OverrideCall& call : calls)
    if (call.span.file == span.file && call.span.start == span.start && call.span.end == span.end) return call;
  return std::nullopt;
}

std::vector<std::string> collect_records(std::span<const views::OverrideEntry> entries) {
  std::vector<std::string> out;
  for (const views::OverrideEntry& entry : entries)
    if (entry.applied) out.push_back(fmt::format("{} → {} ({})", entry.from, entry.to, entry.set_in));
  return out;
}

void write_section(std::string& out, std::string_view name, std::span<const std::string> entries) {
  if (entries.empty()) return;
  // The heading counts all entries, including those cut: with three more than kMaxSectionLines,
  // the last line reads "and 3 more".
  out += fmt::format("\n\n{} ({}):", name, entries.size());
  const std::size_t shown = std::min(entries.size(), kMaxSectionLines);
  for (std::size_t k = 0; k < shown; ++k) out += "\n- " + entries[k];
  if (entries.size() > shown) out += fmt::format("\n- and {} more", entries.size() - shown);
}

// Looks in the memo, builds the model on a miss, then stores it. The lock is released while
// building, so two threads may build the same test; keep_model then keeps the first one stored.
// The shared pointer keeps a model alive for its reader even after the memo is cleared.
std::shared_ptr<const ModeledTest> impact_of_test(const world::World& world, world::ItemRef test) {
  const world::ItemRef proto = resolve::prototype_of(world, test.unit, test.item);
  const world::DeclKey key = resolve::declaration_key(world, proto.unit, proto.item);
  world::Guarded<world::OverrideMemo>* memo = world.override_memo.get();
  if (memo) {
    const std::lock_guard<std::mutex> hold(memo->lock);
    if (memo->value)
      if (const auto hit = memo->value->tests.find(key); hit != memo->value->tests.end()) return hit->second;
  }

  views::ViewQuery query = views::query_with(views::kImpactHoverLimits);
  query.ports = true;
  query.objects = true;
  const std::string name(world::item(world, test.unit, test.item).name.view());
  views::VerificationHierarchy answer =
      views::verification_hierarchy(world, name, std::make_shared<const views::ViewQuery>(std::move(query)));
  // No root means no model; the null is not stored, so a later call tries again.
  if (answer.roots.empty()) return nullptr;
  auto model = std::make_shared<ModeledTest>();
  model->root = std::move(answer.roots.front());
  model->stopped = answer.stop.has_value();
  // The hover looks up calls here by binary search, so this list must be sorted by span.
  if (!answer.override_calls.empty()) model->override_calls = std::move(answer.override_calls.front());
  visit_tree(model->root, [&](const views::ComponentNode&) { ++model->node_count; });
  std::shared_ptr<const ModeledTest> out = std::move(model);

  const bool cancelled = world.cancel && world.cancel->load(std::memory_order_relaxed);
  // A model finished after cancellation was requested may be incomplete, so it is returned but not
  // kept for later calls.
  if (!memo || cancelled) return out;
  const std::lock_guard<std::mutex> hold(memo->lock);
  if (!memo->value) memo->value = std::make_shared<world::OverrideMemo>();
  keep_model(*memo->value, key, out);
  return out;
}

// Must be called with the memo's lock held. memo.nodes stays the sum of the stored models' node
// counts, which is why a key already present is refused before anything is added.
void keep_model(world::OverrideMemo& memo, world::DeclKey key, std::shared_ptr<const ModeledTest> model) {
  if (!model || model->node_count > kMaxMemoNodes || memo.tests.contains(key)) return;
  // Empties the whole memo when the new model would not fit. If the limit were 100, with 70 nodes
  // held and 40 arriving, the memo would end with only the new model and a count of 40.
  if (memo.nodes + model->node_count > kMaxMemoNodes) {
    memo.tests.clear();
    memo.nodes = 0;
  }
  // Counted before the next line moves the pointer away.
  memo.nodes += model->node_count;
  memo.tests.emplace(key, std::move(model));
}

}  // namespace zandrel::override_impact

namespace zandrel::ide {

// Keeps the order of `tests` but drops those without a model, so positions in the result need not
// line up with the input.
std::vector<std::shared_ptr<const override_impact::ModeledTest>> resolve_item_list(
    const world::World& world, std::span<const world::ItemRef> tests) {
  std::vector<std::shared_ptr<const override_impact::ModeledTest>> out;
  for (const world::ItemRef test : tests)
    if (auto model = override_impact::impact_of_test(world, test)) out.push_back(std::move(model));
  return out;
}

}  // namespace zandrel::ide
