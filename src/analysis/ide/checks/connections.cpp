// The connection nodes of the checks query: a signal wired to a port of an
// instance (by name, by position, through ".*" or a bind directive) or passed
// to a covergroup's construction or sampling call reaches the checks of the
// port or formal argument on the other side.
#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "analysis/ide/checks/checks.h"
#include "analysis/ide/checks/query.h"
#include "analysis/ide/instances/instances.h"
#include "analysis/ide/views/views.h"

namespace zandrel::checks {

namespace {

// Limits on the outward scans. The first bounds the steps from a nested ".name(" group to the list
// around it. The next two bound the search for a covergroup call: at most 8 enclosing parentheses
// with up to 2000 tokens read for each, so 16000 tokens in all.
constexpr std::size_t kConnectionClimbs = 64;
constexpr std::size_t kCallLevels = 8;
constexpr std::size_t kCallLevelTokens = 2000;
constexpr std::string_view kGroupConnections = "connections";

bool connections_punct(const lexer::Token& token, std::string_view text) {
  return token.kind == lexer::TokenKind::Punct && token.view() == text;
}

// The kinds whose port lists are followed. It filters what an instance resolves to, so an instance
// of anything else yields no connection node.
bool connections_design_kind(ast::ItemKind kind) {
  using K = ast::ItemKind;
  return kind == K::Module || kind == K::Interface || kind == K::Program || kind == K::Checker ||
         kind == K::Primitive || kind == K::Config;
}

std::string connections_macro_note(std::string_view instance) {
  return fmt::format("not followed: a macro in the port list of {}", instance);
}

// The first token at or after `start` in `file`'s tokens.
std::size_t connections_token_at(std::span<const lexer::Token> tokens, std::uint32_t start) {
  // The binary search relies on tokens ordered by start. When no token starts at or after the
  // position the answer is the number of tokens, which the caller has to test before indexing.
  return static_cast<std::size_t>(
      std::lower_bound(tokens.begin(), tokens.end(), start,
                       [](const lexer::Token& t, std::uint32_t s) { return t.span.start < s; }) -
      tokens.begin());
}

// The instance items of a unit that lie whole in one file, by start.
const InstanceTable& connections_instances(ChecksWalk& walk, world::UnitId unit, FileId file) {
  // The table is built at the first request for a unit and file and kept in the walk, so later
  // hits in the same file do not go through all items again. The unit must have a syntax tree.
  auto& slot = walk.instances[UnitFileKey{unit, file}];
  if (!slot) {
    auto table = std::make_shared<InstanceTable>();
    const ast::Ast& ast = *world::unit(walk.world, unit).ast;
    for (ast::ItemId i = 0; i < ast.items.size(); ++i) {
      const ast::Item& it = ast.items[i];
      if (it.kind != ast::ItemKind::Instance) continue;
      if (it.span.file != file) continue;
      table->push_back(InstanceEntry{it.span.start, it.span.end, i});
    }
    // connection_at searches this table by start, so the order is part of its contract. Entries
    // with the same start keep their item order.
    std::stable_sort(table->begin(), table->end(),
                     [](const InstanceEntry& a, const InstanceEntry& b) { return a.start < b.start; });
    slot = std::move(table);
  }
  return *slot;
}

// Whether the expression needs the "connected in an expression" note: it
// does not start with an identifier, or a token after the first stands
// outside every "[" "]" group and is neither a bracket nor a step «.name»
// of a hierarchical name or member.
bool connections_is_expression(std::span<const lexer::Token> expression) {
  if (expression.empty()) return false;
  if (expression.front().kind != lexer::TokenKind::Ident) return true;
  // For "a[i + 1].b" the tokens in the brackets are passed over at depth 1 and ".b" is taken as
  // one step, so the answer is false. For "a + b" the "+" at depth 0 makes it true.
  int depth = 0;
  for (std::size_t i = 1; i < expression.size(); ++i) {
    const lexer::Token& t = expression[i];
    if (connections_punct(t, "[")) {
      ++depth;
    } else if (connections_punct(t, "]")) {
      --depth;
    } else if (depth <= 0 && connections_punct(t, ".") && i + 1 < expression.size() &&
               expression[i + 1].kind == lexer::TokenKind::Ident) {
      ++i;
    } else if (depth <= 0) {
      return true;
    }
  }
  return false;
}

// Builds the node for a signal passed to a covergroup. It scans back from the hit to the "(" of
// the call, finds the declaration of the handle before it, goes from there to the covergroup,
// matches the argument to a formal and walks that formal's checks. Any step that fails gives none,
// and so does a formal without checks behind it.
std::optional<CheckNode> connections_covergroup(ChecksWalk& walk, const ReferenceHit& hit,
                                                std::span<const lexer::Token> tokens, std::size_t t,
                                                std::uint32_t depth) {
  const world::World& world = walk.world;
  // Find the unclosed "(" of a sample() or new() call around the hit.
  std::size_t i = std::min(t, tokens.size());
  std::optional<std::size_t> open;
  bool sampling = false;
  // Each level finds the nearest unclosed "(" and looks at the tokens before it. For the x in
  // "cg.sample(f(x))" the first level stops at the parenthesis of f, which is no match, and the
  // second level reaches that of sample.
  for (std::size_t level = 0; level < kCallLevels && !open; ++level) {
    std::size_t count = 0;
    std::size_t looked = 0;
    std::optional<std::size_t> paren;
    while (i > 0 && looked < kCallLevelTokens) {
      --i;
      ++looked;
      const lexer::Token& token = tokens[i];
      if (token.kind != lexer::TokenKind::Punct) continue;
      const std::string_view text = token.view();
      // A semicolon ends the search at any nesting count: the hit is then not in the argument list
      // of a call in this statement.
      if (text == ";") return std::nullopt;
      if (text == ")" || text == "]" || text == "}") {
        ++count;
      } else if (text == "(" || text == "[" || text == "{" || text == "'{") {
        if (count > 0) {
          --count;
        } else if (text == "(") {
          paren = i;
          break;
        } else {
          // The hit stands inside an open "[" or "{", so it is an index or part of a concatenation
          // and not an argument by itself: "cg.sample({a, b})" gives none for a.
          return std::nullopt;
        }
      }
    }
    if (!paren) return std::nullopt;
    // Three tokens must precede the parenthesis: the handle, then "." or "=", then the method
    // name. The test on the position also keeps the subtractions below from wrapping.
    if (*paren >= 3) {
      const lexer::Token& before = tokens[*paren - 1];
      const lexer::Token& second = tokens[*paren - 2];
      if (before.kind == lexer::TokenKind::Ident && before.view() == "sample" && connections_punct(second, ".")) {
        open = paren;
        sampling = true;
      } else if (before.kind == lexer::TokenKind::Keyword && before.view() == "new" &&
                 connections_punct(second, "=")) {
        open = paren;
      }
    }
    // The next level starts at this parenthesis. The loop steps back before it reads, so the
    // parenthesis itself is not counted again.
    i = *paren;
  }
  if (!open) return std::nullopt;
  const lexer::Token& call = tokens[*open - 1];
  const lexer::Token& handle = tokens[*open - 3];
  if (handle.kind != lexer::TokenKind::Ident) return std::nullopt;

  // The handle's declaration: the reference the handle token is, else the
  // item it names (the variable a construction initialises).
  const world::Unit& unit = world::unit(world, hit.unit);
  const ast::Ast& ast = *unit.ast;
  std::optional<world::ItemRef> handle_item;
  if (unit.file_index) {
    if (const auto found = unit.file_index->find(handle.span.file); found != unit.file_index->end()) {
      const auto& sites = found->second.sites;
      // Several references can start at the same place, so the scan goes through all of them until
      // one also ends where the handle token ends.
      auto it = std::lower_bound(sites.begin(), sites.end(), handle.span.start,
                                 [](const world::RefSite& s, std::uint32_t start) { return s.start < start; });
      for (; it != sites.end() && it->start == handle.span.start; ++it) {
        if (it->end() != handle.span.end) continue;
        handle_item = resolve::resolve_ref_by_index(world, hit.unit, it->reference, it->segment());
        break;
      }
      // In a declaration with an initialiser, such as "cg_t h = new(a)", the handle is the name
      // being declared and not a reference, so it is looked up among the item names, which are
      // ordered by start.
      if (!handle_item) {
        const auto& named = found->second.named;
        auto n = std::lower_bound(named.begin(), named.end(), handle.span.start,
                                  [&](ast::ItemId id, std::uint32_t start) {
                                    return ast.items[id].name_span.start < start;
                                  });
        for (; n != named.end() && ast.items[*n].name_span.start == handle.span.start; ++n)
          if (ast.items[*n].name_span == handle.span) {
            handle_item = world::ItemRef{hit.unit, *n};
            break;
          }
      }
    }
  }
  if (!handle_item) return std::nullopt;
  std::optional<world::ItemRef> group = handle_item;
  // A handle that names a covergroup directly, as for one embedded in a class, is used as it
  // stands. Any other handle leads to the covergroup through its member scope, and the kind is
  // tested again afterwards because that scope can be something else.
  if (world::item(world, group->unit, group->item).kind != ast::ItemKind::Covergroup)
    group = resolve::member_scope_of(world, handle_item->unit, handle_item->item);
  if (!group) return std::nullopt;
  const ast::Item& covergroup = world::item(world, group->unit, group->item);
  if (covergroup.kind != ast::ItemKind::Covergroup) return std::nullopt;

  const ide::ArgumentSplit split = ide::split_arguments(tokens, *open);
  std::optional<std::size_t> index;
  // The ranges are half open, so a hit on a comma or parenthesis of the call itself belongs to no
  // argument.
  for (std::size_t a = 0; a < split.arguments.size(); ++a)
    if (split.arguments[a].first <= t && t < split.arguments[a].end) index = a;
  if (!index) return std::nullopt;

  const world::Unit& group_unit = world::unit(world, group->unit);
  const ast::Ast& group_ast = *group_unit.ast;
  std::vector<ast::ItemId> formals;
  // A covergroup has two formal lists, one for construction and one for sampling, and both are
  // among its children. Only the list of the call at hand is collected, so that the position in
  // the call equals the position in this vector.
  for (const ast::ItemId child : covergroup.children) {
    const ast::Item& c = group_ast.items[child];
    if (c.kind != ast::ItemKind::Argument) continue;
    if (((c.flags & ast::ItemFlags::kSampleArgument) != 0) == sampling) formals.push_back(child);
  }
  const ide::ArgumentRange range = split.arguments[*index];
  std::optional<ast::ItemId> formal;
  // An argument that starts with ".name" is matched by name alone and does not fall back to its
  // position. Otherwise the second argument, index 1, takes formals[1], and an argument beyond the
  // last formal gives none.
  if (range.end - range.first >= 2 && connections_punct(tokens[range.first], ".") &&
      tokens[range.first + 1].kind == lexer::TokenKind::Ident) {
    formal = child_named(group_unit, formals, tokens[range.first + 1].view());
  } else if (*index < formals.size()) {
    formal = formals[*index];
  }
  if (!formal) return std::nullopt;
  std::vector<CheckNode> children = checks_walk(walk, group->unit, *formal, depth + 1);
  if (children.empty()) return std::nullopt;

  // The node is counted only once checks are known to lie behind the formal, so dead ends do not
  // add to the walk's count.
  ++walk.nodes;
  CheckNode node;
  node.kind = "argument";
  node.group = kGroupConnections;
  node.roles.push_back("argument");
  node.label = fmt::format("{} of {}.{}()", group_ast.items[*formal].name.view(), covergroup.name.view(),
                           sampling ? "sample" : "new");
  drivers::SiteLocation at = site_location(walk, call.span);
  node.uri = std::move(at.uri);
  node.line = at.line;
  node.character = at.character;
  // The excerpt runs from the handle to the closing parenthesis, which is the token just before
  // "next". For an unclosed list it ends with the method name.
  const std::uint32_t end = split.closed && split.next > 0 ? tokens[split.next - 1].span.end : call.span.end;
  node.detail = source_excerpt(world, handle.span.file, handle.span.start, end);
  node.children = std::move(children);
  node.span = call.span;
  node.end_span = hit.span;
  return node;
}

}  // namespace

// Steps from the instance name over its array dimensions, as in "u[3:0][1:0] (...)", to the port
// list. An instance with empty parentheses gives an empty vector, whereas none means that the name
// or the "(" was not found.
std::optional<std::vector<ide::ArgumentRange>> instance_arguments(std::span<const lexer::Token> tokens,
                                                                  const ast::Item& instance) {
  const auto name = instances::find_name_token(tokens, instance.name_span);
  if (!name) return std::nullopt;
  std::size_t i = *name + 1;
  while (i < tokens.size() && connections_punct(tokens[i], "[")) i = ide::skip_brackets(tokens, i);
  if (i >= tokens.size() || !connections_punct(tokens[i], "(")) return std::nullopt;
  return ide::split_arguments(tokens, i).arguments;
}

// Finds the argument of the instance's port list that holds token t. The whole split is handed
// back with it, because the caller must also look for macros in the neighbouring arguments.
std::optional<ArgumentPlace> argument_at(const world::World& world, std::span<const lexer::Token> tokens,
                                         world::UnitId unit, ast::ItemId item, std::size_t t) {
  auto arguments = instance_arguments(tokens, world::item(world, unit, item));
  if (!arguments) return std::nullopt;
  for (std::size_t a = 0; a < arguments->size(); ++a) {
    const ide::ArgumentRange range = (*arguments)[a];
    if (range.first <= t && t < range.end)
      return ArgumentPlace{std::move(*arguments), world::ItemRef{unit, item}, a, range};
  }
  return std::nullopt;
}

// The tokens are read as written, so a macro can stand for any number of ports or commas. One
// directive in a single range is therefore enough to make the places of the others unreliable.
bool ranges_have_directive(std::span<const lexer::Token> tokens, std::span<const ide::ArgumentRange> ranges) {
  for (const ide::ArgumentRange& range : ranges)
    for (std::size_t i = range.first; i < range.end && i < tokens.size(); ++i)
      if (tokens[i].kind == lexer::TokenKind::Directive) return true;
  return false;
}

// Counts the square brackets opened between the start of the expression and t. In "a[i]" the count
// is 0 at a and 1 at i, so i is only an index and not the connected signal. Other bracket kinds
// are not counted.
bool inside_brackets(std::span<const lexer::Token> tokens, ide::ArgumentRange expression, std::size_t t) {
  int count = 0;
  for (std::size_t i = expression.first; i < t && i < tokens.size(); ++i) {
    if (connections_punct(tokens[i], "[")) ++count;
    if (connections_punct(tokens[i], "]")) --count;
  }
  return count > 0;
}

// Finds which port an argument connects and which tokens form its expression. A named entry tells
// this by itself; for a positional one the port name is read from the definition's own header.
std::optional<PortBinding> port_binding(const world::World& world, std::span<const lexer::Token> tokens,
                                        world::ItemRef definition, std::size_t index, ide::ArgumentRange range) {
  const std::size_t a = range.first;
  const std::size_t z = range.end;
  if (a >= z || z > tokens.size()) return std::nullopt;
  if (connections_punct(tokens[a], ".") && a + 1 < z && tokens[a + 1].kind == lexer::TokenKind::Ident) {
    const std::string port(tokens[a + 1].view());
    // The short form ".p" has no parentheses, so the name token serves as the expression too.
    // Handling it first also ensures that the token at a + 2 read below lies inside the range.
    if (z == a + 2) return PortBinding{port, a + 1, a + 2};
    // For ".p(x)" at tokens 10 to 14, a is 10 and z is 15, so the expression is the range [13,
    // 14). For ".p()" at tokens 10 to 13 it is the empty range [13, 13).
    if (connections_punct(tokens[a + 2], "(") && connections_punct(tokens[z - 1], ")"))
      return PortBinding{port, a + 3, z - 1};
    return std::nullopt;
  }
  if (connections_punct(tokens[a], ".*") || connections_punct(tokens[a], ".")) return std::nullopt;

  // Positional: the entry at the same place in the definition's header.
  const ast::Item& element = world::item(world, definition.unit, definition.item);
  const vfs::TokenList header = world::file_tokens(world, element.name_span.file);
  if (!header) return std::nullopt;
  const std::span<const lexer::Token> head(*header);
  const auto name = instances::find_name_token(head, element.name_span);
  if (!name) return std::nullopt;
  // Between the element's name and its port list there can be package imports and a "#(...)"
  // parameter list. Both must be skipped, or the parameters would be counted as ports.
  std::size_t i = instances::skip_imports(head, *name);
  if (i + 1 < head.size() && connections_punct(head[i], "#") && connections_punct(head[i + 1], "("))
    i = ide::skip_brackets(head, i + 1);
  if (i >= head.size() || !connections_punct(head[i], "(")) return std::nullopt;
  const ide::ArgumentSplit entries = ide::split_arguments(head, i);
  // A macro in the header can hide entries just as one in the instance can, so counting positions
  // is given up.
  if (ranges_have_directive(head, entries.arguments)) return std::nullopt;
  if (index >= entries.arguments.size()) return std::nullopt;
  // With the header "(input logic clk, input logic d)" an argument at index 1 connects d. An entry
  // whose name cannot be read gives an empty text and so no binding.
  const std::vector<std::string> names = argument_names(head, entries.arguments);
  if (names[index].empty()) return std::nullopt;
  return PortBinding{names[index], a, z};
}

// The common last step for port connections: it looks the port up in the definition, walks the
// checks behind it and wraps them in a node at the given location. A missing expression means that
// the connection comes from ".*".
std::optional<CheckNode> connection_sites(ChecksWalk& walk, world::ItemRef definition, std::string_view port,
                                          std::string_view instance, const Span& location,
                                          std::optional<std::span<const lexer::Token>> expression,
                                          std::string_view suffix, std::uint32_t depth) {
  const resolve::OptRef found = resolve::lookup_member(walk.world, definition.unit, definition.item, port);
  // The member lookup can also find an inner signal or another item of that name, so the kind is
  // tested: only a port carries the signal into the instance.
  if (!found || world::item(walk.world, found->unit, found->item).kind != ast::ItemKind::Port) return std::nullopt;
  std::vector<CheckNode> children = checks_walk(walk, found->unit, found->item, depth + 1);
  if (children.empty()) return std::nullopt;
  ++walk.nodes;
  CheckNode node;
  node.kind = "port";
  node.group = kGroupConnections;
  node.roles.push_back("connection");
  if (expression && connections_is_expression(*expression)) node.notes.emplace_back("connected in an expression");
  drivers::SiteLocation at = site_location(walk, location);
  node.uri = std::move(at.uri);
  node.line = at.line;
  node.character = at.character;
  const std::string_view element = world::item(walk.world, definition.unit, definition.item).name.view();
  // The text names the port even for a positional connection: x wired to port d of instance u0 of
  // fifo reads "fifo u0 (.d(x))", however the source writes it.
  node.detail = expression ? fmt::format("{} {} (.{}({}))", element, instance, port, views::tokens_text(*expression))
                           : fmt::format("{} {} (.*)", element, instance);
  node.label = fmt::format("{} of {}{}", port, instance, suffix);
  node.children = std::move(children);
  node.span = location;
  node.end_span = location;
  // The callers in this directory's connection code pass the instance name as location, so nodes
  // for different ports of one instance share their span. The number derived from the port name
  // sets them apart.
  node.nth = std::hash<std::string_view>{}(port);
  return node;
}

// Collects the connections of one instance that are found by the signal's plain name and not
// through a reference hit. For each instance this covers the ".*" entry; for a bind directive it
// also covers the written arguments.
std::vector<CheckNode> implicit_connections(ChecksWalk& walk, world::UnitId unit, ast::ItemId item,
                                            std::string_view name, bool bind, std::uint32_t depth) {
  std::vector<CheckNode> nodes;
  const ast::Item& instance = world::item(walk.world, unit, item);
  const vfs::TokenList& list = cached_tokens(walk, instance.name_span.file);
  if (!list) return nodes;
  const std::span<const lexer::Token> tokens(*list);
  const auto arguments = instance_arguments(tokens, instance);
  if (!arguments) return nodes;
  // No node is built from a list with a macro in it. The note tells the user that the search ended
  // here.
  if (ranges_have_directive(tokens, *arguments)) {
    add_note(walk, connections_macro_note(instance.name.view()));
    return nodes;
  }
  const resolve::OptRef definition = resolve::member_scope_of(walk.world, unit, item);
  if (!definition || !connections_design_kind(world::item(walk.world, definition->unit, definition->item).kind))
    return nodes;
  const std::string_view suffix = bind ? " (bind)" : " (.*)";
  // An explicit entry for a port takes precedence over ".*": in "(.*, .clk(c))" the signal clk is
  // not wired to the port clk, so the wildcard must not add that connection.
  const bool named = std::any_of(arguments->begin(), arguments->end(), [&](const ide::ArgumentRange& r) {
    return r.end - r.first >= 2 && connections_punct(tokens[r.first], ".") && tokens[r.first + 1].view() == name;
  });
  if (!named) {
    for (const ide::ArgumentRange& r : *arguments) {
      // The wildcard connects the signal to the port of the same name, so the name is passed as
      // the port. connection_sites drops it again if the definition has no such port.
      if (r.end - r.first == 1 && connections_punct(tokens[r.first], ".*")) {
        if (auto node = connection_sites(walk, *definition, name, instance.name.view(), instance.name_span,
                                         std::nullopt, suffix, depth))
          add_node(nodes, std::move(*node));
        break;
      }
    }
  }
  if (!bind) return nodes;
  // Each argument is tried on its own, since one signal can be wired to several ports. The walk's
  // stop condition is tested before each one, as a connection can start a further walk.
  for (std::size_t a = 0; a < arguments->size() && !stopped(walk); ++a) {
    const auto binding = port_binding(walk.world, tokens, *definition, a, (*arguments)[a]);
    if (!binding) continue;
    for (std::size_t i = binding->first; i < binding->end; ++i) {
      const lexer::Token& t = tokens[i];
      if (t.kind != lexer::TokenKind::Ident || t.view() != name) continue;
      if (i > 0 && (connections_punct(tokens[i - 1], ".") || connections_punct(tokens[i - 1], "::"))) continue;
      if (inside_brackets(tokens, {binding->first, binding->end}, i)) continue;
      const std::span<const lexer::Token> expression = tokens.subspan(binding->first, binding->end - binding->first);
      if (auto node = connection_sites(walk, *definition, binding->port, instance.name.view(), instance.name_span,
                                       expression, suffix, depth))
        add_node(nodes, std::move(*node));
      // One matching use settles the argument; using the signal twice in the same expression does
      // not add a second node.
      break;
    }
  }
  return nodes;
}

// Adds the connections that no reference to the signal leads to, in two passes: first the ".*"
// instances in the signal's own design element, then the bind directives of all units that target
// that element. An item outside any design element has neither.
void add_implicit_connections(ChecksWalk& walk, world::UnitId unit, ast::ItemId item, std::vector<CheckNode>& level,
                              std::uint32_t depth) {
  const world::World& world = walk.world;
  const ast::Ast& ast = *world::unit(world, unit).ast;
  const auto element = design_element_of(ast, item);
  if (!element) return;
  const ast::Item& declared = ast.items[item];
  const std::string_view name = declared.name.view();
  const resolve::DeclarationKey key = declaration_key(world, unit, item);
  // Declarations are compared by key and not by unit and item, because the same declaration can be
  // reached under different references.
  const auto names_declaration = [&](const resolve::OptRef& found) {
    return found && declaration_key(world, found->unit, found->item) == key;
  };

  for (ast::ItemId i = 0; i < ast.items.size(); ++i) {
    const ast::Item& it = ast.items[i];
    // Instances made by a bind directive are left to the second pass, even when they use ".*",
    // because their names are looked up in the target and not where the directive is written.
    if (it.kind != ast::ItemKind::Instance || (it.flags & ast::ItemFlags::kWildcardPorts) == 0 ||
        (it.flags & ast::ItemFlags::kBindInstance) != 0)
      continue;
    if (design_element_of(ast, i) != element) continue;
    if (stopped(walk)) return;
    ++walk.budget_used;
    // The lookup starts in the scope around the instance, for example a generate block, where a
    // nearer declaration of the same name can hide the signal. Such an instance is connected to
    // the other declaration and is skipped.
    const ast::ItemId scope = it.has_parent() ? it.parent : *element;
    if (!names_declaration(resolve::lookup_name(world, unit, scope, name))) continue;
    for (CheckNode& node : implicit_connections(walk, unit, i, name, false, depth)) add_node(level, std::move(node));
  }

  // Names in a bind directive are taken from the scope of the target element itself. If the name
  // means something else there, as for a signal declared in an inner block, no directive can reach
  // it by its plain name.
  if (!names_declaration(resolve::lookup_name(world, unit, *element, name))) return;
  const std::string_view element_name = ast.items[*element].name.view();
  std::vector<resolve::DeclarationKey> seen;
  for (world::UnitId u = 0; u < world.units.size(); ++u) {
    if (!world.units[u]) continue;
    const ast::Ast& other = *world.units[u]->ast;
    for (const ast::BindTarget& directive : other.bind_targets) {
      if (directive.instance >= other.items.size()) continue;
      // Several units can read the file of one directive. The position of the instance name
      // identifies it, so it is examined and charged to the budget once.
      const Span& at = other.items[directive.instance].name_span;
      const resolve::DeclarationKey directive_key{at.file, at.start};
      if (std::find(seen.begin(), seen.end(), directive_key) != seen.end()) continue;
      seen.push_back(directive_key);
      if (stopped(walk)) return;
      ++walk.budget_used;
      const resolve::BindTargets targets = resolve::bind_targets(world, u, directive.instance);
      if (!targets.target) continue;
      if (world::item(world, targets.target->unit, targets.target->item).name.view() != element_name) continue;
      for (CheckNode& node : implicit_connections(walk, u, directive.instance, name, true, depth))
        add_node(level, std::move(node));
    }
  }
}

// Turns one reference hit into the node for the port or covergroup formal it is connected to. The
// hit is first mapped to its token, then tried as part of an instance's port list, and only if
// that gives nothing as an argument of a covergroup call.
std::optional<CheckNode> connection_at(ChecksWalk& walk, const ReferenceHit& hit, std::uint32_t depth) {
  const vfs::TokenList& list = cached_tokens(walk, hit.span.file);
  if (!list) return std::nullopt;
  const std::span<const lexer::Token> tokens(*list);
  const std::size_t t = connections_token_at(tokens, hit.span.start);
  if (t >= tokens.size()) return std::nullopt;

  // The instance whose connection list holds the hit.
  const auto port_node = [&]() -> std::optional<CheckNode> {
    auto paren = drivers::enclosing_paren(*list, t);
    if (!paren) return std::nullopt;
    // Climbs from the parentheses of a named connection to those of the list. In "m u(.d(x))" the
    // innermost "(" follows ".d", which itself follows a "(", so the climb moves on to the one
    // after u. A method call such as "s.f(x)" does not match, because s stands before the ".".
    for (std::size_t climb = 0; climb < kConnectionClimbs; ++climb) {
      const std::size_t p = *paren;
      if (p < 3 || tokens[p - 1].kind != lexer::TokenKind::Ident || !connections_punct(tokens[p - 2], ".") ||
          !(connections_punct(tokens[p - 3], "(") || connections_punct(tokens[p - 3], ",")))
        break;
      paren = drivers::enclosing_paren(*list, p - 2);
      if (!paren) return std::nullopt;
    }
    if (*paren == 0) return std::nullopt;
    std::size_t n = *paren - 1;
    // Steps back over array dimensions to the instance name: in "u[3:0](" the token before the
    // parenthesis is "]", and the walk ends just before its "[". The outer loop repeats this for
    // further dimensions, and the tests for 0 keep the unsigned index from wrapping.
    while (connections_punct(tokens[n], "]")) {
      int count = 0;
      std::size_t i = n + 1;
      do {
        if (i == 0) return std::nullopt;
        --i;
        if (connections_punct(tokens[i], "]")) ++count;
        if (connections_punct(tokens[i], "[")) --count;
      } while (count > 0);
      if (i == 0) return std::nullopt;
      n = i - 1;
    }
    const InstanceTable& table = connections_instances(walk, hit.unit, hit.span.file);
    // Goes back from the last instance that starts at or before the hit. The right one must reach
    // past the hit and have as its name the very token found before the "(", so parentheses that
    // belong to anything else match no instance.
    auto after = std::upper_bound(table.begin(), table.end(), hit.span.start,
                                  [](std::uint32_t s, const InstanceEntry& e) { return s < e.start; });
    const ast::Ast& ast = *world::unit(walk.world, hit.unit).ast;
    std::optional<ast::ItemId> instance;
    while (after != table.begin()) {
      --after;
      if (after->end >= hit.span.end && ast.items[after->item].name_span == tokens[n].span) {
        instance = after->item;
        break;
      }
    }
    if (!instance) return std::nullopt;
    const ast::Item& inst = ast.items[*instance];
    // A bind directive's plain names are found through its target
    // (`add_implicit_connections`); a hierarchical name of the target is
    // found here.
    const bool bind = (inst.flags & ast::ItemFlags::kBindInstance) != 0;
    if (bind && hit.segment == 0) return std::nullopt;
    const auto place = argument_at(walk.world, tokens, hit.unit, *instance, t);
    if (!place) return std::nullopt;
    if (ranges_have_directive(tokens, place->arguments)) {
      add_note(walk, connections_macro_note(inst.name.view()));
      return std::nullopt;
    }
    const resolve::OptRef definition = resolve::member_scope_of(walk.world, hit.unit, *instance);
    if (!definition || !connections_design_kind(world::item(walk.world, definition->unit, definition->item).kind))
      return std::nullopt;
    const auto binding = port_binding(walk.world, tokens, *definition, place->index, place->range);
    // In ".d(x)" a hit on d names the port and not the connected signal, so it is turned away. In
    // the short form ".d" the expression is that same token, and the hit passes.
    if (!binding || t < binding->first || t >= binding->end) return std::nullopt;
    if (inside_brackets(tokens, {binding->first, binding->end}, t)) return std::nullopt;
    return connection_sites(walk, *definition, binding->port, inst.name.view(), inst.name_span,
                            tokens.subspan(binding->first, binding->end - binding->first), bind ? " (bind)" : "",
                            depth);
  };
  if (auto node = port_node()) return node;
  return connections_covergroup(walk, hit, tokens, t, depth);
}

}  // namespace zandrel::checks
