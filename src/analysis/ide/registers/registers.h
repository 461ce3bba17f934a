// The register model rebuilt from the build code of a register block class,
// and the routines its builder reads build code with.
//
// Layout: registers.cpp (class lookups), walk.cpp (the build-code
// walk, member paths, arguments and bindings), calls.cpp
// (creations, configure and map calls, class kinds), values.cpp (values and
// their texts), scan.cpp (statement ends, widths, literals and
// call arguments), eval.cpp (the constant evaluator and the
// values of locals).
//
// All objects of a model live in plain lists owned by the model or its
// builder and refer to each other by index; nothing is ever removed, so an
// index once handed out stays valid. A builder belongs to one build on one
// thread; the finished `RegisterModel` is immutable and shared by reference
// count.
#ifndef ZANDREL_ANALYSIS_IDE_REGISTERS_REGISTERS_H
#define ZANDREL_ANALYSIS_IDE_REGISTERS_REGISTERS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "analysis/ide/view_tree.h"
#include "analysis/vfs/vfs.h"
#include "analysis/world/world.h"
#include "base/wide.h"
#include "syntax/lexer.h"

namespace zandrel::registers {

// The first of the items that is a function named "new".
std::optional<world::ItemRef> find_constructor(std::span<const world::ItemRef> items, const world::World& world);

// ---- Values, objects and names ----

using U128 = wide::U128;

// The value of an argument or expression in build code: a constant number,
// the text of a string literal without its quotes, or the source text of an
// expression that is no constant (a missing argument reads as its own name,
// such as "offset").
struct ModelValue {
  enum class Kind : std::uint8_t { Number, String, Text };
  Kind kind = Kind::Text;
  U128 number = 0;   // Number only
  std::string text;  // String and Text

  static ModelValue of_number(U128 n) { return {Kind::Number, n, {}}; }
  static ModelValue of_string(std::string s) { return {Kind::String, 0, std::move(s)}; }
  static ModelValue of_text(std::string s) { return {Kind::Text, 0, std::move(s)}; }
  bool is_number() const { return kind == Kind::Number; }
  friend bool operator==(const ModelValue&, const ModelValue&) = default;
};

enum class ObjectKind : std::uint8_t { Block, Register, Map, Field, RegFile };

// A made object: its kind and its index in the list of that kind.
struct ObjectRef {
  ObjectKind kind = ObjectKind::Block;
  std::uint32_t index = 0;
  friend bool operator==(const ObjectRef&, const ObjectRef&) = default;
};

// What a name stands for in build code: a handle to a made object or a value.
using Binding = std::variant<ObjectRef, ModelValue>;

// Names (exact, case-sensitive) to their bindings; inserting a present name
// replaces its binding.
using NameTable = boost::unordered_flat_map<std::string, Binding, ast::NameHash, ast::NameEqual>;

// One argument of a followed call as a value; `name` is set for a named
// argument, .name(value).
struct ArgValue {
  std::optional<std::string> name;
  ModelValue value;
  friend bool operator==(const ArgValue&, const ArgValue&) = default;
};

// One argument of a followed call as the object it denotes, if any.
struct ArgRef {
  std::optional<std::string> name;
  std::optional<ObjectRef> object;
  friend bool operator==(const ArgRef&, const ArgRef&) = default;
};

// The object a walk runs on behalf of: it picks the member table that
// assignments to members go to and the class of calls without receiver.
enum class ScopeKind : std::uint8_t { Block, Register, RegFile };

// ---- Model records ----

struct ModelBlock {
  std::optional<std::uint32_t> default_map;
  std::string name;                     // block 0: the class name
  std::vector<std::uint32_t> maps;      // made by create_map on this block
  std::vector<std::uint32_t> registers;  // made in this block's scope
  std::vector<std::string> notes;
  std::optional<Span> location;  // none for block 0
  NameTable members;
  world::ItemRef class_ref;  // written `class`
};

struct ModelRegister {
  ModelValue n_bits;
  std::optional<ModelValue> size;  // memories only
  std::string name;
  std::vector<std::string> notes;
  std::optional<std::string> regfile;
  std::optional<std::vector<ArgValue>> build_args;  // of the last build call
  std::optional<world::ItemRef> class_ref;
  Span location;
  bool is_memory = false;
  bool built = false;
};

struct RegisterEntry {
  ModelValue offset;
  std::vector<std::string> notes;
  std::string rights = "RW";
  std::uint32_t index = 0;  // the register or memory
  bool unmapped = false;
  Span location;
};

struct SubmapEntry {
  ModelValue offset;
  std::uint32_t map = 0;  // the child map
  Span location;
};

using MapEntry = std::variant<RegisterEntry, SubmapEntry>;

struct ModelMap {
  ModelValue base_addr;
  ModelValue n_bytes;
  ModelValue byte_addressing = ModelValue::of_number(1);
  std::optional<std::pair<std::uint32_t, ModelValue>> parent;  // (parent map, offset)
  std::string name;
  std::vector<MapEntry> entries;
  std::uint32_t block = 0;
  Span location;
  bool is_fifo = false;
};

// Exists only while a model is built.
struct ModelRegFile {
  std::string name;
  NameTable members;
  std::optional<world::ItemRef> class_ref;
};

// Exists only while a model (or one register's fields) is built. The tri-
// states are unset until configured.
struct ModelField {
  std::optional<U128> size;
  std::optional<U128> lsb_pos;
  std::string name;
  std::vector<std::string> notes;
  std::optional<std::string> access;
  std::optional<std::string> reset;  // "{:#x}", or the expression's text
  Span location;
  std::optional<bool> is_volatile;  // written `volatile`
  std::optional<bool> has_reset;
};

// (parent map, block of the child map) to the number of such sub-maps.
using SubmapCounts =
    boost::unordered_flat_map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t,
                              boost::hash<std::pair<std::uint32_t, std::uint32_t>>>;

// The finished model of one top block; block 0 is the top block.
struct RegisterModel {
  std::vector<ModelBlock> blocks;
  std::vector<ModelRegister> registers;  // registers and memories
  std::vector<ModelMap> maps;
  SubmapCounts submap_counts;
  std::optional<std::string> stop_reason;  // "work", "depth" or "objects"
};

// The local state of one walked method.
struct LocalTable {
  NameTable bindings;
  boost::unordered_flat_map<std::string, U128, ast::NameHash, ast::NameEqual> widths;  // declared bit widths
};

inline constexpr std::uint64_t kMaxSteps = 10'000'000;
inline constexpr std::uint64_t kMaxLoopNesting = 32;
inline constexpr std::uint32_t kMaxConstantNesting = 8;

// The state of one build. Created with block 0 (the top block) in place;
// the first five members become the `RegisterModel`.
struct ModelBuilder {
  ModelBuilder(const world::World& world, world::ItemRef top_class, std::string class_name);

  std::vector<ModelBlock> blocks;
  std::vector<ModelRegister> registers;
  std::vector<ModelMap> maps;
  SubmapCounts submap_counts;
  std::optional<std::string> stop_reason;

  std::vector<ModelRegFile> regfiles;
  std::vector<ModelField> fields;
  const world::World* world = nullptr;
  boost::unordered_flat_map<FileId, vfs::TokenList, ast::IdHash> token_cache;
  NameTable register_members;  // shared by every register build scope
  std::uint64_t steps = 0;
  std::uint64_t nesting = 0;          // loop bodies being walked
  std::uint64_t condition_depth = 0;  // followed calls made under a condition
  bool locked = false;
  std::uint32_t constant_nesting = 0;  // package constants and macros being evaluated

  // The objects counted against the object limit: blocks, registers, maps
  // and fields.
  std::size_t object_count() const { return blocks.size() + registers.size() + maps.size() + fields.size(); }
  // The file's tokens through the cache; null when the file has none.
  const vfs::TokenList& tokens_of(FileId file);
};

// "{:#x}" for a number ("0xff", "0x0"); a string's or a text's own text.
std::string value_text(const ModelValue& value);
std::string value_into_text(ModelValue&& value);
std::optional<U128> value_number(const ModelValue& value);
// "{:#x}" of the number whose low `bits` bits are set; all 128 when `bits`
// is 128 or more or `all` is set.
std::string all_ones_text(U128 bits, bool all);

// ---- Reading build code ----
// Token lists are read by kind, text and flags only; a punctuation token
// matches a character when its whole text is that character.

struct NumberLiteral {
  U128 value = 0;
  std::optional<std::uint32_t> width;  // the size written before the "'"
  friend bool operator==(const NumberLiteral&, const NumberLiteral&) = default;
};

// The index just past the statement that starts at `start`, never beyond
// `limit` (at most the token count). A loop or if header belongs to the
// statement of its body, an if's else chain to the if, a begin ... end block
// with its label is one statement, and a macro use ends after its
// arguments (or on its own at a line end).
std::size_t statement_end(std::span<const lexer::Token> tokens, std::size_t start, std::size_t limit);

// The first punctuation `c` outside bracket groups.
std::optional<std::size_t> find_punct(std::span<const lexer::Token> tokens, char c);

// The width in bits of a declared type: int/integer 32, shortint 16,
// longint/time 64, byte 8, and bit/reg/logic by their first packed range
// [a:b] of two number literals; none otherwise.
std::optional<U128> type_width(std::span<const lexer::Token> tokens);

// An integer literal: decimal, or [size]'[s]<base><digits>, with Unicode
// white space and "_" ignored; a sized value is cut to its size. A bad size
// leaves the literal unsized. None for x, z or ? digits, a missing digit
// and a value above 128 bits.
std::optional<NumberLiteral> parse_number(std::string_view text);

// The value bound to formal `index` of `formals`: the argument named like
// it, else the positional argument there unless a named argument stands at
// or before that position. An empty positional argument is none.
std::optional<ModelValue> argument_value(std::span<const ArgValue> args, std::span<const std::string> formals,
                                         std::size_t index);
// The object bound to formal `index`: the argument named like it (whose
// object may be none), else the unnamed argument at that position.
std::optional<ObjectRef> argument_object(std::span<const ArgRef> args, std::span<const std::string> formals,
                                         std::size_t index);

// "register", "memory", "map", "regfile", "block" or "field" for the six UVM
// register base classes (uvm_reg ... uvm_reg_field); none for other names.
std::optional<std::string_view> kind_of_base_name(std::string_view name);

// ---- Constants of build code ----
// Unsigned 128-bit arithmetic over literals, parameters, locals, package
// constants and object-like macros with | ^ & << >> + - * / % and unary ~
// and +. Overflow, a negative difference, division by zero, a shift above
// 127 or anything else not understood leaves an expression as its text.

// The state of one expression parse.
struct ExprCursor {
  ModelBuilder* builder = nullptr;
  std::span<const lexer::Token> tokens;
  std::size_t position = 0;
  std::uint32_t calls = 0;  // operand parses open
  world::UnitId unit = 0;
  ast::ItemId item = 0;  // the walked method
  const LocalTable* locals = nullptr;
};

inline constexpr std::uint32_t kMaxOperandCalls = 200;

// The value of the tokens: a number when every token was read as one
// constant expression, a string for one string literal, a local's copy for
// one name bound locally, else the tokens' text.
ModelValue evaluate(ModelBuilder& builder, std::span<const lexer::Token> tokens, world::UnitId unit,
                    ast::ItemId item, const LocalTable& locals);
// The expression written in `text` (its names carry no recorded spans, so
// only locals, package constants and macros have values in it).
ModelValue evaluate_text(ModelBuilder& builder, std::string_view text, world::UnitId unit, ast::ItemId item,
                         const LocalTable& locals);

std::optional<U128> parse_expression(ExprCursor& cursor, std::uint8_t min_precedence);
std::optional<U128> parse_primary(ExprCursor& cursor);
// A parameter or localparam of a package, evaluated in its own unit.
std::optional<U128> package_constant(ExprCursor& cursor, std::string_view package, std::string_view name);

inline constexpr std::size_t kMaxArrayIndices = 4096;
// The index values of the declared unpacked dimension of the member `array`
// of the walked method's class: 0 .. N-1 for a size, a .. b (either way) for
// a range; none beyond kMaxArrayIndices values or without a constant one.
std::optional<std::vector<U128>> array_indices(ModelBuilder& builder, std::string_view array, world::UnitId unit,
                                               ast::ItemId item, const LocalTable& locals);

// Stores a value under `key`. Under a condition only an equal number
// survives; anything else leaves the key's own name (undetermined).
void assign_value(LocalTable& locals, std::string_view key, ModelValue value, bool under_condition);

// ---- The build-code walk ----

// The left side of an assignment in build code.
struct AssignTarget {
  std::string key;   // one path segment with its indices, or a declared name
  std::string name;  // the key before its first "["
  std::optional<world::ItemRef> declaration;
  bool is_local = false;
};

inline constexpr std::uint32_t kMaxCallDepth = 8;
inline constexpr std::size_t kMaxObjects = 100'000;
inline constexpr std::size_t kMaxUnrolled = 4096;

// The source tokens of one item, inactive regions left out.
std::vector<lexer::Token> item_tokens(ModelBuilder& builder, world::UnitId unit, ast::ItemId item);
// The function or task `name` of the class or its nearest ancestor below
// the register base classes, along the chain of `cls` from link `from` (1:
// what `super.` of `cls` reaches, a mixin's base as `cls` binds it).
std::optional<world::ItemRef> find_method(const world::World& world, world::ItemRef cls, std::string_view name,
                                          std::size_t from = 0);
// Runs the build (or build_phase) method of `cls` for block `block`.
void build_of(ModelBuilder& builder, std::uint32_t block, world::ItemRef cls, std::span<const ArgValue> values,
              std::span<const ArgRef> refs, std::uint32_t depth);
// Whether a loop goes on with `value`: "<", "<=", ">", ">=" and "!=" compare
// value with bound as signed 128-bit numbers; any other operator is false.
bool loop_condition_holds(std::string_view op, U128 bound, U128 value);
// Walks one method for one scope.
void walk_build(ModelBuilder& builder, world::ItemRef method, std::span<const ArgValue> values,
                std::span<const ArgRef> refs, ScopeKind scope, std::uint32_t scope_index, std::uint32_t depth);
// A dotted member path: segments with their indices, "[{}]" for a known
// index and "[*]" for any other; a leading "this." dropped.
std::optional<std::vector<std::string>> member_path(std::span<const lexer::Token> tokens, const LocalTable& locals);
std::vector<ArgValue> argument_values(ModelBuilder& builder, std::span<const lexer::Token> tokens, std::size_t open,
                                      world::UnitId unit, ast::ItemId item, const LocalTable& locals);
std::vector<ArgRef> argument_refs(ModelBuilder& builder, std::span<const lexer::Token> tokens, std::size_t open,
                                  const LocalTable& locals, ScopeKind scope, std::uint32_t scope_index);
std::optional<ObjectRef> resolve_object(ModelBuilder& builder, std::span<const lexer::Token> tokens,
                                        const LocalTable& locals, ScopeKind scope, std::uint32_t scope_index);
void bind_target(ModelBuilder& builder, const AssignTarget& target, ScopeKind scope, std::uint32_t scope_index,
                 LocalTable& locals, Binding binding);
void assignment_statement(ModelBuilder& builder, const AssignTarget& target, std::span<const lexer::Token> right,
                          world::UnitId unit, ast::ItemId item, LocalTable& locals, ScopeKind scope,
                          std::uint32_t scope_index, bool under_condition, Span location);
// (n_bits, size) of a register or memory class along its constructors:
// `cls` is a class of the chain of `view` (the class created, `cls` itself
// when none is given), which binds the bases of the mixins on the way.
std::pair<ModelValue, std::optional<ModelValue>> constructor_sizes(ModelBuilder& builder, world::ItemRef cls,
                                                                   std::span<const ArgValue> args, bool is_memory,
                                                                   std::uint32_t depth,
                                                                   std::optional<world::ItemRef> view = std::nullopt);
void configure_call(ModelBuilder& builder, std::span<const lexer::Token> receiver, std::string_view method,
                    std::span<const ArgValue> values, std::span<const ArgRef> refs, world::UnitId unit,
                    ast::ItemId item, LocalTable& locals, ScopeKind scope, std::uint32_t scope_index,
                    std::uint32_t depth, bool under_condition, Span location);

// ---- Model classes ----

// The register kind ("block", "register", ...) of the first register base
// class on the class's resolved extends chain (33 classes at most).
std::optional<std::string_view> class_kind(const world::World& world, world::ItemRef cls);
// Rebuilds the model of the block class `top`.
RegisterModel build_model(const world::World& world, world::ItemRef top);

// The register block classes of a snapshot, each declaration once, and the
// tops among them (the classes no block class holds as a member), both
// sorted by class name.
struct ModelClasses {
  std::vector<world::ItemRef> classes;
  std::vector<world::ItemRef> tops;
};
ModelClasses model_classes(const world::World& world);

struct BlockChoice {
  ModelClasses classes;
  std::optional<world::ItemRef> block;
};
// The block a request names: the first class called `name`, else the first
// top, else the first class; nothing when there are no block classes.
BlockChoice find_block(const world::World& world, std::optional<std::string_view> name);

// ---- Address map layout ----
// Addresses are relative to the root map (the top of the parent chain); the
// root's base_addr is added only when an address is shown or compared.

// Addresses and the index of the root map they are relative to.
struct AddressList {
  std::vector<U128> addresses;
  std::uint32_t root = 0;
};

// Where one register entry lies.
struct RegisterPlacement {
  bool byte_granular = false;  // the root map is byte addressed with words of 2 bytes or more
  U128 word_bytes = 0;         // the root map's n_bytes
  U128 low = 0;                // of the first element
  U128 high = 0;               // of the last element
  std::vector<U128> word_addresses;  // of the first element, in computation order
  std::uint32_t root = 0;
};

struct SpanPosition {
  std::string uri;
  std::uint32_t line = 0;
  std::uint32_t character = 0;
};

// The addresses of `size` bytes at `offset` (element `element` of an
// array) in `map`, through its parent maps; none on a map that cannot be
// computed, past 16 parent levels, when the shared budget runs out, or on
// overflow.
std::optional<AddressList> physical_addresses(const RegisterModel& model, std::uint32_t map, U128 offset,
                                              U128 element, U128 size, std::uint32_t depth, std::uint64_t& budget);
// The address of offset 0 of the map and its root map.
std::optional<std::pair<U128, std::uint32_t>> map_start(const RegisterModel& model, std::uint32_t map);
std::optional<RegisterPlacement> register_placement(const RegisterModel& model, std::uint32_t map,
                                                    std::uint32_t reg, const RegisterEntry& entry);
// "0x10", or "0x10–0x13" (an en dash) for a range.
std::string offset_range_text(U128 low, U128 high);
// The range shown with the root map's base added: "BASE + 0x10" when the
// base is no number, "0x... + 0x10" when the sum overflows.
std::string address_text(const RegisterModel& model, std::uint32_t root, U128 low, U128 high);
// The block name of the child map, "{block} ({map})" when the parent holds
// two or more maps of that block.
std::string submap_segment(const RegisterModel& model, std::uint32_t parent, std::uint32_t child);
std::optional<SpanPosition> span_position(const world::World& world, const Span& span);
ide::ViewNode node_location(const world::World& world, std::string name, std::string_view kind,
                            const std::optional<Span>& location, const std::optional<world::ItemRef>& cls);
ide::ViewNode register_node(const world::World& world, std::span<const ModelRegister> registers, std::uint32_t index,
                            const std::optional<ModelValue>& offset, const std::optional<std::string>& rights,
                            const std::optional<std::pair<U128, U128>>& range);
// The node of a map with one row per entry, sorted by address; the node
// budget and the truncated flag are shared by a whole tree.
ide::ViewNode address_map_layout(const world::World& world, const RegisterModel& model, std::uint32_t map,
                                 std::uint64_t& budget, bool& truncated, std::uint32_t depth);
// Appends the notes that are exactly "word addressing".
void keep_word_addressing_notes(std::vector<std::string>& target, const std::vector<std::string>& notes);

// ---- Register views ----

struct BlockTree {
  ide::ViewNode root;
  bool truncated = false;  // the node budget ran out somewhere
};
// Block 0 with its maps laid out, then the group "not in a map" of block 0's
// registers that no map entry names.
BlockTree block_tree(const world::World& world, const RegisterModel& model, std::uint64_t budget);

// One register or memory an address reaches.
struct RegisterHit {
  std::vector<std::string> path;  // top block, top map, sub-map segments, register
  std::string map;                // the map holding the entry
  std::string address;            // the absolute range
  std::optional<std::string> note;
  friend bool operator==(const RegisterHit&, const RegisterHit&) = default;
};

// (path with the register's name, map, register index, entry).
using MapRegisterVisitor =
    std::function<void(const std::vector<std::string>&, std::uint32_t, std::uint32_t, const RegisterEntry&)>;
// Visits every register entry not marked unmapped of the map and of its
// sub-maps (16 levels at most), in entry order.
void walk_map_registers(const RegisterModel& model, std::uint32_t map, const std::vector<std::string>& path,
                        std::uint32_t depth, const MapRegisterVisitor& visit);

// The visitor of `register_at`: exact hits (a word address, or inside a
// memory) and byte hits (inside a word of a byte-addressed map).
struct RegisterAtClosure {
  const RegisterModel& model;
  U128 address = 0;
  std::vector<RegisterHit> exact;
  std::vector<RegisterHit> bytes;
  void operator()(const std::vector<std::string>& path, std::uint32_t map, std::uint32_t reg,
                  const RegisterEntry& entry);
};
RegisterHit register_hit(const std::vector<std::string>& path, const RegisterModel& model, std::uint32_t map, U128 low,
                         U128 high, std::optional<std::string> note);
// The registers and memories at an absolute address: the exact hits, or
// when there are none the byte hits.
std::vector<RegisterHit> register_at(const world::World& world, const RegisterModel& model, U128 address);

// The fields of a register, rebuilt from its class's build method with the
// arguments of its build call, with width and overlap notes; empty for a
// register without class or never built.
std::vector<ModelField> register_fields(const world::World& world, const RegisterModel& model, std::uint32_t index);
// Every register that some map entry names (unmapped entries included).
boost::unordered_flat_set<std::uint32_t> mapped_registers(const RegisterModel& model);
// "[hi:lo]" for a size of 2 or more, "[lo]" for 0 or 1; none when size or
// position is missing or the highest bit overflows.
std::optional<std::string> field_range_text(const ModelField& field);
// True for a memory, a register without class, or one never built: no
// fields are asked for them.
bool fields_skipped(const RegisterModel& model, std::uint32_t index);

}  // namespace zandrel::registers

#endif  // ZANDREL_ANALYSIS_IDE_REGISTERS_REGISTERS_H
