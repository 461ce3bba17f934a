// The constant evaluator of design elaboration: constant expressions read
// from lexer tokens, and their values. The evaluator is two-valued and
// 64-bit: a value is a number of 1 to 64 bits, a string or a type text; an
// expression that would hold x or z bits, or a number wider than 64 bits, has
// no value, and the answer says why (`Undetermined`). Nothing here fails in
// any other way: every refusal, limit and bad operand is an answer.
//
// Layout: elab.h declares the records and the public functions; the topic
// files hold
//   parse.cpp   the expression parser over a run of tokens
//   literal.cpp number and string literals, type keywords
//   utils.cpp   parameter fingerprints, declared-type tokens, the value
//                    of an unassigned variable, matching brackets
//   values.cpp  budget, environments, conversions and display
//   expr.cpp    self-determined types and values of expressions
//   types.cpp   declared data types, range bounds, typedefs and enums
//   decls.cpp   names in the source region, declarations' type and
//                    initializer tokens, defaults, enum members, widths
//   names.cpp   values of names, parameters and system functions, the
//                    expansion of simple macros, runs of tokens evaluated
//   functions.cpp  constant functions read for running: header, ports
//                    and the statement parser
//   calls.cpp   calls of constant functions and the statement
//                    interpreter with its budget
//   bind.cpp    the parameter values of one instance or top: overrides,
//                    defparams and defaults
//   context.cpp the context of an elaborating request: generate index,
//                    defparams, design tops entered, scope environments and
//                    instance array ranges
//   binds.cpp   bind directives: their tables, the elements they bring
//                    into a design and the ones that apply to an instance
//   generate.cpp  generate constructs of a scope: branch statuses,
//                    block names and the values of generate loops
//   walk.cpp    the instance walk from a top through generate blocks,
//                    instances and bind-added instances
//   design_values.cpp  the snapshot's memo of the elaborated design and
//                    the hover section of a declaration's values across it
//
// Values, reasons and expression trees are plain owned data; an `EvalContext`
// belongs to one thread. Environments (`ParamEnv`) are immutable and shared.
#ifndef ZANDREL_ANALYSIS_IDE_ELAB_ELAB_H
#define ZANDREL_ANALYSIS_IDE_ELAB_ELAB_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "analysis/resolve/session.h"
#include "analysis/vfs/vfs.h"
#include "analysis/world/world.h"
#include "base/small_str.h"
#include "syntax/lexer.h"
#include "syntax/span.h"

namespace zandrel::elab {

using resolve::DeclarationKey;
using world::UnitId;

// ---- Values ----

// An integer of `width` bits, two's complement when signed. The bits above
// `width` are zero in every number a conversion produces.
struct Number {
  bool is_signed = false;
  std::uint32_t width = 0;
  std::uint64_t bits = 0;
  friend bool operator==(const Number&, const Number&) = default;
};

// A string value.
struct Str {
  std::string text;
  friend bool operator==(const Str&, const Str&) = default;
};

// The text of a type: the value of a type parameter. It takes part in no
// operation.
struct Type {
  std::string text;
  friend bool operator==(const Type&, const Type&) = default;
};

using EvalValue = std::variant<Number, Str, Type>;

// Why a value cannot be given. The four kinds are written in JSON reports as
// "unresolved", "unsupported", "invalid" and "incomplete".
enum class UndeterminedKind : std::uint8_t {
  Missing,  // something the value needs is absent
  Reason,   // a construct or operand without a value
  Cycle,    // a parameter that depends on itself
  Stopped,  // a limit or a cancel stopped the evaluation as a whole
};

std::string_view kind_text(UndeterminedKind kind);

struct Undetermined {
  std::string reason;  // a short lower-case noun phrase, no full stop
  UndeterminedKind kind = UndeterminedKind::Reason;
  friend bool operator==(const Undetermined&, const Undetermined&) = default;
};

inline Undetermined undetermined(std::string reason, UndeterminedKind kind = UndeterminedKind::Reason) {
  return Undetermined{std::move(reason), kind};
}

// A value of type T or the reason why there is none.
template <class T>
class [[nodiscard]] Answer {
 public:
  Answer(Undetermined why) : data_(std::in_place_index<1>, std::move(why)) {}
  template <class U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, Undetermined> &&
             !std::is_same_v<std::remove_cvref_t<U>, Answer> && std::is_constructible_v<T, U &&>)
  Answer(U&& value) : data_(std::in_place_index<0>, std::forward<U>(value)) {}

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(data_); }
  const T& value() const { return std::get<0>(data_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Undetermined& why() const { return std::get<1>(data_); }
  Undetermined& why() { return std::get<1>(data_); }

 private:
  std::variant<T, Undetermined> data_;
};

using EvalResult = Answer<EvalValue>;

// ---- Types ----

enum class TypeKind : std::uint8_t {
  TwoState,   // bit, int, ...
  FourState,  // logic, integer, or a packed range without a base type
  String,     // string
  Untyped,    // no data type written: a value keeps its own type
  SignOnly,   // only signed or unsigned written: a value keeps its width
};

// The type of a declaration, as values are given to it.
struct TypeInfo {
  std::uint32_t width = 0;  // at most 64
  bool is_signed = false;
  TypeKind kind = TypeKind::Untyped;
  friend bool operator==(const TypeInfo&, const TypeInfo&) = default;
};

// The self-determined type of an expression, and the context type in which
// an expression is evaluated.
struct ExprType {
  std::uint32_t width = 0;  // 0 for a string
  bool is_signed = false;
  bool is_string = false;
  friend bool operator==(const ExprType&, const ExprType&) = default;
};

// ---- Expression trees ----

struct EvalExpr;
using ExprPtr = std::unique_ptr<EvalExpr>;

// One node of a constant expression. A node owns its children; `span` runs
// from the start of its first token to the end of its last one (nodes made
// by the function interpreter carry the span of the text they stand for).
struct EvalExpr {
  struct Literal {
    EvalValue value;  // the parser puts only numbers here
  };
  struct Fill {  // '0 or '1
    bool ones = false;
  };
  struct StrLit {
    std::string text;  // quotes removed, escapes resolved
  };
  struct Name {
    SmallStr name;  // the last identifier of a scoped name
    Span span;      // that identifier's token
    SmallStr package;  // the scope written before it in `pkg::name`; empty otherwise
  };
  struct Variable {  // a local variable of a running constant function
    DeclarationKey key;
  };
  struct Macro {  // a text macro used without arguments
    SmallStr name;
  };
  struct Call {
    std::vector<ExprPtr> args;
    SmallStr name;
    Span span;  // the function name's token
  };
  struct SystemCall {
    std::vector<ExprPtr> args;     // empty for $bits, whose argument may be a type
    std::vector<Token> arg_tokens;  // the tokens between the parentheses
    SmallStr name;                  // with its "$"
  };
  struct Unary {
    SmallStr op;
    ExprPtr operand;
  };
  struct Binary {
    SmallStr op;
    ExprPtr left;
    ExprPtr right;
  };
  struct Conditional {
    ExprPtr cond;
    ExprPtr then;
    ExprPtr otherwise;
  };
  struct Concat {
    std::vector<ExprPtr> items;
  };
  struct Replicate {
    ExprPtr count;
    ExprPtr items;  // always a `Concat`
  };
  struct Select {
    ExprPtr base;
    SmallStr kind;  // empty for a bit-select, else ":", "+:" or "-:"
    ExprPtr index;
    ExprPtr second;  // present exactly when `kind` is not empty
  };
  struct Cast {
    ExprPtr target;  // a SignType, a SizedType, a Name or a size expression
    ExprPtr value;
  };
  struct SignType {  // signed'(...) or unsigned'(...)
    bool is_signed = false;
  };
  struct SizedType {  // a built-in type keyword as a cast target
    TypeInfo type;
  };
  struct Member {  // a member of a packed struct value: base.member
    ExprPtr base;  // a Name or a Member
    SmallStr member;
    Span span;  // the member name's token
  };

  using Form = std::variant<Literal, Fill, StrLit, Name, Variable, Macro, Call, SystemCall, Unary, Binary,
                            Conditional, Concat, Replicate, Select, Cast, SignType, SizedType, Member>;

  Form form;
  Span span;

  template <class F>
  const F* as() const {
    return std::get_if<F>(&form);
  }
  template <class F>
  F* as() {
    return std::get_if<F>(&form);
  }
};

template <class F>
ExprPtr make_expr(F form, Span span = {}) {
  return std::make_unique<EvalExpr>(EvalExpr{EvalExpr::Form{std::move(form)}, span});
}

// A readable rendering of a tree for tests and logs: "(+ 1 (* 2 3))",
// "(select a [3])", "(cast int (name x))".
std::string to_debug(const EvalExpr& expr);

// ---- Expression parser ----

// The state of one parse over a run of tokens (borrowed).
struct ExprParser {
  std::span<const Token> tokens;
  std::size_t pos = 0;
  std::size_t depth = 0;
};

inline constexpr std::size_t kMaxExpressionTokens = 4000;
inline constexpr std::size_t kMaxExpressionDepth = 64;

using ParsedExpr = Answer<ExprPtr>;

// The expression written by the whole run of tokens (a parameter value, a
// condition, a range bound), or the parser's refusal. Reads each token's
// kind, text and span, never its flags.
ParsedExpr parse_expression(std::span<const Token> tokens);

// The levels of the parser, each reading and advancing the one parser.
ParsedExpr parse_conditional(ExprParser& p);
ParsedExpr parse_binary(ExprParser& p, int min_precedence);
ParsedExpr parse_unary(ExprParser& p);
ParsedExpr parse_primary(ExprParser& p);
// Entered just after a "(": the arguments up to and including its ")".
Answer<std::vector<ExprPtr>> parse_arguments(ExprParser& p);
// Consumes the one-character punctuation `c` when it is next.
bool eat_punct(ExprParser& p, char c);
// Consumes the punctuation `c`, or answers "`c` expected".
std::optional<Undetermined> expect_punct(ExprParser& p, char c);

// A number literal's text as a `Literal` or `Fill` node (without a span).
ParsedExpr parse_number(std::string_view text);
// A based number literal whose digits hold wildcards (z and ?, and x too
// unless `z_only`), as a value whose wildcard bits are 0 and the bits of its
// width that are compared. A left wildcard digit fills the literal's room
// past its digits with wildcards, as an x or z digit fills it with x or z.
// `None` for a literal without wildcard digits; `Refused` for one the
// evaluator does not cover (an x digit where only z and ? are wildcards,
// decimal digits, more than 64 bits, a wildcard sign bit).
struct WildcardNumber {
  enum class Form : std::uint8_t { None, Wild, Refused } form = Form::None;
  Number value;
  std::uint64_t care = 0;
};
WildcardNumber parse_wildcard_number(std::string_view raw, bool z_only);
// A string token's text, quotes removed and escapes resolved.
Answer<std::string> parse_string(std::string_view text);
// The type named by a built-in integral type keyword; none for any other text.
std::optional<TypeInfo> type_keyword(std::string_view keyword);

// ---- Bound parameters ----

enum class ValueOrigin : std::uint8_t { Default, Override, Defparam, Local };
enum class ParameterKind : std::uint8_t { Parameter, Localparam, Type };

// One parameter of an instance as parameter binding answers it.
struct BoundParameter {
  std::string name;
  std::optional<std::string> value;  // `format_value` of the value, when one was found
  std::optional<std::string> why;    // the reason, when none was found
  ParameterKind kind = ParameterKind::Parameter;
  std::optional<UndeterminedKind> state;  // none: evaluated
  ValueOrigin origin = ValueOrigin::Default;
  friend bool operator==(const BoundParameter&, const BoundParameter&) = default;
};

std::string_view origin_text(ValueOrigin origin);         // "default", "override", ...
std::string_view parameter_kind_text(ParameterKind kind);  // "parameter", "localparam", "type"
// "evaluated" for none, else the kind's text.
std::string_view state_text(std::optional<UndeterminedKind> state);

// ---- Utilities ----

// A fixed 64-bit hash of the parameters' names, values and reasons, in
// order; the kind, state and origin do not count. 0 for an empty list.
std::uint64_t parameter_fingerprint(std::span<const BoundParameter> parameters);

// Copies of the tokens of the data type written before the declaration name
// at `name_index`, back to the keyword or punctuation that starts the
// declaration; empty for an implicit type, none when the tokens do not have
// that shape. A later name of a declaration list takes the type of the name
// before it, each such step one level deeper.
std::optional<std::vector<Token>> type_tokens_before(std::span<const Token> tokens, std::size_t name_index,
                                                     unsigned depth = 0);

// The value of a variable of that type read before anything was assigned.
EvalResult unassigned_value(const TypeInfo& type);

// The index of the punctuation that closes the "(", "[" or "{" at `start`,
// counting only brackets of that shape.
std::optional<std::size_t> matching_bracket(std::span<const Token> tokens, std::size_t start);


// ---- Environments ----

// One name bound to its value or to the reason it has none.
struct ParamBinding {
  DeclarationKey key;
  EvalResult result;
};

struct EnvFrame;
// The bound parameters, localparams and genvars of the scope being
// elaborated and the variables of running constant functions: a chain of
// frames, innermost first. A frame never changes once made (environments end
// up in memos that many threads read), so adding a binding copies the frame.
using ParamEnv = std::shared_ptr<const EnvFrame>;

struct EnvFrame {
  std::vector<ParamBinding> bindings;
  ParamEnv parent;  // null for the root
};

// One frame without bindings and without a parent.
ParamEnv root_environment();
// A new frame holding `bindings` in front of `parent`.
ParamEnv new_environment(std::vector<ParamBinding> bindings, ParamEnv parent);
// A copy of the innermost frame with `binding` added, over the same parent.
ParamEnv add_binding(const ParamEnv& env, ParamBinding binding);
// The binding of `key`: innermost frame first, within a frame the newest
// binding first; null when none binds it.
const EvalResult* lookup_binding(const ParamEnv& env, const DeclarationKey& key);


// ---- Evaluation state ----

// Where the names of the evaluated text are looked up, and where that text lies.
struct SourceRegion {
  UnitId unit = 0;
  ast::ItemId scope = 0;
  FileId file = 0;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

// A constant function ready to run; made by the reader of constant functions.
struct PreparedFunction;

using DeclMap = boost::unordered_flat_map<DeclarationKey, EvalResult, world::DeclKeyHash>;

// The state of one piece of evaluation work (one request's evaluations):
// memos, caches and the budget, whose counts are never reset inside it.
// Used by one thread; the snapshot's cancel flag is its only shared state.
struct EvalContext {
  // The parameters whose values are being computed, innermost last.
  std::vector<DeclarationKey> in_progress;
  // One map per running constant function: its variables' declared types.
  std::vector<boost::unordered_flat_map<DeclarationKey, TypeInfo, world::DeclKeyHash>> type_frames;
  const world::World* world = nullptr;  // its `cancel` flag is read every 1024 steps
  std::optional<SourceRegion> region;
  // Each file's token list, filled on first use; a null list records a file
  // without tokens.
  boost::unordered_flat_map<FileId, vfs::TokenList, ast::IdHash> token_cache;
  DeclMap parameter_memo;
  // Each function declaration's prepared form; null when it cannot be prepared.
  boost::unordered_flat_map<DeclarationKey, std::shared_ptr<const PreparedFunction>, world::DeclKeyHash>
      prepared_functions;
  // Results by expression node identity; set aside by every nested constant
  // evaluation.
  boost::unordered_flat_map<const EvalExpr*, EvalResult> expression_memo;
  // Results of constant function calls by the function and its argument
  // values, and, for a function that reads names from around it, the
  // caller's environment frame (which the entry holds). Results a limit or
  // a cancel cut short are not kept.
  struct CallResult {
    DeclarationKey function;
    ParamEnv env;  // null for a function that reads only its own ports and variables
    std::vector<EvalValue> args;
    EvalResult result;
  };
  boost::unordered_flat_map<std::size_t, std::vector<CallResult>> call_memo;
  // When set, the key of every name looked up in an environment is logged
  // here (`EnvReadLog`).
  std::vector<DeclarationKey>* env_reads = nullptr;
  std::uint64_t statements = 0;  // statements run by the outermost running function call
  std::uint64_t steps = 0;
  std::uint64_t depth = 0;
};

// ---- Budget ----

inline constexpr std::uint64_t kMaxEvalSteps = 2'000'000;
inline constexpr std::uint64_t kMaxEvalDepth = 64;
inline constexpr std::uint64_t kCancelPollSteps = 1024;

// Counts one step and enters one nesting level; on success the caller leaves
// the level (`depth` minus 1) when the nested work is done. A refusal
// (`Stopped`) leaves the depth as it was.
std::optional<Undetermined> step(EvalContext& ctx);

// Enters one level through `step` and leaves it on every way out.
class StepLevel {
 public:
  explicit StepLevel(EvalContext& ctx) : ctx_(ctx), refusal_(step(ctx)) {}
  ~StepLevel() {
    if (!refusal_) --ctx_.depth;
  }
  StepLevel(const StepLevel&) = delete;
  StepLevel& operator=(const StepLevel&) = delete;
  // The budget's refusal; none when the level was entered.
  const std::optional<Undetermined>& refusal() const { return refusal_; }

 private:
  EvalContext& ctx_;
  std::optional<Undetermined> refusal_;
};

// Replaces the expression memo by an empty one and puts it back on every
// way out.
class MemoSetAside {
 public:
  explicit MemoSetAside(EvalContext& ctx) : ctx_(ctx) { saved_.swap(ctx_.expression_memo); }
  ~MemoSetAside() { saved_.swap(ctx_.expression_memo); }
  MemoSetAside(const MemoSetAside&) = delete;
  MemoSetAside& operator=(const MemoSetAside&) = delete;

 private:
  EvalContext& ctx_;
  boost::unordered_flat_map<const EvalExpr*, EvalResult> saved_;
};

// The guarded forms: every nested evaluation and type check costs a step
// and a level. `scope` is the unit whose names the expression uses.
EvalResult eval_nested(EvalContext& ctx, const EvalExpr& expr, UnitId scope, const ParamEnv& env,
                       const ExprType& context);
Answer<ExprType> check_nested(EvalContext& ctx, const EvalExpr& expr, UnitId scope, const ParamEnv& env);
// The expression in its own type, with the expression memo set aside.
EvalResult eval_constant(EvalContext& ctx, const EvalExpr& expr, UnitId scope, const ParamEnv& env);
// The expression given to a declaration of `type`, with the memo set aside.
EvalResult eval_to_type(EvalContext& ctx, const EvalExpr& expr, UnitId scope, const ParamEnv& env,
                        const TypeInfo& type);

// ---- Conversions and display ----

// A number cut or extended to `width` bits (sign-extended only when it and
// the target are both signed) with the given signedness.
EvalResult resize(const EvalValue& value, std::uint32_t width, bool is_signed);
// A value given to its context type.
EvalResult to_context(const ExprType& context, const EvalValue& value);
// Whether a value is true as a condition.
Answer<bool> truth(const EvalValue& value);
// The expression's value given to a declaration of `type`.
EvalResult eval_assigned(EvalContext& ctx, const EvalExpr& expr, UnitId scope, const ParamEnv& env,
                         const TypeInfo& type);
// The characters of a string as the bits of a number, 8 per character with
// the last character lowest; an empty string is one zero byte. Only the
// rightmost 8 characters fit: the width is at most 64.
Number pack_string(std::string_view text);
// Decimal for a number (negative when signed with its top bit set), a
// string between double quotes, a type as its text.
std::string format_value(const EvalValue& value);

// ---- Expressions ----

// The expression's self-determined type; evaluates only what the type
// depends on (counts, indices, cast sizes, names).
Answer<ExprType> check_operands(EvalContext& ctx, const EvalExpr& expr, UnitId scope, const ParamEnv& env);
// The expression's value in the context type: a number of exactly the
// context's width and signedness, or a string when the context asks for one.
EvalResult eval_expr(EvalContext& ctx, const EvalExpr& expr, UnitId scope, const ParamEnv& env,
                     const ExprType& context);
// The value of a name, variable, macro, call or system call.
EvalResult eval_name(EvalContext& ctx, const EvalExpr& expr, UnitId scope, const ParamEnv& env);
// The declared type that a cast's target names (a typedef); none when the
// target is no type, which makes the cast a size cast.
std::optional<Answer<TypeInfo>> cast_target(EvalContext& ctx, const EvalExpr& target, UnitId scope,
                                            const ParamEnv& env);

// ---- Declared data types ----

// The type of a written data type (the tokens before a declaration's name):
// built-in integer types, signing, packed ranges, `string` and typedef names.
// No tokens give `Untyped`; anything the evaluator does not understand
// answers a reason.
Answer<TypeInfo> type_info(EvalContext& ctx, std::span<const Token> tokens, UnitId scope, const ParamEnv& env);

// The two bounds of a declared range, as written left and right.
struct RangeBounds {
  __int128 left = 0;
  __int128 right = 0;
};
// The bounds written between "[" and "]": "m:l", or a size N read as N-1:0.
Answer<RangeBounds> range_bounds(EvalContext& ctx, std::span<const Token> tokens, UnitId scope, const ParamEnv& env);
// The type that a typedef name denotes (integer, enum and packed struct
// typedefs only).
// `package` is the scope written before the name in `pkg::name`, if any.
Answer<TypeInfo> typedef_type(EvalContext& ctx, std::string_view name, Span name_span, UnitId scope,
                              const ParamEnv& env, std::string_view package = {});
// The width in bits of a written data type as `$bits` gives it: built-in
// types, packed dimensions, packed structs and unions, enums and the
// typedefs of any of them, without the evaluator's 64-bit limit. Anything
// else (unpacked members, classes, strings) answers a reason.
Answer<std::uint64_t> type_bits(EvalContext& ctx, std::span<const Token> tokens, UnitId scope, const ParamEnv& env);
// One member of a packed struct: its name, its written type (names in it
// resolve in the layout's unit), its width and the index of its lowest bit.
struct StructMember {
  std::string name;
  std::vector<Token> type;
  std::uint32_t width = 0;
  std::uint32_t offset = 0;
};
// The members of a packed struct of at most 64 bits, first declared first
// (and highest).
struct StructLayout {
  std::vector<StructMember> members;
  std::uint32_t width = 0;
  bool is_signed = false;
  UnitId unit = 0;
};
// The layout of a written data type that is a packed struct (written out or
// through typedef names); a reason for anything else.
Answer<StructLayout> struct_layout(EvalContext& ctx, std::span<const Token> tokens, UnitId scope, const ParamEnv& env);
// The value of an assignment pattern ("'{" ... "}": members by name, by
// position, or `default`) given to a packed struct of that layout; patterns
// nested in it are given to the struct members they stand for.
EvalResult eval_struct_pattern(EvalContext& ctx, const StructLayout& layout, std::span<const Token> pattern,
                               UnitId scope, const ParamEnv& env);
// Whether the tokens are one assignment pattern ("'" "{" ... "}").
bool is_assignment_pattern(std::span<const Token> tokens);

// The base type written between `enum` and "{": int when none is written.
Answer<TypeInfo> enum_base_type(EvalContext& ctx, std::span<const Token> tokens, UnitId scope, const ParamEnv& env);

// ---- Names and declarations ----

// The answer of a lookup in the evaluation's source region.
struct RegionLookup {
  enum class State : std::uint8_t { Found, NotFound, Undecided };
  State state = State::Undecided;
  std::optional<world::ItemRef> item;  // set when found
};

// The file's tokens through the context's token cache; null for a file
// without tokens.
vfs::TokenList cached_tokens(EvalContext& ctx, FileId file);

// A name looked up in the scope of the context's source region. Undecided
// when no region is set, the name lies outside it, or a "::" or "." stands
// before it (a qualified name or a member).
RegionLookup resolve_in_region(EvalContext& ctx, std::string_view name, Span name_span);
// The evaluator's lookup of a name at its place: in the source region, else
// in the scope of the macro use the name came from, else the reference the
// unit recorded at the name's span.
std::optional<world::ItemRef> resolve_name_at(EvalContext& ctx, UnitId unit, std::string_view name, Span name_span);
// The same for a name written `package::name` (`package` empty for a plain
// name): the member of that package, else as above.
std::optional<world::ItemRef> resolve_scoped_name_at(EvalContext& ctx, UnitId unit, std::string_view package,
                                                     std::string_view name, Span name_span);
// The tokens of the data type written before a declaration's name; empty
// when none is written; none when the name token is not in its file.
std::optional<std::vector<Token>> declared_type_tokens(EvalContext& ctx, UnitId unit, ast::ItemId item);
// The tokens of the value after "=" that follows a declaration's name and
// its unpacked dimensions.
std::optional<std::vector<Token>> initializer_tokens(EvalContext& ctx, UnitId unit, ast::ItemId item);
// Whether unpacked dimensions ("[") follow the declaration's name token.
bool unpacked_after_name(EvalContext& ctx, UnitId unit, ast::ItemId item);
// The value written in the declaration of a parameter, localparam or type
// parameter, given to its declared type.
EvalResult default_value(EvalContext& ctx, UnitId unit, ast::ItemId item, const ParamEnv& env);
// The value written by `tokens` (names used from `scope` under `env`) given
// to the declaration (unit, item) whose type is read under `decl_env`: an
// assignment pattern given to a packed struct member by member.
EvalResult eval_for_declaration(EvalContext& ctx, UnitId unit, ast::ItemId item, const ParamEnv& decl_env,
                                std::span<const Token> tokens, UnitId scope, const ParamEnv& env);
// The type written in a declaration; `Untyped` when none is written or its
// tokens are not found; "an unpacked array" for a declaration with unpacked
// dimensions.
Answer<TypeInfo> declaration_type(EvalContext& ctx, UnitId unit, ast::ItemId item, const ParamEnv& env);
// The value of an enum member, counted from the members before it.
EvalResult enum_member_value(EvalContext& ctx, UnitId unit, ast::ItemId item);
// The width in bits of a declared signal.
Answer<std::uint32_t> signal_width(EvalContext& ctx, UnitId unit, ast::ItemId item, const ParamEnv& env);
// The index of the first punctuation "{".
std::optional<std::size_t> first_open_brace(std::span<const Token> tokens);
// The index of the last keyword `endfunction`.
std::optional<std::size_t> endfunction_index(std::span<const Token> tokens);

// ---- Names, parameters and system functions ----

// The value of a parameter from its own declaration, computed once per
// context; a parameter that needs its own value answers a `Cycle`.
EvalResult parameter_value(EvalContext& ctx, UnitId unit, ast::ItemId item);
// The constant expression written by the tokens (macros expanded) in its
// own type.
EvalResult eval_tokens(EvalContext& ctx, std::span<const Token> tokens, UnitId scope, const ParamEnv& env);
// The same, given to a declaration of `type`.
EvalResult eval_tokens_to_type(EvalContext& ctx, std::span<const Token> tokens, UnitId scope, const ParamEnv& env,
                               const TypeInfo& type);
// A copy of the tokens from the one at `first` to the one that ends at
// `last`; none when the spans do not start and end tokens of one file.
std::optional<std::vector<Token>> tokens_of_range(EvalContext& ctx, Span first, Span last);
// At most this many simple macro uses are expanded in one run.
inline constexpr std::size_t kMaxMacroExpansions = 256;
// The tokens with their simple macro uses (no arguments, one body however
// often defined) expanded; the inserted tokens carry the span of the use.
// A run growing past the parser's limit is cut one token beyond it.
std::vector<Token> expand_simple_macros(const world::World& world, std::span<const Token> tokens);
// The declaration that a called name (or a `$bits` argument) denotes.
std::optional<world::ItemRef> resolve_callee(EvalContext& ctx, UnitId unit, std::string_view name, Span name_span);
// A call of a user function.
EvalResult eval_call(EvalContext& ctx, const EvalExpr::Call& call, UnitId scope, const ParamEnv& env);


// ---- Constant functions ----

// One statement of a constant function's body. Nested statements and
// expressions are owned.
struct ConstStatement;
using StatementPtr = std::unique_ptr<ConstStatement>;

struct ConstStatement {
  struct Declare {  // a variable declaration with one declarator
    ExprPtr init;   // null without an initializer
    TypeInfo type;
    DeclarationKey var;
  };
  struct Assign {  // "=", a compound assignment, "++" or "--"
    ExprPtr value;
    DeclarationKey var;
  };
  struct Return {
    ExprPtr value;  // null for a return without a value
  };
  struct If {
    ExprPtr cond;
    StatementPtr then;
    StatementPtr otherwise;  // null without else
  };
  struct While {
    ExprPtr cond;
    StatementPtr body;
  };
  struct For {
    std::vector<ConstStatement> init;
    std::vector<ConstStatement> step;
    ExprPtr cond;  // null when none is written
    StatementPtr body;
  };
  struct Repeat {
    ExprPtr count;
    StatementPtr body;
  };
  struct Block {
    std::vector<ConstStatement> statements;
  };
  // «case (selector) a, b: s1; default: s2; endcase» («unique» and
  // «priority» before it run as it does), «casez», «casex» and «case
  // (selector) inside».
  struct Case {
    // How a label is compared: for equality; with the label's z and ?
    // digits as wildcards («casez»), or its x, z and ? digits («casex»);
    // as «inside» does (a range, or equality with x, z and ? digits as
    // wildcards).
    enum class Match : std::uint8_t { Equal, Z, X, Inside };
    struct Label {
      ExprPtr value;  // the value, or the low bound of «[value:high]»
      ExprPtr high;   // the high bound of a range; null for a value
      // The bits of `value`'s width that are compared: a literal's wildcard
      // digits are 0 here (and in its value). Bits past its width are
      // compared.
      std::uint64_t care = ~std::uint64_t{0};
    };
    struct Item {
      std::vector<Label> labels;  // empty for the default item
      StatementPtr body;
    };
    ExprPtr selector;
    std::vector<Item> items;  // in written order
    Match match = Match::Equal;
  };
  struct Empty {};

  using Form = std::variant<Declare, Assign, Return, If, While, For, Repeat, Block, Case, Empty>;
  Form form;

  template <class F>
  const F* as() const {
    return std::get_if<F>(&form);
  }
};

// A function ready to run: its input ports with their types, its body and
// its return type, read once per context.
struct PreparedFunction {
  std::vector<std::pair<DeclarationKey, TypeInfo>> ports;
  std::vector<ConstStatement> body;
  TypeInfo return_type;
  UnitId unit = 0;
  // The function stands in a design element and its body reads a name from
  // outside it (a parameter, a macro, another function's call, a type
  // name): its result may depend on the caller's environment.
  bool reads_outside = true;
};

// Where an expression inside a statement ends: ";" for an ordinary
// statement; "," or ";" for a for initializer; "," or ")" for a for step;
// "," or ":" for a case item's label; "]" for the high bound of a case
// range.
enum class Terminators : std::uint8_t { Statement, ForInit, ForStep, CaseLabel, RangeEnd };

// The statement parser's state over one body (tokens after simple macro
// expansion).
struct StatementCursor {
  EvalContext& ctx;
  std::vector<Token> tokens;
  std::size_t pos = 0;
  UnitId unit = 0;
  ast::ItemId function = 0;
  std::size_t depth = 1;  // the body's own statements are at depth 1
};

inline constexpr std::size_t kMaxStatementDepth = 64;
inline constexpr std::uint64_t kMaxFunctionStatements = 10'000;
inline constexpr std::uint64_t kStatementCancelPoll = 256;

// The function (unit, item) read for running; none when its header or body
// holds anything the interpreter does not cover.
std::optional<PreparedFunction> prepare_function(EvalContext& ctx, UnitId unit, ast::ItemId function);
// One statement at the cursor; the cursor is left after it.
std::optional<ConstStatement> parse_statement(StatementCursor& cursor);
// The same one level deeper; none past 64 levels.
std::optional<ConstStatement> parse_nested_statement(StatementCursor& cursor);
// A declaration or assignment; the cursor is left at its terminator.
std::optional<ConstStatement> parse_assignment(StatementCursor& cursor, Terminators terminators);
// The expression from the cursor to the first terminator outside brackets;
// the cursor is left at the terminator.
std::optional<ExprPtr> parse_until(StatementCursor& cursor, Terminators terminators);
// A parenthesised expression; the cursor is left after ")".
std::optional<ExprPtr> parse_condition(StatementCursor& cursor);
bool at_semicolon(const StatementCursor& cursor);
// The variable a name token of the body denotes.
std::optional<DeclarationKey> resolve_target(StatementCursor& cursor, const Token& name);

// How a statement or a list of statements ended.
struct StatementOutcome {
  enum class Kind : std::uint8_t { FellThrough, ReturnedNothing, Returned, Failed };
  Kind kind = Kind::FellThrough;
  std::optional<EvalValue> value;   // for Returned
  std::optional<Undetermined> why;  // for Failed
};

// The statements in order, up to the first that does not fall through.
// `env` is the running call's environment slot, replaced as variables are
// set; `function` is the running function's key.
StatementOutcome run_statements(EvalContext& ctx, std::span<const ConstStatement> statements, UnitId unit,
                                ParamEnv& env, const DeclarationKey& function);
StatementOutcome run_statement(EvalContext& ctx, const ConstStatement& statement, UnitId unit, ParamEnv& env,
                               const DeclarationKey& function);
// Binds a variable in the innermost frame: a new frame replaces it in the
// slot; enclosing frames never change.
void set_variable(ParamEnv& env, const DeclarationKey& key, EvalResult value);

// ---- Parameter binding ----

// A defparam that elaboration follows: written directly in a design
// element's body with a plain dotted path.
struct FollowedDefparam {
  std::vector<std::string> path;  // the last name is the parameter
  DeclarationKey holder;          // the design element whose body holds it
  std::optional<std::pair<Span, Span>> value;  // first and last token of its value
  UnitId unit = 0;                             // the unit whose names the value uses
};

using NameSet = boost::unordered_flat_set<std::string>;
using DeclKeySet = boost::unordered_flat_set<DeclarationKey, world::DeclKeyHash>;

// One instance on the path above the one being bound, outermost first.
struct EnteredInstance {
  ParamEnv env;                 // the environment of its body
  DeclarationKey definition;    // its design element's prototype
  UnitId unit = 0;              // the design element's unit and item
  ast::ItemId item = 0;
  std::size_t segments = 0;     // path names up to and including its own
};

// ---- Bind directives ----

// One name of a bind target path with the selects written after it.
using PathSegment = ast::BindSegment;

// A bind directive naming a module or interface without an instance list:
// it adds its instance to every instance of that element.
struct ModuleBind {
  world::ItemRef bind;      // the instance item the directive declares
  bool in_element = false;  // written inside a design element, not at unit level
  DeclarationKey holder;    // that element (meaningless at unit level)
};

// A bind directive aimed at one instance path, or at one instance of an
// instance list written after a target scope (one record per listed path).
struct PathBind {
  std::vector<PathSegment> path;
  world::ItemRef bind;
  world::ItemRef scope;  // where the directive stands (the root at unit level)
  bool in_element = false;
  DeclarationKey holder;
  bool has_target = false;  // a target module or interface with an instance list
  DeclarationKey target;
  // Inside a design element, the path's first name resolves from the
  // directive's scope to an instance, generate block or block of its own.
  bool first_is_local = false;
};

// The design elements that hold an instance of a bind holder, directly or
// through further instances.
struct HolderAncestors {
  DeclKeySet elements;
  bool cut = false;  // the walk stopped at a limit: the set may be incomplete
};

using ModuleBindMap = boost::unordered_flat_map<DeclarationKey, std::vector<ModuleBind>, world::DeclKeyHash>;

// The bind directives of a snapshot as elaboration uses them; built once
// per request.
struct BindTables {
  ModuleBindMap binds_by_target;  // module or interface → the binds naming it, in order met
  // The last segment's name → the path binds whose path ends in it.
  boost::unordered_flat_map<std::string, std::vector<PathBind>> path_binds_by_name;
  DeclKeySet bind_holders;
  boost::unordered_flat_map<DeclarationKey, HolderAncestors, world::DeclKeyHash> holder_ancestors;
  // Each holder's prototype, and the holders in the order first met.
  boost::unordered_flat_map<DeclarationKey, world::ItemRef, world::DeclKeyHash> holder_prototypes;
  std::vector<DeclarationKey> holder_order;
  // Each holder's environment with its default parameter values, made on first need.
  boost::unordered_flat_map<DeclarationKey, ParamEnv, world::DeclKeyHash> holder_environments;

  // No module bind and no path bind.
  bool empty() const { return binds_by_target.empty() && path_binds_by_name.empty(); }
};

// ---- Elaboration context ----

// A scope of one unit, as a map key.
struct ScopeSlot {
  UnitId unit = 0;
  ast::ItemId item = 0;
  friend bool operator==(const ScopeSlot&, const ScopeSlot&) = default;
};
struct ScopeSlotHash {
  std::size_t operator()(const ScopeSlot& s) const noexcept {
    return std::hash<std::uint64_t>{}((std::uint64_t{s.unit} << 32) | s.item);
  }
};

struct BoundParameters {
  std::vector<BoundParameter> params;
  ParamEnv env;  // one frame without parent binding every parameter
};

enum class BranchState : std::uint8_t { Elaborated, ConditionFalse, Undetermined };

// Whether a generate branch, and every item it covers, is elaborated.
struct BranchStatus {
  BranchState state = BranchState::Elaborated;
  std::string why;  // for Undetermined
  friend bool operator==(const BranchStatus&, const BranchStatus&) = default;
};

// The values of a generate loop's genvar, in iteration order, all different.
struct LoopValues {
  DeclarationKey genvar;
  std::vector<__int128> values;
  friend bool operator==(const LoopValues&, const LoopValues&) = default;
};
// Why a generate loop's values cannot be told.
struct LoopFailed {
  Undetermined why;
  friend bool operator==(const LoopFailed&, const LoopFailed&) = default;
};
// The item is not the block of a generate loop.
struct NotALoop {
  friend bool operator==(const NotALoop&, const NotALoop&) = default;
};
using LoopOutcome = std::variant<NotALoop, LoopValues, LoopFailed>;

// One child item of a scope as generate elaboration leaves it.
struct GenerateChild {
  LoopOutcome loop;
  BranchStatus status;
  SmallStr name;                 // "genblk{n}" for a generate block without a label
  std::optional<SmallStr> block;  // the implicit block (a branch without begin-end) holding it
  ast::ItemId item = 0;
  friend bool operator==(const GenerateChild&, const GenerateChild&) = default;
};

using GenerateRecords = std::shared_ptr<const std::vector<GenerateChild>>;

// An item elaborated under one environment frame, as a memo key: the frame
// by address, which the memo entry keeps alive so that no other frame can
// take it; `extra` tells apart calls that differ in one more argument.
struct FrameSlot {
  const EnvFrame* env = nullptr;
  std::uint64_t extra = 0;
  UnitId unit = 0;
  ast::ItemId item = 0;
  friend bool operator==(const FrameSlot&, const FrameSlot&) = default;
};
struct FrameSlotHash {
  std::size_t operator()(const FrameSlot& s) const noexcept;
};

// A memo entry: the frame of its key, held, and the result.
template <class T>
struct FrameMemoEntry {
  ParamEnv env;
  T value;
};
template <class T>
using FrameMemo = boost::unordered_flat_map<FrameSlot, FrameMemoEntry<T>, FrameSlotHash>;

// Results that depend on an environment only through the names they read
// from it. By key (whose frame is null), the shapes of the results met: the
// keys of the names read, each once in the order first read, and the
// answers by what an environment binds those names to. Where a result was
// computed under a frame `E`, every frame made during the computation lies
// over `E` or stands apart from it, so the names it read bound in `E` as
// they are (or unbound) give the same result in any environment.
template <class T>
struct ReadAnswer {
  std::vector<std::optional<EvalResult>> values;
  std::shared_ptr<const T> value;
};
template <class T>
struct ReadShape {
  std::vector<DeclarationKey> keys;
  boost::unordered_flat_map<std::size_t, std::vector<ReadAnswer<T>>> answers;
  std::size_t count = 0;
};
// The answers by the key's item, and by the frame they were last given
// for (which the entry holds): a frame that asks again is answered without
// its names being looked up.
template <class T>
struct ReadMemo {
  boost::unordered_flat_map<FrameSlot, std::vector<ReadShape<T>>, FrameSlotHash> shapes;
  FrameMemo<std::shared_ptr<const T>> by_frame;
};
// Shapes per key and answers per shape at most.
inline constexpr std::size_t kMaxReadShapes = 8;
inline constexpr std::size_t kMaxReadAnswers = 4096;

// What `env` binds each key to (null: nothing), and a hash of it.
void bound_results(std::span<const DeclarationKey> keys, const ParamEnv& env, std::vector<const EvalResult*>& out);
std::size_t bound_values_hash(std::span<const EvalResult* const> values);
bool same_values(std::span<const std::optional<EvalResult>> kept, std::span<const EvalResult* const> bound);

// The answer of `memo` for the item of `slot` under `env`; null when none is
// kept.
template <class T>
std::shared_ptr<const T> find_read_memo(ReadMemo<T>& memo, FrameSlot slot, const ParamEnv& env) {
  FrameSlot framed = slot;
  framed.env = env.get();
  if (const auto hit = memo.by_frame.find(framed); hit != memo.by_frame.end()) return hit->second.value;
  const auto found = memo.shapes.find(slot);
  if (found == memo.shapes.end()) return nullptr;
  std::vector<const EvalResult*> values;
  for (const ReadShape<T>& shape : found->second) {
    bound_results(shape.keys, env, values);
    const auto answers = shape.answers.find(bound_values_hash(values));
    if (answers == shape.answers.end()) continue;
    for (const ReadAnswer<T>& answer : answers->second)
      if (same_values(answer.values, values)) {
        memo.by_frame.try_emplace(framed, FrameMemoEntry<std::shared_ptr<const T>>{env, answer.value});
        return answer.value;
      }
  }
  return nullptr;
}

// Keeps `value`, computed for the item of `slot` under `env` reading the
// names `reads`.
template <class T>
void store_read_memo(ReadMemo<T>& memo, FrameSlot slot, std::span<const DeclarationKey> reads, const ParamEnv& env,
                     std::shared_ptr<const T> value) {
  FrameSlot framed = slot;
  framed.env = env.get();
  memo.by_frame.try_emplace(framed, FrameMemoEntry<std::shared_ptr<const T>>{env, value});
  std::vector<DeclarationKey> keys;
  for (const DeclarationKey& k : reads)
    if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
  std::vector<ReadShape<T>>& shapes = memo.shapes[slot];
  auto shape = std::find_if(shapes.begin(), shapes.end(), [&](const ReadShape<T>& s) { return s.keys == keys; });
  if (shape == shapes.end()) {
    if (shapes.size() >= kMaxReadShapes) return;
    shapes.push_back(ReadShape<T>{std::move(keys), {}, 0});
    shape = shapes.end() - 1;
  }
  if (shape->count >= kMaxReadAnswers) return;
  std::vector<const EvalResult*> bound;
  bound_results(shape->keys, env, bound);
  std::vector<std::optional<EvalResult>> values;
  values.reserve(bound.size());
  for (const EvalResult* r : bound) values.push_back(r ? std::optional<EvalResult>(*r) : std::nullopt);
  shape->answers[bound_values_hash(bound)].push_back(ReadAnswer<T>{std::move(values), std::move(value)});
  ++shape->count;
}

// The state of one elaborating request (one thread): the evaluator's state,
// whose budget counts hold for the whole request, the design tables built
// once from the snapshot, and the state of the instance walk.
struct ElabContext : EvalContext {
  std::vector<FollowedDefparam> defparams;  // in unit order, then source order
  // The parameter names that a defparam this elaboration does not follow may set.
  NameSet unfollowed_defparam_names;
  // Each scope's generate constructs (positions in the unit's table), in
  // source order.
  boost::unordered_flat_map<ScopeSlot, std::vector<std::uint32_t>, ScopeSlotHash> generate_index;
  // The design elements that make up the design of the current top.
  DeclKeySet top_design;
  BindTables binds;
  // The design elements whose bind directives apply: set by the caller
  // before each top.
  DeclKeySet top_keys;
  // The instance whose body is being elaborated: the target of a bind
  // directive's instances while they are bound.
  std::optional<world::ItemRef> current_instance;

  // The walk's state, owned by the instance walk: the scope names from the
  // top down, the instances on the way down, the number of bind-added
  // instances among them, and whether branches that are not elaborated are
  // walked too.
  std::vector<std::string> scope_names;
  std::vector<EnteredInstance> entered;
  std::uint32_t bind_depth = 0;
  bool inactive = false;

  // Work shared by the instances that have the same parameter values: the
  // frames of instance bodies by their bindings (one frame per distinct set
  // of values, `intern_frame`), and what is computed from such frames. A
  // design repeats a few hundred parameterisations across its instances, so
  // each definition body is elaborated once per distinct set. Only work
  // that depends on nothing but its arguments is kept: none while a source
  // region is set or a bind directive's instance is bound.
  boost::unordered_flat_map<std::size_t, std::vector<ParamEnv>> frames;
  // Each instance's bound parameters (by instance and definition) and each
  // scope's generate records, by what the environment around them binds
  // the names they read: another environment binding those names alike
  // gets the same answer.
  ReadMemo<BoundParameters> bound_memo;
  ReadMemo<std::vector<GenerateChild>> generate_memo;
  FrameMemo<ParamEnv> scope_memo;  // scope, genvar value
};

// The one frame of the context with the same bindings as `env` (a frame
// without parent): `env` itself the first time such bindings are met.
ParamEnv intern_frame(ElabContext& ctx, ParamEnv env);
// Whether results computed now may be kept for later calls with the same
// arguments.
bool shareable(const ElabContext& ctx);
// Whether two results are the same value, or the same reason.
bool same_result(const EvalResult& a, const EvalResult& b);
// Hashes that tell apart what `same_result` does: a value's kind, a number's
// width, sign and bits, a text; a reason's kind and text.
std::size_t value_hash(const EvalValue& value);
std::size_t result_hash(const EvalResult& result);

// Logs the keys of the names that evaluation looks up in environments while
// it lives; on its end the log is added to the one it was opened inside, if
// any.
class EnvReadLog {
 public:
  explicit EnvReadLog(EvalContext& ctx) : ctx_(ctx), outer_(ctx.env_reads) { ctx_.env_reads = &reads; }
  ~EnvReadLog() {
    ctx_.env_reads = outer_;
    if (outer_) outer_->insert(outer_->end(), reads.begin(), reads.end());
  }
  EnvReadLog(const EnvReadLog&) = delete;
  EnvReadLog& operator=(const EnvReadLog&) = delete;
  std::vector<DeclarationKey> reads;

 private:
  EvalContext& ctx_;
  std::vector<DeclarationKey>* outer_;
};

// A design element: module, interface, program, checker, primitive or config.
bool is_design_element(ast::ItemKind kind);

// The design element that holds the item (the item itself when it is one),
// through at most 1,000 parent links.
std::optional<ast::ItemId> enclosing_design_element(const Ast& ast, ast::ItemId item);

// The key of a declaration's prototype.
DeclarationKey prototype_key(const world::World& world, world::ItemRef item);

// The prototype of the design element an instance item instantiates; none
// when its type does not resolve to a design element.
std::optional<world::ItemRef> instance_definition(const world::World& world, world::ItemRef instance);

// The definitions of the instances in an element's body that no bind
// directive made, through generate blocks and blocks, in body order.
std::vector<world::ItemRef> instantiated_elements(const world::World& world, world::ItemRef element);

// The context of one request over `world`: the generate index, the followed
// and unfollowed defparams and the bind tables. A cancel seen while the
// bind tables are built leaves them partial.
ElabContext new_context(const world::World& world);

// Makes the top at `top` current: `top_design` becomes the elements of its
// design (bind directives included) when the snapshot has defparams to
// follow; left as it was otherwise.
void enter_top(ElabContext& ctx, world::ItemRef top);

// The environment of a scope's items (a generate block, or one iteration of
// a generate loop): the genvar, then each parameter and localparam of the
// scope in order, each evaluated where the earlier ones are bound.
ParamEnv scope_environment(ElabContext& ctx, world::ItemRef scope, const ParamEnv& parent,
                           std::optional<std::pair<DeclarationKey, std::uint32_t>> genvar);

// The unpacked dimension written after an instance's name: none, the
// bounds, or why they cannot be given.
using ArrayRange = std::optional<Answer<RangeBounds>>;
ArrayRange array_range(ElabContext& ctx, world::ItemRef instance, const ParamEnv& env);

// ---- Bind directives in elaboration ----

// Builds the bind tables of `world` into the context's.
void index_binds(ElabContext& ctx, const world::World& world);
// Files a path bind under its last segment's name.
void add_path_bind(BindTables& tables, PathBind bind);
// The design elements of the top's design, those that bind directives
// bring in included.
DeclKeySet bind_reach(const BindTables& tables, const world::World& world, world::ItemRef top);

// A bind directive that adds its instance to the instance being elaborated;
// a partial match (the instance is a whole array of which the path names
// one element) carries the path as written.
struct AppliedBind {
  world::ItemRef bind;
  std::optional<std::string> partial;
  friend bool operator==(const AppliedBind&, const AppliedBind&) = default;
};

// The bind directives that add an instance to the instance at the end of
// the walk's path, whose design element is `element`: module binds, then
// path binds. `entered` and `names` are the walk's instance list and scope
// names.
std::vector<AppliedBind> apply_binds(ElabContext& ctx, const DeclarationKey& element,
                                     std::span<const EnteredInstance> entered, std::span<const std::string> names);

enum class PathMatch : std::uint8_t { None, Match, Partial };
// Compares the path's segments after the first `matched` ones with `names`.
PathMatch match_bind_path(const PathBind& bind, ElabContext& ctx, std::size_t matched,
                          std::span<const std::string> names, const ParamEnv& env);


// The parameters and localparams among the element's children, in order;
// type parameters are left out.
std::vector<ast::ItemId> collect_parameters(const world::World& world, UnitId unit, ast::ItemId element);

// The parameters, localparams and type parameters among the element's
// children, in order.
std::vector<ast::ItemId> collect_parameters_and_types(const world::World& world, UnitId unit,
                                                      ast::ItemId element);

// The value of every parameter of `definition` where it is used: at the
// instance item `instance` written in a scope whose environment is `env`, or
// at a top (no instance). `segments` is the instance path from the top down
// to this instance; `entered` the instances above it. Every problem is the
// reason of the parameters it concerns.
BoundParameters bind_parameters(ElabContext& ctx, std::optional<world::ItemRef> instance,
                                world::ItemRef definition, const ParamEnv& env,
                                std::span<const std::string> segments, std::span<const EnteredInstance> entered);

// ---- Generate constructs ----


// Genvar values a generate loop may take at most.
inline constexpr std::size_t kMaxLoopValues = 1024;

// One record per child of the scope, in child order, under `env`: if and
// case constructs decided, loops run, blocks named. Never fails: every
// problem is an undetermined status or a loop's reason. The list is shared
// with the context's memo: hold it while reading it.
GenerateRecords elaborate_generate(ElabContext& ctx, UnitId unit, ast::ItemId scope, const ParamEnv& env);

// The generate blocks of `block`'s scope that share its name (the branches
// of one if or case construct labelled alike), `block` among them, in
// source order; `block` alone when it has no namesake.
std::vector<ast::ItemId> generate_namesakes(const Ast& ast, ast::ItemId block);

// What segment `segment` of the unit's reference row `reference` names when
// the path up to it goes through generate blocks that share their name with
// other branches of their construct (`if (W <= 4) begin : g ... end else
// begin : g ... end`), which resolution takes to the first branch: the path
// followed, for each instance of the design element it is written in (the
// instances its leading instance names lead to, when it starts with some),
// through the branch each such block's construct elaborates for that
// instance, at every level; each declaration once, in the order found.
// Where an instance's construct cannot be decided, the path goes through
// each branch whose condition is undecided; where no environment is known
// (past an instance), through every branch. An instance that elaborates no
// branch on the way gives nothing, and so does code written inside branches
// it does not elaborate. Where no instance reaches the first such block
// (none is known, or the code around the reference is elaborated by none),
// the path goes through every branch: never through the first one alone.
// None only when no such block lies on the path or the request is cancelled.
std::optional<std::vector<world::ItemRef>> generate_branch_targets(const world::World& world, UnitId unit,
                                                                  ast::ReferenceId reference, std::size_t segment);

// Whether every instance the design holds of the design element around
// `scope` elaborates the code `scope` lies in (a branch of an `if` or
// `case`, with or without begin-end, a loop's body run at least once), each
// decision determined. False when any instance leaves it out or cannot
// decide. Where the design holds no instance of the element, or a walk
// over it was cut, true only for code outside every generate construct.
// `at` is the code's place in `scope` (code making no item of its own in a
// branch without begin-end is told by place).
bool elaborated_by_every_instance(const world::World& world, UnitId unit, ast::ItemId scope, Span at);

// Whether the item, or a scope around it, is a generate block that shares
// its name with other blocks of its scope: what a path through such a block
// resolves to.
bool inside_generate_namesakes(const Ast& ast, ast::ItemId item);

// What segment `segment` of the unit's reference row `reference` means,
// `found` being what it resolves to: `generate_branch_targets` when `found`
// lies inside generate blocks that share their name, or is none (a name
// that only a later branch declares), and it answers; else `found` alone,
// or nothing. The one step through which definition, hover, references,
// highlights and rename read such a path.
std::vector<world::ItemRef> generate_branch_meanings(const world::World& world, UnitId unit,
                                                     ast::ReferenceId reference, std::size_t segment,
                                                     const resolve::OptRef& found);

// The values of one generate loop's genvar under `env`.
LoopOutcome run_generate_loop(ElabContext& ctx, UnitId unit, const ast::GenerateConstruct& loop, const ParamEnv& env);

// The expression `variable op (expression)` of a compound or increment step;
// the operator and the parentheses take the span and flags of `span_token`.
std::vector<Token> loop_step_tokens(const Token& variable, const Token& span_token, std::string_view op,
                                    std::span<const Token> expression);

// ---- Instance walk ----

// One elaborated instance of a design element.
struct InstanceRecord {
  std::string path;  // dotted, generate block labels included
  ParamEnv env;      // the environment of its body
  bool certain = false;  // every generate decision on the way was determined
};

inline constexpr std::uint64_t kMaxWalkSteps = 200'000;
inline constexpr std::size_t kMaxWalkRecursion = 64;

// The state of one walk over the design below the tops. The stacks are
// empty again when a top's walk returns; `steps` and `complete` are never
// reset within a walk.
struct InstanceWalk {
  explicit InstanceWalk(ElabContext& context) : context(context) {}

  // Each design element's instances, in the order reached.
  boost::unordered_flat_map<DeclarationKey, std::vector<InstanceRecord>, world::DeclKeyHash> instances;
  // The elements on the current path with their parameters' fingerprints.
  std::vector<std::pair<DeclarationKey, std::uint64_t>> recursion;
  std::vector<EnteredInstance> entered;
  std::vector<std::string> segments;  // instance names and generate block labels of the current path
  ElabContext& context;
  std::uint64_t steps = 0;
  std::uint32_t bind_depth = 0;  // instances on the path that bind directives added
  bool complete = true;          // false once the walk was cut anywhere
};

// Walks the items of one scope at `path`: generate blocks (once per loop
// value), instances, and the instances that binds add to a design element.
void walk_scope(InstanceWalk& walk, UnitId unit, ast::ItemId scope, const ParamEnv& env, const std::string& path,
                bool certain);
// Enters one instance item standing in a scope at `path` under `env`; a
// bind target names the scope a bind directive adds the instance to.
void walk_instance(InstanceWalk& walk, UnitId unit, ast::ItemId instance, std::optional<world::ItemRef> target,
                   const ParamEnv& env, const std::string& path, bool certain);

// ---- Values across the design hierarchy ----

// The design as elaborated from every top, once per snapshot. Immutable once
// stored in the snapshot's slot; shared by every request on that snapshot.
struct ValuesMemo {
  std::vector<std::string> tops;  // the tops' names, in design-top order
  // Each design element's instances (by the key of its prototype), in the
  // order the walk reached them.
  boost::unordered_flat_map<DeclarationKey, std::vector<InstanceRecord>, world::DeclKeyHash> instances;
  // The tops and the holders of bind directives found in the design: the
  // elements whose bind directives applied in the last pass.
  DeclKeySet design_keys;
  bool complete = true;  // false when the last pass was cut anywhere
};

// Passes over the design at most: each pass may reveal bind holders whose
// binds bring in further holders.
inline constexpr std::size_t kMaxValuesPasses = 8;
// Value lines and listed paths in the hover section at most.
inline constexpr std::size_t kMaxShownValues = 10;
inline constexpr std::size_t kMaxShownPaths = 20;
// Records evaluated between two polls of the cancel flag.
inline constexpr std::size_t kValuesCancelPoll = 256;

// Inserts the key of each item's prototype into `keys`.
void collect_declaration_keys(std::span<const world::ItemRef> items, const world::World& world, DeclKeySet& keys);

// The snapshot's memo: the stored one, or else computed without holding the
// slot's lock and stored (replacing whatever another request stored
// meanwhile). Null when the snapshot's cancel flag stopped the computation;
// the slot is then left as it was.
std::shared_ptr<const ValuesMemo> instance_values(const world::World& world);

// The Markdown section listing the values a parameter, localparam or type
// parameter takes in every instance of its design element, or the widths of
// a signal whose packed range names something. None when the declaration
// does not stand directly in a design element, the design holds no instance
// of that element, or the request was cancelled.
std::optional<std::string> hover_design_values(const world::World& world, UnitId unit, ast::ItemId item);

// The word shown for a value without a value: "unresolved", "not evaluated",
// "invalid" or "incomplete".
std::string_view hover_state_text(UndeterminedKind kind);

}  // namespace zandrel::elab

namespace zandrel::world {

// The value of the snapshot's slot `instance_values_memo`: the stored memo,
// or null.
struct InstanceValues {
  std::shared_ptr<const elab::ValuesMemo> memo;
};

}  // namespace zandrel::world

#endif  // ZANDREL_ANALYSIS_IDE_ELAB_ELAB_H
