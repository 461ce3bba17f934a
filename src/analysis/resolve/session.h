// Name resolution: which declaration a name written at a place of a compile
// unit denotes. Every answer is an optional `ItemRef`; not found is the empty
// optional. Resolution reads one immutable World and keeps its only state per
// thread: the resolve session with its name memo, the base-class memo and the
// nesting counters of base-class and typedef walks.
#ifndef ZANDREL_ANALYSIS_RESOLVE_SESSION_H
#define ZANDREL_ANALYSIS_RESOLVE_SESSION_H

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/world/world.h"

namespace zandrel::resolve {

using world::ItemRef;
using world::UnitId;
using OptRef = std::optional<ItemRef>;

// The walk limits.
inline constexpr std::uint32_t kMaxScopes = 256;
inline constexpr std::uint32_t kMaxBaseDepth = 32;
inline constexpr std::uint32_t kMaxTypedefDepth = 32;
inline constexpr std::uint32_t kMaxTypedefHops = 32;
inline constexpr std::uint32_t kMaxDimensionChain = 8;

// ---- Session ----

// Whether this thread has an open session (a name memo).
bool session_open();
// The snapshot id the open session is bound to; none without a session.
std::optional<std::uint64_t> session_world();
// The number of (unit, scope, name) answers the open session memoises; 0
// without a session.
std::size_t session_memo_size();
// The most name answers a session holds at once (its scope lookups and
// upward searches together): about ten megabytes. Past it they are let go
// of and gathered again.
inline constexpr std::size_t kNameMemoLimit = std::size_t{1} << 17;
// Opens a session bound to `world` when none is open; true when it did.
bool begin_session(const world::World& world);
// Drops the name memo and with it the session.
void end_session();

// Held by a query that resolves many names: opens a session when none is
// open and ends it on every way out, but only when it opened it, so a nested
// query never ends its outer query's session.
class session_guard {
 public:
  explicit session_guard(const world::World& world) : opened_(begin_session(world)) {}
  ~session_guard() {
    if (opened_) end_session();
  }
  session_guard(const session_guard&) = delete;
  session_guard& operator=(const session_guard&) = delete;
  bool opened() const { return opened_; }

 private:
  bool opened_;
};

// The per-thread nesting counters (for tests and diagnostics).
std::uint32_t base_class_depth();
std::uint32_t typedef_depth();
bool inside_bind();

struct MemoAnswer {
  enum class State : std::uint8_t { NoSession, Miss, Hit };
  State state = State::NoSession;
  OptRef value;
};
MemoAnswer memo_get_name(const world::World& world, UnitId unit, ast::ItemId scope, std::string_view name);
void memo_entry(UnitId unit, ast::ItemId scope, std::string_view name, OptRef answer);

// ---- Scope walk ----

// A simple name looked up from `scope` outward, through the session memo.
OptRef lookup_name(const world::World& world, UnitId unit, ast::ItemId scope, std::string_view name);
// The scope walk without the memo: own declarations, inherited members,
// explicit then wildcard imports, scope after scope (at most 256), then the
// global level.
OptRef lookup_name_uncached(const world::World& world, UnitId unit, ast::ItemId scope, std::string_view name);

// The first name (segment `segment`) of the declared-type row `row` of
// `unit`, looked up from `scope` as `lookup_name` does, except that the
// declaration typed by `row` is passed over: it is not visible in its own
// type, so in «item item;» and «function void f(item item);» the type is
// what `item` names around the declaration. A row that types no
// declaration, or a copy of a row, is looked up plainly.
OptRef lookup_declared_type(const world::World& world, UnitId unit, const ast::ReferencePath& row,
                            std::size_t segment, ast::ItemId scope);

// Of the name-index entries of (scope, name): one answers itself; of several
// the first that is not a forward declaration, else the first.
std::optional<ast::ItemId> pick_child(const Ast& ast, ast::ItemId scope, std::string_view name);

// ---- Global names and packages ----

OptRef lookup_global(const world::World& world, UnitId unit, std::string_view name);
OptRef lookup_design_element(const world::World& world, UnitId unit, std::string_view name);
OptRef lookup_package(const world::World& world, UnitId unit, std::string_view name);
// The package through which `member` of the packages named `package` is to be
// looked up: the first visible one declaring it, else the first visible one.
OptRef package_member(const world::World& world, UnitId unit, std::string_view package, std::string_view member);

// ---- Members and base classes ----

OptRef lookup_member(const world::World& world, UnitId unit, ast::ItemId scope, std::string_view name,
                     OptRef context = std::nullopt);
// Where a base chain is walked from: a class, and what its own type
// parameters stand for. Seen from itself (its own code, `this`, `super`, a
// class that extends it) they are whatever a specialisation gives them, so
// a base bound through one of them («virtual class comp_base #(type BASE =
// pm) extends BASE») is its default taken as a guess. Seen through a
// specialisation written outside the class («comp_base #(rm) h», a typedef
// of it, a function returning it, or the name alone, which means the
// defaults) they are the values of that list, else their defaults.
struct ChainView {
  ItemRef cls;
  bool specialised = false;
  const ast::Specialisation* specialisation = nullptr;  // in the tree of `specialised_unit`
  UnitId specialised_unit = 0;
  // Where the list names type parameters of another class (`traced #(M)`
  // declared in a class generic over M, reached through a handle of that
  // class): that class and the list it was seen with, then the same for the
  // holder that class was reached through (`a.pool.slot` with both generic).
  // Holders further out are not followed.
  struct Holder {
    bool set = false;
    ItemRef cls{};
    const ast::Specialisation* list = nullptr;  // in the tree of `unit`; none: the defaults
    UnitId unit = 0;
    friend bool operator==(const Holder&, const Holder&) = default;
  };
  std::array<Holder, 2> holders{};
  // The class seen from itself.
  ChainView(ItemRef self) : cls(self) {}  // NOLINT(google-explicit-constructor)
  ChainView(ItemRef seen, const ast::Specialisation* list, UnitId list_unit)
      : cls(seen), specialised(true), specialisation(list), specialised_unit(list_unit) {}
  friend bool operator==(const ChainView&, const ChainView&) = default;
};
struct ChainViewHash {
  std::size_t operator()(const ChainView& v) const noexcept {
    const std::uint64_t a = (std::uint64_t{v.cls.unit} << 32) | v.cls.item;
    const auto list = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(v.specialisation));
    const std::uint64_t b = list ^ (std::uint64_t{v.specialised_unit} << 1) ^ std::uint64_t{v.specialised};
    std::uint64_t outer = 0;
    for (const ChainView::Holder& h : v.holders)
      outer = (outer << 1) ^ static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(h.list)) ^
              (std::uint64_t{h.set} << 63) ^ std::uint64_t{h.cls.item};
    return std::hash<std::uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull) ^ (outer * 0xC2B2AE3D27D4EB4Full));
  }
};
// The view of class `cls` written with the value list `list` (none: the
// defaults) outside its own body. Where no base of its chain is bound
// through its own parameters the list changes nothing, and that is the
// class seen from itself, so that such views share one chain.
ChainView specialised_view(const world::World& world, ItemRef cls, const ast::Specialisation* list, UnitId list_unit);
// `name` declared in class `cls` or in one of its bases, the chain walked as
// `view` sees it (the class itself when none is given).
OptRef class_member(const world::World& world, UnitId unit, ast::ItemId cls, std::string_view name,
                    std::uint32_t start_depth, std::optional<ChainView> view = std::nullopt);
// The class the extends clause of `cls` names; none when the clause names
// no class, so also for a class whose base is one of its own type
// parameters (see `base_link`).
OptRef base_class(const world::World& world, UnitId unit, ast::ItemId cls);
// One step of the base chain of `view` (the class whose chain is walked):
// the base of `cls`, a class of that chain. That is what `base_class`
// answers, or, for a class whose base is one of its own type parameters
// («class C #(type BASE = uvm_component) extends BASE», UVM's
// `uvm_reg_sequence`), the class the parameter stands for as the chain below
// `cls` binds it. A parameter the chain leaves open (the view is the generic
// class itself) takes its default, marked as a guess.
struct BaseLink {
  OptRef cls;
  bool guessed = false;
  // The base is a type parameter's binding, with the value list written
  // with the bound type (`uvm_sequence #(uvm_reg_item)`), which binds the
  // base's own parameters.
  bool through_parameter = false;
  const ast::Specialisation* specialisation = nullptr;  // in the tree of `specialised_unit`
  UnitId specialised_unit = 0;
  // With `guessed`: the type parameter of `view` whose default the guess
  // took, when the chain leaves one open.
  OptRef open{};
};
BaseLink base_link(const world::World& world, const ChainView& view, ItemRef cls);
// One class of the base chain of a viewing class, with the value list that
// binds its parameters (in the tree of `specialised_unit`): the list written
// after its name in the extends clause below it, or, past a class whose
// base is one of its own type parameters, the list written with the type
// that parameter stands for. A class may come more than once, each time
// bound otherwise («class s2 extends mx #(mx #(bc))»: s2, mx, mx, bc).
struct ChainLink {
  ItemRef cls;
  // This link is a type parameter's default taken as a guess: the chain
  // below leaves the parameter open (the view is the generic class).
  bool guessed = false;
  bool through_parameter = false;
  const ast::Specialisation* specialisation = nullptr;
  UnitId specialised_unit = 0;
  // With `guessed`: the type parameter of the view whose default the guess
  // took, when the chain leaves one open.
  OptRef open{};
};
struct BaseChain {
  std::vector<ChainLink> links;  // the viewing class first
  // The last class has no extends clause. False when a clause names no
  // known class, when a class comes back bound by the same list (a cycle)
  // and past kMaxBaseDepth links.
  bool ended = false;
  // A cycle: the index of the link whose class came back bound by the same
  // list after the last link.
  std::optional<std::size_t> again;
  // Some link is bound through a type parameter of the viewing class, so a
  // view with values (`ChainView::specialised`) may bind it otherwise.
  bool through_view = false;
  // The walk stopped at the number of links asked for: more may follow.
  // Only the resolve files see such a chain; `base_chain` answers whole ones.
  bool cut = false;
  // Whether some link up to `index` (inclusive) is a guess.
  bool guessed_up_to(std::size_t index) const;
  // The index of the first link whose class is `cls`; none when absent.
  std::optional<std::size_t> find(const world::World& world, ItemRef cls) const;
};
// The base chain of `view`: the one walk over a class's bases that member
// lookup, the checks, the views and navigation share. Memoised per session
// by the view.
std::shared_ptr<const BaseChain> base_chain(const world::World& world, const ChainView& view);
// The classes of `base_chain(view)` from link `from` on, at most `limit`.
// Past the last link of a cycle they start over at the link it came back
// to, as a walk from base to base would.
std::vector<ItemRef> chain_classes(const world::World& world, const ChainView& view, std::size_t limit,
                                   std::size_t from = 0);
// The type parameter of `cls` that its extends clause names; none when the
// clause names anything else.
OptRef base_parameter(const world::World& world, ItemRef cls);
// `base_link(...).cls`: for walks that follow guesses, as navigation does.
OptRef base_class_from(const world::World& world, const ChainView& view, ItemRef cls);
// Whether every base of the class is known: each extends clause names a
// class, no link rests on a guess, and the chain ends within the limit.
bool base_chain_known(const world::World& world, UnitId unit, ast::ItemId cls);
// The same for the chain `view` sees.
bool base_chain_known(const world::World& world, const ChainView& view);
// The base-class memo entry of (unit, class): none when absent, else the
// memoised answer. The memo lives as long as the outermost base-class walk
// and holds one answer per class, whatever the depth it was asked at.
std::optional<OptRef> memo_get_base(UnitId unit, ast::ItemId cls);
// Leaves one base-class level: the depth returns to `depth`; at 0 the memo
// is emptied.
void leave_memo_scope(std::uint32_t depth);
// The number of entries in this thread's base-class memo.
std::size_t base_memo_size();
// Steps this thread's name lookups have taken so far (scopes visited, base
// classes and typedefs resolved); never reset: callers take differences.
std::uint64_t lookup_steps();

// ---- Declared types ----

OptRef resolve_type_ref(const world::World& world, UnitId unit, const ast::TypeRef& type);
// What the row of a declared type names, typedefs not followed: what its
// last segment denotes, except that a modport written after its interface
// (`virtual bus_if.drv_mp`, a port `bus_if.mon_mp`) types the handle as the
// interface, whose members it reaches.
OptRef type_row_target(const world::World& world, UnitId unit, const ast::ReferencePath& row);
// The declaration a type's name stands for: typedefs followed to the type
// they name, and a type parameter that nothing overrides (a localparam, a
// parameter of a package or of a generate block, or one of a design
// element's body when the element has a parameter port list) written with a
// struct, union or enum in place followed to that type, as a typedef of it
// would be.
OptRef follow_typedef(const world::World& world, UnitId unit, ast::ItemId item);
// The struct, union or enum written in place as a type parameter's type
// (`parameter type ent_t = struct packed {...}`), overridable or not; none
// for other items.
OptRef inline_parameter_type(const world::World& world, ItemRef param);
// The signal a clocking item samples or drives (`input d2h;` in a clocking
// block: the `d2h` of the scope around it; `input late = gnt`: `gnt`),
// whose type and dimensions are the item's. None for other items, for an
// item written with an expression that is no name and where the name does
// not resolve.
OptRef clocked_signal(const world::World& world, UnitId unit, ast::ItemId item);
OptRef member_scope_of(const world::World& world, UnitId unit, ast::ItemId item);
std::uint32_t dimension_count(const world::World& world, UnitId unit, ast::ItemId item);
// The packed dimensions written after the types along the chain
// `dimension_count` walks («pkt_t [1:0] pair» 1, and a typedef's own).
std::uint32_t packed_dimension_count(const world::World& world, UnitId unit, ast::ItemId item);
// The typedef whose unpacked dimensions the declared type of a data
// declaration, function or typedef adds to its own; none where the chain
// `dimension_count` follows ends.
OptRef dimension_typedef(const world::World& world, ItemRef declared);

// How an unpacked dimension is declared: «[4]» or «[0:3]» fixed, «[]»
// dynamic, «[$]» or «[$:7]» a queue, «[int]», «[*]» or «[key_t]» associative;
// unknown when the brackets cannot be read (a macro wrote the name, a type
// parameter's binding adds the dimension, a name in them does not resolve).
enum class DimensionKind : std::uint8_t { Unknown, Fixed, Dynamic, Queue, Associative };
struct Dimension {
  DimensionKind kind = DimensionKind::Unknown;
  // The index type of an associative dimension written as a type's name
  // («[wait_key]», «[pkg::key_t]»): typedefs followed, a type parameter as
  // it is. None for a built-in or wildcard index and other kinds.
  OptRef key;
  // The index type of an associative dimension as written («wait_key»,
  // «string», «int unsigned»); empty for «[*]» and other kinds.
  SmallStr written;
};
// Unpacked dimension `index` (from 0, outermost first) of a declaration: its
// own dimensions written after its name, then those of the typedef its type
// names, along the chain `dimension_count` walks. Unknown past that chain
// and where the brackets cannot be read.
Dimension dimension_at(const world::World& world, ItemRef declaration, std::uint32_t index);
// The type a `foreach` loop variable or an array method's iterator stands
// for (see `ast::ArrayWalk`): the key type of an associative dimension
// indexed by a type, or the element type of an array whose last dimension
// the iterator walks. None for a numeric index, for an element that is
// itself an array, for other items and where the array is not known.
// `member_scope_of` answers it for such a variable.
OptRef walked_type(const world::World& world, UnitId unit, ast::ItemId item);
// The dimension a `foreach` loop variable walks; none for other items and
// where the array is not known.
std::optional<Dimension> walked_dimension(const world::World& world, UnitId unit, ast::ItemId item);

// ---- Type parameters of classes ----

// Where a use is seen from when its declared type is a class's type
// parameter: a class (the one the use is written in, or the class the member
// was reached through), and the parameter value list `C #(...)` written for
// that class by the declaration that led there, when there is one.
struct TypeView {
  OptRef cls;
  const ast::Specialisation* specialisation = nullptr;  // in the tree of `specialised_unit`
  UnitId specialised_unit = 0;
  // The class's own parameters are not known here: the use is written
  // inside the class (or reached through `this`, `super` or the class's own
  // name), where they stand for whatever a specialisation gives them.
  bool inside = false;
  // Where the list may name type parameters of another class (`traced #(M)`
  // declared in a class generic over M, reached through a handle of that
  // class): the view of that class, which may have one of its own.
  std::shared_ptr<const TypeView> outer;
};
// What a type parameter stands for, or what a written type names: the type
// (typedefs followed), the unpacked dimensions the typedefs on the way add,
// and the value list written with it (`item #(W)`), for its own members.
struct Binding {
  OptRef type;
  // The type is the parameter's default taken as a guess: the use does not
  // see the value (inside the generic class). Navigation may show it; a
  // problem must not rest on it.
  bool guessed = false;
  std::uint32_t dimensions = 0;
  const ast::Specialisation* specialisation = nullptr;
  UnitId specialised_unit = 0;
  bool from_parameter = false;  // the type is a type parameter's binding
  // With `guessed`: the parameter of the viewing class that the chain
  // leaves open and whose default the guess took.
  OptRef open{};
};
// The type that type parameter `param` of a class stands for as seen from
// `view`; with no class in the view, the parameter's default, as a guess.
// No type when neither the chain nor a default gives one.
Binding bind_type_parameter(const world::World& world, const TypeView& view, ItemRef param);
// What type row `row` of `unit` names, through typedefs, with the value list
// written after it or after the type of a typedef on the way.
Binding read_type_row(const world::World& world, UnitId unit, ast::ReferenceId row);
// The view for members reached through `item` whose member scope is `scope`.
TypeView view_through(const world::World& world, ItemRef item, OptRef scope);
// The member scope of what segment `index` of a row denotes, type parameters
// bound as seen from where the row is written (guesses included).
OptRef row_member_scope(const world::World& world, UnitId unit, const ast::ReferencePath& row, std::size_t index);
// The same, saying whether the scope rests on a guessed binding anywhere
// along the row, and the unpacked dimensions a bound type parameter adds to
// what segment `index` denotes.
struct RowScope {
  OptRef scope;
  bool guessed = false;
  std::uint32_t bound_dimensions = 0;
  // The view whose base chain the members of `scope` are looked up along:
  // for `super` the class the row is written in, whose chain binds the
  // base's type parameters; for a class reached through a specialisation
  // («comp_base #(rm) h», `h.`) the class with that list; else `scope`
  // itself.
  std::optional<ChainView> chain_view;
};
RowScope row_member_scope_checked(const world::World& world, UnitId unit, const ast::ReferencePath& row,
                                  std::size_t index);
// Member `name` of the scope that `found` answers, looked up along its
// chain view.
OptRef row_scope_member(const world::World& world, const RowScope& found, std::string_view name);

// ---- Names in generic code that depend on the specialisation ----

// The classes that the specialisations of a generic class bind its type
// parameter `param` to: every value list written for the class outside its
// own body (declarations `gen #(item) g;`, extends clauses, `gen #(item)::`
// prefixes, typedefs), the defaults where a list leaves the parameter out.
// Each class once, in the order found. `complete` is false when some
// specialisation's value is not known (a class, a built-in type or a
// parameter of yet another generic class). `bound` holds each bound class
// with the value list written with it (`uvm_driver #(bus_item)`), once per
// class and list, so that members typed by the bound class's own
// parameters follow its values. For a type parameter of a module or
// interface, the structs and classes its instantiations bind it to (their
// values by name or position, else the default).
struct GenericBindings {
  std::vector<ItemRef> classes;
  std::vector<Binding> bound;
  bool complete = true;
};
GenericBindings generic_bindings(const world::World& world, ItemRef param);
// A name inside a generic class whose meaning depends on what the
// specialisations bind a type parameter of the class to, where plain
// resolution sees only the parameter's default (a guess):
// - a member after '.' of a prefix typed by the parameter (`ITEM it; ...
//   it.data`), or after '::' of the parameter itself (`MON::make`);
// - in a class whose base chain crosses a link bound through the parameter
//   (`class sb #(type BASE = oc) extends BASE`, also a mixin over a mixin),
//   a name declared neither in the code around it nor in the chain before
//   that link: written alone (`status`), after `this.` or after `super.`.
// `entry` is the segment of the row looked up in each bound class; the
// segments after it are members of what it names there. None for every
// other name, and where no specialisation of the class is written.
struct GenericMember {
  ItemRef param;
  GenericBindings bindings;
  std::size_t entry = 0;
  // The name at `entry` is written alone: where a bound class lacks it, the
  // scopes around the generic class answer it.
  bool alone = false;
  OptRef generic_class;
};
std::optional<GenericMember> generic_member(const world::World& world, UnitId unit, const ast::ReferencePath& row,
                                            std::size_t segment);
// What segment `segment` of the row (at or after `use.entry`) names for each
// bound class, each declaration once, in the order of the bindings; `all`
// when it names one for every bound class and the bindings are complete.
struct GenericTargets {
  std::vector<ItemRef> members;
  bool all = false;
};
GenericTargets generic_member_targets(const world::World& world, UnitId unit, const ast::ReferencePath& row,
                                      std::size_t segment, const GenericMember& use);

// ---- Keys of assignment patterns ----

// What the place of an assignment pattern expects it to build: a type
// (typedefs followed) with the unpacked and packed dimensions still to
// fill. With none left the pattern builds one of the type (a struct key by
// key); with some it lists elements, unpacked ones first.
struct ExpectedType {
  ItemRef type;
  std::uint32_t unpacked = 0;
  std::uint32_t packed = 0;
  bool array() const { return unpacked + packed != 0; }
};
// The type pattern `pattern` of the unit's tree is expected to build, from
// its place and, for a pattern inside another, from what the outer one
// expects. None where the place gives no type, a type parameter stands for
// it or its declaration is not known.
std::optional<ExpectedType> expected_type(const world::World& world, UnitId unit, ast::PatternId pattern);
// The type (typedefs followed) of the assignment pattern whose key row is
// `key` (context kind 15), as the key's pattern's place gives it; none when
// that is not known, is an array or a type parameter.
OptRef pattern_type(const world::World& world, UnitId unit, const ast::ReferencePath& key);
// What a pattern's key names: the member of the pattern's struct, else
// what the scope walk finds (a type key, an array's constant index), where
// the pattern's type is not known only a type.
OptRef resolve_pattern_key(const world::World& world, UnitId unit, const ast::ReferencePath& key);

// ---- Reference paths ----

OptRef resolve_path(const world::World& world, UnitId unit, const ast::ReferencePath& row, std::size_t last);
// What segment `last` of a row denotes when segment `entry` is taken to
// denote `found`, a member of the class `owner` binds (with the value list
// written with it); the segments between are walked as `resolve_path`
// walks them.
OptRef resolve_path_from(const world::World& world, UnitId unit, const ast::ReferencePath& row, std::size_t entry,
                         ItemRef found, const Binding& owner, std::size_t last);
OptRef resolve_ref_by_index(const world::World& world, UnitId unit, ast::ReferenceId row, std::size_t last);
std::vector<OptRef> resolve_path_segments(const world::World& world, UnitId unit, ast::ReferenceId row);
OptRef resolve_first_segment(const world::World& world, UnitId unit, const ast::ReferencePath& row,
                             std::size_t segment);
OptRef resolve_member_segment(const world::World& world, ItemRef previous, std::string_view name,
                              std::uint8_t separator, std::uint8_t previous_selects);
OptRef resolve_scoped_first(const world::World& world, UnitId unit, const ast::ReferencePath& row,
                            std::size_t segment);
// For a row of a `randomize() with` block (context kind 8): the class of the
// object randomized, whose members its plain names and `this` denote before
// the caller's scope (names after «local::» are the caller's). None for
// other rows and when the object's class is not known.
OptRef randomized_class(const world::World& world, UnitId unit, const ast::ReferencePath& row);
// For a named binding row «.NAME» of parameter values (context kind 11): the
// class or design element its value list specialises, and the parameter of
// it that the binding names (a class's own parameters only, not a
// localparam). None when either is not known.
OptRef specialised_by(const world::World& world, UnitId unit, const ast::ReferencePath& binding);
OptRef bound_parameter(const world::World& world, UnitId unit, const ast::ReferencePath& binding);

// ---- Enclosing classes and out-of-block methods ----

OptRef enclosing_class(const world::World& world, UnitId unit, ast::ItemId item);
OptRef class_of_method_body(const world::World& world, UnitId unit, ast::ItemId body);
ItemRef prototype_of(const world::World& world, UnitId unit, ast::ItemId item);
OptRef body_of_prototype(const world::World& world, UnitId unit, ast::ItemId prototype);

// ---- Position and identity queries ----

using DeclarationKey = world::DeclKey;
DeclarationKey declaration_key(const world::World& world, UnitId unit, ast::ItemId item);
// Whether two refs are one declaration, as two units may each hold a copy.
bool same_declaration(const world::World& world, ItemRef a, ItemRef b);
std::string qualified_name(const world::World& world, UnitId unit, ast::ItemId item);

// ---- Small item tests shared by the resolve files ----

bool is_class_kind(ast::ItemKind kind);  // class or interface class
bool is_design_element_kind(ast::ItemKind kind);
bool is_subroutine_or_constraint(ast::ItemKind kind);

}  // namespace zandrel::resolve

// ---- Hierarchical paths and bind directives ----

namespace zandrel::resolve {

// One name of a hierarchical instance path with its select text (empty when
// none is written).
struct HierSegment {
  std::string name;
  std::string select;
  friend bool operator==(const HierSegment&, const HierSegment&) = default;
};
// The segments of a dotted path text ("top.u1.u2", "u_arr[2]").
std::vector<HierSegment> split_hierarchical(std::string_view text);

struct BindTargets {
  enum class Kind : std::uint8_t { NoBind, EveryInstance, Instances };
  Kind kind = Kind::NoBind;
  std::vector<ItemRef> instances;  // for Instances
  OptRef target;                   // the target design element, unless NoBind
};

OptRef resolve_hierarchical(const world::World& world, UnitId unit, ast::ItemId scope,
                            std::span<const HierSegment> segments);
BindTargets bind_targets(const world::World& world, UnitId unit, ast::ItemId directive);
OptRef lookup_module(const world::World& world, UnitId unit, ast::ItemId scope, std::string_view name);

// The instance, generate block or named block `name` declared directly in
// a design element that instantiates the one holding `scope`, searched
// level by level at most 8 levels up (IEEE 1800 23.8): the first found.
// Memoised in the session by (design element, name).
OptRef upward_scope(const world::World& world, UnitId unit, ast::ItemId scope, std::string_view name);
// What the first name of a hierarchical path denotes seen from `scope`: an
// instance, generate block or named block found by the scope walk, else a
// design element of that name, else what the upward search finds.
OptRef hierarchical_first(const world::World& world, UnitId unit, ast::ItemId scope, std::string_view name);
// The design element that the bind directive adding `instance` binds into,
// whose scope its connections and parameter values are seen from; none for
// another item or when the target is not known.
OptRef bind_scope(const world::World& world, UnitId unit, ast::ItemId instance);

// Where the scope walk looks up the first name of a row: the row's scope,
// or for a bind directive's connection the design element it binds into.
OptRef first_name_scope(const world::World& world, UnitId unit, const ast::ReferencePath& row);
// Whether the row's first name denotes what it does only through the
// upward search: a name the downward lookup does not know, followed by a
// member (`u_ctrl.state` written inside a sibling of u_ctrl). Which of the
// instantiating elements answers is a guess when there are several.
bool found_upward(const world::World& world, UnitId unit, const ast::ReferencePath& row);

}  // namespace zandrel::resolve

namespace zandrel::resolve {

inline constexpr std::uint32_t kMaxIncludeHops = 70;

// The innermost item of the unit at a byte offset of a file (the end of a
// span counts as inside); through at most 70 include hops when the file's
// own part of the tree offers nothing. The root item 0 stands for none.
ast::ItemId item_at_offset(const world::World& world, UnitId unit, FileId file, std::uint32_t offset,
                           std::uint32_t hops = 0);

}  // namespace zandrel::resolve

#endif  // ZANDREL_ANALYSIS_RESOLVE_SESSION_H
