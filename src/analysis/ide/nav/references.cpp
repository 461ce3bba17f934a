// References and document highlights: the sites of one declaration or one
// macro across the design, and the text a rename writes at one site.
//
// The declaration search is name-driven: a unit's identifier occurrence
// index names the segments spelled like the target, and only those are
// resolved; a segment counts when the declaration it resolves to has the
// target's key after both are taken to their prototypes, so an out-of-block
// body and its prototype are one declaration, and one declaration read by
// two units is one.
#include <algorithm>

#include "analysis/ide/brackets.h"
#include "analysis/ide/configdb/configdb.h"
#include "analysis/ide/elab/elab.h"
#include "analysis/ide/nav/nav.h"
#include "analysis/ide/reference.h"
#include "analysis/resolve/resolve.h"

namespace zandrel::nav {

namespace {

// Without a flag the search runs to its end. A relaxed load is enough because the flag only says
// when to stop; no other data is read on the strength of it.
bool refs_cancelled(const world::World& world) {
  return world.cancel && world.cancel->load(std::memory_order_relaxed);
}

// Sites in the order found, each once.
struct RefsSiteList {
  // `sites` keeps the order found and `taken` answers membership. `document_highlights` also puts
  // rejected spans into `taken` alone, so there `has` means that a span is already decided, not
  // that it is in the answer.
  std::vector<Span> sites;
  boost::unordered_flat_set<Span, SpanHash> taken;

  void add(const Span& span) {
    if (taken.insert(span).second) sites.push_back(span);
  }
  bool has(const Span& span) const { return taken.contains(span); }
};

// A use of the rename check: the site and the context kind of its path.
struct RefsUse {
  Span span;
  // Part of equality, so two meanings of one span clash only when they come from the same kind of
  // path. One span can carry several records of different kinds, such as a named port and the
  // signal connected to it.
  std::uint32_t context = 0;
  friend bool operator==(const RefsUse&, const RefsUse&) = default;
};
struct RefsUseHash {
  std::size_t operator()(const RefsUse& u) const noexcept { return SpanHash{}(u.span) ^ (u.context * 31u); }
};

// The key of what a resolved name denotes, taken to its prototype.
world::DeclKey refs_prototype_key(const world::World& world, const world::ItemRef& ref) {
  const world::ItemRef prototype = resolve::prototype_of(world, ref.unit, ref.item);
  return resolve::declaration_key(world, prototype.unit, prototype.item);
}

// A macro use's site: the name after the backquote.
Span refs_name_after_backquote(Span use) {
  // A use at [10, 14) gives [11, 14). The maximum keeps the end from falling before the moved
  // start: an empty use at [10, 10) gives [11, 11).
  const std::uint32_t start = use.start + 1;
  return Span{use.file, start, std::max(use.end, start)};
}

// The name-binding step for an argument of a function or task: `.name(`
// at the top level of each call's argument list. False when the parent's
// own search reported a conflict (then `conflict` holds it).
bool refs_add_named_bindings(const world::World& world, const world::ItemRef& argument, std::string_view name,
                             bool rename_check, RefsSiteList& list, std::optional<Span>& conflict) {
  const ast::Item& arg = world::item(world, argument.unit, argument.item);
  // Anything but an argument of a function or task has no such bindings; that is success with
  // nothing to add, not a failure.
  if (arg.kind != ast::ItemKind::Argument || !arg.has_parent()) return true;
  const ast::ItemKind parent_kind = world::item(world, argument.unit, arg.parent).kind;
  if (parent_kind != ast::ItemKind::Function && parent_kind != ast::ItemKind::Task) return true;
  // The declaration's own name is left out because only calls are wanted here: the token scan
  // starts from each site and looks for an argument list.
  ReferenceSites calls = collect_references(world, argument.unit, arg.parent, false, rename_check);
  if (calls.conflict) {
    conflict = calls.conflict;
    return false;
  }
  TokenCache tokens;
  for (const Span& call : calls.sites) {
    auto [entry, fresh] = tokens.try_emplace(call.file);
    // Tokens are fetched once per file, however many calls it holds. A null list is kept too, so a
    // file without tokens is not asked for again.
    if (fresh) entry->second = world::file_tokens(world, call.file);
    if (!entry->second) continue;
    for (const Span& site : ide::named_argument_sites(*entry->second, call, name)) list.add(site);
  }
  return true;
}

// A name in generic code that means the target for some specialisations:
// a reference; for the rename check, one it cannot edit alone unless every
// specialisation means the target.
void refs_generic_use(const ast::ReferencePath& row, std::size_t segment, GenericUse use, bool rename_check,
                      RefsSiteList& list, std::optional<Span>& partly) {
  // None means that the specialisations give the name other meanings only, so it is no reference.
  // The caller still skips plain resolution for it.
  if (use == GenericUse::None) return;
  list.add(row.segments[segment].span);
  // Only the first such span is kept; one is enough to report.
  if (rename_check && use == GenericUse::Some && !partly) partly = row.segments[segment].span;
}

}  // namespace

// Compares the prototype key of each member the specialisations give with the target. With members
// A.data and B.data and target A.data the answer is Some; if `group` holds B.data it is All,
// provided `targets.all` is set. An empty optional, unlike None, tells the caller to resolve the
// name plainly.
std::optional<GenericUse> generic_use_of(const world::World& world, world::UnitId unit,
                                         const ast::ReferencePath& row, std::size_t segment,
                                         const world::DeclKey& target, const DeclarationKeySet* group) {
  const auto generic = resolve::generic_member(world, unit, row, segment);
  if (!generic) return std::nullopt;
  const resolve::GenericTargets targets = resolve::generic_member_targets(world, unit, row, segment, *generic);
  if (targets.members.empty()) return std::nullopt;
  bool some = false;
  // Starts from whether the bindings are complete: with an incomplete set the answer stays at Some
  // even if each known member is the target.
  bool every = targets.all;
  for (const world::ItemRef& member : targets.members) {
    const world::DeclKey key = refs_prototype_key(world, member);
    // A member of `group` does not set `some`; it only keeps `every` from being cleared. A name
    // that means group members alone therefore gives None.
    if (key == target) some = true;
    else if (!(group && group->contains(key))) every = false;
  }
  if (!some) return GenericUse::None;
  return every ? GenericUse::All : GenericUse::Some;
}

// Works in three steps: the declaration's own names, then unit by unit the uses, body names and
// end labels, and last the named argument bindings. Since `RefsSiteList` keeps the first
// occurrence of a span, this order is also the order of the answer.
ReferenceSites collect_references(const world::World& world, world::UnitId unit, ast::ItemId item,
                                  bool include_declaration, bool rename_check, const DeclarationKeySet* group) {
  const world::ItemRef prototype = resolve::prototype_of(world, unit, item);
  const world::DeclKey target = resolve::declaration_key(world, prototype.unit, prototype.item);
  const SmallStr name = world::item(world, unit, item).name;
  const bool grouped = group && !group->empty();

  RefsSiteList list;
  // Filled only for the rename check. They are compared after the last unit, because a clash can
  // arise between any two units.
  boost::unordered_flat_set<RefsUse, RefsUseHash> target_uses;
  boost::unordered_flat_set<RefsUse, RefsUseHash> other_uses;
  std::optional<Span> partly_generic;
  std::vector<world::ItemRef> shared;
  // Runs parallel to the keys of `shared`, so that one declaration reached through two units is
  // listed once.
  std::vector<world::DeclKey> shared_keys;
  if (include_declaration) {
    list.add(world::item(world, prototype.unit, prototype.item).name_span);
    if (auto body = resolve::body_of_prototype(world, prototype.unit, prototype.item))
      list.add(world::item(world, body->unit, body->item).name_span);
  }
  // Where the target's own text lies: its out-of-block bodies (each unit's
  // in item order) and the units that read its file or a body's. Only those
  // units hold an end label that repeats its name.
  boost::unordered_flat_map<world::UnitId, std::vector<ast::ItemId>> bodies;
  boost::unordered_flat_set<world::UnitId> label_units;
  // Adds the unit itself besides the file's readers, so the declaring unit is covered whatever the
  // reader lookup returns.
  const auto read_by = [&](world::UnitId unit, FileId file) {
    label_units.insert(unit);
    for (const world::UnitId reader : world::units_reading_file(world, file)) label_units.insert(reader);
  };
  read_by(prototype.unit, world::item(world, prototype.unit, prototype.item).name_span.file);
  {
    // The index is keyed by name alone, and methods of several classes may share one. The key
    // comparison keeps only the bodies that belong to the target's prototype.
    const auto index = world::init_method_body_index(world);
    if (const auto named = index->bodies.find(name.view()); named != index->bodies.end()) {
      for (const world::ItemRef& body : named->second) {
        if (refs_prototype_key(world, body) != target) continue;
        bodies[body.unit].push_back(body.item);
        read_by(body.unit, world::item(world, body.unit, body.item).name_span.file);
      }
    }
  }

  for (world::UnitId id = 0; id < world.units.size(); ++id) {
    const world::Unit* u = world.units[id].get();
    if (!u) continue;
    // Leaves the loop, not the function: what was found so far still passes through the steps
    // below and is returned.
    if (refs_cancelled(world)) break;
    if (u->kind == world::UnitKind::BuiltIn || !u->ast) continue;
    {
      const world::NameUses& by_name = world::name_uses(*u);
      const auto uses = by_name.find(name.view());
      if (uses != by_name.end()) {
        for (const world::NameUse& use : uses->second) {
          const ast::ReferencePath& row = u->ast->references[use.reference];
          const ast::Segment& segment = row.segments[use.segment];
          if (segment.from_macro) continue;
          // The plain search needs only one unit in which the span means the target. The rename
          // check must go on, since another unit may read the same span as something else.
          if (!rename_check && list.has(segment.span)) continue;
          // Generic code means what the specialisations bind: its plain
          // answer is only the default's guess.
          if (const auto generic = generic_use_of(world, id, row, use.segment, target, grouped ? group : nullptr)) {
            // The `continue` after this keeps generic uses out of `target_uses` and `other_uses`.
            // A mixed meaning is reported through `partly_generic`, not as a conflict between
            // units.
            refs_generic_use(row, use.segment, *generic, rename_check, list, partly_generic);
            continue;
          }
          // Plain resolution gives one declaration at most; this widens it to the declarations the
          // name means across generate branches. An empty list is an unresolved name, which counts
          // neither for the target nor against it.
          const std::vector<world::ItemRef> meant = elab::generate_branch_meanings(
              world, id, use.reference, use.segment, resolve::resolve_path(world, id, row, use.segment));
          if (meant.empty()) continue;
          std::vector<world::DeclKey> keys;
          for (const world::ItemRef& m : meant) keys.push_back(refs_prototype_key(world, m));
          // One matching meaning is enough for a reference. The remaining meanings, unless they
          // are in `group`, go to `shared`, so a caller can see that editing this site affects
          // them too.
          if (std::find(keys.begin(), keys.end(), target) != keys.end()) {
            list.add(segment.span);
            if (rename_check) target_uses.insert(RefsUse{segment.span, row.context});
            for (std::size_t k = 0; k < meant.size(); ++k)
              if (keys[k] != target && !(grouped && group->contains(keys[k])) &&
                  std::find(shared_keys.begin(), shared_keys.end(), keys[k]) == shared_keys.end()) {
                shared_keys.push_back(keys[k]);
                shared.push_back(meant[k]);
              }
          } else if (rename_check) {
            // A use of a group member is no site of this target, but it counts on the target's
            // side, so meeting a group member in one unit and the target in another is no
            // conflict.
            const bool in_group = grouped && std::any_of(keys.begin(), keys.end(), [&](const world::DeclKey& k) {
                                    return group->contains(k);
                                  });
            (in_group ? target_uses : other_uses).insert(RefsUse{segment.span, row.context});
          }
        }
      }
    }
    // Bodies are added in the units that hold them, beyond the single one `body_of_prototype` gave
    // at the start. A body already listed is dropped by `add`.
    if (include_declaration) {
      if (const auto own = bodies.find(id); own != bodies.end())
        for (const ast::ItemId i : own->second) list.add(u->ast->items[i].name_span);
    }
    // The end labels that repeat the name of the target (or of its body).
    if (!label_units.contains(id)) continue;
    for (const ast::EndLabel& label : u->ast->end_labels) {
      // The cheap tests come first, so a prototype is looked up only for labels with the right
      // text that are not yet listed. The index check guards the item lookup on the next line.
      if (label.item >= u->ast->items.size() || label.text != name || list.has(label.span)) continue;
      if (refs_prototype_key(world, world::ItemRef{id, label.item}) == target) list.add(label.span);
    }
  }

  ReferenceSites out;
  // Must run after the unit loop so that bindings follow the direct uses. When the parent's search
  // met a conflict, the result returns at once with that conflict and the sites found so far.
  if (!refs_add_named_bindings(world, prototype, name.view(), rename_check, list, out.conflict)) {
    out.sites = std::move(list.sites);
    return out;
  }
  out.sites = std::move(list.sites);
  out.partly_generic = partly_generic;
  out.shared = std::move(shared);
  if (rename_check) {
    // A span read with the same context as the target in unit 1 and as another declaration in unit
    // 2 lies in both sets. The sets are unordered, so with several conflicts which one is reported
    // is unspecified.
    for (const RefsUse& use : target_uses)
      if (other_uses.contains(use)) {
        out.conflict = use.span;
        break;
      }
  }
  return out;
}

std::vector<Span> macro_uses_in_definitions(const world::World& world, std::string_view name) {
  std::vector<Span> out;
  if (!world.indexes) return out;
  // Keyed by the place of the definition, so a header read by many units has each of its macro
  // bodies scanned once.
  boost::unordered_flat_set<Span, SpanHash> definitions_seen;
  const auto take = [&](const MacroDefPtr& def, const lexer::Token& token) {
    // The token must be written in the definition's own file and carry no origin flag, so its span
    // points at text that can be found there. The span begins at the backquote although the
    // token's text is the bare name.
    if (token.kind == lexer::TokenKind::Directive && token.text == name && token.span.file == def->site.file &&
        (token.flags & lexer::ORIGIN_MASK) == 0 && (token.flags & lexer::MACRO_DIRECTIVE) == 0)
      out.push_back(token.span);
  };
  for (const auto& [defined_name, definitions] : world.indexes->macros) {
    for (const MacroDefPtr& def : definitions) {
      if (!def || !definitions_seen.insert(def->site).second) continue;
      for (const lexer::Token& token : def->body) take(def, token);
      if (!def->params) continue;
      for (const macro_table::MacroParam& param : *def->params)
        if (param.default_value)
          for (const lexer::Token& token : *param.default_value) take(def, token);
    }
  }
  // Sorting makes the answer independent of the index's order and puts equal spans side by side,
  // which `unique` needs to drop them.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Definitions are compared by site rather than by pointer, so one `define read by several units is
// one macro, while another definition of the same name elsewhere is not.
std::vector<Span> macro_references(const world::World& world, const MacroDefPtr& definition,
                                   bool include_declaration, bool one_file, FileId file) {
  if (!definition) return {};
  const std::string_view name = definition->name.view();
  const Span site = definition->site;
  std::vector<world::UnitId> units;
  if (one_file) {
    units = world::units_of_file(world, file);
  } else {
    for (world::UnitId id = 0; id < world.units.size(); ++id)
      if (world.units[id]) units.push_back(id);
  }
  // Applied to each candidate before it is added: a unit that reads `file` also holds uses from
  // the other files it includes.
  const auto outside = [&](const Span& span) { return one_file && span.file != file; };

  RefsSiteList list;
  if (include_declaration && !outside(site)) list.add(site);
  for (world::UnitId id : units) {
    if (refs_cancelled(world)) break;
    const world::Unit* u = world::present_unit(world, id);
    if (!u) continue;
    for (const preproc::MacroUse& use : u->macro_uses) {
      if (outside(use.span) || use.name != name || !use.definition || use.definition->site != site) continue;
      list.add(refs_name_after_backquote(use.span));
    }
  }
  // These spans come without a definition attached, so they are selected by name alone, unlike the
  // expanded uses above.
  for (const Span& use : macro_uses_in_definitions(world, name))
    if (!outside(use)) list.add(refs_name_after_backquote(use));

  // A directive can test a name that has no definition at that point, as an `ifdef ahead of the
  // `define. Such a name is credited to this macro only when the project has no other definition
  // of it.
  const MacroDefPtr sole = ide::unique_macro_definition(world, name);
  const bool is_sole = sole && sole->site == site;
  for (world::UnitId id : units) {
    if (refs_cancelled(world)) break;
    const world::Unit* u = world::present_unit(world, id);
    if (!u) continue;
    for (const preproc::MacroRef& ref : u->definition_refs) {
      if (outside(ref.span) || ref.name != name) continue;
      // The span is added unchanged because a directive writes the bare name, with no backquote to
      // step over.
      if (ref.definition ? ref.definition->site == site : is_sole) list.add(ref.span);
    }
  }
  // The explicit move is needed: a member of a local object is copied on return otherwise.
  return std::move(list.sites);
}

std::vector<Span> find_references(const world::World& world, FileId file, std::uint32_t offset,
                                  bool include_declaration) {
  const auto at = ide::reference_at(world, file, offset);
  if (!at) return {};
  const std::vector<ide::Declaration> targets = ide::declarations_of(world, *at);
  // Past this check the first target decides the path: a macro has its own search, and the rest
  // are treated as items.
  if (targets.empty()) return {};
  if (const auto* def = std::get_if<MacroDefPtr>(&targets.front()))
    return macro_references(world, *def, include_declaration, false, 0);
  // A name through generate branches may mean a declaration in several:
  // the references of each.
  RefsSiteList list;
  // Searches for tied declarations can find the same site more than once; the shared list merges
  // them. An included file among the targets matches neither branch and adds nothing.
  for (const ide::Declaration& target : targets)
    if (const auto* ref = std::get_if<world::ItemRef>(&target))
      for (const world::ItemRef& tied : tied_declarations(world, ref->unit, ref->item))
        for (const Span& site : collect_references(world, tied.unit, tied.item, include_declaration, false).sites)
          list.add(site);
  return std::move(list.sites);
}

std::vector<ide::Location> references(const world::World& world, FileId file, std::uint32_t offset,
                                      bool include_declaration) {
  if (auto claimed = configdb::references(world, file, offset)) return std::move(*claimed);
  // Opened after the configuration-database answer, which needs no session here, and held until
  // the return so that the many resolutions below share it.
  const resolve::session_guard session(world);
  const std::vector<Span> sites = find_references(world, file, offset, include_declaration);
  return collect_reference_sites(world, sites);
}

// Collects the keys of the targets and their tied declarations first, then makes one pass over the
// recorded sites of `file`. This avoids `collect_references`, which would walk the units of the
// whole design for an answer limited to one file.
std::vector<Span> document_highlights(const world::World& world, FileId file, std::uint32_t offset) {
  const resolve::session_guard session(world);
  const auto at = ide::reference_at(world, file, offset);
  if (!at) return {};
  const std::vector<ide::Declaration> targets = ide::declarations_of(world, *at);
  if (targets.empty() || std::holds_alternative<FileId>(targets.front())) return {ide::span_of(*at)};
  if (const auto* def = std::get_if<MacroDefPtr>(&targets.front()))
    return macro_references(world, *def, true, true, file);

  // `std::get` throws on another alternative, so this relies on a list that starts with an item
  // holding items only; macros and files have returned above.
  const world::ItemRef first = std::get<world::ItemRef>(targets.front());
  const SmallStr name = world::item(world, first.unit, first.item).name;
  RefsSiteList list;
  DeclarationKeySet keys;
  for (const ide::Declaration& target : targets) {
    const world::ItemRef declared = std::get<world::ItemRef>(target);
    for (const world::ItemRef& tied : tied_declarations(world, declared.unit, declared.item)) {
      keys.insert(resolve::declaration_key(world, tied.unit, tied.item));
      // A tied declaration may lie in another file. Its key still counts for matching, but its
      // name is no highlight here.
      if (const Span& own = world::item(world, tied.unit, tied.item).name_span; own.file == file) list.add(own);
    }
  }
  const auto means_target = [&](world::UnitId unit, const world::RefSite& site, const resolve::OptRef& found) {
    for (const world::ItemRef& meant :
         elab::generate_branch_meanings(world, unit, site.reference, site.segment(), found))
      if (keys.contains(refs_prototype_key(world, meant))) return true;
    return false;
  };
  for (world::UnitId id : world::units_of_file(world, file)) {
    const world::Unit* u = world::present_unit(world, id);
    if (!u || !u->ast || !u->file_index) continue;
    const auto entry = u->file_index->find(file);
    if (entry == u->file_index->end()) continue;
    for (const world::RefSite& site : entry->second.sites) {
      const ast::ReferencePath& row = u->ast->references[site.reference];
      // Comparing the text and the known spans first spares the costly step: only names spelled
      // like the target and not yet listed are resolved.
      if (row.segments[site.segment()].text != name || list.has(site.span_in(file))) continue;
      const auto found = resolve::resolve_path(world, id, row, site.segment());
      if (means_target(id, site, found)) list.add(site.span_in(file));
    }
    // The name of an out-of-block body is a declaration, not a reference, so the loop over sites
    // does not cover it. Its prototype's key decides whether it belongs to the target.
    for (ast::ItemId i : entry->second.named) {
      const ast::Item& candidate = u->ast->items[i];
      if (!(candidate.flags & ast::ItemFlags::kOutOfBlock) || candidate.name != name) continue;
      if (list.has(candidate.name_span)) continue;
      const bool matches = keys.contains(refs_prototype_key(world, world::ItemRef{id, i}));
      // Recorded even without a match, so the next unit that reads this file does not look up the
      // same body again. For that reason `add` is not used here.
      list.taken.insert(candidate.name_span);
      if (matches) list.sites.push_back(candidate.name_span);
    }
  }
  return std::move(list.sites);
}

// Decides first from the recorded references whether the site is a named port, then from the
// tokens whether the port is implicit. Renaming to `ck` at `.clk` gives `ck(clk)` when the port is
// the target and `clk(ck)` when the signal is; the dot lies outside the site.
std::string replacement_text(const world::World& world, Span site, std::optional<world::DeclKey> target,
                             std::string_view new_name, TokenCache& tokens) {
  const std::string plain(new_name);
  if (!target) return plain;
  bool named_port = false;  // some named-port record lies exactly at the site
  bool port_is_target = false;
  for (world::UnitId id : world::units_containing_file(world, site.file)) {
    const world::Unit* u = world::present_unit(world, id);
    if (!u || !u->ast || !u->file_index) continue;
    const auto entry = u->file_index->find(site.file);
    if (entry == u->file_index->end()) continue;
    const std::vector<world::RefSite>& sites = entry->second.sites;
    // The binary search needs `sites` ordered by start and then end. It lands on the first record
    // with exactly this span, and the loop below visits the others that share it.
    auto at = std::lower_bound(sites.begin(), sites.end(), site,
                               [](const world::RefSite& r, const Span& s) {
                                 return r.start != s.start ? r.start < s.start : r.end() < s.end;
                               });
    for (; at != sites.end() && at->start == site.start && at->end() == site.end; ++at) {
      const ast::ReferencePath& row = u->ast->references[at->reference];
      if (row.context != ast::ContextKind::kNamedPort) continue;
      named_port = true;
      const auto found = resolve::resolve_path(world, id, row, at->segment());
      // One unit in which the port resolves to the target is enough. If none does, the target is
      // taken to be the connected signal.
      if (found && refs_prototype_key(world, *found) == *target) port_is_target = true;
    }
  }
  if (!named_port) return plain;

  auto [entry, fresh] = tokens.try_emplace(site.file);
  if (fresh) entry->second = world::file_tokens(world, site.file);
  if (!entry->second) return plain;
  const std::vector<lexer::Token>& list = *entry->second;
  // Tokens must be ordered by start for this search. The token found has to cover the site
  // exactly; otherwise the plain name is written.
  const auto token = std::partition_point(list.begin(), list.end(),
                                          [&](const lexer::Token& t) { return t.span.start < site.start; });
  if (token == list.end() || token->span != site) return plain;
  // An opening parenthesis next means the connection is explicit, as in `.p(sig)`. Port and signal
  // are then written apart, and the plain name replaces just one of them.
  if (std::next(token) != list.end() && std::next(token)->kind == lexer::TokenKind::Punct &&
      std::next(token)->text == "(")
    return plain;

  std::string old_text;
  // The old name is cut from the source text, so an escaped identifier keeps its written form. The
  // bound on `site.end` keeps the cut inside the text.
  if (const world::SharedSourceFile source = world::source_file(world, site.file); source && source->text &&
                                                                                   site.end <= source->text->size())
    old_text = source->text->substr(site.start, site.end - site.start);
  // An escaped identifier runs up to the next white space. Without the added blank the parenthesis
  // that follows would become part of the name: `ck(\a+b )`, not `ck(\a+b)`.
  if (!old_text.empty() && old_text.front() == '\\') old_text += ' ';
  return port_is_target ? plain + "(" + old_text + ")" : old_text + "(" + plain + ")";
}

}  // namespace zandrel::nav
