// The method body scan: every finding of a method body in token order with
// its enclosing statements, own-method calls and the assigned names.
#include <algorithm>
#include <array>
#include <string_view>

#include "analysis/ide/factory/factory.h"
#include "analysis/ide/stmt.h"
#include "analysis/ide/views/views.h"

namespace zandrel::views {

namespace {

using lexer::Token;
using lexer::TokenKind;

// Clamps a recorded range to the token list, so a start past the end or an end before the start
// gives an empty span rather than an out-of-bounds one. With 10 tokens, (8, 14) yields tokens 8
// and 9, and (12, 5) yields nothing.
std::span<const Token> scan_range(std::span<const Token> tokens, std::size_t start, std::size_t end) {
  start = std::min(start, tokens.size());
  end = std::clamp(end, start, tokens.size());
  return tokens.subspan(start, end - start);
}

StatementContext scan_context_of(std::span<const Token> tokens, const stmt::StatementRecord& record,
                                 world::UnitId unit) {
  if (const auto* branch = std::get_if<stmt::Branch>(&record.kind))
    return IfContext{tokens_text(scan_range(tokens, branch->condition.start, branch->condition.end)),
                     branch->is_else};
  if (const auto* item = std::get_if<stmt::CaseItem>(&record.kind)) {
    std::string label =
        item->labels ? tokens_text(scan_range(tokens, item->labels->start, item->labels->end)) : "default";
    // Selector `mode` with the label `IDLE` reads "mode: IDLE"; an item without labels reads
    // "mode: default".
    return CaseContext{tokens_text(scan_range(tokens, item->selector.start, item->selector.end)) + ": " + label};
  }
  // Whatever is neither a branch nor a case item must be a loop: `std::get` throws on any other
  // alternative, so a new statement kind needs its own test above this line.
  const auto& loop = std::get<stmt::Loop>(record.kind);
  LoopContext out;
  const auto header = scan_range(tokens, loop.header.start, loop.header.end);
  // The header tokens are copied, because the token list is a local of `scan_method` and is gone
  // once the scan is returned.
  out.header.assign(header.begin(), header.end());
  out.keyword = loop.keyword;
  out.unit = unit;
  const auto body = scan_range(tokens, loop.body.start, loop.body.end);
  // One such keyword anywhere in the body is enough, even one that sits in a loop nested inside
  // this one.
  out.exits_early = std::any_of(body.begin(), body.end(), [](const Token& t) {
    return t.kind == TokenKind::Keyword && (t.view() == "break" || t.view() == "continue" || t.view() == "return");
  });
  // Only a `for` header is searched for its variable; with another keyword, or when no variable is
  // found, `variable_assigned` keeps its default.
  if (loop.keyword == "for")
    if (const std::optional<std::string> variable = loops::loop_variable(header))
      out.variable_assigned = is_assigned(body, *variable);
  return out;
}

bool scan_assignment_operator(const Token& token) {
  static constexpr std::array<std::string_view, 13> kOperators{
      "=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>=", "++", "--"};
  // The whole token text is compared, so a lone "+" does not match through "+=".
  return token.kind == TokenKind::Punct &&
         std::find(kOperators.begin(), kOperators.end(), token.view()) != kOperators.end();
}

// Where the body starts: the first top-level ";" after the first "function"
// or "task" keyword (a ";" inside the argument list does not count); 0
// without such a keyword, the token count without such a ";".
std::size_t scan_body_start(std::span<const Token> tokens) {
  const auto keyword = std::find_if(tokens.begin(), tokens.end(), [](const Token& t) {
    return t.kind == TokenKind::Keyword && (t.view() == "function" || t.view() == "task");
  });
  if (keyword == tokens.end()) return 0;
  // In `function void f ( int a ) ;` the group that opens at token 3 is skipped whole, and the ";"
  // at index 7 is returned.
  for (std::size_t k = static_cast<std::size_t>(keyword - tokens.begin()); k < tokens.size();) {
    if (tokens[k].is(TokenKind::Punct, "(")) {
      k = bracket_group_end(tokens, k);
      continue;
    }
    if (tokens[k].is(TokenKind::Punct, ";")) return k;
    ++k;
  }
  return tokens.size();
}

// Records an identifier only when the very next token is an assignment operator: `i += 1` gives
// `i`, and `obj.count = 0` gives `count`. The bound is written `k + 1 < size` because `size - 1`
// would wrap around on an empty list.
boost::unordered_flat_set<std::string> scan_assigned_names(std::span<const Token> tokens, std::size_t start) {
  boost::unordered_flat_set<std::string> out;
  for (std::size_t k = start; k + 1 < tokens.size(); ++k)
    if (tokens[k].kind == TokenKind::Ident && scan_assignment_operator(tokens[k + 1]))
      out.emplace(tokens[k].view());
  return out;
}

// Only an argument of exactly one token is classified: a string becomes a literal, an identifier
// becomes a name. An expression such as `a + 1`, or an empty range, gives a default
// `ArgumentValue`.
ArgumentValue scan_value(std::span<const Token> range) {
  if (range.size() == 1 && range[0].kind == TokenKind::String) {
    // Every quote at either end is removed, not just one pair, so a token of nothing but quotes
    // ends as an empty literal.
    std::string_view text = range[0].view();
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return {ArgumentValue::Kind::Literal, std::string(text)};
  }
  if (range.size() == 1 && range[0].kind == TokenKind::Ident)
    return {ArgumentValue::Kind::Name, std::string(range[0].view())};
  return {};
}

// A finding with the index of its token, which serves both as the sort key and to look up the
// enclosing statements.
struct ScanIndexed {
  std::size_t token = 0;
  FindingKind what;
};

// Runs the separate recognizers over one token list, merges their results by token index and then
// attaches the enclosing statements to each. The result is never null: a method without tokens
// gives an empty scan.
std::shared_ptr<const MethodScan> scan_method(const world::World& world, world::ItemRef method,
                                              ModelContext& context) {
  auto scan = std::make_shared<MethodScan>();
  const std::vector<Token> tokens = body_tokens(world, method, context);
  if (tokens.empty()) return scan;

  const std::optional<stmt::StatementTable> table = stmt::body_statements(tokens);
  std::vector<StatementContext> contexts;
  if (table) {
    // One context per record, in record order, because `parent_chain` returns record numbers that
    // index this vector directly.
    contexts.reserve(table->records.size());
    for (const stmt::StatementRecord& record : table->records)
      contexts.push_back(scan_context_of(tokens, record, method.unit));
  }

  std::vector<ScanIndexed> found;
  for (IndexedCreation& c : body_creations(tokens)) found.push_back({c.token, std::move(c.creation)});
  for (IndexedCreation& c : creator_creations(world, method.unit, tokens, context))
    found.push_back({c.token, std::move(c.creation)});
  // The method's own name in its header reads as a call: only calls in the
  // body are the method's calls.
  const std::size_t body_start = scan_body_start(tokens);
  // In `function void f(int a); g(1);` the body starts at token 7, so `f` at 2 is dropped and `g`
  // at 8 is kept. When the header has no ending ";", the start equals the token count and no call
  // passes.
  for (MethodCall& call : method_calls(tokens))
    if (call.token > body_start) found.push_back({call.token, std::move(call)});
  for (factory::OverrideCall& call : factory::overrides(world, method.unit, tokens))
    found.push_back({call.token, std::move(call)});
  for (objects::SequenceStart& start : objects::sequence_starts(tokens))
    found.push_back({static_cast<std::size_t>(start.token), std::move(start)});
  for (objects::ConfigDbSet& set : objects::config_db_sets(tokens))
    found.push_back({static_cast<std::size_t>(set.token), std::move(set)});
  // `creations_in` caches the scan by method alone, so `ports` must not change while a context
  // holds cached scans; otherwise a scan made without connect calls would still be returned.
  if (context.ports)
    for (tlm::ConnectCall& call : tlm::connects_in(tokens))
      found.push_back({static_cast<std::size_t>(call.position), std::move(call)});
  // The sort has to be stable: findings at the same token keep the order in which they were added
  // above, creations before calls.
  std::stable_sort(found.begin(), found.end(),
                   [](const ScanIndexed& a, const ScanIndexed& b) { return a.token < b.token; });

  scan->findings.reserve(found.size());
  for (ScanIndexed& entry : found) {
    ScanFinding finding{{}, std::move(entry.what)};
    if (!table) {
      finding.contexts.emplace_back(std::in_place_type<UnstructuredContext>);  // built in place: a moved-in variant holding this alternative makes GCC 12 (-O2 and up) warn about the loop alternative's storage
    } else {
      const std::vector<std::uint32_t> chain = stmt::parent_chain(*table, entry.token);
      finding.contexts.reserve(chain.size());
      // Contexts are cloned, not moved, since several findings can sit in the same statement and
      // each needs its own copy.
      for (const std::uint32_t record : chain) clone_condition(finding.contexts, contexts[record]);
    }
    // A connect call also carries the conditions itself, so they are set once the contexts are
    // complete and before the finding is moved away.
    if (auto* call = std::get_if<tlm::ConnectCall>(&finding.what)) call->conditions = finding.contexts;
    scan->findings.push_back(std::move(finding));
  }
  // Starting at the body keeps default values in the argument list, as in `int a = 0`, from
  // counting as assignments.
  scan->assigned = scan_assigned_names(tokens, body_start);
  return scan;
}

}  // namespace

// Finds calls that the method makes on its own object: `f(`, `this.f(`, `super.f(` and
// `super.new(`. Calls through another handle (`obj.f(`) or a scope (`pkg::f(`) are skipped. The
// loop starts at 1 and stops one short of the end because each name is judged by both of its
// neighbours.
std::vector<MethodCall> method_calls(std::span<const Token> tokens) {
  std::vector<MethodCall> out;
  for (std::size_t i = 1; i + 1 < tokens.size(); ++i) {
    const Token& before = tokens[i - 1];
    const bool through_super =
        before.is(TokenKind::Punct, ".") && i >= 2 && tokens[i - 2].is(TokenKind::Keyword, "super");
    const bool name = tokens[i].kind == TokenKind::Ident || (through_super && tokens[i].is(TokenKind::Keyword, "new"));
    if (!name || !tokens[i + 1].is(TokenKind::Punct, "(")) continue;
    if (before.kind == TokenKind::Punct) {
      if (before.view() == "::") continue;
      if (before.view() == "." && !through_super && !(i >= 2 && tokens[i - 2].is(TokenKind::Keyword, "this")))
        continue;
    }
    MethodCall call;
    call.name = std::string(tokens[i].view());
    call.token = i;
    call.through_super = through_super;
    for (const TokenRange& range : call_argument_ranges(tokens, i + 1)) {
      const auto arg = tokens.subspan(range.start, range.length);
      CallArgument argument;
      // A named argument `.p(v)` has five tokens, so `subspan(3, 1)` leaves just `v`. With `.p()`
      // the size is four, and the empty rest becomes a default value.
      if (arg.size() > 3 && arg[0].is(TokenKind::Punct, ".") && arg[2].is(TokenKind::Punct, "(") &&
          arg.back().is(TokenKind::Punct, ")")) {
        argument.parameter = std::string(arg[1].view());
        argument.value = scan_value(arg.subspan(3, arg.size() - 4));
      } else {
        argument.value = scan_value(arg);
      }
      call.arguments.push_back(std::move(argument));
    }
    out.push_back(std::move(call));
  }
  return out;
}

// Scans a method once per context and hands out the same shared, read-only result afterwards.
// Empty scans are cached as well.
std::shared_ptr<const MethodScan> creations_in(const world::World& world, world::UnitId unit, ast::ItemId item,
                                               ModelContext& context) {
  const world::ItemRef method{unit, item};
  if (const auto found = context.creations.find(method); found != context.creations.end()) return found->second;
  std::shared_ptr<const MethodScan> scan = scan_method(world, method, context);
  context.creations.emplace(method, scan);
  return scan;
}

}  // namespace zandrel::views
