// Item-level constructs that connect names rather than declare storage:
// continuous assignments, bind directives, modports, package export lists
// and the default disable condition.
#include <algorithm>
#include <string>

#include "base/panic.h"
#include "syntax/parser/parser.h"

namespace zandrel::parser {

using ast::CheckSection;
using ast::ContextKind;
using ast::ItemFlags;
using lexer::Token;
using lexer::TokenKind;

namespace {

// Installs a context override until the end of the scope.
class ContextOverride {
 public:
  ContextOverride(Parser& p, Context context) : p_(p), saved_(p.context_override) { p.context_override = context; }
  ~ContextOverride() { p_.context_override = saved_; }
  ContextOverride(const ContextOverride&) = delete;
  ContextOverride& operator=(const ContextOverride&) = delete;

 private:
  Parser& p_;
  Context saved_;
};

// A hierarchical name at the cursor: its dotted text without selects, its
// names with their selects, and the row of its names.
struct BindPathName {
  std::string text;
  std::vector<ast::BindSegment> segments;
  ast::ReferencePath row;
};

BindPathName bind_path_name(Parser& p) {
  BindPathName out;
  for (auto& step : parse_hierarchical_name(p)) {
    if (!out.text.empty()) out.text += '.';
    out.text += step.name.view();
    out.row.segments.push_back(step.segment);
    ast::BindSegment segment;
    segment.name = step.name;
    segment.indices = std::move(step.select_spans);
    std::string written;
    for (std::size_t k = 0; k < step.select_tokens.size(); ++k) {
      const Token& t = step.select_tokens[k];
      if (k > 0 && (t.flags & (lexer::NEWLINE_BEFORE | lexer::SPACE_BEFORE))) written += ' ';
      written += t.view();
    }
    segment.index_text = SmallStr(written);
    out.segments.push_back(std::move(segment));
  }
  return out;
}

// Records the row of a bind directive's target or instance path.
void push_bind_path(Parser& p, BindPathName& path, std::uint32_t kind) {
  if (path.row.segments.empty()) return;
  path.row.context = kind;
  path.row.scope = current_scope(p);
  p.ast.references.push_back(std::move(path.row));
}

// Gives the rows a bind directive recorded since `first` their kinds: the
// target and instance paths keep theirs, the bound element's name is a
// kind 10 row, the named ports and parameters stay those of the instances
// they name; every other name is in a connection or a parameter value and
// is seen from the bind target. Without an instance, everything but the
// paths is a kind 10 row without owner.
void retag_bind_rows(Parser& p, ReferenceId first, ItemId scope, ItemId first_item) {
  std::vector<ItemId> instances;
  std::vector<ReferenceId> types;
  for (ItemId id = first_item; id < p.ast.items.size(); ++id) {
    const ast::Item& item = p.ast.items[id];
    if (item.kind != ItemKind::Instance || item.parent != scope || !(item.flags & ItemFlags::kBindInstance)) continue;
    instances.push_back(id);
    if (item.declared_type && item.declared_type->has_reference()) types.push_back(item.declared_type->reference);
  }
  const auto is_instance = [&](std::uint32_t owner) {
    return std::find(instances.begin(), instances.end(), owner) != instances.end();
  };
  auto& refs = p.ast.references;
  for (std::size_t r = first; r < refs.size(); ++r) {
    ast::ReferencePath& row = refs[r];
    switch (row.context) {
      case ContextKind::kBindTarget:
        row.owner = instances.empty() ? 0 : instances.front();
        continue;
      case ContextKind::kBindInstancePath:
        continue;
      case ContextKind::kNamedPort:
      case ContextKind::kNamedParameter:
        if (is_instance(row.owner)) continue;
        break;
      default:
        break;
    }
    const bool type = std::find(types.begin(), types.end(), r) != types.end();
    if (instances.empty() || type) {
      row.context = ContextKind::kRandomizeTarget;
      row.owner = 0;
    } else {
      row.context = ContextKind::kBindConnection;
      row.owner = instances.front();
    }
  }
}

// A port item of the current modport with the given direction.
ItemId new_port(Parser& p, const Token& name, ast::Direction direction) {
  const ItemId id = new_item(p, ItemKind::Port, &name, name.span);
  checked_at(p.ast.items, id).direction = direction;
  return id;
}

// The "(...)" port list of a modport, cursor on "(".
void parse_modport_ports(Parser& p, ItemId modport) {
  advance(p);  // "("
  ast::Direction direction = ast::Direction::None;
  while (!at_eof(p) && !at_punct(p, ')')) {
    const Token& t = current(p);
    if (const ast::Direction d = port_direction(p); d != ast::Direction::None) {
      if (d == ast::Direction::ConstRef) advance(p);
      advance(p);
      direction = d;
    } else if (is_keyword(t, "import") || is_keyword(t, "export")) {
      advance(p);
      direction = ast::Direction::None;
      if (at_keyword(p, "function") || at_keyword(p, "task"))
        parse_subroutine(p, ItemFlags::kPrototype, current(p).span);
    } else if (is_keyword(t, "clocking")) {
      advance(p);  // the clocking block's name is read as a port
    } else if (is_punct(t, ".") && peek(p).kind == TokenKind::Ident) {
      advance(p);
      const Token& name = current(p);
      advance(p);
      new_port(p, name, direction);
      parse_paren_expression(p, ContextKind::kPlain);
    } else if (t.kind == TokenKind::Ident) {
      advance(p);
      new_port(p, t, direction);
      // The port names a signal of the interface that holds the modport.
      const ReferenceId row = push_name_row(p, t, ContextKind::kLenient);
      p.ast.references[row].scope = checked_at(p.ast.items, modport).parent;
    } else {
      advance(p);
    }
  }
  if (at_punct(p, ')')) {
    advance(p);
  } else {
    expect_punct(p, ")");
  }
}

}  // namespace

void parse_continuous_assign(Parser& p) {
  ExprStops lhs;
  lhs.comma = true;
  lhs.equals = true;
  lhs.declaration = true;
  ExprStops rhs;
  rhs.comma = true;
  rhs.declaration = true;
  for (;;) {
    const Span start = current(p).span;
    const std::size_t first_token = p.pos;
    const ReferenceId first_reference = reference_count(p);
    parse_expression(p, lhs, ContextKind::kLenient, 0);
    classify_index_references(p, first_token, first_reference);
    if (at_punct(p, '=')) {
      ast::TargetList targets = top_level_references(p, first_token, p.pos, first_reference, reference_count(p));
      const ReferenceId target = targets.size() == 1 ? targets[0] : ast::kNoReference;
      record_assignment(p, ast::AssignmentKind::Continuous, start, std::move(targets));
      advance(p);
      const ReferenceId first_value = reference_count(p);
      {
        PatternTypeGuard typed(p, pattern_place(ast::PatternOrigin::Row, target));
        parse_expression(p, rhs, ContextKind::kPlain, 0);
      }
      // A hierarchical name on the right may reach into a design that is not
      // part of this unit.
      auto& refs = p.ast.references;
      for (std::size_t r = first_value; r < refs.size(); ++r) {
        if (refs[r].segments.size() > 1 && refs[r].context == ContextKind::kPlain)
          refs[r].context = ContextKind::kLenient;
      }
    }
    const Token& t = current(p);
    if (is_punct(t, ",")) {
      advance(p);
      continue;
    }
    if (is_punct(t, ";")) {
      advance(p);
      return;
    }
    if (at_eof(p)) return;
    if (at_declaration_start(p)) {
      syntax_error_str(p, end_of_previous(p), "Expected ';'");
      return;
    }
    if (t.kind == TokenKind::Keyword && (lexer::is_end_keyword(t.view()) || is_item_start_keyword(t.view()))) return;
    advance(p);
  }
}

void parse_bind(Parser& p) {
  // No name of the directive is resolved from this scope: the override
  // marks the names scanned meanwhile, and `retag_bind_rows` gives every
  // row its kind on the way out.
  const ReferenceId first_reference = reference_count(p);
  const ItemId scope = current_scope(p);
  const auto first_item = static_cast<ItemId>(p.ast.items.size());
  struct Retag {
    Parser& p;
    ReferenceId first;
    ItemId scope;
    ItemId first_item;
    ~Retag() { retag_bind_rows(p, first, scope, first_item); }
  } retag{p, first_reference, scope, first_item};
  ContextOverride bind_context(p, Context{ContextKind::kRandomizeTarget, 0});
  advance(p);  // "bind"
  if (current(p).kind != TokenKind::Ident) {
    parse_expressions_to_semicolon(p, ContextKind::kLenient);
    return;
  }
  BindPathName target = bind_path_name(p);
  std::vector<SmallStr> paths;
  std::vector<std::vector<ast::BindSegment>> segments;
  const bool listed = at_punct(p, ':');
  push_bind_path(p, target, ContextKind::kBindTarget);
  if (listed) {
    advance(p);
    for (;;) {
      BindPathName path = bind_path_name(p);
      paths.emplace_back(path.text);
      segments.push_back(std::move(path.segments));
      push_bind_path(p, path, ContextKind::kBindInstancePath);
      if (!at_punct(p, ',')) break;
      advance(p);
    }
  } else {
    paths.emplace_back(target.text);
    segments.push_back(std::move(target.segments));
  }

  if (current(p).kind != TokenKind::Ident) {
    parse_expressions_to_semicolon(p, ContextKind::kLenient);
    return;
  }
  parse_declarators(p, ItemKind::Variable, 0, current(p).span);
  for (ItemId id = first_item; id < p.ast.items.size(); ++id) {
    ast::Item& item = p.ast.items[id];
    if (item.kind != ItemKind::Instance || item.parent != scope) continue;
    item.flags |= ItemFlags::kBindInstance;
    if (listed) item.flags |= ItemFlags::kBindInstanceList;
    p.ast.bind_targets.push_back(ast::BindTarget{SmallStr(target.text), id});
    p.ast.bind_instances.push_back(ast::BindInstances{paths, id, segments});
  }
}

void parse_modport(Parser& p) {
  advance(p);  // "modport"
  for (;;) {
    const Token& name = current(p);
    if (name.kind != TokenKind::Ident) {
      expect_punct(p, ";");
      return;
    }
    const ItemId modport = new_item(p, ItemKind::Modport, &name, name.span);
    advance(p);
    push_scope(p, modport);
    if (at_punct(p, '(')) parse_modport_ports(p, modport);
    pop_scope(p);
    close_span(p, modport);
    if (!at_punct(p, ',')) break;
    advance(p);
  }
  expect_punct(p, ";");
}

void parse_export(Parser& p) {
  advance(p);  // "export"
  if (current(p).kind == TokenKind::String) {
    // «export "DPI-C" [c_name =] function name;» declares nothing the tree
    // keeps, but names a subroutine of the scope.
    advance(p);
    if (current(p).kind == TokenKind::Ident && is_punct(peek(p), "=")) {
      advance(p);
      advance(p);
    }
    if (is_keyword(current(p), "function") || is_keyword(current(p), "task")) {
      advance(p);
      if (current(p).kind == TokenKind::Ident) push_name_row(p, current(p), ContextKind::kPlain);
    }
    skip_past_semicolon(p);
    return;
  }
  for (;;) {
    const Token& package = current(p);
    const bool named = package.kind == TokenKind::Ident;
    if (!named && !at_punct(p, '*')) {
      skip_past_semicolon(p);
      return;
    }
    advance(p);
    if (!is_punct(current(p), "::")) {
      skip_past_semicolon(p);
      return;
    }
    advance(p);
    const Token* member = nullptr;
    if (current(p).kind == TokenKind::Ident) {
      member = &current(p);
      advance(p);
    } else if (at_punct(p, '*')) {
      advance(p);
    }
    if (named) {
      push_package_rows(p, package, member);
    }
    ast::Import record;
    record.package = named ? package.text.small() : SmallStr("*");
    if (member) record.member = member->text;
    record.span = package.span;
    checked_at(p.ast.items, current_scope(p)).extras().exports.push_back(std::move(record));
    if (!at_punct(p, ',')) break;
    advance(p);
  }
  expect_punct(p, ";");
}

void parse_default_disable(Parser& p) {
  const Span start = current(p).span;
  advance(p);  // "default"
  advance(p);  // "disable"
  advance(p);  // "iff"
  const std::uint32_t before = reference_count(p);
  parse_expressions_to_semicolon(p, ContextKind::kLenient);
  ast::CheckRow row;
  row.sections.push_back(CheckSection{before, ast::SectionRole::DisableIff, reference_count(p)});
  row.start = start;
  row.end = prev_span(p);
  row.scope = current_scope(p);
  row.form = ast::CheckForm::Declaration;
  row.kind = ast::CheckKind::DefaultDisable;
  p.ast.checks.push_back(std::move(row));
}

}  // namespace zandrel::parser
