// The explanation of how one file is compiled in one unit: the invocation's
// settings, the macros the file refers to and the definitions they saw, how
// its include directives were resolved and which same-named files they hide,
// the lines conditional compilation left out, the declarations with rivals of
// the same name, and the file's problem counts. Every list is bounded.
#include <algorithm>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "analysis/ide/context/context.h"
#include "analysis/ide/diagnostics/diagnostics.h"
#include "analysis/ide/ide.h"
#include "analysis/resolve/resolve.h"
#include "base/panic.h"
#include "base/paths.h"
#include "base/utf8.h"

namespace zandrel::context {

namespace {

using world::present_unit;
using world::invocation_of;
using world::store_path;

constexpr std::size_t kMaxValueChars = 120;
constexpr std::size_t kCancelPollEvery = 4096;




template <class T>
std::vector<T> first_n(const std::vector<T>& list, std::size_t n) {
  return std::vector<T>(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(std::min(n, list.size())));
}

InvocationSummary summarize(const project::BuildInvocation& inv, std::uint64_t index) {
  InvocationSummary s;
  s.index = index;
  s.mode = inv.mode;
  s.auto_configured = inv.auto_configured;
  s.top_files = inv.files.size();
  s.defines = first_n(inv.defines, kMaxListed);
  s.defines_total = inv.defines.size();
  s.undefines = first_n(inv.undefines, kMaxListed);
  s.incdirs = first_n(inv.include_dirs, kMaxListed);
  s.incdirs_total = inv.include_dirs.size();
  s.lib_dirs = inv.library_dirs.size();
  s.lib_files = inv.library_files.size();
  return s;
}

// The first `limit` characters of a text, "…" appended when it was longer.
std::string cut_text(std::string_view text, std::size_t limit) {
  std::size_t at = 0;
  for (std::size_t chars = 0; at < text.size(); ++chars) {
    if (chars == limit) return std::string(text.substr(0, at)) + "\xE2\x80\xA6";
    at += utf8::decode_at(text, at).length;
  }
  return std::string(text);
}

// ---- Macros ----

struct MacroScan {
  std::vector<MacroUsage> usages;
  std::vector<std::vector<MacroDefPtr>> states;  // per usage, the definition of each kept state
  boost::unordered_flat_map<std::string, std::size_t> kept;
  boost::unordered_flat_set<std::string> cut;

  void add(std::string_view name, const MacroDefPtr& def, bool expansion, bool undef_name) {
    std::string key(name);
    auto it = kept.find(key);
    if (it == kept.end()) {
      if (kept.size() >= kMaxMacroNames) {
        cut.insert(std::move(key));
        return;
      }
      it = kept.emplace(key, usages.size()).first;
      usages.push_back(MacroUsage{key, false, false, false, {}, 0});
      states.emplace_back();
    }
    MacroUsage& u = usages[it->second];
    std::vector<MacroDefPtr>& defs = states[it->second];
    if (expansion) {
      u.used = true;
    } else if (undef_name) {
      u.undefined = true;
    } else {
      u.tested = true;
    }
    for (std::size_t i = 0; i < defs.size(); ++i) {
      if (defs[i] == def) {
        ++u.seen[i].count;
        return;
      }
    }
    if (defs.size() < kMaxMacroStates) {
      defs.push_back(def);
      MacroState first;
      first.count = 1;
      u.seen.push_back(std::move(first));
    } else {
      ++u.states_cut;
    }
  }
};

// The start offsets of the names that `undef directives of the tokens
// name. A directive that ends the tokens names nothing.
boost::unordered_flat_set<std::uint32_t> scan_directive_texts(std::span<const lexer::Token> tokens) {
  boost::unordered_flat_set<std::uint32_t> names;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].kind != lexer::TokenKind::Directive) continue;
    std::string_view text = tokens[i].view();
    while (!text.empty() && text.front() == '`') text.remove_prefix(1);
    if (text == "undef") names.insert(tokens[i + 1].span.start);
  }
  return names;
}

void explain_macros(const World& world, const world::Unit& unit, FileId file, ContextDetail& out) {
  boost::unordered_flat_set<std::uint32_t> undef_names;
  if (vfs::TokenList tokens = world::file_tokens(world, file)) undef_names = scan_directive_texts(*tokens);
  MacroScan scan;
  for (const preproc::MacroUse& use : unit.macro_uses)
    if (use.span.file == file) scan.add(use.name.view(), use.definition, true, false);
  for (const preproc::MacroRef& ref : unit.definition_refs)
    if (ref.span.file == file) scan.add(ref.name.view(), ref.definition, false, undef_names.contains(ref.span.start));
  out.macros_total = scan.kept.size() + scan.cut.size();
  for (std::size_t i = 0; i < scan.usages.size(); ++i) {
    MacroUsage& u = scan.usages[i];
    for (std::size_t s = 0; s < u.seen.size(); ++s) u.seen[s] = macro_entry(world, scan.states[i][s], u.seen[s].count);
  }
  out.macros = std::move(scan.usages);
}

// ---- Includes ----

std::optional<std::uint32_t> line_of(const World& world, const Span& span) {
  if (span.file == kNoFile) return std::nullopt;
  auto range = ide::span_range(world, span);
  if (!range) return std::nullopt;
  return range->start.line;
}

bool same_origin(const preproc::IncludeOrigin& a, const preproc::IncludeOrigin& b) {
  return a.kind == b.kind && (a.kind != 2 || a.index == b.index);
}

void explain_includes(const World& world, const world::Unit& unit, FileId file,
                      const preproc::IncludeSettings& settings, ContextDetail& out) {
  std::size_t probes = 0;
  for (const preproc::Include& inc : unit.includes) {
    if (inc.span.file != file) continue;
    ++out.includes_total;
    if (out.includes.size() >= kMaxIncludeSteps) continue;
    IncludeStep step;
    step.line = line_of(world, inc.span).value_or(0);
    step.text = inc.name;
    if (inc.file) step.resolved = ide::file_url(store_path(world, *inc.file));
    step.entered = inc.entered;
    if (inc.file && inc.found_via) {
      const preproc::IncludeOrigin origin = *inc.found_via;
      switch (origin.kind) {
        case 0: step.step = kReasonAbsolute; break;
        case 1: step.step = kReasonFolder; break;
        case 2:
          step.step = kReasonIncdir;
          if (origin.index < settings.include_dirs.size())
            step.incdir = std::make_pair(origin.index + 1, settings.include_dirs[origin.index]);
          break;
        default: step.step = kReasonRoot; break;
      }
      const std::string including = store_path(world, inc.span.file);
      const std::optional<std::string_view> folder = paths::parent(including);
      preproc::IncludeCandidates candidates = preproc::include_candidates(inc.name, folder, settings);
      bool past = false;
      while (auto candidate = candidates.next()) {
        if (!past) {
          past = same_origin(candidate->origin, origin);
          continue;
        }
        if (probes >= kMaxProbes) {
          out.probes_cut = true;
          break;
        }
        ++probes;
        if (world.vfs && world.vfs->lookup(candidate->path) == inc.file) continue;
        if (step.shadowed.size() >= kMaxListed) continue;
        std::string uri = ide::file_url(candidate->path);
        if (std::find(step.shadowed.begin(), step.shadowed.end(), uri) != step.shadowed.end()) continue;
        auto meta = ide::file_metadata_of(candidate->path);
        if (meta && meta->is_file()) step.shadowed.push_back(std::move(uri));
      }
    }
    out.includes.push_back(std::move(step));
  }
}

// ---- Inactive lines ----

std::uint32_t count_inactive_lines(const World& world, const world::Unit& unit, FileId file) {
  world::SharedSourceFile source = world::source_file(world, file);
  if (!source || !source->text) return 0;
  const std::string_view text = *source->text;
  const span::LineIndex& index = world::init_line_index(*source);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> lines;  // inclusive
  for (const Span& range : unit.inactive_ranges) {
    if (range.file != file || range.start >= range.end) continue;
    const std::uint32_t first = span::position_at(index, text, range.start).line + 1;
    std::uint32_t last = span::position_at(index, text, range.end).line;
    const std::size_t line_start = std::min<std::size_t>(checked_at(index.line_starts, last), text.size());
    const std::size_t end = std::min<std::size_t>(range.end, text.size());
    bool blank = true;
    for (std::size_t i = line_start; i < end;) {
      const utf8::Decoded d = utf8::decode_at(text, i);
      if (!utf8::is_white_space(d.code_point)) {
        blank = false;
        break;
      }
      i += d.length;
    }
    if (blank) {
      if (last == 0) continue;
      --last;
    }
    if (first <= last) lines.emplace_back(first, last);
  }
  std::sort(lines.begin(), lines.end());
  std::uint64_t total = 0;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> run;
  for (const auto& [lo, hi] : lines) {
    if (run && lo <= run->second + 1) {
      run->second = std::max(run->second, hi);
      continue;
    }
    if (run) total += run->second - run->first + 1;
    run = std::make_pair(lo, hi);
  }
  if (run) total += run->second - run->first + 1;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, 0xFFFFFFFFu));
}

// ---- Duplicates ----

bool is_explained_design_element(ast::ItemKind k) {
  using K = ast::ItemKind;
  return k == K::Module || k == K::Interface || k == K::Program || k == K::Checker || k == K::Primitive ||
         k == K::Config;
}

bool skipped_declaration(const ast::Item& item) {
  return (item.flags & (ast::ItemFlags::kForward | ast::ItemFlags::kOutOfBlock)) != 0;
}

bool cancelled(const World& world) { return world.cancel && world.cancel->load(std::memory_order_relaxed); }

void explain_duplicates(const World& world, const world::Unit& unit, FileId file, ContextDetail& out) {
  if (!world.indexes || unit.ast->items.empty()) return;
  const project::BuildInvocation* inv = invocation_of(world, unit.invocation);
  const std::string_view element_rule = inv && inv->auto_configured ? kReasonNearestCopy : kReasonFirstCompiled;
  const auto& items = unit.ast->items;
  boost::unordered_flat_set<std::uint32_t> names_seen;
  std::size_t taken = 0;
  std::size_t walked = 0;
  for (ast::ItemId child : items[0].children) {
    const ast::Item& item = checked_at(items, child);
    if (item.name.empty() || item.name_span.file != file || skipped_declaration(item)) continue;
    if (!names_seen.insert(item.name_span.start).second) continue;
    const bool element = is_explained_design_element(item.kind);
    const bool package = item.kind == ast::ItemKind::Package;
    const world::ItemRefMap& index = element   ? world.indexes->design_elements
                                     : package ? world.indexes->packages
                                               : world.indexes->unit_scope_names;
    auto entry = index.find(item.name);
    if (entry == index.end()) continue;

    std::vector<world::DeclKey> others;
    boost::unordered_flat_set<world::DeclKey, world::DeclKeyHash> distinct;
    for (const world::ItemRef& ref : entry->second) {
      if (walked++ % kCancelPollEvery == 0 && cancelled(world)) return;
      const world::Unit* owner = present_unit(world, ref.unit);
      if (!owner || ref.item >= owner->ast->items.size()) continue;
      const ast::Item& other = owner->ast->items[ref.item];
      const world::DeclKey key{other.name_span.file, other.name_span.start};
      if (key == world::DeclKey{file, item.name_span.start} || skipped_declaration(other)) continue;
      if (!distinct.insert(key).second) continue;
      if (others.size() < kMaxOthers) others.push_back(key);
    }
    if (distinct.empty()) continue;
    if (taken >= kMaxListed) {
      out.duplicates_cut = true;
      return;
    }
    ++taken;
    std::optional<LineLocation> here = line_location(world, item.name_span);
    if (!here) continue;
    Duplicate d;
    d.kind = ast::kind_name(item.kind);
    d.name = std::string(item.name.view());
    d.here = *here;
    for (const world::DeclKey& key : others)
      if (auto loc = line_location(world, Span{key.file, key.start, key.start})) d.others.push_back(std::move(*loc));
    d.others_total = distinct.size();
    if (element || package) {
      const std::vector<world::ItemRef> visible = resolve::visible_candidates(world, unit.id, entry->second);
      if (!visible.empty()) {
        const ast::Item& chosen = world::item(world, visible.front().unit, visible.front().item);
        d.default_location = line_location(world, chosen.name_span);
      }
      d.rule = element_rule;
    } else {
      d.default_location = d.here;
      d.rule = kReasonOwnUnit;
    }
    out.duplicates.push_back(std::move(d));
  }
}

// ---- Problems ----

void count_problems(const World& world, FileId file, ContextDetail& out) {
  const std::vector<Problem> problems = diagnostics::file_problems(world, file, false);
  out.problems_capped = problems.size() >= kMaxProblems;
  boost::unordered_flat_map<std::string, std::uint64_t> counts;
  for (std::size_t i = 0; i < problems.size() && i < kMaxProblems; ++i) ++counts[std::string(problems[i].code)];
  out.problem_counts.assign(counts.begin(), counts.end());
  std::sort(out.problem_counts.begin(), out.problem_counts.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
}

void list_preprocessing(const World& world, const world::Unit& unit, FileId file, ContextDetail& out) {
  for (const Problem& p : unit.problems) {
    if (out.preprocessing.size() >= kMaxPreprocessing) break;
    if (p.span.file != file) continue;
    PreprocessingProblem row{std::string(p.code), line_of(world, p.span).value_or(0), p.message};
    if (std::find(out.preprocessing.begin(), out.preprocessing.end(), row) == out.preprocessing.end())
      out.preprocessing.push_back(std::move(row));
  }
}

}  // namespace

MacroState macro_entry(const World& world, const MacroDefPtr& definition, std::uint64_t count) {
  MacroState s;
  s.count = count;
  if (!definition) return s;
  const MacroDef& d = *definition;
  s.defined = true;
  s.value = cut_text(d.text, kMaxValueChars);
  if (d.params) {
    s.params = fmt::format("({})", fmt::join(ide::collect_item_texts(*d.params), ", "));
  }
  s.at = line_location(world, d.site);
  s.predefined = preproc::predefined_macro_doc(d).has_value();
  s.command_line = !s.predefined && d.site.file == kNoFile;
  return s;
}

ContextDetail context_explanation(const World& world, UnitId id, FileId file) {
  const world::Unit& unit = world::unit(world, id);
  ContextDetail out;
  if (const project::BuildInvocation* inv = invocation_of(world, unit.invocation))
    out.invocation = summarize(*inv, static_cast<std::uint64_t>(unit.invocation));
  explain_macros(world, unit, file, out);
  explain_includes(world, unit, file, unit_settings(world, unit), out);
  out.inactive_lines = count_inactive_lines(world, unit, file);
  explain_duplicates(world, unit, file, out);
  count_problems(world, file, out);
  list_preprocessing(world, unit, file, out);
  return out;
}

}  // namespace zandrel::context
