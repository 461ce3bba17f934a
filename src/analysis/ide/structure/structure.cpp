#include "analysis/ide/structure/structure.h"

#include <algorithm>
#include <array>

#include "analysis/resolve/resolve.h"
#include "base/utf8.h"

namespace zandrel::structure {

namespace {

constexpr std::array<std::string_view, 32> kNodeKinds = {
    "module",     "interface",  "program",  "package",  "class",     "interface class", "checker",  "function",
    "task",       "method",     "phase",    "field",    "signal",    "port",            "parameter", "typedef",
    "constraint", "covergroup", "instance", "modport",  "coverpoint", "generate",       "clocking", "assertion",
    "other",      "import",     "process",  "group",    "base",      "include",         "define",   "inactive"};

bool structure_is_class(const ast::Item& item) {
  return item.kind == ast::ItemKind::Class || item.kind == ast::ItemKind::InterfaceClass;
}

// The kind text of an item's node.
std::string_view item_kind_text(const ast::Ast& ast, const ast::Item& item) {
  using K = ast::ItemKind;
  switch (item.kind) {
    case K::Module:
      return "module";
    case K::Interface:
      return "interface";
    case K::Program:
      return "program";
    case K::Package:
      return "package";
    case K::Class:
      return "class";
    case K::InterfaceClass:
      return "interface class";
    case K::Checker:
      return "checker";
    case K::Function:
    case K::Task: {
      const bool in_class = item.has_parent() && item.parent < ast.items.size() &&
                            structure_is_class(ast.items[item.parent]);
      if (in_class) return is_phase_name(item.name.view()) ? "phase" : "method";
      return item.kind == K::Task ? "task" : "function";
    }
    case K::Variable: {
      const bool in_class = item.has_parent() && item.parent < ast.items.size() &&
                            structure_is_class(ast.items[item.parent]);
      return in_class ? "field" : "signal";
    }
    case K::Net:
    case K::Let:
    case K::Genvar:
      return "signal";
    case K::Port:
      return "port";
    case K::Parameter:
    case K::Localparam:
    case K::TypeParameter:
      return "parameter";
    case K::Typedef:
    case K::Struct:
    case K::Enum:
      return "typedef";
    case K::Constraint:
      return "constraint";
    case K::Covergroup:
      return "covergroup";
    case K::Coverpoint:
    case K::Cross:
      return "coverpoint";
    case K::Instance:
      return "instance";
    case K::GenerateBlock:
      return "generate";
    case K::Block:
    case K::Property:
    case K::Sequence:
      return "assertion";
    case K::Modport:
      return "modport";
    case K::ClockingBlock:
      return "clocking";
    default:
      return "other";
  }
}

void push_word(std::vector<std::string>& words, std::string_view word) {
  if (!word.empty()) words.emplace_back(word);
}

std::vector<std::string> detail_words(const ast::Item& item, std::string_view kind) {
  using K = ast::ItemKind;
  using F = ast::ItemFlags;
  std::vector<std::string> words;
  const auto type_text = [&] {
    if (item.declared_type) push_word(words, item.declared_type->text.view());
  };
  switch (item.kind) {
    case K::Class:
      if (item.base()) words.push_back("extends " + item.base()->text.str());
      break;
    case K::Function:
    case K::Task:
      if (kind == "phase") words.emplace_back("phase");
      if (item.flags & F::kVirtual) words.emplace_back("virtual");
      if (item.flags & F::kStatic) words.emplace_back("static");
      type_text();
      break;
    case K::Variable:
    case K::Net:
    case K::Port:
    case K::Parameter:
    case K::Localparam:
    case K::Field:
    case K::Instance:
      if (item.flags & F::kRand) words.emplace_back("rand");
      if (item.flags & F::kStatic) words.emplace_back("static");
      if (item.flags & F::kLocal) words.emplace_back("local");
      if (item.flags & F::kProtected) words.emplace_back("protected");
      push_word(words, ast::direction_name(item.direction));
      type_text();
      break;
    case K::Typedef:
      push_word(words, item.value_text().view());
      break;
    default:
      break;
  }
  return words;
}

}  // namespace

bool is_phase_name(std::string_view name) {
  constexpr std::string_view kSuffix = "_phase";
  return name.size() > kSuffix.size() && name.ends_with(kSuffix);
}

std::span<const std::string_view> node_kinds() { return kNodeKinds; }

std::optional<std::string_view> node_kind(std::string_view text) {
  for (std::string_view kind : node_kinds())
    if (kind == text) return kind;
  return std::nullopt;
}

std::optional<StructureNode> make_node(OutlineContext& context, std::string_view name, std::string_view kind,
                                       std::optional<std::string> detail, const Span& span,
                                       std::optional<ide::Location> target) {
  const std::optional<std::string_view> known = node_kind(kind);
  ZCHECK(known.has_value(), "unknown outline node kind \"{}\"", kind);
  if (context.budget == 0) {
    context.truncated = true;
    return std::nullopt;
  }
  --context.budget;
  StructureNode node;
  node.name = std::string(name);
  node.kind = *known;
  node.detail = std::move(detail);
  node.extent = ide::span_location(context.world, span);
  node.target = target ? std::move(target) : node.extent;
  return node;
}

std::optional<std::string> detail_text(std::span<const std::string> words) {
  std::string joined;
  for (const std::string& w : words) {
    if (!joined.empty()) joined += ' ';
    joined += w;
  }
  const std::string_view trimmed = utf8::trim_white_space(joined);
  if (trimmed.empty()) return std::nullopt;
  // The byte offsets where the 78th and the 81st characters start.
  std::size_t chars = 0;
  std::size_t cut = trimmed.size();
  for (std::size_t i = 0; i < trimmed.size(); i += utf8::decode_at(trimmed, i).length) {
    if (chars == kMaxDetailChars - 3) cut = i;
    if (++chars > kMaxDetailChars) return std::string(trimmed.substr(0, cut)) + "...";
  }
  return std::string(trimmed);
}

StructureNode item_node(const world::World& world, world::UnitId unit, ast::ItemId id,
                        std::optional<std::string> inherited_from) {
  const ast::Ast& ast = *world::unit(world, unit).ast;
  const ast::Item& item = checked_at(ast.items, id);
  StructureNode node;
  node.kind = item_kind_text(ast, item);
  node.name = item.name.str();

  if (item.span.file == item.name_span.file) node.extent = ide::span_location(world, item.span);
  if (!node.extent) node.extent = ide::span_location(world, item.name_span);

  const std::optional<ide::Location> own_name = ide::span_location(world, item.name_span);
  node.target = own_name;
  if (item.flags & ast::ItemFlags::kPrototype) {
    if (const resolve::OptRef body = resolve::body_of_prototype(world, unit, id)) {
      const ast::Item& b = world::item(world, body->unit, body->item);
      node.target = ide::span_location(world, b.name_span);
      if (!node.target) node.target = own_name;
      node.body = ide::span_location(world, b.span);
    }
  }

  node.detail = detail_text(detail_words(item, node.kind));
  node.inherited_from = std::move(inherited_from);
  return node;
}

void detail_texts(std::span<const std::pair<std::string, std::size_t>> methods, std::string_view class_name,
                  boost::unordered_flat_map<std::string, std::string>& map) {
  for (const auto& [name, position] : methods) map.insert_or_assign(name, std::string(class_name));
}

void subroutine_names(const ast::Ast& ast, std::span<const ast::ItemId> members,
                      boost::unordered_flat_set<std::string>& names) {
  for (ast::ItemId m : members) {
    const ast::Item& item = checked_at(ast.items, m);
    if (item.kind == ast::ItemKind::Function || item.kind == ast::ItemKind::Task) names.insert(item.name.str());
  }
}

void group_push(GroupMap& groups, std::string_view title, StructureNode node) {
  auto found = groups.find(title);
  if (found == groups.end()) found = groups.emplace(std::string(title), std::vector<StructureNode>{}).first;
  found->second.push_back(std::move(node));
}

StructureNode group_node(std::string_view title, std::vector<StructureNode> children) {
  StructureNode node;
  node.name = std::string(title);
  node.kind = "group";
  node.children = std::move(children);
  return node;
}

std::vector<StructureNode> collect_groups(GroupMap&& groups, std::span<const std::string_view> order) {
  std::vector<StructureNode> out;
  for (std::string_view title : order) {
    const auto found = groups.find(title);
    if (found == groups.end() || found->second.empty()) continue;
    out.push_back(group_node(title, std::move(found->second)));
  }
  return out;
}

}  // namespace zandrel::structure
