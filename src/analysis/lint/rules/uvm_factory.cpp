// The UVM factory registration rules: a registration macro that does not
// fit its class (uvm-registration-mismatch), a registered class whose
// constructor the factory cannot call (factory-incompatible-constructor) and
// a concrete UVM class that is not registered (uvm-class-not-registered).
#include <algorithm>

#include <fmt/format.h>

#include "analysis/ide/views/views.h"
#include "analysis/lint/facts/facts.h"
#include "analysis/lint/rules/rules.h"
#include "analysis/lint/rules/util.h"
#include "analysis/resolve/session.h"
#include "syntax/macro_table.h"

namespace zandrel::rules {

namespace {

using lexer::Token;
using lexer::TokenKind;

// These two texts are the reasons handed to count_unknown and count_unknown_at when a check cannot
// decide. All three checks in the file use both, so one cause is spelled the same way in each
// rule.
constexpr std::string_view kFactoryRepeated = "repeated inclusion";
constexpr std::string_view kFactoryAncestry = "class ancestry";

// The order of the parts is fixed: family, then "abstract_", then "param_", then "utils", then
// "_begin". A component with param and begin gives uvm_component_param_utils_begin. An abstract
// object with param gives uvm_object_abstract_param_utils. Names carry no backtick, because one
// caller also looks the result up in the macro table.
std::string factory_macro_name(bool component, bool abstract, bool param, bool begin) {
  return fmt::format("uvm_{}_{}{}utils{}", component ? "component" : "object", abstract ? "abstract_" : "",
                     param ? "param_" : "", begin ? "_begin" : "");
}

std::string_view factory_name(const world::World& w, world::ItemRef r) { return world::item(w, r.unit, r.item).name.view(); }

lint::RelatedLocation factory_class_location(const world::World& w, world::ItemRef cls) {
  return {world::item(w, cls.unit, cls.item).name_span, fmt::format("class {}", factory_name(w, cls))};
}

// The last identifier of the Ident/"::" run after the macro's "(".
std::optional<std::size_t> factory_macro_argument(std::span<const Token> tokens, Span name_span) {
  // The token at the start of the span is the macro name, so its argument list has to open at the
  // very next token. The bounds test also covers a lookup that ran past the last token.
  const std::size_t at = facts::first_token_at(tokens, name_span.start);
  if (at + 1 >= tokens.size()) return std::nullopt;
  const Token& open = tokens[at + 1];
  if (open.kind != TokenKind::Punct || open.text != "(") return std::nullopt;
  std::optional<std::size_t> last;
  // The run ends at the first token that is neither an identifier nor "::". For (pkg::my_item) the
  // result is my_item, and for (my_item#(T)) the scan stops at "#" and still gives my_item. A list
  // that starts with anything else leaves `last` empty.
  for (std::size_t i = at + 2; i < tokens.size(); ++i) {
    if (tokens[i].kind == TokenKind::Ident) {
      last = i;
    } else if (!(tokens[i].kind == TokenKind::Punct && tokens[i].text == "::")) {
      break;
    }
  }
  return last;
}

// The key belongs to whatever prototype_of returns for the item, not to the item itself. The
// mismatch check compares two of these keys, so both sides have to come through here.
world::DeclKey factory_prototype_key(const world::World& w, world::ItemRef r) {
  const world::ItemRef proto = resolve::prototype_of(w, r.unit, r.item);
  return resolve::declaration_key(w, proto.unit, proto.item);
}

// Offsets mean something only within one file, so the files are compared first. Both ends are
// inclusive: a span contains itself.
bool factory_contains(Span outer, Span inner) {
  return outer.file == inner.file && inner.start >= outer.start && inner.end <= outer.end;
}

// Runs its tests in a fixed order (wrong class, wrong family, missing param, missing abstract) and
// returns after the first finding, so one macro use gets at most one report. Each later test
// builds its suggestion on what the earlier ones have settled.
void factory_mismatch_use(lint::LintContext& context, const facts::RegistrationMacro& reg) {
  const world::World& w = *context.world;
  const preproc::MacroUse& use = *reg.use;
  const std::string_view macro = use.name.view();
  const facts::ClassAncestry& ancestry = *facts::class_ancestry(w, reg.cls.unit, reg.cls.item);
  const std::string_view class_name = factory_name(w, reg.cls);
  const std::vector<Token>& tokens = context.facts->tokens;

  std::optional<world::ItemRef> named;
  if (const std::optional<std::size_t> arg = factory_macro_argument(tokens, use.span)) {
    if (std::optional<world::ItemRef> r = views::resolve_reference_at(w, context.unit, tokens[*arg].span)) {
      // The macro argument may name a typedef of the class, so the typedef is followed before the
      // kind is tested. Following it can yield nothing, which is why `r` is tested again. Only a
      // class ends up in `named`.
      if (world::item(w, r->unit, r->item).kind == ast::ItemKind::Typedef) r = resolve::follow_typedef(w, r->unit, r->item);
      if (r && world::item(w, r->unit, r->item).kind == ast::ItemKind::Class) named = r;
    }
  }
  // An argument that cannot be resolved is counted as unknown but does not end the function. The
  // tests below depend on the enclosing class, not on the argument, so they can still report.
  if (!named) {
    count_unknown_at(context, "unresolved macro argument", use.use_span);
  } else if (factory_prototype_key(w, *named) != factory_prototype_key(w, reg.cls)) {
    const std::string_view other = factory_name(w, *named);
    report_with(context, "other-class", use.use_span,
                fmt::format("`{} registers class {}, but it is written in class {}: the factory will create {} where "
                            "{} is asked for",
                            macro, other, class_name, other, class_name),
                {factory_class_location(w, reg.cls)});
    return;
  }

  const std::optional<facts::UvmRootKind> root = ancestry.root();
  // Without a known root the class can be called neither a component nor an object, so the
  // remaining tests are given up and the use is counted as unknown.
  if (!root) {
    count_unknown_at(context, kFactoryAncestry, use.use_span);
    return;
  }
  if (*root == facts::UvmRootKind::None || *root == facts::UvmRootKind::Port) return;
  const bool is_component = *root == facts::UvmRootKind::Component;
  // The suggestion swaps only the family and keeps the other parts of the macro: a component
  // registered with uvm_object_param_utils is told to use uvm_component_param_utils.
  if (is_component != reg.component) {
    const std::string suggestion = factory_macro_name(is_component, reg.abstract, reg.param, reg.begin);
    const std::string message =
        is_component ? fmt::format("{} is a component but is registered with `{}: use `{}", class_name, macro, suggestion)
                     : fmt::format("{} is an object, not a component, but is registered with `{}: use `{}", class_name,
                                   macro, suggestion);
    report_with(context, "family", use.use_span, message, {factory_class_location(w, reg.cls)},
                {facts::registration_fix(use.span, suggestion, true)});
    return;
  }
  // The test works in one direction only. A parameterized class under a macro without param is
  // reported, while a param macro on a class without parameters passes silently.
  if (!reg.param && ancestry.parameterized) {
    const std::string suggestion = factory_macro_name(reg.component, reg.abstract, true, reg.begin);
    report_with(context, "param", use.use_span,
                fmt::format("{} is parameterized but `{} registers it by name: use `{} (parameterized classes are "
                            "registered by type)",
                            class_name, macro, suggestion),
                {factory_class_location(w, reg.cls)}, {facts::registration_fix(use.span, suggestion, false)});
    return;
  }
  if (!reg.abstract && ancestry.is_virtual) {
    const std::string suggestion = factory_macro_name(reg.component, true, reg.param, reg.begin);
    // The abstract macro is suggested only when the unit has it defined and the definition lies in
    // a UVM library file. Otherwise the advice would name a macro the project may not have, so the
    // function returns without a finding or an unknown count.
    const MacroDefPtr def = macro_table::get(world::unit(w, context.unit).outgoing_macros, suggestion);
    const std::shared_ptr<const facts::ProjectFacts> project = facts::project_facts(w);
    if (!def || project->uvm_files.empty() || !project->uvm_files.contains(def->site.file)) return;
    report_with(context, "abstract", use.use_span,
                fmt::format("{} is a virtual class: register it with `{} (the factory cannot construct it)",
                            class_name, suggestion),
                {factory_class_location(w, reg.cls)});
  }
}

// One argument of a constructor header: whether it has a default.
struct FactoryHeader {
  // Entries follow the order of the header. An empty vector means that new takes no arguments,
  // which callers must keep apart from a header that could not be read.
  std::vector<bool> defaults;  // one entry per argument
};

// The arguments of the constructor whose name starts at `name.start`; none
// when the header cannot be read.
std::optional<FactoryHeader> factory_read_header(const lint::LintContext& context, Span name) {
  std::span<const Token> tokens;
  // `tokens` may point into the list held here, so `other` has to live as long as the scan does.
  vfs::TokenList other;
  if (name.file == context.file) {
    tokens = context.facts->tokens;
  } else {
    other = world::file_tokens(*context.world, name.file);
    if (!other) return std::nullopt;
    tokens = *other;
  }
  const std::size_t at = facts::first_token_at(tokens, name.start);
  // The token must start exactly at the name. A neighbouring token would make the scan read some
  // other argument list.
  if (at >= tokens.size() || tokens[at].span.start != name.start) return std::nullopt;
  FactoryHeader header;
  // A constructor written without parentheses, as in "function new;", is readable and has no
  // arguments, so this returns an empty header and not none.
  if (at + 1 >= tokens.size() || !(tokens[at + 1].kind == TokenKind::Punct && tokens[at + 1].text == "("))
    return header;
  // The scan begins on the "(" itself, which raises the depth to 1, so depth 1 means directly
  // inside the argument list. For (int a = f(1, 2), int b) the comma inside f sits at depth 2 and
  // splits nothing, and the result is {true, false}.
  int depth = 0;
  bool has_tokens = false;
  bool has_default = false;
  for (std::size_t i = at + 1; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    // A directive inside the header could change which arguments are compiled, so the header
    // counts as unreadable.
    if (t.kind == TokenKind::Directive) return std::nullopt;
    // Only one-character punctuation can steer the scan. An operator such as "==" leaves `c` at
    // '\0' and is not mistaken for the "=" of a default.
    const bool one = t.kind == TokenKind::Punct && t.text.size() == 1;
    const char c = one ? t.view()[0] : '\0';
    if (c == '(' || c == '[' || c == '{') {
      if (depth >= 1) has_tokens = true;
      ++depth;
      continue;
    }
    if (c == ')' || c == ']' || c == '}') {
      --depth;
      if (depth == 0) {
        // The last argument has no comma after it, so it is added here. The `has_tokens` test
        // keeps "new()" at zero arguments instead of one.
        if (has_tokens) header.defaults.push_back(has_default);
        return header;
      }
      has_tokens = true;
      continue;
    }
    if (depth == 1 && c == ',') {
      header.defaults.push_back(has_default);
      has_tokens = false;
      has_default = false;
      continue;
    }
    if (depth == 1 && c == '=') has_default = true;
    if (t.kind != TokenKind::Eof) has_tokens = true;
  }
  return std::nullopt;
}

// Works out which arguments the constructor takes, then compares them with the way the factory
// would call it. That call depends on the macro's family and, for objects, on whether
// UVM_OBJECT_DO_NOT_NEED_CONSTRUCTOR is defined.
void factory_constructor_use(lint::LintContext& context, const facts::RegistrationMacro& reg,
                             const std::vector<Span>& new_macros) {
  const world::World& w = *context.world;
  const preproc::MacroUse& use = *reg.use;
  // The factory does not construct a class registered as abstract, so its constructor does not
  // matter. This comes before the repeated inclusion test, so such a registration adds no unknown
  // count either.
  if (reg.abstract) return;
  if (context.facts->repeated_inclusion) {
    count_unknown(context, kFactoryRepeated);
    return;
  }
  const ast::Item& cls = world::item(w, reg.cls.unit, reg.cls.item);
  const std::string_view class_name = cls.name.view();
  const facts::ClassAncestry& ancestry = *facts::class_ancestry(w, reg.cls.unit, reg.cls.item);
  const std::optional<facts::UvmRootKind> root = ancestry.root();
  if (!root) {
    count_unknown_at(context, kFactoryAncestry, cls.name_span);
    return;
  }
  if (*root != facts::UvmRootKind::Object && *root != facts::UvmRootKind::Component) return;
  // A class that contains one of the collected UVM macros gets its constructor from that macro, so
  // there is no header to judge.
  if (cls.span.file == context.file &&
      std::any_of(new_macros.begin(), new_macros.end(), [&](Span s) { return factory_contains(cls.span, s); }))
    return;

  const ast::Ast& ast = *world::unit(w, reg.cls.unit).ast;
  std::optional<ast::ItemId> constructor;
  for (ast::ItemId id : ast::lookup(ast, reg.cls.item, "new"))
    if (ast.items[id].kind == ast::ItemKind::Function) {
      constructor = id;
      break;
    }

  Span span = cls.name_span;
  std::string subject;
  std::vector<bool> defaults;
  // With no constructor `defaults` stays empty, just as for an explicit new(), and the finding is
  // placed on the class name instead of the constructor name.
  if (!constructor) {
    subject = fmt::format("{} has no constructor; its implicit new()", class_name);
  } else {
    const ast::Item& ctor = ast.items[*constructor];
    // A constructor that comes from a macro has no header of its own in the file's tokens, so the
    // result is unknown and not a finding.
    if ((ctor.flags & ast::ItemFlags::kNotInSource) != 0 || facts::in_macro_use(w, reg.cls.unit, ctor.name_span)) {
      count_unknown_at(context, "macro", ctor.name_span);
      return;
    }
    const std::optional<FactoryHeader> header = factory_read_header(context, ctor.name_span);
    if (!header) {
      count_unknown(context, "constructor header");
      return;
    }
    defaults = header->defaults;
    span = ctor.name_span;
    subject = fmt::format("the constructor of {}", class_name);
  }
  std::vector<lint::RelatedLocation> related{{use.use_span, fmt::format("registered with `{}", use.name.view())}};
  // The start is clamped to the size, so the range is valid even for a short list, and an empty
  // range counts as true. With {false, false, true}, starting at 2 looks at the third entry only.
  const auto all_default_from = [&](std::size_t first) {
    return std::all_of(defaults.begin() + static_cast<std::ptrdiff_t>(std::min(first, defaults.size())),
                       defaults.end(), [](bool d) { return d; });
  };
  if (reg.component) {
    // The factory passes exactly two arguments, so there must be at least two, and those beyond
    // them need defaults. (string name, uvm_component parent) passes. A third argument without a
    // default is reported, and so is a constructor with a single argument.
    if (defaults.size() >= 2 && all_default_from(2)) return;
    report_with(context, "component", span,
                fmt::format("{} cannot be called as new(name, parent), which is how the factory creates a component: "
                            "declare `function new(string name, uvm_component parent)`",
                            subject),
                std::move(related));
    return;
  }
  if (macro_table::get(world::unit(w, context.unit).outgoing_macros, "UVM_OBJECT_DO_NOT_NEED_CONSTRUCTOR")) {
    // The factory passes nothing in this mode, so a constructor without arguments, or no
    // constructor at all, is accepted here although the test further down would report it.
    if (all_default_from(0)) return;
    report_with(context, "object", span,
                fmt::format("{} cannot be called as new(), which is how the factory creates an object with "
                            "UVM_OBJECT_DO_NOT_NEED_CONSTRUCTOR: give every argument a default value",
                            subject),
                std::move(related));
    return;
  }
  // Both call forms must work: at least one argument has to exist to take the name, and every
  // argument needs a default for new(). {true} passes, {true, false} is told to add defaults, and
  // {} is told to declare a constructor.
  if (!defaults.empty() && all_default_from(0)) return;
  const std::string hint = defaults.empty() ? fmt::format("declare `function new(string name = \"{}\")`", class_name)
                                            : std::string("give every argument a default value");
  report_with(context, "object", span,
              fmt::format("{} cannot be called as both new() and new(name), which is how the factory creates an "
                          "object: {}",
                          subject, hint),
              std::move(related));
}

}  // namespace

void check_uvm_registration_mismatch(lint::LintContext& context) {
  const resolve::session_guard session(*context.world);
  const world::Unit& unit = world::unit(*context.world, context.unit);
  for (const facts::RegistrationMacro& reg : facts::registration_macros(context, unit)) {
    // Tested inside the loop, so the unknown count rises once per registration and a file without
    // registrations adds nothing.
    if (context.facts->repeated_inclusion) {
      count_unknown(context, kFactoryRepeated);
      continue;
    }
    factory_mismatch_use(context, reg);
  }
}

void check_factory_incompatible_constructor(lint::LintContext& context) {
  const resolve::session_guard session(*context.world);
  const world::Unit& unit = world::unit(*context.world, context.unit);
  const std::shared_ptr<const facts::ProjectFacts> project = facts::project_facts(*context.world);
  std::vector<Span> new_macros;
  // Only uses whose definition lies in a UVM library file are collected. A project macro with the
  // same name may expand to something else and must not excuse a class.
  for (const preproc::MacroUse& use : unit.macro_uses)
    if (use.span.file == context.file && (use.name == "uvm_object_new" || use.name == "uvm_component_new") &&
        use.definition && project->uvm_files.contains(use.definition->site.file))
      new_macros.push_back(use.span);
  for (const facts::RegistrationMacro& reg : facts::registration_macros(context, unit))
    factory_constructor_use(context, reg, new_macros);
}

// Collects the keys of the registered classes first, then walks the unit's items for concrete UVM
// classes whose key is not among them. A class that might be registered in a way the rule cannot
// see is counted as unknown instead of reported.
void check_uvm_class_not_registered(lint::LintContext& context) {
  if (context.facts->repeated_inclusion) {
    count_unknown(context, kFactoryRepeated);
    return;
  }
  const world::World& w = *context.world;
  const resolve::session_guard session(w);
  const world::Unit& unit = world::unit(w, context.unit);
  const std::shared_ptr<const facts::ProjectFacts> project = facts::project_facts(w);
  std::vector<world::DeclKey> registered;
  for (const facts::RegistrationMacro& reg : facts::registration_macros(context, unit))
    registered.push_back(resolve::declaration_key(w, reg.cls.unit, reg.cls.item));
  const ast::Ast& ast = *unit.ast;
  for (ast::ItemId id = 0; id < ast.items.size(); ++id) {
    const ast::Item& cls = ast.items[id];
    // The unit's item list can also hold classes from other files, and these are passed over here.
    if (cls.kind != ast::ItemKind::Class || cls.name_span.file != context.file) continue;
    if ((cls.flags & (ast::ItemFlags::kVirtual | ast::ItemFlags::kNotInSource)) != 0) continue;
    // The step is taken after the cheap filters, so only candidate classes use up the budget. A
    // refused step ends the whole check.
    if (!context.step()) return;
    const facts::ClassAncestry& ancestry = *facts::class_ancestry(w, context.unit, id);
    const std::optional<facts::UvmRootKind> root = ancestry.root();
    if (!root) {
      count_unknown_at(context, kFactoryAncestry, cls.name_span);
      continue;
    }
    if (*root != facts::UvmRootKind::Object && *root != facts::UvmRootKind::Component) continue;
    const world::DeclKey key = resolve::declaration_key(w, context.unit, id);
    if (std::find(registered.begin(), registered.end(), key) != registered.end()) continue;
    // A class can also be registered by hand, with a typedef of a registry class named type_id.
    // Such a typedef counts as registration, while another kind of item with that name does not.
    const std::span<const ast::ItemId> type_ids = ast::lookup(ast, id, "type_id");
    if (std::any_of(type_ids.begin(), type_ids.end(),
                    [&](ast::ItemId t) { return ast.items[t].kind == ast::ItemKind::Typedef; }))
      continue;
    // A macro used inside the class may expand to a registration. That is ruled out only for
    // macros known to come from the UVM library, so one with no known definition, or any macro at
    // all when no library files are known, makes the answer unknown.
    const bool project_macro = std::any_of(unit.macro_uses.begin(), unit.macro_uses.end(), [&](const preproc::MacroUse& u) {
      if (!factory_contains(cls.span, u.span)) return false;
      return !u.definition || project->uvm_files.empty() || !project->uvm_files.contains(u.definition->site.file);
    });
    if (project_macro) {
      count_unknown_at(context, "macro", cls.name_span);
      continue;
    }
    // A parameterized component gives uvm_component_param_utils, and a plain object gives
    // uvm_object_utils.
    const std::string suggestion =
        fmt::format("uvm_{}_{}utils", *root == facts::UvmRootKind::Component ? "component" : "object",
                    ancestry.parameterized ? "param_" : "");
    report_with(context, std::nullopt, cls.name_span,
                fmt::format("{} is not registered with the factory: add `{}({})", cls.name.view(), suggestion,
                            cls.name.view()));
  }
}

void UvmRegistrationMismatchRule::check(lint::LintContext& context) const { check_uvm_registration_mismatch(context); }
void FactoryIncompatibleConstructorRule::check(lint::LintContext& context) const {
  check_factory_incompatible_constructor(context);
}
void UvmClassNotRegisteredRule::check(lint::LintContext& context) const { check_uvm_class_not_registered(context); }

}  // namespace zandrel::rules
