#include "analysis/ide/semantic_tokens.h"

#include <algorithm>
#include <optional>
#include <tuple>

#include <boost/unordered/unordered_flat_map.hpp>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "analysis/resolve/resolve.h"
#include "base/threads.h"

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
    if (site.segment() >= row.segments.size()) continue;
    resolve::OptRef found;
    if (row.segments.size() == 1) {
      found = resolve::resolve_path(world, unit.id, row, 0);
    } else {
      auto it = by_row.find(site.reference);
      if (it == by_row.end())
        it = by_row.emplace(site.reference, resolve::resolve_path_segments(world, unit.id, site.reference)).first;
      if (site.segment() < it->second.size()) found = it->second[site.segment()];
    }
    if (!found) continue;
    const auto token = semantic_token_type(world, found->unit, found->item);
    if (!token) continue;
    token_pieces(index, text, site.start, site.end(), legend_index(token->type), token->modifiers, out);
  }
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

// Tokens given in order, one by one, to `emit` in the relative encoding: at
// one start only the first stays, and a token that starts before the end of
// the last one emitted on its line is dropped.
template <class Emit>
class Encoder {
 public:
  explicit Encoder(Emit& emit) : emit_(emit) {}

  void add(const AbsoluteToken& t) {
    const bool same_start = any_ && previous_.line == t.line && previous_.character == t.character;
    previous_ = t;
    if (same_start) return;
    if (any_ && last_.line == t.line && t.character < last_.character + last_.length) return;
    if (!any_)
      emit_(t.line, t.character, t.length, t.type, t.modifiers);
    else if (last_.line == t.line)
      emit_(0, t.character - last_.character, t.length, t.type, t.modifiers);
    else
      emit_(t.line - last_.line, t.character, t.length, t.type, t.modifiers);
    last_ = t;
    any_ = true;
  }

 private:
  Emit& emit_;
  // The last token emitted and the last one given; both set once a token
  // was emitted (the first one given always is).
  AbsoluteToken last_{};
  AbsoluteToken previous_{};
  bool any_ = false;
};

// The tokens, in order, to the encoder. The names, the references and the
// preprocessor's tokens each come in text order, nearly always: a few
// ordered runs are merged, anything else sorted. Tokens equal in every
// field are alike, so neither needs to be stable.
template <class Emit>
void encode_list(std::vector<AbsoluteToken>& tokens, Encoder<Emit>& encoder) {
  constexpr std::size_t kMergedRuns = 16;
  std::vector<std::size_t> runs{0};
  for (std::size_t i = 1; i < tokens.size() && runs.size() <= kMergedRuns; ++i)
    if (token_before(tokens[i], tokens[i - 1])) runs.push_back(i);
  if (runs.size() > kMergedRuns) {
    std::sort(tokens.begin(), tokens.end(), token_before);
  } else {
    runs.push_back(tokens.size());
    for (std::size_t r = 1; r + 1 < runs.size(); ++r)
      std::inplace_merge(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(runs[r]),
                         tokens.begin() + static_cast<std::ptrdiff_t>(runs[r + 1]), token_before);
  }
  for (const AbsoluteToken& t : tokens) encoder.add(t);
}

}  // namespace

std::vector<EncodedToken> encode_semantic_tokens(std::vector<AbsoluteToken> tokens) {
  std::vector<EncodedToken> out;
  out.reserve(tokens.size());
  auto emit = [&out](std::uint32_t line, std::uint32_t start, std::uint32_t length, std::uint32_t type,
                     std::uint32_t modifiers) { out.push_back({line, start, length, type, modifiers}); };
  Encoder encoder(emit);
  encode_list(tokens, encoder);
  return out;
}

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

// Windows of the text (consecutive: each starts where the one before ends),
// by where their names and references end in the file index's two lists.
struct TokenWindow {
  std::size_t names_end = 0;
  std::size_t sites_end = 0;
};

// Windows of about `per_range` names and references each, cut where the
// next name or reference starts after the last one taken: both lists are
// in text order, so the windows follow one another in the text.
std::vector<TokenWindow> token_windows(const world::World& world, const world::Unit& unit,
                                       const world::FileIndex& entry, std::size_t per_range) {
  const auto name_start = [&](std::size_t k) { return world::item(world, unit.id, entry.named[k]).name_span.start; };
  const std::size_t names = entry.named.size();
  const std::size_t sites = entry.sites.size();
  std::vector<TokenWindow> windows;
  std::size_t n = 0;
  std::size_t s = 0;
  while (n < names || s < sites) {
    std::size_t taken = 0;
    std::uint32_t at = 0;
    for (;;) {
      const bool name_next =
          n < names && (s >= sites || name_start(n) <= entry.sites[s].start);
      if (n >= names && s >= sites) break;
      const std::uint32_t next = name_next ? name_start(n) : entry.sites[s].start;
      if (taken >= per_range && next != at) break;
      at = next;
      ++taken;
      if (name_next)
        ++n;
      else
        ++s;
    }
    windows.push_back(TokenWindow{n, s});
  }
  return windows;
}

// The tokens of a file with many names and references (a netlist) to the
// encoder, resolved a window of the text at a time on the pool's threads,
// each window in a resolve session of its own (no answer depends on
// another), a batch of windows at once. The windows follow one another, so
// a batch's tokens go to the encoder as soon as it is done, merged with the
// preprocessor's (sorted), and are let go of before the next batch: the
// tokens are never all held at once. False, with some tokens given, when a
// window's tokens do not all come after the ones given before (a reference
// written by a macro over several lines): the caller then starts again.
template <class Emit>
bool encode_in_windows(const world::World& world, const world::Unit& unit, const world::FileIndex& entry,
                       const span::LineIndex& index, std::string_view text, std::size_t per_range,
                       const std::vector<AbsoluteToken>& preprocessor, Encoder<Emit>& encoder) {
  const std::vector<TokenWindow> windows = token_windows(world, unit, entry, per_range);
  const std::size_t names = entry.named.size();
  const std::size_t batch = std::max<std::size_t>(1, 4 * std::size_t{threads::available_cores()});
  using Batch = std::vector<std::vector<AbsoluteToken>>;
  const auto resolve_batch = [&](std::size_t first, Batch& found) {
    const std::size_t count = std::min(batch, windows.size() - first);
    found.assign(count, {});
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(std::size_t{0}, count, [&](std::size_t k) {
        const resolve::session_guard window_session(world);
        const TokenWindow start = first + k == 0 ? TokenWindow{} : windows[first + k - 1];
        const TokenWindow& end = windows[first + k];
        std::vector<AbsoluteToken>& out = found[k];
        add_names_and_references(world, unit, entry, index, text, start.names_end, end.names_end, out);
        add_names_and_references(world, unit, entry, index, text, names + start.sites_end, names + end.sites_end,
                                 out);
        std::sort(out.begin(), out.end(), token_before);
      });
    });
  };
  std::optional<AbsoluteToken> last;
  std::size_t from_preprocessor = 0;
  const auto encode_batch = [&](Batch& found) {
    for (std::vector<AbsoluteToken>& tokens : found) {
      if (tokens.empty()) continue;
      if (last && token_before(tokens.front(), *last)) return false;
      for (const AbsoluteToken& t : tokens) {
        while (from_preprocessor < preprocessor.size() && token_before(preprocessor[from_preprocessor], t))
          encoder.add(preprocessor[from_preprocessor++]);
        encoder.add(t);
      }
      last = tokens.back();
      std::vector<AbsoluteToken>().swap(tokens);
    }
    return true;
  };
  // The next batch is resolved while this one is encoded.
  Batch ready;
  Batch next;
  if (!windows.empty()) resolve_batch(0, ready);
  for (std::size_t first = 0; first < windows.size(); first += batch) {
    tbb::task_group ahead;
    if (first + batch < windows.size()) ahead.run([&] { resolve_batch(first + batch, next); });
    const bool in_order = encode_batch(ready);
    ahead.wait();
    if (!in_order) return false;
    std::swap(ready, next);
  }
  for (; from_preprocessor < preprocessor.size(); ++from_preprocessor) encoder.add(preprocessor[from_preprocessor]);
  return true;
}

}  // namespace

namespace {

// The tokens of `file` in the protocol's relative encoding to `sink`, in
// order: `reserve(tokens)` first, then `add` of each token's five integers;
// `clear()` drops the tokens added when the windows are given up on.
template <class Sink>
void semantic_tokens_to(const world::World& world, FileId file, const TokenRanges& split, Sink& sink) {
  const resolve::session_guard session(world);
  const world::SharedSourceFile source = world::source_file(world, file);
  if (!source || !source->text) return;
  const std::optional<world::UnitId> unit_id = world::unit_of_file(world, file);
  if (!unit_id) return;
  const world::Unit* unit = world::present_unit(world, *unit_id);
  if (!unit) return;
  const std::string_view text = *source->text;
  const span::LineIndex& index = world::init_line_index(*source);
  const world::FileIndex* entry = nullptr;
  if (unit->file_index && unit->ast)
    if (auto it = unit->file_index->find(file); it != unit->file_index->end()) entry = &it->second;

  std::vector<AbsoluteToken> preprocessor;
  add_preprocessor_tokens(*unit, file, index, text, preprocessor);
  const std::size_t count = entry ? entry->named.size() + entry->sites.size() : 0;
  // About a token a name or reference.
  sink.reserve(count + preprocessor.size());
  auto emit = [&sink](std::uint32_t line, std::uint32_t start, std::uint32_t length, std::uint32_t type,
                      std::uint32_t modifiers) { sink.add(line, start, length, type, modifiers); };
  if (entry && count >= split.from_count && split.per_range != 0) {
    std::sort(preprocessor.begin(), preprocessor.end(), token_before);
    Encoder encoder(emit);
    if (encode_in_windows(world, *unit, *entry, index, text, split.per_range, preprocessor, encoder)) return;
    sink.clear();
  }
  std::vector<AbsoluteToken> tokens;
  if (entry) add_names_and_references(world, *unit, *entry, index, text, 0, count, tokens);
  tokens.insert(tokens.end(), preprocessor.begin(), preprocessor.end());
  Encoder encoder(emit);
  encode_list(tokens, encoder);
}

struct FlatSink {
  std::vector<std::uint32_t> out;
  void reserve(std::size_t tokens) { out.reserve(PackedTokens::kWidth * tokens); }
  void add(std::uint32_t line, std::uint32_t start, std::uint32_t length, std::uint32_t type,
           std::uint32_t modifiers) {
    out.insert(out.end(), {line, start, length, type, modifiers});
  }
  void clear() { out.clear(); }
};

}  // namespace

std::vector<std::uint32_t> semantic_tokens_flat(const world::World& world, FileId file, const TokenRanges& split) {
  FlatSink sink;
  semantic_tokens_to(world, file, split, sink);
  return std::move(sink.out);
}

PackedTokens semantic_tokens_packed(const world::World& world, FileId file, const TokenRanges& split) {
  PackedTokens::Builder builder;
  semantic_tokens_to(world, file, split, builder);
  return std::move(builder).finish();
}

std::vector<EncodedToken> semantic_tokens(const world::World& world, FileId file, const TokenRanges& split) {
  const std::vector<std::uint32_t> flat = semantic_tokens_flat(world, file, split);
  std::vector<EncodedToken> out;
  out.reserve(flat.size() / 5);
  for (std::size_t i = 0; i + 5 <= flat.size(); i += 5)
    out.push_back({flat[i], flat[i + 1], flat[i + 2], flat[i + 3], flat[i + 4]});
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
