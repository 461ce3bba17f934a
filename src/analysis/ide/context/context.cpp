// The compile-context report of a path, its entries with their include
// chains, and the two include queries (resolution of one directive, the
// directives that include a file).
#include "analysis/ide/context/context.h"

#include <algorithm>

#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>

#include "analysis/ide/hover/hover.h"
#include "base/panic.h"
#include "base/paths.h"
#include "project/glob.h"

namespace zandrel::context {

namespace {

using world::present_unit;
using world::invocation_of;
using world::store_path;




// A choice whose unit is no longer present counts as none, so callers may use the returned id
// without another check.
std::optional<UnitId> valid_choice(const World& w, FileId file) {
  if (!w.contexts) return std::nullopt;
  auto it = w.contexts->chosen.find(file);
  if (it == w.contexts->chosen.end() || !present_unit(w, it->second)) return std::nullopt;
  return it->second;
}

// Only an entered include counts, as a directive may find the file without reading it. The pointer
// leads into `u.includes`, and context_entry turns it back into an index.
const preproc::Include* first_read_include(const world::Unit& u, FileId file) {
  for (const preproc::Include& inc : u.includes)
    if (inc.entered && inc.file && *inc.file == file) return &inc;
  return nullptr;
}

std::string resolution_sentence(const preproc::Include& inc, const preproc::IncludeSettings& settings) {
  const std::size_t dirs = settings.include_dirs.size();
  // Both the file and the way it was found are required, since the switch below reads `found_via`.
  if (!inc.file || !inc.found_via) {
    if (paths::is_absolute(inc.name)) return "not found (an absolute path: nothing else is searched)";
    return fmt::format(
        "not found: looked in the including file's folder, {} include director{} and the project folder", dirs,
        dirs == 1 ? "y" : "ies");
  }
  switch (inc.found_via->kind) {
    case 0: return "an absolute path";
    case 1: return "in the folder of the including file";
    case 2: {
      const std::uint32_t index = inc.found_via->index;
      // An index outside the current settings yields an empty folder name instead of a read past
      // the list. For display it is counted from 1: index 0 of three folders reads "1 of 3".
      const std::string_view dir = index < dirs ? std::string_view(settings.include_dirs[index]) : std::string_view();
      return fmt::format("in include directory {} of {}: {}", index + 1, dirs, hover::code_span(dir));
    }
    default: return "in the project folder (after the include directories)";
  }
}

}  // namespace

const preproc::IncludeSettings& unit_settings(const World& world, const world::Unit& unit) {
  // Static because a reference is returned, which must outlive the call.
  static const preproc::IncludeSettings kNone;
  if (!world.project || world.project->project.invocations.empty() || world.project->settings.empty()) return kNone;
  const auto& all = world.project->settings;
  // The number is converted to an index only once it is known to name an invocation. A unit
  // without one, or with no settings at its index, falls back to the first settings.
  if (invocation_of(world, unit.invocation)) {
    const auto index = static_cast<std::size_t>(unit.invocation);
    if (index < all.size()) return all[index];
  }
  return all.front();
}

std::optional<LineLocation> line_location(const World& world, const Span& span) {
  if (span.file == kNoFile) return std::nullopt;
  const std::string path = store_path(world, span.file);
  if (path.empty() || world::is_builtin_path(path)) return std::nullopt;
  const std::optional<ide::Range> range = ide::span_range(world, span);
  if (!range) return std::nullopt;
  return LineLocation{ide::file_url(path), range->start.line};
}

ContextEntry context_entry(const World& world, UnitId id, FileId file, std::uint64_t ordinal, bool has_choice,
                           UnitId chosen_unit) {
  // The id must name an existing unit: unlike the present_unit lookups elsewhere, no null is
  // tested here.
  const world::Unit& u = world::unit(world, id);
  ContextEntry e;
  e.invocation = u.invocation;
  const project::BuildInvocation* inv = invocation_of(world, u.invocation);
  if (inv) e.mode = inv->mode;
  const std::string root_path = store_path(world, u.root);
  e.root = ide::file_url(root_path);
  e.root_role = select::root_role(u);
  // Only a "top" root gets a position, counted from 1: the second of five files gives (2, 5). If
  // the list names the root twice, the first place counts.
  if (e.root_role == "top" && inv && !inv->files.empty()) {
    for (std::size_t i = 0; i < inv->files.size(); ++i) {
      if (ide::paths_equal(inv->files[i], root_path)) {
        e.order = std::make_pair(static_cast<std::uint32_t>(i + 1), static_cast<std::uint32_t>(inv->files.size()));
        break;
      }
    }
  }
  // For an included file the chain is climbed from the first directive that read it, through the
  // parent records, up to the root. Parents are indices into `u.includes`, so the pointer is first
  // made into an index.
  if (file != u.root) {
    const preproc::Include* first = first_read_include(u, file);
    std::optional<std::size_t> at;
    if (first) at = static_cast<std::size_t>(first - u.includes.data());
    boost::unordered_flat_set<std::size_t> visited;
    while (at) {
      // The visited set ends a loop among the parent records, and the limit bounds the list. As
      // the climb starts at the file, a cut loses the directives nearest the root.
      if (!visited.insert(*at).second || e.chain.size() >= kMaxChain) {
        e.chain_cut = true;
        break;
      }
      const preproc::Include& record = u.includes[*at];
      // A directive without a location is left out, but the climb goes on through its parent.
      if (auto loc = line_location(world, record.span)) e.chain.push_back(std::move(*loc));
      if (!record.parent || *record.parent >= u.includes.size()) break;
      at = *record.parent;
    }
    // The climb met the innermost directive first; the report wants the root's directive first.
    std::reverse(e.chain.begin(), e.chain.end());
  }
  e.is_root = file == u.root;
  e.ordinal = ordinal;
  // `has_choice` must be tested too: without a choice the caller passes 0 as the unit, and that
  // must not mark unit 0 as chosen.
  e.chosen = has_choice && id == chosen_unit;
  return e;
}

ContextReport compile_contexts(const World& world, std::string_view path, bool known, FileId file) {
  ContextReport r;
  r.uri = ide::file_url(path);
  r.known = known;
  if (world.project) {
    const auto& build_file = world.project->project.build_file;
    r.auto_configured = !build_file.has_value();
    if (build_file) r.build_file = ide::file_url(*build_file);
    const auto& invocations = world.project->project.invocations;
    // Every matching pattern is recorded with its invocation, so one path can appear several
    // times.
    for (std::size_t i = 0; i < invocations.size(); ++i)
      for (const std::string& pattern : invocations[i].skip_patterns)
        if (glob::path_matches(pattern, path)) r.skip_matches.push_back({i, pattern});
  } else {
    r.auto_configured = true;
  }

  // An unknown path has no usable id, so a saved choice is looked up by the path's comparison key,
  // and the report ends before `file` is used.
  if (!known) {
    if (world.contexts && !world.contexts->by_path.empty()) {
      auto it = world.contexts->by_path.find(paths::comparison_key(path));
      if (it != world.contexts->by_path.end()) {
        r.choice = select::ContextState::Unavailable;
        r.unavailable = select::unavailable_context(it->second.second);
      }
    }
    return r;
  }

  const std::optional<UnitId> choice = valid_choice(world, file);
  const select::ContextRef* saved = nullptr;
  if (world.contexts)
    if (auto it = world.contexts->unavailable.find(file); it != world.contexts->unavailable.end()) saved = &it->second;
  // A choice that is still valid wins over a saved one that is unavailable. With neither, the
  // state stays Default.
  if (saved && !choice) {
    r.choice = select::ContextState::Unavailable;
    r.unavailable = select::unavailable_context(*saved);
  } else if (choice) {
    r.choice = select::ContextState::Chosen;
  }
  const bool has_choice = choice.has_value();
  const UnitId chosen_unit = choice.value_or(0);

  const std::vector<UnitId> ordered = world::units_containing_file(world, file);
  r.contexts_total = ordered.size();
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    // A chosen unit past the limit is kept apart with its true ordinal: as number 150 it goes into
    // `chosen_context`, while `contexts` ends at 100.
    if (i < kMaxEntries) {
      r.contexts.push_back(context_entry(world, ordered[i], file, i + 1, has_choice, chosen_unit));
    } else if (r.choice == select::ContextState::Chosen && ordered[i] == chosen_unit) {
      r.chosen_context = context_entry(world, ordered[i], file, i + 1, has_choice, chosen_unit);
    }
  }

  // The details describe the chosen unit, else the file's default unit; a file with neither gets
  // none.
  const std::optional<UnitId> effective = choice ? choice : world::default_unit_of_file(world, file);
  if (effective) r.detail = context_explanation(world, *effective, file);
  return r;
}

std::optional<IncludeResolution> include_resolution(const World& world, FileId file, std::uint32_t offset) {
  world::SharedSourceFile source = world::source_file(world, file);
  if (!source || !source->text) return std::nullopt;
  const std::string_view text = *source->text;
  const span::LineIndex& index = world::init_line_index(*source);
  const std::uint32_t line = span::position_at(index, text, offset).line;
  // Both ends are clamped to the text, so that the substring stays in range; the last line has no
  // following start and ends with the text.
  const std::size_t start = std::min<std::size_t>(checked_at(index.line_starts, line), text.size());
  const std::size_t end =
      line + 1 < index.line_starts.size() ? std::min<std::size_t>(index.line_starts[line + 1], text.size()) : text.size();
  const std::string_view line_text = text.substr(start, end - start);
  // A directive begins with a backtick, so a line without one is answered before any unit is
  // searched.
  if (line_text.find('`') == std::string_view::npos) return std::nullopt;

  std::vector<UnitId> units = world::units_of_file(world, file);
  // Without the word "include" on the line, only the first unit is searched. The size test also
  // keeps `begin() + 1` valid for an empty list.
  if (line_text.find("include") == std::string_view::npos && units.size() > 1)
    units.erase(units.begin() + 1, units.end());

  for (UnitId id : units) {
    const world::Unit* u = present_unit(world, id);
    if (!u) continue;
    const preproc::Include* pick = nullptr;
    const preproc::Include* unread = nullptr;
    for (const preproc::Include& inc : u->includes) {
      // The end is inclusive, so an offset just behind the last character of the directive still
      // hits it.
      if (inc.span.file != file || inc.span.start > offset || offset > inc.span.end) continue;
      if (!pick) pick = &inc;
      // One unit can record the same directive several times. A record that found its file but did
      // not enter it is preferred to the first one, so that the answer can say why the file was
      // not read.
      if (inc.file && !inc.entered) {
        unread = &inc;
        break;
      }
    }
    if (unread) pick = unread;
    // A unit without a record of this directive is passed over; the first unit that has one gives
    // the answer.
    if (!pick) continue;
    IncludeResolution r;
    r.name = pick->name;
    r.text = resolution_sentence(*pick, unit_settings(world, *u));
    if (pick->file) {
      r.target = store_path(world, *pick->file);
      if (!pick->entered) r.text = fmt::format("{}; not read here (recursive, or included too deeply)", r.text);
    }
    r.span = pick->span;
    return r;
  }
  return std::nullopt;
}

std::vector<ide::Location> including_files(const World& world, FileId file) {
  // Identifies a directive by its place in the source. Several units can read the same file and
  // record the same directive, which should be listed once.
  struct SpanKey {
    FileId file;
    std::uint32_t start;
    std::uint32_t end;
    bool operator==(const SpanKey&) const = default;
  };
  struct SpanKeyHash {
    std::size_t operator()(const SpanKey& k) const noexcept {
      // The shifted fields can overlap, for instance when an offset needs more than 20 bits. That
      // costs only extra collisions, since equality compares all three fields.
      return std::hash<std::uint64_t>{}((std::uint64_t{k.file} << 40) ^ (std::uint64_t{k.start} << 20) ^ k.end);
    }
  };
  boost::unordered_flat_set<SpanKey, SpanKeyHash> taken;
  std::vector<ide::Location> out;
  for (const world::SharedUnit& slot : world.units) {
    if (!slot) continue;
    for (const preproc::Include& inc : slot->includes) {
      // Whether the include was entered is not asked, unlike in first_read_include: a directive
      // that resolves to the file is listed even if it was not read there.
      if (!inc.file || *inc.file != file) continue;
      if (!taken.insert(SpanKey{inc.span.file, inc.span.start, inc.span.end}).second) continue;
      if (auto loc = ide::span_location(world, inc.span)) out.push_back(std::move(*loc));
    }
  }
  return out;
}

}  // namespace zandrel::context
