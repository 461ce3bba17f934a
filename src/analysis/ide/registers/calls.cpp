// Statements of build code that change the model: creations, map creation,
// plain assignments, configure and map calls, followed method calls, and
// the lookup of register-model classes.
#include <algorithm>
#include <array>

#include "analysis/ide/completion/completion.h"
#include "analysis/ide/registers/registers.h"
#include "analysis/ide/views/views.h"
#include "analysis/resolve/session.h"

namespace zandrel::registers {

namespace {

using lexer::Token;
using lexer::TokenKind;

// Kind and text must both match, so a string literal or an identifier with the same text is not
// taken for punctuation.
bool calls_punct(const Token& t, std::string_view text) { return t.kind == TokenKind::Punct && t.text == text; }

constexpr std::string_view kCallsConditionNote = "made under a condition";

// A pair is removed only when the first parenthesis closes at the very last token: "((x))" becomes
// "x", while "(a) + (b)" stays whole because its first group ends early. "()" becomes empty, which
// the caller has to handle.
std::span<const Token> calls_strip_parens(std::span<const Token> s) {
  while (s.size() >= 2 && calls_punct(s.front(), "(") && views::bracket_group_end(s, 0) == s.size())
    s = s.subspan(1, s.size() - 2);
  return s;
}

// Builds a list of formal names in declaration order. Callers pick a formal by its index in this
// list, so reordering or dropping a name shifts the meaning of every index used with it.
std::vector<std::string> calls_names(std::initializer_list<std::string_view> names) {
  std::vector<std::string> out;
  for (std::string_view n : names) out.emplace_back(n);
  return out;
}

// The declared class of a member declaration, through typedefs.
std::optional<world::ItemRef> calls_declared_class(const world::World& w, std::optional<world::ItemRef> decl) {
  // Resolves the declaration's type to a scope, then follows a typedef to what it stands for. A
  // typedef that cannot be followed is kept and still has to pass the class test below, so callers
  // get a class or none.
  if (!decl) return std::nullopt;
  auto scope = resolve::member_scope_of(w, decl->unit, decl->item);
  if (!scope) return std::nullopt;
  if (world::item(w, scope->unit, scope->item).kind == ast::ItemKind::Typedef) {
    if (auto t = resolve::follow_typedef(w, scope->unit, scope->item)) scope = t;
  }
  if (!resolve::is_class_kind(world::item(w, scope->unit, scope->item).kind)) return std::nullopt;
  return scope;
}

// A method body written outside its class is not nested in it, so its class is looked up through
// the body first. The enclosing class serves for in-class methods and as the fallback.
std::optional<world::ItemRef> calls_method_class(const world::World& w, world::UnitId unit, ast::ItemId item) {
  if (world::item(w, unit, item).flags & ast::ItemFlags::kOutOfBlock)
    if (auto c = resolve::class_of_method_body(w, unit, item)) return c;
  return resolve::enclosing_class(w, unit, item);
}

// Creation of an object of `cls` named from `args` or the target.
void calls_create(ModelBuilder& b, const AssignTarget& target, world::ItemRef cls, std::span<const ArgValue> args,
                  bool factory, LocalTable& locals, ScopeKind scope, std::uint32_t scope_index, bool cond,
                  Span location) {
  // A string as the first argument names the object, so `r = new("ctrl")` makes "ctrl". When the
  // first argument is missing or did not evaluate to a string, the assignment target's name is
  // used.
  std::string name = target.name;
  if (!args.empty() && args.front().value.kind == ModelValue::Kind::String) name = args.front().value.text;
  // A class with no recognised base adds nothing to the model and leaves the target unbound.
  const auto kind = class_kind(*b.world, cls);
  if (!kind) return;
  std::vector<std::string> notes;
  if (cond) notes.emplace_back(kCallsConditionNote);
  ObjectRef made;
  if (*kind == "block") {
    ModelBlock blk;
    blk.name = std::move(name);
    blk.notes = std::move(notes);
    blk.location = location;
    blk.class_ref = cls;
    b.blocks.push_back(std::move(blk));
    made = {ObjectKind::Block, static_cast<std::uint32_t>(b.blocks.size() - 1)};
  } else if (*kind == "field") {
    ModelField f;
    f.name = std::move(name);
    f.notes = std::move(notes);
    f.location = location;
    b.fields.push_back(std::move(f));
    made = {ObjectKind::Field, static_cast<std::uint32_t>(b.fields.size() - 1)};
  } else if (*kind == "regfile") {
    ModelRegFile rf;
    rf.name = std::move(name);
    rf.class_ref = cls;
    b.regfiles.push_back(std::move(rf));
    made = {ObjectKind::RegFile, static_cast<std::uint32_t>(b.regfiles.size() - 1)};
  } else if (*kind == "register" || *kind == "memory") {
    const bool memory = *kind == "memory";
    // The arguments of a factory `create` are not the constructor's, so none are passed on, and
    // the sizes come from what the constructor itself says: its defaults and its `super.new` call.
    auto sizes = constructor_sizes(b, cls, factory ? std::span<const ArgValue>() : args, memory, 0);
    ModelRegister r;
    r.n_bits = std::move(sizes.first);
    r.size = std::move(sizes.second);
    r.name = std::move(name);
    r.notes = std::move(notes);
    r.class_ref = cls;
    r.location = location;
    r.is_memory = memory;
    // The index is taken before the push, so it is the new register's own position. A block scope
    // lists that index among its registers; a register file scope only leaves its name on the
    // register.
    const auto index = static_cast<std::uint32_t>(b.registers.size());
    if (scope == ScopeKind::RegFile) r.regfile = b.regfiles[scope_index].name;
    b.registers.push_back(std::move(r));
    if (scope == ScopeKind::Block) b.blocks[scope_index].registers.push_back(index);
    made = {ObjectKind::Register, index};
  } else {
    return;
  }
  bind_target(b, target, scope, scope_index, locals, made);
}

// A create_map(...) right side; false when the right side is no such call.
bool calls_create_map(ModelBuilder& b, const AssignTarget& target, std::span<const Token> right, world::UnitId unit,
                      ast::ItemId item, LocalTable& locals, ScopeKind scope, std::uint32_t scope_index) {
  // The call must be the whole right side: the group opened after `create_map` has to end at the
  // last token. Otherwise the result is false and the caller goes on to treat the statement as a
  // plain assignment.
  std::size_t at = 0;
  while (at < right.size() && right[at].text != "create_map") ++at;
  if (at + 1 >= right.size() || !calls_punct(right[at + 1], "(") ||
      views::bracket_group_end(right, at + 1) != right.size())
    return false;
  std::optional<std::uint32_t> owner;
  // No receiver, or exactly `this.`, means the object being built, which can own a map only if it
  // is a block. Anything else before the name is resolved as an object and must be a block too.
  const bool self = at == 0 || (at == 2 && right[0].kind == TokenKind::Keyword && right[0].text == "this" &&
                                calls_punct(right[1], "."));
  if (self) {
    if (scope == ScopeKind::Block) owner = scope_index;
  } else {
    auto receiver = right.first(at);
    if (!receiver.empty() && calls_punct(receiver.back(), ".")) receiver = receiver.first(receiver.size() - 1);
    if (auto o = resolve_object(b, receiver, locals, scope, scope_index); o && o->kind == ObjectKind::Block)
      owner = o->index;
  }
  // The statement was recognised even though its block is unknown, so true keeps the caller from
  // evaluating it as a plain assignment. No map is made.
  if (!owner) return true;
  const auto args = argument_values(b, right, at + 1, unit, item, locals);
  static const std::vector<std::string> kFormals =
      calls_names({"name", "base_addr", "n_bytes", "endian", "byte_addressing"});
  ModelMap m;
  const auto name = argument_value(args, kFormals, 0);
  m.name = name && name->kind == ModelValue::Kind::String ? name->text : target.name;
  // An argument that was not given is represented by the formal's own name as text, so it stays
  // visibly unknown instead of turning into a number.
  m.base_addr = argument_value(args, kFormals, 1).value_or(ModelValue::of_text("base_addr"));
  m.n_bytes = argument_value(args, kFormals, 2).value_or(ModelValue::of_text("n_bytes"));
  // The endian value may arrive as a number or as an enum name left as text. The name is compared
  // with its package prefix removed, which is 9 characters long. Without the argument, `is_fifo`
  // keeps its default.
  if (const auto endian = argument_value(args, kFormals, 3)) {
    if (endian->is_number()) {
      m.is_fifo = endian->number == 3 || endian->number == 4;
    } else if (endian->kind == ModelValue::Kind::Text) {
      std::string_view t = endian->text;
      if (t.starts_with("uvm_pkg::")) t.remove_prefix(9);
      m.is_fifo = t == "UVM_BIG_FIFO" || t == "UVM_LITTLE_FIFO";
    }
  }
  m.byte_addressing = argument_value(args, kFormals, 4).value_or(ModelValue::of_number(1));
  m.block = *owner;
  m.location = right[at].span;
  const auto index = static_cast<std::uint32_t>(b.maps.size());
  b.maps.push_back(std::move(m));
  b.blocks[*owner].maps.push_back(index);
  // A block's first map becomes its default, and later ones leave that choice alone. A
  // `set_default_map` call handled in `configure_call` can still replace it.
  if (!b.blocks[*owner].default_map) b.blocks[*owner].default_map = index;
  bind_target(b, target, scope, scope_index, locals, ObjectRef{ObjectKind::Map, index});
  return true;
}

// An object on the right side makes the target another name for it, and no value is evaluated.
// Only when no object is found is the right side treated as a value.
void calls_plain(ModelBuilder& b, const AssignTarget& target, std::span<const Token> right, world::UnitId unit,
                 ast::ItemId item, LocalTable& locals, ScopeKind scope, std::uint32_t scope_index, bool cond) {
  if (auto o = resolve_object(b, right, locals, scope, scope_index)) {
    bind_target(b, target, scope, scope_index, locals, *o);
    return;
  }
  // Values are tracked for locals and for names that already have a binding; an assignment to any
  // other name is ignored.
  if (!target.is_local && !locals.bindings.contains(target.key)) return;
  ModelValue v = evaluate(b, right, unit, item, locals);
  if (v.is_number()) {
    const auto w = locals.widths.find(target.key);
    // The value is cut to the target's declared width: 0x1F assigned to a 4-bit variable becomes
    // 0x1F & 0xF = 15. Widths of 128 and more are skipped, since shifting a 128-bit value by its
    // full width is undefined.
    if (w != locals.widths.end() && w->second < 128) v.number &= (U128{1} << static_cast<unsigned>(w->second)) - 1;
  }
  assign_value(locals, target.key, std::move(v), cond);
}

// Raises the condition depth around a followed call under a condition.
class CallsConditionScope {
 public:
  // The destructor takes back exactly what the constructor added, on whichever path the scope is
  // left. Copying is deleted because a copy would lower the depth a second time.
  CallsConditionScope(ModelBuilder& b, bool raise) : b_(b), raise_(raise) { b_.condition_depth += raise_ ? 1 : 0; }
  ~CallsConditionScope() { b_.condition_depth -= raise_ ? 1 : 0; }
  CallsConditionScope(const CallsConditionScope&) = delete;
  CallsConditionScope& operator=(const CallsConditionScope&) = delete;

 private:
  ModelBuilder& b_;
  bool raise_;
};

// Runs `method` of `cls`, found along its chain from link `from`.
void calls_follow(ModelBuilder& b, std::optional<world::ItemRef> cls, std::string_view method,
                  std::span<const ArgValue> values, std::span<const ArgRef> refs, ScopeKind scope,
                  std::uint32_t scope_index, std::uint32_t depth, bool cond, std::size_t from = 0) {
  // An unknown class or method is skipped silently and the model stays as it was. The walk runs
  // one level deeper than the caller, on the scope passed in, so the method acts on that object.
  if (!cls) return;
  const auto found = find_method(*b.world, *cls, method, from);
  if (!found) return;
  CallsConditionScope raise(b, cond);
  walk_build(b, *found, values, refs, scope, scope_index, depth + 1);
}

void calls_on_map(ModelBuilder& b, std::uint32_t map, std::string_view method, std::span<const ArgValue> values,
                  std::span<const ArgRef> refs, bool cond, Span location) {
  if (method == "add_reg" || method == "add_mem") {
    // This list is not static like the others because its first name depends on the method: `rg`
    // for `add_reg`, `mem` for `add_mem`.
    const auto formals = calls_names({method == "add_reg" ? "rg" : "mem", "offset", "rights", "unmapped", "frontdoor"});
    const auto reg = argument_object(refs, formals, 0);
    // Memories are stored as registers with `is_memory` set, so the same object kind is right for
    // both methods.
    if (!reg || reg->kind != ObjectKind::Register) return;
    RegisterEntry e;
    e.offset = argument_value(values, formals, 1).value_or(ModelValue::of_text("offset"));
    if (const auto rights = argument_value(values, formals, 2)) e.rights = value_text(*rights);
    // Only a number other than 0 marks the entry unmapped; a value that stayed text counts as
    // false.
    if (const auto unmapped = argument_value(values, formals, 3)) e.unmapped = unmapped->is_number() && unmapped->number != 0;
    if (cond) e.notes.emplace_back("added under a condition");
    e.index = reg->index;
    e.location = location;
    b.maps[map].entries.emplace_back(std::move(e));
  } else if (method == "add_submap") {
    static const auto formals = calls_names({"child_map", "offset"});
    const auto child = argument_object(refs, formals, 0);
    // A map has at most one parent, so a child that already has one is refused, as is a map added
    // to itself.
    if (!child || child->kind != ObjectKind::Map || child->index == map || b.maps[child->index].parent) return;
    std::optional<std::uint32_t> up = map;
    // Walks from the receiving map up through its parents to keep the maps a tree. If A already
    // sits in B, then `A.add_submap(B)` climbs from A to B, meets the child and is dropped. A
    // chain too long for the step limit is dropped as well.
    for (int n = 0; up; ++n) {
      if (n > 65 || *up == child->index) return;
      up = b.maps[*up].parent ? std::optional(b.maps[*up].parent->first) : std::nullopt;
    }
    const ModelValue offset = argument_value(values, formals, 1).value_or(ModelValue::of_text("offset"));
    // The offset is stored twice, in the child's parent link and in the parent's entry. Any change
    // has to reach both, as `set_base_addr` below does.
    b.maps[child->index].parent = std::pair(map, offset);
    b.maps[map].entries.emplace_back(SubmapEntry{offset, child->index, location});
    // Counts how many maps of the child's block have been placed in this map; the key is the
    // parent map and that block, not the child map.
    ++b.submap_counts[{map, b.maps[child->index].block}];
  } else if (method == "set_base_addr") {
    static const auto formals = calls_names({"offset"});
    const ModelValue v = argument_value(values, formals, 0).value_or(ModelValue::of_text("offset"));
    ModelMap& m = b.maps[map];
    // A map without a parent takes the value as its base address. For a submap the value replaces
    // its offset in the parent instead, and its own `base_addr` is left untouched.
    if (!m.parent) {
      m.base_addr = v;
      return;
    }
    m.parent->second = v;
    for (MapEntry& e : b.maps[m.parent->first].entries)
      if (auto* s = std::get_if<SubmapEntry>(&e); s && s->map == map) s->offset = v;
  }
}

void calls_on_field(ModelBuilder& b, std::uint32_t index, std::string_view method, std::span<const ArgValue> values) {
  ModelField& f = b.fields[index];
  // These calls only leave a note; the reset and access recorded by `configure` keep their values.
  if (method == "set_reset" || method == "set_access") {
    f.notes.push_back("changed later by " + std::string(method));
    return;
  }
  if (method != "configure") return;
  static const auto formals = calls_names({"parent", "size", "lsb_pos", "access", "volatile", "reset", "has_reset",
                                           "is_rand", "individually_accessible"});
  const auto size = argument_value(values, formals, 1);
  const auto lsb = argument_value(values, formals, 2);
  // Each `configure` overwrites the earlier size, position, access and flags, and clears those
  // whose argument is absent or unusable. Notes are kept and accumulate.
  f.size = size ? value_number(*size) : std::nullopt;
  f.lsb_pos = lsb ? value_number(*lsb) : std::nullopt;
  const auto access = argument_value(values, formals, 3);
  f.access = access ? std::optional(value_text(*access)) : std::nullopt;
  // The result has three states: true, false, or none when the argument is absent or not a number.
  const auto flag = [&](std::size_t i) -> std::optional<bool> {
    const auto v = argument_value(values, formals, i);
    if (!v || !v->is_number()) return std::nullopt;
    return v->number != 0;
  };
  f.is_volatile = flag(4);
  f.has_reset = flag(6);
  const auto reset = argument_value(values, formals, 5);
  f.reset.reset();
  // Only a `has_reset` known to be 0 suppresses the reset value; an unknown flag still lets it
  // through. A numeric reset is cut to the field's size, so 0xFF in a 4-bit field is recorded as
  // 0xF.
  if (f.has_reset != std::optional(false) && reset) {
    if (reset->is_number()) {
      U128 v = reset->number;
      if (f.size && *f.size < 128) v &= (U128{1} << static_cast<unsigned>(*f.size)) - 1;
      f.reset = wide::hex_text(v);
    } else if (reset->kind == ModelValue::Kind::Text && reset->text == "'1") {
      // `'1` fills the whole field, so it has no value until the size is known; without a size the
      // reset stays empty.
      if (f.size) f.reset = all_ones_text(*f.size, false);
    } else if (reset->kind == ModelValue::Kind::Text && reset->text == "'0") {
      f.reset = wide::hex_text(0);
    } else {
      f.notes.emplace_back("reset not constant");
      f.reset = value_text(*reset);
    }
  }
  // Only an argument that was given but is not a number earns the note; an absent one does not.
  if ((size && !size->is_number()) || (lsb && !lsb->is_number())) f.notes.emplace_back("size or position not constant");
}

}  // namespace

// Finds a register's width, or a memory's size and width, by carrying the arguments up through
// each constructor's `super.new` call to a recognised base class. With `new(string name);
// super.new(name, 32, 0)`, creating it by `new("ctrl")` passes "ctrl", 32 and 0 to the base, and
// the width is 32. Where the trail ends early, the result is the placeholder texts "n_bits" and
// "size".
std::pair<ModelValue, std::optional<ModelValue>> constructor_sizes(ModelBuilder& b, world::ItemRef cls,
                                                                   std::span<const ArgValue> args, bool is_memory,
                                                                   std::uint32_t depth,
                                                                   std::optional<world::ItemRef> view) {
  std::pair<ModelValue, std::optional<ModelValue>> out{ModelValue::of_text("n_bits"), std::nullopt};
  if (is_memory) out.second = ModelValue::of_text("size");
  if (depth > 16) return out;
  const world::World& w = *b.world;
  const ast::Item& c = world::item(w, cls.unit, cls.item);
  // The recognised base ends the climb, and the arguments now are those its own constructor
  // receives. The order differs by kind: the second argument is the size for a memory but the
  // width for a register.
  if (kind_of_base_name(c.name.view())) {
    if (is_memory) {
      static const auto formals = calls_names({"name", "size", "n_bits"});
      if (auto n = argument_value(args, formals, 2)) out.first = std::move(*n);
      if (auto s = argument_value(args, formals, 1)) out.second = std::move(*s);
    } else {
      static const auto formals = calls_names({"name", "n_bits", "has_coverage"});
      if (auto n = argument_value(args, formals, 1)) out.first = std::move(*n);
    }
    return out;
  }
  // The class the climb started from is handed along unchanged, so each base is resolved from its
  // point of view and not from that of the class just reached.
  const world::ItemRef seen = view.value_or(cls);
  const auto base = resolve::base_class_from(w, seen, cls);
  const auto members = completion::scope_members(w, cls.unit, cls.item);
  auto ctor = find_constructor(members, w);
  // A class without its own constructor adds nothing, so the same arguments go on to its base.
  if (!ctor) return base ? constructor_sizes(b, *base, args, is_memory, depth + 1, seen) : out;
  // A prototype has no statements, so both the formals and the `super.new` call are read from the
  // body; without a body the placeholders stand.
  if (world::item(w, ctor->unit, ctor->item).flags & ast::ItemFlags::kPrototype) {
    ctor = resolve::body_of_prototype(w, ctor->unit, ctor->item);
    if (!ctor) return out;
  }
  LocalTable formals;
  std::size_t next = 0;
  const auto& items = world::unit(w, ctor->unit).ast->items;
  for (ast::ItemId id : items[ctor->item].children) {
    const ast::Item& f = items[id];
    if (f.kind != ast::ItemKind::Argument || f.name.empty()) continue;
    // Each formal takes, in this order, an argument given by its name, the next unnamed argument,
    // its default, or its own name as text. For formals `name, n` and the call `("r", .n(8))`,
    // `name` gets "r" and `n` gets 8. A default is evaluated with the formals bound so far, so it
    // may use earlier ones.
    std::optional<ModelValue> v;
    for (const ArgValue& a : args)
      if (a.name && *a.name == f.name.view()) v = a.value;
    if (!v) {
      while (next < args.size() && args[next].name) ++next;
      if (next < args.size()) v = args[next++].value;
    }
    if (!v && !f.value_text().empty()) v = evaluate_text(b, f.value_text().view(), ctor->unit, ctor->item, formals);
    if (!v) v = ModelValue::of_text(std::string(f.name.view()));
    formals.bindings.insert_or_assign(std::string(f.name.view()), Binding(std::move(*v)));
  }
  const auto tokens = item_tokens(b, ctor->unit, ctor->item);
  // The first `super.new(` in the body decides, whatever condition it stands under. Its arguments
  // are evaluated with the formals just bound, which is how the caller's values reach the base.
  for (std::size_t i = 0; i + 3 < tokens.size(); ++i) {
    if (tokens[i].kind == TokenKind::Keyword && tokens[i].text == "super" && calls_punct(tokens[i + 1], ".") &&
        tokens[i + 2].kind == TokenKind::Keyword && tokens[i + 2].text == "new" && calls_punct(tokens[i + 3], "(")) {
      const auto passed = argument_values(b, tokens, i + 3, ctor->unit, ctor->item, formals);
      return base ? constructor_sizes(b, *base, passed, is_memory, depth + 1, seen) : out;
    }
  }
  return out;
}

// Tries the forms of a right side from the most specific to the least: `new`, a factory create,
// `create_map`, then a plain object or value. The order matters because the plain case accepts
// whatever is left.
void assignment_statement(ModelBuilder& b, const AssignTarget& target, std::span<const Token> right,
                          world::UnitId unit, ast::ItemId item, LocalTable& locals, ScopeKind scope,
                          std::uint32_t scope_index, bool cond, Span location) {
  right = calls_strip_parens(right);
  if (right.empty()) return;
  const world::World& w = *b.world;
  if (right[0].kind == TokenKind::Keyword && right[0].text == "new") {
    std::vector<ArgValue> args;
    if (right.size() > 1 && calls_punct(right[1], "(")) args = argument_values(b, right, 1, unit, item, locals);
    // `new` does not name a class, so the class comes from the target's declared type; without
    // one, nothing is created.
    if (auto cls = calls_declared_class(w, target.declaration))
      calls_create(b, target, *cls, args, false, locals, scope, scope_index, cond, location);
    return;
  }
  const auto create = std::find_if(right.begin(), right.end(), [](const Token& t) { return t.text == "create"; });
  if (create != right.end()) {
    const auto at = static_cast<std::size_t>(create - right.begin());
    // The shape wanted is `T::type_id::create(`. In `ctrl_reg::type_id::create("c")`, `create` is
    // token 4 and the class name is token 4 - 4 = 0. Another call that happens to be named
    // `create` falls through to the later cases.
    if (at >= 4 && at + 1 < right.size() && calls_punct(right[at + 1], "(") && calls_punct(right[at - 1], "::") &&
        right[at - 2].text == "type_id" && calls_punct(right[at - 3], "::")) {
      std::size_t t = at - 4;
      if (calls_punct(right[t], ")")) {
        // T #( ... ): match the parameter list backwards.
        int depth = 0;
        std::size_t k = t + 1;
        while (k > 0) {
          --k;
          if (calls_punct(right[k], ")")) ++depth;
          if (calls_punct(right[k], "(") && --depth == 0) break;
        }
        // In `my_reg #(8)::type_id::create(...)` the scan starts at the ")" in token 4 and stops
        // at the "(" in token 2; token 1 is "#", so the name is token 0. Without a "#", the index
        // is set past the end, which rejects the form.
        t = k >= 2 && calls_punct(right[k - 1], "#") ? k - 2 : right.size();
      }
      if (t < right.size()) {
        std::optional<world::ItemRef> cls;
        if (right[t].kind == TokenKind::Ident) {
          if (auto r = views::resolve_reference_at(w, unit, right[t].span)) {
            cls = r;
            if (world::item(w, r->unit, r->item).kind == ast::ItemKind::Typedef)
              cls = resolve::follow_typedef(w, r->unit, r->item);
          }
        }
        // When the written name does not resolve, or is a typedef that cannot be followed, the
        // target's declared class stands in for it.
        if (!cls) cls = calls_declared_class(w, target.declaration);
        const auto args = argument_values(b, right, at + 1, unit, item, locals);
        if (cls) calls_create(b, target, *cls, args, true, locals, scope, scope_index, cond, location);
        return;
      }
    }
  }
  if (calls_create_map(b, target, right, unit, item, locals, scope, scope_index)) return;
  calls_plain(b, target, right, unit, item, locals, scope, scope_index, cond);
}

// Applies a method call to the model according to its receiver: the object being built, `super`,
// or another object that the receiver's tokens resolve to. Known library methods are handled
// directly, and other methods on blocks and register files are followed into their bodies.
void configure_call(ModelBuilder& b, std::span<const Token> receiver, std::string_view method,
                    std::span<const ArgValue> values, std::span<const ArgRef> refs, world::UnitId unit,
                    ast::ItemId item, LocalTable& locals, ScopeKind scope, std::uint32_t scope_index,
                    std::uint32_t depth, bool cond, Span location) {
  const world::World& w = *b.world;
  if (!receiver.empty() && calls_punct(receiver.back(), ".")) receiver = receiver.first(receiver.size() - 1);
  const bool self = receiver.empty() || (receiver.size() == 1 && receiver[0].text == "this");
  if (self) {
    if (method == "set_default_map") {
      if (scope != ScopeKind::Block || refs.empty() || !refs.front().object) return;
      if (refs.front().object->kind == ObjectKind::Map) b.blocks[scope_index].default_map = refs.front().object->index;
      return;
    }
    if (method == "lock_model") {
      // Only an unconditional lock on block 0, the top that `build_model` starts from, locks the
      // model; locks on inner blocks are ignored.
      if (scope == ScopeKind::Block && scope_index == 0 && !cond) b.locked = true;
      return;
    }
    std::optional<world::ItemRef> cls;
    // The search starts at the class of the object itself, not at the class holding this
    // statement, so an override in a derived class is found. The holding class is used only when
    // the object's class is not known.
    if (scope == ScopeKind::Block) cls = b.blocks[scope_index].class_ref;
    else if (scope == ScopeKind::RegFile && b.regfiles[scope_index].class_ref) cls = b.regfiles[scope_index].class_ref;
    else cls = calls_method_class(w, unit, item);
    calls_follow(b, cls, method, values, refs, scope, scope_index, depth, cond);
    return;
  }
  if (receiver.size() == 1 && receiver[0].text == "super") {
    // Along the holder's own chain, which binds a mixin's base.
    const auto holder = calls_method_class(w, unit, item);
    if (!holder) return;
    // Starting at link 1 passes over the holder's own method. Otherwise a `build` that calls
    // `super.build()` would find itself again.
    calls_follow(b, holder, method, values, refs, scope, scope_index, depth, cond, 1);
    return;
  }
  const auto object = resolve_object(b, receiver, locals, scope, scope_index);
  if (!object) return;
  switch (object->kind) {
    case ObjectKind::Block:
      if (method == "build" || method == "build_phase") {
        build_of(b, object->index, b.blocks[object->index].class_ref, values, refs, depth + 1);
      } else if (method != "configure" && method != "lock_model" && method != "add_hdl_path" &&
                 method != "clear_hdl_path" && method != "set_hdl_path_root") {
        // The followed method runs with the receiver as its scope, so whatever it creates belongs
        // to that block and not to the caller's.
        calls_follow(b, b.blocks[object->index].class_ref, method, values, refs, ScopeKind::Block, object->index,
                     depth, cond);
      }
      return;
    case ObjectKind::Register: {
      ModelRegister& r = b.registers[object->index];
      // A register's `build` is not walked here; its arguments are saved and the register is
      // marked as built.
      if (method == "build") {
        r.build_args = std::vector<ArgValue>(values.begin(), values.end());
        r.built = true;
      } else if (method == "configure") {
        static const auto formals = calls_names({"blk_parent", "regfile_parent", "hdl_path"});
        if (auto rf = argument_object(refs, formals, 1); rf && rf->kind == ObjectKind::RegFile)
          r.regfile = b.regfiles[rf->index].name;
      }
      return;
    }
    case ObjectKind::Map:
      calls_on_map(b, object->index, method, values, refs, cond, location);
      return;
    case ObjectKind::Field:
      calls_on_field(b, object->index, method, values);
      return;
    case ObjectKind::RegFile: {
      if (method == "configure") return;
      auto cls = b.regfiles[object->index].class_ref;
      // A register file with no recorded class gets it from the declaration of the last identifier
      // in the receiver: for `rf[0]` that is `rf`, looked up in the class of the current method.
      if (!cls) {
        const auto holder = calls_method_class(w, unit, item);
        const auto last = std::find_if(receiver.rbegin(), receiver.rend(),
                                       [](const Token& t) { return t.kind == TokenKind::Ident; });
        if (holder && last != receiver.rend())
          cls = calls_declared_class(w, resolve::lookup_member(w, holder->unit, holder->item, last->view()));
      }
      calls_follow(b, cls, method, values, refs, ScopeKind::RegFile, object->index, depth, cond);
      return;
    }
  }
}

// The first class along the chain with a recognised name decides the kind, so user classes on the
// way are passed over. The chain is cut at 33 classes, and none means this is not a register-model
// class.
std::optional<std::string_view> class_kind(const world::World& w, world::ItemRef cls) {
  for (const world::ItemRef& at : resolve::chain_classes(w, cls, 33)) {
    if (auto k = kind_of_base_name(world::item(w, at.unit, at.item).name.view())) return k;
  }
  return std::nullopt;
}

// Runs the build of `top` as block 0, without arguments, then moves the collected lists out.
// Blocks, maps and registers refer to one another by index, so the lists must keep their order.
RegisterModel build_model(const world::World& w, world::ItemRef top) {
  ModelBuilder b(w, top, std::string(world::item(w, top.unit, top.item).name.view()));
  build_of(b, 0, top, {}, {}, 0);
  RegisterModel m;
  m.blocks = std::move(b.blocks);
  m.registers = std::move(b.registers);
  m.maps = std::move(b.maps);
  m.submap_counts = std::move(b.submap_counts);
  m.stop_reason = std::move(b.stop_reason);
  return m;
}

}  // namespace zandrel::registers
