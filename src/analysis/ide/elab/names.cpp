// The leaves of constant expressions that name something: identifiers,
// variables of running constant functions, macro uses the parser kept,
// calls and system calls. A name takes its value from the environment
// first (the bound parameters and genvars of the scope being elaborated and
// the variables of running functions), else from its declaration, for
// parameters of packages and of the compilation unit and for enum members;
// everything else has no value, with a reason. Also here: the expansion of
// simple macros before a run of tokens is parsed, runs of tokens evaluated,
// and the tokens of a source range.
#include <algorithm>
#include <string>

#include "analysis/ide/elab/elab.h"
#include "analysis/ide/views/views.h"
#include "analysis/resolve/resolve.h"

namespace zandrel::elab {

namespace {

// Wraps the text in backquotes and appends `after` outside them. The kind defaults to Reason, so
// callers pass Missing or Cycle where that is what they mean.
Undetermined names_quoted(std::string_view text, std::string_view after = {},
                          UndeterminedKind kind = UndeterminedKind::Reason) {
  std::string s = "`";
  s += text;
  s += "`";
  s += after;
  return undetermined(std::move(s), kind);
}

// Whether a macro's definitions are all one body without arguments.
const std::vector<Token>* names_simple_body(const world::World& world, std::string_view name) {
  // Returns a pointer into the first definition held by the world's indexes, so it must not
  // outlive them. A null result makes the caller keep the macro use as it stands.
  if (!world.indexes) return nullptr;
  const auto found = world.indexes->macros.find(name);
  if (found == world.indexes->macros.end() || found->second.empty() || !found->second.front()) return nullptr;
  const std::vector<Token>& body = found->second.front()->body;
  for (const MacroDefPtr& def : found->second) {
    // One definition with parameters disqualifies the name, even if the others are plain.
    if (!def || def->params) return nullptr;
    if (def->body.size() != body.size()) return nullptr;
    // Equal bodies match token by token in kind and text. Spans and spacing are not compared, so
    // the same body written in two files still counts as one.
    for (std::size_t i = 0; i < body.size(); ++i)
      if (def->body[i].kind != body[i].kind || def->body[i].text != body[i].text) return nullptr;
  }
  return &body;
}

// A based literal still waiting for its digits: "'h", "32'sb".
bool names_open_base(const Token& t) {
  if (t.kind != TokenKind::Number || t.text.empty()) return false;
  const std::string_view text = t.view();
  const std::size_t quote = text.find('\'');
  if (quote == std::string_view::npos) return false;
  // Setting bit 0x20 turns an upper-case letter into its lower-case form, so "32'H" and "32'h" are
  // treated alike. For "32'sb" the quote is at 2, the size 5 exceeds 3 and the last character is
  // `b`.
  const char base = static_cast<char>(text.back() | 0x20);
  return text.size() > quote + 1 && (base == 'b' || base == 'o' || base == 'd' || base == 'h');
}

// Whether a token is made of literal digits only ("1A11_0800" lexes as a
// number and a name).
bool names_digit_run(const Token& t) {
  // An identifier can be a run of hexadecimal digits, so both kinds are accepted. The set is the
  // same for every base, and the caller tests for an open base before asking.
  if ((t.kind != TokenKind::Number && t.kind != TokenKind::Ident) || t.text.empty()) return false;
  const std::string_view digits = "0123456789abcdefABCDEF_xXzZ?";
  return t.view().find_first_not_of(digits) == std::string_view::npos;
}

// Resolves the name, then looks for a binding under the key of its prototype, and falls back to
// the declaration only for kinds that can have a value without an instance.
EvalResult names_identifier(EvalContext& ctx, const EvalExpr::Name& name, UnitId scope, const ParamEnv& env) {
  const std::string_view text = name.name.view();
  const auto found = resolve_scoped_name_at(ctx, scope, name.package.view(), text, name.span);
  if (!found) return names_quoted(text, " is not resolved", UndeterminedKind::Missing);
  const world::ItemRef proto = resolve::prototype_of(*ctx.world, found->unit, found->item);
  const DeclarationKey key = resolve::declaration_key(*ctx.world, proto.unit, proto.item);
  const EvalResult* bound = lookup_binding(env, key);
  // The key is recorded before the binding is tested, so a lookup that found nothing is reported
  // as a read too.
  if (ctx.env_reads) ctx.env_reads->push_back(key);
  // A binding wins even when it holds an undetermined result. That reason is passed on and the
  // declaration is not consulted.
  if (bound) return *bound;
  const Ast& ast = *world::unit(*ctx.world, found->unit).ast;
  const ast::Item& item = ast.items.at(found->item);
  switch (item.kind) {
    case ast::ItemKind::Parameter:
    case ast::ItemKind::Localparam: {
      // A parameter declared inside another item, such as a module, gets its value from the scope
      // being elaborated. Without a binding its default must not stand in for it, so the answer is
      // Missing.
      if (item.has_parent() && item.parent < ast.items.size()) {
        const ast::ItemKind parent = ast.items[item.parent].kind;
        if (parent != ast::ItemKind::CompilationUnit && parent != ast::ItemKind::Package)
          return names_quoted(text, " has no value here", UndeterminedKind::Missing);
      }
      return parameter_value(ctx, found->unit, found->item);
    }
    case ast::ItemKind::TypeParameter:
      return undetermined("the type parameter `" + std::string(text) + "` in an expression");
    case ast::ItemKind::EnumItem:
      return enum_member_value(ctx, found->unit, found->item);
    case ast::ItemKind::Genvar:
      return names_quoted(text, " has no value here", UndeterminedKind::Missing);
    default:
      return names_quoted(text, " is not a constant");
  }
}

// The smallest k with 2^k at least the value, read as unsigned 64 bits.
std::uint32_t names_clog2(std::uint64_t v) {
  // Zero and one are handled apart because `__builtin_clzll(0)` is undefined. For 5, v - 1 is 4
  // with 61 leading zeros, giving 3; 8 also gives 3, and 9 gives 4.
  if (v <= 1) return 0;
  return 64 - static_cast<std::uint32_t>(__builtin_clzll(v - 1));
}

// The one argument of $clog2, $signed or $unsigned in its own type.
EvalResult names_single_argument(EvalContext& ctx, const EvalExpr::SystemCall& call, UnitId scope,
                                 const ParamEnv& env) {
  if (call.args.size() != 1) return names_quoted(call.name.view(), " with other than one argument");
  // The argument is typed by itself and then evaluated in that type, so the width expected around
  // the call does not reach into it.
  Answer<ExprType> type = check_nested(ctx, *call.args[0], scope, env);
  if (!type) return std::move(type.why());
  return eval_nested(ctx, *call.args[0], scope, env, *type);
}

// A signed 32-bit number made of the low 32 bits of the value.
Number names_int32(std::uint64_t value) { return Number{true, 32, value & 0xFFFFFFFFu}; }

// The argument may be a type or an expression, so it is read as a type first, then as the name of
// a signal, and last as an expression whose checked type gives the width.
EvalResult names_bits(EvalContext& ctx, const EvalExpr::SystemCall& call, UnitId scope, const ParamEnv& env) {
  const std::span<const Token> tokens(call.arg_tokens);
  if (!tokens.empty()) {
    Answer<TypeInfo> type = type_info(ctx, tokens, scope, env);
    if (type && (type->kind == TypeKind::TwoState || type->kind == TypeKind::FourState))
      return names_int32(type->width);
    // A typedef'd struct, union, enum or array, or one written out.
    if (Answer<std::uint64_t> bits = type_bits(ctx, tokens, scope, env)) return names_int32(*bits);
  }
  // From here the argument is read as an expression. Empty arguments skip the type readings and
  // are refused by the parser.
  const std::vector<Token> expanded = ctx.world ? expand_simple_macros(*ctx.world, tokens)
                                                : std::vector<Token>(tokens.begin(), tokens.end());
  ParsedExpr expr = parse_expression(expanded);
  if (!expr) return std::move(expr.why());
  if (const auto* name = (*expr)->as<EvalExpr::Name>()) {
    // A signal has a declared width but need not have a constant value, so its declaration is
    // asked rather than the evaluator.
    if (const auto found = resolve_callee(ctx, scope, name->name.view(), name->span)) {
      const ast::Item& item = world::item(*ctx.world, found->unit, found->item);
      if (item.kind == ast::ItemKind::Variable || item.kind == ast::ItemKind::Net || item.kind == ast::ItemKind::Port) {
        if (ast::unpacked_count(item.flags) != 0) return undetermined("`$bits` of an unpacked array");
        Answer<std::uint32_t> width = signal_width(ctx, found->unit, found->item, env);
        if (width) return names_int32(*width);
        // A signal of a struct type, or wider than a value can be.
        if (const auto declared = declared_type_tokens(ctx, found->unit, found->item); declared && !declared->empty())
          if (Answer<std::uint64_t> bits = type_bits(ctx, *declared, found->unit, env)) return names_int32(*bits);
        // When both readings of the declaration fail, the reason reported is the one from the
        // signal width.
        return std::move(width.why());
      }
    }
  }
  MemoSetAside aside(ctx);
  Answer<ExprType> type = check_nested(ctx, **expr, scope, env);
  if (!type) return std::move(type.why());
  if (type->is_string) return undetermined("`$bits` of a string");
  // The answer is the width of the checked type; the operand is not passed to the evaluator here.
  return names_int32(type->width);
}

EvalResult names_system_call(EvalContext& ctx, const EvalExpr::SystemCall& call, UnitId scope, const ParamEnv& env) {
  const std::string_view name = call.name.view();
  if (name == "$bits") return names_bits(ctx, call, scope, env);
  if (name == "$clog2") {
    EvalResult v = names_single_argument(ctx, call, scope, env);
    if (!v) return v;
    const Number* n = std::get_if<Number>(&*v);
    if (!n) return undetermined("`$clog2` of a string");
    // Shifting a 64-bit value by 64 is undefined, hence the separate case. The mask makes the
    // operand unsigned: an 8-bit -1 is read as 255 and gives 8.
    const std::uint64_t mask = n->width >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n->width) - 1;
    return names_int32(names_clog2(n->bits & mask));
  }
  if (name == "$signed" || name == "$unsigned") {
    EvalResult v = names_single_argument(ctx, call, scope, env);
    if (!v) return v;
    // Only the sign flag changes; width and bits stay as they were. A string result passes through
    // untouched.
    if (Number* n = std::get_if<Number>(&*v)) n->is_signed = name == "$signed";
    return v;
  }
  return names_quoted(name);
}

// The layout of the packed struct a name or member denotes: the declared
// type of the parameter, localparam, port or variable a name resolves to.
Answer<StructLayout> names_layout(EvalContext& ctx, const EvalExpr& expr, UnitId scope, const ParamEnv& env) {
  if (const auto* member = expr.as<EvalExpr::Member>()) {
    // Nested members are resolved from the outside in. For `a.b.c` the layout of `a` gives the
    // type of `b`, and that type's layout is the one searched for `c`.
    Answer<StructLayout> outer = names_layout(ctx, *member->base, scope, env);
    if (!outer) return outer;
    // The member's type tokens are read in the unit that the outer layout names, because the names
    // in them belong there and not to the scope of the expression.
    for (const StructMember& m : outer->members)
      if (m.name == member->member.view()) return struct_layout(ctx, m.type, outer->unit, env);
    return undetermined("`" + std::string(member->member.view()) + "` is no member");
  }
  const auto* name = expr.as<EvalExpr::Name>();
  if (!name || !ctx.world) return undetermined("a member select or hierarchical name");
  const auto found = resolve_scoped_name_at(ctx, scope, name->package.view(), name->name.view(), name->span);
  if (!found) return undetermined("a member select or hierarchical name");
  const auto written = declared_type_tokens(ctx, found->unit, found->item);
  if (!written || written->empty()) return undetermined("a member select or hierarchical name");
  return struct_layout(ctx, *written, found->unit, env);
}

// A member of a packed struct value: its bits of the whole value.
EvalResult names_member(EvalContext& ctx, const EvalExpr::Member& member, UnitId scope, const ParamEnv& env) {
  // The layout is settled before the value is computed, so an unknown member is reported without
  // evaluating the base.
  Answer<StructLayout> layout = names_layout(ctx, *member.base, scope, env);
  if (!layout) return std::move(layout.why());
  const auto m = std::find_if(layout->members.begin(), layout->members.end(),
                              [&](const StructMember& x) { return x.name == member.member.view(); });
  if (m == layout->members.end()) return undetermined("`" + std::string(member.member.view()) + "` is no member");
  EvalResult whole = eval_constant(ctx, *member.base, scope, env);
  if (!whole) return whole;
  const Number* n = std::get_if<Number>(&*whole);
  if (!n) return undetermined("a member of a value that is no packed struct");
  Answer<TypeInfo> type = type_info(ctx, m->type, layout->unit, env);
  // A member type that cannot be determined does not fail the select; the result is then unsigned.
  const bool is_signed = type && type->is_signed;
  const std::uint64_t mask = m->width >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << m->width) - 1;
  // The offset counts from the least significant bit. With the whole value 0xABC, a member of
  // width 4 at offset 8 gives (0xABC >> 8) & 0xF, which is 0xA.
  return Number{is_signed, m->width, (n->bits >> m->offset) & mask};
}

EvalResult names_uncached(EvalContext& ctx, const EvalExpr& expr, UnitId scope, const ParamEnv& env) {
  if (const auto* member = expr.as<EvalExpr::Member>()) return names_member(ctx, *member, scope, env);
  if (const auto* name = expr.as<EvalExpr::Name>()) {
    if (!ctx.world) return names_quoted(name->name.view(), " is not resolved", UndeterminedKind::Missing);
    return names_identifier(ctx, *name, scope, env);
  }
  if (const auto* variable = expr.as<EvalExpr::Variable>()) {
    // Variables of running functions have their value in the environment alone, so there is no
    // fallback to the declaration here.
    if (const EvalResult* bound = lookup_binding(env, variable->key)) return *bound;
    return undetermined("a variable without a value", UndeterminedKind::Missing);
  }
  if (const auto* macro = expr.as<EvalExpr::Macro>()) {
    const std::string text(macro->name.view());
    // A macro node is a use that expansion left in the tokens. The two reasons tell a name with
    // definitions from one with none, and the latter is Missing.
    if (ctx.world && ctx.world->indexes && ctx.world->indexes->macros.contains(macro->name.view()))
      return undetermined("the macro `" + text + "` (several definitions or arguments)");
    return undetermined("the macro `" + text + "` is not defined", UndeterminedKind::Missing);
  }
  if (const auto* call = expr.as<EvalExpr::Call>()) {
    MemoSetAside aside(ctx);
    return eval_call(ctx, *call, scope, env);
  }
  if (const auto* call = expr.as<EvalExpr::SystemCall>()) {
    MemoSetAside aside(ctx);
    return names_system_call(ctx, *call, scope, env);
  }
  return undetermined("an expression");
}

}  // namespace

EvalResult eval_name(EvalContext& ctx, const EvalExpr& expr, UnitId scope, const ParamEnv& env) {
  // The memo is keyed by the address of the node, without the scope or environment. A hit is
  // therefore right only while the same tree is alive and evaluated under the same bindings.
  if (const auto hit = ctx.expression_memo.find(&expr); hit != ctx.expression_memo.end()) return hit->second;
  EvalResult result = names_uncached(ctx, expr, scope, env);
  ctx.expression_memo.insert_or_assign(&expr, result);
  return result;
}

// Takes no environment, so the value does not depend on who asks. That is what lets the memo be
// keyed by the declaration alone.
EvalResult parameter_value(EvalContext& ctx, UnitId unit, ast::ItemId item) {
  if (!ctx.world) return undetermined("an expression");
  const world::ItemRef proto = resolve::prototype_of(*ctx.world, unit, item);
  const DeclarationKey key = resolve::declaration_key(*ctx.world, proto.unit, proto.item);
  if (const auto hit = ctx.parameter_memo.find(key); hit != ctx.parameter_memo.end()) return hit->second;
  // A key already on the stack means the evaluation came back to its own start. With A = B + 1 and
  // B = A, asking for A reaches B and then A again, which answers Cycle instead of recursing
  // without end.
  if (std::find(ctx.in_progress.begin(), ctx.in_progress.end(), key) != ctx.in_progress.end())
    return names_quoted(world::item(*ctx.world, unit, item).name.view(), " depends on itself", UndeterminedKind::Cycle);
  // The lambda bounds the lifetime of both guards: the key is off the stack and the memo guard is
  // gone before the result is stored.
  EvalResult result = [&] {
    ctx.in_progress.push_back(key);
    struct PopInProgress {
      EvalContext& ctx;
      // Removes the last key whichever way the evaluation ends. This relies on nested evaluations
      // having removed their own keys first.
      ~PopInProgress() { ctx.in_progress.pop_back(); }
    } pop{ctx};
    MemoSetAside aside(ctx);
    return default_value(ctx, unit, item, root_environment());
  }();
  // Stopped marks a limit that was hit, such as nesting depth, and not a property of the
  // parameter. Storing it would fix that answer for later requests that might get through.
  if (!result && result.why().kind == UndeterminedKind::Stopped) return result;
  ctx.parameter_memo.insert_or_assign(key, result);
  return result;
}

// Macros are expanded before parsing because the parser keeps a macro use as a single node and
// cannot see operators inside its body.
EvalResult eval_tokens(EvalContext& ctx, std::span<const Token> tokens, UnitId scope, const ParamEnv& env) {
  const std::vector<Token> expanded =
      ctx.world ? expand_simple_macros(*ctx.world, tokens) : std::vector<Token>(tokens.begin(), tokens.end());
  ParsedExpr expr = parse_expression(expanded);
  if (!expr) return std::move(expr.why());
  return eval_constant(ctx, **expr, scope, env);
}

EvalResult eval_tokens_to_type(EvalContext& ctx, std::span<const Token> tokens, UnitId scope, const ParamEnv& env,
                               const TypeInfo& type) {
  const std::vector<Token> expanded =
      ctx.world ? expand_simple_macros(*ctx.world, tokens) : std::vector<Token>(tokens.begin(), tokens.end());
  ParsedExpr expr = parse_expression(expanded);
  if (!expr) return std::move(expr.why());
  MemoSetAside aside(ctx);
  // Unlike `eval_tokens`, the value is evaluated as one assigned to the given type.
  return eval_assigned(ctx, **expr, scope, env, type);
}

std::optional<std::vector<Token>> tokens_of_range(EvalContext& ctx, Span first, Span last) {
  if (first.file != last.file || last.end < first.start) return std::nullopt;
  const vfs::TokenList list = cached_tokens(ctx, first.file);
  if (!list) return std::nullopt;
  const std::span<const Token> tokens(*list);
  const auto by_start = [](const Token& t, std::uint32_t at) { return t.span.start < at; };
  const auto from = std::lower_bound(tokens.begin(), tokens.end(), first.start, by_start);
  // The upper bound is the first token starting at or after the end of `last`. With tokens at
  // 10-13, 14-15 and 16-18 and an end of 18, all three are taken.
  const auto to = std::lower_bound(tokens.begin(), tokens.end(), last.end, by_start);
  // The order test comes first because it also rules out `from` being the end iterator, which must
  // not be dereferenced. The range must begin exactly on a token.
  if (from >= to || from->span != first) return std::nullopt;
  return std::vector<Token>(from, to);
}

std::vector<Token> expand_simple_macros(const world::World& world, std::span<const Token> tokens) {
  // Without a directive there is nothing to expand, and the tokens are copied as they are.
  if (std::none_of(tokens.begin(), tokens.end(), [](const Token& t) { return t.kind == TokenKind::Directive; }))
    return std::vector<Token>(tokens.begin(), tokens.end());
  // The tokens still to read, the next one last.
  std::vector<Token> pending(tokens.rbegin(), tokens.rend());
  std::vector<Token> out;
  std::size_t expansions = 0;
  while (!pending.empty()) {
    Token t = std::move(pending.back());
    pending.pop_back();
    // A use followed by "(" is left in place, so that the parser can refuse it as a macro call.
    const bool call = !pending.empty() && pending.back().kind == TokenKind::Punct && pending.back().text == "(";
    // The count of expansions ends the loop for macros that use themselves or each other. Past the
    // limit, directives are copied out unexpanded.
    const std::vector<Token>* body = t.kind == TokenKind::Directive && expansions < kMaxMacroExpansions && !call
                                         ? names_simple_body(world, t.view())
                                         : nullptr;
    if (!body) {
      out.push_back(std::move(t));
      continue;
    }
    if (out.size() + pending.size() + body->size() > kMaxExpressionTokens) {
      // A runaway expansion: the use, the body it would have added and the
      // tokens after it, cut one token past what the expression parser
      // accepts, so that the parser refuses the run as too long.
      out.push_back(std::move(t));
      for (const Token& b : *body) {
        if (out.size() > kMaxExpressionTokens) break;
        out.push_back(b);
        // Each copied token takes the span of the token before it, which hands the span of the use
        // down the whole body.
        out.back().span = out[out.size() - 2].span;
      }
      while (!pending.empty() && out.size() <= kMaxExpressionTokens) {
        out.push_back(std::move(pending.back()));
        pending.pop_back();
      }
      if (out.size() > kMaxExpressionTokens + 1) out.resize(kMaxExpressionTokens + 1);
      return out;
    }
    std::size_t pasted = 0;
    if (!out.empty() && names_open_base(out.back())) {
      // The use supplies the digits of the based literal written just before it.
      std::string literal(out.back().view());
      // After "32'h", a body lexed as "1" and "A11_0800" gives "32'h1A11_0800" with two tokens
      // pasted. A later token with a space before it ends the run, so separate words are not glued
      // on.
      while (pasted < body->size() && names_digit_run((*body)[pasted]) &&
             (pasted == 0 || !((*body)[pasted].flags & lexer::SPACE_BEFORE)))
        literal += (*body)[pasted++].view();
      if (pasted > 0) {
        out.back().text = SmallStr(literal);
        // The literal now covers the macro use as well, but a span cannot reach across files.
        if (out.back().span.file == t.span.file) out.back().span.end = std::max(out.back().span.end, t.span.end);
      }
    }
    // The unpasted rest goes back in reverse, so its first token is read next and macros inside
    // the body are expanded in turn. With five tokens and two pasted, indexes 4, 3 and 2 are
    // pushed.
    for (auto it = body->rbegin(); it != body->rend() - static_cast<std::ptrdiff_t>(pasted); ++it) {
      Token inserted = *it;
      // Inserted tokens carry the place of the use, so reasons and lookups by span refer to the
      // expression and not to the macro's definition.
      inserted.span = t.span;
      pending.push_back(std::move(inserted));
    }
    ++expansions;
  }
  return out;
}

std::optional<world::ItemRef> resolve_callee(EvalContext& ctx, UnitId unit, std::string_view name, Span name_span) {
  if (!ctx.world) return std::nullopt;
  const RegionLookup region = resolve_in_region(ctx, name, name_span);
  // A decided lookup is final even when it holds no item; only an undecided one goes on to the
  // general reference lookup.
  if (region.state != RegionLookup::State::Undecided) return region.item;
  return views::resolve_reference_at(*ctx.world, unit, name_span);
}

}  // namespace zandrel::elab
