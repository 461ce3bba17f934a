// Calls of constant functions: the callee found and prepared (once per
// context), the arguments evaluated in the caller's unit and environment and
// bound in a new frame over it, and the body run by a small interpreter.
// Every call is one nesting level of the evaluator's budget; statements and
// loop iterations of one outermost call and the calls it makes share a count
// of 10,000, so that one runaway function leaves later calls their own
// budget (the context's step budget still bounds the work as a whole).
//
// A call's variables live in its environment slot: setting one copies the
// innermost frame only, so the caller's frames and every frame that others
// share stay as they were. The types of a call's variables sit in the
// innermost map of the context's type frames, pushed and popped around the
// body on every way out.
#include <algorithm>
#include <span>
#include <string>
#include <type_traits>
#include <variant>

#include <boost/container_hash/hash.hpp>

#include "analysis/ide/elab/elab.h"
#include "analysis/resolve/resolve.h"

namespace zandrel::elab {

namespace {

StatementOutcome calls_fell_through() { return {}; }
StatementOutcome calls_failed(Undetermined why) {
  return StatementOutcome{StatementOutcome::Kind::Failed, std::nullopt, std::move(why)};
}

bool calls_goes_on(const StatementOutcome& o) { return o.kind == StatementOutcome::Kind::FellThrough; }

// Counts one statement or loop iteration against the context's budget.
std::optional<Undetermined> calls_count(EvalContext& ctx) {
  ++ctx.statements;
  if (ctx.statements > kMaxFunctionStatements)
    return undetermined("a function ran too many steps", UndeterminedKind::Stopped);
  if (ctx.statements % kStatementCancelPoll == 0 && ctx.world && ctx.world->cancel &&
      ctx.world->cancel->load(std::memory_order_relaxed))
    return undetermined("cancelled", UndeterminedKind::Stopped);
  return std::nullopt;
}

// The declared type of a variable of the running call; `Untyped` when the
// innermost type map does not hold it.
TypeInfo calls_target_type(const EvalContext& ctx, const DeclarationKey& key) {
  if (ctx.type_frames.empty()) return TypeInfo{0, false, TypeKind::Untyped};
  const auto& frame = ctx.type_frames.back();
  const auto found = frame.find(key);
  return found == frame.end() ? TypeInfo{0, false, TypeKind::Untyped} : found->second;
}

// The truth of a condition, or the reason it has none.
Answer<bool> calls_condition(EvalContext& ctx, const EvalExpr& cond, UnitId unit, const ParamEnv& env) {
  EvalResult v = eval_constant(ctx, cond, unit, env);
  if (!v) return std::move(v.why());
  return truth(*v);
}

// Pushes a call's type map and pops it on every way out; enters the call's
// nesting level the same way.
class CallFrame {
 public:
  CallFrame(EvalContext& ctx, boost::unordered_flat_map<DeclarationKey, TypeInfo, world::DeclKeyHash> types)
      : ctx_(ctx), level_(ctx) {
    if (!level_.refusal()) ctx_.type_frames.push_back(std::move(types));
  }
  ~CallFrame() {
    if (!level_.refusal()) ctx_.type_frames.pop_back();
  }
  CallFrame(const CallFrame&) = delete;
  CallFrame& operator=(const CallFrame&) = delete;
  const std::optional<Undetermined>& refusal() const { return level_.refusal(); }

 private:
  EvalContext& ctx_;
  StepLevel level_;
};

StatementOutcome calls_run_for(EvalContext& ctx, const ConstStatement::For& loop, UnitId unit, ParamEnv& env,
                               const DeclarationKey& function) {
  StatementOutcome init = run_statements(ctx, loop.init, unit, env, function);
  if (!calls_goes_on(init)) return init;
  for (;;) {
    if (auto why = calls_count(ctx)) return calls_failed(std::move(*why));
    if (loop.cond) {
      Answer<bool> t = calls_condition(ctx, *loop.cond, unit, env);
      if (!t) return calls_failed(std::move(t.why()));
      if (!*t) return calls_fell_through();
    }
    StatementOutcome body = run_statement(ctx, *loop.body, unit, env, function);
    if (!calls_goes_on(body)) return body;
    StatementOutcome step = run_statements(ctx, loop.step, unit, env, function);
    if (step.kind == StatementOutcome::Kind::Failed) return step;
  }
}

StatementOutcome calls_run_repeat(EvalContext& ctx, const ConstStatement::Repeat& loop, UnitId unit, ParamEnv& env,
                                  const DeclarationKey& function) {
  EvalResult count = eval_constant(ctx, *loop.count, unit, env);
  if (!count) return calls_failed(std::move(count.why()));
  std::uint64_t times = 0;
  if (const Number* n = std::get_if<Number>(&*count)) {
    const std::uint64_t mask = n->width >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n->width) - 1;
    const std::uint64_t bits = n->bits & mask;
    const bool negative = n->is_signed && n->width != 0 && ((bits >> (n->width - 1)) & 1);
    times = negative ? 0 : bits;
  }
  for (std::uint64_t i = 0; i < times; ++i) {
    if (auto why = calls_count(ctx)) return calls_failed(std::move(*why));
    StatementOutcome body = run_statement(ctx, *loop.body, unit, env, function);
    if (!calls_goes_on(body)) return body;
  }
  return calls_fell_through();
}

// Whether the expression reads anything but the running call's variables
// and literals.
bool calls_expr_reads_outside(const EvalExpr* e) {
  if (!e) return false;
  return std::visit(
      [](const auto& f) -> bool {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, EvalExpr::Literal> || std::is_same_v<F, EvalExpr::Fill> ||
                      std::is_same_v<F, EvalExpr::StrLit> || std::is_same_v<F, EvalExpr::Variable> ||
                      std::is_same_v<F, EvalExpr::SignType> || std::is_same_v<F, EvalExpr::SizedType>) {
          return false;
        } else if constexpr (std::is_same_v<F, EvalExpr::SystemCall>) {
          if (f.args.empty() && !f.arg_tokens.empty()) return true;
          for (const ExprPtr& a : f.args)
            if (calls_expr_reads_outside(a.get())) return true;
          return false;
        } else if constexpr (std::is_same_v<F, EvalExpr::Unary>) {
          return calls_expr_reads_outside(f.operand.get());
        } else if constexpr (std::is_same_v<F, EvalExpr::Binary>) {
          return calls_expr_reads_outside(f.left.get()) || calls_expr_reads_outside(f.right.get());
        } else if constexpr (std::is_same_v<F, EvalExpr::Conditional>) {
          return calls_expr_reads_outside(f.cond.get()) || calls_expr_reads_outside(f.then.get()) ||
                 calls_expr_reads_outside(f.otherwise.get());
        } else if constexpr (std::is_same_v<F, EvalExpr::Concat>) {
          for (const ExprPtr& a : f.items)
            if (calls_expr_reads_outside(a.get())) return true;
          return false;
        } else if constexpr (std::is_same_v<F, EvalExpr::Replicate>) {
          return calls_expr_reads_outside(f.count.get()) || calls_expr_reads_outside(f.items.get());
        } else if constexpr (std::is_same_v<F, EvalExpr::Select>) {
          return calls_expr_reads_outside(f.base.get()) || calls_expr_reads_outside(f.index.get()) ||
                 calls_expr_reads_outside(f.second.get());
        } else if constexpr (std::is_same_v<F, EvalExpr::Cast>) {
          return calls_expr_reads_outside(f.target.get()) || calls_expr_reads_outside(f.value.get());
        } else if constexpr (std::is_same_v<F, EvalExpr::Member>) {
          return calls_expr_reads_outside(f.base.get());
        } else {
          return true;  // a name, a macro or a call
        }
      },
      e->form);
}

bool calls_reads_outside(std::span<const ConstStatement> statements);

bool calls_statement_reads_outside(const ConstStatement* s) {
  if (!s) return false;
  return std::visit(
      [](const auto& f) -> bool {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, ConstStatement::Declare>) {
          return calls_expr_reads_outside(f.init.get());
        } else if constexpr (std::is_same_v<F, ConstStatement::Assign>) {
          return calls_expr_reads_outside(f.value.get());
        } else if constexpr (std::is_same_v<F, ConstStatement::Return>) {
          return calls_expr_reads_outside(f.value.get());
        } else if constexpr (std::is_same_v<F, ConstStatement::If>) {
          return calls_expr_reads_outside(f.cond.get()) || calls_statement_reads_outside(f.then.get()) ||
                 calls_statement_reads_outside(f.otherwise.get());
        } else if constexpr (std::is_same_v<F, ConstStatement::While>) {
          return calls_expr_reads_outside(f.cond.get()) || calls_statement_reads_outside(f.body.get());
        } else if constexpr (std::is_same_v<F, ConstStatement::For>) {
          return calls_reads_outside(f.init) || calls_reads_outside(f.step) ||
                 calls_expr_reads_outside(f.cond.get()) || calls_statement_reads_outside(f.body.get());
        } else if constexpr (std::is_same_v<F, ConstStatement::Repeat>) {
          return calls_expr_reads_outside(f.count.get()) || calls_statement_reads_outside(f.body.get());
        } else if constexpr (std::is_same_v<F, ConstStatement::Block>) {
          return calls_reads_outside(f.statements);
        } else if constexpr (std::is_same_v<F, ConstStatement::Case>) {
          if (calls_expr_reads_outside(f.selector.get())) return true;
          for (const ConstStatement::Case::Item& item : f.items) {
            for (const ConstStatement::Case::Label& label : item.labels)
              if (calls_expr_reads_outside(label.value.get()) || calls_expr_reads_outside(label.high.get()))
                return true;
            if (calls_statement_reads_outside(item.body.get())) return true;
          }
          return false;
        } else {
          return false;
        }
      },
      s->form);
}

bool calls_reads_outside(std::span<const ConstStatement> statements) {
  for (const ConstStatement& s : statements)
    if (calls_statement_reads_outside(&s)) return true;
  return false;
}

std::size_t calls_memo_hash(const DeclarationKey& function, const EnvFrame* env, std::span<const EvalValue> args) {
  std::size_t h = world::DeclKeyHash{}(function);
  boost::hash_combine(h, reinterpret_cast<std::uintptr_t>(env));
  for (const EvalValue& v : args) boost::hash_combine(h, value_hash(v));
  return h;
}

}  // namespace

void set_variable(ParamEnv& env, const DeclarationKey& key, EvalResult value) {
  EnvFrame frame;
  if (env) {
    frame.bindings = env->bindings;
    frame.parent = env->parent;
  }
  bool replaced = false;
  for (ParamBinding& b : frame.bindings) {
    if (b.key == key) {
      b.result = value;
      replaced = true;
    }
  }
  if (!replaced) frame.bindings.push_back(ParamBinding{key, std::move(value)});
  env = std::make_shared<const EnvFrame>(std::move(frame));
}

StatementOutcome run_statements(EvalContext& ctx, std::span<const ConstStatement> statements, UnitId unit,
                                ParamEnv& env, const DeclarationKey& function) {
  for (const ConstStatement& s : statements) {
    StatementOutcome o = run_statement(ctx, s, unit, env, function);
    if (!calls_goes_on(o)) return o;
  }
  return calls_fell_through();
}

namespace {

// A case statement: the selector and every label (both bounds of a range)
// are evaluated, each on its own, and compared in the width of the widest of
// them, signed when all are (strings when all are strings); the first item
// with a matching label runs, else the default item, else nothing. A label
// matches when the bits it cares about equal the selector's, a range when
// the selector lies within its bounds.
StatementOutcome calls_run_case(EvalContext& ctx, const ConstStatement::Case& k, UnitId unit, ParamEnv& env,
                                const DeclarationKey& function) {
  using Label = ConstStatement::Case::Label;
  if (auto why = calls_count(ctx)) return calls_failed(std::move(*why));
  std::vector<EvalValue> values;  // the selector, then every label's value and high bound in order
  EvalResult selector = eval_constant(ctx, *k.selector, unit, env);
  if (!selector) return calls_failed(std::move(selector.why()));
  values.push_back(std::move(*selector));
  for (const ConstStatement::Case::Item& item : k.items)
    for (const Label& label : item.labels)
      for (const ExprPtr* e : {&label.value, &label.high}) {
        if (!*e) continue;
        EvalResult v = eval_constant(ctx, **e, unit, env);
        if (!v) return calls_failed(std::move(v.why()));
        values.push_back(std::move(*v));
      }
  const bool strings = std::holds_alternative<Str>(values.front());
  std::uint32_t width = 0;
  bool is_signed = true;
  for (const EvalValue& v : values) {
    if (std::holds_alternative<Str>(v) != strings || std::holds_alternative<Type>(v))
      return calls_failed(undetermined("a case statement that compares strings with numbers or types"));
    if (const Number* n = std::get_if<Number>(&v)) {
      width = std::max(width, n->width);
      is_signed = is_signed && n->is_signed;
    }
  }
  // The selector and a value, both in `w` bits (signed when `sign` is),
  // and the bit to turn over for signed values to order as unsigned ones.
  struct Compared {
    std::uint64_t sel = 0, value = 0, flip = 0;
  };
  const auto compare = [&](const EvalValue& value, std::uint32_t w, bool sign) -> Answer<Compared> {
    EvalResult a = resize(values.front(), w, sign);
    if (!a) return std::move(a.why());
    EvalResult b = resize(value, w, sign);
    if (!b) return std::move(b.why());
    // Signed values order as their bits with the sign bit turned over.
    const std::uint64_t flip = sign && w > 0 ? std::uint64_t{1} << (w - 1) : 0;
    return Compared{std::get<Number>(*a).bits, std::get<Number>(*b).bits, flip};
  };
  // The width and signedness of one comparison: that of the whole statement,
  // or of the selector and the value alone, as the operators of «inside» are.
  const auto sizing = [&](const EvalValue& value) -> std::pair<std::uint32_t, bool> {
    if (k.match != ConstStatement::Case::Match::Inside) return {width, is_signed};
    const Number& sel = std::get<Number>(values.front());
    const Number& n = std::get<Number>(value);
    return {std::max(sel.width, n.width), sel.is_signed && n.is_signed};
  };
  const auto matches = [&](const Label& label, std::size_t at) -> Answer<bool> {
    if (strings) {
      if (label.high) return undetermined("a case range of strings");
      return std::get<Str>(values.front()).text == std::get<Str>(values[at]).text;
    }
    if (label.high) {
      const auto [lw, ls] = sizing(values[at]);
      const Answer<Compared> low = compare(values[at], lw, ls);
      if (!low) return std::move(low.why());
      const auto [hw, hs] = sizing(values[at + 1]);
      const Answer<Compared> high = compare(values[at + 1], hw, hs);
      if (!high) return std::move(high.why());
      return (low->value ^ low->flip) <= (low->sel ^ low->flip) && (high->sel ^ high->flip) <= (high->value ^ high->flip);
    }
    const auto [w, sign] = sizing(values[at]);
    const Answer<Compared> c = compare(values[at], w, sign);
    if (!c) return std::move(c.why());
    const std::uint32_t own = std::get<Number>(values[at]).width;
    const std::uint64_t past = own >= 64 ? 0 : ~std::uint64_t{0} << own;
    return ((c->sel ^ c->value) & (label.care | past)) == 0;
  };
  const ConstStatement::Case::Item* chosen = nullptr;
  const ConstStatement::Case::Item* fallback = nullptr;
  std::size_t at = 1;
  for (const ConstStatement::Case::Item& item : k.items) {
    if (item.labels.empty()) fallback = &item;
    for (const Label& label : item.labels) {
      const std::size_t here = at;
      at += label.high ? 2 : 1;
      if (chosen) continue;
      Answer<bool> hit = matches(label, here);
      if (!hit) return calls_failed(std::move(hit.why()));
      if (*hit) chosen = &item;
    }
  }
  if (!chosen) chosen = fallback;
  return chosen ? run_statement(ctx, *chosen->body, unit, env, function) : calls_fell_through();
}

}  // namespace

StatementOutcome run_statement(EvalContext& ctx, const ConstStatement& statement, UnitId unit, ParamEnv& env,
                               const DeclarationKey& function) {
  if (auto why = calls_count(ctx)) return calls_failed(std::move(*why));
  if (const auto* d = statement.as<ConstStatement::Declare>()) {
    if (!ctx.type_frames.empty()) ctx.type_frames.back().insert_or_assign(d->var, d->type);
    set_variable(env, d->var, d->init ? eval_to_type(ctx, *d->init, unit, env, d->type) : unassigned_value(d->type));
    return calls_fell_through();
  }
  if (const auto* a = statement.as<ConstStatement::Assign>()) {
    set_variable(env, a->var, eval_to_type(ctx, *a->value, unit, env, calls_target_type(ctx, a->var)));
    return calls_fell_through();
  }
  if (const auto* r = statement.as<ConstStatement::Return>()) {
    if (!r->value) return StatementOutcome{StatementOutcome::Kind::ReturnedNothing, std::nullopt, std::nullopt};
    EvalResult v = eval_to_type(ctx, *r->value, unit, env, calls_target_type(ctx, function));
    if (!v) return calls_failed(std::move(v.why()));
    return StatementOutcome{StatementOutcome::Kind::Returned, std::move(*v), std::nullopt};
  }
  if (const auto* i = statement.as<ConstStatement::If>()) {
    Answer<bool> t = calls_condition(ctx, *i->cond, unit, env);
    if (!t) return calls_failed(std::move(t.why()));
    if (*t) return run_statement(ctx, *i->then, unit, env, function);
    if (i->otherwise) return run_statement(ctx, *i->otherwise, unit, env, function);
    return calls_fell_through();
  }
  if (const auto* w = statement.as<ConstStatement::While>()) {
    for (;;) {
      if (auto why = calls_count(ctx)) return calls_failed(std::move(*why));
      Answer<bool> t = calls_condition(ctx, *w->cond, unit, env);
      if (!t) return calls_failed(std::move(t.why()));
      if (!*t) return calls_fell_through();
      StatementOutcome body = run_statement(ctx, *w->body, unit, env, function);
      if (!calls_goes_on(body)) return body;
    }
  }
  if (const auto* f = statement.as<ConstStatement::For>()) return calls_run_for(ctx, *f, unit, env, function);
  if (const auto* r = statement.as<ConstStatement::Repeat>()) return calls_run_repeat(ctx, *r, unit, env, function);
  if (const auto* b = statement.as<ConstStatement::Block>()) return run_statements(ctx, b->statements, unit, env, function);
  if (const auto* k = statement.as<ConstStatement::Case>()) return calls_run_case(ctx, *k, unit, env, function);
  return calls_fell_through();  // Empty
}

EvalResult eval_call(EvalContext& ctx, const EvalExpr::Call& call, UnitId scope, const ParamEnv& env) {
  const std::string name = call.name.str();
  const auto found = resolve_callee(ctx, scope, call.name.view(), call.span);
  if (!found) return undetermined("the function `" + name + "` is not resolved", UndeterminedKind::Missing);
  const world::World& world = *ctx.world;
  if (world::item(world, found->unit, found->item).kind != ast::ItemKind::Function)
    return undetermined("the call of `" + name + "`");
  const world::ItemRef proto = resolve::prototype_of(world, found->unit, found->item);
  const DeclarationKey key = resolve::declaration_key(world, proto.unit, proto.item);
  auto cached = ctx.prepared_functions.find(key);
  if (cached == ctx.prepared_functions.end()) {
    std::optional<PreparedFunction> prepared = prepare_function(ctx, found->unit, found->item);
    // A function outside every design element (in a package or the
    // compilation unit) reads only names that no instance binds.
    if (prepared)
      prepared->reads_outside =
          enclosing_design_element(*world::unit(world, found->unit).ast, found->item).has_value() &&
          calls_reads_outside(prepared->body);
    std::shared_ptr<const PreparedFunction> shared =
        prepared ? std::make_shared<const PreparedFunction>(std::move(*prepared)) : nullptr;
    cached = ctx.prepared_functions.insert_or_assign(key, std::move(shared)).first;
  }
  // Held by this call: the cache may grow (and move its entries) meanwhile.
  const std::shared_ptr<const PreparedFunction> function = cached->second;
  if (!function) return undetermined("the function `" + name + "` (statements the evaluator does not cover)");
  if (call.args.size() != function->ports.size())
    return undetermined("the call of `" + name + "` with " + std::to_string(call.args.size()) + " arguments");

  std::vector<ParamBinding> bindings;
  std::vector<EvalValue> args;
  boost::unordered_flat_map<DeclarationKey, TypeInfo, world::DeclKeyHash> types;
  for (std::size_t i = 0; i < call.args.size(); ++i) {
    const auto& [port, type] = function->ports[i];
    EvalResult v = eval_to_type(ctx, *call.args[i], scope, env, type);
    if (!v) return v;
    args.push_back(*v);
    bindings.push_back(ParamBinding{port, std::move(v)});
    types.insert_or_assign(port, type);
  }

  // The same function on the same arguments (under the same frame, when it
  // reads around it) answers what it answered before.
  const bool memo = !ctx.region;
  const ParamEnv memo_env = function->reads_outside ? env : nullptr;
  const std::size_t memo_hash = calls_memo_hash(key, memo_env.get(), args);
  // While the names read from the environment are logged, a function that
  // reads around it runs again so that its reads are logged too.
  if (memo && !(memo_env && ctx.env_reads))
    if (const auto found_memo = ctx.call_memo.find(memo_hash); found_memo != ctx.call_memo.end())
      for (const EvalContext::CallResult& r : found_memo->second)
        if (r.function == key && r.env == memo_env && r.args == args) return r.result;

  bindings.push_back(ParamBinding{key, unassigned_value(function->return_type)});
  types.insert_or_assign(key, function->return_type);
  ParamEnv callee = new_environment(std::move(bindings), env);

  StatementOutcome outcome;
  if (ctx.type_frames.empty()) ctx.statements = 0;  // no call runs: this one gets a fresh count
  {
    CallFrame frame(ctx, std::move(types));
    if (frame.refusal()) return *frame.refusal();
    outcome = run_statements(ctx, function->body, function->unit, callee, key);
  }
  EvalResult result = [&]() -> EvalResult {
    switch (outcome.kind) {
      case StatementOutcome::Kind::Failed: return std::move(*outcome.why);
      case StatementOutcome::Kind::Returned: return std::move(*outcome.value);
      default: break;
    }
    if (const EvalResult* bound = lookup_binding(callee, key)) return *bound;
    return undetermined("no result", UndeterminedKind::Missing);
  }();
  if (memo && (result || result.why().kind != UndeterminedKind::Stopped))
    ctx.call_memo[memo_hash].push_back(EvalContext::CallResult{key, memo_env, std::move(args), result});
  return result;
}

}  // namespace zandrel::elab
