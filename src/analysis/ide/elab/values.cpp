// The evaluator's budget, environments, conversions between values and
// types, and the display text of a value.
#include <algorithm>
#include <string>

#include "analysis/ide/elab/elab.h"

namespace zandrel::elab {

namespace {

// Widths of 64 and up take the all-ones branch because shifting a 64-bit value by 64 or more is
// undefined. Width 4 gives 15.
std::uint64_t value_mask(std::uint32_t width) {
  if (width == 0) return 0;
  return width >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
}

// The width tests must come before the shift: width 0 would wrap `n.width - 1` to a huge count,
// and a width above 64 would shift out of range.
bool value_top_bit(const Number& n) { return n.width != 0 && n.width <= 64 && ((n.bits >> (n.width - 1)) & 1); }

// The bits of a number extended to 64: copies of the top bit when `sign`.
std::uint64_t value_extend(const Number& n, bool sign) {
  // Stray bits above the width are dropped first, so a number need not be stored masked. Width 4
  // with bits 1010 becomes 0xFFFFFFFFFFFFFFFA with `sign` and 0xA without.
  const std::uint64_t bits = n.bits & value_mask(n.width);
  if (sign && value_top_bit(n)) return bits | ~value_mask(n.width);
  return bits;
}

Undetermined wide_value(std::uint64_t width) { return undetermined("a " + std::to_string(width) + "-bit value"); }

}  // namespace

// ---- Environments ----

ParamEnv root_environment() { return std::make_shared<const EnvFrame>(); }

ParamEnv new_environment(std::vector<ParamBinding> bindings, ParamEnv parent) {
  return std::make_shared<const EnvFrame>(EnvFrame{std::move(bindings), std::move(parent)});
}

ParamEnv add_binding(const ParamEnv& env, ParamBinding binding) {
  if (!env) return new_environment({std::move(binding)}, nullptr);
  // Frames are shared and const, so the binding goes into a copy; holders of the old environment
  // do not see it. The copy keeps the same parent.
  EnvFrame copy{env->bindings, env->parent};
  copy.bindings.push_back(std::move(binding));
  return std::make_shared<const EnvFrame>(std::move(copy));
}

// Inner frames are searched before outer ones, and each frame from its back, so a binding added
// later hides an earlier one with the same key. The result points into a frame and is valid only
// while the environment chain is kept alive.
const EvalResult* lookup_binding(const ParamEnv& env, const DeclarationKey& key) {
  for (const EnvFrame* frame = env.get(); frame; frame = frame->parent.get())
    for (auto it = frame->bindings.rbegin(); it != frame->bindings.rend(); ++it)
      if (it->key == key) return &it->result;
  return nullptr;
}

// ---- Budget ----

std::optional<Undetermined> step(EvalContext& ctx) {
  // On success the new depth level stays open, and whoever called must lower `depth` again. Each
  // refusal restores the depth itself but leaves the step counted, so a spent step budget keeps
  // refusing.
  ++ctx.steps;
  ++ctx.depth;
  if (ctx.depth > kMaxEvalDepth || ctx.steps > kMaxEvalSteps) {
    // Read before the depth is lowered again; when both limits are passed, the depth gives the
    // reason.
    const bool too_deep = ctx.depth > kMaxEvalDepth;
    --ctx.depth;
    return undetermined(too_deep ? "expressions or calls nested too deeply" : "too much to evaluate",
                        UndeterminedKind::Stopped);
  }
  // The flag is polled only on multiples of `kCancelPollSteps`, so cancelling takes effect with
  // some delay. A relaxed load is enough because no other data depends on it.
  if (ctx.steps % kCancelPollSteps == 0 && ctx.world && ctx.world->cancel &&
      ctx.world->cancel->load(std::memory_order_relaxed)) {
    --ctx.depth;
    return undetermined("cancelled", UndeterminedKind::Stopped);
  }
  return std::nullopt;
}

EvalResult eval_nested(EvalContext& ctx, const EvalExpr& expr, UnitId scope, const ParamEnv& env,
                       const ExprType& context) {
  // A local, so that the level spans the evaluation below; a refusal ends it before the expression
  // is looked at.
  StepLevel level(ctx);
  if (level.refusal()) return *level.refusal();
  return eval_expr(ctx, expr, scope, env, context);
}

Answer<ExprType> check_nested(EvalContext& ctx, const EvalExpr& expr, UnitId scope, const ParamEnv& env) {
  StepLevel level(ctx);
  if (level.refusal()) return *level.refusal();
  return check_operands(ctx, expr, scope, env);
}

// The expression's own type is worked out first and then serves as its context, so nothing around
// it widens it or changes its sign.
EvalResult eval_constant(EvalContext& ctx, const EvalExpr& expr, UnitId scope, const ParamEnv& env) {
  MemoSetAside aside(ctx);
  Answer<ExprType> type = check_nested(ctx, expr, scope, env);
  if (!type) return std::move(type.why());
  return eval_nested(ctx, expr, scope, env, *type);
}

EvalResult eval_to_type(EvalContext& ctx, const EvalExpr& expr, UnitId scope, const ParamEnv& env,
                        const TypeInfo& type) {
  MemoSetAside aside(ctx);
  return eval_assigned(ctx, expr, scope, env, type);
}

// ---- Conversions ----

EvalResult resize(const EvalValue& value, std::uint32_t width, bool is_signed) {
  if (std::holds_alternative<Str>(value)) return undetermined("a string in an arithmetic expression");
  if (std::holds_alternative<Type>(value)) return undetermined("a type in an expression");
  const Number& n = std::get<Number>(value);
  // The sign is copied upward only when both the number and the target are signed. A signed 4-bit
  // 1010 resized to 8 bits gives 0xFA as signed and 0x0A as unsigned; a narrower width drops the
  // upper bits.
  return Number{is_signed, width, value_extend(n, n.is_signed && is_signed) & value_mask(width)};
}

EvalResult to_context(const ExprType& context, const EvalValue& value) {
  if (std::holds_alternative<Type>(value)) return undetermined("a type in an expression");
  if (const Str* s = std::get_if<Str>(&value)) {
    if (context.is_string) return *s;
    return undetermined("a string in an arithmetic expression");
  }
  if (context.is_string) return undetermined("a number used as a string");
  return resize(value, context.width, context.is_signed);
}

Answer<bool> truth(const EvalValue& value) {
  // Masked so that bits above the width cannot make a zero number true.
  if (const Number* n = std::get_if<Number>(&value)) return (n->bits & value_mask(n->width)) != 0;
  if (const Str* s = std::get_if<Str>(&value)) return !s->text.empty();
  return undetermined("a type as a condition");
}

EvalResult eval_assigned(EvalContext& ctx, const EvalExpr& expr, UnitId scope, const ParamEnv& env,
                         const TypeInfo& type) {
  Answer<ExprType> own = check_nested(ctx, expr, scope, env);
  if (!own) return std::move(own.why());
  switch (type.kind) {
    case TypeKind::String:
      if (!own->is_string) return undetermined("a number given to a string");
      return eval_nested(ctx, expr, scope, env, *own);
    case TypeKind::Untyped:
      return eval_nested(ctx, expr, scope, env, *own);
    case TypeKind::SignOnly: {
      if (own->is_string) {
        EvalResult text = eval_nested(ctx, expr, scope, env, *own);
        if (!text) return text;
        const std::string& chars = std::get<Str>(*text).text;
        // The value lives in 64 bits, which hold eight characters; nine are refused as a 72-bit
        // value instead of being cut.
        if (chars.size() > 8) return wide_value(8 * chars.size());
        Number packed = pack_string(chars);
        packed.is_signed = type.is_signed;
        return packed;
      }
      // Only the sign comes from the type; the width stays that of the expression.
      EvalResult value = eval_nested(ctx, expr, scope, env, *own);
      if (!value) return value;
      Number n = std::get<Number>(*value);
      n.is_signed = type.is_signed;
      return n;
    }
    case TypeKind::TwoState:
    case TypeKind::FourState:
      break;
  }
  if (own->is_string) {
    // The characters packed into bits; a string wider than the type keeps
    // its rightmost characters.
    if (type.width > 64) return wide_value(type.width);
    EvalResult text = eval_nested(ctx, expr, scope, env, *own);
    if (!text) return text;
    const Number packed = pack_string(std::get<Str>(*text).text);
    // A type wider than the text is filled with zeros, even when signed: "AB" gives 0x4142 in 32
    // bits and 0x42 in 8 bits.
    return Number{type.is_signed, type.width, packed.bits & value_mask(type.width)};
  }
  if (own->width > 64) return wide_value(own->width);
  if (type.width > 64) return wide_value(type.width);
  // Evaluated at the wider of the two widths, so that a 4-bit 15 + 1 given to an 8-bit type keeps
  // its carry and gives 16. The sign is the expression's, not the type's.
  const ExprType context{std::max(own->width, type.width), own->is_signed, false};
  EvalResult value = eval_nested(ctx, expr, scope, env, context);
  if (!value) return value;
  const Number& n = std::get<Number>(*value);
  // Extension follows the sign of the value: a signed 4-bit -1 fills 8 bits as 0xFF, an unsigned
  // 15 as 0x0F. The mask then cuts to a narrower type.
  return Number{type.is_signed, type.width, value_extend(n, n.is_signed) & value_mask(type.width)};
}

Number pack_string(std::string_view text) {
  std::uint64_t bits = 0;
  const std::string_view tail = text.size() > 8 ? text.substr(text.size() - 8) : text;
  // The first character ends up highest: "AB" is 0x4142 with width 16. The cast keeps a character
  // above 127 from spreading sign bits over the others.
  for (const char c : tail) bits = (bits << 8) | static_cast<unsigned char>(c);
  const std::size_t width = text.empty() ? 8 : std::min<std::size_t>(8 * text.size(), 64);
  return Number{false, static_cast<std::uint32_t>(width), bits};
}

// ---- Display ----

std::string format_value(const EvalValue& value) {
  if (const Str* s = std::get_if<Str>(&value)) return "\"" + s->text + "\"";
  if (const Type* t = std::get_if<Type>(&value)) return t->text;
  const Number& n = std::get<Number>(value);
  const std::uint64_t bits = n.bits & value_mask(n.width);
  // Width 4 with bits 1010 gives (0 - 10) & 15 = 6, shown as -6; the lowest value, 1000, shows as
  // -8.
  if (n.is_signed && value_top_bit(n)) {
    // The magnitude is 2^width - bits, taken within 64 bits.
    const std::uint64_t magnitude = (std::uint64_t{0} - bits) & value_mask(n.width);
    return "-" + std::to_string(magnitude);
  }
  return std::to_string(bits);
}

}  // namespace zandrel::elab
