// Parameter binding: the value of each parameter of a design element where
// it is used, from the defparams that reach the instance, the values written
// at the instance and the declarations' defaults.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "analysis/ide/elab/elab.h"
#include "analysis/ide/instances/instances.h"
#include "analysis/resolve/session.h"
#include "syntax/macro_table.h"
#include "syntax/preproc/preproc.h"

namespace zandrel::elab {

namespace {

// One entry of an instance's parameter value list that binding reads.
struct BindEntry {
  std::optional<std::string> name;  // a named entry; none for an ordered one
  std::vector<Token> tokens;        // its value's tokens, possibly none
};

// `entries` and `read` grow together, one element for each item of the parsed list. An entry that
// was not read still takes its place, because an ordered value finds its parameter by its
// position.
struct BindTargetList {
  std::vector<BindEntry> entries;  // indexed by position in the list
  std::vector<bool> read;          // false for entries of other forms
  // When set, `bind_parameters` applies none of the entries and records an error instead.
  bool has_directive = false;
};

// The entries of a parameter value list parsed from `t`.
BindTargetList bind_entries(const instances::ConnectionList& params, const std::vector<Token>& t) {
  BindTargetList out;
  out.has_directive = params.has_directive;
  for (const instances::ConnectionItem& item : params.items) {
    BindEntry entry;
    bool read = false;
    if (item.kind == instances::ConnectionKind::Named) {
      entry.name = std::string(item.name.view());
      // The value is taken when the parenthesis closes inside the item. Otherwise the entry stays
      // unread and `bind_parameters` passes over it.
      if (item.parenthesis < t.size()) {
        if (const auto close = matching_bracket(t, item.parenthesis); close && *close <= item.end) {
          // Both parentheses are left out, so `.W()` gives an entry that is read but has no
          // tokens. Binding takes that as a request for the default.
          entry.tokens.assign(t.begin() + static_cast<std::ptrdiff_t>(item.parenthesis + 1),
                              t.begin() + static_cast<std::ptrdiff_t>(*close));
          read = true;
        }
      }
    } else if (item.kind == instances::ConnectionKind::Ordered) {
      entry.tokens.assign(t.begin() + static_cast<std::ptrdiff_t>(item.first),
                          t.begin() + static_cast<std::ptrdiff_t>(item.end));
      read = true;
    }
    out.entries.push_back(std::move(entry));
    out.read.push_back(read);
  }
  return out;
}

bool bind_is_punct(const Token& t, std::string_view text) { return t.kind == TokenKind::Punct && t.text == text; }

// The index of the "(" or "[" that opens the bracket closed at `close`.
std::optional<std::size_t> bind_opening(std::span<const Token> t, std::size_t close) {
  const std::string_view shut = t[close].view();
  const std::string_view open = shut == ")" ? "(" : "[";
  long depth = 0;
  // Starts at `close` itself, which brings the depth to 1. In `( a ( b ) )` with `close` 5 the
  // depth goes 1, 2 at index 4, 1 at index 2 and 0 at index 0, the answer. Brackets of the other
  // shape are not counted.
  for (std::size_t i = close + 1; i-- > 0;) {
    if (bind_is_punct(t[i], shut)) ++depth;
    else if (bind_is_punct(t[i], open) && --depth == 0) return i;
  }
  return std::nullopt;
}

// The parameter value list before the instance name at `name` in a run of
// tokens: back over the instances listed before it in the same statement
// (`leaf #(1) a (), b ();`), then the "#(...)" after the element's name.
std::optional<instances::ConnectionList> bind_list_before(const std::vector<Token>& t, std::size_t name) {
  // With `leaf #(1) a (), b ();` and `name` at `b` (index 9), the comma at 8 leads back over `()`
  // to `a` at 5. The token before it is the ")" at 4, whose "(" at 2 follows the "#" at 1, so the
  // list is parsed from 2.
  std::size_t j = name;
  while (j >= 2 && bind_is_punct(t[j - 1], ",")) {
    std::size_t k = j - 2;
    // Steps over the port list and then any array ranges, as in `a [3:0] ()`. An opening bracket
    // at index 0 has nothing before it, and stopping there keeps the unsigned `k` from wrapping.
    while (bind_is_punct(t[k], ")") || bind_is_punct(t[k], "]")) {
      const auto open = bind_opening(t, k);
      if (!open || *open == 0) return std::nullopt;
      k = *open - 1;
    }
    if (t[k].kind != TokenKind::Ident) return std::nullopt;
    j = k;
  }
  if (j < 2 || !bind_is_punct(t[j - 1], ")")) return std::nullopt;
  const auto open = bind_opening(t, j - 1);
  if (!open || *open == 0 || !bind_is_punct(t[*open - 1], "#")) return std::nullopt;
  return instances::parse_connections(t, *open);
}

// The tokens of an instance statement that macros wrote in part or whole
// (`MK(u, 9)`, `leaf `W9 u ();`, `leaf #(`W) u ();`), expanded again from
// the file's text: from the statement's start to its name, widened to the
// whole of every macro use that text overlaps. None when no macro use
// stands there.
std::optional<std::vector<Token>> bind_expanded_statement(const world::World& world, world::ItemRef instance) {
  const world::Unit& unit = world::unit(world, instance.unit);
  const ast::Item& inst = world::item(world, instance.unit, instance.item);
  const Span name = inst.name_span;
  // The search below compares offsets, which means something only within one file, and the
  // expansion needs the file system.
  if (inst.span.file != name.file || !world.vfs) return std::nullopt;
  const vfs::TokenList list = world::file_tokens(world, name.file);
  if (!list) return std::nullopt;
  const std::vector<Token>& t = *list;
  const auto by_start = [](const Token& x, std::uint32_t at) { return x.span.start < at; };
  const auto first = std::lower_bound(t.begin(), t.end(), inst.span.start, by_start);
  const auto last = std::lower_bound(first, t.end(), std::max(name.start, inst.span.start), by_start);
  // Looks one token past `last`, so that a macro use standing exactly at the name's position is
  // seen too. Without a directive token in the run, the caller uses the parsed lists instead.
  const bool through_macro = std::any_of(first, std::min(last + (last != t.end()), t.end()),
                                         [](const Token& x) { return x.kind == TokenKind::Directive; });
  if (!through_macro) return std::nullopt;

  std::uint32_t start = inst.span.start;
  std::uint32_t end = std::max(name.end, inst.span.start);
  // A local table: the unit's outgoing macros, to which the loop adds the definition recorded at
  // each use it takes in.
  MacroTable macros = unit.outgoing_macros;
  bool any = false;
  for (const preproc::MacroUse& use : unit.macro_uses) {
    // Ranges are half-open, so a use that merely touches the text is passed over: with 10 to 30, a
    // use starting at 30 does not count. The test uses the range as widened so far, so an earlier
    // use can bring in a later one.
    if (use.use_span.file != name.file || use.use_span.end <= start || use.use_span.start >= end) continue;
    // One use without a known definition gives up the whole expansion, and `bind_target_list` then
    // falls back to `instance_lists`.
    if (!use.definition) return std::nullopt;
    start = std::min(start, use.use_span.start);
    end = std::max(end, use.use_span.end);
    (void)macro_table::insert(macros, use.definition);
    any = true;
  }
  // The directive token seen above need not belong to a recorded macro use; then there is nothing
  // to expand.
  if (!any) return std::nullopt;
  const auto from = std::lower_bound(t.begin(), t.end(), start, by_start);
  const auto to = std::lower_bound(from, t.end(), end, by_start);
  std::vector<Token> written(from, to);

  static const preproc::IncludeSettings kNoSettings;
  // The settings of the invocation that the unit belongs to. A negative or out-of-range index, or
  // a world without a project, gets default settings.
  const preproc::IncludeSettings& settings =
      world.project && unit.invocation >= 0 &&
              static_cast<std::size_t>(unit.invocation) < world.project->settings.size()
          ? world.project->settings[static_cast<std::size_t>(unit.invocation)]
          : kNoSettings;
  return preproc::expand_tokens(*world.vfs, settings, name.file, std::move(written), std::move(macros),
                                preproc::kMaxExpansionDepth);
}

// The parameter value list written after "#" at the instance; none when
// there is no list.
std::optional<BindTargetList> bind_target_list(const world::World& world, world::ItemRef instance) {
  // Once the statement could be expanded, its tokens alone decide: a name or list not found in
  // them means no list, with no second try through `instance_lists`.
  if (auto expanded = bind_expanded_statement(world, instance)) {
    const ast::Item& inst = world::item(world, instance.unit, instance.item);
    const std::vector<Token>& t = *expanded;
    const auto name = std::find_if(t.begin(), t.end(), [&](const Token& x) {
      return x.kind == TokenKind::Ident && x.span == inst.name_span && x.text == inst.name;
    });
    if (name == t.end()) return std::nullopt;
    const auto params = bind_list_before(t, static_cast<std::size_t>(name - t.begin()));
    if (!params) return std::nullopt;
    return bind_entries(*params, t);
  }
  const auto lists = instances::instance_lists(world, instance.unit, instance.item);
  if (!lists || !lists->params || !lists->tokens) return std::nullopt;
  return bind_entries(*lists->params, *lists->tokens);
}

// A defparam that reaches the instance, ready to evaluate.
struct BindDefparam {
  // None when the value is absent, cannot be read or is empty; the parameter is then undetermined
  // rather than left at its default.
  std::optional<std::vector<Token>> tokens;
  UnitId unit = 0;
  // The environment of the entered instance whose definition holds the defparam, since the value's
  // names are read there and not at the instance being bound.
  ParamEnv env;
};

bool bind_path_matches(std::span<const std::string> segments, std::size_t from, const std::vector<std::string>& path,
                       std::size_t n) {
  // The segments from `from` on must be exactly the first `n` names of `path`. For segments top,
  // u1, u2 with `from` 1 and path u1, u2, W with `n` 2, 1 + 2 equals 3 and both names agree.
  // Checking the length first keeps the loop within `segments`.
  if (from + n != segments.size()) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (segments[from + i] != path[i]) return false;
  return true;
}

// Whether the definition's header holds a parameter port list ("#" after
// its name and package imports).
bool bind_has_header_list(EvalContext& ctx, world::ItemRef definition) {
  const ast::Item& element = world::item(*ctx.world, definition.unit, definition.item);
  const vfs::TokenList list = cached_tokens(ctx, element.name_span.file);
  if (!list) return false;
  const auto name = instances::find_name_token(*list, element.name_span);
  if (!name) return false;
  const std::size_t k = instances::skip_imports(*list, *name);
  return k < list->size() && (*list)[k].kind == TokenKind::Punct && (*list)[k].text == "#";
}

// The type text of a type parameter's value: the token texts joined by
// single blanks.
std::string bind_type_text(std::span<const Token> tokens) {
  std::string out;
  for (const Token& t : tokens) {
    if (!out.empty()) out += ' ';
    out += t.view();
  }
  return out;
}

// Sets the source region to the override's text for a bind directive's
// instance, and restores the previous region on every way out.
class BindRegionGuard {
 public:
  BindRegionGuard(ElabContext& ctx, world::ItemRef instance, std::span<const Token> tokens) : ctx_(ctx) {
    if (!ctx.current_instance || tokens.empty()) return;
    const ast::Item& item = world::item(*ctx.world, instance.unit, instance.item);
    // Other instances keep the region they had. The value of a bind directive's instance stands
    // apart from the scope it binds into, so its text has to be tied to that scope.
    if (!(item.flags & ast::ItemFlags::kBindInstance)) return;
    const Span first = tokens.front().span;
    const Span last = tokens.back().span;
    if (first.file != last.file) return;
    // The region's scope is the current instance's element when the item is an instance and the
    // element is found, else the item itself.
    world::ItemRef scope = *ctx.current_instance;
    if (world::item(*ctx.world, scope.unit, scope.item).kind == ast::ItemKind::Instance)
      if (const resolve::OptRef element = resolve::member_scope_of(*ctx.world, scope.unit, scope.item))
        scope = *element;
    saved_ = ctx.region;
    ctx.region = SourceRegion{scope.unit, scope.item, first.file, first.start, std::max(first.end, last.end)};
    active_ = true;
  }
  ~BindRegionGuard() {
    // If the constructor returned early, `saved_` is empty and assigning it would wipe out a
    // region set further up.
    if (active_) ctx_.region = saved_;
  }
  BindRegionGuard(const BindRegionGuard&) = delete;
  BindRegionGuard& operator=(const BindRegionGuard&) = delete;

 private:
  ElabContext& ctx_;
  std::optional<SourceRegion> saved_;
  bool active_ = false;
};

}  // namespace

// Looks at direct children, in item order, and leaves type parameters out.
std::vector<ast::ItemId> collect_parameters(const world::World& world, UnitId unit, ast::ItemId element) {
  std::vector<ast::ItemId> out;
  const Ast& ast = *world::unit(world, unit).ast;
  for (ast::ItemId child : ast.items.at(element).children) {
    const ast::ItemKind kind = ast.items.at(child).kind;
    if (kind == ast::ItemKind::Parameter || kind == ast::ItemKind::Localparam) out.push_back(child);
  }
  return out;
}

// Also takes type parameters. `bind_parameters` relies on the item order, since each parameter
// sees just those bound before it.
std::vector<ast::ItemId> collect_parameters_and_types(const world::World& world, UnitId unit,
                                                      ast::ItemId element) {
  std::vector<ast::ItemId> out;
  const Ast& ast = *world::unit(world, unit).ast;
  for (ast::ItemId child : ast.items.at(element).children) {
    const ast::ItemKind kind = ast.items.at(child).kind;
    if (kind == ast::ItemKind::Parameter || kind == ast::ItemKind::Localparam ||
        kind == ast::ItemKind::TypeParameter)
      out.push_back(child);
  }
  return out;
}

// Gathers the defparams and the values written at the instance, then binds the parameters in
// declaration order. For one that is not local, a defparam goes before a written value, and that
// before the default. A doubtful source makes the parameter undetermined instead of letting a
// weaker source answer.
BoundParameters bind_parameters(ElabContext& ctx, std::optional<world::ItemRef> instance,
                                world::ItemRef definition, const ParamEnv& env,
                                std::span<const std::string> segments, std::span<const EnteredInstance> entered) {
  const world::World& world = *ctx.world;

  // The defparams that reach the instance.
  boost::unordered_flat_map<std::string, std::vector<BindDefparam>> defparams;
  // Parameter names that a defparam may set from a top design element that was not entered on the
  // way here.
  NameSet unfollowed;
  for (const FollowedDefparam& d : ctx.defparams) {
    if (d.path.empty()) continue;
    // The last name of the path is the parameter; the `n` names before it lead to the instance.
    const std::size_t n = d.path.size() - 1;
    const EnteredInstance* chosen = nullptr;
    // Innermost entry first. The path is read relative to an entered instance of the holder: with
    // segments top, u, an entry at 1 and path u, W, the one remaining segment u matches.
    for (auto it = entered.rbegin(); it != entered.rend(); ++it)
      if (it->definition == d.holder && bind_path_matches(segments, it->segments, d.path, n)) {
        chosen = &*it;
        break;
      }
    if (!chosen) {
      const bool absolute = bind_path_matches(segments, 0, d.path, n);
      const auto writer = std::find_if(entered.rbegin(), entered.rend(),
                                       [&](const EnteredInstance& e) { return e.definition == d.holder; });
      // The holder was entered, but its path does not lead here from there. It still applies when
      // it spells the full path from the first segment, with the innermost entry's environment.
      if (writer != entered.rend()) {
        if (!absolute) continue;
        chosen = &*writer;
      } else {
        if (absolute && ctx.top_design.contains(d.holder)) unfollowed.insert(d.path.back());
        continue;
      }
    }
    BindDefparam applied{std::nullopt, d.unit, chosen->env};
    if (d.value) {
      auto tokens = tokens_of_range(ctx, d.value->first, d.value->second);
      if (tokens && !tokens->empty()) applied.tokens = std::move(tokens);
    }
    // Several defparams for one name are all kept, so that the conflict can be reported below.
    defparams[d.path.back()].push_back(std::move(applied));
  }

  // Without a defparam on the way, the values depend only on the instance,
  // its definition and the names its values read from the environment it
  // is written under: an earlier answer whose names are bound alike here
  // is this one.
  const bool share = instance && shareable(ctx) && defparams.empty() && unfollowed.empty();
  // Unit and item share one number, the unit in the upper half: unit 3 and item 5 give 3 * 2^32 +
  // 5. The zeros for a missing instance are not looked up, because `share` requires an instance.
  const FrameSlot slot{nullptr, (std::uint64_t{definition.unit} << 32) | definition.item,
                       instance ? instance->unit : 0, instance ? instance->item : 0};
  if (share)
    if (const std::shared_ptr<const BoundParameters> known = find_read_memo(ctx.bound_memo, slot, env)) return *known;
  // Must exist before any value is evaluated: the reads it gathers are stored with the answer and
  // decide later whether it can be reused.
  EnvReadLog log(ctx);

  // The values written at the instance.
  boost::unordered_flat_map<std::string, std::vector<Token>> overrides;
  // Does not fail the binding as a whole. It reaches the parameters that have neither a defparam
  // nor a written value of their own.
  std::optional<std::string> override_error;
  if (instance) {
    if (auto list = bind_target_list(world, *instance)) {
      if (list->has_directive) {
        override_error = "a macro in the parameter list";
      } else {
        std::optional<instances::FormalList> formals;
        for (std::size_t k = 0; k < list->entries.size(); ++k) {
          if (!list->read[k]) continue;
          BindEntry& entry = list->entries[k];
          if (entry.name) {
            // A name given twice keeps the later value.
            overrides.insert_or_assign(*entry.name, std::move(entry.tokens));
            continue;
          }
          // Built at the first ordered value and kept for the rest; a list of named values does
          // without it.
          if (!formals) formals = instances::formal_parameters(world, definition.unit, definition.item);
          if (!formals->complete) {
            override_error = "the parameter list of the definition is not known";
          } else if (k >= formals->entries.size()) {
            // With two parameters and three values, `k` is 2 at the third: the error is recorded
            // and the first two values stay.
            override_error = "more values than parameters";
          } else if (const auto& name = formals->entries[k].name) {
            overrides.insert_or_assign(std::string(name->view()), std::move(entry.tokens));
          } else {
            override_error = "the parameter list of the definition is not known";
          }
        }
      }
    }
  }

  const bool header_list = bind_has_header_list(ctx, definition);

  BoundParameters out;
  std::vector<ParamBinding> bindings;
  for (ast::ItemId p : collect_parameters_and_types(world, definition.unit, definition.item)) {
    const ast::Item& item = world::item(world, definition.unit, p);
    const std::string name(item.name.view());
    const world::ItemRef proto = resolve::prototype_of(world, definition.unit, p);
    const DeclarationKey key = resolve::declaration_key(world, proto.unit, proto.item);
    // Built anew for each parameter from the bindings so far. With `A = 2, B = A + 1`, the scope
    // for B already holds A, giving 3.
    const ParamEnv scope = new_environment(bindings, nullptr);
    const bool is_type = item.kind == ast::ItemKind::TypeParameter;
    // Besides localparams, a parameter declared in the body is local when the header has a list:
    // in `module m #(parameter W = 8); parameter D = W * 2;`, D cannot be overridden.
    const bool local = item.kind == ast::ItemKind::Localparam || (item.flags & ast::ItemFlags::kLocalParameterPort) ||
                       (header_list && !(item.flags & ast::ItemFlags::kParameterPort));

    const auto from_default = [&] { return default_value(ctx, definition.unit, p, scope); };
    // Two environments are at work: `scope` belongs to the declaration, `where` to the place the
    // value was written.
    const auto given = [&](std::span<const Token> tokens, UnitId unit, const ParamEnv& where) -> EvalResult {
      return eval_for_declaration(ctx, definition.unit, p, scope, tokens, unit, where);
    };

    // The lambda below changes this before returning; paths that end in the plain default leave it
    // alone.
    ValueOrigin origin = ValueOrigin::Default;
    EvalResult result = [&]() -> EvalResult {
      const auto overridden = overrides.find(name);
      const auto set = defparams.find(name);
      if (local) {
        if (overridden != overrides.end() || set != defparams.end()) {
          origin = ValueOrigin::Override;
          return undetermined("`" + name + "` is local: it cannot be overridden", UndeterminedKind::Cycle);
        }
        origin = ValueOrigin::Local;
        return from_default();
      }
      if (set != defparams.end()) {
        origin = ValueOrigin::Defparam;
        if (set->second.size() > 1) return undetermined("more than one defparam sets it", UndeterminedKind::Cycle);
        if (is_type) return undetermined("a defparam cannot set a type parameter", UndeterminedKind::Cycle);
        const BindDefparam& d = set->second.front();
        if (!d.tokens) return undetermined("the defparam's value", UndeterminedKind::Reason);
        return given(*d.tokens, d.unit, d.env);
      }
      // Comes before the written value because a defparam would win over it, so that value cannot
      // be relied on.
      if (ctx.unfollowed_defparam_names.contains(name) || unfollowed.contains(name)) {
        origin = ValueOrigin::Defparam;
        return undetermined("a defparam with a path this version does not follow may set it",
                            UndeterminedKind::Missing);
      }
      if (overridden != overrides.end()) {
        if (overridden->second.empty()) return from_default();
        origin = ValueOrigin::Override;
        // A type is kept as text and not evaluated: `logic [7:0]` becomes `logic [ 7 : 0 ]`.
        if (is_type) return Type{bind_type_text(overridden->second)};
        // Has to live until the evaluation returns. `instance` is set here, since `overrides` is
        // filled only for an instance.
        BindRegionGuard region(ctx, *instance, overridden->second);
        return given(overridden->second, instance->unit, env);
      }
      if (override_error) {
        origin = ValueOrigin::Override;
        return undetermined(*override_error, UndeterminedKind::Missing);
      }
      return from_default();
    }();

    BoundParameter bound;
    bound.name = name;
    bound.kind = is_type ? ParameterKind::Type : local ? ParameterKind::Localparam : ParameterKind::Parameter;
    bound.origin = origin;
    if (result) {
      bound.value = format_value(*result);
    } else {
      bound.why = result.why().reason;
      bound.state = result.why().kind;
    }
    out.params.push_back(std::move(bound));
    // Failed results are bound too, so a later parameter that reads this one finds the failure.
    // `result` is moved from here, hence `bound` is filled first.
    bindings.push_back(ParamBinding{key, std::move(result)});
  }
  out.env = intern_frame(ctx, new_environment(std::move(bindings), nullptr));
  if (share) store_read_memo(ctx.bound_memo, slot, log.reads, env, std::make_shared<const BoundParameters>(out));
  return out;
}

}  // namespace zandrel::elab
