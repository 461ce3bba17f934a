// How the creations of a component class are merged: condition lists and
// their comparison, the same creation reached again, creations nested as
// alternatives or replacing earlier ones, and the texts of loops.
#include <algorithm>

#include "analysis/ide/views/views.h"

namespace zandrel::views {

namespace {

// The source position is compared along with the text, so two loops with identical headers at
// different places count as different loops.
bool merge_tokens_equal(const lexer::Token& a, const lexer::Token& b) {
  return a.flags == b.flags && a.kind == b.kind && a.text == b.text && a.span.file == b.span.file &&
         a.span.start == b.span.start && a.span.end == b.span.end;
}

// The kinds are compared first, which lets the `std::get` calls on `b` below succeed without a
// test of their own.
bool merge_record_equal(const StatementContext& a, const StatementContext& b) {
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<IfContext>(&a)) {
    const auto& y = std::get<IfContext>(b);
    return x->in_else == y.in_else && x->condition == y.condition;
  }
  if (const auto* x = std::get_if<CaseContext>(&a)) return x->text == std::get<CaseContext>(b).text;
  if (const auto* x = std::get_if<LoopContext>(&a)) {
    const auto& y = std::get<LoopContext>(b);
    return x->exits_early == y.exits_early && x->variable_assigned == y.variable_assigned &&
           x->keyword == y.keyword && x->unit == y.unit &&
           std::equal(x->header.begin(), x->header.end(), y.header.begin(), y.header.end(), merge_tokens_equal);
  }
  // The remaining kinds are compared by kind alone.
  return true;
}

// Tells whether two records stem from the same creation statement in the same state of overrides.
// The condition lists are left out on purpose: they are what `add_condition_alternative` then
// joins.
bool merge_same_record(const ActivityCreation& a, const ActivityCreation& b) {
  return a.method == b.method && a.creation.target_span == b.creation.target_span &&
         a.creation.name == b.creation.name && a.overrides_before == b.overrides_before && same_phase(a.phase, b.phase);
}

}  // namespace

// Compares the first `count` records; both lists must have at least that many.
bool node_keys_equal(std::span<const StatementContext> a, std::span<const StatementContext> b, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k)
    if (!merge_record_equal(a[k], b[k])) return false;
  return true;
}

// The length is tested first because `node_keys_equal` does not check it. An empty prefix fits
// every list.
bool starts_with_conditions(std::span<const StatementContext> list, std::span<const StatementContext> prefix) {
  return list.size() >= prefix.size() && node_keys_equal(list, prefix, prefix.size());
}

void clone_condition(CreationSite& list, const StatementContext& record) { list.push_back(record); }

// A record without sites passes, as does every list when `prefix` is empty. `add_creation` thus
// lets an unconditional creation replace whatever came before it.
bool all_start_with(std::span<const CreationSite> front, std::span<const ActivityCreation> records,
                    std::span<const CreationSite> back, std::span<const StatementContext> prefix) {
  const auto all = [&](std::span<const CreationSite> lists) {
    return std::all_of(lists.begin(), lists.end(),
                       [&](const CreationSite& list) { return starts_with_conditions(list, prefix); });
  };
  if (!all(front)) return false;
  for (const ActivityCreation& record : records)
    if (!all(record.sites)) return false;
  return all(back);
}

// `sites` is a list of alternatives, of which any one is enough. An empty condition list means
// unconditional and makes the others pointless, so it replaces them, even when the limit is
// already reached. Beyond the limit, further conditional alternatives are dropped.
void add_condition_alternative(ActivityCreation& record, CreationSite conditions) {
  if (conditions.empty()) {
    record.sites.assign(1, CreationSite{});
    return;
  }
  if (record.sites.size() >= kMaxAlternatives) return;
  for (const CreationSite& site : record.sites) {
    if (site.empty()) return;
    if (site.size() == conditions.size() && node_keys_equal(site, conditions, site.size())) return;
  }
  record.sites.push_back(std::move(conditions));
}

// An unknown name on either side may be the same name, so it counts as a match; only two known,
// different names rule a candidate out.
bool creation_candidate(const ActivityCreation& earlier, const ActivityCreation& record) {
  if (earlier.hidden || !same_phase(earlier.phase, record.phase)) return false;
  return !earlier.creation.name || !record.creation.name || *earlier.creation.name == *record.creation.name;
}

// Adds a creation in one of four ways: as another condition of the creation just recorded, as a
// new entry, nested as an alternative of an earlier one, or in place of earlier ones. Records must
// arrive in execution order, since later ones replace earlier ones.
void add_creation(PhaseActivity& activity, ActivityCreation record) {
  const std::uint64_t previous = activity.ordinal;
  record.ordinal = ++activity.ordinal;
  // Copied before `record` is moved away, because the comparisons below still need it.
  const CreationSite conditions = record.sites.empty() ? CreationSite{} : record.sites.front();

  std::vector<std::size_t> candidates;
  if (const auto named = activity.names.find(record.creation.target); named != activity.names.end())
    for (const std::size_t position : named->second)
      if (creation_candidate(activity.creations[position], record)) candidates.push_back(position);

  for (const std::size_t position : candidates) {
    ActivityCreation& candidate = activity.creations[position];
    ActivityCreation* same = nullptr;
    // Only the record added immediately before qualifies. Its ordinal is then advanced, so a third
    // arrival in a row still joins it.
    if (candidate.ordinal == previous && merge_same_record(candidate, record)) same = &candidate;
    for (ActivityCreation& nested : candidate.nested)
      if (!same && nested.ordinal == previous && merge_same_record(nested, record)) same = &nested;
    if (same) {
      add_condition_alternative(*same, conditions);
      same->ordinal = record.ordinal;
      return;
    }
  }

  if (candidates.empty()) {
    // The position is taken before the push, so it is the index the new entry will get.
    activity.names[record.creation.target].push_back(activity.creations.size());
    activity.creations.push_back(std::move(record));
    return;
  }
  // If every earlier list starts with the new conditions, the new creation also runs whenever an
  // earlier one did, and replaces it. Earlier under `a` and `b`, now under `a`: replaced. Earlier
  // under `a`, now under `b`: both remain possible.
  const bool every_starts = std::all_of(candidates.begin(), candidates.end(), [&](std::size_t position) {
    const ActivityCreation& candidate = activity.creations[position];
    return all_start_with(candidate.sites, candidate.nested, {}, conditions);
  });
  ActivityCreation& first = activity.creations[candidates.front()];
  if (!every_starts) {
    if (first.nested.size() < kMaxNestedCreations) first.nested.push_back(std::move(record));
    return;
  }
  first = std::move(record);
  // The other candidates are hidden and not erased, because `names` stores positions that erasing
  // would shift.
  for (std::size_t k = 1; k < candidates.size(); ++k) activity.creations[candidates[k]].hidden = true;
}

// Gives no text for a context that is not a loop. A `forever` loop has no header to show, and a
// `do` loop shows its condition at the end, as in "do ... while (i < 4)".
std::optional<std::string> loop_text(const StatementContext& context) {
  const auto* loop = std::get_if<LoopContext>(&context);
  if (!loop) return std::nullopt;
  if (loop->keyword == "forever") return std::string("forever");
  const std::string header = shorten_text(tokens_text(loop->header));
  if (loop->keyword == "do") return "do ... while (" + header + ")";
  return std::string(loop->keyword) + " (" + header + ")";
}

}  // namespace zandrel::views
