// Rename: the range a rename may change, the edit itself, and the checks
// that refuse it where a change of the name would not be safe: a name a
// macro builds or expands, an implicit `.*` connection, a name that means
// different declarations in different units, a file outside the workspace,
// a new name that clashes with or captures another declaration.
//
// Refusals are tested in a fixed order and the first one wins; each is the
// message the user sees. A method is renamed together with its related
// overrides (the same-named methods up and down its class tree), whose keys
// form the group the rename check of the reference search receives; a
// declaration in a generate branch together with the other branches'
// declarations that one of its uses means as well.
#include <fmt/core.h>

#include <algorithm>

#include "analysis/ide/nav/nav.h"
#include "analysis/ide/reference.h"
#include "analysis/resolve/resolve.h"

namespace zandrel::nav {

namespace {

using RenameKeySet = boost::unordered_flat_set<world::DeclKey, world::DeclKeyHash>;

bool rename_cancelled(const world::World& world) {
  return world.cancel && world.cancel->load(std::memory_order_relaxed);
}

world::DeclKey rename_key(const world::World& world, const world::ItemRef& ref) {
  return resolve::declaration_key(world, ref.unit, ref.item);
}

// A simple identifier that is not a reserved keyword; escaped identifiers
// are not accepted as new names.
bool is_simple_identifier(std::string_view name) {
  if (name.empty()) return false;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(name.front()) && name.front() != '_') return false;
  for (char c : name)
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '_' && c != '$') return false;
  return !lexer::is_keyword(name);
}

// Whether each file may be edited, asked once per file during one rename.
struct WorkspaceFiles {
  const world::World& world;
  boost::unordered_flat_map<FileId, bool, ast::IdHash> known;

  bool editable(FileId file) {
    auto [entry, fresh] = known.try_emplace(file, false);
    if (fresh) entry->second = ide::in_workspace(world, file);
    return entry->second;
  }
};

std::string outside_workspace_refusal(const world::World& world, FileId file) {
  return fmt::format("Renaming would change {}, which is outside the workspace", world::store_path(world, file));
}

// The members of `cls` named `name` that a method rename follows.
std::vector<world::ItemRef> rename_members_named(const world::World& world, const world::ItemRef& cls,
                                                 std::string_view name) {
  const world::Unit* u = world::present_unit(world, cls.unit);
  if (!u || !u->ast) return {};
  std::vector<world::ItemRef> members;
  for (ast::ItemId member : ast::lookup(*u->ast, cls.item, name)) members.push_back(world::ItemRef{cls.unit, member});
  return collect_method_items(world, members);
}

bool is_container_of_ports(ast::ItemKind kind) {
  switch (kind) {
    case ast::ItemKind::Module:
    case ast::ItemKind::Interface:
    case ast::ItemKind::Program:
    case ast::ItemKind::Checker:
    case ast::ItemKind::Primitive:
    case ast::ItemKind::Config:
      return true;
    default:
      return false;
  }
}

// The instance whose `.*` connects the declaration (a port of the element
// it instantiates, or a signal that a same-named port of it picks up: seen
// from the instance's scope, or for an instance a bind directive adds, from
// the design element it binds into).
std::optional<world::ItemRef> wildcard_connection(const world::World& world, const world::ItemRef& declared) {
  const ast::Item& decl = world::item(world, declared.unit, declared.item);
  if (decl.kind != ast::ItemKind::Variable && decl.kind != ast::ItemKind::Net && decl.kind != ast::ItemKind::Port)
    return std::nullopt;
  const world::DeclKey key = rename_key(world, declared);
  std::optional<world::DeclKey> port_parent;
  if (decl.kind == ast::ItemKind::Port && decl.has_parent() &&
      is_container_of_ports(world::item(world, declared.unit, decl.parent).kind))
    port_parent = resolve::declaration_key(world, declared.unit, decl.parent);
  for (world::UnitId id = 0; id < world.units.size(); ++id) {
    if (rename_cancelled(world)) break;
    const world::Unit* u = world.units[id].get();
    if (!u || !u->ast) continue;
    for (ast::ItemId i = 0; i < u->ast->items.size(); ++i) {
      const ast::Item& instance = u->ast->items[i];
      if (instance.kind != ast::ItemKind::Instance || !(instance.flags & ast::ItemFlags::kWildcardPorts)) continue;
      const auto element = resolve::member_scope_of(world, id, i);
      if (!element) continue;
      if (port_parent && rename_key(world, *element) == *port_parent) return world::ItemRef{id, i};
      if (!instance.has_parent()) continue;
      const auto from = (instance.flags & ast::ItemFlags::kBindInstance) ? resolve::bind_scope(world, id, i)
                                                                          : world::ItemRef{id, instance.parent};
      if (!from) continue;
      const auto seen = resolve::lookup_name(world, from->unit, from->item, decl.name.view());
      if (!seen || rename_key(world, *seen) != key) continue;
      const auto port = resolve::lookup_member(world, element->unit, element->item, decl.name.view());
      if (port && world::item(world, port->unit, port->item).kind == ast::ItemKind::Port) return world::ItemRef{id, i};
    }
  }
  return std::nullopt;
}

// A related override whose name a macro body writes (the override a
// registration macro declares, say): its name site is the macro use, which a
// rename must not overwrite.
std::optional<MacroMadeUse> macro_made_declaration(const world::World& world, const world::ItemRef& ref) {
  const ast::Item& declared = world::item(world, ref.unit, ref.item);
  if (!(declared.flags & ast::ItemFlags::kNotInSource) || declared.name.empty()) return std::nullopt;
  MacroMadeUse made{"?", declared.name_span};
  if (const world::Unit* u = world::present_unit(world, ref.unit)) {
    for (const preproc::MacroUse& macro : u->macro_uses) {
      const Span& whole = macro.use_span;
      if (whole.file == made.span.file && whole.start <= made.span.start &&
          made.span.start < std::max(whole.end, whole.start + 1)) {
        made.macro = macro.name.str();
        break;
      }
    }
  }
  return made;
}

// A class constructor keeps the name `new`: every `super.new` and every
// creation calls it by that name.
std::optional<std::string> constructor_refusal(const world::World& world, const world::ItemRef& declared) {
  const world::ItemRef prototype = resolve::prototype_of(world, declared.unit, declared.item);
  const ast::Item& item = world::item(world, prototype.unit, prototype.item);
  if (item.kind != ast::ItemKind::Function || item.name != "new") return std::nullopt;
  return std::string("'new' is a class constructor, whose name cannot be changed");
}

// The declaration items among what a name means, in order.
std::vector<world::ItemRef> rename_declared_items(std::span<const ide::Declaration> targets) {
  std::vector<world::ItemRef> out;
  for (const ide::Declaration& target : targets)
    if (const auto* ref = std::get_if<world::ItemRef>(&target)) out.push_back(*ref);
  return out;
}

// Rounds of growing a rename by the declarations its uses also mean, at most.
constexpr std::size_t kMaxSharedRounds = 16;

// What a rename changes together and the search of each: the declarations
// renamed together with what the name means, then closed under the
// declarations that a use of one of them means as well (a path through
// generate branches that instances choose differently: `g.f` written where
// both branches' `f` run). Renaming only some of those would leave such a
// use meaning the old name in some instances, whichever way it was edited:
// the rename takes them all, so that each instance still finds what it
// called. `searches` is parallel to `related`, made with the final group.
struct RenameFamily {
  std::vector<world::ItemRef> related;
  std::vector<ReferenceSites> searches;
};

// `renamed_together` of each seed, each declaration once, in order.
std::vector<world::ItemRef> renamed_with_all(const world::World& world, std::span<const world::ItemRef> seeds) {
  std::vector<world::ItemRef> out;
  DeclarationKeySet taken;
  for (const world::ItemRef& seed : seeds)
    for (const world::ItemRef& r : renamed_together(world, seed.unit, seed.item))
      if (taken.insert(rename_key(world, r)).second) out.push_back(r);
  return out;
}

// `related`: `renamed_with_all` of the seeds.
RenameFamily rename_family(const world::World& world, std::vector<world::ItemRef> related, bool rename_check) {
  RenameFamily out;
  out.related = std::move(related);
  DeclarationKeySet group;
  for (const world::ItemRef& r : out.related) group.insert(rename_key(world, r));
  const auto take = [&](const world::ItemRef& seed) {
    for (const world::ItemRef& r : renamed_together(world, seed.unit, seed.item))
      if (group.insert(rename_key(world, r)).second) out.related.push_back(r);
  };
  for (std::size_t round = 0;; ++round) {
    out.searches.clear();
    std::vector<world::ItemRef> more;
    for (const world::ItemRef& r : out.related) {
      out.searches.push_back(collect_references(world, r.unit, r.item, true, rename_check, &group));
      for (const world::ItemRef& shared : out.searches.back().shared)
        if (!group.contains(rename_key(world, shared))) more.push_back(shared);
    }
    if (more.empty() || round + 1 >= kMaxSharedRounds) return out;
    for (const world::ItemRef& shared : more) take(shared);
  }
}

// The checks of the declarations a rename changes that stand before its
// searches: names a macro writes or expands, `.*` connections, files
// outside the workspace. A refusal or nothing.
std::optional<std::string> declaration_refusal(const world::World& world, std::span<const world::ItemRef> related,
                                               const std::string& name) {
  for (const world::ItemRef& r : related)
    if (auto made = macro_made_declaration(world, r))
      return fmt::format("'{}' is also declared inside the macro `{} (expanded at {}), which rename cannot change",
                         name, made->macro, span_place(world, made->span));
  for (const world::ItemRef& r : related)
    if (auto made = macro_made_use(world, r.unit, r.item))
      return fmt::format("'{}' is also used inside the macro `{} (expanded at {}), which rename cannot change", name,
                         made->macro, span_place(world, made->span));
  for (const world::ItemRef& r : related)
    if (auto instance = wildcard_connection(world, r))
      return fmt::format("'{}' is also connected by the `.*` of the instance at {}, which rename cannot change", name,
                         span_place(world, world::item(world, instance->unit, instance->item).name_span));
  if (auto outside = first_outside_workspace(world, related))
    return outside_workspace_refusal(world, world::item(world, outside->unit, outside->item).name_span.file);
  return std::nullopt;
}

// The checks and sites of a declaration rename; a refusal or the sites.
// `declared` holds what the name means, several for a path through
// generate branches that instances choose differently.
Result<std::vector<Span>> declaration_rename_sites(const world::World& world,
                                                   std::span<const world::ItemRef> declared,
                                                   std::string_view new_name, std::optional<world::DeclKey>& target) {
  const world::ItemRef& first = declared.front();
  const std::string name = world::item(world, first.unit, first.item).name.str();
  for (const world::ItemRef& d : declared)
    if (auto constructor = constructor_refusal(world, d)) return make_error(std::move(*constructor));
  const std::vector<world::ItemRef> related = renamed_with_all(world, declared);
  if (auto refused = declaration_refusal(world, related, name)) return make_error(std::move(*refused));
  target = rename_key(world, resolve::prototype_of(world, first.unit, first.item));
  RenameFamily family = rename_family(world, related, true);
  // The declarations the uses added: the same checks.
  const std::vector<world::ItemRef> added(family.related.begin() + static_cast<std::ptrdiff_t>(related.size()),
                                          family.related.end());
  if (auto refused = declaration_refusal(world, added, name)) return make_error(std::move(*refused));
  std::vector<Span> sites;
  for (const ReferenceSites& found : family.searches) {
    if (found.conflict)
      return make_error(fmt::format("'{}' at {} also means another declaration where that file is included again or "
                                    "compiled in another context, which rename would change too",
                                    name, span_place(world, *found.conflict)));
    if (found.partly_generic) {
      // A member of a struct is used through a module's type parameter,
      // which instances bind to structs (or other types), not classes.
      const ast::Item& declared_item = world::item(world, first.unit, first.item);
      const bool in_class = declared_item.has_parent() &&
                            resolve::is_class_kind(world::item(world, first.unit, declared_item.parent).kind);
      return make_error(fmt::format("'{}' at {} is used through a type parameter of generic code, and some "
                                    "specialisations bind it to a {} where '{}' is another declaration or none, "
                                    "which rename would break",
                                    name, span_place(world, *found.partly_generic), in_class ? "class" : "type",
                                    name));
    }
    sites.insert(sites.end(), found.sites.begin(), found.sites.end());
  }
  // The configurations the build does not compile: the uses in the code
  // their `ifdef`s leave out here.
  auto inactive = inactive_declaration_sites(world, family.related, name, sites);
  if (!inactive) return make_error(inactive.error());
  sites.insert(sites.end(), inactive->begin(), inactive->end());
  if (auto clash = rename_clash(world, family.related, new_name)) return make_error(std::move(*clash));
  return sites;
}

// The checks of a macro rename; a refusal or nothing.
Result<void> macro_rename_checks(const world::World& world, const MacroDefPtr& definition) {
  const std::string_view name = definition->name.view();
  for (const world::SharedUnit& u : world.units) {
    if (!u) continue;
    for (const SmallStr& pasted : u->nested_macro_names)
      if (pasted == name)
        return make_error(fmt::format("`{} is also called through a name that a macro builds with `` (token pasting), "
                                      "which rename cannot change",
                                      name));
  }
  if (world.indexes) {
    const auto listed = world.indexes->macros.find(name);
    if (listed != world.indexes->macros.end()) {
      const auto other = std::find_if(listed->second.begin(), listed->second.end(), [&](const MacroDefPtr& def) {
        return def && def->site != definition->site;
      });
      if (other != listed->second.end() && !macro_uses_in_definitions(world, name).empty())
        return make_error(fmt::format("`{} is defined in more than one place ({} and {}) and used inside other macros, "
                                      "which could mean either",
                                      name, span_place(world, definition->site), span_place(world, (*other)->site)));
    }
  }
  std::vector<world::UnitId> units;
  for (world::UnitId id = 0; id < world.units.size(); ++id)
    if (world.units[id]) units.push_back(id);
  if (auto conflict = macro_context_conflict(world, units, definition))
    return make_error(fmt::format("`{} at {} means another definition of it where that file is included again or "
                                  "compiled in another context, which rename would change too",
                                  name, span_place(world, *conflict)));
  return {};
}

// The macro sites that the preprocessor never saw, in the files a macro
// rename edits: definitions of the name and uses of it in branches of
// conditional compilation that no unit took (`ifdef A `define m 1 `else
// `define m 2 `endif). Each file is lexed whole, directives included; a
// site that an active use of another definition of the name holds is left
// alone.
std::vector<Span> inactive_macro_sites(const world::World& world, std::string_view name,
                                       const std::vector<Span>& sites) {
  boost::unordered_flat_set<Span, SpanHash> known(sites.begin(), sites.end());
  boost::unordered_flat_set<Span, SpanHash> active;
  std::vector<FileId> files;
  for (const Span& s : sites)
    if (std::find(files.begin(), files.end(), s.file) == files.end()) files.push_back(s.file);
  for (const world::SharedUnit& u : world.units) {
    if (!u) continue;
    for (const preproc::MacroUse& use : u->macro_uses)
      if (use.name == name) active.insert(Span{use.span.file, use.span.start + 1, use.span.end});
    for (const preproc::MacroRef& ref : u->definition_refs)
      if (ref.name == name) active.insert(ref.span);
  }
  if (world.indexes) {
    const auto listed = world.indexes->macros.find(name);
    if (listed != world.indexes->macros.end())
      for (const MacroDefPtr& def : listed->second)
        if (def) active.insert(def->site);
  }
  std::vector<Span> out;
  for (const FileId file : files) {
    const world::SharedSourceFile source = world::source_file(world, file);
    if (!source || !source->text) continue;
    const std::vector<lexer::Token> tokens = lexer::lex(*source->text, file);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      const lexer::Token& t = tokens[i];
      std::optional<Span> site;
      if (t.kind == lexer::TokenKind::Directive && t.text == name) {
        site = Span{file, t.span.start + 1, t.span.end};
      } else if (t.kind == lexer::TokenKind::Directive && t.text == "define" && i + 1 < tokens.size() &&
                 tokens[i + 1].text == name) {
        site = tokens[i + 1].span;
      }
      // An active site not among the sites belongs to another definition,
      // which the rename checks have weighed.
      if (!site || known.contains(*site) || active.contains(*site)) continue;
      known.insert(*site);
      out.push_back(*site);
    }
  }
  return out;
}

}  // namespace

std::vector<world::ItemRef> collect_method_items(const world::World& world, std::span<const world::ItemRef> items) {
  std::vector<world::ItemRef> out;
  for (const world::ItemRef& ref : items) {
    const ast::Item& item = world::item(world, ref.unit, ref.item);
    const bool method = item.kind == ast::ItemKind::Function || item.kind == ast::ItemKind::Task ||
                        item.kind == ast::ItemKind::Constraint;
    if (method && !(item.flags & ast::ItemFlags::kLocal)) out.push_back(ref);
  }
  return out;
}

namespace {

// The ancestors of `cls` along every chain through it: its own, and where
// that one leaves a link open (a mixin, a class over its own type
// parameter), those of the classes derived from it, past `cls`. With the
// interface classes each of them implements, and their bases. Each once.
std::vector<world::ItemRef> ancestors_through(const world::World& world, const world::ItemRef& cls) {
  std::vector<world::ItemRef> out;
  RenameKeySet taken{rename_key(world, cls)};
  const auto add = [&](const world::ItemRef& base) {
    if (out.size() < resolve::kMaxScopes && taken.insert(rename_key(world, base)).second) out.push_back(base);
  };
  const auto chain_past = [&](const world::ItemRef& view) {
    const std::shared_ptr<const resolve::BaseChain> chain = resolve::base_chain(world, view);
    const std::optional<std::size_t> at = chain->find(world, cls);
    if (!at) return;
    for (std::size_t k = *at + 1; k < chain->links.size() && !chain->links[k].guessed; ++k) add(chain->links[k].cls);
  };
  chain_past(cls);
  if (!resolve::base_chain_known(world, cls))
    for (const world::ItemRef& derived : derived_classes(world, cls.unit, cls.item)) chain_past(derived);
  // Interface classes: of the class, of each ancestor and of one another.
  std::vector<world::ItemRef> implementing{cls};
  implementing.insert(implementing.end(), out.begin(), out.end());
  for (std::size_t i = 0; i < implementing.size() && i < resolve::kMaxScopes; ++i) {
    const world::ItemRef at = implementing[i];
    for (const ast::TypeRef& type : world::item(world, at.unit, at.item).extra_bases()) {
      const auto found = resolve::resolve_type_ref(world, at.unit, type);
      if (!found || !taken.insert(rename_key(world, *found)).second) continue;
      out.push_back(*found);
      implementing.push_back(*found);
      for (const world::ItemRef& base : resolve::chain_classes(world, *found, resolve::kMaxScopes))
        if (taken.insert(rename_key(world, base)).second) {
          out.push_back(base);
          implementing.push_back(base);
        }
    }
  }
  return out;
}

}  // namespace

std::vector<world::ItemRef> related_overrides(const world::World& world, world::UnitId unit, ast::ItemId item) {
  const world::ItemRef prototype = resolve::prototype_of(world, unit, item);
  const ast::Item& declared = world::item(world, prototype.unit, prototype.item);
  const bool class_method = resolve::is_subroutine_or_constraint(declared.kind) && declared.has_parent() &&
                            resolve::is_class_kind(world::item(world, prototype.unit, declared.parent).kind) &&
                            declared.name != "new" && !(declared.flags & ast::ItemFlags::kLocal);
  if (!class_method) return {prototype};
  const std::string_view name = declared.name.view();

  const resolve::session_guard session(world);

  // The family: methods of that name that override one another in some
  // chain. Up from a class that declares one: every ancestor (as each chain
  // through the class binds it); down from the class itself and from each
  // ancestor found so: every derived class. The classes of the methods found
  // below are walked up again, for the bases only they have (a further
  // header type, a mixin bound otherwise in another chain).
  const world::ItemRef own_class{prototype.unit, declared.parent};
  std::vector<world::ItemRef> out{prototype};
  RenameKeySet taken{rename_key(world, prototype)};
  const auto take_members = [&](const world::ItemRef& cls) {
    bool any = false;
    for (world::ItemRef member : rename_members_named(world, cls, name)) {
      if (world::item(world, member.unit, member.item).flags & ast::ItemFlags::kOutOfBlock) {
        const auto owner = resolve::class_of_method_body(world, member.unit, member.item);
        if (!owner) continue;
        const world::Unit& owner_unit = world::unit(world, owner->unit);
        const auto named = ast::lookup(*owner_unit.ast, owner->item, name);
        if (named.empty()) continue;
        member = world::ItemRef{owner->unit, named.front()};
      }
      any = true;
      if (taken.insert(rename_key(world, member)).second) out.push_back(member);
    }
    return any;
  };
  struct Step {
    world::ItemRef cls;
    bool down = false;
  };
  take_members(own_class);
  std::vector<Step> work{Step{own_class, true}};
  RenameKeySet above{rename_key(world, own_class)};  // walked up from
  RenameKeySet below;                                // walked down from
  // In the order found: the class, its ancestors, then what lies below.
  for (std::size_t done = 0; done < work.size(); ++done) {
    const Step next = work[done];
    // Up: every ancestor of the chains through the class, each once. Only
    // those: a mixin on the way is bound as these chains bind it, not as
    // other classes over it do (a driver's helper does not override the
    // sequencer method a shared mixin's other binding holds).
    for (const world::ItemRef& base : ancestors_through(world, next.cls)) {
      if (above.size() >= resolve::kMaxScopes || !above.insert(rename_key(world, base)).second) continue;
      if (take_members(base)) work.push_back(Step{base, true});
    }
    if (!next.down || !below.insert(rename_key(world, next.cls)).second) continue;
    for (const world::ItemRef& derived : derived_classes(world, next.cls.unit, next.cls.item)) {
      if (!take_members(derived)) continue;
      if (above.size() < resolve::kMaxScopes && above.insert(rename_key(world, derived)).second)
        work.push_back(Step{derived, false});
    }
  }
  return out;
}

std::optional<MacroMadeUse> macro_made_use(const world::World& world, world::UnitId unit, ast::ItemId item) {
  const world::ItemRef prototype = resolve::prototype_of(world, unit, item);
  const world::DeclKey target = rename_key(world, prototype);
  const SmallStr name = world::item(world, unit, item).name;
  for (world::UnitId id = 0; id < world.units.size(); ++id) {
    const world::Unit* u = world.units[id].get();
    if (!u) continue;
    if (rename_cancelled(world)) break;
    if (!u->ast) continue;
    const world::NameUses& by_name = world::name_uses(*u);
    const auto uses = by_name.find(name.view());
    if (uses == by_name.end()) continue;
    for (const world::NameUse& use : uses->second) {
      const ast::ReferencePath& row = u->ast->references[use.reference];
      const ast::Segment& segment = row.segments[use.segment];
      if (!segment.from_macro) continue;
      // Generic code a macro wrote may use it through a type parameter
      // (`m_imp.write_exp(t)` of `uvm_analysis_imp_decl).
      if (const auto generic = generic_use_of(world, id, row, use.segment, target, nullptr)) {
        if (*generic == GenericUse::None) continue;
      } else {
        const auto found = resolve::resolve_path(world, id, row, use.segment);
        if (!found || rename_key(world, resolve::prototype_of(world, found->unit, found->item)) != target) continue;
      }
      MacroMadeUse made{"?", segment.span};
      for (const preproc::MacroUse& macro : u->macro_uses) {
        const Span& whole = macro.use_span;
        if (whole.file == segment.span.file && whole.start <= segment.span.start &&
            segment.span.start < std::max(whole.end, whole.start + 1)) {
          made.macro = macro.name.str();
          break;
        }
      }
      return made;
    }
  }
  return std::nullopt;
}

std::optional<Span> macro_context_conflict(const world::World& world, std::span<const world::UnitId> units,
                                           const MacroDefPtr& definition) {
  if (!definition) return std::nullopt;
  const std::string_view name = definition->name.view();
  std::vector<Span> same;
  std::vector<Span> other;
  const auto sort_in = [&](const SmallStr& spelled, const MacroDefPtr& meant, const Span& span) {
    if (spelled != name || !meant) return;
    (meant->site == definition->site ? same : other).push_back(span);
  };
  for (world::UnitId id : units) {
    const world::Unit* u = world::present_unit(world, id);
    if (!u) continue;
    for (const preproc::MacroUse& use : u->macro_uses) sort_in(use.name, use.definition, use.span);
    for (const preproc::MacroRef& ref : u->definition_refs) sort_in(ref.name, ref.definition, ref.span);
  }
  std::sort(other.begin(), other.end());
  for (const Span& span : same)
    if (std::binary_search(other.begin(), other.end(), span)) return span;
  return std::nullopt;
}

std::optional<world::ItemRef> first_outside_workspace(const world::World& world,
                                                      std::span<const world::ItemRef> items) {
  WorkspaceFiles files{world, {}};
  for (const world::ItemRef& ref : items)
    if (!files.editable(world::item(world, ref.unit, ref.item).name_span.file)) return ref;
  return std::nullopt;
}

std::string span_place(const world::World& world, Span span) {
  std::uint32_t line = 0;
  if (const world::SharedSourceFile source = world::source_file(world, span.file); source && source->text) {
    const std::vector<std::uint32_t>& starts = world::init_line_index(*source).line_starts;
    line = static_cast<std::uint32_t>(std::upper_bound(starts.begin(), starts.end(), span.start) - starts.begin());
  }
  return fmt::format("{}:{}", world::store_path(world, span.file), line);
}

std::optional<Span> prepare_rename(const world::World& world, FileId file, std::uint32_t offset) {
  const auto at = ide::reference_at(world, file, offset);
  if (!at || std::holds_alternative<ide::Include>(*at)) return std::nullopt;
  const std::vector<ide::Declaration> targets = ide::declarations_of(world, *at, false);
  if (targets.empty()) return std::nullopt;
  const ide::Declaration* target = &targets.front();
  if (const auto* ref = std::get_if<world::ItemRef>(target)) {
    const ast::Item& declared = world::item(world, ref->unit, ref->item);
    if ((declared.flags & ast::ItemFlags::kNotInSource) || !ide::in_workspace(world, declared.name_span.file))
      return std::nullopt;
    return ide::span_of(*at);
  }
  if (const auto* def = std::get_if<MacroDefPtr>(target)) {
    if (!*def || !ide::in_workspace(world, (*def)->site.file)) return std::nullopt;
    Span span = ide::span_of(*at);
    if (std::holds_alternative<ide::MacroUse>(*at)) {
      span.start += 1;
      span.end = std::max(span.end, span.start);
    }
    return span;
  }
  return std::nullopt;
}

Result<ide::WorkspaceEdit> rename(const world::World& world, FileId file, std::uint32_t offset,
                                  std::string_view new_name) {
  if (!is_simple_identifier(new_name))
    return make_error(fmt::format("'{}' is not a valid SystemVerilog identifier", new_name));
  const resolve::session_guard session(world);
  const auto at = ide::reference_at(world, file, offset);
  if (!prepare_rename(world, file, offset)) {
    // A declaration a macro writes (a field of a struct a typedef macro
    // makes): its name is an argument of the macro's use, or the macro's text.
    const std::vector<ide::Declaration> meant = at ? ide::declarations_of(world, *at, false) : std::vector<ide::Declaration>{};
    const auto* ref = meant.empty() ? nullptr : std::get_if<world::ItemRef>(&meant.front());
    if (ref)
      if (const std::optional<MacroMadeUse> made = macro_made_declaration(world, *ref))
        return make_error(fmt::format("'{}' is declared by the macro `{} used at {}: rename it in that macro use or its definition",
                                      world::item(world, ref->unit, ref->item).name.view(), made->macro,
                                      span_place(world, made->span)));
    return make_error("This element cannot be renamed");
  }

  const std::vector<ide::Declaration> targets = at ? ide::declarations_of(world, *at, false) : std::vector<ide::Declaration>{};
  const std::vector<world::ItemRef> declared = rename_declared_items(targets);
  std::optional<world::DeclKey> key;
  std::vector<Span> sites;
  if (!declared.empty()) {
    auto found = declaration_rename_sites(world, declared, new_name, key);
    if (!found) return make_error(found.error());
    sites = std::move(*found);
  } else {
    const auto* def = targets.empty() ? nullptr : std::get_if<MacroDefPtr>(&targets.front());
    if (def) {
      if (auto refused = macro_rename_checks(world, *def); !refused) return make_error(refused.error());
    }
    sites = find_references(world, file, offset, true);
    if (def && *def) {
      const std::vector<Span> more = inactive_macro_sites(world, (*def)->name.view(), sites);
      sites.insert(sites.end(), more.begin(), more.end());
    }
  }

  WorkspaceFiles files{world, {}};
  for (const Span& site : sites)
    if (!files.editable(site.file)) return make_error(outside_workspace_refusal(world, site.file));
  std::vector<ide::SpanEdit> edits;
  boost::unordered_flat_set<Span, SpanHash> edited;
  TokenCache tokens;
  for (const Span& site : sites) {
    if (!edited.insert(site).second) continue;
    edits.emplace_back(site, replacement_text(world, site, key, new_name, tokens));
  }
  auto edit = ide::workspace_edit(world, std::move(edits));
  if (!edit) return make_error("The files to edit are not available");
  return std::move(*edit);
}

std::vector<Span> rename_sites(const world::World& world, FileId file, std::uint32_t offset) {
  const resolve::session_guard session(world);
  std::vector<Span> out;
  const auto at = ide::reference_at(world, file, offset);
  const std::vector<ide::Declaration> targets = at ? ide::declarations_of(world, *at, false) : std::vector<ide::Declaration>{};
  if (const std::vector<world::ItemRef> declared = rename_declared_items(targets); !declared.empty()) {
    const RenameFamily family = rename_family(world, renamed_with_all(world, declared), false);
    for (const ReferenceSites& found : family.searches) out.insert(out.end(), found.sites.begin(), found.sites.end());
    // With the uses in code an `ifdef leaves out, as the rename edits them.
    const world::ItemRef& first = declared.front();
    const auto inactive =
        inactive_declaration_sites(world, family.related, world::item(world, first.unit, first.item).name.view(), out);
    if (inactive) out.insert(out.end(), inactive->begin(), inactive->end());
  } else {
    out = find_references(world, file, offset, true);
    if (const auto* def = targets.empty() ? nullptr : std::get_if<MacroDefPtr>(&targets.front()); def && *def) {
      const std::vector<Span> more = inactive_macro_sites(world, (*def)->name.view(), out);
      out.insert(out.end(), more.begin(), more.end());
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace zandrel::nav
