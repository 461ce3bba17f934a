// The file-layout rules of the wuxo ruleset: imports at compilation-unit
// scope (compilation-unit-import), classes outside packages
// (class-outside-package), program blocks (program-block), include guards
// (include-guard) and file extensions (file-extension).
//
// Each walks one list the unit already holds, counts no steps and reports in
// the order of that list.
#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "analysis/lint/facts/facts.h"
#include "analysis/lint/rules/rules.h"
#include "analysis/world/world.h"

namespace zandrel::rules {

namespace {

// Whether the item was written as it stands: not made by a macro expansion,
// whether its name came from the macro's body or from an argument of the use.
bool layout_from_source(const world::World& world, world::UnitId unit, const ast::Item& item) {
  return (item.flags & ast::ItemFlags::kNotInSource) == 0 && !facts::in_macro_use(world, unit, item.name_span);
}

// The kind of the nearest enclosing compilation unit, module, interface,
// program or package; none when the walk runs out of parents.
std::optional<ast::ItemKind> layout_enclosing_scope(const ast::Ast& ast, const ast::Item& item) {
  // The walk starts at the parent, so the item's own kind never counts, even when it is one of the
  // five.
  ast::ItemId at = item.parent;
  while (at != ast::kNoItem) {
    const ast::Item& parent = ast.items[at];
    switch (parent.kind) {
      case ast::ItemKind::CompilationUnit:
      case ast::ItemKind::Module:
      case ast::ItemKind::Interface:
      case ast::ItemKind::Program:
      case ast::ItemKind::Package:
        return parent.kind;
      default:
        // Other kinds, such as an enclosing class, are stepped over: a class nested in a class of
        // a package yields Package.
        at = parent.parent;
    }
  }
  return std::nullopt;
}

// Plain ASCII ranges, so the result does not depend on the locale. "_" is not included, which
// makes it a separator in `expected_guard_name`.
bool layout_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The guard name with empty "_" pieces dropped: leading, trailing and
// doubled underscores do not count.
std::string layout_normalised_guard(std::string_view guard) {
  std::string out;
  std::size_t at = 0;
  // For "_A__B_" the pieces are "", "A", "", "B" and "", and the result is "A_B". The last piece
  // ends at size(), which sets `at` to size() + 1 and ends the loop.
  while (at <= guard.size()) {
    // `find` gives npos after the last underscore; the clamp to size() turns that into the end of
    // the last piece.
    const std::size_t next = std::min(guard.find('_', at), guard.size());
    if (next > at) {
      if (!out.empty()) out += '_';
      out.append(guard.substr(at, next - at));
    }
    at = next + 1;
  }
  return out;
}

// `name` is given without the backtick, as in "ifndef".
bool layout_directive(const lexer::Token& token, std::string_view name) {
  return token.kind == lexer::TokenKind::Directive && token.view() == name;
}

// Whether the guard encloses the whole file: no `else or `elsif at its own
// level, and the `endif closing it is the last token.
bool layout_guard_encloses_all(std::span<const lexer::Token> tokens) {
  // The caller must have removed the Eof token, or the closing `endif could never be the last one.
  // Depth 1 is the guard's own level, so an `else of a nested conditional at depth 2 is accepted.
  int depth = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const lexer::Token& token = tokens[i];
    if (layout_directive(token, "ifndef") || layout_directive(token, "ifdef")) {
      ++depth;
    } else if (layout_directive(token, "endif")) {
      --depth;
      // The first return to depth 0 decides: a second conditional block or any token after it
      // means the guard does not cover the file. A conditional left open falls through to the
      // final false.
      if (depth == 0) return i + 1 == tokens.size();
    } else if (depth == 1 && (layout_directive(token, "else") || layout_directive(token, "elsif"))) {
      return false;
    }
  }
  return false;
}

// Whether the file of the unit holds code: design elements, classes,
// subroutines, covergroups, loose variables and nets, continuous
// assignments and procedural blocks.
bool layout_holds_code(const world::World& world, world::UnitId unit, const ast::Ast& ast, FileId file) {
  for (const ast::Item& item : ast.items) {
    // The unit's items can come from several files, so each is matched by the file its name is
    // written in.
    if (item.name_span.file != file || !layout_from_source(world, unit, item)) continue;
    switch (item.kind) {
      case ast::ItemKind::Module:
      case ast::ItemKind::Interface:
      case ast::ItemKind::Program:
      case ast::ItemKind::Package:
      case ast::ItemKind::Class:
      case ast::ItemKind::Function:
      case ast::ItemKind::Task:
      case ast::ItemKind::Covergroup:
        return true;
      case ast::ItemKind::Variable:
      case ast::ItemKind::Net: {
        if (!item.has_parent()) return true;
        const ast::ItemKind parent = ast.items[item.parent].kind;
        // Below a typedef, struct or enum the variable is part of a type, not a loose one, so a
        // header with only type definitions does not count as code.
        if (parent != ast::ItemKind::Typedef && parent != ast::ItemKind::Struct && parent != ast::ItemKind::Enum)
          return true;
        break;
      }
      default:
        break;
    }
  }
  // Assignments and procedural blocks are kept in lists apart from the items, so the loop above
  // cannot find them.
  for (const ast::AssignmentRow& row : ast.assignments)
    if (row.kind == ast::AssignmentKind::Continuous && row.start.file == file) return true;
  return std::any_of(ast.processes.begin(), ast.processes.end(),
                     [&](const ast::ProcessBlock& block) { return block.keyword.file == file; });
}

}  // namespace

// Both slash styles separate. "rtl/top.sv" gives "top.sv", a path without a slash is returned
// whole, and "rtl/" gives nullopt. The result is a view into `path`, which must outlive it.
std::optional<std::string_view> path_file_name(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  return name;
}

// Upper-cases each run of letters and digits and joins the runs with one "_": "my-pkg.svh" becomes
// "MY_PKG_SVH". This is the same shape `layout_normalised_guard` produces, so the two can be
// compared directly.
std::string expected_guard_name(std::string_view file_name) {
  std::string out;
  bool in_run = false;
  for (const char c : file_name) {
    if (!layout_alnum(c)) {
      in_run = false;
      continue;
    }
    // The underscore is written only when a later run begins, so separators at either end leave no
    // trace and several in a row give one.
    if (!in_run && !out.empty()) out += '_';
    in_run = true;
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

// Returns the part after the last dot in lower case: "a.b.SVH" gives "svh". It is empty for a name
// without a dot, for one ending in a dot, and for one whose only dot comes first, such as ".svh".
std::string file_name_extension(std::string_view file_name) {
  if (file_name == "..") return {};
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string out(file_name.substr(dot + 1));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

void check_include_guard(lint::LintContext& context) {
  const world::Unit& unit = world::unit(*context.world, context.unit);
  // The root is compiled directly, not included, so it needs no guard.
  if (unit.root == context.file) return;
  // An `include that was not entered brought no text into the unit, so it does not make the file
  // an included one.
  if (std::none_of(unit.includes.begin(), unit.includes.end(), [&](const preproc::Include& include) {
        return include.entered && include.file == context.file;
      }))
    return;
  const vfs::TokenList all = world::file_tokens(*context.world, context.file);
  if (!all) return;
  // The span only views the list, so `all` has to stay alive until the end of the function.
  std::span<const lexer::Token> tokens(*all);
  if (!tokens.empty() && tokens.back().kind == lexer::TokenKind::Eof) tokens = tokens.first(tokens.size() - 1);
  const std::string path = world::store_path(*context.world, context.file);
  const std::string expected = expected_guard_name(path_file_name(path).value_or(std::string_view()));
  // The size test protects `tokens[1]`, the name that follows the opening directive of the guard.
  if (facts::has_include_guard(*all) && layout_guard_encloses_all(tokens) && tokens.size() >= 2) {
    const std::string_view guard = tokens[1].view();
    // For fifo_if.svh, "__FIFO_IF_SVH__" normalises to the expected "FIFO_IF_SVH" and passes. Case
    // still counts, so "fifo_if_svh" is reported.
    if (layout_normalised_guard(guard) == expected) return;
    report_with(context, std::nullopt, tokens[1].span,
                fmt::format("The include guard {} is not named after the file: {}", guard, expected));
    return;
  }
  // A file without tokens gets an empty span at its start, since there is no token to point at.
  const Span at = tokens.empty() ? Span{context.file, 0, 0} : tokens.front().span;
  report_with(context, std::nullopt, at,
              fmt::format("This included file has no include guard around all of it: `ifndef {} / `define {} ... "
                          "`endif",
                          expected, expected));
}

void check_file_extension(lint::LintContext& context) {
  const world::Unit& unit = world::unit(*context.world, context.unit);
  const std::string path = world::store_path(*context.world, context.file);
  const std::string extension = file_name_extension(path_file_name(path).value_or(std::string_view()));
  // These three are accepted for compiled and included files alike, whatever they contain.
  if (extension == "sv" || extension == "v" || extension == "vh") return;
  const std::vector<lexer::Token>& tokens = context.facts->tokens;
  const Span at = tokens.empty() ? Span{context.file, 0, 0} : tokens.front().span;
  if (unit.root == context.file) {
    report_with(context, std::nullopt, at,
                fmt::format("A compiled file named .{}: compiled units use .sv", extension));
    return;
  }
  // A compiled .svh file has already been reported above, so from here on the file is an included
  // one.
  if (extension != "svh") {
    report_with(context, std::nullopt, at,
                fmt::format("An included file named .{}: use .sv (or .svh for macro and header files)", extension));
    return;
  }
  if (layout_holds_code(*context.world, context.unit, *unit.ast, context.file))
    report(context, std::nullopt, at,
           "This .svh file holds code (classes, functions...): name it .sv (.svh is for macro and header files)");
}

void check_compilation_unit_import(lint::LintContext& context) {
  const ast::Ast& ast = *world::unit(*context.world, context.unit).ast;
  if (ast.items.empty()) return;
  // Only the imports held by the first item are read; those inside a package, module or interface
  // belong to other items and are not reported.
  for (const ast::Import& import : ast.items[0].imports()) {
    if (import.span.file != context.file) continue;
    // An import without a member is the wildcard form, shown as `p::*`.
    const std::string_view member = import.member ? import.member->view() : std::string_view("*");
    report_with(context, std::nullopt, import.span,
                fmt::format("import {}::{} at compilation-unit scope: import inside the package, module or interface "
                            "that uses it",
                            import.package.view(), member));
  }
}

void check_class_outside_package(lint::LintContext& context) {
  const ast::Ast& ast = *world::unit(*context.world, context.unit).ast;
  for (const ast::Item& item : ast.items) {
    if (item.kind != ast::ItemKind::Class && item.kind != ast::ItemKind::InterfaceClass) continue;
    if (item.name_span.file != context.file || !layout_from_source(*context.world, context.unit, item)) continue;
    // A nested class is judged by the scope around its outer class, so at compilation-unit scope
    // both the outer and the nested class are reported.
    const std::optional<ast::ItemKind> scope = layout_enclosing_scope(ast, item);
    const std::string_view name = item.name.view();
    if (!scope || *scope == ast::ItemKind::CompilationUnit) {
      report_with(context, std::nullopt, item.name_span,
                  fmt::format("Class {} is at compilation-unit scope: put it in a package", name));
      continue;
    }
    if (*scope == ast::ItemKind::Package) continue;
    // The exemption for examples covers modules only; a class in an interface or a program is
    // still reported.
    if (*scope == ast::ItemKind::Module && context.examples) continue;
    report_with(context, std::nullopt, item.name_span,
                fmt::format("Class {} is declared in a module or interface: put it in a package", name));
  }
}

void check_program_block(lint::LintContext& context) {
  const ast::Ast& ast = *world::unit(*context.world, context.unit).ast;
  for (const ast::Item& item : ast.items) {
    if (item.kind != ast::ItemKind::Program || item.name_span.file != context.file) continue;
    // A program block that comes from a macro expansion is left alone, as classes are in
    // `check_class_outside_package`.
    if (!layout_from_source(*context.world, context.unit, item)) continue;
    report(context, std::nullopt, item.name_span, "A `program` block: use a module (IFC-2)");
  }
}

}  // namespace zandrel::rules
