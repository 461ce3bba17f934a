// Outline of design elements and packages: imports, members in titled
// groups, and the process and assertion statements of an element's own
// body, found by scanning its tokens (the syntax tree holds no statements).
#include <algorithm>
#include <array>

#include "analysis/ide/stmt.h"
#include "analysis/ide/structure/structure.h"
#include "analysis/ide/views/views.h"

namespace zandrel::structure {

namespace {

using ast::ItemKind;
using lexer::TokenKind;

// Holds each title the element code pushes: those of element_group, "Imports" from push_imports,
// and "Processes" and "Assertions" from push_statements. A title added in one of those places
// needs an entry here too.
constexpr std::array<std::string_view, 15> kElementGroupOrder = {
    "Imports",       "Parameters",          "Ports",    "Modports",   "Clocking blocks",
    "Signals",       "Instances",           "Processes", "Generate blocks", "Functions and tasks",
    "Typedefs",      "Assertions",          "Covergroups", "Classes",  "Other"};

constexpr std::array<std::string_view, 6> kPackageGroupOrder = {"Imports", "Parameters", "Typedefs",
                                                                  "Classes", "Functions and tasks", "Other"};

// The keyword counts towards the limit, so an assign name shows at most seven tokens after
// "assign", and an assertion name at most five after its keyword.
constexpr std::size_t kAssignNameTokens = 8;
constexpr std::size_t kAssertionNameTokens = 6;

// No kind maps to "Imports" or "Processes": those groups are filled from the import list and the
// token scan, not from member kinds.
std::string_view element_group(ItemKind kind) {
  switch (kind) {
    case ItemKind::Class:
    case ItemKind::InterfaceClass:
      return "Classes";
    case ItemKind::Function:
    case ItemKind::Task:
      return "Functions and tasks";
    case ItemKind::Variable:
    case ItemKind::Net:
    case ItemKind::Let:
    case ItemKind::Genvar:
      return "Signals";
    case ItemKind::Port:
      return "Ports";
    case ItemKind::Parameter:
    case ItemKind::Localparam:
    case ItemKind::TypeParameter:
      return "Parameters";
    case ItemKind::Typedef:
    case ItemKind::Struct:
    case ItemKind::Enum:
      return "Typedefs";
    case ItemKind::Covergroup:
      return "Covergroups";
    case ItemKind::Instance:
      return "Instances";
    case ItemKind::GenerateBlock:
      return "Generate blocks";
    // element_outline drops a Block that labels no assertion before it asks for a title, which is
    // why Block can share the assertion group here.
    case ItemKind::Block:
    case ItemKind::Property:
    case ItemKind::Sequence:
      return "Assertions";
    case ItemKind::Modport:
      return "Modports";
    case ItemKind::ClockingBlock:
      return "Clocking blocks";
    default:
      return "Other";
  }
}

// Coarser than element_group: a variable, net or covergroup in a package falls through to "Other",
// since the package order has no group for it.
std::string_view package_group(ItemKind kind) {
  switch (kind) {
    case ItemKind::Class:
    case ItemKind::InterfaceClass:
      return "Classes";
    case ItemKind::Function:
    case ItemKind::Task:
      return "Functions and tasks";
    case ItemKind::Parameter:
    case ItemKind::Localparam:
    case ItemKind::TypeParameter:
      return "Parameters";
    case ItemKind::Typedef:
    case ItemKind::Struct:
    case ItemKind::Enum:
      return "Typedefs";
    default:
      return "Other";
  }
}

const ast::Ast& element_ast(const OutlineContext& context) { return *world::unit(context.world, context.unit).ast; }

bool element_keyword(const lexer::Token& t, std::string_view text) { return t.kind == TokenKind::Keyword && t.text == text; }

// The whole token text must match, so the single token "@*" does not pass for "@"; control_extent
// tests for it separately.
bool element_punct(const lexer::Token& t, std::string_view text) { return t.kind == TokenKind::Punct && t.text == text; }

// The index of the first token starting at or after `offset`.
std::size_t first_token_from(std::span<const lexer::Token> tokens, std::uint32_t offset) {
  // A binary search, so the tokens must stand in ascending start order. With starts 0, 4 and 9,
  // offset 5 gives index 2; an offset past the last start gives the list's size.
  return static_cast<std::size_t>(
      std::partition_point(tokens.begin(), tokens.end(), [&](const lexer::Token& t) { return t.span.start < offset; }) -
      tokens.begin());
}

// A wildcard import of p is named "p::*" and a single one "p::x". An import for which make_node
// gives nothing is skipped and the rest still follow.
void push_imports(OutlineContext& context, const ast::Item& item, GroupMap& groups) {
  for (const ast::Import& import : item.imports()) {
    const std::string name = import.package.str() + "::" + (import.member ? import.member->str() : std::string("*"));
    if (std::optional<StructureNode> node = make_node(context, name, "import", std::nullopt, import.span, std::nullopt))
      group_push(groups, "Imports", std::move(*node));
  }
}

// A block member that is the label of an assertion: "name : assert ...".
bool labelled_assertion(OutlineContext& context, const ast::Item& block) {
  const vfs::TokenList tokens = cached_file_tokens(context, block.name_span.file);
  if (!tokens) return false;
  // The search starts at the end of the block's name, so for "chk : assert" k lands on the colon
  // and k + 1 on the keyword. Both must exist before either is read.
  const std::size_t k = first_token_from(*tokens, block.name_span.end);
  if (k + 1 >= tokens->size() || !element_punct((*tokens)[k], ":")) return false;
  const lexer::Token& keyword = (*tokens)[k + 1];
  return element_keyword(keyword, "assert") || element_keyword(keyword, "assume") ||
         element_keyword(keyword, "cover") || element_keyword(keyword, "restrict");
}

// ---- The process and assertion scan ----

struct ScannedStatement {
  std::string name;
  Span span;
  std::string_view kind;  // "process" or "assertion"
  std::size_t last = 0;   // the index of its last token in the scan list
};

// Always and Once both yield processes and differ in where the search for the statement's end
// begins; Assign and Assertion differ in how the name is cut.
enum class ScanForm { None, Always, Once, Assign, Assertion };

ScanForm scan_form(const lexer::Token& t) {
  if (t.kind != TokenKind::Keyword) return ScanForm::None;
  const std::string_view w = t.view();
  if (w == "always" || w == "always_comb" || w == "always_ff" || w == "always_latch") return ScanForm::Always;
  if (w == "initial" || w == "final") return ScanForm::Once;
  if (w == "assign") return ScanForm::Assign;
  if (w == "assert" || w == "assume" || w == "cover" || w == "restrict") return ScanForm::Assertion;
  return ScanForm::None;
}

// Whether the keyword at `k` stands where a statement may start.
bool at_statement_start(std::span<const lexer::Token> list, std::size_t k) {
  // Reads the token before k, so k must be at least 1. In the filtered list that neighbour may lie
  // before a removed scope instead of directly before the keyword in the file.
  const lexer::Token& prev = list[k - 1];
  if (element_keyword(prev, "end") || element_keyword(prev, "begin") || element_keyword(prev, "generate")) return true;
  if (element_punct(prev, ";") || element_punct(prev, ")")) return true;
  // A line break before the keyword, or before the token just ahead of it, is also accepted as a
  // sign that a statement may start.
  return (prev.flags & lexer::NEWLINE_BEFORE) || (list[k].flags & lexer::NEWLINE_BEFORE);
}

// The tokens [m, end) of an always keyword's event control that belong to
// the process's name; `search` is where the statement after the control
// (event or delay) begins.
struct ControlExtent {
  std::size_t name_end;
  std::size_t search;
};

// With no control after the keyword, as in "always_comb begin", both indices are m + 1, so the
// name is the bare keyword and the search starts at the next token.
ControlExtent control_extent(std::span<const lexer::Token> list, std::size_t m) {
  if (m + 1 >= list.size()) return {m + 1, m + 1};
  const lexer::Token& next = list[m + 1];
  if (element_punct(next, "@*")) return {m + 2, m + 2};
  const bool at = element_punct(next, "@");
  if (at || element_punct(next, "#")) {
    // Assumes a control of one operand token, and m + 3 may pass the end of the list, hence the
    // clamp below. A parenthesised control replaces this with the end of its bracket group.
    std::size_t after = m + 3;
    if (m + 2 < list.size() && element_punct(list[m + 2], "(")) after = views::bracket_group_end(list, m + 2);
    after = std::min(after, list.size());
    // An event control joins the name, a delay does not. With m = 0, "always @clk" gives 3 for
    // both indices, while "always #5" gives name_end 1 and search 3.
    return {at ? after : m + 1, after};
  }
  return {m + 1, m + 1};
}

// The text of at most `limit` tokens from `from` up to the first of the
// `stops` punctuation, with " ..." when `limit` or more tokens (more than
// `limit` when `strictly_more`) stood there.
std::string cut_tokens_text(std::span<const lexer::Token> list, std::size_t from, std::size_t limit,
                            std::initializer_list<std::string_view> stops, bool strictly_more) {
  std::size_t end = from;
  while (end < list.size() &&
         std::none_of(stops.begin(), stops.end(), [&](std::string_view s) { return element_punct(list[end], s); }))
    ++end;
  // Counts the tokens up to the stop, not just those shown, so the marker can tell that text was
  // cut. "assign y = a;" counts 2, as "=" ends the name.
  const std::size_t count = end - from;
  std::string text = views::tokens_text(list.subspan(from, std::min(count, limit)));
  // The modes differ when the count equals the limit: eight assign tokens get no marker, six
  // assertion tokens do.
  if (strictly_more ? count > limit : count >= limit) text += " ...";
  return text;
}

// Builds the name from the tokens after the keyword, and separately asks the statement recogniser
// where the statement ends. The name therefore stays complete even when the recogniser gives no
// answer.
ScannedStatement scan_statement(std::span<const lexer::Token> list, std::size_t m, ScanForm form) {
  ScannedStatement out;
  out.kind = form == ScanForm::Assertion ? "assertion" : "process";
  std::size_t search = m;
  if (form == ScanForm::Always || form == ScanForm::Once) {
    // "initial" and "final" look for their statement right after the
    // keyword; the event control still belongs to their name.
    const ControlExtent control = control_extent(list, m);
    search = form == ScanForm::Always ? control.search : m + 1;
    out.name = views::tokens_text(list.subspan(m, control.name_end - m));
    const std::size_t after = control.name_end;
    // Adds a block label directly after the named part: "initial begin : init" becomes "initial :
    // init". Behind a delay, list[after] is "#", so no label is added.
    if (after + 2 < list.size() && element_keyword(list[after], "begin") && element_punct(list[after + 1], ":") &&
        list[after + 2].kind == TokenKind::Ident)
      out.name += " : " + list[after + 2].text.str();
  } else if (form == ScanForm::Assign) {
    out.name = cut_tokens_text(list, m, kAssignNameTokens, {"=", ";"}, true);
  } else {
    out.name = cut_tokens_text(list, m, kAssertionNameTokens, {";"}, false);
  }
  const std::optional<std::size_t> end = stmt::statement_end(list, search);
  // The recogniser's end is exclusive: m = 4 with end 9 gives last = 8. With no answer the
  // statement shrinks to its keyword, and last is never below m, which scan_statements relies on
  // to move forward.
  const std::size_t last = end && *end > m ? *end - 1 : m;
  out.span = Span{list[m].span.file, list[m].span.start, std::max(list[last].span.end, list[m].span.end)};
  out.last = last;
  return out;
}

std::vector<ScannedStatement> scan_statements(std::span<const lexer::Token> list) {
  std::vector<ScannedStatement> out;
  long depth = 0;
  // Starts at 1 because at_statement_start looks one token back; a list of fewer than two tokens
  // yields nothing.
  std::size_t k = 1;
  while (k < list.size()) {
    const lexer::Token& t = list[k];
    if (t.kind == TokenKind::Punct && t.text.size() == 1) {
      const char c = t.view()[0];
      if (c == '(' || c == '[' || c == '{') ++depth;
      if (c == ')' || c == ']' || c == '}') --depth;
    }
    const ScanForm form = depth == 0 ? scan_form(t) : ScanForm::None;
    // An assertion right after a colon carries a label, and element_outline takes it from the
    // member list through labelled_assertion. Accepting it here too would list it twice.
    if (form == ScanForm::None || !at_statement_start(list, k) ||
        (form == ScanForm::Assertion && element_punct(list[k - 1], ":"))) {
      ++k;
      continue;
    }
    ScannedStatement statement = scan_statement(list, k, form);
    // Jumps over the whole statement, so an assertion inside a recognised process is not listed by
    // itself. If recognition failed, the scan goes on at the token after the keyword and may find
    // statements in the body.
    k = statement.last + 1;
    out.push_back(std::move(statement));
  }
  return out;
}

void push_statements(OutlineContext& context, const ast::Item& element, std::span<const ast::ItemId> members,
                     GroupMap& groups) {
  const vfs::TokenList tokens = cached_file_tokens(context, element.span.file);
  if (!tokens) return;
  const std::span<const lexer::Token> all(*tokens);
  const std::size_t first = first_token_from(all, element.span.start);
  const std::size_t last = first_token_from(all, element.span.end);
  // The max keeps the unsigned length from wrapping round if last came out below first; the run is
  // then empty.
  const std::span<const lexer::Token> run = all.subspan(first, std::max(first, last) - first);

  // Tokens of nested scopes must go before the scan, or an "always" inside a generate block would
  // be listed as the element's own process.
  std::vector<Span> excluded = collect_scopes(element_ast(context), members);
  for (const Span& inactive : world::unit(context.world, context.unit).inactive_ranges)
    if (inactive.file == element.span.file && inactive.start < element.span.end && inactive.end > element.span.start)
      excluded.push_back(inactive);
  // own_tokens walks the spans once from front to back and needs them ordered by start; the member
  // scopes and inactive ranges gathered above are not in that order together.
  std::stable_sort(excluded.begin(), excluded.end(), [](const Span& a, const Span& b) { return a.start < b.start; });

  const std::vector<lexer::Token> list = own_tokens(run, excluded);
  for (ScannedStatement& s : scan_statements(list)) {
    std::optional<StructureNode> node = make_node(context, s.name, s.kind, std::nullopt, s.span, std::nullopt);
    // Ends the loop at the first statement without a node; statements pushed before it stay in
    // their groups.
    if (!node) break;
    group_push(groups, s.kind == "assertion" ? "Assertions" : "Processes", std::move(*node));
  }
}

// Replaces an item that stands for its members by those members, in place and at whatever depth,
// so `out` keeps the order of the tree.
void element_members_into(const ast::Ast& ast, const ast::Item& scope, std::vector<ast::ItemId>& out,
                          std::size_t depth) {
  for (ast::ItemId child : scope.children) {
    const ast::Item& item = checked_at(ast.items, child);
    // The parser bounds nesting; the depth bound only guards a malformed tree.
    if (stands_for_members(item) && depth < ast.items.size())
      element_members_into(ast, item, out, depth + 1);
    else
      out.push_back(child);
  }
}

}  // namespace

std::vector<ast::ItemId> element_members(OutlineContext& context, ast::ItemId element) {
  const ast::Ast& ast = element_ast(context);
  std::vector<ast::ItemId> out;
  element_members_into(ast, checked_at(ast.items, element), out, 0);
  return out;
}

// Spans come out in member order, unsorted and possibly nested; a caller must sort them by start
// before passing them to own_tokens.
std::vector<Span> collect_scopes(const ast::Ast& ast, std::span<const ast::ItemId> members) {
  std::vector<Span> out;
  for (ast::ItemId m : members) {
    const ast::Item& item = checked_at(ast.items, m);
    switch (item.kind) {
      case ItemKind::Module:
      case ItemKind::Interface:
      case ItemKind::Program:
      case ItemKind::Class:
      case ItemKind::Checker:
      case ItemKind::Function:
      case ItemKind::Task:
      case ItemKind::Covergroup:
      case ItemKind::GenerateBlock:
      case ItemKind::Property:
      case ItemKind::Sequence:
        out.push_back(item.span);
        break;
      default:
        break;
    }
  }
  return out;
}

std::vector<lexer::Token> own_tokens(std::span<const lexer::Token> run, std::span<const Span> excluded) {
  std::vector<lexer::Token> out;
  out.reserve(run.size());
  // The excluded spans are sorted by start; the greatest end among those
  // that start at or before a token decides whether it is covered.
  std::size_t next = 0;
  // Greatest excluded end so far, kept per file because offsets of different files cannot be
  // compared. A new entry starts at 0 and so covers nothing.
  boost::unordered_flat_map<FileId, std::uint32_t> reach;
  for (const lexer::Token& t : run) {
    while (next < excluded.size() && excluded[next].start <= t.span.start) {
      std::uint32_t& r = reach[excluded[next].file];
      // The max handles nesting: after [10,50) and [20,30) the reach stays 50, so a token at 40 is
      // dropped and one at 50 is kept.
      r = std::max(r, excluded[next].end);
      ++next;
    }
    const auto covered = reach.find(t.span.file);
    if (covered != reach.end() && t.span.start < covered->second) continue;
    out.push_back(t);
  }
  return out;
}

vfs::TokenList cached_file_tokens(OutlineContext& context, FileId file) {
  const auto found = context.file_tokens.find(file);
  if (found != context.file_tokens.end()) return found->second;
  vfs::TokenList tokens = world::file_tokens(context.world, file);
  // An empty answer is stored as well, so a file without a token list is not asked for again
  // through this context.
  context.file_tokens.emplace(file, tokens);
  return tokens;
}

std::vector<StructureNode> element_outline(OutlineContext& context, ast::ItemId id) {
  const ast::Ast& ast = element_ast(context);
  const ast::Item& element = checked_at(ast.items, id);
  GroupMap groups;
  push_imports(context, element, groups);
  const std::vector<ast::ItemId> members = element_members(context, id);
  for (ast::ItemId m : members) {
    // Plain indexing is enough here: element_members has already passed these ids through
    // checked_at on the same tree.
    const ast::Item& member = ast.items[m];
    if (member.kind == ItemKind::Block && !labelled_assertion(context, member)) continue;
    const std::string_view title = element_group(member.kind);
    for (StructureNode& node : outline(context, m)) group_push(groups, title, std::move(node));
  }
  // Takes the flattened members, not the element's direct children, so that scopes lying inside a
  // flattened item are excluded from the scan too.
  push_statements(context, element, members, groups);
  return collect_groups(std::move(groups), kElementGroupOrder);
}

// Unlike element_outline, this walks the direct children without flattening them and runs no
// statement scan, so it produces no processes or assertions groups.
std::vector<StructureNode> package_outline(OutlineContext& context, ast::ItemId id) {
  const ast::Ast& ast = element_ast(context);
  const ast::Item& package = checked_at(ast.items, id);
  GroupMap groups;
  push_imports(context, package, groups);
  for (ast::ItemId child : package.children) {
    const std::string_view title = package_group(checked_at(ast.items, child).kind);
    for (StructureNode& node : outline(context, child)) group_push(groups, title, std::move(node));
  }
  return collect_groups(std::move(groups), kPackageGroupOrder);
}

}  // namespace zandrel::structure
