// The working records of the UVM model: condition texts of creation sites,
// the override table that a test's factory overrides fill, and the chains
// that decide which class a factory creation makes.
#include <algorithm>

#include "analysis/ide/ide.h"
#include "analysis/ide/override_impact/override_impact.h"
#include "analysis/ide/views/views.h"
#include "analysis/resolve/session.h"

namespace zandrel::views {

namespace {

std::string model_item_name(const world::World& world, world::ItemRef ref) {
  return std::string(world::item(world, ref.unit, ref.item).name.view());
}

// A line that stands for a remark instead of a real override: the target is "?" and `set_in`
// carries the message.
OverrideEntry model_summary_entry(const world::World& world, world::ItemRef requested, std::string_view set_in) {
  OverrideEntry entry;
  entry.from = model_item_name(world, requested);
  entry.to = "?";
  entry.set_in = std::string(set_in);
  return entry;
}

// Turns a table record into an entry for display. `applied` separates overrides that take effect
// from those that only might. The path is copied for instance overrides alone, and `uri` and
// `line` keep their defaults when the call has no location.
OverrideEntry model_entry_of(const world::World& world, const FactoryOverride& record, bool applied) {
  OverrideEntry entry;
  entry.from = model_item_name(world, record.overridden);
  entry.to = model_item_name(world, record.replacement);
  entry.instance = record.instance;
  if (record.instance) entry.path = record.path;
  entry.set_in = record.set_in;
  if (const std::optional<ide::Location> where = ide::span_location(world, record.span)) {
    entry.uri = where->uri;
    entry.line = where->range.start.line;
  }
  entry.conditions = record.conditions;
  entry.applied = applied;
  entry.call = record.span;
  return entry;
}

}  // namespace

// Limits a text by characters, not bytes. Up to 119 characters stay whole; from the 120th on the
// text is cut and "..." added, so a shortened text has 122 characters.
std::string shorten_text(std::string_view text) {
  constexpr std::size_t kKeep = 119;
  std::size_t points = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character. Skipping them means that the cut
    // falls in front of a lead byte and does not split a character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (points == kKeep) return std::string(text.substr(0, i)) + "...";
    ++points;
  }
  return std::string(text);
}

// Loops give no text here, since they repeat a creation and are reported by `loop_count_text`. An
// else branch negates its condition: `a` becomes "!(a)".
std::optional<std::string> condition_text(const StatementContext& context) {
  if (const auto* cond = std::get_if<IfContext>(&context)) {
    std::string text = shorten_text(cond->condition);
    return cond->in_else ? "!(" + text + ")" : text;
  }
  if (const auto* item = std::get_if<CaseContext>(&context)) return "case " + shorten_text(item->text);
  if (std::holds_alternative<UnstructuredContext>(context)) return std::string("?");
  return std::nullopt;
}

// Gives one list of texts per alternative. A site without any text, such as one inside a loop
// only, is unconditional, and so the whole result is empty: an empty set means "no condition", not
// "unknown".
ConditionSets condition_texts(std::span<const CreationSite> alternatives) {
  ConditionSets out;
  for (const CreationSite& site : alternatives) {
    std::vector<std::string> texts;
    for (const StatementContext& context : site)
      if (std::optional<std::string> text = condition_text(context)) texts.push_back(std::move(*text));
    if (texts.empty()) return {};
    // Sites that differ only in their loops have the same texts and are listed once.
    if (std::find(out.begin(), out.end(), texts) == out.end()) out.push_back(std::move(texts));
  }
  return out;
}

// For groups 0 and 1 the group alone decides; from group 2 on the names must agree as well.
bool same_phase(const PhaseTag& a, const PhaseTag& b) {
  if (a.group != b.group) return false;
  return a.group < 2 || a.name == b.name;
}

// A file whose tokens cannot be had is not cached, so the next call asks for it again.
vfs::TokenList cached_file_tokens(ModelContext& context, const world::World& world, FileId file) {
  if (const auto found = context.tokens.find(file); found != context.tokens.end()) return found->second;
  vfs::TokenList tokens = world::file_tokens(world, file);
  if (tokens) context.tokens.emplace(file, tokens);
  return tokens;
}

// The returned function keeps references to `context` and `world` and must not outlive either.
loops::TokenSource model_token_source(ModelContext& context, const world::World& world) {
  return [&context, &world](FileId file) { return cached_file_tokens(context, world, file); };
}

// Returns the method's tokens without those in inactive preprocessor ranges. The result is empty
// for prototypes, for items that are not in the source and for files without tokens.
std::vector<lexer::Token> body_tokens(const world::World& world, world::ItemRef method, ModelContext& context) {
  const ast::Item& item = world::item(world, method.unit, method.item);
  if ((item.flags & (ast::ItemFlags::kNotInSource | ast::ItemFlags::kPrototype)) != 0) return {};
  const vfs::TokenList tokens = cached_file_tokens(context, world, item.span.file);
  if (!tokens) return {};
  // The binary searches need the tokens sorted by start offset. A token belongs to the method if
  // it starts at or after the item's start and before its end.
  const auto first = std::lower_bound(tokens->begin(), tokens->end(), item.span.start,
                                      [](const lexer::Token& t, std::uint32_t at) { return t.span.start < at; });
  const auto last = std::lower_bound(first, tokens->end(), item.span.end,
                                     [](const lexer::Token& t, std::uint32_t at) { return t.span.start < at; });
  std::vector<Span> inactive;
  // Keeps only the ranges that overlap the item, so that the test for each token below runs over a
  // short list.
  for (const Span& range : world::unit(world, method.unit).inactive_ranges)
    if (range.file == item.span.file && range.start < item.span.end && item.span.start < range.end)
      inactive.push_back(range);
  std::sort(inactive.begin(), inactive.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  std::vector<lexer::Token> out;
  for (auto it = first; it != last; ++it) {
    const std::uint32_t at = it->span.start;
    const bool hidden = std::any_of(inactive.begin(), inactive.end(),
                                    [at](const Span& range) { return range.start <= at && at < range.end; });
    if (!hidden) out.push_back(*it);
  }
  return out;
}

// Multiplies the counts of the loops around a creation: loops of 4 and 3 give "12", and "up to 12"
// if one of them can exit early. Without a loop there is no text, and one loop of unknown count
// makes the result "?".
std::optional<std::string> loop_count_text(const world::World& world, const CreationSite& site,
                                           ModelContext& context) {
  const loops::TokenSource source = model_token_source(context, world);
  bool any = false;
  bool unknown = false;
  bool early = false;
  std::uint64_t product = 1;
  for (const StatementContext& record : site) {
    const auto* loop = std::get_if<LoopContext>(&record);
    if (!loop) continue;
    any = true;
    const std::optional<std::uint64_t> count =
        loops::iteration_count(world, loop->keyword, loop->header, loop->unit, source);
    // An assigned loop variable makes the computed count unreliable. The division tests for
    // overflow before the multiplication takes place, and the test for zero in front of it
    // prevents a division by zero.
    if (loop->variable_assigned || !count || (*count != 0 && product > ~std::uint64_t{0} / *count)) {
      unknown = true;
      continue;
    }
    product *= *count;
    early = early || loop->exits_early;
  }
  if (!any) return std::nullopt;
  if (unknown) return std::string("?");
  return early ? "up to " + std::to_string(product) : std::to_string(product);
}

// Turns a recorded call into a table record, or into nothing when the call has no effect. The
// important result is `certain`, which decides whether `override_chain` applies the record or only
// lists it as possible.
std::optional<FactoryOverride> override_record(const world::World& world, const RecordedOverride& entry,
                                               std::string_view component_path, bool component_certain,
                                               ModelContext& context) {
  const factory::OverrideCall& call = entry.call;
  const ClassKey overridden_key = class_key(world, call.overridden);
  // A by-name override of a class with itself is dropped here. A by-type one is kept, and
  // `resolve_override_chain` ends at it.
  if (call.by_name && overridden_key == class_key(world, call.replacement)) return std::nullopt;

  const loops::TokenSource source = model_token_source(context, world);
  bool loops_sure = true;
  for (const StatementContext& context_record : entry.site) {
    const auto* loop = std::get_if<LoopContext>(&context_record);
    if (!loop) continue;
    const std::optional<std::uint64_t> count =
        loops::iteration_count(world, loop->keyword, loop->header, loop->unit, source);
    // A loop that surely runs zero times never reaches the call. With an assigned loop variable
    // the zero is not reliable, so the record stays but is not certain.
    if (!loop->variable_assigned && count && *count == 0) return std::nullopt;
    if (loop->exits_early || loop->variable_assigned || !count || *count < 1) loops_sure = false;
  }

  FactoryOverride record;
  // For a component at "top.env", the relative path "agt" becomes "top.env.agt", and an empty one
  // means the component itself. An absolute path is taken as written.
  if (call.instance) {
    if (!call.relative) record.path = call.path;
    else if (call.path.empty()) record.path = std::string(component_path);
    else record.path = std::string(component_path) + "." + call.path;
    // The two halves are also kept apart, because `instance_record_matches` compares them
    // separately against a place in the tree.
    if (call.relative) {
      record.registrar = std::string(component_path);
      record.below = call.path;
    }
  }
  // `condition_texts` takes a list of alternatives, and a single call has just one.
  const CreationSite sites[] = {entry.site};
  record.conditions = condition_texts(sites);
  // A path relative to the registering component reaches only creations
  // below it, which exist only where it does: whether that component is
  // made does not make the override any less certain for them.
  const bool reaches_below = call.instance && call.relative;
  // One doubt is enough to lose certainty: a condition, a loop that may not reach the call, a
  // `replace` argument that is not a literal, or parameters on the call or the overridden class.
  record.certain = (component_certain || reaches_below) && record.conditions.empty() && loops_sure &&
                   !call.replace_not_literal && !call.parameterized && !class_has_parameters(world, call.overridden);
  const std::string method = model_item_name(world, entry.method);
  if (const auto owner = resolve::enclosing_class(world, entry.method.unit, entry.method.item))
    record.set_in = model_item_name(world, *owner) + "::" + method;
  else
    record.set_in = method;
  record.overridden_key = overridden_key;
  record.overridden = call.overridden;
  record.replacement = call.replacement;
  record.span = call.span;
  record.instance = call.instance;
  record.replace = call.replace;
  return record;
}

// Tries the full path first and then, for a relative override, the place in the tree, which can
// match even when no instance path is known. Without a path and a place nothing matches.
bool instance_record_matches(const FactoryOverride& record, std::optional<std::string_view> instance_path,
                             const std::optional<TreePlace>& place) {
  if (instance_path && override_impact::path_matches(record.path, *instance_path)) return true;
  return record.registrar && place &&
         override_impact::relative_path_matches(*record.registrar, record.below, place->path, place->fixed_from);
}

// Follows the overrides from class to class until none applies: with A to B and B to C, `made` is
// C and `applied` holds both positions. `accept` decides which records count, which lets
// `override_chain` ask what would happen with one more.
OverrideChain resolve_override_chain(const world::World& world, const OverrideTable& table, world::ItemRef cls,
                                     std::optional<std::string_view> instance_path,
                                     const OverrideAcceptance& accept, const std::optional<TreePlace>& place) {
  OverrideChain chain;
  chain.made = cls;
  ClassKey current_key = class_key(world, cls);
  std::vector<ClassKey> visited{current_key};
  for (std::size_t step = 0;; ++step) {
    // On a chain that is too long the partial result is discarded, and the class asked for is
    // returned with no applied overrides.
    if (step >= kMaxChainSteps) return {true, cls, {}};
    const auto found = table.list.index.find(current_key);
    if (found == table.list.index.end()) return chain;
    std::optional<std::size_t> by_instance;
    std::optional<std::size_t> by_type;
    // The first accepted instance record that matches wins. Among type records the first one stays
    // until a later one with `replace` set takes over: with A to B, then A to C without `replace`,
    // then A to D with it, D is chosen.
    for (const std::size_t position : found->second) {
      const FactoryOverride& record = table.list.records[position].record;
      if (record.instance) {
        if (!by_instance && accept(position, record) && instance_record_matches(record, instance_path, place))
          by_instance = position;
      } else if (accept(position, record) && (!by_type || record.replace)) {
        by_type = position;
      }
    }
    // An instance override beats a type override, whichever was registered first.
    const std::optional<std::size_t> chosen = by_instance ? by_instance : by_type;
    if (!chosen) return chain;
    const FactoryOverride& record = table.list.records[*chosen].record;
    const ClassKey next_key = class_key(world, record.replacement);
    // An override to the same class ends the chain and is not counted as applied.
    if (next_key == current_key) return chain;
    chain.applied.push_back(*chosen);
    chain.made = record.replacement;
    current_key = next_key;
    // A class met before closes a cycle. For A to B and B to A, both overrides are applied, `made`
    // is A again and the walk stops here.
    if (std::find(visited.begin(), visited.end(), next_key) != visited.end()) return chain;
    visited.push_back(next_key);
  }
}

std::vector<OverrideEntry> override_chain_entries(const world::World& world, const OverrideTable& table,
                                                  std::span<const std::size_t> positions) {
  std::vector<OverrideEntry> out;
  out.reserve(positions.size());
  for (const std::size_t position : positions)
    out.push_back(model_entry_of(world, table.list.records[position].record, true));
  return out;
}

// Works in two passes. The certain overrides alone decide the class that is made; then the others
// are tried one at a time, and those that would change the outcome are listed as not applied.
// `uncertain` says that no override is sure to fit this request.
ChainResult override_chain(const world::World& world, const OverrideTable& table, world::ItemRef requested,
                           std::optional<std::string_view> instance_path, bool uncertain,
                           const std::optional<TreePlace>& place) {
  // With `uncertain` set, nothing is accepted, so even certain records become mere candidates.
  const auto baseline_accepts = [uncertain](std::size_t, const FactoryOverride& record) {
    return !uncertain && record.certain;
  };
  const OverrideChain baseline =
      resolve_override_chain(world, table, requested, instance_path, baseline_accepts, place);
  // A chain that was cut off proves nothing about the result, so the requested class is reported
  // along with a remark.
  if (baseline.too_long)
    return {requested, {model_summary_entry(world, requested, "(an override chain too long to follow)")}};

  ChainResult result{baseline.made, override_chain_entries(world, table, baseline.applied)};

  // Only records that override a class on the certain chain can turn it elsewhere, so these
  // classes are the keys to search.
  std::vector<ClassKey> keys{class_key(world, requested)};
  for (const std::size_t position : baseline.applied)
    keys.push_back(class_key(world, table.list.records[position].record.replacement));
  std::vector<std::size_t> candidates;
  for (const ClassKey& key : keys) {
    const auto found = table.list.index.find(key);
    if (found == table.list.index.end()) continue;
    for (const std::size_t position : found->second)
      if (!baseline_accepts(position, table.list.records[position].record)) candidates.push_back(position);
  }
  // A cycle puts the same class into `keys` twice and its records into the list twice. Sorting
  // brings the repeats together for `unique`, and the limit is applied only afterwards, so that
  // repeats do not use it up.
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  if (candidates.size() > kMaxChainCandidates) candidates.resize(kMaxChainCandidates);

  const ClassKey made_key = class_key(world, baseline.made);
  std::size_t listed = 0;
  for (const std::size_t candidate : candidates) {
    // Adds one candidate to the certain records. Candidates are not combined with each other,
    // which keeps the work to one walk per candidate.
    const auto accepts = [&](std::size_t position, const FactoryOverride& record) {
      return position == candidate || baseline_accepts(position, record);
    };
    const OverrideChain changed = resolve_override_chain(world, table, requested, instance_path, accepts, place);
    // A candidate that leads to the same class is left out; one that makes the chain too long
    // counts as a change.
    if (!changed.too_long && class_key(world, changed.made) == made_key) continue;
    // Tested before adding, so the remark appears only when there is at least one more override
    // than the limit allows.
    if (listed == kMaxPossibleOverrides) {
      result.entries.push_back(model_summary_entry(world, requested, "(more possible overrides not listed)"));
      break;
    }
    result.entries.push_back(model_entry_of(world, table.list.records[candidate].record, false));
    ++listed;
  }
  return result;
}

namespace {

bool model_is_class(const world::World& world, world::ItemRef ref) {
  return world::item(world, ref.unit, ref.item).kind == ast::ItemKind::Class;
}

// The class a creation requests, with the value list it was written with
// where that binds the class's bases (see `CreationClasses::seen`).
struct RequestedClass {
  world::ItemRef cls;
  std::optional<resolve::ChainView> seen;
};

// Finds the class from the best source at hand: a reference already resolved, else the type
// written in the creation, else the declared type of the target variable. Anything that does not
// lead to a class gives no result.
std::optional<RequestedClass> model_requested_class(const world::World& world, const ComponentModel& component,
                                                    const ActivityCreation& entry, ModelContext& context) {
  const CreationStatement& creation = entry.creation;
  if (creation.class_ref) {
    if (!model_is_class(world, *creation.class_ref)) return std::nullopt;
    return RequestedClass{*creation.class_ref, std::nullopt};
  }
  const world::UnitId unit = entry.method.unit;
  const loops::TokenSource source = model_token_source(context, world);
  std::optional<world::ItemRef> type;
  if (creation.type_span) {
    if (const auto named = resolve_reference_at(world, unit, *creation.type_span))
      type = resolve::follow_typedef(world, named->unit, named->item);
  } else if (const auto variable = resolve_reference_at(world, unit, creation.target_span)) {
    type = resolve::member_scope_of(world, variable->unit, variable->item);
  }
  if (!type) return std::nullopt;
  // The type may depend on the component's own parameters, so it is resolved along the component's
  // class chain.
  const std::optional<world::ItemRef> cls = resolve_class_type(world, *type, component.class_chain, source);
  if (!cls || !model_is_class(world, *cls)) return std::nullopt;
  return RequestedClass{*cls, creation_view(world, unit, creation, *cls)};
}

}  // namespace

// Gives the view of the bases through the value list at the creation: that of the written type if
// there is one, otherwise that of the target's declaration. A creation with a resolved `class_ref`
// has no list to read.
std::optional<resolve::ChainView> creation_view(const world::World& world, world::UnitId unit,
                                                const CreationStatement& creation, world::ItemRef cls) {
  if (creation.class_ref) return std::nullopt;
  // The class's own name without values: no list to read.
  if (creation.type_span && !creation.parameterized &&
      creation.type_name == world::item(world, cls.unit, cls.item).name.view())
    return std::nullopt;
  return bases_view(world, cls, [&] {
    return creation.type_span ? class_view_at(world, unit, *creation.type_span)
                              : handle_view_at(world, unit, creation.target_span);
  });
}

// Both are needed: parameters that can take a list, and a base chain marked as depending on the
// view.
bool list_binds_bases(const world::World& world, world::ItemRef cls) {
  return class_has_parameters(world, cls) && resolve::base_chain(world, cls)->through_view;
}

// Decides which class a creation makes, given the overrides in force at that point. Overrides of
// the creation's own phase are added to `table` for this one question and removed again, so the
// caller finds the table as it was.
CreationClasses creation_class_and_chain(const world::World& world, const ComponentModel& component,
                                         std::span<const RecordedOverride> overrides, std::size_t cursor,
                                         const ActivityCreation& creation,
                                         std::optional<std::string_view> instance_path, OverrideTable& table,
                                         ModelContext& context, const std::optional<TreePlace>& place) {
  const std::optional<RequestedClass> asked = model_requested_class(world, component, creation, context);
  if (!asked) return {};
  const std::optional<world::ItemRef> requested = asked->cls;
  // A direct construction does not go through the factory, so overrides cannot change its class.
  if (!creation.creation.factory) return {requested, requested, {}, asked->seen};
  // These three values are all that is needed to undo the additions below.
  const std::size_t length = table.list.records.size();
  const std::uint64_t matches = table.matches;
  const bool overflow = table.overflow;
  // `overrides_before` bounds the entries, so an override registered after the creation has no
  // influence. `cursor` is this function's own copy, and the caller's position does not move.
  apply_recorded_overrides(world, overrides, overrides.size(), creation.phase, creation.overrides_before, cursor,
                           component.path, component.certain, table, context);
  const bool uncertain = creation.creation.parameterized || class_has_parameters(world, *requested);
  ChainResult chain = override_chain(world, table, *requested, instance_path, uncertain, place);
  // The result has to be computed before this point, as the records added for it are now gone. Its
  // entries hold their own copies of the names and paths, so they stay valid.
  world::truncate_pair_index(table.list, length);
  table.matches = matches;
  table.overflow = overflow;
  std::optional<resolve::ChainView> seen;
  // The value list was written for the requested class and says nothing about the bases of a
  // replacement.
  if (chain.made == *requested) seen = asked->seen;
  return {chain.made, requested, std::move(chain.entries), seen};
}

// Adds the overrides of one phase to the table, from `cursor` up to the smallest of `bound`,
// `count` and the number of entries. `cursor` moves along, so the next call goes on from there;
// entries of other phases are passed over and not revisited.
void apply_recorded_overrides(const world::World& world, std::span<const RecordedOverride> entries,
                              std::size_t count, const PhaseTag& phase, std::size_t bound, std::size_t& cursor,
                              std::string_view component_path, bool component_certain, OverrideTable& table,
                              ModelContext& context) {
  const std::size_t end = std::min({bound, count, entries.size()});
  while (cursor < end) {
    const RecordedOverride& entry = entries[cursor++];
    if (!same_phase(entry.phase, phase)) continue;
    // Counted before the record is built, so entries that `override_record` drops also use up the
    // limit and the work stays bounded.
    ++table.matches;
    if (table.matches > kMaxOverrideRecords || table.list.records.size() >= kMaxOverrideRecords) {
      table.overflow = true;
      // Moving the cursor to `count` makes later calls with the same cursor and count do nothing.
      cursor = std::max(cursor, count);
      return;
    }
    std::optional<FactoryOverride> record = override_record(world, entry, component_path, component_certain, context);
    if (!record) continue;
    // Copied first because the record is moved in the same call that uses the key.
    const ClassKey key = record->overridden_key;
    world::keyed_list_push(table.list, key, std::move(*record));
  }
}

}  // namespace zandrel::views
