// The completion engine: which place the cursor is in, and the listing each
// place gives. Only the text of the cursor's line before the cursor is read
// (lexed with the ordinary lexer, never parsed); the scope comes from the
// analysed snapshot.
//
// The item limit (kMaxCompletionItems) bounds every listing. The general
// listing walks the scopes outward and ends after the scope in which the
// list passes the limit; the global stages and the keywords take names only
// below it; past it, a scope member is still listed when its name is the
// typed word, so that name is never lost. Index maps are hash maps: their
// entries are taken in byte order of name so that answers do not depend on
// hashing.
#include <fmt/format.h>

#include <algorithm>

#include "analysis/ide/completion/completion.h"
#include "analysis/ide/configdb/configdb.h"
#include "analysis/ide/hover/hover.h"
#include "analysis/ide/hover/internal.h"
#include "analysis/ide/instances/instances.h"
#include "analysis/ide/overrides/overrides.h"
#include "analysis/ide/reference.h"
#include "analysis/resolve/resolve.h"
#include "base/utf8.h"

namespace zandrel::completion {

namespace {

using ast::ItemFlags;
using ast::ItemKind;
using lexer::TokenKind;

bool engine_is_punct(const lexer::Token& token, std::string_view text) { return token.is(TokenKind::Punct, text); }

// The flag counts here just for generate blocks; an item of another kind that carries it is still
// listed.
bool is_made_up_generate_block(const ast::Item& item) {
  return item.kind == ItemKind::GenerateBlock && (item.flags & ItemFlags::kNotInSource) != 0;
}

bool is_instantiable(ItemKind kind) {
  return kind == ItemKind::Module || kind == ItemKind::Interface || kind == ItemKind::Program;
}

// The add rule; `keep_generated` lets generate blocks with made-up names
// through (member listings show them).
bool add_declaration(std::string_view word, const world::World& world, world::UnitId unit, ast::ItemId id,
                     std::vector<CompletionItem>& items, SeenNames& seen, bool keep_generated) {
  // The tests run from cheap rejection to the one with an effect: the name enters `seen` last, so
  // a declaration refused earlier (an out-of-block body, say) does not block a later one of the
  // same name.
  const ast::Item& item = world::item(world, unit, id);
  const std::string_view name = item.name.view();
  if (name.empty()) return false;
  if ((item.flags & ItemFlags::kOutOfBlock) != 0) return false;
  if (!keep_generated && is_made_up_generate_block(item)) return false;
  if (!label_matches(name, word)) return false;
  // With 3000 items listed and "clk" typed, `clk_en` is refused here while `clk` itself still gets
  // in, so a list can grow past the limit by the typed word.
  if (items.size() >= kMaxCompletionItems && name != word) return false;
  // The first declaration of a name wins, so callers must offer inner scopes before outer ones for
  // shadowing to come out right.
  if (!seen.insert(SmallStr(name)).second) return false;
  items.push_back(declaration_item(world, unit, id));
  return true;
}

// The members a scope of the walk offers: a class's with its ancestors'; an
// out-of-block method body's own, then its class's; else its own.
std::vector<world::ItemRef> walk_scope_members(const world::World& world, world::UnitId unit, ast::ItemId scope) {
  const ast::Item& item = world::item(world, unit, scope);
  if (resolve::is_class_kind(item.kind)) return class_members(world, unit, scope);
  std::vector<world::ItemRef> members = scope_members(world, unit, scope);
  // The scope walk climbs by parent, and an out-of-block body is written outside its class, so the
  // class's members have to be joined in here or the body would not be offered them.
  if ((item.flags & ItemFlags::kOutOfBlock) != 0 &&
      (item.kind == ItemKind::Function || item.kind == ItemKind::Task)) {
    if (const resolve::OptRef cls = resolve::class_of_method_body(world, unit, scope)) {
      const std::vector<world::ItemRef> more = class_members(world, cls->unit, cls->item);
      // Appended after the body's own members, so that a local variable or argument hides a class
      // member of the same name when the list goes through `add_declaration`.
      members.insert(members.end(), more.begin(), more.end());
    }
  }
  return members;
}

// The members an import of `scope` brings: all of a wildcard import, the
// named one of another. The package is the first visible declaration of
// that name.
void add_import(std::string_view word, const world::World& world, world::UnitId unit, const ast::Import& import,
                std::vector<CompletionItem>& items, SeenNames& seen) {
  const auto entry = world.indexes->packages.find(import.package.view());
  if (entry == world.indexes->packages.end()) return;
  // A package name may have several declarations; an import whose package is unknown, or has none
  // visible from this unit, brings nothing.
  const std::vector<world::ItemRef> visible = resolve::visible_candidates(world, unit, entry->second);
  if (visible.empty()) return;
  const world::ItemRef package = visible.front();
  for (const world::ItemRef& member : scope_members(world, package.unit, package.item)) {
    // A wildcard import has no `member` and lets all of them through. Because `scope_members` also
    // lists enum constants, importing just `A` from a package with `typedef enum {A, B} e_t;`
    // finds it.
    if (import.member && world::item(world, member.unit, member.item).name.view() != import.member->view()) continue;
    add_declaration(word, world, member.unit, member.item, items, seen, false);
  }
}

using IndexEntry = world::ItemRefMap::value_type;

// The entries with declarations whose names match `word`, in byte order of name.
std::vector<const IndexEntry*> matching_entries(const world::ItemRefMap& index, std::string_view word) {
  // Pointers into the index are collected instead of copies, so the result must not outlive the
  // snapshot that `index` belongs to.
  std::vector<const IndexEntry*> out;
  // Names without declarations are dropped here, which lets callers take `front()` of an entry
  // without testing it.
  for (const IndexEntry& entry : index)
    if (!entry.second.empty() && label_matches(entry.first.view(), word)) out.push_back(&entry);
  std::sort(out.begin(), out.end(),
            [](const IndexEntry* a, const IndexEntry* b) { return a->first.view() < b->first.view(); });
  return out;
}

bool below_limit(const std::vector<CompletionItem>& items) { return items.size() < kMaxCompletionItems; }

// The global stages after the scope walk: names at compilation-unit scope,
// packages (not the built-in one), design elements (with an instantiation
// snippet inside a design element), the built-in package's members, then
// the keywords.
void add_global_names(std::string_view word, const world::World& world, bool in_design_element,
                      std::vector<CompletionItem>& items, SeenNames& seen) {
  // The stages share `seen` with the scope walk, so a name found in an inner scope is not offered
  // again as a global one. Each loop tests the limit before an entry that adds at most one item,
  // so these stages cannot carry the list past the limit.
  const world::GlobalIndexes& indexes = *world.indexes;
  for (const IndexEntry* entry : matching_entries(indexes.unit_scope_names, word)) {
    if (!below_limit(items)) break;
    add_declaration(word, world, entry->second.front().unit, entry->second.front().item, items, seen, false);
  }
  for (const IndexEntry* entry : matching_entries(indexes.packages, word)) {
    if (!below_limit(items)) break;
    const world::ItemRef first = entry->second.front();
    // The built-in package is left out under its own name; its members are offered directly
    // further down.
    if (world::unit(world, first.unit).kind == world::UnitKind::BuiltIn) continue;
    add_declaration(word, world, first.unit, first.item, items, seen, false);
  }
  for (const IndexEntry* entry : matching_entries(indexes.design_elements, word)) {
    if (!below_limit(items)) break;
    // This stage does not go through `add_declaration`, because the item may be reshaped before it
    // is stored. It therefore has to enter the name into `seen` itself; the word match was already
    // made by `matching_entries`.
    if (!seen.insert(entry->first).second) continue;
    const world::ItemRef first = entry->second.front();
    CompletionItem item = declaration_item(world, first.unit, first.item);
    const ItemKind kind = world::item(world, first.unit, first.item).kind;
    // Instantiation makes sense just where the walk passed a module, interface or program. From a
    // class in a package the same name is offered as a plain declaration.
    if (in_design_element && is_instantiable(kind)) {
      item.insert_text = instance_snippet(world, first.unit, first.item);
      item.insert_text_format = kSnippetFormat;
      item.label_details = LabelDetails{" instance", std::string(ast::kind_name(kind))};
    }
    items.push_back(std::move(item));
  }
  if (indexes.std_package) {
    for (const world::ItemRef& member : scope_members(world, indexes.std_package->unit, indexes.std_package->item)) {
      if (!below_limit(items)) break;
      add_declaration(word, world, member.unit, member.item, items, seen, false);
    }
  }
  for (const std::string_view keyword : lexer::keywords()) {
    if (!below_limit(items)) break;
    if (!label_matches(keyword, word)) continue;
    // A keyword whose text is already in the list is not repeated.
    if (seen.insert(SmallStr(keyword)).second) items.push_back(keyword_item(keyword));
  }
}

std::vector<CompletionItem> general_listing(const world::World& world, const CompletionQuery& query,
                                            std::string_view word) {
  std::vector<CompletionItem> overrides;
  SeenNames override_labels;
  // Overrides are offered when the word is all that the line holds so far: "  bui" qualifies, "x =
  // bui" does not, since there the name is being used and not declared.
  if (!word.empty() && utf8::trim_white_space(query.prefix) == word) {
    overrides = override_items(world, query.unit, query.item, word);
    for (const CompletionItem& item : overrides) override_labels.insert(SmallStr(item.label));
  }

  std::vector<CompletionItem> items;
  SeenNames seen;
  bool in_design_element = false;
  bool passed_limit = false;
  // Walks from the query's item to the outermost one. `in_design_element` stays set once passed,
  // so a cursor deep inside nested blocks of a module still gets instantiation snippets.
  for (ast::ItemId scope = query.item;;) {
    for (const world::ItemRef& member : walk_scope_members(world, query.unit, scope))
      add_declaration(word, world, member.unit, member.item, items, seen, false);
    const ast::Item& item = world::item(world, query.unit, scope);
    if (is_instantiable(item.kind)) in_design_element = true;
    // Imports come after the scope's own members, so a local declaration hides an imported one,
    // and before the parent's members, which they hide in turn.
    for (const ast::Import& import : item.imports()) add_import(word, world, query.unit, import, items, seen);
    // The test is ">" and not ">=" on purpose of the typed word: at exactly 3000 items the walk
    // goes on, since an outer scope may still hold that name. Once it is added as item 3001,
    // nothing further can be accepted and the walk ends.
    if (items.size() > kMaxCompletionItems) {
      passed_limit = true;
      break;
    }
    if (!item.has_parent()) break;
    scope = item.parent;
  }
  // After an early stop the list is left uncut, because the entry past the limit is the typed word
  // itself and sits at the end.
  if (!passed_limit) {
    add_global_names(word, world, in_design_element, items, seen);
    if (items.size() > kMaxCompletionItems) items.resize(kMaxCompletionItems);
  }

  // Overrides lead the answer, and a general item with the same label is dropped, so an inherited
  // method shows once, in the form that writes its skeleton.
  for (CompletionItem& item : items)
    if (!override_labels.contains(item.label)) overrides.push_back(std::move(item));
  return overrides;
}

// Items of the connection-list completion, in this record's form.
std::vector<CompletionItem> connection_items(std::vector<instances::CompletionItem> found) {
  std::vector<CompletionItem> out;
  out.reserve(found.size());
  for (instances::CompletionItem& f : found) {
    CompletionItem item;
    item.label = std::move(f.label);
    item.kind = static_cast<std::uint32_t>(f.kind);
    // An empty detail becomes an absent field, matching how `CompletionItem` marks fields that are
    // not set.
    if (!f.detail.empty()) item.detail = std::move(f.detail);
    item.sort_text = std::move(f.sort_text);
    item.insert_text = std::move(f.insert_text);
    item.insert_text_format = kSnippetFormat;
    out.push_back(std::move(item));
  }
  return out;
}

// The offset just after the last line feed before `offset`, or 0.
std::uint32_t engine_line_start(std::string_view text, std::uint32_t offset) {
  // The search starts one byte before `offset`, so a cursor standing on a line feed belongs to the
  // line that feed ends: in "ab\ncd", offset 2 gives 0 and offset 3 gives 3. Offset 0 is handled
  // apart because `offset - 1` would wrap round and search the whole text.
  const std::size_t feed = offset == 0 ? std::string_view::npos : text.rfind('\n', offset - 1);
  return feed == std::string_view::npos ? 0 : static_cast<std::uint32_t>(feed + 1);
}

// Where names are looked up: the innermost scope at `offset`, except when
// `cursor` lies inside an instance that a bind directive adds, whose
// connections and parameter values name the design element the directive
// binds into.
world::ItemRef engine_lookup_scope(const world::World& world, world::UnitId unit, FileId file,
                                   std::uint32_t offset, std::uint32_t cursor) {
  const Ast& ast = *world::unit(world, unit).ast;
  for (const ast::BindTarget& bind : ast.bind_targets) {
    if (bind.instance >= ast.items.size()) continue;
    const Span& span = ast.items[bind.instance].span;
    // The start is excluded and the end included, as the cursor stands after the text it
    // completes: for a span from 10 to 20, cursors 11 to 20 count as inside.
    if (span.file != file || cursor <= span.start || cursor > span.end) continue;
    // A bind target that does not resolve is passed over, and the lookup falls back to the
    // innermost item at `offset`. The scope returned may be in another unit, so callers must use
    // its unit and not the one they passed in.
    if (const resolve::OptRef target = resolve::bind_scope(world, unit, bind.instance)) return *target;
  }
  return world::ItemRef{unit, resolve::item_at_offset(world, unit, file, offset)};
}

// One segment of a receiver path, read backwards.
struct ReceiverSegment {
  // Points into the text of the lexed tokens, so a segment must not outlive the line it was read
  // from.
  std::string_view name;
  // The separator written before the name, none for the first name of the path: in `cfg.q[2].`,
  // `q` has a dot and one select, `cfg` has neither.
  std::uint8_t separator = ast::kSeparatorNone;
  std::uint8_t selects = 0;
  bool called = false;
};

// Which class members a `.` written at (unit, item) may name, as the
// language's access rules allow: a `local` member and a class's type
// parameter inside that class alone, a `protected` member also in the
// classes derived from it; nested classes see what their outer classes see.
class MemberAccess {
 public:
  // Collects the enclosing classes from the inside out. Outside a class the list stays empty, and
  // `allows` then refuses the restricted members of every class. The depth limit bounds the climb.
  MemberAccess(const world::World& world, world::UnitId unit, ast::ItemId item) : world_(world) {
    resolve::OptRef cls = resolve::enclosing_class(world, unit, item);
    for (std::size_t depth = 0; cls && depth < resolve::kMaxBaseDepth; ++depth) {
      sites_.push_back(*cls);
      const ast::Item& it = world::item(world, cls->unit, cls->item);
      if (!it.has_parent()) break;
      // Goes on from the class's parent, so that the next class found is the one around it.
      cls = resolve::enclosing_class(world, cls->unit, it.parent);
    }
  }

  bool allows(const world::ItemRef& member) const {
    const ast::Item& it = world::item(world_, member.unit, member.item);
    const bool local = (it.flags & ast::ItemFlags::kLocal) != 0;
    const bool is_protected = (it.flags & ast::ItemFlags::kProtected) != 0;
    const bool type_parameter = it.kind == ItemKind::TypeParameter;
    // Unrestricted members are settled here, before the base chains are walked; that search is
    // needed just for protected ones.
    if ((!local && !is_protected && !type_parameter) || !it.has_parent()) return true;
    const world::ItemRef owner{member.unit, it.parent};
    // The access rules concern class members; a type parameter of a module, for example, passes.
    if (!resolve::is_class_kind(world::item(world_, owner.unit, owner.item).kind)) return true;
    for (const world::ItemRef& site : sites_) {
      if (site == owner) return true;
      // With `class B extends A`, code in `B` reaches a protected member of `A` through this chain
      // search, while a local member of `A` passes only the equality test above, inside `A`
      // itself.
      if (is_protected && resolve::base_chain(world_, site)->find(world_, owner)) return true;
    }
    return false;
  }

 private:
  const world::World& world_;
  std::vector<world::ItemRef> sites_;  // the class written in, then its outer classes
};

}  // namespace

bool add_item(std::string_view word, const world::World& world, world::UnitId unit, ast::ItemId item,
              std::vector<CompletionItem>& items, SeenNames& seen) {
  return add_declaration(word, world, unit, item, items, seen, false);
}

std::vector<CompletionItem> complete(const world::World& world, FileId file, std::uint32_t offset) {
  const world::SharedSourceFile source = world::source_file(world, file);
  if (!source || !source->text) return {};
  const std::string_view text = *source->text;
  // Must precede the slicing below, which relies on the offset lying within the text.
  if (!hover::detail::on_char_boundary(text, offset)) return {};
  const std::uint32_t line_start = engine_line_start(text, offset);
  const std::optional<world::UnitId> unit = world::unit_of_file(world, file);
  if (!unit) return {};
  const resolve::session_guard session(world);
  const world::ItemRef scope = engine_lookup_scope(world, *unit, file, offset, offset);
  return completion_items(world, {text.substr(line_start, offset - line_start), scope.unit, scope.item, line_start},
                          file);
}

std::vector<CompletionItem> complete_edited(const world::World& world, FileId file, std::uint32_t line_start,
                                            std::string_view prefix) {
  const std::optional<world::UnitId> unit = world::unit_of_file(world, file);
  if (!unit) return {};
  // Zero remains the start when the analysed text is absent or `line_start` does not fit it; names
  // are then looked up from the item at the beginning of the file.
  std::uint32_t start = 0;
  // The cursor's place in the analysed line, as far as that line reaches.
  std::uint32_t cursor = 0;
  const world::SharedSourceFile source = world::source_file(world, file);
  if (source && source->text && hover::detail::on_char_boundary(*source->text, line_start)) {
    const std::string_view text = *source->text;
    start = engine_line_start(text, line_start);
    const std::size_t feed = text.find('\n', start);
    const std::size_t line_end = feed == std::string_view::npos ? text.size() : feed;
    // Capped at the end of the analysed line, so a longer edited line cannot reach into an
    // instance on the next one: with the line from 100 to 120 and a prefix of 30 bytes, the cursor
    // is 120 and not 130.
    cursor = static_cast<std::uint32_t>(std::min<std::size_t>(start + prefix.size(), line_end));
  }
  const resolve::session_guard session(world);
  const world::ItemRef scope = engine_lookup_scope(world, *unit, file, start, cursor);
  return completion_items(world, {prefix, scope.unit, scope.item, start}, file);
}

std::vector<CompletionItem> completion_items(const world::World& world, const CompletionQuery& query, FileId file) {
  const resolve::session_guard session(world);
  // The specialised places are tried first, and a result that is present ends the search even if
  // it lists nothing.
  if (auto fields = configdb::field_completions(world, query.prefix)) return std::move(*fields);
  // Has to come before the separator test: the "." that opens a named connection has no receiver
  // in front of it, and `member_items` would answer with an empty list.
  if (auto found = instances::connection_completions(world, file, query.line_start, query.prefix))
    return connection_items(std::move(*found));

  const std::vector<lexer::Token> tokens = lexer::lex(query.prefix, file);
  std::string_view word;
  std::size_t count = tokens.size();
  // A keyword counts as a word too, since what is typed so far may spell one. The token must touch
  // the cursor: "cfg.en" gives the word "en" and a count of 2, while "cfg.en " gives an empty word
  // and a count of 3.
  if (!tokens.empty() && (tokens.back().kind == TokenKind::Ident || tokens.back().kind == TokenKind::Keyword) &&
      tokens.back().span.end == query.prefix.size()) {
    word = tokens.back().view();
    --count;
  }

  if ((!tokens.empty() && tokens.back().kind == TokenKind::Directive &&
       tokens.back().span.end == query.prefix.size()) ||
      query.prefix.ends_with('`'))
    return macro_items(world);

  if (count >= 1) {
    const lexer::Token& separator = tokens[count - 1];
    const std::uint32_t word_start = word.empty() ? static_cast<std::uint32_t>(query.prefix.size())
                                                  : tokens[count].span.start;
    // The word, or the cursor when there is none, must follow the separator directly. For "cfg."
    // both positions are 4 and members are listed; for "cfg. " they are 5 and 4, and the general
    // listing answers.
    if ((engine_is_punct(separator, ".") || engine_is_punct(separator, "::")) && word_start == separator.span.end)
      return member_items(world, query.unit, query.item, tokens, count, word, ReceiverPlace{file, query.line_start});
  }
  return general_listing(world, query, word);
}

std::vector<CompletionItem> member_items(const world::World& world, world::UnitId unit, ast::ItemId item,
                                         std::span<const lexer::Token> tokens, std::size_t count,
                                         std::string_view word, std::optional<ReceiverPlace> place) {
  const resolve::session_guard session(world);
  const std::optional<Receiver> receiver = receiver_of(world, unit, item, tokens, count, place);
  if (!receiver) return {};
  const world::ItemRef target = receiver->item;
  resolve::OptRef scope;
  if (receiver->separator == ast::kSeparatorDot) {
    scope = receiver->member_scope;
  } else {
    const ItemKind kind = world::item(world, target.unit, target.item).kind;
    // After "::" a package or class is itself the scope, a typedef leads to the type it names, and
    // other declarations go by the type they are declared with.
    if (kind == ItemKind::Package || resolve::is_class_kind(kind)) scope = target;
    else if (kind == ItemKind::Typedef) scope = resolve::follow_typedef(world, target.unit, target.item);
    else scope = resolve::member_scope_of(world, target.unit, target.item);
  }
  if (receiver->open_dimension) {
    // «pending_q.»: the array's methods; its elements' members and the class
    // built-ins need a select first.
    if (world::item(world, target.unit, target.item).kind == ItemKind::Instance) return {};  // an instance array
    // The array's methods are returned whole, without being matched against `word`.
    return array_method_items(*receiver->open_dimension);
  }
  // A value typed by a type parameter of a module or interface: the
  // members of each type its instantiations bind the parameter to; of a
  // class whose default has no members (`BFM_T bfm` with `type BFM_T =
  // int`), of each type its specialisations bind (virtual interfaces).
  std::vector<world::ItemRef> bound;
  // Looked into when the ordinary lookup found no scope or ended at the type parameter itself; a
  // receiver whose type is already settled skips this.
  if (receiver->separator == ast::kSeparatorDot &&
      (!scope || world::item(world, scope->unit, scope->item).kind == ItemKind::TypeParameter)) {
    const resolve::OptRef declared = resolve::member_scope_of(world, target.unit, target.item);
    if (declared && world::item(world, declared->unit, declared->item).kind == ItemKind::TypeParameter) {
      const ast::Item& param = world::item(world, declared->unit, declared->item);
      // A parameter without a parent is given a kind that fails the owner test below, so no
      // bindings are searched for it.
      const ItemKind owner =
          param.has_parent() ? world::item(world, declared->unit, param.parent).kind : ItemKind::CompilationUnit;
      if (owner == ItemKind::Module || owner == ItemKind::Interface || resolve::is_class_kind(owner))
        bound = resolve::generic_bindings(world, *declared).classes;
    }
  }
  if (!scope && bound.empty()) return {};

  std::vector<CompletionItem> items;
  SeenNames seen;
  // Access is judged from the place where the text is written, not from the receiver's class.
  const MemberAccess access(world, unit, item);
  // The members of all bound types are merged; where two types share a member name, the first
  // one's declaration is shown.
  if (!bound.empty()) {
    for (const world::ItemRef& type : bound)
      for (const world::ItemRef& member : class_members(world, type.unit, type.item, std::nullopt))
        if (access.allows(member)) add_declaration(word, world, member.unit, member.item, items, seen, true);
    return items;
  }
  // A member typed by a type parameter shows the type the handle's
  // specialisation binds (`holder #(bus_item) h;`, `h.item`: bus_item).
  std::optional<resolve::TypeView> view;
  if (receiver->separator == ast::kSeparatorDot) view = resolve::view_through(world, target, scope);
  // Listing along `chain_view` keeps the parameter values of a specialised handle in force while
  // the base classes are followed.
  for (const world::ItemRef& member : class_members(world, scope->unit, scope->item, receiver->chain_view)) {
    if (!access.allows(member) || !add_declaration(word, world, member.unit, member.item, items, seen, true)) continue;
    if (!view) continue;
    const std::string bound = hover::bound_type_name(world, member, *view);
    if (bound.empty()) continue;
    // `add_declaration` returned true for this member, so the last item is the one just added for
    // it.
    CompletionItem& added = items.back();
    added.detail = hover::declaration_text(world, member.unit, member.item, bound);
    if (added.label_details) added.label_details->description = bound;
  }
  const ItemKind kind = world::item(world, scope->unit, scope->item).kind;
  if (receiver->separator == ast::kSeparatorDot && resolve::is_class_kind(kind)) {
    // A built-in is left out when the class's own listing above already holds that name.
    for (const std::string_view name : {"randomize", "rand_mode", "constraint_mode", "srandom"})
      if (!seen.contains(name)) items.push_back(builtin_method_item(name, "built-in"));
  }
  if (kind == ItemKind::Enum) {
    for (const std::string_view name : {"first", "last", "next", "prev", "num", "name"})
      items.push_back(builtin_method_item(name, "enum method"));
  }
  return items;
}

std::optional<Receiver> receiver_of(const world::World& world, world::UnitId unit, ast::ItemId item,
                                    std::span<const lexer::Token> tokens, std::size_t count,
                                    std::optional<ReceiverPlace> place) {
  if (count == 0 || count > tokens.size()) return std::nullopt;
  // Any token other than "::" is taken for a dot, so the caller must make sure that one of the two
  // stands here.
  const std::uint8_t separator =
      engine_is_punct(tokens[count - 1], "::") ? ast::kSeparatorScope : ast::kSeparatorDot;

  // Filled from the last name to the first. For `pool #(item)::get().` it receives `get`, called
  // and with the scope separator, then `pool`, with no separator and not marked as called.
  std::vector<ReceiverSegment> segments;
  bool specialised = false;    // a "#(...)" list was passed over
  std::uint32_t last_name = 0;  // the receiver's last name, in the line
  std::size_t at = count - 1;  // one past the token being read
  while (true) {
    if (at == 0) return std::nullopt;
    ReceiverSegment segment;
    std::size_t i = at - 1;
    // Steps back over the bracketed groups that follow a name, one group per round, until a token
    // that is not punctuation is reached. Other punctuation, such as the "}" of a concatenation,
    // makes the receiver unreadable.
    while (tokens[i].kind == TokenKind::Punct) {
      const std::string_view close = tokens[i].view();
      if (close != ")" && close != "]") return std::nullopt;
      // Round and square brackets share one counter, which starts at 1 on the closing token, so
      // the group ends where the count returns to 0. An opener that is not on this line gives no
      // receiver.
      std::size_t depth = 0;
      while (true) {
        const std::string_view t = tokens[i].kind == TokenKind::Punct ? tokens[i].view() : std::string_view();
        if (t == ")" || t == "]") ++depth;
        else if ((t == "(" || t == "[") && --depth == 0) break;
        if (i == 0) return std::nullopt;
        --i;
      }
      if (close == ")") segment.called = true;
      else if (segment.selects < 255) ++segment.selects;
      if (i == 0) return std::nullopt;
      --i;
      if (engine_is_punct(tokens[i], "#")) {
        if (i == 0) return std::nullopt;
        --i;
        // The parentheses just passed held parameter values, so the mark set for a call is taken
        // back.
        segment.called = false;
        specialised = true;
      }
    }
    const lexer::Token& name = tokens[i];
    if (segments.empty()) last_name = name.span.start;
    const bool keyword_name = name.kind == TokenKind::Keyword &&
                              (name.view() == "this" || name.view() == "super" || name.view() == "new");
    if (name.kind != TokenKind::Ident && !keyword_name) return std::nullopt;
    segment.name = name.view();
    // The path begins at the first name not joined to something before it: in `x = a.b.` the "="
    // ends the reading at `a`.
    if (i == 0 || !(engine_is_punct(tokens[i - 1], ".") || engine_is_punct(tokens[i - 1], "::"))) {
      segments.push_back(segment);
      break;
    }
    segment.separator = engine_is_punct(tokens[i - 1], "::") ? ast::kSeparatorScope : ast::kSeparatorDot;
    segments.push_back(segment);
    at = i - 1;
  }

  ast::ReferencePath path;
  path.context = ast::ContextKind::kPlain;
  path.scope = item;
  // Turns the backward reading into source order, so the receiver itself is the last segment of
  // the path.
  for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
    ast::Segment segment;
    segment.text = SmallStr(it->name);
    segment.selects = it->selects;
    segment.separator = it->separator;
    segment.called = it->called;
    path.segments.push_back(std::move(segment));
  }
  const resolve::session_guard session(world);
  const resolve::OptRef target = resolve::resolve_path(world, unit, path, path.segments.size() - 1);
  if (!target) return std::nullopt;
  Receiver out{*target, separator, std::nullopt, std::nullopt, std::nullopt};
  // After "::" the declaration alone is enough; `member_items` picks the scope from its kind.
  if (separator != ast::kSeparatorDot) return out;
  resolve::RowScope scope = resolve::row_member_scope_checked(world, unit, path, path.segments.size() - 1);
  if (specialised && place) {
    // Token positions are relative to the line, so the line's start is added to get the name's
    // offset in the file.
    if (const auto at_name = ide::reference_at(world, place->file, place->line_start + last_name)) {
      if (const auto* use = std::get_if<ide::Reference>(&*at_name)) {
        const Ast& ast = *world::unit(world, use->unit).ast;
        // The editor's line may differ from the analysed one, so the row found at that offset is
        // used only if it carries the same name as the receiver; otherwise the scope read from the
        // plain path stands.
        if (use->reference < ast.references.size() &&
            ast.references[use->reference].segments[use->segment].text.view() == path.segments.back().text.view())
          scope = resolve::row_member_scope_checked(world, use->unit, ast.references[use->reference], use->segment);
      }
    }
  }
  out.member_scope = scope.scope;
  // Left unset when it equals the member scope, as `class_members` starts from the class itself by
  // default.
  if (scope.chain_view && scope.scope && !(*scope.chain_view == *scope.scope)) out.chain_view = scope.chain_view;
  const std::uint32_t selects = path.segments.back().selects;
  // For `int q[4][$]` there are two dimensions: `q[1].` has one select, so dimension 1, the queue,
  // is open, while `q[1][0].` has two and names an element. Dimensions that come from a bound type
  // are added to the count.
  if (selects < resolve::dimension_count(world, target->unit, target->item) + scope.bound_dimensions)
    out.open_dimension = dimension_kind(world, *target, selects);
  return out;
}

std::vector<CompletionItem> macro_items(const world::World& world) {
  using MacroEntry = world::MacroIndex::value_type;
  std::vector<const MacroEntry*> entries;
  for (const MacroEntry& entry : world.indexes->macros)
    if (!entry.second.empty()) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(),
            [](const MacroEntry* a, const MacroEntry* b) { return a->first.view() < b->first.view(); });
  // Cut after sorting, so which macros remain does not depend on the order of the hash map.
  if (entries.size() > kMaxCompletionItems) entries.resize(kMaxCompletionItems);
  std::vector<CompletionItem> items;
  items.reserve(entries.size());
  for (const MacroEntry* entry : entries) items.push_back(macro_item(*entry->second.front()));
  return items;
}

std::vector<CompletionItem> override_items(const world::World& world, world::UnitId unit, ast::ItemId item,
                                           std::string_view word) {
  if (world::item(world, unit, item).kind != ItemKind::Class) return {};
  const resolve::session_guard session(world);
  std::vector<CompletionItem> items;
  for (const overrides::OverrideCandidate& candidate : overrides::override_candidates(world, unit, item)) {
    if (items.size() >= kMaxCompletionItems) break;
    const std::string_view name = candidate.name.view();
    if (!label_matches(name, word)) continue;
    // A candidate for which no skeleton can be made is skipped, as there would be nothing to
    // insert.
    std::optional<std::string> text = overrides::method_skeleton(world, candidate, unit, item, "\t", "\n", true);
    if (!text) continue;
    const std::string_view what = candidate.pure ? "implement" : "override";
    const std::string_view owner =
        world::item(world, candidate.declaring_class.unit, candidate.declaring_class.item).name.view();
    CompletionItem out;
    out.label = std::string(name);
    out.kind = 2;  // Method
    // For an inherited `run` of `base_c` this reads "override base_c::run", or "implement
    // base_c::run" when the candidate is pure.
    out.detail = fmt::format("{} {}::{}", what, owner, name);
    out.label_details = LabelDetails{std::nullopt, fmt::format("{} {}", what, owner)};
    // The leading "0" sorts these ahead of names that begin with a letter: "0run" comes before
    // "abort".
    out.sort_text = fmt::format("0{}", name);
    out.filter_text = std::string(name);
    out.insert_text = std::move(*text);
    out.insert_text_format = kSnippetFormat;
    items.push_back(std::move(out));
  }
  return items;
}

}  // namespace zandrel::completion
