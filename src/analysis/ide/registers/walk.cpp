// The build-code walk: finding and walking build methods statement by
// statement, binding formals, member paths, call arguments and the object
// a reference names.
#include <algorithm>

#include "analysis/ide/completion/completion.h"
#include "analysis/ide/loops/loops.h"
#include "analysis/ide/registers/registers.h"
#include "analysis/ide/stmt.h"
#include "analysis/ide/views/views.h"
#include "analysis/resolve/session.h"

namespace zandrel::registers {

namespace {

using lexer::Token;
using lexer::TokenKind;

bool walk_punct(const Token& t, std::string_view text) { return t.kind == TokenKind::Punct && t.text == text; }
bool walk_keyword(const Token& t, std::string_view text) { return t.kind == TokenKind::Keyword && t.text == text; }

// The budget counts work over the whole builder, not per method, so nested calls and unrolled
// loops all draw on the same number.
constexpr std::uint64_t kWalkStepLimit = kMaxSteps;
// Bounds two climbs in walk_condition: up the parent records, and outwards over loop headers that
// stand directly before one another.
constexpr std::size_t kWalkRecordChain = 64;

// Adds `n` steps; true when the work budget is now exceeded (the reason set).
bool walk_add_steps(ModelBuilder& b, std::uint64_t n) {
  b.steps += n;
  if (b.steps > kWalkStepLimit) {
    // The first reason stays: a walk that has already stopped for "depth" or "objects" does not
    // turn into a "work" stop here.
    if (!b.stop_reason) b.stop_reason = "work";
    return true;
  }
  return false;
}

// Sets the reason only; the walk ends because walk_range and walk_loop test stop_reason before
// they go on.
void walk_stop(ModelBuilder& b, const char* reason) {
  if (!b.stop_reason) b.stop_reason = reason;
}

// The formal arguments of a method, in order.
std::vector<ast::ItemId> walk_formals(const world::World& w, world::ItemRef method) {
  // Source order matters here, since walk_build hands out positional arguments in the order of
  // this list.
  std::vector<ast::ItemId> out;
  const auto& items = world::unit(w, method.unit).ast->items;
  for (ast::ItemId child : items[method.item].children)
    if (items[child].kind == ast::ItemKind::Argument && !items[child].name.empty()) out.push_back(child);
  return out;
}

// The class whose members the walked method sees.
std::optional<world::ItemRef> walk_method_class(const world::World& w, world::ItemRef method) {
  const ast::Item& it = world::item(w, method.unit, method.item);
  // A body written outside its class has no class around it in the text, so the class is looked up
  // from the body first. When that finds none, the enclosing class is still tried.
  if (it.flags & ast::ItemFlags::kOutOfBlock) {
    if (auto c = resolve::class_of_method_body(w, method.unit, method.item)) return c;
  }
  return resolve::enclosing_class(w, method.unit, method.item);
}

// The result points into the builder's own table, so writes through it change the model. The index
// must name an existing block or register file; for the Register scope it is not used.
NameTable* walk_scope_members(ModelBuilder& b, ScopeKind scope, std::uint32_t index) {
  switch (scope) {
    case ScopeKind::Block:
      return &b.blocks[index].members;
    case ScopeKind::Register:
      return &b.register_members;
    case ScopeKind::RegFile:
      return &b.regfiles[index].members;
  }
  return nullptr;
}

// Everything one walk of one method body needs. The references and the span borrow from
// walk_build's locals, so a context must not outlive that call. `records` is null when no
// statement table could be made, and its `owner` list is indexed like `tokens`.
struct WalkContext {
  ModelBuilder& builder;
  std::span<const Token> tokens;
  world::ItemRef method;
  LocalTable& locals;
  ScopeKind scope;
  std::uint32_t scope_index;
  std::uint32_t depth;
  const stmt::StatementTable* records;
};

// Declared ahead because walk_range and walk_loop call each other: a loop body is itself a range.
void walk_range(WalkContext& c, std::size_t start, std::size_t end);

// The loop keyword ("for", "foreach", "while", "repeat") whose header the
// ")" at `close` ends; none when that ")" ends anything else.
std::optional<std::size_t> walk_loop_keyword_before(std::span<const Token> tokens, std::size_t close) {
  // Scans backwards and counts ")" up and "(" down; `tokens[close]` must be a ")", which makes the
  // depth 1 at once. In "repeat ( f ( 2 ) )" with close = 6, the depth goes 1, 2, 1 and reaches 0
  // at index 1, so the word tested is "repeat" at index 0.
  std::size_t depth = 0;
  for (std::size_t k = close + 1; k-- > 0;) {
    if (walk_punct(tokens[k], ")")) {
      ++depth;
    } else if (walk_punct(tokens[k], "(") && --depth == 0) {
      if (k == 0) return std::nullopt;
      const Token& word = tokens[k - 1];
      for (const std::string_view loop : {"for", "foreach", "while", "repeat"})
        if (walk_keyword(word, loop)) return k - 1;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Tells whether the statement at `start` may be skipped at run time. The statement records are
// asked first, then the tokens right before the statement, which also show bodies written without
// begin/end.
bool walk_condition(const WalkContext& c, std::size_t start) {
  // With a condition around the whole walk, the statement's own place no longer matters.
  if (c.builder.condition_depth > 0) return true;
  if (c.records && start < c.records->owner.size()) {
    std::uint32_t r = c.records->owner[start];
    for (std::size_t n = 0; r != stmt::kNoRecord && r < c.records->records.size() && n < kWalkRecordChain; ++n) {
      const auto& rec = c.records->records[r];
      // Loops are passed over on the way up; the first enclosing record of another kind makes the
      // statement conditional.
      if (!std::holds_alternative<stmt::Loop>(rec.kind)) return true;
      if (!rec.parent) break;
      r = *rec.parent;
    }
  }
  // A body written without begin/end stands right after its loop header's
  // ")": a loop is no condition, so the loop statement's own place decides.
  for (std::size_t n = 0; start > 0 && n < kWalkRecordChain; ++n) {
    const Token& before = c.tokens[start - 1];
    // An "else" branch, or a statement after a label's ":" as in a case item, runs on only some
    // paths.
    if (walk_keyword(before, "else") || walk_punct(before, ":")) return true;
    if (!walk_punct(before, ")")) return false;
    const std::optional<std::size_t> loop = walk_loop_keyword_before(c.tokens, start - 1);
    // The ")" closes something other than a loop header, such as an "if" test, so what follows
    // depends on it.
    if (!loop) return true;
    // Goes on from the loop keyword itself. For "if (a) for (...) x = 1;" the first round moves
    // from "x" to "for", and the second finds the ")" of the "if" and answers true.
    start = *loop;
  }
  return false;
}

// Each entry is a binary operator followed by "=", so walk_update gets the operator by dropping
// the last character: "<<=" becomes "<<".
bool walk_is_update_op(std::string_view op) {
  static constexpr std::array<std::string_view, 10> kOps = {"+=", "-=", "*=",  "/=",  "%=",
                                                            "&=", "|=", "^=", "<<=", ">>="};
  return std::find(kOps.begin(), kOps.end(), op) != kOps.end();
}

// Masks a number to a declared width below 128.
ModelValue walk_mask(const LocalTable& locals, std::string_view name, ModelValue v) {
  // A value held as text has no bits to cut and passes through unchanged.
  if (!v.is_number()) return v;
  const auto w = locals.widths.find(name);
  // Keeps the low bits only: with a width of 8 the mask is 255, so 300 becomes 44. Widths of 128
  // and more are left out because shifting a 128-bit number that far is undefined, and there is
  // nothing to cut.
  if (w != locals.widths.end() && w->second < 128) v.number &= (U128{1} << static_cast<unsigned>(w->second)) - 1;
  return v;
}

// Rewrites "x++", "x--" and "x op= y" as the plain expression "x + 1", "x - 1" or "x op y" and
// evaluates that. True means the statement was dealt with; false lets walk_statement try the other
// forms. Names without a local binding are left alone.
bool walk_update(WalkContext& c, std::span<const Token> s, bool cond) {
  if (s.empty() || s[0].kind != TokenKind::Ident || !c.locals.bindings.contains(s[0].view())) return false;
  if (s.size() < 2 || s[1].kind != TokenKind::Punct) return false;
  const std::string_view op = s[1].view();
  std::vector<Token> expr;
  expr.push_back(s[0]);
  if (s.size() == 2 && (op == "++" || op == "--")) {
    // The made-up tokens are copies of the operator token, so they keep its place in the source.
    Token o = s[1];
    o.text = SmallStr(op.substr(0, 1));
    expr.push_back(o);
    Token one = s[1];
    one.kind = TokenKind::Number;
    one.text = SmallStr(std::string_view("1"));
    expr.push_back(one);
  } else if (walk_is_update_op(op)) {
    // With an operand of more than one token, as in "n += a * 2", the new value is not worked out.
    // The name is bound to its own text instead, so its old number is not taken for the current
    // one.
    if (s.size() != 3) {
      assign_value(c.locals, s[0].view(), ModelValue::of_text(std::string(s[0].view())), cond);
      return true;
    }
    Token o = s[1];
    o.text = SmallStr(op.substr(0, op.size() - 1));
    expr.push_back(o);
    expr.push_back(s[2]);
  } else {
    return false;
  }
  ModelValue v = evaluate(c.builder, expr, c.method.unit, c.method.item, c.locals);
  // The result is cut to the declared width before it is stored, so an 8-bit counter whose sum
  // evaluates to 256 is stored as 0.
  assign_value(c.locals, s[0].view(), walk_mask(c.locals, s[0].view(), std::move(v)), cond);
  return true;
}

// Tells a declaration's left side from a path: "[", "." and "(" are one character long, while the
// "::" in a type name is two and passes.
bool walk_has_char_punct(std::span<const Token> s) {
  return std::any_of(s.begin(), s.end(), [](const Token& t) { return t.kind == TokenKind::Punct && t.text.size() == 1; });
}

void walk_assignment(WalkContext& c, std::span<const Token> s, std::size_t eq, bool cond) {
  std::span<const Token> left = s.first(eq);
  const std::span<const Token> right = s.subspan(eq + 1);
  // In a declaration with a value, the tokens before the last name are its type. The width is
  // stored before assignment_statement receives the locals.
  if (eq > 0 && left.back().kind == TokenKind::Ident) {
    if (auto width = type_width(left.first(left.size() - 1)))
      c.locals.widths.insert_or_assign(std::string(left.back().view()), *width);
  }
  // Strips brackets only when the first "(" closes at the very last token, so "(a)" becomes "a"
  // while "(a)(b)" stays whole.
  while (left.size() >= 2 && walk_punct(left.front(), "(") &&
         views::bracket_group_end(left, 0) == left.size())
    left = left.subspan(1, left.size() - 2);
  AssignTarget target;
  // Two or more tokens ending in a name, with no one-character punctuation, are a type and a new
  // local, as in "int x = 3". Anything else must be a path.
  if (left.size() >= 2 && left.back().kind == TokenKind::Ident && !walk_punct(left[left.size() - 2], ".") &&
      !walk_has_char_punct(left)) {
    target.key = target.name = std::string(left.back().view());
    target.is_local = true;
  } else {
    auto path = member_path(left, c.locals);
    // Only a single segment can be assigned here: "x", "this.x" or "regs[i]". A path into another
    // object, such as "a.b", is dropped.
    if (!path || path->size() != 1) return;
    target.key = path->front();
    // The key keeps the index and the name does not: with i bound to 2, "regs[i]" gives key
    // "regs[2]" and name "regs". Without a "[" the two are equal.
    target.name = target.key.substr(0, target.key.find('['));
    const world::World& w = *c.builder.world;
    if (auto cls = walk_method_class(w, c.method))
      target.declaration = resolve::lookup_member(w, cls->unit, cls->item, target.name);
    // Tested with the bare name, so an element of a local array counts as local although its own
    // key may not be bound yet.
    target.is_local = c.locals.bindings.contains(target.name);
  }
  assignment_statement(c.builder, target, right, c.method.unit, c.method.item, c.locals, c.scope, c.scope_index,
                       cond, s.front().span);
}

// Handles declarations without a value, such as "int a, b". True means the statement needs no
// further look, even if it declared nothing.
bool walk_declaration(WalkContext& c, std::span<const Token> s) {
  if (s.empty() || s.back().kind != TokenKind::Ident || s.front().kind == TokenKind::Number) return false;
  for (const Token& t : s) {
    // A "(" or "." is not in this list, so calls are refused here and reach walk_call.
    const bool ok = t.kind == TokenKind::Ident || t.kind == TokenKind::Keyword || t.kind == TokenKind::Number ||
                    walk_punct(t, "::") || walk_punct(t, ",") || walk_punct(t, ":") || walk_punct(t, "[") ||
                    walk_punct(t, "]");
    if (!ok) return false;
  }
  const auto width = type_width(s);
  // Starts at 1 because the first token belongs to the type. In "int a, b" the name "a" counts
  // because "," follows and "b" because it is last; a name inside a range such as "[W:0]" is
  // followed by ":" and is skipped.
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i].kind != TokenKind::Ident) continue;
    if (i + 1 != s.size() && !walk_punct(s[i + 1], ",") && !walk_punct(s[i + 1], "[")) continue;
    const std::string name(s[i].view());
    // A variable without a value stands for its own name as text. Walking the declaration again,
    // as in an unrolled loop body, replaces whatever the previous round left.
    c.locals.bindings.insert_or_assign(name, Binding(ModelValue::of_text(name)));
    if (width) c.locals.widths.insert_or_assign(name, *width);
  }
  return true;
}

// Splits a call into receiver, name and arguments and hands them to configure_call. In
// "default_map.add_reg(r, 0)" the first "(" is at index 3, the name at 2, and the receiver tokens
// are "default_map" and ".".
void walk_call(WalkContext& c, std::span<const Token> s, bool cond) {
  if (s.empty() || !walk_punct(s.back(), ")")) return;
  std::size_t paren = 0;
  while (paren < s.size() && !walk_punct(s[paren], "(")) ++paren;
  if (paren == 0 || paren >= s.size()) return;
  const Token& name = s[paren - 1];
  if (name.kind != TokenKind::Ident && !walk_keyword(name, "new")) return;
  // The same arguments are read twice, once as values and once as objects. Both readings split the
  // list in the same way, so values[i] and refs[i] describe the same argument.
  auto values = argument_values(c.builder, s, paren, c.method.unit, c.method.item, c.locals);
  auto refs = argument_refs(c.builder, s, paren, c.locals, c.scope, c.scope_index);
  configure_call(c.builder, s.first(paren - 1), name.view(), values, refs, c.method.unit, c.method.item, c.locals,
                 c.scope, c.scope_index, c.depth, cond, s.front().span);
}

// Tries the forms in turn, and the first that takes the statement ends the search. An "=" settles
// on an assignment even when its target turns out to be unusable; calls come last because
// walk_declaration refuses their brackets.
void walk_statement(WalkContext& c, std::span<const Token> s, bool cond) {
  if (s.empty()) return;
  if (walk_update(c, s, cond)) return;
  if (auto eq = find_punct(s, '=')) {
    walk_assignment(c, s, *eq, cond);
    return;
  }
  if (walk_declaration(c, s)) return;
  walk_call(c, s, cond);
}

// Counts open loops for as long as it lives, so each return path of walk_loop gives its level
// back. The counter is in the builder, so loops in a called method add to those around the call. A
// copy would count down twice, hence the deleted copies.
class WalkNesting {
 public:
  explicit WalkNesting(ModelBuilder& b) : b_(b) { ++b_.nesting; }
  ~WalkNesting() { --b_.nesting; }
  WalkNesting(const WalkNesting&) = delete;
  WalkNesting& operator=(const WalkNesting&) = delete;

 private:
  ModelBuilder& b_;
};

// Walks a loop body once, marking the registers it made (in methods it
// called too) as standing for many: the note, and "[*]" after the name.
void walk_loop_once(WalkContext& c, std::size_t body, std::size_t end) {
  // Registers are told apart by position: those at or after this index were added while the body
  // was walked.
  const std::size_t before = c.builder.registers.size();
  walk_range(c, body, end);
  static constexpr std::string_view kNote = "made in a loop whose bounds are not constant";
  for (std::size_t r = before; r < c.builder.registers.size(); ++r) {
    ModelRegister& reg = c.builder.registers[r];
    // A register made in nested loops comes past here once per level; both tests keep the note and
    // the "[*]" from being added again.
    if (std::find(reg.notes.begin(), reg.notes.end(), kNote) == reg.notes.end()) reg.notes.emplace_back(kNote);
    if (!reg.name.ends_with("[*]")) reg.name += "[*]";
  }
}

// The variable of a loop with constant iteration values, and the values.
struct WalkLoopPlan {
  std::string variable;
  // An empty list is a real answer, a loop that runs zero times, so its body is not walked. A loop
  // whose values are unknown has no plan at all.
  std::vector<U128> values;
};

// loop_condition_holds compares as signed 128-bit numbers, where values from here up read as
// negative. Start, bound and step amount must stay below it.
constexpr U128 kWalkLoopValueLimit = U128{1} << 127;

std::optional<U128> walk_loop_number(WalkContext& c, std::span<const Token> expr) {
  if (expr.empty()) return std::nullopt;
  const ModelValue v = evaluate(c.builder, expr, c.method.unit, c.method.item, c.locals);
  if (!v.is_number() || v.number >= kWalkLoopValueLimit) return std::nullopt;
  return v.number;
}

bool walk_is_variable(const Token& t, std::string_view variable) {
  return t.kind == TokenKind::Ident && t.view() == variable;
}

// The step of a for header's third part, as a two's complement addend.
std::optional<U128> walk_for_step(WalkContext& c, std::span<const Token> s, std::string_view variable) {
  const auto unit_step = [](std::string_view op) -> std::optional<U128> {
    if (op == "++") return U128{1};
    // All ones is -1 in two's complement: added to 3, it wraps round to 2.
    if (op == "--") return ~U128{0};
    return std::nullopt;
  };
  // The amount is a single token, a literal or a name that evaluates to a number. A sign other
  // than plus or minus gives no step, and so no plan for the loop.
  const auto signed_step = [&](std::string_view sign, const Token& amount) -> std::optional<U128> {
    const auto k = walk_loop_number(c, std::span<const Token>(&amount, 1));
    if (!k) return std::nullopt;
    if (sign == "+" || sign == "+=") return *k;
    if (sign == "-" || sign == "-=") return U128{0} - *k;
    return std::nullopt;
  };
  // The accepted forms, in order, are "i++", "++i", "i += 2" and "i = i + 2", with the matching
  // minus forms.
  if (s.size() == 2 && walk_is_variable(s[0], variable) && s[1].kind == TokenKind::Punct) return unit_step(s[1].view());
  if (s.size() == 2 && walk_is_variable(s[1], variable) && s[0].kind == TokenKind::Punct) return unit_step(s[0].view());
  if (s.size() == 3 && walk_is_variable(s[0], variable) && s[1].kind == TokenKind::Punct)
    return signed_step(s[1].view(), s[2]);
  if (s.size() == 5 && walk_is_variable(s[0], variable) && walk_punct(s[1], "=") && walk_is_variable(s[2], variable) &&
      s[3].kind == TokenKind::Punct)
    return signed_step(s[3].view(), s[4]);
  return std::nullopt;
}

std::optional<WalkLoopPlan> walk_for_plan(WalkContext& c, std::span<const Token> header) {
  std::vector<std::span<const Token>> parts;
  std::size_t from = 0;
  // Runs one past the last token so that the part after the final ";" is stored too; "i = 0; i <
  // 3; i++" gives three parts.
  for (std::size_t k = 0; k <= header.size(); ++k)
    if (k == header.size() || walk_punct(header[k], ";")) {
      parts.push_back(header.subspan(from, k - from));
      from = k + 1;
    }
  if (parts.size() != 3) return std::nullopt;
  const auto eq = find_punct(parts[0], '=');
  // The variable is the token right before "=", so "int i = 0" and "i = 0" both work.
  if (!eq || *eq == 0 || parts[0][*eq - 1].kind != TokenKind::Ident) return std::nullopt;
  WalkLoopPlan plan;
  plan.variable = std::string(parts[0][*eq - 1].view());
  const auto start = walk_loop_number(c, parts[0].subspan(*eq + 1));
  const auto cond = parts[1];
  // The variable must stand on the left of the comparison; a test such as "3 > i" gives no plan,
  // and the loop is walked once.
  if (!start || cond.size() < 3 || !walk_is_variable(cond[0], plan.variable) || cond[1].kind != TokenKind::Punct)
    return std::nullopt;
  const std::string_view op = cond[1].view();
  if (op != "<" && op != "<=" && op != ">" && op != ">=" && op != "!=") return std::nullopt;
  // Bound and step are evaluated once, before the body is walked, so changes the body makes to
  // them have no effect on the plan.
  const auto bound = walk_loop_number(c, cond.subspan(2));
  const auto step = walk_for_step(c, parts[2], plan.variable);
  // A step of zero would leave the value where it is, and the values listed below would only
  // repeat.
  if (!bound || !step || *step == 0) return std::nullopt;
  // For "i = 0; i < 6; i += 2" this stores 0, 2 and 4 and ends at 6. For "i = 3; i >= 0; i--" it
  // stores 3, 2, 1 and 0; the next value wraps round, reads as -1 and fails the test.
  for (U128 v = *start; loop_condition_holds(op, *bound, v); v += *step) {
    // Gives up on the whole plan instead of cutting it short, so a loop that is too long is walked
    // once with its registers marked. The second test catches a value that wrapped below zero
    // while the condition still holds, as "!=" allows.
    if (plan.values.size() >= kMaxUnrolled || v >= kWalkLoopValueLimit) return std::nullopt;
    plan.values.push_back(v);
  }
  return plan;
}

std::optional<WalkLoopPlan> walk_foreach_plan(WalkContext& c, std::span<const Token> header) {
  std::size_t open = 0;
  while (open < header.size() && !walk_punct(header[open], "[")) ++open;
  // Accepts one index variable at the end of the header: "regs[i]" has "[" at 1 and four tokens. A
  // header with several variables, such as "m[i, j]", gives no plan.
  if (open == 0 || open + 3 != header.size() || header[open + 1].kind != TokenKind::Ident ||
      !walk_punct(header[open + 2], "]"))
    return std::nullopt;
  WalkLoopPlan plan{std::string(header[open + 1].view()), {}};
  const auto array = header.first(open);
  const bool plain = array.size() == 1 && array[0].kind == TokenKind::Ident;
  const bool own = array.size() == 3 && walk_keyword(array[0], "this") && walk_punct(array[1], ".") &&
                   array[2].kind == TokenKind::Ident;
  if (plain || own) {
    // Indices the builder knows for the array come first, and they need not run from zero. Only
    // when there are none is the count taken from the declaration, below.
    if (auto values = array_indices(c.builder, array.back().view(), c.method.unit, c.method.item, c.locals)) {
      if (values->size() > kMaxUnrolled) return std::nullopt;
      plan.values = std::move(*values);
      return plan;
    }
  }
  const world::World& w = *c.builder.world;
  const auto count = loops::iteration_count(w, "foreach", header, c.method.unit, loops::file_token_source(w));
  if (!count || *count > kMaxUnrolled) return std::nullopt;
  // A bare count says nothing about the indices themselves, so they are taken as 0 up to count -
  // 1.
  for (std::uint64_t i = 0; i < *count; ++i) plan.values.push_back(i);
  return plan;
}

// A loop at `at`; the index after its body. A loop with constant values is
// walked once per value with its variable bound; any other loop once, its
// registers marked.
std::size_t walk_loop(WalkContext& c, std::size_t at, std::size_t end) {
  // `close` is the index after the ")" of the header. walk_range has already checked that the
  // token at `at + 1` is the "(".
  const std::size_t close = views::bracket_group_end(c.tokens.first(end), at + 1);
  // An unclosed header leaves no known place for the body, so the rest of the range is given up.
  // The middle test also keeps the header length below from going under zero.
  if (close > end || close <= at + 2 || !walk_punct(c.tokens[close - 1], ")")) return end;
  // The body takes at least one token, so the caller moves past the header, and it does not reach
  // beyond the range.
  const std::size_t body_end = std::min(end, std::max(close + 1, statement_end(c.tokens.first(end), close, end)));
  if (c.builder.nesting >= kMaxLoopNesting) {
    walk_stop(c.builder, "depth");
    return end;
  }
  WalkNesting nest(c.builder);
  const auto header = c.tokens.subspan(at + 2, close - 1 - (at + 2));
  const auto plan = walk_keyword(c.tokens[at], "for") ? walk_for_plan(c, header) : walk_foreach_plan(c, header);
  if (!plan) {
    walk_loop_once(c, close, body_end);
    return body_end;
  }
  std::optional<Binding> saved;
  // The variable may hide a local of the same name; its binding is kept aside and put back after
  // the loop.
  if (const auto found = c.locals.bindings.find(plan->variable); found != c.locals.bindings.end()) saved = found->second;
  for (const U128 v : plan->values) {
    // Each value costs a step of its own, so a loop with an empty body still uses up the budget.
    // The other two tests end the rounds once the walk has been locked or stopped inside the body.
    if (c.builder.locked || c.builder.stop_reason || walk_add_steps(c.builder, 1)) break;
    c.locals.bindings.insert_or_assign(plan->variable, Binding(ModelValue::of_number(v)));
    walk_range(c, close, body_end);
  }
  // Without an earlier binding the variable is removed, so later statements do not see the last
  // loop value as a constant.
  if (saved) c.locals.bindings.insert_or_assign(plan->variable, std::move(*saved));
  else c.locals.bindings.erase(plan->variable);
  return body_end;
}

// Words that stand between statements and do nothing by themselves; walk_range steps over them
// instead of taking them as the start of a statement.
bool walk_is_block_keyword(std::string_view k) {
  static constexpr std::array<std::string_view, 11> kWords = {"begin",   "end",       "else",       "fork",
                                                              "join",    "join_any",  "join_none",  "default",
                                                              "endcase", "endtask",   "endfunction"};
  return std::find(kWords.begin(), kWords.end(), k) != kWords.end();
}

void walk_range(WalkContext& c, std::size_t start, std::size_t end) {
  std::size_t at = start;
  while (at < end) {
    ModelBuilder& b = c.builder;
    if (b.locked || b.stop_reason) return;
    const Token& t = c.tokens[at];
    // Only "for" and "foreach" are unrolled or marked. They are taken before a step is counted,
    // since walk_loop and the walk of the body do their own counting.
    if ((walk_keyword(t, "for") || walk_keyword(t, "foreach")) && at + 1 < end && walk_punct(c.tokens[at + 1], "(")) {
      at = walk_loop(c, at, end);
      continue;
    }
    if (walk_add_steps(b, 1)) return;
    if (t.kind == TokenKind::Keyword) {
      const std::string_view k = t.view();
      // Only the header is skipped; the body is then walked as ordinary statements. Every branch
      // of an "if" or "case" is therefore visited, and walk_condition works out afterwards that it
      // is conditional.
      if (k == "if" || k == "while" || k == "case" || k == "casex" || k == "casez" || k == "repeat") {
        ++at;
        if (at < end && walk_punct(c.tokens[at], "(")) at = std::min(end, views::bracket_group_end(c.tokens, at));
        continue;
      }
      if (walk_is_block_keyword(k)) {
        ++at;
        // Skips the label in "begin : name" but keeps a statement after "default :". In "default :
        // x = 1" the name is followed by "=", so it begins a statement; the ":" is then left for
        // the next round.
        if (at + 1 < end && walk_punct(c.tokens[at], ":") && c.tokens[at + 1].kind == TokenKind::Ident) {
          const bool starts = at + 2 < end && (walk_punct(c.tokens[at + 2], "=") || walk_punct(c.tokens[at + 2], "(") ||
                                               walk_punct(c.tokens[at + 2], "."));
          if (!starts) at += 2;
        }
        continue;
      }
    }
    std::size_t stop = std::min(end, statement_end(c.tokens, at, end));
    // A statement costs as many steps as it has tokens, so long ones weigh more. The minimum of 1
    // covers an empty range.
    if (walk_add_steps(b, std::max<std::size_t>(1, stop - at))) return;
    const bool cond = walk_condition(c, at);
    std::size_t last = stop;
    // The statement functions test the last token for a name or a ")", so the closing ";" has to
    // go.
    if (last > at && walk_punct(c.tokens[last - 1], ";")) --last;
    if (b.object_count() > kMaxObjects) {
      walk_stop(b, "objects");
      return;
    }
    if (last > at) walk_statement(c, c.tokens.subspan(at, last - at), cond);
    // Moves on by at least one token even if the statement end equals its start; otherwise the
    // loop would stay in place.
    at = std::max(at + 1, stop);
  }
}

}  // namespace

// Both sides are compared as signed numbers, so a counter that stepped below zero reads as
// negative and not as a huge value. An unknown operator answers false, which ends a loop at once.
bool loop_condition_holds(std::string_view op, U128 bound, U128 value) {
  const auto b = static_cast<__int128>(bound);
  const auto v = static_cast<__int128>(value);
  if (op == "<") return v < b;
  if (op == "<=") return v <= b;
  if (op == ">") return v > b;
  if (op == ">=") return v >= b;
  if (op == "!=") return v != b;
  return false;
}

std::vector<Token> item_tokens(ModelBuilder& builder, world::UnitId unit, ast::ItemId item) {
  const world::World& w = *builder.world;
  const Span span = world::item(w, unit, item).span;
  const vfs::TokenList& list = builder.tokens_of(span.file);
  if (!list) {
    // An empty result is not kept in the cache, so a later call asks for the file's tokens again.
    builder.token_cache.erase(span.file);
    return {};
  }
  const auto& all = *list;
  const auto by_start = [](const Token& t, std::uint32_t offset) { return t.span.start < offset; };
  // Needs the list sorted by start offset. The result holds the tokens that start inside the
  // item's span, with the end excluded.
  const auto first = std::lower_bound(all.begin(), all.end(), span.start, by_start);
  const auto last = std::lower_bound(first, all.end(), span.end, by_start);
  std::vector<Span> inactive;
  // Only ranges that overlap the item are kept, so the test of each token below goes through a
  // short list.
  for (const Span& r : world::unit(w, unit).inactive_ranges)
    if (r.file == span.file && r.start < span.end && span.start < r.end) inactive.push_back(r);
  std::vector<Token> out;
  for (auto it = first; it != last; ++it) {
    const bool hidden = std::any_of(inactive.begin(), inactive.end(), [&](const Span& r) {
      return it->span.start >= r.start && it->span.start < r.end;
    });
    // Tokens in inactive code are left out, so positions in the result are not positions in the
    // file's token list.
    if (!hidden) out.push_back(*it);
  }
  return out;
}

std::optional<world::ItemRef> find_method(const world::World& w, world::ItemRef cls, std::string_view name,
                                          std::size_t from) {
  for (const world::ItemRef& at : resolve::chain_classes(w, cls, 33, from)) {
    const world::ItemRef* current = &at;
    const ast::Item& c = world::item(w, current->unit, current->item);
    // Reaching a class that kind_of_base_name knows ends the search, so a method is found only in
    // classes below it on the chain.
    if (kind_of_base_name(c.name.view())) return std::nullopt;
    for (const world::ItemRef& m : completion::scope_members(w, current->unit, current->item)) {
      const ast::Item& it = world::item(w, m.unit, m.item);
      if ((it.kind != ast::ItemKind::Function && it.kind != ast::ItemKind::Task) || it.name != name) continue;
      // A prototype has no statements to walk, so its separate body is returned. If there is none,
      // the search ends here and does not go on to a base class.
      if (it.flags & ast::ItemFlags::kPrototype) return resolve::body_of_prototype(w, m.unit, m.item);
      return m;
    }
  }
  return std::nullopt;
}

// Prefers "build" over "build_phase", each looked for along the whole chain. A class with neither
// leaves a note on its block, and the rest of the walk goes on. `block` must already be in the
// builder.
void build_of(ModelBuilder& builder, std::uint32_t block, world::ItemRef cls, std::span<const ArgValue> values,
              std::span<const ArgRef> refs, std::uint32_t depth) {
  auto method = find_method(*builder.world, cls, "build");
  if (!method) method = find_method(*builder.world, cls, "build_phase");
  if (!method) {
    builder.blocks[block].notes.emplace_back("no build method found");
    return;
  }
  walk_build(builder, *method, values, refs, ScopeKind::Block, block, depth);
}

void walk_build(ModelBuilder& builder, world::ItemRef method, std::span<const ArgValue> values,
                std::span<const ArgRef> refs, ScopeKind scope, std::uint32_t scope_index, std::uint32_t depth) {
  if (depth > kMaxCallDepth) {
    walk_stop(builder, "depth");
    return;
  }
  // Each call costs a step even when its body is empty, so methods that call one another many
  // times still run into the budget.
  if (walk_add_steps(builder, 1)) return;
  const world::World& w = *builder.world;
  // The context below only borrows this list, so it has to live until walk_range returns.
  const std::vector<Token> tokens = item_tokens(builder, method.unit, method.item);
  LocalTable locals;

  std::vector<bool> taken(values.size(), false);
  std::size_t next = 0;
  for (ast::ItemId formal : walk_formals(w, method)) {
    const ast::Item& f = world::item(w, method.unit, formal);
    std::optional<std::size_t> pick;
    // An argument given by name wins over position. For formals a, b, c and a call "(1, .c(3))", a
    // takes 1, b finds no positional argument left and falls back to its default, and c takes 3.
    for (std::size_t i = 0; i < values.size() && !pick; ++i)
      if (values[i].name && *values[i].name == f.name.view()) pick = i;
    if (!pick) {
      while (next < values.size() && (values[next].name || taken[next])) ++next;
      if (next < values.size()) pick = next++;
    }
    Binding bound;
    if (pick) {
      taken[*pick] = true;
      // An argument that names a known object is bound as that object, so calls on the formal
      // reach the same register, block or map as in the caller.
      if (*pick < refs.size() && refs[*pick].object) bound = *refs[*pick].object;
      else bound = values[*pick].value;
    } else if (!f.value_text().empty()) {
      // Formals are bound in order, so a default can use those before it.
      bound = evaluate_text(builder, f.value_text().view(), method.unit, method.item, locals);
    } else {
      // With neither argument nor default, the formal stands for its own name as text, like a
      // variable without a value.
      bound = ModelValue::of_text(std::string(f.name.view()));
    }
    locals.bindings.insert_or_assign(std::string(f.name.view()), std::move(bound));
  }

  std::size_t at = 0;
  while (at < tokens.size() && !walk_keyword(tokens[at], "function") && !walk_keyword(tokens[at], "task")) ++at;
  if (at == tokens.size()) return;
  // The header ends at the first ";" outside brackets; the argument list is jumped over as one
  // group.
  while (at < tokens.size() && !walk_punct(tokens[at], ";")) {
    if (walk_punct(tokens[at], "(")) at = views::bracket_group_end(tokens, at);
    else ++at;
  }
  if (at >= tokens.size()) return;
  // Made from this same token list, so the owner table and the walk use the same indices.
  const auto records = stmt::body_statements(tokens);
  WalkContext c{builder, tokens, method, locals, scope, scope_index, depth, records ? &*records : nullptr};
  walk_range(c, at + 1, tokens.size());
}

// Turns a reference into its segments, each with its indices as decimal text: with i bound to 2,
// "this.blk.regs[i]" gives "blk" and "regs[2]". These strings are the keys of the name tables, so
// storing and looking up must both go through here.
std::optional<std::vector<std::string>> member_path(std::span<const Token> tokens, const LocalTable& locals) {
  if (!tokens.empty() && walk_keyword(tokens[0], "this")) {
    if (tokens.size() < 2 || !walk_punct(tokens[1], ".")) return std::nullopt;
    tokens = tokens.subspan(2);
  }
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < tokens.size()) {
    if (tokens[i].kind != TokenKind::Ident) return std::nullopt;
    std::string segment(tokens[i].view());
    ++i;
    while (i < tokens.size() && walk_punct(tokens[i], "[")) {
      const std::size_t close = views::bracket_group_end(tokens, i);
      if (close > tokens.size() || close < i + 2) return std::nullopt;
      // An index of several tokens, or one without a known number, becomes "*", so all such
      // elements share one key.
      std::string index = "*";
      // `close` is one past the "]", so a distance of 3 means exactly one token between the
      // brackets.
      if (close == i + 3) {
        const Token& t = tokens[i + 1];
        if (t.kind == TokenKind::Ident) {
          const auto found = locals.bindings.find(t.view());
          if (found != locals.bindings.end())
            if (const auto* v = std::get_if<ModelValue>(&found->second); v && v->is_number())
              index = wide::decimal_text(v->number);
        } else if (t.kind == TokenKind::Number) {
          // Literals are written back in decimal, so different spellings of one number lead to the
          // same key.
          if (auto n = parse_number(t.view())) index = wide::decimal_text(n->value);
        }
      }
      segment += "[" + index + "]";
      i = close;
    }
    out.push_back(std::move(segment));
    if (i == tokens.size()) break;
    if (!walk_punct(tokens[i], ".")) return std::nullopt;
    ++i;
    // A path that ends in "." names nothing.
    if (i == tokens.size()) return std::nullopt;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

namespace {

// (name, value range) of each argument of the call at `open`.
std::vector<std::pair<std::optional<std::string>, std::span<const Token>>> walk_split_args(std::span<const Token> tokens,
                                                                                           std::size_t open) {
  std::vector<std::pair<std::optional<std::string>, std::span<const Token>>> out;
  for (const views::TokenRange& r : views::call_argument_ranges(tokens, open)) {
    const auto arg = tokens.subspan(r.start, r.length);
    // Matches ".name(value)", where the value lies between the fourth token and the last. An empty
    // ".a()" has four tokens and gives an empty range under its name.
    if (arg.size() > 3 && walk_punct(arg[0], ".") && walk_punct(arg[2], "(") && walk_punct(arg.back(), ")"))
      out.emplace_back(std::string(arg[1].view()), arg.subspan(3, arg.size() - 4));
    else
      out.emplace_back(std::nullopt, arg);
  }
  return out;
}

}  // namespace

std::vector<ArgValue> argument_values(ModelBuilder& builder, std::span<const Token> tokens, std::size_t open,
                                      world::UnitId unit, ast::ItemId item, const LocalTable& locals) {
  std::vector<ArgValue> out;
  for (auto& [name, range] : walk_split_args(tokens, open))
    out.push_back({std::move(name), evaluate(builder, range, unit, item, locals)});
  return out;
}

// Keeps an entry for every argument, with an empty object where it names none, so the list stays
// in step with that of argument_values.
std::vector<ArgRef> argument_refs(ModelBuilder& builder, std::span<const Token> tokens, std::size_t open,
                                  const LocalTable& locals, ScopeKind scope, std::uint32_t scope_index) {
  std::vector<ArgRef> out;
  for (auto& [name, range] : walk_split_args(tokens, open))
    out.push_back({std::move(name), resolve_object(builder, range, locals, scope, scope_index)});
  return out;
}

// Finds the first segment among the locals, then the members of the scope, then the block's
// default map, and follows the other segments from object to object. A segment that cannot be
// found makes the whole answer empty.
std::optional<ObjectRef> resolve_object(ModelBuilder& builder, std::span<const Token> tokens, const LocalTable& locals,
                                        ScopeKind scope, std::uint32_t scope_index) {
  while (tokens.size() >= 2 && walk_punct(tokens.front(), "(") && views::bracket_group_end(tokens, 0) == tokens.size())
    tokens = tokens.subspan(1, tokens.size() - 2);
  const auto path = member_path(tokens, locals);
  if (!path) return std::nullopt;
  const auto object_in = [](const NameTable& table, const std::string& key) -> std::optional<ObjectRef> {
    const auto found = table.find(key);
    if (found == table.end()) return std::nullopt;
    if (const auto* o = std::get_if<ObjectRef>(&found->second)) return *o;
    return std::nullopt;
  };
  std::optional<ObjectRef> at;
  const std::string& first = path->front();
  if (const auto found = locals.bindings.find(first); found != locals.bindings.end()) {
    const auto* o = std::get_if<ObjectRef>(&found->second);
    // A local hides a member of the same name, even when it holds a plain value: the search ends
    // and does not fall through to the member.
    if (!o) return std::nullopt;
    at = *o;
  } else if (auto member = object_in(*walk_scope_members(builder, scope, scope_index), first)) {
    at = member;
  } else if (scope == ScopeKind::Block && first == "default_map" && builder.blocks[scope_index].default_map) {
    at = ObjectRef{ObjectKind::Map, *builder.blocks[scope_index].default_map};
  } else {
    return std::nullopt;
  }
  for (std::size_t i = 1; i < path->size() && at; ++i) {
    const std::string& seg = (*path)[i];
    if (at->kind == ObjectKind::Block) {
      const ModelBlock& blk = builder.blocks[at->index];
      // The default map is kept as an index in the block and not read from its members, so this
      // name is handled before the table is searched.
      if (seg == "default_map") {
        at = blk.default_map ? std::optional(ObjectRef{ObjectKind::Map, *blk.default_map}) : std::nullopt;
      } else {
        at = object_in(blk.members, seg);
      }
    } else if (at->kind == ObjectKind::RegFile) {
      at = object_in(builder.regfiles[at->index].members, seg);
    } else {
      // Only blocks and register files have members to step into here; a path that goes further
      // from any other kind names no object.
      return std::nullopt;
    }
  }
  return at;
}

void bind_target(ModelBuilder& builder, const AssignTarget& target, ScopeKind scope, std::uint32_t scope_index,
                 LocalTable& locals, Binding binding) {
  // A key already bound as a local stays local, even if the target was not marked so; otherwise
  // resolve_object, which looks at locals first, would go on finding the old binding.
  if (target.is_local || locals.bindings.contains(target.key)) {
    locals.bindings.insert_or_assign(target.key, std::move(binding));
    return;
  }
  // Assigning a map to "default_map" also sets the block's index, which paths through the block
  // read. This must come before the binding is moved into the member table below.
  if (scope == ScopeKind::Block && target.key == "default_map")
    if (const auto* o = std::get_if<ObjectRef>(&binding); o && o->kind == ObjectKind::Map)
      builder.blocks[scope_index].default_map = o->index;
  walk_scope_members(builder, scope, scope_index)->insert_or_assign(target.key, std::move(binding));
}

}  // namespace zandrel::registers
