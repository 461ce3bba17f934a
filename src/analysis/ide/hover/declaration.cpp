// The hover of a declaration: its one-line text (or the header written in
// the source for design units, classes and covergroups), the context line,
// the doc comment above it and the base-class method it overrides.
#include <fmt/core.h>

#include <algorithm>

#include "analysis/ide/hover/hover.h"
#include "analysis/ide/hover/internal.h"
#include "analysis/resolve/resolve.h"
#include "base/utf8.h"

namespace zandrel::hover {

namespace {

using ast::ItemFlags;
using ast::ItemKind;

bool has_flag(const ast::Item& item, std::uint32_t flag) { return (item.flags & flag) != 0; }

// Unpacked dimensions longer than this end in " ...".
constexpr std::size_t kMaxDimensionsBytes = 160;

bool shows_source_header(ItemKind kind) {
  switch (kind) {
    case ItemKind::Module:
    case ItemKind::Interface:
    case ItemKind::Program:
    case ItemKind::Package:
    case ItemKind::Class:
    case ItemKind::InterfaceClass:
    case ItemKind::Checker:
    case ItemKind::Covergroup: return true;
    default: return false;
  }
}

std::string modifier_prefix(const ast::Item& item) {
  static constexpr std::pair<std::uint32_t, std::string_view> kWords[] = {
      {ItemFlags::kLocal, "local "},    {ItemFlags::kProtected, "protected "}, {ItemFlags::kStatic, "static "},
      {ItemFlags::kPure, "pure "},      {ItemFlags::kVirtual, "virtual "},     {ItemFlags::kRand, "rand "},
      {ItemFlags::kConst, "const "},
  };
  std::string out;
  for (const auto& [flag, word] : kWords)
    if (has_flag(item, flag)) out += word;
  return out;
}

// The declared-type text; empty when none is written.
std::string_view declared_type_text(const ast::Item& item) {
  return item.declared_type ? item.declared_type->text.view() : std::string_view();
}

// The class an out-of-block body names, or else the item's direct parent when
// that is of one of `kinds`' kinds (class, or class and interface class).
std::optional<world::ItemRef> owning_class(const world::World& world, world::UnitId unit, const ast::Item& item,
                                           ast::ItemId id, bool interface_classes) {
  if (has_flag(item, ItemFlags::kOutOfBlock)) return resolve::class_of_method_body(world, unit, id);
  if (!item.has_parent()) return std::nullopt;
  const ItemKind kind = world::item(world, unit, item.parent).kind;
  if (kind == ItemKind::Class || (interface_classes && kind == ItemKind::InterfaceClass))
    return world::ItemRef{unit, item.parent};
  return std::nullopt;
}

// One line of a header as `clean_header` keeps it: cut at its first "//",
// stripped of trailing blanks, dropped when blank.
void append_header_line(std::string& out, std::string_view line) {
  if (const std::size_t slashes = line.find("//"); slashes != std::string_view::npos) line = line.substr(0, slashes);
  line = detail::trim_end_blanks(line);
  if (line.empty()) return;
  if (!out.empty()) out += '\n';
  out += line;
}

// The source text from the start of a design unit, class or covergroup to
// the ";" that ends its header, cut to kMaxHeaderLines lines and cleaned.
std::optional<std::string> source_header(const world::World& world, const ast::Item& item) {
  if (item.span.file != item.name_span.file || has_flag(item, ItemFlags::kNotInSource)) return std::nullopt;
  const world::SharedSourceFile source = world::source_file(world, item.span.file);
  if (!source || !source->text) return std::nullopt;
  const std::string_view text = *source->text;
  if (item.span.start >= text.size() || !detail::on_char_boundary(text, item.span.start)) return std::nullopt;

  std::string_view window = text.substr(item.span.start, kHeaderWindowBytes);
  while (!detail::on_char_boundary(text, item.span.start + window.size())) window.remove_suffix(1);
  // Cut at the first ";" outside parentheses: the depth there is the count
  // of "(" less the count of ")" before it.
  std::ptrdiff_t depth = 0;
  for (std::size_t from = 0;;) {
    const std::size_t semicolon = window.find(';', from);
    const std::string_view before = window.substr(from, semicolon - from);
    depth += std::count(before.begin(), before.end(), '(') - std::count(before.begin(), before.end(), ')');
    if (semicolon == std::string_view::npos) break;
    if (depth <= 0) {
      window = window.substr(0, semicolon);
      break;
    }
    from = semicolon + 1;
  }

  // The first kMaxHeaderLines lines, cleaned as `clean_header` cleans them,
  // in one pass: completion lists call this for every design element.
  std::string out;
  out.reserve(window.size());
  std::size_t at = 0;
  for (std::size_t lines = 0;; ++lines) {
    if (lines == kMaxHeaderLines) {
      append_header_line(out, "  ...");
      break;
    }
    const std::size_t feed = window.find('\n', at);
    append_header_line(out, window.substr(at, feed == std::string_view::npos ? std::string_view::npos : feed - at));
    if (feed == std::string_view::npos) break;
    at = feed + 1;
  }
  return out;
}

std::string callable_text(const world::World& world, world::UnitId unit, ast::ItemId id, const ast::Item& item) {
  std::string text = modifier_prefix(item) + std::string(item.value_text().view());
  if (const auto cls = owning_class(world, unit, item, id, true)) {
    const std::string name(item.name.view());
    const std::string from = fmt::format(" {}(", name);
    const std::size_t at = text.find(from);
    if (at != std::string::npos)
      text.replace(at, from.size(), fmt::format(" {}::{}(", world::item(world, cls->unit, cls->item).name.view(), name));
  }
  return text;
}

// The unpacked dimensions written after the declaration's name ("[2]",
// " [0:N-1][4]"), spaced as in the source; empty when there are none or
// the name is no token of its file (a name made by a macro).
std::string unpacked_text(const world::World& world, const ast::Item& item) {
  const vfs::TokenList list = world::file_tokens(world, item.name_span.file);
  if (!list) return {};
  const std::span<const lexer::Token> tokens(*list);
  const auto name = std::lower_bound(tokens.begin(), tokens.end(), item.name_span.start,
                                     [](const lexer::Token& t, std::uint32_t at) { return t.span.start < at; });
  if (name == tokens.end() || name->span != item.name_span) return {};
  const auto is_punct = [](const lexer::Token& t, std::string_view text) {
    return t.kind == lexer::TokenKind::Punct && t.view() == text;
  };
  std::string out;
  std::size_t level = 0;
  for (auto at = std::next(name); at != tokens.end(); ++at) {
    if (level == 0 && !is_punct(*at, "[")) break;
    if (out.size() > kMaxDimensionsBytes) {
      out += " ...";
      break;
    }
    if ((at->flags & (lexer::NEWLINE_BEFORE | lexer::SPACE_BEFORE)) && !is_punct(*at, "]")) out += ' ';
    if (at->kind == lexer::TokenKind::Directive) out += '`';
    out += at->view();
    if (is_punct(*at, "[")) ++level;
    else if (is_punct(*at, "]") && level > 0) --level;
  }
  return out;
}

// The type of a loop variable or an iterator: the name of the key or
// element type it walks when that is known, else the index type written in
// the array's brackets, else what is written for it ("int" for a loop
// variable; nothing for an iterator).
std::string walked_type_text(const world::World& world, world::UnitId unit, ast::ItemId id, const ast::Item& item) {
  if (const resolve::OptRef type = resolve::walked_type(world, unit, id)) {
    const std::string_view name = world::item(world, type->unit, type->item).name.view();
    if (!name.empty()) return std::string(name);
  }
  if (const auto dimension = resolve::walked_dimension(world, unit, id); dimension && !dimension->written.empty())
    return std::string(dimension->written.view());
  return std::string(declared_type_text(item));
}

std::string data_text(const world::World& world, world::UnitId unit, ast::ItemId id, const ast::Item& item,
                      std::string_view bound = {}) {
  std::string text = modifier_prefix(item);
  if (const std::string_view dir = ast::direction_name(item.direction); !dir.empty()) {
    text += dir;
    text += ' ';
  }
  if (item.walk()) {
    const std::string type = walked_type_text(world, unit, id, item);
    return type.empty() ? std::string(item.name.view()) : fmt::format("{}{} {}", text, type, item.name.view());
  }
  const std::string_view type = !bound.empty() ? bound : declared_type_text(item);
  text += !type.empty() ? type : item.kind == ItemKind::Net ? "wire" : "logic";
  text += ' ';
  text += item.name.view();
  if (!item.value_text().empty() && (has_flag(item, ItemFlags::kConst) || item.kind == ItemKind::Argument)) {
    text += " = ";
    text += item.value_text().view();
  }
  return text;
}

// The context line's container element: the class of an out-of-block body,
// else the nearest named ancestor that is not a struct, enum or block.
std::optional<std::string> container_element(const world::World& world, world::UnitId unit, ast::ItemId id,
                                             const ast::Item& item) {
  std::optional<world::ItemRef> container;
  if (has_flag(item, ItemFlags::kOutOfBlock)) {
    container = resolve::class_of_method_body(world, unit, id);
  } else {
    for (ast::ItemId at = item.parent; at != ast::kNoItem;) {
      const ast::Item& up = world::item(world, unit, at);
      if (!up.name.empty() && up.kind != ItemKind::Struct && up.kind != ItemKind::Enum && up.kind != ItemKind::Block) {
        container = world::ItemRef{unit, at};
        break;
      }
      at = up.parent;
    }
  }
  if (!container) return std::nullopt;
  const ItemKind kind = world::item(world, container->unit, container->item).kind;
  if (kind == ItemKind::CompilationUnit) return std::nullopt;
  return fmt::format("{} {}", ast::kind_name(kind),
                     code_span(resolve::qualified_name(world, container->unit, container->item)));
}

std::string context_line(const world::World& world, world::UnitId unit, ast::ItemId id, const ast::Item& item) {
  std::vector<std::string> elements;
  if (auto container = container_element(world, unit, id, item)) elements.push_back(std::move(*container));
  if (item.kind == ItemKind::Class) {
    // A class over one of its own type parameters extends what each
    // specialisation binds; its default is only a guess, not shown.
    const world::ItemRef self{unit, id};
    if (const resolve::BaseLink base = resolve::base_link(world, self, self); base.cls && !base.guessed)
      elements.push_back("extends " + code_span(resolve::qualified_name(world, base.cls->unit, base.cls->item)));
  }
  if (world::is_builtin_path(world::store_path(world, item.name_span.file)))
    elements.push_back("built-in");
  else if (!has_flag(item, ItemFlags::kNotInSource))
    elements.push_back(location_text(world, item.name_span));
  std::string out;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i) out += " \u00B7 ";
    out += elements[i];
  }
  return out;
}

// "Overrides `base::f`" for a method whose name a base class of its class
// also declares; constructors override nothing.
std::optional<std::string> override_line(const world::World& world, world::UnitId unit, ast::ItemId id,
                                         const ast::Item& item) {
  if (item.kind != ItemKind::Function && item.kind != ItemKind::Task) return std::nullopt;
  if (item.name == "new") return std::nullopt;
  const auto cls = owning_class(world, unit, item, id, false);
  if (!cls || world::item(world, cls->unit, cls->item).kind != ItemKind::Class) return std::nullopt;
  const auto base = resolve::base_class_from(world, *cls, *cls);
  if (!base) return std::nullopt;
  const auto member = resolve::class_member(world, base->unit, base->item, item.name.view(), 1, *cls);
  if (!member || *member == world::ItemRef{unit, id}) return std::nullopt;
  return "Overrides " + code_span(resolve::qualified_name(world, member->unit, member->item));
}

// The lines of a block comment in text order, stars and marks removed.
std::string cleaned_block_line(std::string_view line) {
  std::string_view t = utf8::trim_white_space(line);
  while (t.starts_with("/**")) t.remove_prefix(3);
  while (t.starts_with("/*")) t.remove_prefix(2);
  while (t.ends_with("*/")) t.remove_suffix(2);
  t = detail::trim_start_blanks(t);
  if (t.starts_with('*')) t = detail::trim_start_blanks(t.substr(1));
  return std::string(t);
}

std::string cleaned_line_comment(std::string_view line) {
  std::string_view t = utf8::trim_white_space(line);
  t.remove_prefix(2);
  while (t.starts_with('/')) t.remove_prefix(1);
  while (t.starts_with('!')) t.remove_prefix(1);
  if (t.starts_with(' ')) t.remove_prefix(1);
  return std::string(t);
}

}  // namespace

std::string clean_header(std::string_view text) {
  std::string out;
  for (const std::string_view line : detail::split_lines(text)) append_header_line(out, line);
  return out;
}

std::string bound_type_name(const world::World& world, world::ItemRef member, const resolve::TypeView& view) {
  const ast::Item& item = world::item(world, member.unit, member.item);
  if (!item.declared_type || item.walk()) return {};
  const resolve::OptRef param = resolve::member_scope_of(world, member.unit, member.item);
  if (!param || world::item(world, param->unit, param->item).kind != ItemKind::TypeParameter) return {};
  // Only a type written as the parameter's bare name (`T item`, `T items[$]`), not `T [3:0] x`.
  if (declared_type_text(item) != world::item(world, param->unit, param->item).name.view()) return {};
  const resolve::Binding bound = resolve::bind_type_parameter(world, view, *param);
  if (!bound.type || bound.guessed || bound.dimensions != 0) return {};
  const ast::Item& type = world::item(world, bound.type->unit, bound.type->item);
  if (type.kind == ItemKind::TypeParameter) return {};
  return std::string(type.name.view());
}

std::string declaration_text(const world::World& world, world::UnitId unit, ast::ItemId id, std::string_view bound) {
  const ast::Item& item = world::item(world, unit, id);
  switch (item.kind) {
    case ItemKind::Variable:
    case ItemKind::Field:
    case ItemKind::Argument:
    case ItemKind::Port:
      if (!bound.empty()) return data_text(world, unit, id, item, bound);
      break;
    default: break;
  }
  return declaration_text(world, unit, id);
}

std::string declaration_text(const world::World& world, world::UnitId unit, ast::ItemId id) {
  const ast::Item& item = world::item(world, unit, id);
  const std::string_view name = item.name.view();
  const std::string_view value = item.value_text().view();
  const std::string_view type = declared_type_text(item);
  switch (item.kind) {
    case ItemKind::Function:
    case ItemKind::Task: return callable_text(world, unit, id, item);
    case ItemKind::Variable:
    case ItemKind::Net:
    case ItemKind::Port:
    case ItemKind::Field:
    case ItemKind::Argument:
    case ItemKind::Instance: return data_text(world, unit, id, item);
    case ItemKind::Parameter:
    case ItemKind::Localparam: {
      const std::string_view keyword = item.kind == ItemKind::Parameter ? "parameter" : "localparam";
      const std::string typed = type.empty() ? std::string() : fmt::format("{} ", type);
      const std::string dimensions = unpacked_text(world, item);
      if (value.empty()) return fmt::format("{} {}{}{}", keyword, typed, name, dimensions);
      return fmt::format("{} {}{}{} = {}", keyword, typed, name, dimensions, value);
    }
    case ItemKind::TypeParameter:
      return value.empty() ? fmt::format("parameter type {}", name) : fmt::format("parameter type {} = {}", name, value);
    case ItemKind::Typedef:
      if (has_flag(item, ItemFlags::kForward)) return fmt::format("typedef class {}", name);
      return fmt::format("typedef {} {}", type, name);
    case ItemKind::EnumItem: return value.empty() ? std::string(name) : fmt::format("{} = {}", name, value);
    case ItemKind::Genvar: return fmt::format("genvar {}", name);
    default: break;
  }
  if (shows_source_header(item.kind)) {
    if (auto header = source_header(world, item)) return std::move(*header);
  }
  return fmt::format("{} {}", ast::kind_name(item.kind), name);
}

std::string declaration_hover(const world::World& world, world::UnitId unit, ast::ItemId id, std::string_view bound) {
  const resolve::session_guard session(world);
  const ast::Item& item = world::item(world, unit, id);
  std::string out = fmt::format("```systemverilog\n{}\n```", declaration_text(world, unit, id, bound));
  if (const std::string context = context_line(world, unit, id, item); !context.empty()) out += "\n\n" + context;

  if (!has_flag(item, ItemFlags::kNotInSource)) {
    const FileId file = item.name_span.file;
    const std::uint32_t at = item.span.file == file ? item.span.start : item.name_span.start;
    std::optional<std::string> comment = doc_comment(world, file, at);
    if (!comment) comment = trailing_comment(world, file, item.name_span.end);
    if (comment) out += "\n\n---\n\n" + *comment;
  }
  if (auto overrides = override_line(world, unit, id, item)) out += "\n\n" + *overrides;
  return out;
}

std::optional<std::string> doc_comment(const world::World& world, FileId file, std::uint32_t position) {
  const world::SharedSourceFile source = world::source_file(world, file);
  if (!source || !source->text) return std::nullopt;
  const std::string_view text = *source->text;
  if (!detail::on_char_boundary(text, position)) return std::nullopt;

  const std::size_t feed = text.substr(0, position).rfind('\n');
  const std::size_t own_start = feed == std::string_view::npos ? 0 : feed + 1;
  const std::string_view before = text.substr(own_start, position - own_start);
  if (!utf8::trim_white_space(before).empty() && before.find(';') != std::string_view::npos) return std::nullopt;

  // The line above the line that starts at `next_start`, without its line
  // break; none at the top of the file.
  const auto line_above = [&](std::size_t next_start) -> std::optional<std::string_view> {
    if (next_start == 0) return std::nullopt;
    const std::size_t end = next_start - 1;  // the line feed ending the line above
    const std::size_t prev = text.substr(0, end).rfind('\n');
    const std::size_t start = prev == std::string_view::npos ? 0 : prev + 1;
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
  };
  std::size_t cursor = own_start;
  const auto next_line = [&]() -> std::optional<std::string_view> {
    auto line = line_above(cursor);
    if (line) cursor = static_cast<std::size_t>(line->data() - text.data());
    return line;
  };

  std::vector<std::string> collected;  // nearest first
  std::optional<std::string_view> line = next_line();
  if (line && utf8::trim_white_space(*line).ends_with("*/")) {
    while (line) {
      collected.push_back(cleaned_block_line(*line));
      if (line->find("/*") != std::string_view::npos) break;
      line = next_line();
    }
  } else {
    while (line && utf8::trim_white_space(*line).starts_with("//")) {
      collected.push_back(cleaned_line_comment(*line));
      line = next_line();
    }
  }
  std::string joined;
  for (auto it = collected.rbegin(); it != collected.rend(); ++it) {
    if (it != collected.rbegin()) joined += '\n';
    joined += *it;
  }
  const std::string_view trimmed = utf8::trim_white_space(joined);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> trailing_comment(const world::World& world, FileId file, std::uint32_t position) {
  const world::SharedSourceFile source = world::source_file(world, file);
  if (!source || !source->text) return std::nullopt;
  const std::string_view text = *source->text;
  if (!detail::on_char_boundary(text, position)) return std::nullopt;
  const std::size_t feed = text.find('\n', position);
  std::string_view rest = text.substr(position, feed == std::string_view::npos ? std::string_view::npos : feed - position);
  if (rest.ends_with('\r')) rest.remove_suffix(1);
  const std::size_t slashes = rest.find("//");
  if (slashes == std::string_view::npos) return std::nullopt;
  const std::string_view comment = utf8::trim_white_space(rest.substr(slashes + 2));
  if (comment.empty()) return std::nullopt;
  return std::string(comment);
}

}  // namespace zandrel::hover
