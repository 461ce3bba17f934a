// How each listed thing becomes a completion item: declarations with their
// call snippets, design elements with their instantiation snippets,
// keywords, built-in methods and macros. Every name or value written into a
// snippet goes through `escape_snippet`, so a "$" or "}" in it stays text.
#include <fmt/format.h>

#include <algorithm>

#include "analysis/ide/completion.h"
#include "analysis/ide/hover.h"
#include "analysis/ide/instances.h"
#include "analysis/resolve.h"
#include "syntax/preproc.h"

namespace zandrel::completion {

namespace {

using ast::ItemKind;

// The name as source writes it, escaped for a snippet.
std::string snippet_name(std::string_view name) { return escape_snippet(instances::is_identifier(name)); }

// Looks at the direct parent only, so an argument or variable inside a method does not count as a
// class member.
bool in_class(const world::World& world, world::UnitId unit, const ast::Item& item) {
  return item.has_parent() && resolve::is_class_kind(world::item(world, unit, item.parent).kind);
}

std::optional<std::string> declared_type_of(const ast::Item& item) {
  if (!item.declared_type || item.declared_type->text.empty()) return std::nullopt;
  return std::string(item.declared_type->text.view());
}

// "name(${1:a}, ${3:c})": a tab stop per argument without a default, numbered
// by its place among all arguments; label detail "(a, b, c)".
void add_call_snippet(const ast::Ast& ast, const ast::Item& item, CompletionItem& out) {
  // `names` and `insert` part ways in the loop: every argument is listed in `names`, but one with
  // a default value gets no tab stop in `insert`.
  const std::vector<ast::ItemId> arguments = argument_items(ast, item.children);
  std::string insert = snippet_name(item.name.view()) + "(";
  std::string names = "(";
  bool first_stop = true;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const ast::Item& argument = checked_at(ast.items, arguments[i]);
    if (i) names += ", ";
    names += argument.name.view();
    if (!argument.value_text.empty()) continue;
    const std::size_t stop = i + 1;
    // A tab stop needs some placeholder text, so an unnamed third argument becomes "arg3".
    const std::string name =
        argument.name.empty() ? fmt::format("arg{}", stop) : std::string(argument.name.view());
    // The separator depends on whether a stop was already written, not on `i`. If the first
    // argument has a default, the snippet would otherwise begin with a stray comma.
    if (!first_stop) insert += ", ";
    first_stop = false;
    insert += fmt::format("${{{}:{}}}", stop, snippet_name(name));
  }
  out.insert_text = insert + ")";
  out.insert_text_format = kSnippetFormat;
  out.label_details = LabelDetails{names + ")", declared_type_of(item)};
}

// One snippet line: a tab, ".", the name padded to `width`, " (", a tab stop.
std::string snippet_line(std::string_view written_name, std::size_t width, std::uint32_t stop,
                         std::string_view value) {
  // With name "clk", width 5, stop 4 and value "clk" the line is a tab, ".clk", two blanks of
  // padding, then " (${4:clk})". The width is a minimum: a longer name is written in full and only
  // breaks the alignment.
  return fmt::format("\t.{:<{}} (${{{}:{}}})", written_name, width, stop, value);
}

// The comma goes between lines and not after the last one, as a connection list requires.
std::string joined_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += ",\n";
    out += lines[i];
  }
  return out;
}

}  // namespace

CompletionItem declaration_item(const world::World& world, world::UnitId unit, ast::ItemId id) {
  // Lives until the function returns, so it spans the class check as well as the rendering of the
  // declaration.
  const resolve::session_guard session(world);
  const ast::Ast& ast = *world::unit(world, unit).ast;
  const ast::Item& item = checked_at(ast.items, id);
  CompletionItem out;
  out.label = std::string(item.name.view());
  out.kind = item_kind(item, in_class(world, unit, item));
  out.detail = hover::declaration_text(world, unit, id);
  // Only functions and tasks insert a snippet. Other declarations set no insert text here and show
  // at most their declared type beside the label.
  if (item.kind == ItemKind::Function || item.kind == ItemKind::Task) {
    add_call_snippet(ast, item, out);
  } else if (auto type = declared_type_of(item)) {
    out.label_details = LabelDetails{std::nullopt, std::move(type)};
  }
  return out;
}

// Returns the size of the longest name, not the names themselves. It measures the escaped form
// because that is what the snippet lines pad; an empty list gives 0.
std::size_t escaped_names(const ast::Ast& ast, std::span<const ast::ItemId> items) {
  std::size_t width = 0;
  for (const ast::ItemId id : items)
    width = std::max(width, snippet_name(checked_at(ast.items, id).name.view()).size());
  return width;
}

// `tab_stop` is advanced for the caller, so the instance name and the ports continue the
// numbering.
std::vector<std::string> parameter_snippet_lines(const ast::Ast& ast, std::span<const ast::ItemId> parameters,
                                                 std::size_t width, std::uint32_t& tab_stop) {
  std::vector<std::string> lines;
  for (const ast::ItemId id : parameters) {
    const ast::Item& parameter = checked_at(ast.items, id);
    const std::string name = snippet_name(parameter.name.view());
    // The default value is the placeholder: a parameter WIDTH with default 8 gives ".WIDTH
    // (${1:8})". Without a default the name fills the place.
    const std::string value = parameter.value_text.empty() ? name : escape_snippet(parameter.value_text.view());
    lines.push_back(snippet_line(name, width, tab_stop++, value));
  }
  return lines;
}

std::vector<std::string> port_snippet_lines(const ast::Ast& ast, std::span<const ast::ItemId> ports,
                                            std::size_t width, std::uint32_t& tab_stop) {
  std::vector<std::string> lines;
  for (const ast::ItemId id : ports) {
    const std::string name = snippet_name(checked_at(ast.items, id).name.view());
    // The port's own name is the placeholder, so accepting the snippet unchanged connects each
    // port to a signal of the same name.
    lines.push_back(snippet_line(name, width, tab_stop++, name));
  }
  return lines;
}

// The pieces must be built in the order they appear, because they share one counter: with two
// parameters and three ports, the parameters take stops 1 and 2, the instance name 3 and the ports
// 4 to 6.
std::string instance_snippet(const world::World& world, world::UnitId unit, ast::ItemId id) {
  const ast::Ast& ast = *world::unit(world, unit).ast;
  const ast::Item& element = checked_at(ast.items, id);
  const std::vector<ast::ItemId> parameters = collect_parameters(ast, element.children);
  const std::vector<ast::ItemId> ports = port_items(ast, element.children);
  std::uint32_t tab_stop = 1;
  std::string out = snippet_name(element.name.view());
  if (!parameters.empty()) {
    // The cap keeps one very long name from pushing the values of all the other lines far to the
    // right.
    const std::size_t width = std::min(escaped_names(ast, parameters), kMaxSnippetNameWidth);
    out += " #(\n" + joined_lines(parameter_snippet_lines(ast, parameters, width, tab_stop)) + "\n)";
  }
  // Leading backslashes of an escaped identifier are dropped, because the name is placed after
  // "u_", where a backslash could not start one.
  std::string_view bare = element.name.view();
  while (bare.starts_with('\\')) bare.remove_prefix(1);
  out += fmt::format(" ${{{}:u_{}}}", tab_stop++, escape_snippet(bare));
  // An instance needs its parentheses even when there is nothing to connect.
  if (ports.empty()) return out + " ();";
  const std::size_t width = std::min(escaped_names(ast, ports), kMaxSnippetNameWidth);
  return out + " (\n" + joined_lines(port_snippet_lines(ast, ports, width, tab_stop)) + "\n);";
}

CompletionItem keyword_item(std::string_view keyword) {
  CompletionItem out;
  out.label = std::string(keyword);
  out.kind = 14;  // Keyword
  return out;
}

CompletionItem builtin_method_item(std::string_view name, std::string_view detail) {
  CompletionItem out;
  out.label = std::string(name);
  out.kind = 2;  // Method
  out.detail = std::string(detail);
  return out;
}

CompletionItem macro_item(const MacroDef& def) {
  CompletionItem out;
  const std::string_view name = def.name.view();
  out.label = std::string(name);
  out.kind = 21;  // Constant
  out.detail = preproc::render_define(def);
  // Only the macro text is shortened; the closing fence is added after the cut, so a long macro
  // cannot leave the code block open.
  out.documentation = "```systemverilog\n" + shorten(def.text, kSignatureDocumentationChars) + "\n```";
  // Two cases without tab stops share this branch: no parameter list inserts the bare name, an
  // empty list inserts the name with "()". Both are marked as plain text, so the name is not
  // escaped.
  if (!def.params || def.params->empty()) {
    out.insert_text = def.params ? std::string(name) + "()" : std::string(name);
    out.insert_text_format = kPlainTextFormat;
    return out;
  }
  std::string insert = escape_snippet(name) + "(";
  for (std::size_t i = 0; i < def.params->size(); ++i) {
    if (i) insert += ", ";
    // Stops count from 1, because in snippet syntax stop 0 is the final cursor position.
    insert += fmt::format("${{{}:{}}}", i + 1, escape_snippet((*def.params)[i].name.view()));
  }
  out.insert_text = insert + ")";
  out.insert_text_format = kSnippetFormat;
  return out;
}

}  // namespace zandrel::completion
