// The name census: every identifier token written in active code, sorted
// into declaration names, reference names and the rest. The rest is grouped
// by the construct around each token (the innermost item of the syntax tree
// and the tokens on either side), and each group is either explained by a
// rule of `kCensusRules` (a name the language gives no declaration, or a
// construct whose names another change makes references) or left
// unexplained: a use of a declaration that navigation, references and
// rename cannot see. A name of a reference that resolves to nothing (a
// member after "." that its type does not have, or whose type is not known)
// is no reference either: it counts in groups of its own, by why it names
// nothing.
#include <algorithm>
#include <map>
#include <tuple>

#include <fmt/format.h>

#include "analysis/ide/brackets.h"
#include "analysis/ide/diagnostics/diagnostics.h"
#include "analysis/ide/reference.h"
#include "analysis/resolve/resolve.h"
#include "analysis/world/world.h"
#include "server/check/check.h"
#include "server/check/fuzz/fuzz.h"
#include "syntax/lexer.h"

namespace zandrel::check {

namespace {

// A stretch of a file that names something: a reference site or a
// declaration's name.
struct CensusName {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  friend auto operator<=>(const CensusName&, const CensusName&) = default;
};

// A reference site that resolves to nothing, with the reason of its group.
struct CensusUnresolved {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::string_view reason;
  friend bool operator<(const CensusUnresolved& a, const CensusUnresolved& b) {
    return std::tie(a.start, a.end) < std::tie(b.start, b.end);
  }
};

// The reasons of unresolved names, by the segment and what comes before it.
constexpr std::string_view kUnresolvedName = "unresolved: name not found";
constexpr std::string_view kUnresolvedKnownMember = "unresolved: member of a known type not found";
constexpr std::string_view kUnresolvedUnknownMember = "unresolved: member of an unknown type";
constexpr std::string_view kUnresolvedAfterUnresolved = "unresolved: member after a name not found";
// Not a gap: the language gives these names and declares them nowhere.
constexpr std::string_view kBuiltinMember =
    "built-in: a method of an array, a string, an enum, an event, a class (randomize and its kin) or a "
    "covergroup, or a name such as this or option; no declaration";

// What every unit that reads a file says about it.
struct CensusFacts {
  std::vector<CensusName> names;              // resolved sites and declaration names, sorted
  std::vector<CensusUnresolved> unresolved;   // sites that resolve to nothing, sorted
  std::vector<std::vector<Span>> inactive;  // per reading unit: its inactive and protected ranges
  std::vector<Span> macro_uses;             // a use from its name to its closing parenthesis
  // The items whose construct lies in the file: (start, end, kind).
  std::vector<std::tuple<std::uint32_t, std::uint32_t, ast::ItemKind>> items;
};

bool census_inside(const Span& range, std::uint32_t start, std::uint32_t end) {
  return range.start <= start && end <= range.end;
}

// Directives whose whole line is theirs (`define and its continued body,
// `include "f", `timescale 1ns/1ps, ...) and those that take one name.
bool census_line_directive(std::string_view name) {
  static constexpr std::string_view kWords[] = {"define",  "include",        "timescale",          "default_nettype",
                                                "pragma",  "line",           "begin_keywords",     "unconnected_drive",
                                                "protect", "undefineall"};
  return std::find(std::begin(kWords), std::end(kWords), name) != std::end(kWords);
}

bool census_name_directive(std::string_view name) {
  return name == "ifdef" || name == "ifndef" || name == "elsif" || name == "undef";
}

// How a neighbouring token shows in a group's context: keywords and
// punctuation as written, the other kinds by kind.
std::string census_neighbour_form(const lexer::Token* token) {
  if (token == nullptr) return "|";
  switch (token->kind) {
    case TokenKind::Ident:
      return "name";
    case TokenKind::SysIdent:
      return "$name";
    case TokenKind::Number:
      return "number";
    case TokenKind::String:
      return "string";
    case TokenKind::Directive:
      return "`macro";
    default:
      return std::string(token->view());
  }
}

// Where one unnamed token stands, as the rules read it.
struct CensusPlace {
  const lexer::Token* before = nullptr;  // the token before, in the file
  const lexer::Token* second_before = nullptr;  // the token before that
  const lexer::Token* after = nullptr;   // the token after
  bool in_attribute = false;             // between "(*" and "*)"
  bool after_attribute = false;          // the first name after an attribute's "*)"
  bool in_macro_arguments = false;       // inside the parentheses of a macro use
  bool in_bins_head = false;             // after `bins` (and its kin), before its "="
  bool in_pattern = false;               // directly inside an assignment pattern's braces
  const lexer::Token* list_owner = nullptr;  // the token before the "(" of the list around it
  ast::ItemKind construct = ast::ItemKind::CompilationUnit;
};

bool census_is(const lexer::Token* token, std::string_view text) {
  return token != nullptr && (token->kind == TokenKind::Punct || token->kind == TokenKind::Keyword) &&
         token->view() == text;
}

// `.name(` as an argument of its own: directly after the list's "(" or a ",".
bool census_named_argument(const CensusPlace& p) {
  return census_is(p.before, ".") && census_is(p.after, "(") &&
         (census_is(p.second_before, "(") || census_is(p.second_before, ","));
}

// One rule: the reason it gives and the places it explains.
struct CensusRule {
  std::string_view reason;
  bool (*matches)(const CensusPlace&);
};

constexpr CensusRule kCensusRules[] = {
    // `(* full_case, parallel_case *)`: attribute names belong to tools, not
    // to any declaration of the code.
    {"attribute name: names a tool's attribute, no declaration",
     [](const CensusPlace& p) { return p.in_attribute; }},
    // `sub u ((* async *) .a_i (x))`.
    {"owned elsewhere: named connection after an attribute",
     [](const CensusPlace& p) { return p.after_attribute && census_is(p.before, "."); }},
    // `bins low = {[0:3]};`: a bin is declared, but the tree keeps no item
    // for it; code names a bin only in `binsof`.
    {"bin name: declares a coverage bin, which has no item of its own",
     [](const CensusPlace& p) {
       return census_is(p.before, "bins") || census_is(p.before, "illegal_bins") || census_is(p.before, "ignore_bins");
     }},
    // `bins others[Width] = ...`.
    {"owned elsewhere: size of a bins array", [](const CensusPlace& p) { return p.in_bins_head; }},
    // `'{data: 1, tag: t}`.
    {"owned elsewhere: member key of an assignment pattern",
     [](const CensusPlace& p) { return p.in_pattern && census_is(p.after, ":"); }},
    // `override = new(.orig_type(t), ...)`: the constructor of the class
    // the assignment's target is typed by; `new` is no name that resolves.
    {"left: named argument of a constructor call (new is not resolved to its class's constructor)",
     [](const CensusPlace& p) { return census_named_argument(p) && census_is(p.list_owner, "new"); }},
    // `obj.add(x, .with_phase(p))` where navigation finds no subroutine with
    // that argument (a binding of a known one is a declaration's name): the
    // callee is not known, or the name is misspelt.
    {"unresolved: named argument of a call whose subroutine or argument is not known",
     [](const CensusPlace& p) { return census_named_argument(p); }},
    // A macro argument the expansion does not place as a name of code (it is
    // stringified, pasted into another name or dropped): the name exists only
    // in the macro's text.
    {"macro argument: not expanded into a name of code",
     [](const CensusPlace& p) { return p.in_macro_arguments; }},
};

// The reason the first matching rule gives; empty when none matches.
std::string_view census_reason(const CensusPlace& place) {
  for (const CensusRule& rule : kCensusRules)
    if (rule.matches(place)) return rule.reason;
  return {};
}

// The innermost item around [start, end): the one with the shortest construct.
ast::ItemKind census_construct(const CensusFacts& facts, std::uint32_t start, std::uint32_t end) {
  ast::ItemKind kind = ast::ItemKind::CompilationUnit;
  std::uint32_t best = UINT32_MAX;
  for (const auto& [s, e, k] : facts.items) {
    if (s <= start && end <= e && e - s < best) {
      best = e - s;
      kind = k;
    }
  }
  return kind;
}

bool census_named(const CensusFacts& facts, const lexer::Token& token) {
  // Names are single tokens, so few entries at most can start at or before
  // the token and still reach over it.
  auto it = std::upper_bound(facts.names.begin(), facts.names.end(),
                             CensusName{token.span.start, UINT32_MAX});
  for (int walked = 0; it != facts.names.begin() && walked < 8; ++walked) {
    --it;
    if (it->start <= token.span.start && token.span.end <= it->end) return true;
  }
  return false;
}

// What navigation finds at the token beyond the index's names (an end label
// that repeats its item's name): a reference or a declaration's name over it.
bool census_navigable(const world::World& world, FileId file, const lexer::Token& token) {
  const std::optional<ide::ReferenceAt> at = ide::reference_at(world, file, token.span.start);
  if (!at || !(std::holds_alternative<ide::Reference>(*at) || std::holds_alternative<ide::DeclarationName>(*at)))
    return false;
  const Span span = ide::span_of(*at);
  return span.file == file && span.start <= token.span.start && token.span.end <= span.end;
}

// The reason of the unresolved site that is the token, if it is one.
std::string_view census_unresolved(const CensusFacts& facts, const lexer::Token& token) {
  const auto it = std::lower_bound(facts.unresolved.begin(), facts.unresolved.end(),
                                   CensusUnresolved{token.span.start, token.span.end, {}});
  if (it == facts.unresolved.end() || it->start != token.span.start || it->end != token.span.end) return {};
  return it->reason;
}

// Why segment `segment` of a row names nothing, given what its segments
// denote (`answers`, one per segment).
std::string_view census_unresolved_reason(const world::World& world, world::UnitId unit, const ast::ReferencePath& row,
                                          const std::vector<resolve::OptRef>& answers, std::size_t segment) {
  const ast::Segment& name = row.segments[segment];
  const std::string_view text = name.text.view();
  if (segment == 0) return diagnostics::is_builtin_name(text) ? kBuiltinMember : kUnresolvedName;
  if (segment > answers.size() || !answers[segment - 1]) {
    // The members of a built-in name that nothing resolves (`option.per_instance`).
    const bool none_before = std::none_of(answers.begin(), answers.begin() + std::min(segment, answers.size()),
                                          [](const resolve::OptRef& a) { return a.has_value(); });
    return none_before && diagnostics::is_builtin_name(row.segments[0].text.view()) ? kBuiltinMember
                                                                                      : kUnresolvedAfterUnresolved;
  }
  const world::ItemRef previous = *answers[segment - 1];
  const ast::Item& before = world::item(world, previous.unit, previous.item);
  if (name.separator == ast::kSeparatorScope) {
    if (before.kind == ast::ItemKind::Package || resolve::is_class_kind(before.kind)) return kUnresolvedKnownMember;
    if (before.kind == ast::ItemKind::Typedef && resolve::follow_typedef(world, previous.unit, previous.item))
      return kUnresolvedKnownMember;
  }
  const resolve::RowScope found = resolve::row_member_scope_checked(world, unit, row, segment - 1);
  if (name.separator == ast::kSeparatorDot) {
    // An array's own method, where not every unpacked dimension is selected.
    if (row.segments[segment - 1].selects <
        resolve::dimension_count(world, previous.unit, previous.item) + found.bound_dimensions)
      return kBuiltinMember;
    // A member of what a type keyword declares (a string's `len`, an
    // event's `triggered`, the result of a call of a function returning a
    // string); a subroutine named without its call has no members.
    const bool subroutine = before.kind == ast::ItemKind::Function || before.kind == ast::ItemKind::Task;
    if (before.declared_type && !before.declared_type->has_reference() && !before.declared_type->has_inline_type() &&
        (!subroutine || row.segments[segment - 1].called))
      return kBuiltinMember;
  }
  if (name.called && diagnostics::is_builtin_class_method(text)) return kBuiltinMember;
  if (!found.scope || found.guessed) return kUnresolvedUnknownMember;
  const ast::ItemKind kind = world::item(world, found.scope->unit, found.scope->item).kind;
  // An enum's own methods (`state.name()`).
  constexpr std::string_view kEnumMethods[] = {"first", "last", "next", "prev", "num", "name"};
  if (kind == ast::ItemKind::Enum && std::find(std::begin(kEnumMethods), std::end(kEnumMethods), text) !=
                                         std::end(kEnumMethods))
    return kBuiltinMember;
  if (kind == ast::ItemKind::Covergroup && diagnostics::is_builtin_covergroup_method(text)) return kBuiltinMember;
  return kUnresolvedKnownMember;
}

// Sorts the sites of one unit's index entry into `facts`: those that
// resolve as navigation resolves them are names, the others unresolved.
void census_sites(const world::World& world, const world::Unit& unit, FileId file, const world::FileIndex& entry,
                  CensusFacts& facts) {
  const std::vector<ast::ReferencePath>& rows = unit.ast->references;
  boost::unordered_flat_map<std::uint32_t, std::vector<resolve::OptRef>> by_row;
  for (const world::RefSite& site : entry.sites) {
    if (site.reference >= rows.size() || site.segment() >= rows[site.reference].segments.size()) continue;
    const ast::ReferencePath& row = rows[site.reference];
    auto it = by_row.find(site.reference);
    if (it == by_row.end()) {
      std::vector<resolve::OptRef> answers;
      if (row.segments.size() == 1)
        answers.push_back(resolve::resolve_path(world, unit.id, row, 0));
      else
        answers = resolve::resolve_path_segments(world, unit.id, site.reference);
      it = by_row.emplace(site.reference, std::move(answers)).first;
    }
    const std::vector<resolve::OptRef>& answers = it->second;
    bool found = site.segment() < answers.size() && answers[site.segment()].has_value();
    // Navigation answers a few more: a name in generic code through the
    // classes its specialisations bind, a clocking item by itself, a path
    // through generate branches by what the instances' branches give it.
    if (!found)
      found = !ide::declarations_of(world, ide::Reference{unit.id, site.reference, site.span_in(file), site.segment()}).empty();
    if (found) {
      facts.names.push_back({site.start, site.end()});
    } else {
      facts.unresolved.push_back(
          {site.start, site.end(), census_unresolved_reason(world, unit.id, row, answers, site.segment())});
    }
  }
}

bool census_active(const CensusFacts& facts, const lexer::Token& token) {
  if (facts.inactive.empty()) return true;
  for (const std::vector<Span>& ranges : facts.inactive) {
    const bool skipped = std::any_of(ranges.begin(), ranges.end(), [&](const Span& r) {
      return census_inside(r, token.span.start, token.span.end);
    });
    if (!skipped) return true;
  }
  return false;
}

boost::unordered_flat_map<FileId, CensusFacts, ast::IdHash> census_facts(const world::World& world) {
  boost::unordered_flat_map<FileId, CensusFacts, ast::IdHash> facts;
  const resolve::session_guard session(world);
  for (const world::SharedUnit& unit : world.units) {
    if (!unit || unit->kind == world::UnitKind::BuiltIn || !unit->ast) continue;
    for (const FileId file : unit->read_files) {
      std::vector<Span>& ranges = facts[file].inactive.emplace_back();
      for (const Span& r : unit->inactive_ranges)
        if (r.file == file) ranges.push_back(r);
      for (const Span& r : unit->protected_ranges)
        if (r.file == file) ranges.push_back(r);
    }
    if (unit->file_index) {
      for (const auto& [file, entry] : *unit->file_index) {
        CensusFacts& f = facts[file];
        census_sites(world, *unit, file, entry, f);
        for (const ast::ItemId id : entry.named) {
          const Span& name = unit->ast->items[id].name_span;
          if (name.file == file) f.names.push_back({name.start, name.end});
        }
      }
    }
    for (const ast::Item& item : unit->ast->items)
      if (auto it = facts.find(item.span.file); it != facts.end())
        it->second.items.emplace_back(item.span.start, item.span.end, item.kind);
    for (const preproc::MacroUse& use : unit->macro_uses)
      if (auto it = facts.find(use.use_span.file); it != facts.end()) it->second.macro_uses.push_back(use.use_span);
  }
  for (auto& [file, f] : facts) {
    std::sort(f.names.begin(), f.names.end());
    std::stable_sort(f.unresolved.begin(), f.unresolved.end());
  }
  return facts;
}

}  // namespace

NameCensus name_census(const world::World& world) {
  NameCensus census;
  const auto facts = census_facts(world);
  const std::string root = world.project ? world.project->root : std::string();
  std::map<std::tuple<std::string, std::string, std::string>, CensusGroup> groups;

  std::vector<std::pair<std::string, FileId>> files;
  for (const FileId file : world::compiled_files(world)) {
    std::string path = world::store_path(world, file);
    if (!world::is_builtin_path(path)) files.emplace_back(std::move(path), file);
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return path_less(a.first, b.first); });

  for (const auto& [path, file] : files) {
    const auto found = facts.find(file);
    const vfs::TokenList tokens = world::file_tokens(world, file);
    if (found == facts.end() || !tokens) continue;
    const CensusFacts& f = found->second;
    bool in_attribute = false;
    bool after_attribute = false;
    bool skip_line = false;
    bool skip_name = false;
    bool bins_head = false;
    std::vector<bool> patterns;  // per open brace: whether it opens an assignment pattern
    for (std::size_t i = 0; i < tokens->size(); ++i) {
      const lexer::Token& t = (*tokens)[i];
      if ((t.flags & lexer::NEWLINE_BEFORE) != 0) skip_line = false;
      if (skip_line) continue;
      if (t.kind == TokenKind::Directive) {
        skip_line = census_line_directive(t.view());
        skip_name = census_name_directive(t.view());
        continue;
      }
      if (skip_name) {
        skip_name = false;
        if (t.kind == TokenKind::Ident) continue;
      }
      const lexer::Token* before = i > 0 ? &(*tokens)[i - 1] : nullptr;
      if (census_is(&t, "(*") && !census_is(before, "@")) {
        in_attribute = true;
        continue;
      }
      if (census_is(&t, "*)") && in_attribute) {
        in_attribute = false;
        after_attribute = true;
        continue;
      }
      if (census_is(&t, "bins") || census_is(&t, "illegal_bins") || census_is(&t, "ignore_bins")) bins_head = true;
      if (census_is(&t, "=") || census_is(&t, ";")) bins_head = false;
      if (census_is(&t, "{")) patterns.push_back(census_is(before, "'"));
      if (census_is(&t, "}") && !patterns.empty()) patterns.pop_back();
      if (t.kind != TokenKind::Ident) {
        if (!census_is(&t, ".")) after_attribute = false;
        continue;
      }
      if (!census_active(f, t)) continue;
      ++census.identifiers;
      const bool was_after_attribute = after_attribute;
      after_attribute = false;
      if (census_named(f, t)) continue;
      const std::string_view unresolved = census_unresolved(f, t);
      if (unresolved.empty() && census_navigable(world, file, t)) continue;

      CensusPlace place;
      place.before = before;
      place.second_before = i > 1 ? &(*tokens)[i - 2] : nullptr;
      place.after = i + 1 < tokens->size() ? &(*tokens)[i + 1] : nullptr;
      place.in_attribute = in_attribute;
      place.after_attribute = was_after_attribute;
      place.in_macro_arguments = std::any_of(f.macro_uses.begin(), f.macro_uses.end(),
                                             [&](const Span& use) { return census_inside(use, t.span.start, t.span.end); });
      place.in_bins_head = bins_head;
      place.in_pattern = !patterns.empty() && patterns.back();
      place.construct = census_construct(f, t.span.start, t.span.end);
      if (census_named_argument(place))
        if (const auto open = ide::open_bracket_before(*tokens, i); open && open->opener > 0)
          place.list_owner = &(*tokens)[open->opener - 1];

      const std::string construct(ast::kind_name(place.construct));
      const std::string context =
          fmt::format("{} _ {}", census_neighbour_form(place.before), census_neighbour_form(place.after));
      const std::string reason(unresolved.empty() ? census_reason(place) : unresolved);
      CensusGroup& group = groups[{construct, context, reason}];
      if (group.count == 0) {
        group.construct = construct;
        group.context = context;
        group.reason = reason;
        group.sample = fmt::format("{} ({})", fuzz::location_text(world, file, t.span.start, root, path), t.view());
      }
      ++group.count;
      ++census.unnamed;
      CensusUnresolvedCounts& u = census.unresolved;
      if (unresolved == kUnresolvedName) ++u.names;
      else if (unresolved == kUnresolvedKnownMember) ++u.known_type_members;
      else if (unresolved == kUnresolvedUnknownMember) ++u.unknown_type_members;
      else if (unresolved == kUnresolvedAfterUnresolved) ++u.after_unresolved;
      else if (unresolved == kBuiltinMember) ++census.builtin_names;
    }
  }
  for (auto& [key, group] : groups) {
    if (group.reason.empty()) ++census.unexplained_groups;
    census.groups.push_back(std::move(group));
  }
  std::stable_sort(census.groups.begin(), census.groups.end(),
                   [](const CensusGroup& a, const CensusGroup& b) { return a.count > b.count; });
  return census;
}

std::string census_text(const NameCensus& census) {
  std::string text = fmt::format("census: {} identifiers, {} neither declaration nor reference, {} groups, "
                                 "{} unexplained\n",
                                 census.identifiers, census.unnamed, census.groups.size(), census.unexplained_groups);
  for (const CensusGroup& group : census.groups)
    text += fmt::format("{:>7} {} [{}] {} | {}\n", group.count, group.construct, group.context,
                        group.reason.empty() ? "UNEXPLAINED" : group.reason, group.sample);
  const CensusUnresolvedCounts& u = census.unresolved;
  text += fmt::format("census: {} unresolved: {} names not found, {} members of a known type not found, "
                      "{} members of an unknown type, {} members after a name not found; {} built-in names\n",
                      u.total(), u.names, u.known_type_members, u.unknown_type_members, u.after_unresolved,
                      census.builtin_names);
  return text;
}

void print_census(const world::World& world, std::FILE* out) {
  const std::string text = census_text(name_census(world));
  std::fwrite(text.data(), 1, text.size(), out);
}

}  // namespace zandrel::check
