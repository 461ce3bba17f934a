// Iteration counts of for, foreach and repeat headers, and the values of the
// names they use.
#include <algorithm>
#include <limits>

#include "analysis/ide/brackets.h"
#include "analysis/ide/loops/loops.h"
#include "analysis/ide/views/views.h"

namespace zandrel::loops {

namespace {

// Name lookups of the current top-level evaluation on this thread.
thread_local std::uint64_t loops_count_lookups = 0;

using CountTokens = std::span<const Token>;

bool count_is_ident(const Token& t, std::string_view name) { return t.kind == TokenKind::Ident && t.text == name; }

// The first token that starts at or after `offset`.
std::size_t count_first_at(CountTokens tokens, std::uint32_t offset) {
  // The binary search needs the tokens in ascending order of start offset; past the last one the
  // result is the token count, which callers must test before indexing.
  const auto it = std::lower_bound(tokens.begin(), tokens.end(), offset,
                                   [](const Token& t, std::uint32_t at) { return t.span.start < at; });
  return static_cast<std::size_t>(it - tokens.begin());
}

// The value tokens of a declaration: after the "=" that must follow the name,
// up to the "," or ";" outside brackets, a closer of an enclosing bracket or
// the end of the tokens.
std::optional<CountTokens> count_value_tokens(CountTokens tokens, std::uint32_t name_end) {
  // Only the token directly after the name may be the "=", so a declaration with dimensions
  // between the two has no value here.
  std::size_t i = count_first_at(tokens, name_end);
  if (i >= tokens.size() || !ide::is_punct(tokens[i], "=")) return std::nullopt;
  const std::size_t first = ++i;
  long level = 0;
  for (; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (t.kind != TokenKind::Punct) continue;
    const std::string_view p = t.view();
    if (p == "(" || p == "[" || p == "{") {
      ++level;
    } else if (p == ")" || p == "]" || p == "}") {
      // A closer with nothing open belongs to a bracket around the declaration: in `#(parameter N
      // = 4)` the ")" takes the level to -1 and the value is just `4`.
      if (--level < 0) break;
    } else if (level == 0 && (p == "," || p == ";")) {
      break;
    }
  }
  return tokens.subspan(first, i - first);
}

// Evaluates every known definition of the macro and answers only when all agree, because nothing
// here tells which one is in force at the use. Bodies `8` and `4+4` give 8; `8` and `16` give
// none.
std::optional<std::int64_t> count_macro_value(const world::World& world, const Token& name, world::UnitId unit,
                                              unsigned level, const TokenSource& source) {
  if (level + 1 > kMaxNameLevel || !world.indexes) return std::nullopt;
  const auto found = world.indexes->macros.find(name.text);
  if (found == world.indexes->macros.end() || found->second.empty()) return std::nullopt;
  std::optional<std::int64_t> agreed;
  for (const MacroDefPtr& def : found->second) {
    // One definition with parameters or with an empty body leaves the name without a value,
    // whatever the others say.
    if (!def || def->params || def->body.empty()) return std::nullopt;
    const auto value = eval_tokens(world, def->body, unit, level + 1, source);
    if (!value || (agreed && *agreed != *value)) return std::nullopt;
    agreed = value;
  }
  return agreed;
}

// Tells whether the declared value is the final one. A localparam cannot be overridden, and
// neither can a parameter at compilation-unit or package level; a parameter of any other parent
// may get another value per instance, so its default proves nothing.
bool count_has_value(const world::World& world, const world::ItemRef& ref) {
  const ast::Item& item = world::item(world, ref.unit, ref.item);
  if (item.kind == ast::ItemKind::Localparam) return true;
  if (item.kind != ast::ItemKind::Parameter) return false;
  if (!item.has_parent()) return true;
  const ast::ItemKind parent = world::item(world, ref.unit, item.parent).kind;
  return parent == ast::ItemKind::CompilationUnit || parent == ast::ItemKind::Package;
}

// Resolves the name to its declaration, takes the tokens of the declaring file and evaluates what
// follows the "=". A chain such as A = B + 1, B = 3 comes back through eval_tokens one level
// deeper for each name.
std::optional<std::int64_t> count_declared_value(const world::World& world, const Token& name, world::UnitId unit,
                                                 unsigned level, const TokenSource& source) {
  if (level + 1 > kMaxNameLevel) return std::nullopt;  // the value could not be evaluated anyway
  const std::optional<world::ItemRef> ref = views::resolve_reference_at(world, unit, name.span);
  if (!ref || !count_has_value(world, *ref)) return std::nullopt;
  const Span at = world::item(world, ref->unit, ref->item).name_span;
  if (!source) return std::nullopt;
  const vfs::TokenList tokens = source(at.file);
  if (!tokens) return std::nullopt;
  const auto value = count_value_tokens(*tokens, at.end);
  if (!value) return std::nullopt;
  // The names of the value were recorded by the declaration's unit, which
  // need not be the loop's (a package compiled on its own).
  return eval_tokens(world, *value, ref->unit, level + 1, source);
}

// a - b, or none on overflow.
std::optional<std::int64_t> count_minus(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) return std::nullopt;
  return out;
}
// Takes an optional so that it can wrap count_minus directly: a failed difference passes through
// as none.
std::optional<std::int64_t> count_plus_one(std::optional<std::int64_t> a) {
  std::int64_t out = 0;
  if (!a || __builtin_add_overflow(*a, std::int64_t{1}, &out)) return std::nullopt;
  return out;
}

// A count within the limit, a negative one taken as 0.
std::optional<std::uint64_t> count_answer(std::optional<std::int64_t> count) {
  if (!count) return std::nullopt;
  // A loop whose condition fails at once ends up here: start 5 with `< 3` gives 3 - 5 = -2, which
  // is zero iterations.
  if (*count < 0) return 0;
  const auto n = static_cast<std::uint64_t>(*count);
  if (n > kMaxIterationCount) return std::nullopt;
  return n;
}

// +1 for a step that counts the variable up by one, -1 down, 0 otherwise.
int count_direction(CountTokens step, std::string_view var) {
  // The token count picks the form: five for `i = i + 1`, three for `i += 1`, two for `i++` or
  // `++i`. The step must be a literal of value 1, so a named constant gives 0, and so does `i = 1
  // + i`. With 0, count_for gives no count.
  const std::size_t n = step.size();
  if (n == 5 && count_is_ident(step[0], var) && ide::is_punct(step[1], "=") && count_is_ident(step[2], var) &&
      is_one(step[4])) {
    if (ide::is_punct(step[3], "+")) return 1;
    if (ide::is_punct(step[3], "-")) return -1;
    return 0;
  }
  if (n == 3 && count_is_ident(step[0], var) && is_one(step[2])) {
    if (ide::is_punct(step[1], "+=")) return 1;
    if (ide::is_punct(step[1], "-=")) return -1;
    return 0;
  }
  if (n == 2) {
    const Token* op = nullptr;
    if (count_is_ident(step[0], var)) op = &step[1];
    else if (count_is_ident(step[1], var)) op = &step[0];
    if (!op) return 0;
    if (ide::is_punct(*op, "++")) return 1;
    if (ide::is_punct(*op, "--")) return -1;
  }
  return 0;
}

// Turns the operator round for a condition with the variable on the right, so that `10 > i` is
// handled as `i < 10`. "!=" reads the same both ways, and other operators pass through for
// count_for to refuse.
std::string_view count_mirrored(std::string_view op) {
  if (op == "<") return ">";
  if (op == ">") return "<";
  if (op == "<=") return ">=";
  if (op == ">=") return "<=";
  return op;
}

// Works out the count from the start, the direction of the step and the bound, without stepping
// through the loop. The header is the text between the parentheses: with `int i = 2; i < 10; i++`
// the start is 2, the bound 10 and the count 10 - 2 = 8; with `<=` it is 9.
std::optional<std::uint64_t> count_for(const world::World& world, CountTokens header, world::UnitId unit,
                                       const TokenSource& source) {
  const auto parts = split_top_level(header, ";");
  if (parts.size() != 3) return std::nullopt;
  const std::optional<std::string> var = loop_variable(header);
  if (!var) return std::nullopt;

  const CountTokens init = parts[0];
  // The first "=" is the one of the loop variable, since loop_variable has already refused a
  // clause with several initialisers; all that follows it is the start value.
  const auto eq = std::find_if(init.begin(), init.end(), [](const Token& t) { return ide::is_punct(t, "="); });
  if (eq == init.end()) return std::nullopt;
  const auto start = eval_tokens(world, init.subspan(static_cast<std::size_t>(eq - init.begin()) + 1), unit, 0, source);
  if (!start) return std::nullopt;

  const int direction = count_direction(parts[2], *var);
  if (direction == 0) return std::nullopt;

  const CountTokens cond = parts[1];
  if (cond.size() < 2) return std::nullopt;
  std::string_view op;
  CountTokens bound_tokens;
  // The variable must be the first or the last token of the condition, and the rest apart from the
  // operator is the bound. A bound such as `N - 1` may be an expression; it is evaluated in the
  // loop's unit.
  if (count_is_ident(cond.front(), *var)) {
    if (cond[1].kind != TokenKind::Punct) return std::nullopt;
    op = cond[1].view();
    bound_tokens = cond.subspan(2);
  } else if (count_is_ident(cond.back(), *var)) {
    const Token& written = cond[cond.size() - 2];
    if (written.kind != TokenKind::Punct) return std::nullopt;
    op = count_mirrored(written.view());
    bound_tokens = cond.first(cond.size() - 2);
  } else {
    return std::nullopt;
  }
  const auto bound = eval_tokens(world, bound_tokens, unit, 0, source);
  if (!bound) return std::nullopt;

  const std::int64_t s = *start;
  const std::int64_t b = *bound;
  if (direction > 0) {
    if (op == "<") return count_answer(count_minus(b, s));
    if (op == "<=") return count_answer(count_plus_one(count_minus(b, s)));
    // Counting up from beyond the bound does not meet it by plain steps, so start 5 with `!= 3`
    // has no count, where `< 3` would give 0.
    if (op == "!=") return s <= b ? count_answer(count_minus(b, s)) : std::nullopt;
  } else {
    if (op == ">") return count_answer(count_minus(s, b));
    if (op == ">=") return count_answer(count_plus_one(count_minus(s, b)));
    if (op == "!=") return s >= b ? count_answer(count_minus(s, b)) : std::nullopt;
  }
  // Reached when operator and direction do not fit together, as in `i > 0; i++`, or when the
  // operator is not one of those above.
  return std::nullopt;
}

// The size of one declared unpacked dimension: |a - b| + 1 for a range,
// the value for a size.
std::optional<std::int64_t> count_dimension_size(const world::World& world, CountTokens inside, world::UnitId unit,
                                                 const TokenSource& source) {
  // `[7:0]` splits into 7 and 0 and gives 8, `[0:3]` has the difference -3 and gives 4, and `[4]`
  // is a size already. Empty brackets make one empty slice, which eval_tokens refuses.
  const auto bounds = split_top_level(inside, ":");
  if (bounds.size() == 1) return eval_tokens(world, bounds[0], unit, 0, source);
  if (bounds.size() != 2) return std::nullopt;
  const auto a = eval_tokens(world, bounds[0], unit, 0, source);
  if (!a) return std::nullopt;
  const auto b = eval_tokens(world, bounds[1], unit, 0, source);
  if (!b) return std::nullopt;
  auto diff = count_minus(*a, *b);
  if (!diff) return std::nullopt;
  if (*diff < 0) {
    // The smallest 64-bit value has no positive counterpart, so negating it would overflow.
    if (*diff == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    diff = -*diff;
  }
  return count_plus_one(diff);
}

// Whether the group [open, end) is "[" ... "]".
bool count_square_group(CountTokens tokens, std::size_t open, std::optional<std::size_t> end) {
  // group_end counts the three bracket kinds together, so both ends are checked for being square.
  // `end` is tested first because without it `open` may lie past the tokens.
  return end && ide::is_punct(tokens[open], "[") && ide::is_punct(tokens[*end - 1], "]");
}

// Whether a bracket group of a `foreach` header before its last declares
// loop variables (the parser's `loop_groups_start`): bare names, unless it
// is one name the unit recorded as a use.
bool count_declares(const world::World& world, world::UnitId unit, CountTokens inside) {
  std::size_t names = 0;
  for (const Token& t : inside) {
    if (t.kind == TokenKind::Ident) ++names;
    else if (!ide::is_punct(t, ",")) return false;
  }
  // Empty brackets or several names answer true before the lookup, so `front()` is not called on
  // an empty span.
  return names != 1 || !views::resolve_reference_at(world, unit, inside.front().span);
}

// Multiplies the sizes of the dimensions that have a loop variable. The first pass marks them from
// the header, the second walks the brackets of the declaration in step with the marks. For `int
// grid[4][3:0]`, the header `grid[i, j]` gives 4 * 4 = 16, while `grid[0][j]` and `grid[, j]`
// count only the second dimension and give 4.
std::optional<std::uint64_t> count_foreach(const world::World& world, CountTokens header, world::UnitId unit,
                                           const TokenSource& source) {
  const auto open =
      std::find_if(header.begin(), header.end(), [](const Token& t) { return ide::is_punct(t, "["); });
  if (open == header.end() || open == header.begin()) return std::nullopt;
  const std::size_t first = static_cast<std::size_t>(open - header.begin());
  const Token& array = header[first - 1];
  if (array.kind != TokenKind::Ident) return std::nullopt;

  // One entry per dimension: whether a loop variable is written for it.
  // A group before the last selects an element («grid[i][j]» inside a loop
  // over «grid[i]»), unless the parser read it as loop variables.
  std::vector<bool> has_variable;
  bool declaring = false;
  for (std::size_t i = first; i < header.size();) {
    const auto end = group_end(header, i);
    if (!count_square_group(header, i, end)) return std::nullopt;
    // `*end` is one past the closer, so taking off 2 drops both brackets: with `i` 1 and `*end` 5,
    // tokens 2 and 3 remain.
    const CountTokens inside = header.subspan(i + 1, *end - i - 2);
    // Once a group declares variables, all later ones do as well, and the last group always does.
    declaring = declaring || *end == header.size() || count_declares(world, unit, inside);
    if (!declaring) {
      has_variable.push_back(false);
    } else {
      // An empty slice is a dimension skipped by a bare comma; it still needs its entry to keep
      // the marks lined up with the declaration.
      for (const CountTokens part : split_top_level(inside, ",")) has_variable.push_back(!part.empty());
    }
    i = *end;
  }
  if (std::find(has_variable.begin(), has_variable.end(), true) == has_variable.end()) return std::nullopt;

  const std::optional<world::ItemRef> ref = views::resolve_reference_at(world, unit, array.span);
  if (!ref) return std::nullopt;
  const ast::Item& decl = world::item(world, ref->unit, ref->item);
  if (decl.kind != ast::ItemKind::Variable && decl.kind != ast::ItemKind::Field) return std::nullopt;
  if (!source) return std::nullopt;
  const vfs::TokenList file = source(decl.name_span.file);
  if (!file) return std::nullopt;
  const CountTokens tokens = *file;

  // Starts right behind the declared name, so dimensions written before the name are not seen. A
  // header with more dimensions than the declaration has there meets a token that is not "[" and
  // gets no count.
  std::size_t at = count_first_at(tokens, decl.name_span.end);
  std::int64_t product = 1;
  for (const bool counted : has_variable) {
    if (at >= tokens.size()) return std::nullopt;
    const auto end = group_end(tokens, at);
    if (!count_square_group(tokens, at, end)) return std::nullopt;
    // A dimension without a variable is stepped over unevaluated, so its size need not be
    // constant.
    if (counted) {
      // The bounds are resolved in the unit of the declaration, where their names were written,
      // not in that of the loop.
      const auto size = count_dimension_size(world, tokens.subspan(at + 1, *end - at - 2), ref->unit, source);
      if (!size || __builtin_mul_overflow(product, *size, &product)) return std::nullopt;
    }
    at = *end;
  }
  if (product < 0 || static_cast<std::uint64_t>(product) > kMaxIterationCount) return std::nullopt;
  return static_cast<std::uint64_t>(product);
}

}  // namespace

// The returned function keeps a reference to `world`, which must outlive it.
TokenSource file_token_source(const world::World& world) {
  return [&world](FileId file) { return world::file_tokens(world, file); };
}

// Sets up one evaluation and accepts it only if it uses up the whole slice, so tokens left over
// after a valid sum mean none. Names come back here through value_of_name with a higher level, and
// the level limit is what ends a definition that refers to itself.
std::optional<std::int64_t> eval_tokens(const world::World& world, std::span<const Token> tokens, world::UnitId unit,
                                        unsigned level, const TokenSource& source) {
  if (level > kMaxNameLevel || tokens.empty()) return std::nullopt;
  // Only the outermost call resets the counter; nested ones share it. The level bounds depth but
  // not breadth: if each name's value used two further names, ten levels would already need over a
  // thousand lookups.
  if (level == 0) loops_count_lookups = 0;
  LoopExpression state;
  state.world = &world;
  state.tokens = tokens;
  state.name_level = level;
  state.unit = unit;
  state.token_source = source;
  // The callback captures nothing and takes unit, level and token source from the state it is
  // given, so a name is looked up in the context of the expression that holds it.
  state.name_value = [](const LoopExpression& s, const Token& t) {
    return value_of_name(*s.world, t, s.unit, s.name_level, s.token_source);
  };
  const auto value = eval_sum(state);
  if (!value || state.position != tokens.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> value_of_name(const world::World& world, const Token& name, world::UnitId unit,
                                          unsigned level, const TokenSource& source) {
  if (++loops_count_lookups > kMaxNameLookups) return std::nullopt;
  if (name.kind == TokenKind::Directive) return count_macro_value(world, name, unit, level, source);
  if (name.kind == TokenKind::Ident) return count_declared_value(world, name, unit, level, source);
  return std::nullopt;
}

// Enters below eval_tokens, so it has to reset the lookup counter itself; otherwise the lookups of
// an earlier evaluation on this thread would count against this one.
std::optional<std::int64_t> constant_of_name(const world::World& world, const Token& name, world::UnitId unit) {
  loops_count_lookups = 0;
  return value_of_name(world, name, unit, 0, file_token_source(world));
}

std::optional<std::uint64_t> iteration_count(const world::World& world, std::string_view keyword,
                                             std::span<const Token> header, world::UnitId unit,
                                             const TokenSource& source) {
  // A repeat header is a single expression, and a negative value counts as 0. Start, bound and
  // dimension sizes in the other two forms are separate level 0 evaluations, each with a fresh
  // lookup counter.
  if (keyword == "repeat") return count_answer(eval_tokens(world, header, unit, 0, source));
  if (keyword == "for") return count_for(world, header, unit, source);
  if (keyword == "foreach") return count_foreach(world, header, unit, source);
  return std::nullopt;
}

}  // namespace zandrel::loops
