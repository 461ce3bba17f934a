// Generate constructs of one scope under one environment: which child items
// the conditions and case choices keep, the "genblk" names of blocks without
// a label, the implicit blocks of branches written without begin-end, and
// the values of each generate loop's genvar.
//
// The parser records an if/else-if/else chain as one construct with one
// branch per condition, appended after the constructs nested in it; the
// context's generate index lists a scope's constructs in source order.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "analysis/ide/elab/elab.h"
#include "analysis/ide/views/views.h"
#include "analysis/resolve/resolve.h"
#include "base/wide.h"

namespace zandrel::elab {

namespace {

// One construct of the scope with its working facts.
struct GenerateFacts {
  const ast::GenerateConstruct* construct = nullptr;
  // Stays empty for a construct that is numbered on its own. Otherwise it refers to the
  // earliest-starting construct found to hold this one.
  std::optional<std::size_t> container;  // index in the scope's list
  std::uint32_t number = 0;
  // Left empty for loops, which have no branches to choose between.
  std::vector<BranchStatus> statuses;  // one per branch, for if and case
};

// Tells a begin-end branch from one written without: the branch's item range is half-open, and its
// first item must be a generate block directly under the scope. An empty range counts as no block.
bool generate_is_block_branch(const Ast& ast, ast::ItemId scope, const ast::GenerateBranch& b) {
  if (b.first_item >= b.end_item || b.first_item >= ast.items.size()) return false;
  const ast::Item& first = ast.items[b.first_item];
  return first.kind == ast::ItemKind::GenerateBlock && first.parent == scope;
}

// Whether a generate block was written without a label. The parser marks
// such a block as not in the source and names it "genblk{n}"; a label that a
// macro wrote (pasted as g_``NAME) is marked the same way and keeps its name.
bool generate_unlabelled(const ast::Item& block) {
  if (!(block.flags & ast::ItemFlags::kNotInSource)) return false;
  const std::string_view name = block.name.view();
  constexpr std::string_view kPrefix = "genblk";
  // Needs at least one digit after the prefix and nothing but digits: "genblk12" passes, while
  // "genblk" and "genblk1a" are kept as written names.
  return name.size() > kPrefix.size() && name.substr(0, kPrefix.size()) == kPrefix &&
         name.find_first_not_of("0123456789", kPrefix.size()) == std::string_view::npos;
}

// Whether every branch of `inner` lies in `outer`'s item range.
bool generate_branches_inside(const ast::GenerateConstruct& inner, const ast::GenerateBranch& outer) {
  // Tested separately because all_of on an empty list is true, which would place a construct
  // without branches inside everything.
  if (inner.branches.empty()) return false;
  return std::all_of(inner.branches.begin(), inner.branches.end(), [&](const ast::GenerateBranch& b) {
    return outer.first_item <= b.first_item && b.end_item <= outer.end_item;
  });
}

// The tokens inside the parentheses that enclose the whole run (the parser's
// condition and case-expression extents include them); the run itself
// otherwise.
std::vector<Token> generate_unparenthesised(std::vector<Token> tokens) {
  if (tokens.size() >= 2 && tokens.front().kind == TokenKind::Punct && tokens.front().text == "(") {
    const std::optional<std::size_t> close = matching_bracket(tokens, 0);
    // The first bracket has to close at the very last token. "(A) == (B)" closes its first bracket
    // at index 2 and is returned whole; "((A))" loses one pair.
    if (close && *close + 1 == tokens.size()) return std::vector<Token>(tokens.begin() + 1, tokens.end() - 1);
  }
  return tokens;
}

// Whether the run is one name whose value is a type (a type parameter): the
// evaluator refuses a type in an expression, a condition says why.
bool generate_names_type(ElabContext& ctx, std::span<const Token> tokens, UnitId unit, const ParamEnv& env) {
  ParsedExpr parsed = parse_expression(expand_simple_macros(*ctx.world, tokens));
  if (!parsed || !(*parsed)->as<EvalExpr::Name>()) return false;
  const EvalResult value = eval_name(ctx, **parsed, unit, env);
  return value && std::holds_alternative<Type>(*value);
}

BranchStatus generate_undetermined(std::string text) {
  return BranchStatus{BranchState::Undetermined, std::move(text)};
}

// The statuses of an if construct's branches, in order.
std::vector<BranchStatus> generate_if_statuses(ElabContext& ctx, UnitId unit, const ast::GenerateConstruct& g,
                                               const ParamEnv& env) {
  std::vector<BranchStatus> out;
  // Once a branch is chosen, the later ones are false without being evaluated. Once a condition
  // cannot be evaluated, the later ones, a plain else included, are undetermined for the same
  // reason, since whether they are reached depends on it. A false, an unknown and an else branch
  // give false, undetermined, undetermined.
  bool chosen = false;
  std::optional<std::string> undecided;
  for (const ast::GenerateBranch& b : g.branches) {
    if (chosen) {
      out.push_back(BranchStatus{BranchState::ConditionFalse, {}});
      continue;
    }
    if (undecided) {
      out.push_back(generate_undetermined(*undecided));
      continue;
    }
    // A branch without a condition is the final else; getting here means each condition before it
    // was false.
    if (b.conditions.empty()) {
      out.push_back(BranchStatus{});
      chosen = true;
      continue;
    }
    const auto tokens = tokens_of_range(ctx, b.conditions.front().first, b.conditions.front().last);
    std::optional<std::string> why;
    bool holds = false;
    if (!tokens || tokens->empty()) {
      why = "a condition written through a macro";
    } else {
      const std::vector<Token> condition = generate_unparenthesised(std::move(*tokens));
      const EvalResult value = eval_tokens(ctx, condition, unit, env);
      if (!value) {
        // Evaluation has already failed at this point; the extra check only picks a clearer reason
        // when the condition is the name of a type.
        why = generate_names_type(ctx, condition, unit, env) ? "a type as a condition" : value.why().reason;
      } else if (const Number* n = std::get_if<Number>(&*value)) {
        holds = n->bits != 0;
      } else if (const Str* s = std::get_if<Str>(&*value)) {
        // A string condition holds when it is not empty, whatever its characters are.
        holds = !s->text.empty();
      } else {
        why = "a type as a condition";
      }
    }
    if (why) {
      undecided = "condition not evaluated: " + *why;
      out.push_back(generate_undetermined(*undecided));
    } else if (holds) {
      out.push_back(BranchStatus{});
      chosen = true;
    } else {
      out.push_back(BranchStatus{BranchState::ConditionFalse, {}});
    }
  }
  return out;
}

// The case choice as one evaluation: the branch chosen (its index), none for
// no branch, or the text that makes every branch undetermined.
Answer<std::optional<std::size_t>> generate_case_choice(ElabContext& ctx, UnitId unit,
                                                         const ast::GenerateConstruct& g, const ParamEnv& env) {
  using Choice = Answer<std::optional<std::size_t>>;
  const auto reason = [](std::string text) { return Choice(undetermined(std::move(text))); };
  if (g.header.empty() || !g.header[0].present) return reason("case expression written through a macro");
  const auto head = tokens_of_range(ctx, g.header[0].first, g.header[0].last);
  if (!head || head->empty()) return reason("case expression written through a macro");
  std::vector<std::vector<Token>> runs{generate_unparenthesised(std::move(*head))};
  // Index 0 is a filler for the case expression itself, so branch_of[k] lines up with runs[k] and
  // exprs[k]. A branch with several items appears once for each of them.
  std::vector<std::size_t> branch_of{0};  // the branch of each run after the first
  for (std::size_t k = 0; k < g.branches.size(); ++k)
    for (const ast::GenerateExtent& e : g.branches[k].conditions) {
      auto tokens = tokens_of_range(ctx, e.first, e.last);
      if (!tokens || tokens->empty()) return reason("a case item written through a macro");
      runs.push_back(std::move(*tokens));
      branch_of.push_back(k);
    }
  std::vector<ExprPtr> exprs;
  for (const std::vector<Token>& run : runs) {
    ParsedExpr parsed = parse_expression(expand_simple_macros(*ctx.world, run));
    if (!parsed) return reason("case item not evaluated: " + parsed.why().reason);
    exprs.push_back(std::move(*parsed));
  }

  MemoSetAside memo(ctx);
  // Types are collected for the case expression and all items before any value is computed,
  // because the common type depends on each of them. One item that fails this check therefore
  // leaves the whole choice undetermined, even if an earlier item would have matched.
  std::vector<ExprType> types;
  for (const ExprPtr& e : exprs) {
    StepLevel level(ctx);
    if (level.refusal()) return reason("case item not evaluated: " + level.refusal()->reason);
    Answer<ExprType> type = check_operands(ctx, *e, unit, env);
    if (!type) return reason("case item not evaluated: " + type.why().reason);
    types.push_back(*type);
  }
  const std::size_t strings = static_cast<std::size_t>(
      std::count_if(types.begin(), types.end(), [](const ExprType& t) { return t.is_string; }));
  if (strings != 0 && strings != types.size()) return reason("case items of strings and numbers");
  // The comparison uses the widest width, and is signed only if each operand is signed. A signed
  // 4-bit case expression against an unsigned 8-bit item is compared as unsigned 8-bit, and all
  // items are evaluated at that type. For strings the width stays 0.
  ExprType compared{0, strings == 0, strings != 0};
  if (!compared.is_string)
    for (const ExprType& t : types) {
      compared.width = std::max(compared.width, t.width);
      compared.is_signed = compared.is_signed && t.is_signed;
    }
  // The lambda ends the StepLevel as soon as this one evaluation is done; the items below do the
  // same, each with its own level.
  EvalResult head_value = [&]() -> EvalResult {
    StepLevel level(ctx);
    if (level.refusal()) return *level.refusal();
    return eval_expr(ctx, *exprs[0], unit, env, compared);
  }();
  if (!head_value) return reason("case expression not evaluated: " + head_value.why().reason);
  for (std::size_t k = 1; k < exprs.size(); ++k) {
    EvalResult item = [&]() -> EvalResult {
      StepLevel level(ctx);
      if (level.refusal()) return *level.refusal();
      return eval_expr(ctx, *exprs[k], unit, env, compared);
    }();
    if (!item) return reason("case item not evaluated: " + item.why().reason);
    // The first matching item wins and later items are not evaluated, so an item after the match
    // whose value cannot be computed does no harm.
    if (*item == *head_value) return std::optional<std::size_t>(branch_of[k]);
  }
  // The default branch, the one without conditions, is considered only after each item has failed
  // to match, wherever it stands in the source.
  for (std::size_t k = 0; k < g.branches.size(); ++k)
    if (g.branches[k].conditions.empty()) return std::optional<std::size_t>(k);
  return std::optional<std::size_t>();
}

std::vector<BranchStatus> generate_case_statuses(ElabContext& ctx, UnitId unit, const ast::GenerateConstruct& g,
                                                 const ParamEnv& env) {
  const Answer<std::optional<std::size_t>> choice = generate_case_choice(ctx, unit, g, env);
  std::vector<BranchStatus> out;
  for (std::size_t k = 0; k < g.branches.size(); ++k) {
    // A failed choice makes each branch undetermined with the same text. When the choice succeeded
    // but picked nothing, the inner optional is empty and equals no index, so the branches all
    // come out false.
    if (!choice) out.push_back(generate_undetermined(choice.why().reason));
    else if (*choice == k) out.push_back(BranchStatus{});
    else out.push_back(BranchStatus{BranchState::ConditionFalse, {}});
  }
  return out;
}

// A number as a 128-bit integer: sign-extended when signed; a string or a
// type counts as 0.
__int128 generate_wide(const EvalValue& value) {
  const Number* n = std::get_if<Number>(&value);
  if (!n || n->width == 0) return 0;
  // Fills the bits above the width with ones when the sign bit is set. A signed 4-bit 1001 has
  // bits 9; the ones shifted left by 4 and combined with 9 give -7. The width test keeps the shift
  // below 128, and the width 0 case has already returned.
  if (n->is_signed && n->width < 128 && ((n->bits >> (n->width - 1)) & 1)) {
    const unsigned __int128 ones = ~static_cast<unsigned __int128>(0);
    return static_cast<__int128>((ones << n->width) | n->bits);
  }
  return static_cast<__int128>(n->bits);
}

// Keeps the low 32 bits as a signed number, so -1 is stored as 0xFFFFFFFF and generate_wide turns
// it back into -1.
Number generate_genvar_number(__int128 v) {
  return Number{true, 32, static_cast<std::uint64_t>(static_cast<unsigned __int128>(v)) & 0xFFFFFFFFu};
}

constexpr TypeInfo kGenvarType{32, true, TypeKind::TwoState};

// A loop's initial or next value: the tokens given to a signed 32-bit
// genvar; a string or a type value counts as 0.
Answer<__int128> generate_genvar_value(ElabContext& ctx, std::span<const Token> tokens, UnitId unit,
                                       const ParamEnv& env) {
  // The conversion to the genvar's type is tried first. If it fails, a plain evaluation tells
  // whether the tokens give a string or a type, which count as 0; in other cases the reason from
  // the first attempt is reported.
  const EvalResult value = eval_tokens_to_type(ctx, tokens, unit, env, kGenvarType);
  if (value) return generate_wide(*value);
  const EvalResult plain = eval_tokens(ctx, tokens, unit, env);
  if (plain && !std::holds_alternative<Number>(*plain)) return static_cast<__int128>(0);
  return value.why();
}

// The expression a loop step computes, from its tokens; none for a step of
// another shape.
std::optional<std::vector<Token>> generate_step_expression(std::span<const Token> step, const Token& variable) {
  const auto is_variable = [&](const Token& t) { return t.kind == TokenKind::Ident && t.text == variable.text; };
  const auto is_punct = [](const Token& t, std::string_view text) { return t.kind == TokenKind::Punct && t.text == text; };
  if (step.size() == 2) {
    for (const char* op : {"++", "--"}) {
      if ((is_variable(step[0]) && is_punct(step[1], op)) || (is_punct(step[0], op) && is_variable(step[1]))) {
        Token one(TokenKind::Number, SmallStr("1"), variable.span, variable.flags);
        // Only the first character of "++" or "--" is passed on, which is the binary operator.
        return loop_step_tokens(variable, variable, std::string_view(op, 1), std::span<const Token>(&one, 1));
      }
    }
    return std::nullopt;
  }
  if (step.size() < 3 || !is_variable(step[0])) return std::nullopt;
  const std::string_view assign = step[1].view();
  const std::span<const Token> value = step.subspan(2);
  if (assign == "=") return std::vector<Token>(value.begin(), value.end());
  static constexpr std::string_view kCompound[] = {"+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=",
                                                   "<<=", ">>=", "<<<=", ">>>="};
  if (std::find(std::begin(kCompound), std::end(kCompound), assign) == std::end(kCompound)) return std::nullopt;
  // Dropping the final "=" leaves the binary operator, so "<<<=" becomes "<<<".
  return loop_step_tokens(variable, variable, assign.substr(0, assign.size() - 1), value);
}

}  // namespace

// The brackets around the expression keep it together when the result is parsed again: i *= a + 1
// has to give i * (a + 1). Added tokens take the span and flags of span_token, so they still point
// at a place in the source.
std::vector<Token> loop_step_tokens(const Token& variable, const Token& span_token, std::string_view op,
                                    std::span<const Token> expression) {
  const auto punct = [&](std::string_view text) {
    return Token(TokenKind::Punct, SmallStr(text), span_token.span, span_token.flags);
  };
  std::vector<Token> out;
  out.reserve(expression.size() + 4);
  out.push_back(variable);
  out.push_back(punct(op));
  out.push_back(punct("("));
  out.insert(out.end(), expression.begin(), expression.end());
  out.push_back(punct(")"));
  return out;
}

// Runs the loop header with real values and returns those for which the condition held, in order:
// "i = 0; i < 3; i++" gives 0, 1, 2. If any step fails, the values gathered so far are dropped and
// only the failure is returned.
LoopOutcome run_generate_loop(ElabContext& ctx, UnitId unit, const ast::GenerateConstruct& g, const ParamEnv& env) {
  const auto failed = [](std::string text, UndeterminedKind kind = UndeterminedKind::Reason) {
    return LoopOutcome(LoopFailed{undetermined(std::move(text), kind)});
  };
  std::vector<std::vector<Token>> parts;
  for (std::size_t k = 0; k < 3; ++k) {
    std::optional<std::vector<Token>> tokens;
    if (k < g.header.size() && g.header[k].present) tokens = tokens_of_range(ctx, g.header[k].first, g.header[k].last);
    if (!tokens || tokens->empty()) return failed("a loop header written through a macro or empty");
    parts.push_back(std::move(*tokens));
  }
  const std::vector<Token>& init = parts[0];
  const auto assign = std::find_if(init.begin(), init.end(),
                                   [](const Token& t) { return t.kind == TokenKind::Punct && t.text == "="; });
  // The "=" must be the second token, which makes init[0] the loop variable and lets the initial
  // value start at index 2.
  if (assign == init.end() || assign != init.begin() + 1) return failed("the loop's initialization");
  const Token& variable = init[0];
  const std::optional<world::ItemRef> declared = views::resolve_reference_at(*ctx.world, unit, variable.span);
  if (!declared) return failed("`" + variable.text.str() + "` is not resolved", UndeterminedKind::Missing);
  // The environment binding made in each round uses this key, so the condition and step find the
  // current value when they read the variable.
  const DeclarationKey genvar = prototype_key(*ctx.world, *declared);

  const Answer<__int128> initial = generate_genvar_value(ctx, std::span<const Token>(init).subspan(2), unit, env);
  if (!initial) return LoopOutcome(LoopFailed{initial.why()});
  // A step of an unsupported shape is not reported yet. It matters only once the condition has
  // held, so a loop that runs zero times still succeeds.
  const std::optional<std::vector<Token>> step = generate_step_expression(parts[2], variable);

  LoopValues out{genvar, {}};
  // Kept sorted for the binary search, while out.values keeps the order of the iterations.
  std::vector<__int128> seen;  // sorted
  __int128 v = *initial;
  for (;;) {
    // Each round puts its one binding on top of the original env, not on the previous round's
    // layer, so the chain of environments does not grow with the number of iterations.
    const ParamEnv layer = new_environment({ParamBinding{genvar, generate_genvar_number(v)}}, env);
    const EvalResult condition = eval_tokens(ctx, parts[1], unit, layer);
    if (!condition) {
      if (generate_names_type(ctx, parts[1], unit, layer)) return failed("a type as a condition");
      return LoopOutcome(LoopFailed{condition.why()});
    }
    if (std::holds_alternative<Type>(*condition)) return failed("a type as a condition");
    const Number* n = std::get_if<Number>(&*condition);
    const Str* s = std::get_if<Str>(&*condition);
    // A condition that is false at the start ends here with an empty list, which is a valid result
    // and not a failure.
    if ((n && n->bits == 0) || (s && s->text.empty())) return LoopOutcome(std::move(out));
    const auto at = std::lower_bound(seen.begin(), seen.end(), v);
    // The next value depends on nothing but the current one, as env does not change, so a value
    // seen before means the loop would go on forever. "i = 0; i < 3; i = i" stops here in its
    // second round.
    if (at != seen.end() && *at == v)
      return failed("the loop repeats " + wide::signed_decimal_text(v), UndeterminedKind::Cycle);
    // Reached only after the condition has held again, so a loop with exactly kMaxLoopValues
    // iterations is accepted and the next one fails.
    if (out.values.size() == kMaxLoopValues)
      return failed("more than " + std::to_string(kMaxLoopValues) + " iterations", UndeterminedKind::Stopped);
    seen.insert(at, v);
    out.values.push_back(v);
    if (!step) return failed("the loop's step");
    const Answer<__int128> next = generate_genvar_value(ctx, *step, unit, layer);
    if (!next) return LoopOutcome(LoopFailed{next.why()});
    v = *next;
  }
}

namespace {

std::vector<GenerateChild> generate_children_of(ElabContext& ctx, UnitId unit, ast::ItemId scope, const ParamEnv& env) {
  const Ast& ast = *world::unit(*ctx.world, unit).ast;
  std::vector<GenerateFacts> facts;
  // A scope without an entry in the index has no constructs; its children then keep their own
  // names and the default status.
  if (const auto found = ctx.generate_index.find(ScopeSlot{unit, scope}); found != ctx.generate_index.end())
    for (std::uint32_t i : found->second) facts.push_back(GenerateFacts{&ast.generates.at(i), {}, 0, {}});

  // Nesting: the earliest-starting construct holding all of M's branches in
  // one of its branches that is not a block branch.
  for (std::size_t m = 0; m < facts.size(); ++m) {
    const ast::GenerateConstruct& inner = *facts[m].construct;
    if (inner.kind == ast::GenerateKind::For || inner.branches.empty()) continue;
    for (std::size_t w = 0; w < facts.size(); ++w) {
      const ast::GenerateConstruct& outer = *facts[w].construct;
      if (w == m || outer.kind == ast::GenerateKind::For) continue;
      // Requiring the outer construct to start strictly earlier keeps containment free of cycles.
      // Loops are left out on both sides, so they are numbered on their own.
      if (outer.keyword_span.start >= inner.keyword_span.start) continue;
      const bool holds = std::any_of(outer.branches.begin(), outer.branches.end(), [&](const ast::GenerateBranch& b) {
        // A begin-end branch is a scope of its own, so it does not count as directly holding
        // another construct.
        return !generate_is_block_branch(ast, scope, b) && generate_branches_inside(inner, b);
      });
      if (holds && (!facts[m].container ||
                    outer.keyword_span.start < facts[*facts[m].container].construct->keyword_span.start))
        facts[m].container = w;
    }
  }
  std::uint32_t next_number = 1;
  // Numbers follow source order and count constructs whose blocks have labels as well. With a
  // second construct nested in the first and a third after them, the numbers are 1, 1 and 2.
  for (GenerateFacts& f : facts)
    if (!f.container) f.number = next_number++;
  for (GenerateFacts& f : facts) {
    std::size_t root = 0;
    std::optional<std::size_t> at = f.container;
    // Follows containers to the outermost construct, whose number the nested one shares. The hop
    // limit bounds the walk by the number of constructs.
    for (std::size_t hops = 0; at && hops <= facts.size(); ++hops) {
      root = *at;
      at = facts[*at].container;
    }
    if (f.container) f.number = facts[root].number;
  }

  // Names, loops, branch statuses and implicit blocks.
  boost::unordered_flat_map<ast::ItemId, std::string, ast::IdHash> names;
  boost::unordered_flat_map<ast::ItemId, const ast::GenerateConstruct*, ast::IdHash> loops;
  // Blocks written with begin-end as a branch. They are scopes themselves, so the last pass gives
  // them no implicit block.
  boost::unordered_flat_set<ast::ItemId, ast::IdHash> branch_blocks;
  struct Range {
    std::uint32_t first = 0;
    std::uint32_t end = 0;
  };
  std::vector<std::pair<Range, std::string>> implicit;
  std::vector<std::pair<Range, BranchStatus>> statuses;
  const auto genblk = [](std::uint32_t n) { return "genblk" + std::to_string(n); };
  const auto unlabelled = [&](ast::ItemId id) { return generate_unlabelled(ast.items.at(id)); };

  for (GenerateFacts& f : facts) {
    const ast::GenerateConstruct& g = *f.construct;
    if (g.kind == ast::GenerateKind::For) {
      if (g.loop_block != ast::kNoItem && g.loop_block < ast.items.size()) {
        loops[g.loop_block] = &g;
        // The number in the recorded name may differ from the construct's number, so unlabelled
        // blocks are renamed here. Labelled blocks get no entry and keep their name.
        if (unlabelled(g.loop_block)) names[g.loop_block] = genblk(f.number);
      }
      continue;
    }
    // Nested constructs are evaluated too, even when their outer branch is not taken; the last
    // pass combines the results for each item.
    f.statuses = g.kind == ast::GenerateKind::If ? generate_if_statuses(ctx, unit, g, env)
                                                 : generate_case_statuses(ctx, unit, g, env);
  }
  for (std::size_t c = 0; c < facts.size(); ++c) {
    const GenerateFacts& f = facts[c];
    const ast::GenerateConstruct& g = *f.construct;
    if (g.kind == ast::GenerateKind::For) continue;
    for (std::size_t k = 0; k < g.branches.size(); ++k) {
      const ast::GenerateBranch& b = g.branches[k];
      const Range range{b.first_item, b.end_item};
      if (b.first_item < b.end_item) {
        if (generate_is_block_branch(ast, scope, b)) {
          branch_blocks.insert(b.first_item);
          if (unlabelled(b.first_item)) names[b.first_item] = genblk(f.number);
        } else {
          // When a branch without begin-end holds a nested construct, the nested one supplies the
          // block, and an implicit block here would be a duplicate. Only outermost constructs are
          // tested, because nested ones record that root as their container, not the construct
          // directly around them.
          bool provided = false;
          if (!f.container)
            for (const GenerateFacts& other : facts)
              if (other.container == c && generate_branches_inside(*other.construct, b)) provided = true;
          if (!provided) implicit.emplace_back(range, genblk(f.number));
        }
      }
      // Recorded for branches of either form. An empty range does no harm, as no item index falls
      // inside it.
      statuses.emplace_back(range, k < f.statuses.size() ? f.statuses[k] : BranchStatus{});
    }
  }

  std::vector<GenerateChild> out;
  for (ast::ItemId c : ast.items.at(scope).children) {
    GenerateChild child;
    child.item = c;
    // Several ranges can cover one item when constructs are nested. A false branch at any level
    // settles it and ends the search. An undetermined one is kept, with the first reason found,
    // unless a false one follows, so an item under an unknown outer and a false inner condition is
    // reported as false.
    for (const auto& [range, status] : statuses) {
      if (c < range.first || c >= range.end) continue;
      if (status.state == BranchState::ConditionFalse) {
        child.status = status;
        break;
      }
      if (status.state == BranchState::Undetermined && child.status.state == BranchState::Elaborated)
        child.status = status;
    }
    if (const auto loop = loops.find(c); loop != loops.end()) child.loop = run_generate_loop(ctx, unit, *loop->second, env);
    const auto named = names.find(c);
    child.name = named != names.end() ? SmallStr(named->second) : ast.items.at(c).name;
    if (!branch_blocks.contains(c)) {
      const std::pair<Range, std::string>* best = nullptr;
      for (const auto& entry : implicit) {
        if (c < entry.first.first || c >= entry.first.end) continue;
        // Among the implicit blocks covering an item, the smallest range is the innermost and
        // wins. For ranges [2,9) and [4,6), item 5 takes the second.
        if (!best || entry.first.end - entry.first.first < best->first.end - best->first.first) best = &entry;
      }
      if (best) child.block = SmallStr(best->second);
    }
    out.push_back(std::move(child));
  }
  return out;
}

}  // namespace

GenerateRecords elaborate_generate(ElabContext& ctx, UnitId unit, ast::ItemId scope, const ParamEnv& env) {
  // When results cannot be shared, they are computed afresh and neither looked up nor stored.
  if (!shareable(ctx)) return std::make_shared<const std::vector<GenerateChild>>(generate_children_of(ctx, unit, scope, env));
  // The records depend only on the scope and the names its conditions and
  // loop headers read from the environment.
  const FrameSlot slot{nullptr, 0, unit, scope};
  if (GenerateRecords known = find_read_memo(ctx.generate_memo, slot, env)) return known;
  // Has to exist before the computation starts, because the names read during it are stored with
  // the result, and a later lookup compares them against its own environment.
  EnvReadLog log(ctx);
  auto out = std::make_shared<const std::vector<GenerateChild>>(generate_children_of(ctx, unit, scope, env));
  store_read_memo(ctx.generate_memo, slot, log.reads, env, out);
  return out;
}

// Finds the sibling generate blocks with the same recorded name, in child order and including the
// block itself, as when both branches of an if are labelled g. An item that is not a generate
// block, or has no parent, is returned alone.
std::vector<ast::ItemId> generate_namesakes(const Ast& ast, ast::ItemId block) {
  const ast::Item& item = ast.items.at(block);
  if (item.kind != ast::ItemKind::GenerateBlock || !item.has_parent()) return {block};
  std::vector<ast::ItemId> out;
  for (const ast::ItemId sibling : ast.items.at(item.parent).children) {
    const ast::Item& other = ast.items.at(sibling);
    if (other.kind == ast::ItemKind::GenerateBlock && other.name == item.name) out.push_back(sibling);
  }
  return out;
}

}  // namespace zandrel::elab
