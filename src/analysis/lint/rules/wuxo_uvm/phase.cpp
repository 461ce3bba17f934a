// Methods that override a method of the UVM library: function phases that do
// not call their parent's phase first (missing-super-phase-call), `virtual`
// repeated on an override (virtual-on-override) and overridden sequence
// hooks (pre-do-override). None of them counts steps: each method costs a
// few cached lookups, a walk of at most 64 base classes and one pass over
// its body.
#include <algorithm>

#include <fmt/format.h>

#include "analysis/ide/stmt.h"
#include "analysis/lint/facts/facts.h"
#include "analysis/lint/rules/rules.h"
#include "analysis/lint/rules/util.h"
#include "analysis/lint/rules/wuxo_uvm/wuxo_uvm.h"
#include "analysis/resolve/session.h"

namespace zandrel::wuxo_uvm {

namespace {

using lexer::Token;
using lexer::TokenKind;

constexpr int kPhaseMaxBaseRounds = 64;
// Tokens looked back from a method's name for its "function" or "task".
constexpr std::size_t kPhaseHeaderLookBack = 16;

constexpr std::string_view kPhaseReasonMacro = "macro";
constexpr std::string_view kPhaseReasonClassAncestry = "class ancestry";
constexpr std::string_view kPhaseReasonStatements = "statement structure";

bool phase_punct(const Token& t, std::string_view text) { return t.kind == TokenKind::Punct && t.text == text; }

bool phase_keyword(const Token& t, std::string_view text) { return t.kind == TokenKind::Keyword && t.text == text; }

// Keywords that begin a declaration of a built-in type or a lifetime.
bool phase_declaration_keyword(std::string_view text) {
  static constexpr std::string_view kWords[] = {"int",     "bit",    "reg",     "var",     "byte",     "real",
                                                "time",    "logic",  "event",   "const",   "string",   "static",
                                                "longint", "integer", "chandle", "shortint", "automatic"};
  return std::find(std::begin(kWords), std::end(kWords), text) != std::end(kWords);
}

bool phase_header_qualifier(std::string_view text) {
  return text == "local" || text == "virtual" || text == "protected" || text == "automatic" || text == "static";
}

// Line breaks do not count as blank here: super_call_fix looks at one line, and
// check_virtual_on_override adds them itself.
bool phase_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// The index of the first ";" of the range at bracket depth 0.
std::optional<std::size_t> phase_header_end(std::span<const Token> tokens, std::size_t first, std::size_t end) {
  int depth = 0;
  for (std::size_t i = first; i < end; ++i) {
    const Token& t = tokens[i];
    if (t.kind != TokenKind::Punct || t.text.size() != 1) continue;
    const char c = t.view()[0];
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') --depth;
    if (c == ';' && depth == 0) return i;
  }
  return std::nullopt;
}

// The statements of a function body after its header, up to "endfunction":
// their ranges and where the split stopped; none when a statement cannot be
// read.
struct PhaseStatements {
  // Half-open token ranges in the file's indexing, in source order and without gaps between them.
  std::vector<facts::TokenRange> ranges;
  std::size_t stop = 0;
};

// Splits by asking stmt::statement_end for the end of one statement after another. A body whose
// header has no ";" gives empty ranges with stop at body.end, which differs from none: the caller
// goes on and treats it as a body without code.
std::optional<PhaseStatements> phase_split_statements(std::span<const Token> tokens, const facts::StatementBody& body) {
  PhaseStatements out;
  const std::optional<std::size_t> header = phase_header_end(tokens, body.first, body.end);
  if (!header) {
    out.stop = body.end;
    return out;
  }
  const std::span<const Token> slice = tokens.subspan(body.first, body.end - body.first);
  // statement_end counts from the start of the slice, while the results count from the start of
  // the file. With body.first 100 and the header's ";" at 106, at is 107, the question is asked
  // for 7, and an answer of 11 gives the range [107, 111).
  std::size_t at = *header + 1;
  while (at < body.end && !phase_keyword(tokens[at], "endfunction")) {
    const std::optional<std::size_t> end = stmt::statement_end(slice, at - body.first);
    // An end that does not move forward would loop for ever, so it counts as unreadable.
    if (!end || *end + body.first <= at) return std::nullopt;
    out.ranges.push_back({at, *end + body.first});
    at = *end + body.first;
  }
  out.stop = at;
  return out;
}

// The offset at which the line holding `offset` starts.
std::uint32_t phase_line_start(std::string_view text, std::uint32_t offset) {
  // The search starts one before the offset, so that a break at the offset itself belongs to the
  // line it ends. In "ab\ncd" offset 4 finds the break at 2 and gives 3.
  const std::size_t nl = text.rfind('\n', offset == 0 ? 0 : offset - 1);
  if (offset == 0 || nl == std::string_view::npos) return 0;
  return static_cast<std::uint32_t>(nl + 1);
}

// The line break of the line starting at `line_start`: CR LF when that line
// ends so, else LF.
std::string_view phase_line_break(std::string_view text, std::uint32_t line_start) {
  // The nl > line_start test keeps the look at the character before the break inside this line. A
  // last line without a break gets LF.
  const std::size_t nl = text.find('\n', line_start);
  if (nl != std::string_view::npos && nl > line_start && text[nl - 1] == '\r') return "\r\n";
  return "\n";
}

}  // namespace

std::optional<world::ItemRef> uvm_base_method(const lint::LintContext& context, world::ItemRef cls,
                                              std::string_view name) {
  const world::World& w = *context.world;
  // The declarations of `name` up the chain of `cls`, nearest first.
  for (const world::ItemRef& at : resolve::chain_classes(w, cls, kPhaseMaxBaseRounds, 1)) {
    // A class of the chain that declares the name outside the UVM library does not end the walk,
    // so a user's class in between does not hide the library's method further up.
    const std::optional<ast::ItemId> member = resolve::pick_child(*world::unit(w, at.unit).ast, at.item, name);
    if (member && util::in_uvm_library(context, at.unit, *member)) return world::ItemRef{at.unit, *member};
  }
  return std::nullopt;
}

// Answers the index unchanged when no #( starts there, the index after the matching ")" otherwise,
// and the list's size when it never closes. In cfg #(4) c; index 1 gives 5, the place of c.
std::size_t skip_parameter_values(std::span<const Token> tokens, std::size_t index) {
  if (index + 1 >= tokens.size() || !phase_punct(tokens[index], "#") || !phase_punct(tokens[index + 1], "("))
    return index;
  int depth = 0;
  for (std::size_t i = index + 1; i < tokens.size(); ++i) {
    if (phase_punct(tokens[i], "(")) ++depth;
    if (phase_punct(tokens[i], ")") && --depth == 0) return i + 1;
  }
  return tokens.size();
}

// Tells declarations from code by their opening tokens: a type name followed by another
// identifier, or a declaration keyword. A declaration whose initialiser calls something is kept
// apart, since that call runs as code. An empty range counts as a plain declaration.
StatementClass statement_class(std::span<const Token> t) {
  const std::size_t n = t.size();
  if (n == 0) return StatementClass::PlainDeclaration;
  bool declaration = false;
  if (t[0].kind == TokenKind::Ident) {
    std::size_t i = skip_parameter_values(t, 1);
    if (i >= n) return StatementClass::Executable;
    // Walks over scopes and their parameter values to the token that decides. In pkg::cfg #(4) c =
    // new; it goes from 1 to 7, finds c and sees a declaration; in x = y; it stays at "=" and sees
    // executable code.
    while (phase_punct(t[i], "::") && i + 1 < n && t[i + 1].kind == TokenKind::Ident) {
      i = skip_parameter_values(t, i + 2);
      if (i >= n) return StatementClass::Executable;
    }
    declaration = t[i].kind == TokenKind::Ident;
  } else if (t[0].kind == TokenKind::Keyword) {
    declaration = phase_declaration_keyword(t[0].view());
  }
  if (!declaration) return StatementClass::Executable;
  // Without an "=" the search gives the end and the loop does not run. After one, new or a name
  // directly before "(" marks a call, so int n = f(1); is a CallingDeclaration and int n = 1; a
  // plain one.
  const auto eq = std::find_if(t.begin(), t.end(), [](const Token& tok) { return phase_punct(tok, "="); });
  for (auto it = eq; it != t.end(); ++it) {
    if (phase_keyword(*it, "new")) return StatementClass::CallingDeclaration;
    if ((it->kind == TokenKind::Ident || it->kind == TokenKind::SysIdent) && it + 1 != t.end() &&
        phase_punct(*(it + 1), "("))
      return StatementClass::CallingDeclaration;
  }
  return StatementClass::PlainDeclaration;
}

// A CallingDeclaration counts as code here, because its initialiser runs before a super call
// written after it. The answer is an index into statements, not into tokens.
std::optional<std::size_t> first_code_statement(std::span<const facts::TokenRange> statements,
                                                std::span<const Token> tokens) {
  for (std::size_t i = 0; i < statements.size(); ++i) {
    const facts::TokenRange r = statements[i];
    if (statement_class(tokens.subspan(r.start, r.end - r.start)) != StatementClass::PlainDeclaration) return i;
  }
  return std::nullopt;
}

bool is_super_call(std::span<const Token> tokens, const ast::Item& method,
                   std::span<const facts::TokenRange> statements, std::size_t index) {
  if (index >= statements.size()) return false;
  const facts::TokenRange r = statements[index];
  // The five-token minimum keeps the reads at start + 3 and end - 1 inside the statement. The
  // arguments are not compared, and a call under an if does not match, because that statement
  // starts with another token.
  if (r.end < r.start + 5 || r.end > tokens.size()) return false;
  return tokens[r.start].text == "super" && phase_punct(tokens[r.start + 1], ".") &&
         tokens[r.start + 2].text == method.name && phase_punct(tokens[r.start + 3], "(") &&
         phase_punct(tokens[r.end - 1], ";");
}

bool is_executable(std::span<const Token> tokens, facts::TokenRange statement) {
  return statement_class(tokens.subspan(statement.start, statement.end - statement.start)) ==
         StatementClass::Executable;
}

// Finds the call anywhere in the given tokens, where is_super_call accepts it only as a statement
// of its own. The caller uses the difference to choose between two messages.
bool mentions_super_call(std::span<const Token> tokens, const ast::Item& method) {
  for (std::size_t i = 0; i + 2 < tokens.size(); ++i)
    if (tokens[i].text == "super" && phase_punct(tokens[i + 1], ".") && tokens[i + 2].text == method.name)
      return true;
  return false;
}

// Inserts a whole line in front of the line that holds place.token, copying its indentation, and
// passes on the method's first argument under its own name. Gives no fix when the method has no
// argument, the source text cannot be had or the token's offset lies outside it.
std::optional<lint::LintFix> super_call_fix(const lint::LintContext& context, world::ItemRef method,
                                            SuperCallPlace place) {
  const world::World& w = *context.world;
  const ast::Ast& ast = *world::unit(w, method.unit).ast;
  const ast::Item& item = ast.items.at(method.item);
  const auto argument = std::find_if(item.children.begin(), item.children.end(), [&](ast::ItemId child) {
    return ast.items[child].kind == ast::ItemKind::Argument;
  });
  if (argument == item.children.end()) return std::nullopt;
  const std::string_view argument_name = ast.items[*argument].name.view();
  const world::SharedSourceFile source = world::source_file(w, context.file);
  if (!source || !source->text) return std::nullopt;
  const std::string_view text = *source->text;
  const std::vector<Token>& tokens = context.facts->tokens;
  if (place.token >= tokens.size()) return std::nullopt;
  const std::uint32_t p = tokens[place.token].span.start;
  if (p > text.size()) return std::nullopt;
  const std::uint32_t line = phase_line_start(text, p);
  const std::string_view before = text.substr(line, p - line);
  // Other code before the token on its line would end up after the inserted call, so there is no
  // fix then.
  if (!std::all_of(before.begin(), before.end(), phase_blank)) return std::nullopt;
  std::string indent(before);
  // The "endfunction" stands one level further out than the statements, hence two more spaces.
  if (place.kind == SuperCallPlace::Kind::BeforeEnd) indent += "  ";
  const std::string_view name = item.name.view();
  lint::LintFix fix;
  fix.title = fmt::format("Call super.{}({}) first", name, argument_name);
  // The span is empty, so nothing is replaced. For build_phase(uvm_phase phase) with a statement
  // indented by four spaces, the new line is four spaces, super.build_phase(phase); and the line's
  // own kind of break.
  fix.edits.push_back({Span{context.file, line, line},
                       fmt::format("{}super.{}({});{}", indent, name, argument_name, phase_line_break(text, line))});
  return fix;
}

void check_missing_super_phase_call(lint::LintContext& context) {
  const world::World& w = *context.world;
  const resolve::session_guard session(w);
  const ast::Ast& ast = *world::unit(w, context.unit).ast;
  const std::vector<Token>& tokens = context.facts->tokens;
  for (const facts::StatementBody& body : context.facts->bodies) {
    if (body.kind != 1 || body.item >= ast.items.size()) continue;
    const ast::Item& item = ast.items[body.item];
    if (item.kind != ast::ItemKind::Function || facts::uvm_phase(item.name.view()) != facts::PhaseKind::Function)
      continue;
    if (facts::in_macro_use(w, context.unit, item.name_span)) {
      rules::count_unknown_at(context, kPhaseReasonMacro, item.name_span);
      continue;
    }
    const std::optional<world::ItemRef> cls = facts::method_class(w, context.unit, body.item);
    if (!cls) continue;
    const std::shared_ptr<const facts::ClassAncestry> ancestry = facts::class_ancestry(w, cls->unit, cls->item);
    if (ancestry->classes() == nullptr) {
      rules::count_unknown_at(context, kPhaseReasonClassAncestry, item.name_span);
      continue;
    }
    if (ancestry->root() != facts::UvmRootKind::Component) continue;
    // The lookup starts at the base class, since from the class itself it would find the method
    // under check. No overridden method, or a pure one, leaves nothing to call.
    const std::optional<world::ItemRef> base = resolve::base_class_from(w, *cls, *cls);
    if (!base) continue;
    const std::optional<world::ItemRef> overridden =
        resolve::class_member(w, base->unit, base->item, item.name.view(), 0, *cls);
    if (!overridden) continue;
    const ast::Item& overridden_item = world::item(w, overridden->unit, overridden->item);
    if ((overridden_item.flags & ast::ItemFlags::kPure) != 0) continue;

    const std::optional<PhaseStatements> split = phase_split_statements(tokens, body);
    if (!split) {
      rules::count_unknown_at(context, kPhaseReasonStatements, item.name_span);
      continue;
    }
    const std::optional<std::size_t> first = first_code_statement(split->ranges, tokens);
    if (first && is_super_call(tokens, item, split->ranges, *first)) continue;

    const std::string_view name = item.name.view();
    std::vector<lint::RelatedLocation> related{{overridden_item.name_span, "the method it overrides"}};
    // A super call that is in the body but not first gets a message without a fix, as inserting
    // another would call the parent twice.
    if (mentions_super_call(std::span<const Token>(tokens).subspan(body.first, body.end - body.first), item)) {
      rules::report_with(context, std::nullopt, item.name_span,
                         fmt::format("{} must call super.{}(phase) first, unconditionally", name, name),
                         std::move(related));
      continue;
    }
    std::optional<lint::LintFix> fix;
    const world::ItemRef method{context.unit, body.item};
    // The fix goes before the first code statement only if that is executable. Before a
    // CallingDeclaration the inserted call would precede a declaration, which SystemVerilog does
    // not allow after statements, so the report then has no fix.
    if (first) {
      if (is_executable(tokens, split->ranges[*first]))
        fix = super_call_fix(context, method, {SuperCallPlace::Kind::Statement, split->ranges[*first].start});
    } else if (split->stop < body.end) {
      // The "endfunction" where the statements stop: with an end label the
      // body's last token is the label, which shares that line.
      fix = super_call_fix(context, method, {SuperCallPlace::Kind::BeforeEnd, split->stop});
    } else if (body.end > body.first) {
      // The split reached the body's end without meeting "endfunction", so the last token marks
      // the place.
      fix = super_call_fix(context, method, {SuperCallPlace::Kind::BeforeEnd, body.end - 1});
    }
    std::vector<lint::LintFix> fixes;
    if (fix) fixes.push_back(std::move(*fix));
    rules::report_with(context, std::nullopt, item.name_span,
                       fmt::format("{} does not call super.{}(phase): call it first", name, name), std::move(related),
                       std::move(fixes));
  }
}

void check_virtual_on_override(lint::LintContext& context) {
  const world::World& w = *context.world;
  const resolve::session_guard session(w);
  const ast::Ast& ast = *world::unit(w, context.unit).ast;
  const std::vector<Token>& tokens = context.facts->tokens;
  const world::SharedSourceFile source = world::source_file(w, context.file);
  const std::string_view text = source && source->text ? std::string_view(*source->text) : std::string_view();
  for (ast::ItemId id = 0; id < ast.items.size(); ++id) {
    const ast::Item& item = ast.items[id];
    if (item.kind != ast::ItemKind::Function && item.kind != ast::ItemKind::Task) continue;
    // The unit's items may come from other files, so those not named in the linted file are
    // dropped, as are pure methods, items not in the source and constructors.
    if (item.name_span.file != context.file || (item.flags & ast::ItemFlags::kVirtual) == 0 ||
        (item.flags & (ast::ItemFlags::kPure | ast::ItemFlags::kNotInSource)) != 0 || item.name == "new")
      continue;
    if (facts::in_macro_use(w, context.unit, item.name_span)) continue;
    const std::optional<world::ItemRef> cls = facts::method_class(w, context.unit, id);
    if (!cls) continue;
    const std::optional<world::ItemRef> uvm = uvm_base_method(context, *cls, item.name.view());
    // Only a UVM method that is itself virtual makes the keyword redundant on the override.
    if (!uvm || (world::item(w, uvm->unit, uvm->item).flags & ast::ItemFlags::kVirtual) == 0) continue;

    const std::size_t name = facts::first_token_at(tokens, item.name_span.start);
    std::optional<std::size_t> keyword;
    // The test back <= name keeps the index from going below zero when the name stands near the
    // start of the file.
    for (std::size_t back = 1; back <= kPhaseHeaderLookBack && back <= name; ++back) {
      if (phase_keyword(tokens[name - back], "function") || phase_keyword(tokens[name - back], "task")) {
        keyword = name - back;
        break;
      }
    }
    if (!keyword) continue;
    std::optional<std::size_t> leftmost;
    // Reads the qualifiers right to left up to the first token that is none, and keeps the
    // leftmost "virtual". In protected virtual function it notes virtual, passes protected and
    // stops.
    for (std::size_t k = *keyword; k > 0; --k) {
      const Token& t = tokens[k - 1];
      if (t.kind != TokenKind::Keyword || !phase_header_qualifier(t.view())) break;
      if (t.text == "virtual") leftmost = k - 1;
    }
    if (!leftmost) continue;

    const Span keyword_span = tokens[*leftmost].span;
    // The cut normally runs to the start of the next token: with virtual at 2 to 9 and function at
    // 10, it removes 2 to 10. If a comment stands between them, the cut takes just the spaces and
    // tabs after the keyword and leaves the comment.
    std::uint32_t cut = keyword_span.end;
    if (*leftmost + 1 < tokens.size()) {
      const std::uint32_t next = tokens[*leftmost + 1].span.start;
      const bool text_known = !text.empty() && next <= text.size() && keyword_span.end <= next;
      const std::string_view between = text_known ? text.substr(keyword_span.end, next - keyword_span.end) : "";
      if (!text_known ||
          std::all_of(between.begin(), between.end(), [](char c) { return phase_blank(c) || c == '\n' || c == '\r'; })) {
        cut = next;
      } else {
        while (cut < text.size() && (text[cut] == ' ' || text[cut] == '\t')) ++cut;
      }
    }
    lint::LintFix fix{"Remove `virtual`", {{Span{context.file, keyword_span.start, cut}, ""}}, true};
    const std::string_view method_name = item.name.view();
    rules::report_with(context, std::nullopt, keyword_span,
                       fmt::format("{} overrides UVM's virtual {}: leave out `virtual`", method_name, method_name), {},
                       {std::move(fix)});
  }
}

}  // namespace zandrel::wuxo_uvm

namespace zandrel::rules {

// Selects by name first and then by origin: the nearest library declaration of the name must
// belong to uvm_sequence_base, so a pre_do that overrides nothing of UVM is not reported.
void check_pre_do_override(lint::LintContext& context) {
  const world::World& w = *context.world;
  const resolve::session_guard session(w);
  const ast::Ast& ast = *world::unit(w, context.unit).ast;
  for (ast::ItemId id = 0; id < ast.items.size(); ++id) {
    const ast::Item& item = ast.items[id];
    if (item.kind != ast::ItemKind::Function && item.kind != ast::ItemKind::Task) continue;
    // An out-of-block definition is left aside, so a method is not reported for it as well as for
    // its declaration in the class.
    if (item.name_span.file != context.file || (item.flags & ast::ItemFlags::kOutOfBlock) != 0) continue;
    const std::string_view name = item.name.view();
    if (name != "pre_do" && name != "mid_do" && name != "post_do") continue;
    const std::optional<world::ItemRef> cls = facts::method_class(w, context.unit, id);
    if (!cls) continue;
    const std::optional<world::ItemRef> uvm = wuxo_uvm::uvm_base_method(context, *cls, name);
    if (!uvm || util::method_class_name(context, uvm->unit, uvm->item) != "uvm_sequence_base") continue;
    report_with(context, std::nullopt, item.name_span,
                fmt::format("{} overrides UVM's {}: SEQ-14 allows this only to change a sequence that cannot be "
                            "edited, with a factory override",
                            name, name));
  }
}

void MissingSuperPhaseCallRule::check(lint::LintContext& context) const {
  wuxo_uvm::check_missing_super_phase_call(context);
}
void VirtualOnOverrideRule::check(lint::LintContext& context) const { wuxo_uvm::check_virtual_on_override(context); }
void PreDoOverrideRule::check(lint::LintContext& context) const { check_pre_do_override(context); }

}  // namespace zandrel::rules
