// The syntax tree of one compilation unit: a flat list of items linked by
// 32-bit ids (design units, classes, subroutines, declarations, scopes and
// blocks), the table of name references recorded while parsing, the syntax
// problems, the side tables later analyses read instead of parsing again, and
// the name index that answers "which items named N are declared in scope S".
//
// Expressions and statements leave no nodes: only reference rows, assignment
// rows and check rows. A finished `Ast` is immutable and shared read-only.
#ifndef ZANDREL_SYNTAX_AST_H
#define ZANDREL_SYNTAX_AST_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "base/small_str.h"
#include "syntax/span.h"

namespace zandrel::ast {

// Index of an item in `Ast::items`; item 0 is the root "$unit".
using ItemId = std::uint32_t;
// Index of a row in `Ast::references`.
using ReferenceId = std::uint32_t;
// Index of a row in `Ast::patterns`.
using PatternId = std::uint32_t;

// Marks an absent id in the id fields below (no parent, no qualifier, no
// reference row, no inline type).
inline constexpr ItemId kNoItem = 0xFFFFFFFFu;
inline constexpr ReferenceId kNoReference = 0xFFFFFFFFu;
inline constexpr PatternId kNoPattern = 0xFFFFFFFFu;

enum class ItemKind : std::uint8_t {
  CompilationUnit = 0,
  Module = 1,
  Interface = 2,
  Program = 3,
  Package = 4,
  Class = 5,
  InterfaceClass = 6,
  Checker = 7,
  Primitive = 8,
  Config = 9,
  Function = 10,
  Task = 11,
  Variable = 12,
  Net = 13,
  Port = 14,
  Parameter = 15,
  Localparam = 16,
  TypeParameter = 17,
  Typedef = 18,
  Struct = 19,
  Enum = 20,
  EnumItem = 21,
  Field = 22,
  Argument = 23,
  Constraint = 24,
  Covergroup = 25,
  Coverpoint = 26,
  Cross = 27,
  Instance = 28,
  GenerateBlock = 29,
  Block = 30,
  Modport = 31,
  ClockingBlock = 32,
  Property = 33,
  Sequence = 34,
  Let = 35,
  Genvar = 36,
};
inline constexpr std::size_t kItemKindCount = 37;

// The display name used in messages, hovers and reports ("compilation unit",
// "module", ..., "genvar"); "?" for a value outside the enumeration.
std::string_view kind_name(ItemKind kind);

enum class Direction : std::uint8_t {
  Input = 0,
  Output = 1,
  Inout = 2,
  Ref = 3,
  ConstRef = 4,
  None = 0xFF,  // not a port or argument, or a port written without a direction
};

// The direction as written ("input", ..., "const ref"); empty for None.
std::string_view direction_name(Direction direction);

// The bits of `Item::flags`.
struct ItemFlags {
  static constexpr std::uint32_t kStatic = 0x1;
  static constexpr std::uint32_t kLocal = 0x2;
  static constexpr std::uint32_t kProtected = 0x4;
  static constexpr std::uint32_t kVirtual = 0x8;  // on a class or method
  static constexpr std::uint32_t kPure = 0x10;
  static constexpr std::uint32_t kExtern = 0x20;
  static constexpr std::uint32_t kRand = 0x40;  // rand or randc
  static constexpr std::uint32_t kConst = 0x80;
  static constexpr std::uint32_t kAutomatic = 0x100;
  // The name is not written here: it came from a macro body, was generated,
  // or the item has no name and its start lies in no file.
  static constexpr std::uint32_t kNotInSource = 0x200;
  static constexpr std::uint32_t kPrototype = 0x400;
  static constexpr std::uint32_t kForward = 0x800;
  static constexpr std::uint32_t kOutOfBlock = 0x1000;
  static constexpr std::uint32_t kDpiImport = 0x2000;
  static constexpr std::uint32_t kVirtualInterface = 0x4000;
  // Unpacked dimensions; their count (at most 15) sits in bits 16 to 19.
  static constexpr std::uint32_t kUnpacked = 0x8000;
  static constexpr std::uint32_t kUnpackedCountShift = 16;
  static constexpr std::uint32_t kUnpackedCountMask = 0xF0000;
  static constexpr std::uint32_t kBindInstance = 0x200000;
  static constexpr std::uint32_t kSkipChecks = 0x400000;  // set by the analysis database only
  static constexpr std::uint32_t kWildcardPorts = 0x800000;
  static constexpr std::uint32_t kParameterPort = 0x1000000;
  static constexpr std::uint32_t kLocalParameterPort = 0x2000000;
  static constexpr std::uint32_t kSampleArgument = 0x4000000;
  static constexpr std::uint32_t kBindInstanceList = 0x8000000;
  // An instance whose connection lists (ports and parameter values, where
  // written) connect every entry by name, each name once («.a(x)», «.a»)
  // or with one «.*», with no entry by position, no empty entry, no
  // attribute and no token a macro made: no check of its lists can find a
  // duplicate, mixed or surplus connection.
  static constexpr std::uint32_t kPlainConnections = 0x10000000;
};

// How many unpacked dimensions the flags record (0 to 15).
inline std::uint32_t unpacked_count(std::uint32_t flags) {
  return (flags & ItemFlags::kUnpackedCountMask) >> ItemFlags::kUnpackedCountShift;
}

// A declared type: its display text, the row naming it (kNoReference for a
// built-in type), the item of a struct, union or enum declared in place
// (kNoItem when none) and how many packed dimensions are written after it
// («pkt_t [3:0][1:0]»: 2, saturating at 255).
struct TypeRef {
  ReferenceId reference = kNoReference;
  ItemId inline_type = kNoItem;
  SmallStr text;
  std::uint8_t packed = 0;
  // Whether an `OptionalTypeRef` holds this type: set by it alone, in room
  // the record leaves free, never compared, and kept by an assignment, so
  // that a type assigned through the optional leaves it holding one.
  bool held = false;

  TypeRef() = default;
  TypeRef(ReferenceId reference, ItemId inline_type, SmallStr text, std::uint8_t packed = 0)
      : reference(reference), inline_type(inline_type), text(std::move(text)), packed(packed) {}
  TypeRef(const TypeRef&) = default;
  TypeRef(TypeRef&&) noexcept = default;
  TypeRef& operator=(const TypeRef& other) {
    reference = other.reference;
    inline_type = other.inline_type;
    text = other.text;
    packed = other.packed;
    return *this;
  }
  TypeRef& operator=(TypeRef&& other) noexcept {
    reference = other.reference;
    inline_type = other.inline_type;
    text = std::move(other.text);
    packed = other.packed;
    return *this;
  }

  bool has_reference() const { return reference != kNoReference; }
  bool has_inline_type() const { return inline_type != kNoItem; }
  friend bool operator==(const TypeRef& a, const TypeRef& b) {
    return a.reference == b.reference && a.inline_type == b.inline_type && a.text == b.text && a.packed == b.packed;
  }
};

// An optional declared type in the size of the type itself: reads like
// `std::optional<TypeRef>`. Every item has one, most items a type.
class OptionalTypeRef {
 public:
  OptionalTypeRef() = default;
  OptionalTypeRef(std::nullopt_t) {}  // NOLINT: reads as an optional
  OptionalTypeRef(const TypeRef& type) : type_(type) { type_.held = true; }  // NOLINT
  OptionalTypeRef(TypeRef&& type) : type_(std::move(type)) { type_.held = true; }  // NOLINT
  OptionalTypeRef(const std::optional<TypeRef>& type) { *this = type; }  // NOLINT
  OptionalTypeRef& operator=(std::nullopt_t) {
    reset();
    return *this;
  }
  OptionalTypeRef& operator=(const TypeRef& type) {
    type_ = type;
    type_.held = true;
    return *this;
  }
  OptionalTypeRef& operator=(TypeRef&& type) {
    type_ = std::move(type);
    type_.held = true;
    return *this;
  }
  OptionalTypeRef& operator=(const std::optional<TypeRef>& type) {
    if (type) return *this = *type;
    reset();
    return *this;
  }
  OptionalTypeRef& operator=(std::optional<TypeRef>&& type) {
    if (type) return *this = std::move(*type);
    reset();
    return *this;
  }

  bool has_value() const { return type_.held; }
  explicit operator bool() const { return type_.held; }
  // The type; an empty one reads as a type with no text and no row.
  const TypeRef& operator*() const { return type_; }
  TypeRef& operator*() { return type_; }
  const TypeRef* operator->() const { return &type_; }
  TypeRef* operator->() { return &type_; }
  void reset() {
    type_ = TypeRef{};
    type_.held = false;
  }

  friend bool operator==(const OptionalTypeRef& a, const OptionalTypeRef& b) {
    return a.has_value() == b.has_value() && (!a.has_value() || a.type_ == b.type_);
  }
  friend bool operator==(const OptionalTypeRef& a, std::nullopt_t) { return !a.has_value(); }

 private:
  // Leaves the type's free end to the record that holds the optional.
  [[no_unique_address]] TypeRef type_;
};

// A package import or export written in a scope.
struct Import {
  SmallStr package;
  std::optional<SmallStr> member;  // none for "pkg::*" and when the name is missing
  Span span;                       // the package name token

  friend bool operator==(const Import&, const Import&) = default;
};

// What a name declared over an array stands for: a `foreach` loop variable
// is an index of one dimension of the array, the iterator of an array
// method's `with` clause (`item`, or the name in «q.sort(m) with (m.x)») is
// an element. The array is what row `array` names: its last segment for a
// loop variable, the segment before the method's for an iterator.
struct ArrayWalk {
  ReferenceId array = kNoReference;
  // The dimension walked, counted from the array's first unpacked dimension
  // (selects written on the array's name included).
  std::uint32_t dimension = 0;
  bool element = false;  // an iterator, not a loop variable

  friend bool operator==(const ArrayWalk&, const ArrayWalk&) = default;
};

// A short list of ids (reference rows, items) that nearly always holds one:
// the one id is kept in place, two or more share one heap block with room
// for the next power of two of them. Reads like a vector of ids. Aligned to
// 4 bytes, so that it packs with the 32-bit fields of a row.
class IdList {
 public:
  using value_type = ReferenceId;
  using iterator = ReferenceId*;
  using const_iterator = const ReferenceId*;
  using reverse_iterator = std::reverse_iterator<ReferenceId*>;
  using const_reverse_iterator = std::reverse_iterator<const ReferenceId*>;

  IdList() noexcept = default;
  IdList(std::initializer_list<ReferenceId> ids) { assign(ids.begin(), ids.size()); }
  IdList(const std::vector<ReferenceId>& ids) { assign(ids.data(), ids.size()); }  // NOLINT: reads as a vector
  // The ids first, first + 1, ..., end - 1.
  static IdList consecutive(ReferenceId first, ReferenceId end);
  IdList(const IdList& other) { assign(other.data(), other.size_); }
  IdList(IdList&& other) noexcept : size_(other.size_) {
    std::memcpy(words_, other.words_, sizeof words_);
    other.size_ = 0;
  }
  IdList& operator=(const IdList& other) {
    if (this != &other) {
      release();
      assign(other.data(), other.size_);
    }
    return *this;
  }
  IdList& operator=(IdList&& other) noexcept {
    if (this != &other) {
      release();
      size_ = other.size_;
      std::memcpy(words_, other.words_, sizeof words_);
      other.size_ = 0;
    }
    return *this;
  }
  ~IdList() { release(); }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const ReferenceId* data() const noexcept { return size_ > 1 ? heap() : words_; }
  ReferenceId* data() noexcept { return size_ > 1 ? heap() : words_; }
  const ReferenceId* begin() const noexcept { return data(); }
  const ReferenceId* end() const noexcept { return data() + size_; }
  ReferenceId* begin() noexcept { return data(); }
  ReferenceId* end() noexcept { return data() + size_; }
  const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }
  reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
  reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
  ReferenceId operator[](std::size_t i) const noexcept { return data()[i]; }
  // The id at `i`, which must be below `size()` (a panic otherwise).
  ReferenceId at(std::size_t i) const;
  ReferenceId front() const noexcept { return data()[0]; }
  ReferenceId back() const noexcept { return data()[size_ - 1]; }

  // Appends an id; a full block is replaced by one of twice its room.
  void push_back(ReferenceId id);
  // Takes out the id at `at`; where the next one now is.
  ReferenceId* erase(const ReferenceId* at);
  void pop_back() { erase(end() - 1); }
  void clear() noexcept { release(); }
  template <class It>
  void assign(It first, It last) {
    const std::vector<ReferenceId> ids(first, last);
    release();
    assign(ids.data(), ids.size());
  }
  void swap(IdList& other) noexcept {
    std::swap(size_, other.size_);
    std::swap(words_, other.words_);
  }

  friend bool operator==(const IdList& a, const IdList& b) noexcept {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const IdList& a, const std::vector<ReferenceId>& b) noexcept {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  ReferenceId* heap() const noexcept {
    ReferenceId* block;
    std::memcpy(&block, words_, sizeof block);
    return block;
  }
  void assign(const ReferenceId* ids, std::size_t n);
  // A block with room for `n` ids (two or more), rounded up to a power of
  // two, so that the room follows from the count: at least the next power
  // of two of it (more once ids were taken out), which is all `push_back`
  // relies on.
  static ReferenceId* allocate(std::size_t n);
  void release() noexcept {
    if (size_ > 1) ::operator delete(heap());
    size_ = 0;
  }

  std::uint32_t size_ = 0;
  // One id in words_[0]; the block's address (copied bytewise) for more.
  ReferenceId words_[2] = {0, 0};
};

// The lists an item rarely has, kept out of line so that `Item` stays small:
// most items are declarations without bases, imports or exports.
struct ItemExtras {
  std::optional<TypeRef> base;       // the first type of a class's extends list
  std::vector<TypeRef> extra_bases;  // later extends types, then the implements list
  std::vector<Import> imports;       // package imports written directly in this scope
  std::vector<Import> exports;       // package exports written directly in this scope
  std::optional<ArrayWalk> walk;     // for a loop variable or an iterator
  // For a clocking item: the row naming the signal it samples or drives,
  // its own name or the name written after '=' («input late = gnt»).
  ReferenceId clocked = kNoReference;
  // The «C::» prefix of an out-of-block definition.
  ReferenceId qualifier = kNoReference;
  SmallStr value_text;  // see `Item::value_text`

  friend bool operator==(const ItemExtras&, const ItemExtras&) = default;
};

// One node of the declaration tree.
struct Item {
  // The next three take the room the type leaves free at its end.
  [[no_unique_address]] OptionalTypeRef declared_type;  // data type, return type or port type
  Direction direction = Direction::None;
  ItemKind kind = ItemKind::CompilationUnit;
  std::uint32_t flags = 0;  // ItemFlags
  SmallStr name;            // empty when the construct has none
  Span name_span;           // the name token, or the start span when there is none
  Span span;                // the whole construct
  ItemId parent = kNoItem;  // kNoItem only for the root
  IdList children;          // items created while this one was the scope, in creation order

  Item() = default;
  Item(const Item& other);
  Item& operator=(const Item& other);
  Item(Item&&) noexcept = default;
  Item& operator=(Item&&) noexcept = default;
  ~Item() = default;

  bool has_parent() const { return parent != kNoItem; }
  bool has_qualifier() const { return qualifier() != kNoReference; }
  // The row of the «C::» prefix of an out-of-block definition; kNoReference
  // for other items.
  ReferenceId qualifier() const { return extras_ ? extras_->qualifier : kNoReference; }
  // The second text of some constructs: a default or value text, the type
  // text of a typedef, a subroutine's signature, "genvar", "loop variable".
  // Kept with the extras: most items (a netlist's nets and cells) have none.
  const SmallStr& value_text() const;
  void set_value_text(SmallStr text);

  const std::optional<TypeRef>& base() const;
  std::span<const TypeRef> extra_bases() const;
  std::span<const Import> imports() const;
  std::span<const Import> exports() const;
  // The array a loop variable or an iterator walks; null for other items.
  const ArrayWalk* walk() const;
  // The row naming the signal of a clocking item; kNoReference for other
  // items and for an item written with an expression that is no name.
  ReferenceId clocked_signal() const;
  // The out-of-line lists, created on first use (for the parser).
  ItemExtras& extras();
  bool has_extras() const { return extras_ != nullptr; }

 private:
  std::unique_ptr<ItemExtras> extras_;
};

// Context kinds of reference rows: how name resolution treats the first name.
struct ContextKind {
  static constexpr std::uint32_t kPlain = 0;
  static constexpr std::uint32_t kType = 1;
  static constexpr std::uint32_t kDesignElement = 2;
  static constexpr std::uint32_t kNamedPort = 3;        // owner: the instance item
  static constexpr std::uint32_t kNamedParameter = 4;   // owner: the instance item
  static constexpr std::uint32_t kPackageName = 5;
  static constexpr std::uint32_t kPackageScoped = 6;
  static constexpr std::uint32_t kClassScope = 7;
  static constexpr std::uint32_t kRandomizeWith = 8;    // owner: the kRandomizeTarget row
  static constexpr std::uint32_t kLenient = 9;
  static constexpr std::uint32_t kRandomizeTarget = 10;
  // «.name» in the parameter values of a type name «C #(.name(v))»; owner:
  // the row of that type name (kNoReference when it is not known), whose
  // segment written last before the binding is the one specialised.
  static constexpr std::uint32_t kNamedTypeParameter = 11;
  // Kinds 12 to 14 are names of a bind directive; its named ports and
  // parameters are rows of kinds 3 and 4 owned by the instance it adds, as
  // in an instantiation, and the bound element's name is a kind 10 row.
  // What the directive binds into, written first: a design element or an
  // instance path («bind core», «bind top.u_core»), with an instance list
  // the design element. Owner: the first instance the directive adds, or 0.
  static constexpr std::uint32_t kBindTarget = 12;
  // An instance path of the list after ":" («bind m : top.u1, top.u2»).
  static constexpr std::uint32_t kBindInstancePath = 13;
  // A name in the values of the directive's connections and parameters,
  // seen from the scope of what the directive binds into; owner: the first
  // instance the directive adds.
  static constexpr std::uint32_t kBindConnection = 14;
  // The name before ":" of an assignment pattern's entry («'{data: d}»): a
  // member of the struct the pattern builds, else a type or a constant
  // index. Owner: the pattern's row of `Ast::patterns`, which says where
  // its type comes from, or kNoPattern when nothing near it gives one.
  static constexpr std::uint32_t kPatternKey = 15;
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;  // no context override installed
};

// True for the kinds whose `owner` names an item or a row (3, 4, 8, 12 and
// 14; kind 11 names a row or kNoReference, kind 15 a pattern or kNoPattern).
inline bool context_has_owner(std::uint32_t kind) {
  return kind == ContextKind::kNamedPort || kind == ContextKind::kNamedParameter ||
         kind == ContextKind::kRandomizeWith || kind == ContextKind::kBindTarget ||
         kind == ContextKind::kBindConnection;
}

// One name of a recorded path.
struct Segment {
  SmallStr text;
  Span span;
  std::uint8_t selects = 0;    // «[...]» selects after the name, saturating at 255
  std::uint8_t separator = 0;  // 0 first, 1 after ".", 2 after "::"
  bool called = false;         // a parenthesised argument list follows
  bool from_macro = false;     // the name token came from a macro body

  friend bool operator==(const Segment&, const Segment&) = default;
};

inline constexpr std::uint8_t kSeparatorNone = 0;
inline constexpr std::uint8_t kSeparatorDot = 1;
inline constexpr std::uint8_t kSeparatorScope = 2;

// The names of one path. Most paths have a single name, which is kept in
// place; a longer path keeps its names in one heap block. Reads like a vector
// of segments.
class SegmentList {
 public:
  using value_type = Segment;
  using iterator = Segment*;
  using const_iterator = const Segment*;
  using size_type = std::size_t;

  SegmentList() noexcept {}
  SegmentList(std::initializer_list<Segment> list) { assign(list.begin(), list.end()); }
  SegmentList(const std::vector<Segment>& list) { assign(list.begin(), list.end()); }  // NOLINT: reads as a vector
  SegmentList(const SegmentList& other) { assign(other.begin(), other.end()); }
  SegmentList(SegmentList&& other) noexcept { take(other); }
  SegmentList& operator=(const SegmentList& other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
  }
  SegmentList& operator=(SegmentList&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~SegmentList() { release(); }

  operator std::vector<Segment>() const { return std::vector<Segment>(begin(), end()); }  // NOLINT

  std::size_t size() const noexcept { return count(); }
  bool empty() const noexcept { return count() == 0; }
  Segment* data() noexcept { return on_heap() ? heap_.data : &one_; }
  const Segment* data() const noexcept { return on_heap() ? heap_.data : &one_; }
  Segment* begin() noexcept { return data(); }
  Segment* end() noexcept { return data() + count(); }
  const Segment* begin() const noexcept { return data(); }
  const Segment* end() const noexcept { return data() + count(); }
  Segment& operator[](std::size_t i) noexcept { return data()[i]; }
  const Segment& operator[](std::size_t i) const noexcept { return data()[i]; }
  Segment& front() noexcept { return data()[0]; }
  const Segment& front() const noexcept { return data()[0]; }
  Segment& back() noexcept { return data()[count() - 1]; }
  const Segment& back() const noexcept { return data()[count() - 1]; }

  void push_back(const Segment& s) { emplace_back(s); }
  void push_back(Segment&& s) { emplace_back(std::move(s)); }
  template <class... Args>
  Segment& emplace_back(Args&&... args) {
    if (bits_ == 0) {
      new (&one_) Segment(std::forward<Args>(args)...);
      bits_ = 1;
      return one_;
    }
    if (count() >= capacity()) {
      Segment made(std::forward<Args>(args)...);  // the arguments may name a segment of this list
      grow(count() + 1);
      Segment* at = new (heap_.data + count()) Segment(std::move(made));
      ++bits_;
      return *at;
    }
    Segment* at = new (heap_.data + count()) Segment(std::forward<Args>(args)...);
    ++bits_;
    return *at;
  }
  void pop_back() noexcept {
    data()[count() - 1].~Segment();
    --bits_;
  }
  void clear() noexcept {
    Segment* d = data();
    for (std::uint32_t i = 0, n = count(); i < n; ++i) d[i].~Segment();
    bits_ &= kOnHeap;
  }
  void reserve(std::size_t n) {
    if (n > capacity()) grow(n);
  }
  template <class It>
  void assign(It first, It last) {
    clear();
    reserve(static_cast<std::size_t>(std::distance(first, last)));
    for (; first != last; ++first) emplace_back(*first);
  }

  friend bool operator==(const SegmentList& a, const SegmentList& b) {
    if (a.count() != b.count()) return false;
    for (std::uint32_t i = 0, n = a.count(); i < n; ++i)
      if (!(a[i] == b[i])) return false;
    return true;
  }

 private:
  // Moves the segments into a heap block of at least `n` places.
  void grow(std::size_t n);
  // Takes `other`'s segments, leaving it empty. Inline: every reference row
  // is moved into its table once, and most hold a single name.
  void take(SegmentList& other) noexcept {
    if (other.on_heap()) {
      heap_ = other.heap_;
    } else if (other.bits_ != 0) {
      new (&one_) Segment(std::move(other.one_));
      other.one_.~Segment();
    }
    bits_ = other.bits_;
    other.bits_ = 0;
  }
  // Destroys the segments and frees the heap block; a list moved from holds
  // nothing and costs one test.
  void release() noexcept {
    if (bits_ != 0) release_held();
  }
  void release_held() noexcept;
  std::size_t capacity() const noexcept { return on_heap() ? heap_.capacity : 1; }
  std::uint32_t count() const noexcept { return bits_ & ~kOnHeap; }
  bool on_heap() const noexcept { return (bits_ & kOnHeap) != 0; }

  struct Block {
    Segment* data;
    std::uint32_t capacity;
  };
  union {
    Segment one_;  // the single segment, while the list is not on the heap
    Block heap_;   // the heap block, once it is
  };
  // The last four bytes are left free for the owner's fields (see
  // ReferencePath).
  // The number of segments in the low 31 bits, and kOnHeap once they are in
  // a heap block: one word, so that a list is made or moved with one store
  // (fields of a word would be read first, and a new row's memory is fresh).
  static constexpr std::uint32_t kOnHeap = std::uint32_t{1} << 31;
  std::uint32_t bits_ = 0;
};

// One name path as written, with the context it is resolved in. The list's
// free tail holds `context`, so that a row takes 48 bytes.
struct ReferencePath {
  [[no_unique_address]] SegmentList segments;  // at least one
  std::uint32_t context = ContextKind::kPlain;
  std::uint32_t owner = 0;  // meaningful for kinds 3, 4, 8, 11, 12, 14 and 15 only
  ItemId scope = 0;         // the scope resolution starts from

  friend bool operator==(const ReferencePath&, const ReferencePath&) = default;
};

enum class ProcessKind : std::uint8_t {
  None = 0,
  Always = 1,
  AlwaysFf = 2,
  AlwaysComb = 3,
  AlwaysLatch = 4,
  Initial = 5,
  Final = 6,
};

enum class AssignmentKind : std::uint8_t {
  Continuous = 0,
  NetInitializer = 1,
  VariableInitializer = 2,
  Blocking = 3,
  Nonblocking = 4,
  Compound = 5,
  Increment = 6,
  ProceduralAssign = 7,
  Force = 8,
  Release = 9,
  Deassign = 10,
};

// "continuous", "net initializer", ..., "deassign"; "?" outside the enumeration.
std::string_view assignment_kind_name(AssignmentKind kind);

// The reference rows an assignment writes.
using TargetList = IdList;

// One recorded write.
struct AssignmentRow {
  TargetList targets;                // what is written
  ItemId declared = kNoItem;         // the initialised declaration, instead of targets
  Span start;                        // first token of the assignment or the declarator's name
  Span end;                          // last token consumed before the row was appended
  ItemId scope = 0;
  ProcessKind process = ProcessKind::None;
  AssignmentKind kind = AssignmentKind::Continuous;

  bool has_declared() const { return declared != kNoItem; }
  friend bool operator==(const AssignmentRow&, const AssignmentRow&) = default;
};

// One procedural block of any scope.
struct ProcessBlock {
  Span keyword;  // the introducing keyword
  ProcessKind kind = ProcessKind::None;
  Span last;     // the last token of the block's statement

  friend bool operator==(const ProcessBlock&, const ProcessBlock&) = default;
};

enum class GenerateKind : std::uint8_t { If = 0, Case = 1, For = 2 };

// One part of a generate loop header, or the parenthesised case expression.
struct GenerateHeaderPart {
  std::uint32_t present = 0;  // 1 when the part consumed a token
  Span first;
  Span last;

  friend bool operator==(const GenerateHeaderPart&, const GenerateHeaderPart&) = default;
};

// The first and last token of one expression.
struct GenerateExtent {
  Span first;
  Span last;

  friend bool operator==(const GenerateExtent&, const GenerateExtent&) = default;
};

// One branch of a generate if or case: the items with ids in
// [first_item, end_item) were created by its body.
struct GenerateBranch {
  std::vector<GenerateExtent> conditions;
  std::uint32_t first_item = 0;
  std::uint32_t end_item = 0;

  friend bool operator==(const GenerateBranch&, const GenerateBranch&) = default;
};

// A generate if, case or loop; appended after the constructs nested in it.
struct GenerateConstruct {
  GenerateKind kind = GenerateKind::If;
  Span keyword_span;
  ItemId scope = 0;
  std::vector<GenerateHeaderPart> header;
  std::vector<GenerateBranch> branches;
  ItemId loop_block = kNoItem;

  friend bool operator==(const GenerateConstruct&, const GenerateConstruct&) = default;
};

// A bind directive's target (its hierarchical name) and the bound instance.
struct BindTarget {
  SmallStr target;
  ItemId instance = kNoItem;

  friend bool operator==(const BindTarget&, const BindTarget&) = default;
};

// One name of a bind directive's target path with the selects written after
// it: the first and last token of each index expression, and the selects'
// text as written ("[1]", "[W - 1]"; empty when none).
struct BindSegment {
  std::vector<std::pair<Span, Span>> indices;
  SmallStr name;
  SmallStr index_text;

  friend bool operator==(const BindSegment&, const BindSegment&) = default;
};

// The target instance paths of a bind directive and the bound instance.
// `paths` holds each path as dotted names without selects (what name
// resolution reads); `segments` the same paths name by name with their
// selects, one list per path.
struct BindInstances {
  std::vector<SmallStr> paths;
  ItemId instance = kNoItem;
  std::vector<std::vector<BindSegment>> segments;

  friend bool operator==(const BindInstances&, const BindInstances&) = default;
};

// The label written after an end keyword («endclass : name», «end : blk»),
// with the item it closes (none while the parser has not closed one right
// after it).
struct EndLabel {
  ItemId item = kNoItem;
  Span span;
  SmallStr text;

  friend bool operator==(const EndLabel&, const EndLabel&) = default;
};

// One value of a parameter value list `#(...)` written after a class or
// design element name: `.NAME(value)` or a value by position.
struct ParamAssignment {
  SmallStr name;   // empty by position
  Span name_span;  // the NAME token; empty by position
  // The row of the name the value starts with (its type or leading name);
  // kNoReference for a built-in type, a literal or an empty value.
  ReferenceId value = kNoReference;

  friend bool operator==(const ParamAssignment&, const ParamAssignment&) = default;
};

// The parameter value list written after segment `segment` of row `row`.
// A tree's lists are ordered by (row, segment): a list is recorded when its
// row is, after the lists nested in its values.
struct Specialisation {
  ReferenceId row = kNoReference;
  std::uint32_t segment = 0;
  std::vector<ParamAssignment> values;

  friend bool operator==(const Specialisation&, const Specialisation&) = default;
};

// Where the type an assignment pattern builds comes from: the place the
// pattern is written in, as the parser saw it. The analysis turns it into
// the type that place expects (a compiler's "target type"); a pattern
// written inside another pattern takes its type from the outer one's.
enum class PatternOrigin : std::uint8_t {
  // Row `source`: the type written before the apostrophe («rsp_t'{...}»),
  // or the value the pattern is assigned to («pk[0] = '{...}»), with that
  // row's selects.
  Row = 0,
  // Item `source`: the declaration the pattern initialises (a variable, a
  // field, a parameter's value or default, an argument's default), or the
  // function whose value a `return` gives.
  Declaration = 1,
  // Argument `position` of the call written at segment `segment` of row
  // `source` («f(a, '{...})», «h.put('{...})»), or the one named `name`
  // («f(.cfg('{...}))»).
  Argument = 2,
  // Parameter value `position` of instance item `source`, written by
  // position («m #('{...}) u ();»).
  InstanceParameter = 3,
  // Port connection `position` of instance item `source`, by position.
  InstancePort = 4,
  // An entry of pattern `parent` that no name keys: by position, or after
  // an index, a "default:" or another key that is no name; one element of
  // the array the outer pattern builds.
  Element = 5,
  // The value of key row `source` of pattern `parent` (kNoPattern when the
  // outer pattern's type is not known): the member the key names, an
  // element of an array the key indexes, or the type a type key names.
  Key = 6,
  // The braces of a replication in pattern `parent` («'{2{'{...}}}»): what
  // they hold are entries of the outer pattern.
  Replication = 7,
};

// One assignment pattern whose type its place gives (see `PatternOrigin`);
// patterns whose place gives none have no row.
struct PatternSite {
  SmallStr name;                 // a named argument's name; empty otherwise
  std::uint32_t source = kNoReference;
  std::uint32_t position = 0;
  PatternId parent = kNoPattern;  // recorded before this row
  PatternOrigin origin = PatternOrigin::Row;
  std::uint8_t segment = 0;

  friend bool operator==(const PatternSite&, const PatternSite&) = default;
};

struct Ast;
// The list written after segment `segment` of row `row`; null when none is.
const Specialisation* specialisation_of(const Ast& ast, ReferenceId row, std::uint32_t segment);

// One assignment of a defparam statement.
struct DefparamRow {
  std::vector<std::pair<SmallStr, Span>> names;   // every identifier left of "="
  std::optional<std::pair<Span, Span>> value;     // first and last token of the value
  ItemId scope = 0;
  Span keyword;
  bool plain_path = false;  // two or more identifiers joined by "." and nothing else

  friend bool operator==(const DefparamRow&, const DefparamRow&) = default;
};

enum class CheckKind : std::uint8_t {
  Assert = 0,
  Assume = 1,
  Cover = 2,
  Restrict = 3,
  Expect = 4,
  CoverSequence = 5,
  Coverpoint = 6,
  Cross = 7,
  CovergroupEvent = 8,
  DefaultClocking = 9,
  DefaultDisable = 10,
  PropertyDeclaration = 11,
  SequenceDeclaration = 12,
  ClockingBlock = 13,
};

enum class CheckForm : std::uint8_t {
  Concurrent = 0,
  SimpleImmediate = 1,
  DeferredImmediate = 2,
  Declaration = 3,
};

enum class SectionRole : std::uint8_t {
  Body = 0,
  ClockingEvent = 1,
  DisableIff = 2,
  Iff = 3,
  Bins = 4,
  CrossItems = 5,
};

// A run [first, end) of reference rows with one role.
struct CheckSection {
  std::uint32_t first = 0;
  SectionRole role = SectionRole::Body;
  std::uint32_t end = 0;

  friend bool operator==(const CheckSection&, const CheckSection&) = default;
};

// An assertion, coverage or clocking construct and the names it uses.
struct CheckRow {
  std::vector<CheckSection> sections;
  ItemId item = kNoItem;
  std::optional<SmallStr> label;
  Span start;
  Span end;
  ItemId scope = 0;
  CheckForm form = CheckForm::Concurrent;
  CheckKind kind = CheckKind::Assert;

  friend bool operator==(const CheckRow&, const CheckRow&) = default;
};

// Hashing that lets SmallStr-keyed maps be probed with a string_view.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept;
  std::size_t operator()(const SmallStr& s) const noexcept { return (*this)(s.view()); }
  std::size_t operator()(const TokenText& s) const noexcept { return (*this)(s.view()); }
};
struct NameEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

// A multiplicative hash for 32-bit ids.
struct IdHash {
  std::size_t operator()(std::uint32_t id) const noexcept {
    return static_cast<std::size_t>(id * 0x9E3779B97F4A7C15ull);
  }
};

// The ids declared under one name in one scope, in increasing order.
using ScopedIds = IdList;

// (Scope id, name) to the ids declared under that name there, for the whole
// tree. A slot holds a fragment of the key's hash and, for a name declared
// once in its parent, the item's id: the key is read from the item itself,
// so that a name costs eight bytes of the table and no copy of its text. A
// name declared more than once in a scope, or entered in a scope other than
// its parent (an enum item where its enum is declared), has a group of its
// own. The items must keep their names and parents while the index is used.
class NameIndex {
 public:
  bool empty() const { return keys_ == 0; }
  // The number of (scope, name) keys.
  std::size_t size() const { return keys_; }
  void clear();
  // Room for `keys` keys without growing.
  void reserve(std::span<const Item> items, std::size_t keys);
  // Enters `id` under (scope, name), where `name` is the name of `items[id]`;
  // ids of one key come in increasing order.
  void add(std::span<const Item> items, ItemId scope, ItemId id);
  // What entering every indexed item under its parent, and each of `extra`
  // (a scope and an id) after the id's own entry, in id order would make,
  // on up to `workers` threads. The index must be empty and reserved for
  // all of them; `hashes[id]` is `key_hash(parent, name)` of an indexed
  // item, 0 for any other (an indexed one whose hash is 0 goes in `extra`).
  void fill(std::span<const Item> items, std::span<const std::uint64_t> hashes,
            std::vector<std::pair<ItemId, ItemId>> extra, unsigned workers);
  static std::uint64_t key_hash(ItemId scope, std::string_view name) { return hash(scope, name); }
  // Whether both hold the same keys with the same ids, each over its items.
  bool same_keys(std::span<const Item> items, const NameIndex& other, std::span<const Item> other_items) const;
  // The ids under (scope, name); empty when none.
  std::span<const ItemId> find(std::span<const Item> items, ItemId scope, std::string_view name) const;
  // Calls `visit(scope, name, ids)` for each key, in no set order.
  template <class Visit>
  void each(std::span<const Item> items, Visit&& visit) const {
    for (const Slot& slot : slots_) {
      if (slot.entry == kEmpty) continue;
      if (slot.entry & kGroupBit) {
        const Group& g = groups_[slot.entry & ~kGroupBit];
        visit(g.scope, items[g.ids[0]].name.view(), std::span<const ItemId>(g.ids.data(), g.ids.size()));
      } else {
        visit(items[slot.entry].parent, items[slot.entry].name.view(), std::span<const ItemId>(&slot.entry, 1));
      }
    }
  }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  static constexpr std::uint32_t kGroupBit = 0x80000000u;
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t entry = kEmpty;  // an item id, or kGroupBit | group index
  };
  static_assert(sizeof(Slot) == 8, "every name of every tree has a slot in its name index");
  struct Group {
    ItemId scope = 0;
    ScopedIds ids;
  };
  static std::uint64_t hash(ItemId scope, std::string_view name);
  // The slot of (scope, name), or the empty slot where it would go.
  std::size_t probe(std::span<const Item> items, std::uint64_t h, ItemId scope, std::string_view name) const;
  void grow(std::span<const Item> items, std::size_t keys);

  std::vector<Slot> slots_;  // a power of two of them, at most half in use
  std::vector<Group> groups_;
  std::size_t keys_ = 0;
};
// File id to the items that begin that file's part of the tree.
using FileItems = boost::unordered_flat_map<FileId, std::vector<ItemId>, IdHash>;

// One parsed compilation unit. Holds no tokens.
struct Ast {
  std::vector<Item> items;
  std::vector<ReferencePath> references;
  std::vector<Problem> problems;  // all "SYNTAX_ERROR" errors
  std::vector<BindTarget> bind_targets;
  std::vector<BindInstances> bind_instances;
  std::vector<CheckRow> checks;
  std::vector<AssignmentRow> assignments;
  std::vector<ProcessBlock> processes;
  std::vector<GenerateConstruct> generates;
  std::vector<DefparamRow> defparams;
  std::vector<EndLabel> end_labels;
  std::vector<Specialisation> specialisations;
  std::vector<PatternSite> patterns;
  NameIndex name_index;
  FileItems file_items;

  // The items of a file's part of the tree; empty for a file not in the unit.
  std::span<const ItemId> items_of_file(FileId file) const;
};

// Fills `ast.name_index` and `ast.file_items` from `ast.items`, replacing
// what they held. Out-of-block definitions and bind instances are not
// indexed; enum items are also indexed in the scope that declares the enum.
void build_name_index(Ast& ast);

// Whether two trees have equal name indexes and file items.
bool same_name_tables(const Ast& a, const Ast& b);

// The ids declared directly in `scope` under exactly `name` (case-sensitive),
// in id order; empty when there are none. A view into the index: nothing is
// allocated.
std::span<const ItemId> lookup(const Ast& ast, ItemId scope, std::string_view name);

}  // namespace zandrel::ast

namespace zandrel {
using ast::Ast;
using ast::ItemId;
using ast::ReferenceId;
using ast::PatternId;
}  // namespace zandrel

#endif  // ZANDREL_SYNTAX_AST_H
