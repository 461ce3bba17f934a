// How each listed thing becomes a completion item: declarations with their
// call snippets, design elements with their instantiation snippets,
// keywords, built-in methods and macros. Every name or value written into a
// snippet goes through the snippet escapes (`escape_snippet`,
// `overrides::append_snippet_text`), so a "$" or "}" in it stays text.
#include <fmt/format.h>

#include <algorithm>

#include "analysis/ide/completion/completion.h"
#include "analysis/ide/hover/hover.h"
#include "analysis/ide/instances/instances.h"
#include "analysis/ide/overrides/overrides.h"
#include "analysis/resolve/resolve.h"
#include "syntax/preproc/preproc.h"

namespace zandrel::completion {

namespace {

using ast::ItemKind;

// The name as source writes it, escaped for a snippet.
std::string snippet_name(std::string_view name) { return escape_snippet(instances::is_identifier(name)); }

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
  const std::vector<ast::ItemId> arguments = argument_items(ast, item.children);
  std::string insert = snippet_name(item.name.view()) + "(";
  std::string names = "(";
  bool first_stop = true;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const ast::Item& argument = checked_at(ast.items, arguments[i]);
    if (i) names += ", ";
    names += argument.name.view();
    if (!argument.value_text().empty()) continue;
    const std::size_t stop = i + 1;
    const std::string name =
        argument.name.empty() ? fmt::format("arg{}", stop) : std::string(argument.name.view());
    if (!first_stop) insert += ", ";
    first_stop = false;
    insert += fmt::format("${{{}:{}}}", stop, snippet_name(name));
  }
  out.insert_text = insert + ")";
  out.insert_text_format = kSnippetFormat;
  out.label_details = LabelDetails{names + ")", declared_type_of(item)};
}

// A name of a snippet column: its source form (`instances::is_identifier`)
// after snippet escaping is written straight into the snippet, never copied.
struct SnippetName {
  std::string_view name;
  bool plain = true;      // written as it is, else "\\name "
  std::size_t width = 0;  // bytes of the escaped source form
};

std::size_t snippet_escape_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return c == '\\' || c == '$' || c == '}'; }));
}

std::vector<SnippetName> snippet_names(const ast::Ast& ast, std::span<const ast::ItemId> items) {
  std::vector<SnippetName> out;
  out.reserve(items.size());
  for (const ast::ItemId id : items) {
    const std::string_view name = checked_at(ast.items, id).name.view();
    const bool plain = instances::is_written_plain(name);
    // "\name " escapes to "\\name ": three bytes more than the name.
    out.push_back({name, plain, name.size() + snippet_escape_count(name) + (plain ? 0 : 3)});
  }
  return out;
}

std::size_t widest_name(std::span<const SnippetName> names) {
  std::size_t width = 0;
  for (const SnippetName& name : names) width = std::max(width, name.width);
  return width;
}

void append_snippet_name(std::string& out, const SnippetName& name) {
  using namespace std::string_view_literals;
  if (!name.plain) out += "\\\\"sv;
  overrides::append_snippet_text(out, name.name);
  if (!name.plain) out += ' ';
}

bool snippet_is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Appends one snippet line: a tab, ".", the name padded to `width`, " (", a
// tab stop holding `value` (the name itself when absent, else escaped), ")".
// The padding counts display columns as fmt does; for ASCII names that is
// the byte count.
void append_snippet_line(std::string& out, const SnippetName& name, std::size_t width, std::uint32_t stop,
                         std::optional<std::string_view> value) {
  using namespace std::string_view_literals;
  out += "\t."sv;
  if (snippet_is_ascii(name.name)) {
    append_snippet_name(out, name);
    if (name.width < width) out.append(width - name.width, ' ');
  } else {
    std::string written;
    append_snippet_name(written, name);
    out += fmt::format("{:<{}}", written, width);
  }
  out += " (${"sv;
  const fmt::format_int digits(stop);
  out.append(digits.data(), digits.size());
  out += ':';
  if (value) overrides::append_snippet_text(out, *value);
  else append_snippet_name(out, name);
  out += "})"sv;
}

// A parameter's line: its default value, or its name when it has none.
void append_parameter_line(std::string& out, const ast::Item& parameter, const SnippetName& name,
                           std::size_t width, std::uint32_t stop) {
  append_snippet_line(out, name, width, stop,
                      parameter.value_text().empty() ? std::nullopt : std::optional(parameter.value_text().view()));
}

}  // namespace

CompletionItem declaration_item(const world::World& world, world::UnitId unit, ast::ItemId id) {
  const resolve::session_guard session(world);
  const ast::Ast& ast = *world::unit(world, unit).ast;
  const ast::Item& item = checked_at(ast.items, id);
  CompletionItem out;
  out.label = std::string(item.name.view());
  out.kind = item_kind(item, in_class(world, unit, item));
  out.detail = hover::declaration_text(world, unit, id);
  if (item.kind == ItemKind::Function || item.kind == ItemKind::Task) {
    add_call_snippet(ast, item, out);
  } else if (auto type = declared_type_of(item)) {
    out.label_details = LabelDetails{std::nullopt, std::move(type)};
  }
  return out;
}

std::size_t escaped_names(const ast::Ast& ast, std::span<const ast::ItemId> items) {
  return widest_name(snippet_names(ast, items));
}

std::vector<std::string> parameter_snippet_lines(const ast::Ast& ast, std::span<const ast::ItemId> parameters,
                                                 std::size_t width, std::uint32_t& tab_stop) {
  const std::vector<SnippetName> names = snippet_names(ast, parameters);
  std::vector<std::string> lines(parameters.size());
  for (std::size_t i = 0; i < parameters.size(); ++i)
    append_parameter_line(lines[i], checked_at(ast.items, parameters[i]), names[i], width, tab_stop++);
  return lines;
}

std::vector<std::string> port_snippet_lines(const ast::Ast& ast, std::span<const ast::ItemId> ports,
                                            std::size_t width, std::uint32_t& tab_stop) {
  const std::vector<SnippetName> names = snippet_names(ast, ports);
  std::vector<std::string> lines(ports.size());
  for (std::size_t i = 0; i < ports.size(); ++i)
    append_snippet_line(lines[i], names[i], width, tab_stop++, std::nullopt);
  return lines;
}

// Built by appending into one text: a design element of many ports is
// listed in every general completion inside a design element.
std::string instance_snippet(const world::World& world, world::UnitId unit, ast::ItemId id) {
  using namespace std::string_view_literals;
  const ast::Ast& ast = *world::unit(world, unit).ast;
  const ast::Item& element = checked_at(ast.items, id);
  const std::vector<ast::ItemId> parameter_ids = collect_parameters(ast, element.children);
  const std::vector<SnippetName> parameters = snippet_names(ast, parameter_ids);
  const std::vector<SnippetName> ports = snippet_names(ast, port_items(ast, element.children));
  const std::size_t parameter_width = std::min(widest_name(parameters), kMaxSnippetNameWidth);
  const std::size_t port_width = std::min(widest_name(ports), kMaxSnippetNameWidth);
  // Enough for every line unless values are long: one allocation.
  std::string out;
  out.reserve(2 * element.name.size() + 24 + parameters.size() * (2 * parameter_width + 16) +
              ports.size() * (2 * port_width + 16));
  append_snippet_name(out, {element.name.view(), instances::is_written_plain(element.name.view())});
  if (!parameters.empty()) {
    out += " #(\n"sv;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
      if (i) out += ",\n"sv;
      append_parameter_line(out, checked_at(ast.items, parameter_ids[i]), parameters[i], parameter_width,
                            static_cast<std::uint32_t>(i + 1));
    }
    out += "\n)"sv;
  }
  std::uint32_t tab_stop = static_cast<std::uint32_t>(parameters.size() + 1);
  std::string_view bare = element.name.view();
  while (bare.starts_with('\\')) bare.remove_prefix(1);
  out += " ${"sv;
  const fmt::format_int digits(tab_stop++);
  out.append(digits.data(), digits.size());
  out += ":u_"sv;
  overrides::append_snippet_text(out, bare);
  out += '}';
  if (ports.empty()) {
    out += " ();"sv;
    return out;
  }
  out += " (\n"sv;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (i) out += ",\n"sv;
    append_snippet_line(out, ports[i], port_width, tab_stop++, std::nullopt);
  }
  out += "\n);"sv;
  return out;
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
  out.documentation = "```systemverilog\n" + shorten(def.text, kSignatureDocumentationChars) + "\n```";
  if (!def.params || def.params->empty()) {
    out.insert_text = def.params ? std::string(name) + "()" : std::string(name);
    out.insert_text_format = kPlainTextFormat;
    return out;
  }
  std::string insert = escape_snippet(name) + "(";
  for (std::size_t i = 0; i < def.params->size(); ++i) {
    if (i) insert += ", ";
    insert += fmt::format("${{{}:{}}}", i + 1, escape_snippet((*def.params)[i].name.view()));
  }
  out.insert_text = insert + ")";
  out.insert_text_format = kSnippetFormat;
  return out;
}

}  // namespace zandrel::completion
