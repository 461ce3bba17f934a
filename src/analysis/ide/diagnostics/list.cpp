// The complete problem list of one file: the preprocessor's and the parser's
// problems of the units that read it, its semantic problems, the connection
// problems of its instances and the build-configuration problems pointing
// into it; without a build file also the skipped-code and undefined-macro
// advice notices. Every problem passes one de-duplication step and the list
// keeps at most 50 syntax errors.
#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "analysis/ide/diagnostics/diagnostics.h"
#include "analysis/ide/ide.h"
#include "analysis/ide/instances/instances.h"
#include "base/utf8.h"
#include "syntax/parser/parser.h"

namespace zandrel::diagnostics {

namespace {

using world::UnitId;

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// The run of word characters of `text` from `from`, ending at `limit` at most.
std::string_view word_at(std::string_view text, std::size_t from, std::size_t limit) {
  std::size_t end = from;
  while (end < limit && end < text.size() && is_word_char(text[end])) ++end;
  return text.substr(from, end - from);
}

// Whether a file of the project defines the macro: the snapshot's macro
// index lists a definition of it whose site lies in a file.
bool defined_in_project_files(const world::World& world, std::string_view name) {
  if (!world.indexes) return false;
  auto it = world.indexes->macros.find(name);
  if (it == world.indexes->macros.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [](const MacroDefPtr& def) { return def && def->site.file != kNoFile; });
}

constexpr std::string_view kMacroPrefix = "Macro `";
constexpr std::string_view kMacroSuffix = " is not defined";

// The macro name of a preprocessor problem "Macro `NAME is not defined".
std::optional<std::string_view> undefined_macro_name(const Problem& p) {
  if (p.code != UNDEFINED_MACRO) return std::nullopt;
  const std::string_view m = p.message;
  if (m.size() < kMacroPrefix.size() + kMacroSuffix.size()) return std::nullopt;
  if (!m.starts_with(kMacroPrefix) || !m.ends_with(kMacroSuffix)) return std::nullopt;
  return m.substr(kMacroPrefix.size(), m.size() - kMacroPrefix.size() - kMacroSuffix.size());
}

// The file's span of a build-configuration problem: its byte range while
// that still lies in the text, else the whole line without its line break.
Span build_problem_span(const project::BuildProblem& problem, FileId file, const world::SourceFile& source) {
  const std::string_view text = *source.text;
  if (problem.range && problem.range->second <= text.size())
    return Span{file, problem.range->first, problem.range->second};
  const span::LineIndex& index = world::init_line_index(source);
  const std::uint32_t start = span::offset_at(index, text, problem.line, 0);
  const std::uint32_t end = span::offset_at(index, text, problem.line, std::numeric_limits<std::uint32_t>::max());
  return Span{file, start, end};
}

void skipped_code_notices(const world::World& world, FileId file, const world::SourceFile& source,
                          std::vector<Problem>& pending) {
  // Only a file with an inactive range in one of its units can hold skipped code.
  bool gate = false;
  for (UnitId id : world::units_of_file(world, file)) {
    const world::Unit& u = world::unit(world, id);
    if (std::any_of(u.inactive_ranges.begin(), u.inactive_ranges.end(),
                    [&](const Span& r) { return r.file == file; })) {
      gate = true;
      break;
    }
  }
  if (!gate) return;

  const auto table = world::problem_table(world);
  struct Candidate {
    std::uint32_t start;
    std::uint64_t uses;
  };
  std::vector<Candidate> candidates;
  for (const auto& [key, count] : table->counts)
    if (static_cast<FileId>(key >> 32) == file) candidates.push_back({static_cast<std::uint32_t>(key), count});

  if (world.contexts) {
    auto chosen = world.contexts->chosen.find(file);
    if (chosen != world.contexts->chosen.end() && chosen->second < world.units.size() &&
        world.units[chosen->second]) {
      const world::Unit& u = *world.units[chosen->second];
      std::erase_if(candidates, [&](const Candidate& c) {
        return std::none_of(u.inactive_ranges.begin(), u.inactive_ranges.end(),
                            [&](const Span& r) { return r.file == file && r.start == c.start; });
      });
    }
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.start != b.start ? a.start < b.start : a.uses < b.uses;
  });

  const std::string_view text = *source.text;
  for (const Candidate& c : candidates) {
    auto region = skipped_regions(text, c.start);
    if (!region) continue;
    const std::string uses = c.uses == 1 ? std::string("1 use") : fmt::format("{} uses", c.uses);
    std::string message =
        region->defined
            ? fmt::format("SKIPPED_CODE: This code is skipped because `{}` is defined. {} in the project may need "
                          "names declared here and are not checked. Without a build file Zandrel does not know "
                          "your simulator's defines.",
                          region->macro, uses)
            : fmt::format("SKIPPED_CODE: `{0}` is not defined, so this code is skipped. {1} in the project may need "
                          "names declared here and are not checked. Without a build file Zandrel does not know "
                          "your simulator's defines: add +define+{0} to a build file (docs/build-files.md).",
                          region->macro, uses);
    pending.push_back(Problem{std::move(message), SKIPPED_CODE, Span{file, region->start, region->end},
                              Severity::Info});
  }
}

// Takes the per-use problems of macros that no file of the folder defines
// out of the list and adds one notice per macro, at its earliest use.
void regroup_undefined_macros(const world::World& world, std::vector<Problem>& list, std::vector<Problem>& pending) {
  struct Group {
    std::string name;
    Span first;
    std::uint64_t count = 0;
  };
  std::vector<Group> groups;
  boost::unordered_flat_map<std::string, std::size_t> by_name;
  std::vector<Problem> kept;
  kept.reserve(list.size());
  for (Problem& p : list) {
    auto name = undefined_macro_name(p);
    if (!name || defined_in_project_files(world, *name)) {
      kept.push_back(std::move(p));
      continue;
    }
    auto [it, added] = by_name.try_emplace(std::string(*name), groups.size());
    if (added) groups.push_back(Group{std::string(*name), p.span, 0});
    Group& g = groups[it->second];
    ++g.count;
    if (p.span.start < g.first.start) g.first = p.span;
  }
  list = std::move(kept);
  std::stable_sort(groups.begin(), groups.end(),
                   [](const Group& a, const Group& b) { return a.first.start < b.first.start; });
  for (const Group& g : groups) {
    const std::string uses =
        g.count == 1 ? std::string("Its use in this file is") : fmt::format("Its {} uses in this file are", g.count);
    pending.push_back(Problem{
        fmt::format("Macro `{0} is not defined in any file of the folder. {1} not expanded. Without a build file "
                    "Zandrel does not know your simulator's defines or libraries outside the folder: add "
                    "+define+{0}=... or the files that define it to a build file (docs/build-files.md).",
                    g.name, uses),
        UNDEFINED_MACRO, g.first, Severity::Info});
  }
}

void cap_syntax_errors(std::vector<Problem>& list) {
  std::size_t seen = 0;
  std::erase_if(list, [&](const Problem& p) { return p.code == parser::kSyntaxError && ++seen > kMaxSyntaxErrors; });
}

}  // namespace

bool is_word_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

std::size_t DedupKeyHash::operator()(const DedupKey& k) const noexcept {
  std::uint64_t h = k.message_hash;
  h ^= (std::uint64_t{k.tag} * 0x9E3779B97F4A7C15ull);
  h = (h ^ (h >> 29)) * 0xBF58476D1CE4E5B9ull;
  h ^= (std::uint64_t{k.start} << 32) | k.end;
  h = (h ^ (h >> 32)) * 0x94D049BB133111EBull;
  return static_cast<std::size_t>(h ^ (h >> 31));
}

void push_unique(DedupSet& seen, std::uint32_t tag, Problem problem, std::vector<Problem>& out) {
  const DedupKey key{tag, problem.span.start, problem.span.end, fnv1a(problem.message)};
  if (!seen.insert(key).second) return;
  out.push_back(std::move(problem));
}

std::optional<Identifier> identifier_around(std::string_view slice, std::uint32_t offset) {
  std::size_t i = 0;
  while (i < slice.size()) {
    const utf8::Decoded d = utf8::decode_at(slice, i);
    if (!utf8::is_white_space(d.code_point)) break;
    i += d.length;
  }
  const std::string_view word = word_at(slice, i, slice.size());
  if (word.empty()) return std::nullopt;
  const auto start = static_cast<std::uint32_t>(offset + i);
  return Identifier{std::string(word), start, static_cast<std::uint32_t>(start + word.size())};
}

std::optional<SkippedRegion> skipped_regions(std::string_view text, std::uint32_t start) {
  if (start > text.size()) return std::nullopt;
  std::size_t begin = start;
  while (begin > 0 && is_word_char(text[begin - 1])) --begin;
  if (begin == 0 || text[begin - 1] != '`') return std::nullopt;
  const std::string_view word = text.substr(begin, start - begin);
  const std::size_t directive = begin - 1;  // the directive's backtick

  if (word == "ifdef" || word == "elsif" || word == "ifndef") {
    std::size_t line_end = text.find('\n', start);
    if (line_end == std::string_view::npos) line_end = text.size();
    auto id = identifier_around(text.substr(start, line_end - start), start);
    if (!id) return std::nullopt;
    return SkippedRegion{std::move(id->name), id->start, id->end, word == "ifndef"};
  }
  if (word != "else") return std::nullopt;

  // The opening directive of this branch: nested endif ... ifdef pairs are
  // passed over on the way back.
  std::size_t depth = 0;
  std::size_t bound = directive;
  for (std::size_t j = directive; j-- > 0;) {
    if (text[j] != '`') continue;
    const std::string_view w = word_at(text, j + 1, bound);
    bound = j;
    if (w == "endif") {
      ++depth;
    } else if (w == "ifdef" || w == "ifndef") {
      if (depth > 0) {
        --depth;
        continue;
      }
      const std::size_t after = j + 1 + w.size();
      auto id = identifier_around(text.substr(after, directive - after), static_cast<std::uint32_t>(after));
      if (!id) return std::nullopt;
      return SkippedRegion{std::move(id->name), static_cast<std::uint32_t>(directive), start, w == "ifdef"};
    }
  }
  return std::nullopt;
}

std::vector<Problem> file_problems(const world::World& world, FileId file, bool all_contexts) {
  DedupSet seen;
  std::vector<Problem> out;
  std::uint32_t tag = 0;

  const std::vector<UnitId> units =
      all_contexts ? world::units_containing_file(world, file) : world::units_of_file(world, file);
  for (UnitId id : units) {
    tag = all_contexts ? id : 0;
    const world::Unit& unit = world::unit(world, id);
    for (const Problem& p : unit.problems)
      if (p.span.file == file) push_unique(seen, tag, p, out);
    if (unit.ast)
      for (const Problem& p : unit.ast->problems)
        if (p.span.file == file) push_unique(seen, tag, p, out);
    std::vector<SkippedUse> discarded;
    for (Problem& p : semantic_problems(world, id, file, discarded))
      if (p.span.file == file) push_unique(seen, tag, std::move(p), out);
    if (!all_contexts && unit.root != file) break;
  }

  for (Problem& p : instances::connection_problems(world, file))
    if (p.span.file == file) push_unique(seen, tag, std::move(p), out);

  world::SharedSourceFile source = world::source_file(world, file);
  const bool has_text = source && source->text;
  const bool build_file = world.project && world.project->project.build_file.has_value();

  if (world.project && world.vfs) {
    const std::string path = world.vfs->path(file);
    for (const project::BuildProblem& bp : world.project->project.problems) {
      if (!ide::paths_equal(bp.file, path)) continue;
      if (!has_text) continue;
      push_unique(seen, tag, Problem{bp.message, BUILD_CONFIG, build_problem_span(bp, file, *source), Severity::Warning},
                  out);
    }
  }

  if (!build_file) {
    std::vector<Problem> pending;
    if (has_text) skipped_code_notices(world, file, *source, pending);
    regroup_undefined_macros(world, out, pending);
    for (Problem& p : pending) push_unique(seen, tag, std::move(p), out);
  }

  cap_syntax_errors(out);
  return out;
}

}  // namespace zandrel::diagnostics
