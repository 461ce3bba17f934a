// Compile-context names, their lookup, the restoring of saved choices and the
// paged compile-context list of a file.
#include "analysis/select.h"

#include <algorithm>

#include <fmt/format.h>

#include "analysis/ide/positions.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "project/auto.h"

namespace zandrel::select {

namespace {

using world::present_unit;
using world::invocation_of;
using world::store_path;




// Gives a compilation unit a name that can be saved, and finds the unit again from that name in a
// later snapshot. context_ref builds the name from the root path, the invocation key and, where
// several candidates share both, a before key and a count. find_context walks the same candidate
// list in the same order, so the two must change together. restore_compile_contexts resolves a
// batch of saved names and installs the outcome as world.contexts. list_contexts and context_state
// read that state back and turn it into pages for display.
std::optional<FileId> store_lookup(const World& w, std::string_view path) {
  if (!w.vfs) return std::nullopt;
  return w.vfs->lookup(path);
}

// 64-bit FNV-1a over length-prefixed pieces.
class PieceHash {
 public:
  // The length goes in first, as eight bytes with the lowest first, so piece boundaries count:
  // "ab" then "c" feeds other bytes than "a" then "bc". The piece "top" feeds 11 bytes: 3, seven
  // zeros and the three letters. Saved before keys are compared with freshly computed ones, so a
  // change to this layout would leave them unmatched.
  void piece(std::string_view bytes) {
    std::uint64_t len = bytes.size();
    for (int i = 0; i < 8; ++i) {
      byte(static_cast<unsigned char>(len & 0xFF));
      len >>= 8;
    }
    for (char c : bytes) byte(static_cast<unsigned char>(c));
  }
  // A path piece: invalid UTF-8 replaced before the length is taken.
  void path(std::string_view text) {
    if (utf8::is_valid(text)) {
      piece(text);
    } else {
      piece(utf8::lossy(text));
    }
  }
  std::string hex() const { return fmt::format("{:016x}", hash_); }

 private:
  void byte(unsigned char b) {
    // The xor comes before the multiplication, as FNV-1a demands; the unsigned product wraps
    // modulo 2^64.
    hash_ ^= b;
    hash_ *= 0x100000001b3ull;
  }
  std::uint64_t hash_ = 0xcbf29ce484222325ull;
};

// The first include record of the unit that reads `file`.
const preproc::Include* select_first_read_include(const world::Unit& u, FileId file) {
  // Records that were not entered or that name no file are passed over. The result points into
  // u.includes, so it must not outlive the unit.
  for (const preproc::Include& inc : u.includes)
    if (inc.entered && inc.file && *inc.file == file) return &inc;
  return nullptr;
}

// A recorded choice counts while its unit is present in this snapshot. After that the answer is
// empty, the same as for a file without a choice.
std::optional<UnitId> select_valid_choice(const World& w, FileId file) {
  if (!w.contexts) return std::nullopt;
  auto it = w.contexts->chosen.find(file);
  if (it == w.contexts->chosen.end() || !present_unit(w, it->second)) return std::nullopt;
  return it->second;
}

// A term "inv" followed by decimal digits only.
bool is_invocation_term(std::string_view term) {
  // A bare "inv" has three characters and stays an ordinary substring term.
  if (term.size() < 4 || term.substr(0, 3) != "inv") return false;
  return std::all_of(term.begin() + 3, term.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> filter_terms(std::string_view filter) {
  const std::string lowered = utf8::to_lower(filter);
  std::string joined;
  joined.reserve(lowered.size());
  for (std::size_t i = 0; i < lowered.size();) {
    // The space after "inv" is dropped before the split, so an invocation typed as two words
    // becomes one term: "Inv 3 Core" is lowered, joined to "inv3 core" and split into "inv3" and
    // "core".
    if (lowered.compare(i, 4, "inv ") == 0) {
      joined += "inv";
      i += 4;
    } else {
      joined += lowered[i++];
    }
  }
  std::vector<std::string> terms;
  std::string current;
  for (std::size_t i = 0; i < joined.size();) {
    const utf8::Decoded d = utf8::decode_at(joined, i);
    if (utf8::is_white_space(d.code_point)) {
      // Runs of white space yield no empty terms. The clear that follows gives the moved-from
      // string a known state again.
      if (!current.empty()) terms.push_back(std::move(current));
      current.clear();
    } else {
      current.append(joined, i, d.length);
    }
    i += d.length;
  }
  if (!current.empty()) terms.push_back(std::move(current));
  return terms;
}

std::string search_text(const World& w, const world::Unit& u, FileId file) {
  std::string text = utf8::lossy(store_path(w, u.root));
  // The text is built in lines: root path, mode if there is an invocation, "inv" with its number,
  // then the file that includes this one. For invocation index 2 the number line reads "inv3"; a
  // negative index gives "inv0". The newlines on both sides of that line are what term_matches
  // relies on.
  if (const auto* inv = invocation_of(w, u.invocation)) {
    text += '\n';
    text += inv->mode;
  }
  const std::int64_t number = u.invocation < 0 ? 0 : u.invocation + 1;
  text += fmt::format("\ninv{}\n", number);
  if (file != u.root)
    if (const preproc::Include* inc = select_first_read_include(u, file)) text += store_path(w, inc->span.file);
  return utf8::to_lower(text);
}

bool term_matches(std::string_view text, const std::string& term) {
  // An invocation term must fill its whole line, so "inv1" does not match a unit of "inv12". Other
  // terms match anywhere in the text.
  if (is_invocation_term(term)) return text.find("\n" + term + "\n") != std::string_view::npos;
  return text.find(term) != std::string_view::npos;
}

}  // namespace

std::string_view root_role(const world::Unit& unit) {
  switch (unit.kind) {
    case world::UnitKind::BuiltIn: return "builtin";
    case world::UnitKind::AdHoc: return "adhoc";
    case world::UnitKind::Build: return unit.library ? "library" : "top";
  }
  // Reached by a value outside the enumerators, which the enum type can still hold.
  return "top";
}

std::string invocation_key(const World& world, const world::Unit& unit) {
  // The project is dereferenced after this test has found an invocation. A fingerprint list too
  // short for the index also yields "none".
  if (!invocation_of(world, unit.invocation)) return "none";
  const auto& keys = world.project->fingerprints;
  const auto index = static_cast<std::size_t>(unit.invocation);
  return index < keys.size() ? keys[index] : std::string("none");
}

std::string before_key(const World& world, UnitId id) {
  const world::Unit& u = world::unit(world, id);
  PieceHash hash;
  // Library units are told apart by the roots of the library units listed before them under the
  // same invocation. With roots a, b, c in that order, the key of c hashes "library", a, b. Units
  // added after c leave its key alone; one added before it changes the key.
  if (u.library) {
    hash.piece("library");
    if (world.library_units) {
      for (UnitId other : *world.library_units) {
        if (other == id) break;
        const world::Unit* o = present_unit(world, other);
        if (o && o->invocation == u.invocation) hash.path(store_path(world, o->root));
      }
    }
  } else if (const auto* inv = u.kind == world::UnitKind::Build ? invocation_of(world, u.invocation) : nullptr) {
    hash.piece("top");
    // The same idea for a top unit, over the files of its invocation: the entries ahead of the
    // first one that resolves to its root are hashed. Entries the store cannot resolve are hashed
    // too. If a root is listed twice, its units get equal keys and nth has to separate them.
    for (const std::string& entry : inv->files) {
      if (store_lookup(world, entry) == u.root) break;
      hash.path(entry);
    }
  } else {
    // These units have no list to take a position from, so they share one key and differ by nth
    // alone.
    hash.piece("adhoc");
  }
  return hash.hex();
}

std::vector<UnitId> context_candidates(const World& world, FileId root, std::string_view key) {
  std::vector<UnitId> out;
  // The units that read the root are narrowed to those that start from it; a unit that merely
  // includes the file is not a candidate.
  for (UnitId id : world::units_reading_file(world, root)) {
    const world::Unit* u = present_unit(world, id);
    if (!u || u->root != root || u->kind == world::UnitKind::BuiltIn) continue;
    if (invocation_key(world, *u) != key) continue;
    out.push_back(id);
  }
  // This order gives nth its meaning in context_ref and find_context. Sorting by id within an
  // invocation also makes repeated ids adjacent, which the std::unique below needs.
  std::sort(out.begin(), out.end(), [&](UnitId a, UnitId b) {
    const std::int64_t ia = world.units[a]->invocation;
    const std::int64_t ib = world.units[b]->invocation;
    return ia != ib ? ia < ib : a < b;
  });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

ContextRef context_ref(const World& world, UnitId id) {
  const world::Unit& u = world::unit(world, id);
  ContextRef ref;
  ref.invocation_key = invocation_key(world, u);
  const std::vector<UnitId> candidates = context_candidates(world, u.root, ref.invocation_key);
  // A lone candidate needs no before key. With several, nth counts the earlier candidates that
  // have the same key: if units 4, 7 and 9 have keys A, B and A, unit 9 is saved as before A, nth
  // 1.
  if (candidates.size() > 1) {
    std::string before = before_key(world, id);
    std::uint32_t counter = 0;
    bool met = false;
    for (UnitId c : candidates) {
      if (before_key(world, c) != before) continue;
      if (c == id) {
        met = true;
        break;
      }
      ++counter;
    }
    // A unit missing from the candidates, such as a built-in one, gets 0 rather than the full
    // count.
    ref.nth = met ? counter : 0;
    ref.before = std::move(before);
  }
  ref.root = store_path(world, u.root);
  return ref;
}

std::optional<UnitId> find_context(const World& world, FileId file, const ContextRef& ref) {
  const std::optional<FileId> root = store_lookup(world, ref.root);
  if (!root) return std::nullopt;
  const std::vector<UnitId> candidates = context_candidates(world, *root, ref.invocation_key);
  std::optional<UnitId> found;
  if (ref.before) {
    // The reverse of the count in context_ref: for before A and nth 1, the first candidate with
    // key A is skipped and the second is taken.
    std::uint32_t skip = ref.nth;
    for (UnitId c : candidates) {
      if (before_key(world, c) != *ref.before) continue;
      if (skip == 0) {
        found = c;
        break;
      }
      --skip;
    }
  } else if (candidates.size() == 1 && ref.nth == 0) {
    // Without a before key the name fits a sole candidate. Once a second one exists the name is
    // ambiguous, and the result stays empty instead of being a guess.
    found = candidates.front();
  }
  if (!found) return std::nullopt;
  // The unit may have survived while its includes changed, so it must still read the file the
  // choice was made for.
  const auto& readers = world::units_reading_file(world, file);
  if (std::find(readers.begin(), readers.end(), *found) == readers.end()) return std::nullopt;
  return found;
}

std::vector<FileId> restore_compile_contexts(World& world, std::span<const SavedChoice> saved,
                                             std::uint64_t revision) {
  std::vector<const SavedChoice*> order;
  order.reserve(saved.size());
  for (const SavedChoice& s : saved) order.push_back(&s);
  // Two saved paths can resolve to one file, and then the last one handled wins. Sorting by path
  // makes the winner independent of the saved order; equal paths keep that order because the sort
  // is stable.
  std::stable_sort(order.begin(), order.end(), [](const SavedChoice* a, const SavedChoice* b) {
    return autocfg::path_less(a->first, b->first);
  });

  auto next = std::make_shared<ContextChoices>();
  for (const SavedChoice* s : order) {
    if (const std::optional<FileId> file = store_lookup(world, s->first)) {
      // emplace does not overwrite, so what an earlier path left for this file is removed from
      // both maps first. That also keeps a file from being chosen and unavailable at once.
      next->unavailable.erase(*file);
      next->chosen.erase(*file);
      if (const std::optional<UnitId> unit = find_context(world, *file, s->second)) {
        next->chosen.emplace(*file, *unit);
      } else {
        next->unavailable.emplace(*file, s->second);
      }
    } else {
      // The store does not know this path, so the choice is kept under its comparison key, where
      // context_state looks it up.
      next->by_path.insert_or_assign(paths::comparison_key(s->first), std::make_pair(s->first, s->second));
    }
  }
  next->revision = revision;

  std::vector<FileId> changed;
  static const ContextChoices kEmpty;
  const ContextChoices& old = world.contexts ? *world.contexts : kEmpty;
  // A file counts as changed when it gains a choice, gets another unit or, in the next loop, loses
  // its choice. One that merely becomes unavailable without having had a choice is not reported.
  for (const auto& [file, unit] : next->chosen) {
    auto it = old.chosen.find(file);
    if (it == old.chosen.end() || it->second != unit) changed.push_back(file);
  }
  for (const auto& [file, unit] : old.chosen)
    if (!next->chosen.contains(file)) changed.push_back(file);
  std::sort(changed.begin(), changed.end());
  changed.erase(std::unique(changed.begin(), changed.end()), changed.end());

  // New cells are installed instead of the old ones being emptied, so another holder of the old
  // pointers is not disturbed. With no change the existing caches stay in use.
  if (!changed.empty()) {
    // The caches that depend on which unit a file is analysed in.
    world.skipped_regions = std::make_shared<world::OnceCell<world::SkippedRegionTable>>();
    world.carried_regions = nullptr;
    world.config_db_calls = std::make_shared<world::SharedCell<configdb::ConfigDbIndex>>();
    world.config_db_facts = std::make_shared<world::SharedCell<configdb::ConfigTests>>();
    world.override_memo = std::make_shared<world::Guarded<world::OverrideMemo>>();
  }
  // This comes last because `old` refers to the object that world.contexts held until now.
  world.contexts = std::move(next);
  return changed;
}

// ---- The compile-context list ----

std::string_view state_name(ContextState state) {
  switch (state) {
    case ContextState::Default: return "default";
    case ContextState::Chosen: return "chosen";
    case ContextState::Unavailable: return "unavailable";
  }
  return "default";
}

UnavailableContext unavailable_context(const ContextRef& ref) {
  return {ide::file_url(ref.root), ref.invocation_key, ref.nth};
}

ContextItem context_item(const World& world, UnitId id, FileId file, std::uint64_t ordinal, bool has_choice,
                         UnitId chosen_unit) {
  const world::Unit& u = world::unit(world, id);
  ContextRef ref = context_ref(world, id);
  ContextItem item;
  item.root = ide::file_url(store_path(world, u.root));
  item.invocation_key = std::move(ref.invocation_key);
  item.nth = ref.nth;
  item.before = std::move(ref.before);
  item.ordinal = ordinal;
  item.invocation = u.invocation;
  if (const auto* inv = invocation_of(world, u.invocation)) item.mode = inv->mode;
  item.root_role = root_role(u);
  // The root enters its unit without an include. For other files the includer stays empty when the
  // including file has no path or is built in, or when the span yields no range.
  if (file != u.root) {
    if (const preproc::Include* inc = select_first_read_include(u, file)) {
      const std::string holder = store_path(world, inc->span.file);
      if (!holder.empty() && !world::is_builtin_path(holder))
        if (auto range = ide::span_range(world, inc->span))
          item.includer = Includer{ide::file_url(holder), range->start.line};
    }
  }
  item.chosen = has_choice && id == chosen_unit;
  return item;
}

ContextPage list_contexts(const World& world, FileId file, std::optional<std::string_view> filter,
                          std::uint64_t offset, std::uint64_t limit) {
  ContextPage page;
  page.offset = offset;
  page.total = world::units_reading_file(world, file).size();

  const std::optional<UnitId> choice = select_valid_choice(world, file);
  if (world.contexts) {
    if (auto it = world.contexts->unavailable.find(file); it != world.contexts->unavailable.end()) {
      page.state = ContextState::Unavailable;
      page.unavailable = unavailable_context(it->second);
    }
  }
  // A valid choice takes precedence over an unavailable record found above.
  if (choice) page.state = ContextState::Chosen;
  const bool has_choice = choice.has_value();
  // 0 is just a filler here and could equal a real id, so context_item tests has_choice before it
  // compares.
  const UnitId chosen_unit = choice.value_or(0);

  const std::vector<UnitId> ordered = world::units_containing_file(world, file);
  // A limit of 0 asks for the summary alone: the filter is ignored, matched equals total, and no
  // items are listed. The chosen item gets ordinal 0 when its unit is not in the ordered list.
  if (limit == 0) {
    page.matched = page.total;
    if (auto def = world::default_unit_of_file(world, file))
      page.default_item = context_item(world, *def, file, 1, has_choice, chosen_unit);
    if (choice) {
      auto at = std::find(ordered.begin(), ordered.end(), *choice);
      const std::uint64_t ordinal = at == ordered.end() ? 0 : static_cast<std::uint64_t>(at - ordered.begin()) + 1;
      page.chosen = context_item(world, *choice, file, ordinal, has_choice, chosen_unit);
    }
    return page;
  }
  const std::uint64_t size = std::min(limit, kMaxPage);
  const std::vector<std::string> terms = filter ? filter_terms(*filter) : std::vector<std::string>{};

  std::uint64_t passed = 0;
  std::uint64_t position = 0;
  for (UnitId id : ordered) {
    // The position counts units that the filter rejects as well, so an ordinal is the same on a
    // filtered page. The chosen and default items are filled in before the filter is applied, and
    // appear even when it excludes them.
    ++position;
    if (choice && id == *choice) page.chosen = context_item(world, id, file, position, has_choice, chosen_unit);
    if (position == 1) page.default_item = context_item(world, id, file, 1, has_choice, chosen_unit);
    bool pass = true;
    if (!terms.empty()) {
      const std::string text = search_text(world, world::unit(world, id), file);
      pass = std::all_of(terms.begin(), terms.end(), [&](const std::string& t) { return term_matches(text, t); });
    }
    if (!pass) continue;
    // The offset counts matching units. With five matches, offset 2 and limit 2, the third and
    // fourth are listed; the loop still runs to the end so that matched becomes 5.
    if (passed >= offset && page.items.size() < size)
      page.items.push_back(context_item(world, id, file, position, has_choice, chosen_unit));
    ++passed;
  }
  page.matched = passed;
  return page;
}

ContextPage context_state(const World& world, std::string_view path) {
  ContextPage page;
  if (world.contexts) {
    auto it = world.contexts->by_path.find(paths::comparison_key(path));
    if (it != world.contexts->by_path.end()) {
      page.state = ContextState::Unavailable;
      page.unavailable = unavailable_context(it->second.second);
    }
  }
  return page;
}

}  // namespace zandrel::select
