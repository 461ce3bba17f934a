#include "analysis/ide/semantic_tokens.h"

#include <algorithm>
#include <optional>
#include <tuple>

#include <boost/unordered/unordered_flat_map.hpp>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "analysis/resolve/resolve.h"

namespace zandrel::ide {

namespace {

std::uint32_t legend_index(TokenType type) { return static_cast<std::uint32_t>(type); }

// The declaration names [first, last) of the unit's index entry for the
// file, with the references that follow them in the same count: positions
// from `entry.named.size()` on are the entry's reference sites. A row of
// several segments is resolved once for all its sites.
void add_names_and_references(const world::World& world, const world::Unit& unit, const world::FileIndex& entry,
                              const span::LineIndex& index, std::string_view text, std::size_t first,
                              std::size_t last, std::vector<AbsoluteToken>& out) {
  const std::size_t names = entry.named.size();
  for (std::size_t k = first; k < std::min(last, names); ++k) {
    const ast::ItemId id = entry.named[k];
    const auto token = semantic_token_type(world, unit.id, id);
    if (!token) continue;
    const Span& name = world::item(world, unit.id, id).name_span;
    token_pieces(index, text, name.start, name.end, legend_index(token->type),
                 token->modifiers | TokenModifier::kDeclaration, out);
  }
  boost::unordered_flat_map<std::uint32_t, std::vector<resolve::OptRef>> by_row;
  const std::vector<ast::ReferencePath>& rows = unit.ast->references;
  for (std::size_t k = std::max(first, names); k < last; ++k) {
    const world::RefSite& site = entry.sites[k - names];
    if (site.reference >= rows.size()) continue;
    const ast::ReferencePath& row = rows[site.reference];
    if (site.segment >= row.segments.size()) continue;
    resolve::OptRef found;
    if (row.segments.size() == 1) {
      found = resolve::resolve_path(world, unit.id, row, 0);
    } else {
      auto it = by_row.find(site.reference);
      if (it == by_row.end())
        it = by_row.emplace(site.reference, resolve::resolve_path_segments(world, unit.id, site.reference)).first;
      if (site.segment < it->second.size()) found = it->second[site.segment];
    }
    if (!found) continue;
    const auto token = semantic_token_type(world, found->unit, found->item);
    if (!token) continue;
    token_pieces(index, text, site.span.start, site.span.end, legend_index(token->type), token->modifiers, out);
  }
}

// Names and references in one range; a file with many of them (a netlist)
// in ranges on the pool's threads, each in a resolve session of its own (no
// answer depends on another), their tokens joined after (the encoding sorts
// them).
void add_all_names_and_references(const world::World& world, const world::Unit& unit,
                                  const world::FileIndex& entry, const span::LineIndex& index,
                                  std::string_view text, const TokenRanges& split, TokenParts& out) {
  const std::size_t count = entry.named.size() + entry.sites.size();
  if (count < split.from_count || split.per_range == 0) {
    add_names_and_references(world, unit, entry, index, text, 0, count, out.emplace_back());
    return;
  }
  const std::size_t per_range = split.per_range;
  const std::size_t ranges = (count + per_range - 1) / per_range;
  const std::size_t first = out.size();
  out.resize(first + ranges);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(std::size_t{0}, ranges, [&](std::size_t r) {
      const resolve::session_guard range_session(world);
      add_names_and_references(world, unit, entry, index, text, r * per_range, std::min(count, (r + 1) * per_range),
                               out[first + r]);
    });
  });
}

void add_preprocessor_tokens(const world::Unit& unit, FileId file, const span::LineIndex& index,
                             std::string_view text, std::vector<AbsoluteToken>& out) {
  // A use is coloured over its name only: its arguments hold names of their own.
  for (const preproc::MacroUse& use : unit.macro_uses)
    if (use.span.file == file)
      token_pieces(index, text, use.span.start, use.span.end, legend_index(TokenType::Macro), 0, out);
  for (const MacroDefPtr& def : unit.macro_defs)
    if (def && def->site.file == file)
      token_pieces(index, text, def->site.start, def->site.end, legend_index(TokenType::Macro),
                   TokenModifier::kDeclaration, out);
  for (const Span& inactive : unit.inactive_ranges)
    if (inactive.file == file)
      token_pieces(index, text, inactive.start, inactive.end, legend_index(TokenType::Comment), 0, out);
}

}  // namespace

namespace {

bool token_before(const AbsoluteToken& a, const AbsoluteToken& b) {
  return std::tie(a.line, a.character, a.length, a.type, a.modifiers) <
         std::tie(b.line, b.character, b.length, b.type, b.modifiers);
}

// The parts' tokens in order, read as one list, to `emit` in the relative
// encoding: at one start only the first stays, and a token that starts
// before the end of the last one emitted on its line is dropped.
//
// The names, the references and the preprocessor's tokens each come in text
// order, nearly always: the list falls into a few ordered runs, which are
// merged as they are read, and each part is let go of once all its tokens
// are taken (a netlist's are tens of megabytes). A list of more runs is
// joined and sorted. Tokens equal in every field are alike, so neither way
// needs to be stable.
// A token's place in the parts.
struct Place {
  std::size_t part = 0;
  std::size_t at = 0;
  friend bool operator==(const Place&, const Place&) = default;
};

template <class Emit>
void encode_parts(TokenParts& parts, Emit&& emit) {
  constexpr std::size_t kMergedRuns = 16;
  std::vector<Place> starts;
  const AbsoluteToken* prior = nullptr;
  for (std::size_t p = 0; p < parts.size() && starts.size() <= kMergedRuns; ++p)
    for (std::size_t i = 0; i < parts[p].size() && starts.size() <= kMergedRuns; ++i) {
      if (!prior || token_before(parts[p][i], *prior)) starts.push_back(Place{p, i});
      prior = &parts[p][i];
    }
  if (starts.size() > kMergedRuns) {
    std::size_t total = 0;
    for (const std::vector<AbsoluteToken>& part : parts) total += part.size();
    std::vector<AbsoluteToken> joined;
    joined.reserve(total);
    for (std::vector<AbsoluteToken>& part : parts) {
      joined.insert(joined.end(), part.begin(), part.end());
      std::vector<AbsoluteToken>().swap(part);
    }
    std::sort(joined.begin(), joined.end(), token_before);
    parts.clear();
    parts.push_back(std::move(joined));
    starts.assign(1, Place{0, 0});
  }

  // Each run reads from its start to the next run's start.
  struct Run {
    Place next;
    Place end;
  };
  std::vector<Run> runs;
  for (std::size_t r = 0; r < starts.size(); ++r)
    runs.push_back(Run{starts[r], r + 1 < starts.size() ? starts[r + 1] : Place{parts.size(), 0}});
  std::vector<std::size_t> left(parts.size());
  for (std::size_t p = 0; p < parts.size(); ++p) left[p] = parts[p].size();
  // Past the end of a part to the next token of the run, never past the
  // run's end: the part there may be let go of already.
  const auto settle = [&](Run& run) {
    while (!(run.next == run.end) && run.next.at >= parts[run.next.part].size()) run.next = Place{run.next.part + 1, 0};
  };
  for (Run& run : runs) settle(run);

  std::optional<AbsoluteToken> last;
  std::optional<AbsoluteToken> previous;
  for (;;) {
    Run* from = nullptr;
    for (Run& run : runs)
      if (!(run.next == run.end) && (!from || token_before(parts[run.next.part][run.next.at],
                                                           parts[from->next.part][from->next.at])))
        from = &run;
    if (!from) break;
    const std::size_t part = from->next.part;
    const AbsoluteToken t = parts[part][from->next.at];
    ++from->next.at;
    settle(*from);
    if (--left[part] == 0) std::vector<AbsoluteToken>().swap(parts[part]);

    const bool same_start = previous && previous->line == t.line && previous->character == t.character;
    previous = t;
    if (same_start) continue;
    if (last && last->line == t.line && t.character < last->character + last->length) continue;
    if (!last)
      emit(t.line, t.character, t.length, t.type, t.modifiers);
    else if (last->line == t.line)
      emit(0, t.character - last->character, t.length, t.type, t.modifiers);
    else
      emit(t.line - last->line, t.character, t.length, t.type, t.modifiers);
    last = t;
  }
}

std::size_t token_count(const TokenParts& parts) {
  std::size_t total = 0;
  for (const std::vector<AbsoluteToken>& part : parts) total += part.size();
  return total;
}

std::vector<EncodedToken> encoded_list(TokenParts parts) {
  std::vector<EncodedToken> out;
  out.reserve(token_count(parts));
  encode_parts(parts, [&out](std::uint32_t line, std::uint32_t start, std::uint32_t length, std::uint32_t type,
                             std::uint32_t modifiers) { out.push_back({line, start, length, type, modifiers}); });
  return out;
}

}  // namespace

std::vector<EncodedToken> encode_semantic_tokens(std::vector<AbsoluteToken> tokens) {
  TokenParts parts;
  parts.push_back(std::move(tokens));
  return encoded_list(std::move(parts));
}

std::vector<EncodedToken> encode_semantic_token_parts(TokenParts parts) { return encoded_list(std::move(parts)); }

std::vector<AbsoluteToken> decode_semantic_tokens(std::span<const EncodedToken> encoded) {
  std::vector<AbsoluteToken> out;
  out.reserve(encoded.size());
  std::uint32_t line = 0;
  std::uint32_t character = 0;
  for (const EncodedToken& e : encoded) {
    line += e.delta_line;
    character = e.delta_line == 0 ? character + e.delta_start : e.delta_start;
    out.push_back({line, character, e.length, e.token_type, e.token_modifiers});
  }
  return out;
}

namespace {

// The file's tokens in parts, unencoded.
TokenParts semantic_token_parts(const world::World& world, FileId file, const TokenRanges& split) {
  TokenParts parts;
  const world::SharedSourceFile source = world::source_file(world, file);
  if (!source || !source->text) return parts;
  const std::optional<world::UnitId> unit_id = world::unit_of_file(world, file);
  if (!unit_id) return parts;
  const world::Unit* unit = world::present_unit(world, *unit_id);
  if (!unit) return parts;
  const std::string_view text = *source->text;
  const span::LineIndex& index = world::init_line_index(*source);

  if (unit->file_index && unit->ast) {
    if (auto it = unit->file_index->find(file); it != unit->file_index->end())
      add_all_names_and_references(world, *unit, it->second, index, text, split, parts);
  }
  add_preprocessor_tokens(*unit, file, index, text, parts.emplace_back());
  return parts;
}

}  // namespace

std::vector<EncodedToken> semantic_tokens(const world::World& world, FileId file, const TokenRanges& split) {
  const resolve::session_guard session(world);
  return encoded_list(semantic_token_parts(world, file, split));
}

std::vector<std::uint32_t> semantic_tokens_flat(const world::World& world, FileId file, const TokenRanges& split) {
  const resolve::session_guard session(world);
  TokenParts parts = semantic_token_parts(world, file, split);
  std::vector<std::uint32_t> out;
  out.reserve(5 * token_count(parts));
  encode_parts(parts, [&out](std::uint32_t line, std::uint32_t start, std::uint32_t length, std::uint32_t type,
                             std::uint32_t modifiers) {
    out.insert(out.end(), {line, start, length, type, modifiers});
  });
  return out;
}

namespace {

using ast::ItemKind;
using F = ast::ItemFlags;

std::string_view type_text(const ast::Item& item) {
  return item.declared_type ? item.declared_type->text.view() : std::string_view();
}

}  // namespace

std::optional<SemanticToken> semantic_token_of(const ast::Item& item, bool member) {
  using T = TokenType;
  const auto has = [&](std::uint32_t flag) { return (item.flags & flag) != 0; };
  const auto token = [](T type, std::uint32_t modifiers = 0) { return SemanticToken{type, modifiers}; };
  switch (item.kind) {
    case ItemKind::CompilationUnit:
    case ItemKind::Config:
    case ItemKind::GenerateBlock:
    case ItemKind::Block:
      return std::nullopt;
    case ItemKind::Module:
    case ItemKind::Program:
    case ItemKind::Checker:
    case ItemKind::Primitive:
      return token(T::Module);
    case ItemKind::Interface:
    case ItemKind::InterfaceClass:
    case ItemKind::Modport:
      return token(T::Interface);
    case ItemKind::Package:
      return token(T::Namespace);
    case ItemKind::Class:
    case ItemKind::Covergroup:
      return token(T::Class);
    case ItemKind::Function:
    case ItemKind::Task:
      return token(member || has(F::kOutOfBlock) ? T::Method : T::Function,
                   has(F::kStatic) ? TokenModifier::kStatic : 0);
    case ItemKind::Variable: {
      if (!member) return token(T::Variable, has(F::kConst) ? TokenModifier::kReadonly : 0);
      std::uint32_t mods = 0;
      if (has(F::kStatic)) mods |= TokenModifier::kStatic;
      if (has(F::kConst)) mods |= TokenModifier::kReadonly;
      return token(T::Property, mods);
    }
    case ItemKind::Net:
    case ItemKind::Instance:
    case ItemKind::Let:
    case ItemKind::Genvar:
      return token(T::Variable, has(F::kConst) ? TokenModifier::kReadonly : 0);
    case ItemKind::Port:
      return token(T::Parameter, TokenModifier::kPort);
    case ItemKind::Parameter:
    case ItemKind::Localparam:
      return token(T::Variable, TokenModifier::kReadonly);
    case ItemKind::TypeParameter:
      return token(T::TypeParameter);
    case ItemKind::Typedef: {
      const std::string_view text = type_text(item);
      if (text.starts_with("enum")) return token(T::Enum);
      if (text.starts_with("struct") || text.starts_with("union")) return token(T::Struct);
      return token(has(F::kForward) ? T::Class : T::Type);
    }
    case ItemKind::Struct:
      return token(T::Struct);
    case ItemKind::Enum:
      return token(T::Enum);
    case ItemKind::EnumItem:
      return token(T::EnumMember, TokenModifier::kReadonly);
    case ItemKind::Field:
    case ItemKind::Coverpoint:
    case ItemKind::Cross:
    case ItemKind::ClockingBlock:
      return token(T::Property);
    case ItemKind::Argument:
      return token(T::Parameter);
    case ItemKind::Constraint:
    case ItemKind::Property:
    case ItemKind::Sequence:
      return token(T::Event);
  }
  return std::nullopt;
}

std::optional<SemanticToken> semantic_token_type(const world::World& world, world::UnitId unit, ast::ItemId item) {
  const world::Unit& u = world::unit(world, unit);
  const ast::Item& it = world::item(world, unit, item);
  bool member = false;
  if (it.has_parent() && it.parent < u.ast->items.size()) {
    const ItemKind parent = u.ast->items[it.parent].kind;
    member = parent == ItemKind::Class || parent == ItemKind::InterfaceClass;
  }
  return semantic_token_of(it, member);
}

}  // namespace zandrel::ide
