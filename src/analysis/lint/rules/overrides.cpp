/*
 * Checks the UVM phase methods of component classes against the declarations they override.
 * check_uvm_override_signature picks the methods out of the unit; signature_check_method then
 * finds the nearest UVM declaration up the class chain and compares kind, arguments and return
 * type in that order, stopping at the first difference. Both headers are read from tokens by
 * method_signature, which splits the argument list and hands each piece to argument_signature
 * along with the previous result, because an argument can inherit what it leaves out. A method
 * that cannot be judged is counted as unknown with a reason instead of being reported.
 */
#include "analysis/lint/rules/overrides.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "analysis/ide/views/views.h"
#include "analysis/lint/facts/facts.h"
#include "analysis/lint/rules/rules.h"
#include "analysis/lint/rules/util.h"
#include "analysis/resolve/session.h"

namespace zandrel::overrides {

namespace {

using lexer::Token;
using lexer::TokenKind;

// Rounds of the walk to the nearest UVM declaration.
constexpr int kOverridesMaxRounds = 64;
// Tokens looked back from a method's name for its "function" or "task".
constexpr std::size_t kOverridesHeaderLookBack = 16;

bool overrides_punct(const Token& t, std::string_view text) { return t.kind == TokenKind::Punct && t.text == text; }

std::string overrides_join(std::span<const Token> tokens) {
  std::string out;
  for (const Token& t : tokens) {
    if (!out.empty()) out += ' ';
    out += t.view();
  }
  return out;
}

// "const" is in the list so that `const ref` is read as one direction and does not leak into the
// type.
bool overrides_direction_word(std::string_view text) {
  return text == "input" || text == "inout" || text == "output" || text == "ref" || text == "const";
}

// Words of a header that say how a method is declared, not what it returns.
bool overrides_qualifier_word(std::string_view text) {
  return text == "pure" || text == "local" || text == "static" || text == "extern" || text == "virtual" ||
         text == "automatic" || text == "protected";
}

}  // namespace

std::string normalize_type(std::string_view text) {
  std::string s(text);
  for (std::string_view prefix : {std::string_view("uvm_pkg :: "), std::string_view("uvm_pkg::")}) {
    // The search resumes at the same offset after an erase because the following text has moved
    // there. The form with blanks is what overrides_join makes: "uvm_pkg :: uvm_phase" becomes
    // "uvm_phase".
    for (std::size_t at = s.find(prefix); at != std::string::npos; at = s.find(prefix, at)) s.erase(at, prefix.size());
  }
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])) != 0) ++i;
    const std::size_t start = i;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])) == 0) ++i;
    // Reached with nothing but trailing white space left. Going on would append a blank and an
    // empty word, and "void " would no longer equal "void".
    if (i == start) break;
    if (!out.empty()) out += ' ';
    out.append(s, start, i - start);
  }
  return out;
}

std::optional<world::ItemRef> uvm_declaration(const world::World& world, world::ItemRef cls, std::string_view name) {
  // The declarations of `name` up the chain of `cls`, nearest first.
  for (const world::ItemRef& at : resolve::chain_classes(world, cls, kOverridesMaxRounds, 1)) {
    const std::optional<ast::ItemId> member = resolve::pick_child(*world::unit(world, at.unit).ast, at.item, name);
    // A user class between `cls` and UVM may declare the method too; it is passed over, so the
    // comparison is made with UVM's own header.
    if (member && views::in_uvm_pkg(world, at)) return world::ItemRef{at.unit, *member};
  }
  return std::nullopt;
}

std::optional<ArgumentSignature> argument_signature(std::span<const Token> tokens, const ArgumentSignature& previous) {
  if (tokens.empty() || overrides_punct(tokens[0], "=")) return std::nullopt;
  // Cuts off the default value: `int a = 5` keeps `int a`. Without "=" the whole piece is kept.
  const auto eq = std::find_if(tokens.begin(), tokens.end(), [](const Token& t) { return overrides_punct(t, "="); });
  std::span<const Token> kept = tokens.first(static_cast<std::size_t>(eq - tokens.begin()));

  // Unpacked dimensions after the name, innermost bracket pairs included.
  std::size_t name_end = kept.size();
  // Strips one bracket group per round from the right. For `int a [2][3]`, eight tokens, name_end
  // goes 8, 5, 2, which leaves `a` as the last token before it.
  while (name_end > 0 && overrides_punct(kept[name_end - 1], "]")) {
    int depth = 0;
    std::size_t k = name_end;
    bool opened = false;
    while (k > 0) {
      --k;
      if (overrides_punct(kept[k], "]")) ++depth;
      // Depth falls only on "[", so for `[N[0]]` the scan runs past the inner pair and stops at
      // the bracket that matches the last "]".
      if (overrides_punct(kept[k], "[") && --depth == 0) {
        opened = true;
        break;
      }
    }
    // A group that starts at token 0 leaves no room for a name, so it is refused like one that
    // does not open.
    if (!opened || k == 0) return std::nullopt;
    name_end = k;
  }
  if (name_end == 0 || kept[name_end - 1].kind != TokenKind::Ident) return std::nullopt;
  const std::size_t name = name_end - 1;

  // Copying the previous argument is what makes `b` in `input int a, b` come out as "input" and
  // "int". Dimensions are overwritten on the next line whether or not some are written, so `a [2],
  // b` gives `b` none.
  ArgumentSignature out = previous;
  out.dimensions = overrides_join(kept.subspan(name_end));
  std::size_t type_start = 0;
  while (type_start < name && overrides_direction_word(kept[type_start].view())) ++type_start;
  if (type_start > 0) out.direction = overrides_join(kept.first(type_start));
  if (type_start < name) {
    const std::span<const Token> type = kept.subspan(type_start, name - type_start);
    out.type = normalize_type(overrides_join(type));
    // The copied span belongs to the previous argument's type and would be resolved in place of
    // this one if it stayed.
    out.type_name.reset();
    // In `foo #(bar) x` the last identifier is `bar`, a parameter value and not the type, so such
    // a type gets no name and is compared by its text.
    const bool parameterized = std::any_of(type.begin(), type.end(), [](const Token& t) { return overrides_punct(t, "#"); });
    if (!parameterized)
      for (const Token& t : type)
        if (t.kind == TokenKind::Ident) out.type_name = t.span;
  }
  return out;
}

std::optional<MethodSignature> method_signature(const world::World& world, std::optional<TokensOfFile> given,
                                                world::UnitId unit, ast::ItemId item_id) {
  const ast::Item& item = world::item(world, unit, item_id);
  const FileId file = item.name_span.file;
  // Holds the loaded list for as long as `tokens` points into it; it has to stay in scope to the
  // end of the method.
  vfs::TokenList owned;
  std::span<const Token> tokens;
  // The caller's tokens fit only if they come from the file the name is in, since offsets are
  // compared below and mean nothing across files.
  if (given && given->file == file) {
    tokens = given->tokens;
  } else {
    owned = world::file_tokens(world, file);
    if (!owned) return std::nullopt;
    tokens = *owned;
  }
  if (tokens.empty()) return std::nullopt;

  const std::size_t name = facts::first_token_at(tokens, item.name_span.start);
  // The token must start exactly at the name. Otherwise the item and the tokens do not line up,
  // and the look-back would read some other header.
  if (name >= tokens.size() || tokens[name].span.start != item.name_span.start) return std::nullopt;
  std::optional<std::size_t> keyword;
  // Bounded by `name` as well, so the index cannot drop below 0 for a method near the start of the
  // file.
  for (std::size_t back = 1; back <= kOverridesHeaderLookBack && back <= name; ++back) {
    const Token& t = tokens[name - back];
    if (t.kind == TokenKind::Keyword && (t.text == "function" || t.text == "task")) {
      keyword = name - back;
      break;
    }
  }
  if (!keyword) return std::nullopt;

  MethodSignature out;
  std::string return_type;
  // What stands between the keyword and the name is the return type once qualifiers are dropped:
  // `function automatic void f` gives "void". Qualifiers before the keyword are outside this
  // range.
  for (std::size_t i = *keyword + 1; i < name; ++i) {
    if (overrides_qualifier_word(tokens[i].view())) continue;
    if (!return_type.empty()) return_type += ' ';
    return_type += tokens[i].view();
  }
  out.return_type = normalize_type(return_type);
  // A header without parentheses, `function void f;`, is readable and has no arguments; it is not
  // the same as a failure.
  if (name + 1 >= tokens.size() || !overrides_punct(tokens[name + 1], "(")) return out;

  // Split the argument list at its depth-1 commas.
  std::vector<std::span<const Token>> pieces;
  std::size_t start = name + 2;
  // Starts at 1 for the "(" already passed. Commas inside nested brackets, as in `foo #(int, 4)
  // x`, sit at depth 2 and do not split.
  int depth = 1;
  std::size_t i = start;
  for (;; ++i) {
    if (i >= tokens.size()) return std::nullopt;
    const Token& t = tokens[i];
    // A directive could stand for arguments that these tokens do not show, so the list is given up
    // rather than read in part.
    if (t.kind == TokenKind::Directive) return std::nullopt;
    depth += util::bracket_step(t);
    if (depth == 0) break;
    if (depth == 1 && overrides_punct(t, ",")) {
      if (i == start) return std::nullopt;
      pieces.push_back(tokens.subspan(start, i - start));
      start = i + 1;
    }
  }
  // The last argument has no comma after it. For `()` nothing was passed since `start`, so no
  // piece is added.
  if (i > start) pieces.push_back(tokens.subspan(start, i - start));

  // Stands in as the predecessor of the first argument: a list that begins with a lone `a` yields
  // "input" and "logic".
  ArgumentSignature previous{"input", "logic", "", std::nullopt};
  for (std::span<const Token> piece : pieces) {
    std::optional<ArgumentSignature> argument = argument_signature(piece, previous);
    if (!argument) return std::nullopt;
    // Must come before the move below, which would leave `previous` with moved-from strings.
    previous = *argument;
    out.arguments.push_back(std::move(*argument));
  }
  return out;
}

std::string argument_list_text(std::span<const ArgumentSignature> arguments) {
  std::string out;
  for (const ArgumentSignature& a : arguments) {
    if (!out.empty()) out += ", ";
    out += a.direction;
    out += ' ';
    out += a.type;
    if (!a.dimensions.empty()) {
      out += ' ';
      out += a.dimensions;
    }
  }
  return out;
}

}  // namespace zandrel::overrides

namespace zandrel::rules {

namespace {

// The reasons under which methods that could not be compared are counted.
constexpr std::string_view kSignatureReasonRepeatedInclusion = "repeated inclusion";
constexpr std::string_view kSignatureReasonClassAncestry = "class ancestry";
constexpr std::string_view kSignatureReasonMacro = "macro";
constexpr std::string_view kSignatureReasonHeader = "method header";
constexpr std::string_view kSignatureReasonArgumentType = "argument type";

// Uncertain means that the written types differ but the names could not be resolved well enough to
// prove that the types do.
enum class SignatureComparison : std::uint8_t { Same, Differ, Uncertain };

// The declaration an argument's type name resolves to, a typedef followed to
// what it names (the typedef itself when that cannot be followed).
std::optional<world::ItemRef> signature_type_of(const world::World& world, world::UnitId unit, Span type_name) {
  std::optional<world::ItemRef> found = views::resolve_reference_at(world, unit, type_name);
  if (found && world::item(world, found->unit, found->item).kind == ast::ItemKind::Typedef)
    if (std::optional<world::ItemRef> named = resolve::follow_typedef(world, found->unit, found->item)) found = named;
  return found;
}

// Each type name is resolved in the unit it was written in, because the same text can mean
// different declarations in the two units. A proven difference returns at once; an uncertain
// argument is only remembered, since a later one may still prove a difference.
SignatureComparison signature_compare_arguments(const world::World& world, world::UnitId mine_unit,
                                                const overrides::MethodSignature& mine, world::UnitId theirs_unit,
                                                const overrides::MethodSignature& theirs) {
  if (mine.arguments.size() != theirs.arguments.size()) return SignatureComparison::Differ;
  bool uncertain = false;
  for (std::size_t i = 0; i < mine.arguments.size(); ++i) {
    const overrides::ArgumentSignature& a = mine.arguments[i];
    const overrides::ArgumentSignature& b = theirs.arguments[i];
    if (a.direction != b.direction) return SignatureComparison::Differ;
    const bool texts_differ = a.type != b.type || a.dimensions != b.dimensions;
    // Neither side has a name to resolve, as with `int` or a type holding "#", so the text
    // decides.
    if (!a.type_name && !b.type_name) {
      if (texts_differ) return SignatureComparison::Differ;
      continue;
    }
    std::optional<world::ItemRef> ta;
    std::optional<world::ItemRef> tb;
    if (a.type_name) ta = signature_type_of(world, mine_unit, *a.type_name);
    if (b.type_name) tb = signature_type_of(world, theirs_unit, *b.type_name);
    // With both names resolved the declarations decide and the type's spelling is ignored, so an
    // alias of uvm_phase matches uvm_phase. Dimensions are still compared as text.
    if (ta && tb) {
      const world::ItemRef pa = resolve::prototype_of(world, ta->unit, ta->item);
      const world::ItemRef pb = resolve::prototype_of(world, tb->unit, tb->item);
      if (resolve::declaration_key(world, pa.unit, pa.item) != resolve::declaration_key(world, pb.unit, pb.item) ||
          a.dimensions != b.dimensions)
        return SignatureComparison::Differ;
      continue;
    }
    const auto is_class = [&](const std::optional<world::ItemRef>& r) {
      return r && resolve::is_class_kind(world::item(world, r->unit, r->item).kind);
    };
    // A class on one side cannot match a type without a name on the other, for example uvm_phase
    // against `int`.
    if ((is_class(ta) && !b.type_name) || (is_class(tb) && !a.type_name)) return SignatureComparison::Differ;
    // Equal text passes even when unresolved. A typedef of `int` against plain `int` lands here:
    // one side has a name that is no class, the other has none.
    if (texts_differ) uncertain = true;
  }
  return uncertain ? SignatureComparison::Uncertain : SignatureComparison::Same;
}

std::string_view signature_kind_word(ast::ItemKind kind) {
  return kind == ast::ItemKind::Task ? "a task" : "a function";
}

// A function without a written return type returns logic in SystemVerilog, so `function f` and
// `function logic f` compare equal. The result may view `type`, so the string passed in must
// outlive it.
std::string_view signature_shown_type(const std::string& type) {
  if (type.empty()) return "logic";
  return type;
}

// Compares one phase method of a component class with UVM's declaration.
void signature_check_method(lint::LintContext& context, ast::ItemId id, world::ItemRef cls) {
  const world::World& w = *context.world;
  const ast::Item& method = world::item(w, context.unit, id);
  const std::optional<world::ItemRef> uvm = overrides::uvm_declaration(w, cls, method.name.view());
  // A phase-like name that UVM does not declare up this chain overrides nothing, so there is
  // nothing to compare.
  if (!uvm) return;
  const ast::Item& declared = world::item(w, uvm->unit, uvm->item);
  // Moved into whichever report is made. Each path reports at most once, and a new path must keep
  // to that or it would pass an emptied list.
  std::vector<lint::RelatedLocation> related{
      {declared.name_span, fmt::format("UVM declares {} {}", declared.kind == ast::ItemKind::Task ? "task" : "function",
                                       declared.name.view())}};
  const std::string_view name = method.name.view();

  const bool function_against_task =
      (method.kind == ast::ItemKind::Function && declared.kind == ast::ItemKind::Task) ||
      (method.kind == ast::ItemKind::Task && declared.kind == ast::ItemKind::Function);
  // Returns here because argument and return differences would add nothing once the method is no
  // override at all.
  if (function_against_task) {
    report_with(context, "kind", method.name_span,
                fmt::format("{} is {} here but {} in UVM: it does not override UVM's {}, so UVM never calls it", name,
                            signature_kind_word(method.kind), signature_kind_word(declared.kind), name),
                std::move(related));
    return;
  }

  // Its own tokens are already at hand in the facts; UVM's header is in another declaration, so
  // its tokens are loaded by file.
  const std::optional<overrides::MethodSignature> mine = overrides::method_signature(
      w, overrides::TokensOfFile{context.facts->tokens, context.file}, context.unit, id);
  const std::optional<overrides::MethodSignature> theirs =
      overrides::method_signature(w, std::nullopt, uvm->unit, uvm->item);
  if (!mine || !theirs) {
    count_unknown(context, kSignatureReasonHeader);
    return;
  }
  switch (signature_compare_arguments(w, context.unit, *mine, uvm->unit, *theirs)) {
    case SignatureComparison::Differ:
      report_with(context, "arguments", method.name_span,
                  fmt::format("{} takes ({}) here but ({}) in UVM: an override must take the same arguments", name,
                              overrides::argument_list_text(mine->arguments),
                              overrides::argument_list_text(theirs->arguments)),
                  std::move(related));
      return;
    case SignatureComparison::Uncertain:
      count_unknown_at(context, kSignatureReasonArgumentType, method.name_span);
      return;
    case SignatureComparison::Same:
      break;
  }
  // Tasks have no return type. For functions, `function build_phase(...)` against UVM's `void` is
  // reported as logic against void.
  if (method.kind != ast::ItemKind::Function) return;
  const std::string_view here = signature_shown_type(mine->return_type);
  const std::string_view there = signature_shown_type(theirs->return_type);
  if (here != there)
    report_with(context, "return", method.name_span,
                fmt::format("{} returns {} here but {} in UVM", name, here, there), std::move(related));
}

}  // namespace

void check_uvm_override_signature(lint::LintContext& context) {
  const world::World& w = *context.world;
  const resolve::session_guard session(w);
  const ast::Ast& ast = *world::unit(w, context.unit).ast;

  // Nothing is compared in this case. One phase name in the file is enough for a single count, and
  // a file without one counts nothing.
  if (context.facts->repeated_inclusion) {
    for (const ast::Item& item : ast.items) {
      if (item.name_span.file == context.file && facts::uvm_phase(item.name.view()) != facts::PhaseKind::None) {
        count_unknown(context, kSignatureReasonRepeatedInclusion);
        break;
      }
    }
    return;
  }

  for (ast::ItemId id = 0; id < ast.items.size(); ++id) {
    const ast::Item& item = ast.items[id];
    if (item.kind != ast::ItemKind::Function && item.kind != ast::ItemKind::Task) continue;
    // Reports and tokens both refer to context.file, so names from other files of the unit are
    // left out, as are out-of-block definitions.
    if (item.name_span.file != context.file || (item.flags & ast::ItemFlags::kOutOfBlock) != 0) continue;
    if (!context.step()) continue;
    if (facts::uvm_phase(item.name.view()) == facts::PhaseKind::None) continue;
    if (!item.has_parent() || ast.items[item.parent].kind != ast::ItemKind::Class) continue;

    const std::shared_ptr<const facts::ClassAncestry> ancestry = facts::class_ancestry(w, context.unit, item.parent);
    if (ancestry->classes() == nullptr) {
      count_unknown_at(context, kSignatureReasonClassAncestry, item.name_span);
      continue;
    }
    // A class with a known ancestry but another root may use a phase name freely, as UVM does not
    // call it as a phase there.
    if (ancestry->root() != facts::UvmRootKind::Component) continue;
    // Without a header written in the source there are no tokens to read. Tested after the
    // ancestry, so that macro-made methods of other classes are not counted.
    if ((item.flags & ast::ItemFlags::kNotInSource) != 0 || facts::in_macro_use(w, context.unit, item.name_span)) {
      count_unknown_at(context, kSignatureReasonMacro, item.name_span);
      continue;
    }
    signature_check_method(context, id, world::ItemRef{context.unit, item.parent});
  }
}

void UvmOverrideSignatureRule::check(lint::LintContext& context) const { check_uvm_override_signature(context); }

}  // namespace zandrel::rules
