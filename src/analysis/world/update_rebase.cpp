// Macro environments across an update. When a unit is preprocessed again,
// its define directives make new definition objects even where name, body
// text and parameters did not change. Later units of the invocation were
// built against the old objects; instead of preprocessing them again, the
// update records each old definition that an equal new one replaced and
// rewrites the later units' tables and macro references to the new objects.
//
// Substituting consecutive tables of an invocation costs in proportion to
// their differences: each table is derived from the last substitution by
// walking only the names that differ between the two inputs, and a record
// made before later replacements is brought up to date from the log alone.
#include <algorithm>

#include "analysis/world/update.h"
#include "base/panic.h"

namespace zandrel::world {

namespace {

using macro_table::Node;

const Node* identity_of(const MacroTable& table) { return table.root.get(); }

bool same_table(const MacroTable& a, const MacroTable& b) {
  return a.root == b.root || (!a.root && !b.root);
}

}  // namespace

void record_replacement(RebaseState& state, const MacroDefPtr& old_def, const MacroDefPtr& new_def) {
  auto it = state.replacements.find(old_def);
  if (it != state.replacements.end() && it->second == new_def) return;
  const bool first = it == state.replacements.end();
  if (first) {
    state.replacements.emplace(old_def, new_def);
  } else {
    it->second = new_def;
  }
  state.log.push_back(ReplacementLogEntry{old_def->name, old_def.get(), static_cast<std::uint8_t>(first ? 1 : 0)});
}

SubstitutionRecord refresh_record(const RebaseState& state, SubstitutionRecord record) {
  if (record.log_position == state.log.size()) return record;
  ZCHECK(record.log_position <= state.log.size(), "a substitution record reflects at most the whole log");
  const std::span<const ReplacementLogEntry> newer(state.log.data() + record.log_position,
                                                   state.log.size() - record.log_position);
  macro_table::ReplacedDefs replaced = macro_table::replace_defs(
      record.input, record.output ? &*record.output : nullptr, record.count, newer, state.replacements);
  record.output = std::move(replaced.table);
  record.count = replaced.count;
  record.log_position = state.log.size();
  return record;
}

SubstitutionRecord substitute_table(RebaseState& state, const MacroTable& table) {
  SubstitutionRecord record;
  if (state.replacements.empty()) {
    record.input = table;
    record.log_position = state.log.size();
    state.last_record = record;
    return record;
  }

  if (auto known = state.memo.find(identity_of(table)); known != state.memo.end()) {
    record = refresh_record(state, known->second);
  } else if (state.last_record) {
    SubstitutionRecord last = refresh_record(state, *state.last_record);
    if (same_table(last.input, table)) {
      record = std::move(last);
    } else {
      // Only the names whose definitions differ between the last input and
      // this table are examined.
      std::optional<macro_table::Rebased> rebased = macro_table::rebase(
          table, last.input, last.output ? &*last.output : nullptr, last.count, state.replacements);
      record.input = table;
      record.log_position = state.log.size();
      if (rebased) {
        record.output = std::move(rebased->table);
        record.count = rebased->count;
      }
    }
  } else {
    std::size_t counter = 0;
    macro_table::NodePtr root = macro_table::with_replacements(table.root, state.replacements, counter);
    record.input = table;
    record.log_position = state.log.size();
    if (root) {
      record.output = MacroTable{std::move(root), table.size};
      record.count = counter;
    }
  }

  state.memo.insert_or_assign(identity_of(record.input), record);
  state.last_record = record;
  return record;
}

bool rebase_tables(RebaseState& state, MacroTable& incoming, MacroTable& outgoing) {
  bool replaced = false;
  SubstitutionRecord in = substitute_table(state, incoming);
  if (in.output) {
    incoming = std::move(*in.output);
    replaced = true;
  }
  SubstitutionRecord out = substitute_table(state, outgoing);
  if (out.output) {
    outgoing = std::move(*out.output);
    replaced = true;
  }
  return replaced;
}

void redirect_definitions(std::vector<preproc::MacroUse>& uses, std::vector<preproc::MacroRef>& refs,
                          const macro_table::ReplacementMap& replacements) {
  if (replacements.empty()) return;
  for (preproc::MacroUse& use : uses) {
    if (!use.definition) continue;
    if (auto it = replacements.find(use.definition); it != replacements.end()) use.definition = it->second;
  }
  for (preproc::MacroRef& ref : refs) {
    if (!ref.definition) continue;
    if (auto it = replacements.find(ref.definition); it != replacements.end()) ref.definition = it->second;
  }
}

void record_unit_replacements(RebaseState& state, const MacroTable& old_outgoing, const MacroTable& new_outgoing) {
  auto consider = [&](const MacroDefPtr& d, const MacroDefPtr& s) {
    if (d && s && d != s && preproc::defs_equal(*d, *s)) record_replacement(state, d, s);
  };
  if (!state.last_pair) {
    // Names already replaced by earlier units hold the new objects on both
    // sides once the old table is substituted, so the walk skips them.
    SubstitutionRecord base = substitute_table(state, old_outgoing);
    const MacroTable& from = base.output ? *base.output : old_outgoing;
    std::vector<MacroDefPtr> candidates;
    macro_table::diff(&from, &new_outgoing, [&](const MacroDefPtr&, const MacroDefPtr& s) {
      if (s) candidates.push_back(s);
      return false;
    });
    for (const MacroDefPtr& s : candidates) consider(macro_table::get(old_outgoing, s->name.view()), s);
  } else {
    // Only names that changed between the last recorded unit and this one,
    // on either side, can hold a replacement not recorded yet.
    std::vector<SmallStr> names;
    auto collect = [&names](const MacroDefPtr& a, const MacroDefPtr& b) {
      names.push_back(a ? a->name : b->name);
      return false;
    };
    macro_table::diff(&state.last_pair->first, &old_outgoing, collect);
    macro_table::diff(&state.last_pair->second, &new_outgoing, collect);
    for (const SmallStr& name : names)
      consider(macro_table::get(old_outgoing, name.view()), macro_table::get(new_outgoing, name.view()));
  }
  state.last_pair = std::make_pair(old_outgoing, new_outgoing);
}

SharedUnit rebase_unit(RebaseState& state, const Unit& unit) {
  if (state.replacements.empty()) return nullptr;
  MacroTable incoming = unit.incoming_macros;
  MacroTable outgoing = unit.outgoing_macros;
  bool needed = rebase_tables(state, incoming, outgoing);
  const auto& map = state.replacements;
  auto replaced = [&map](const MacroDefPtr& def) { return def && map.contains(def); };
  if (!needed)
    needed = std::any_of(unit.macro_uses.begin(), unit.macro_uses.end(),
                         [&](const preproc::MacroUse& u) { return replaced(u.definition); }) ||
             std::any_of(unit.definition_refs.begin(), unit.definition_refs.end(),
                         [&](const preproc::MacroRef& r) { return replaced(r.definition); });
  if (!needed) return nullptr;
  auto copy = std::make_shared<Unit>(unit);
  copy->incoming_macros = std::move(incoming);
  copy->outgoing_macros = std::move(outgoing);
  redirect_definitions(copy->macro_uses, copy->definition_refs, map);
  return copy;
}

}  // namespace zandrel::world
