// The fuzzer's test of one edit: the incremental World against a full build
// of the same texts (problems, compiled files, outlines, and definition,
// hover and references at sampled positions, then the published problems),
// with the texts that name each difference and the sampling of positions.
#include <fmt/core.h>

#include <algorithm>
#include <iterator>

#include <boost/json/serialize.hpp>

#include "analysis/ide/hover/hover.h"
#include "analysis/ide/ide.h"
#include "analysis/ide/nav/nav.h"
#include "analysis/ide/symbols.h"
#include "analysis/vfs/vfs.h"
#include "analysis/world/world.h"
#include "server/check/check.h"
#include "server/check/fuzz/fuzz.h"
#include "server/protocol/protocol.h"
#include "server/shared.h"
#include "syntax/lexer.h"

namespace zandrel::fuzz {

namespace {

// Name occurrences taken per name and file.
constexpr std::uint32_t kNameHitsPerFile = 8;
// The name scan stops once it holds more candidates than this.
constexpr std::size_t kNameCandidateLimit = 400;
// Elements listed per side of an unmatched list.
constexpr std::size_t kUnmatchedShown = 4;
// References are compared at every this many samples.
constexpr std::size_t kReferenceEvery = 4;

// The elements of `side` that `other` does not hold, in order, at most four.
template <class T, class Holds>
std::vector<T> compare_unmatched(const std::vector<T>& side, const std::vector<T>& other, Holds holds) {
  // This tests membership, not multiplicity: with side [x, x] and other [x] nothing is unmatched.
  // Lists that differ only in order or in repeats therefore give an empty result for both sides,
  // although the caller found them different.
  std::vector<T> out;
  for (const T& element : side) {
    // The limit is tested before `holds`, so the scan ends as soon as four elements are kept.
    // Nothing in the result marks that more were left out.
    if (out.size() == kUnmatchedShown) break;
    if (!holds(other, element)) out.push_back(element);
  }
  return out;
}

std::string compare_join_records(const std::vector<ProblemRecord>& records) {
  std::string out;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0) out += "; ";
    out += problem_line(records[i]);
  }
  return out;
}

// One text per path whose lists differ, with `form` naming the two sides.
void compare_problem_maps(const ProblemsByFile& a, const ProblemsByFile& b, std::string_view root,
                          std::string_view form, std::vector<std::string>& out) {
  // The paths of both maps are gathered, so a file with problems on one side only is compared too.
  // Equivalent paths must be adjacent for `unique` to drop them, hence the sort first, and both
  // steps use PathLess so that they agree on which paths are the same.
  std::vector<std::string> paths;
  for (const auto& [path, records] : a) paths.push_back(path);
  for (const auto& [path, records] : b) paths.push_back(path);
  std::stable_sort(paths.begin(), paths.end(), PathLess{});
  paths.erase(std::unique(paths.begin(), paths.end(),
                          [](const std::string& x, const std::string& y) { return !PathLess{}(x, y) && !PathLess{}(y, x); }),
              paths.end());
  // A path absent from one map counts as having an empty list. Being a named object of the same
  // type as the map's values, this lets the two conditionals below bind references without copying
  // a list.
  static const std::vector<ProblemRecord> kNone;
  for (const std::string& path : paths) {
    const auto ia = a.find(path);
    const auto ib = b.find(path);
    const std::vector<ProblemRecord>& la = ia == a.end() ? kNone : ia->second;
    const std::vector<ProblemRecord>& lb = ib == b.end() ? kNone : ib->second;
    // The size test has to come with records_equal, which looks only at the positions both lists
    // have. The comparison is by position, so the same records in another order count as a
    // difference.
    if (la.size() == lb.size() && records_equal(la, lb)) continue;
    const auto holds = [](const std::vector<ProblemRecord>& list, const ProblemRecord& r) { return find_record(list, r); };
    // The form is a parameter and not a literal, so fmt can check it only at run time. It needs to
    // take three arguments in this order: the path, the records only in `a`, the records only in
    // `b`.
    out.push_back(fmt::format(fmt::runtime(form), slash_path(root, path),
                              compare_join_records(compare_unmatched(la, lb, holds)),
                              compare_join_records(compare_unmatched(lb, la, holds))));
  }
}

// The two worlds are looked up through separate stores, so their files are matched by path and not
// by FileId. Sorting makes the lists comparable position by position, whatever order the compiled
// files come in.
std::vector<std::string> compare_compiled_paths(const world::World& world) {
  std::vector<std::string> paths;
  for (const FileId file : world::compiled_files(world)) paths.push_back(world.vfs->path(file));
  std::stable_sort(paths.begin(), paths.end(), PathLess{});
  return paths;
}

// Two paths are the same when neither sorts before the other under PathLess. This keeps equality
// in step with the sort order, which a plain string comparison might not.
bool compare_same_path(const std::string& a, const std::string& b) { return !PathLess{}(a, b) && !PathLess{}(b, a); }

void compare_compiled_files(const world::World& incremental, const world::World& full, std::string_view root,
                            std::vector<std::string>& out) {
  const std::vector<std::string> a = compare_compiled_paths(incremental);
  const std::vector<std::string> b = compare_compiled_paths(full);
  // This form of std::equal takes no end for the second list, so the sizes must be compared first
  // or it could read past the end of `b`.
  if (a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), compare_same_path)) return;
  const auto holds = [](const std::vector<std::string>& list, const std::string& path) {
    return std::any_of(list.begin(), list.end(), [&](const std::string& p) { return compare_same_path(p, path); });
  };
  const auto joined = [&](const std::vector<std::string>& paths) {
    std::string text;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (i > 0) text += ", ";
      text += slash_path(root, paths[i]);
    }
    return text;
  };
  out.push_back(fmt::format("compiled files: incremental only [{}], full build only [{}]",
                            joined(compare_unmatched(a, b, holds)), joined(compare_unmatched(b, a, holds))));
}

// The outline as the documentSymbol response carries it.
std::string compare_outline_json(const world::World& world, FileId file) {
  boost::json::array symbols;
  for (const symbols::DocumentSymbol& symbol : symbols::document_symbols(world, file))
    symbols.push_back(server::document_symbol_to_json(symbol));
  return boost::json::serialize(symbols);
}

// A span is resolved in the world that gave the answer, since its file id belongs to that world.
// The resulting ranges can be compared across the two worlds.
std::optional<ide::Range> compare_hover_range(const world::World& world,
                                             const std::optional<hover::HoverResult>& answer) {
  if (!answer) return std::nullopt;
  return ide::span_range(world, answer->span);
}

// No answer stays distinct from an answer with empty text, so the two compare as different and
// print as None and Some("").
std::optional<std::string> compare_hover_text(const std::optional<hover::HoverResult>& answer) {
  if (!answer) return std::nullopt;
  return answer->text;
}

}  // namespace

// ---- Difference texts ----

std::string location_text(const world::World& world, FileId file, std::uint32_t offset, std::string_view root,
                          std::string_view path) {
  // The empty span at `offset` is converted just to get its start. When no range can be found, the
  // text falls back to 1:1, so a difference can still be reported.
  const std::optional<ide::Range> range = ide::span_range(world, Span{file, offset, offset});
  const std::uint64_t line = range ? std::uint64_t{range->start.line} + 1 : 1;
  const std::uint64_t column = range ? std::uint64_t{range->start.character} + 1 : 1;
  return fmt::format("{}:{}:{}", slash_path(root, path), line, column);
}

std::vector<std::string> location_texts(std::vector<ide::Location> locations, std::string_view root) {
  std::vector<std::string> out;
  out.reserve(locations.size());
  for (const ide::Location& location : locations) {
    const std::optional<std::string> path = server::uri_to_path(location.uri);
    out.push_back(fmt::format("{}:{}:{}-{}:{}", path ? slash_path(root, *path) : location.uri,
                              std::uint64_t{location.range.start.line} + 1,
                              std::uint64_t{location.range.start.character} + 1,
                              std::uint64_t{location.range.end.line} + 1,
                              std::uint64_t{location.range.end.character} + 1));
  }
  return out;
}

std::string problem_line(const ProblemRecord& record) {
  return fmt::format("{}:{} {} {}", std::uint64_t{record.start_line} + 1, std::uint64_t{record.start_character} + 1,
                     record.code, record.message);
}

// Only the common length is compared: lists of two and three records that agree in the first two
// give true. A caller that needs equal lists must compare the sizes as well, as
// compare_problem_maps does.
bool records_equal(std::span<const ProblemRecord> a, std::span<const ProblemRecord> b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

bool find_record(std::span<const ProblemRecord> list, const ProblemRecord& record) {
  return std::find(list.begin(), list.end(), record) != list.end();
}

// Order and length both count here, since both ends are passed to std::equal: the same definitions
// in another order disagree.
bool definitions_agree(std::span<const std::string> incremental, std::span<const std::string> full) {
  return std::equal(incremental.begin(), incremental.end(), full.begin(), full.end());
}

// The lists are taken by value, so sorting here leaves the caller's own lists in their order.
// Order is ignored but repeats count: [x, x] and [x] disagree.
bool references_agree(std::vector<std::string> incremental, std::vector<std::string> full) {
  std::sort(incremental.begin(), incremental.end());
  std::sort(full.begin(), full.end());
  return incremental == full;
}

// ---- Position sampling ----

void focus_positions(const world::World& world, FileId file, std::string_view focus_path, FuzzRng& rng,
                     std::uint64_t samples, std::vector<SamplePosition>& out) {
  const auto source = world::source_file(world, file);
  if (!source || !source->text) return;
  std::vector<std::uint32_t> candidates;
  for (const Token& token : lexer::lex(*source->text, 0)) {
    if (token.kind != TokenKind::Ident && token.kind != TokenKind::Directive) continue;
    // Takes the middle of the token, so a token spanning 10 to 15 gives offset 12.
    candidates.push_back(token.span.start + (token.span.end - token.span.start) / 2);
  }
  // Draws are made with replacement, so a position can come up more than once. Without candidates
  // n is 0, and the generator is never asked for an index into an empty list.
  const std::uint64_t n = std::min<std::uint64_t>(candidates.size(), samples);
  for (std::uint64_t i = 0; i < n; ++i)
    out.push_back(SamplePosition{std::string(focus_path), candidates[rng.index(candidates.size())]});
}

// Looks for the given names in compiled files outside the focus, where an edit in a focus file can
// show its effects. Built-in files are passed over, and so are focus files, which focus_positions
// samples.
void name_positions(const world::World& world, vfs::Vfs& store, std::span<const std::string> focus,
                    std::span<const std::string> names, FuzzRng& rng, std::uint64_t samples,
                    std::vector<SamplePosition>& out) {
  if (names.empty()) return;
  std::vector<SamplePosition> candidates;
  for (const FileId file : world::compiled_files(world)) {
    const std::string path = store.path(file);
    if (world::is_builtin_path(path)) continue;
    if (std::any_of(focus.begin(), focus.end(), [&](const std::string& f) { return compare_same_path(f, path); }))
      continue;
    const auto source = world::source_file(world, file);
    if (!source || !source->text) continue;
    for (const std::string& name : names)
      for (const std::uint32_t offset : word_positions(*source->text, name, kNameHitsPerFile))
        candidates.push_back(SamplePosition{path, offset});
    // The limit is tested after a whole file, so the list can end up above it. At exactly 400 the
    // scan still goes on, and with three names the next file can add up to 24 more.
    if (candidates.size() > kNameCandidateLimit) break;
  }
  const std::uint64_t n = std::min<std::uint64_t>(candidates.size(), samples);
  for (std::uint64_t i = 0; i < n; ++i) out.push_back(candidates[rng.index(candidates.size())]);
}

// ---- World comparison ----

std::vector<std::string> compare_worlds(const FuzzState& state, const world::World& full, const CompareParams& params) {
  // Builds the full world's problem map and passes it on. A caller that already holds that map can
  // use the overload below and save the work.
  return compare_worlds(state, full, problems_by_file(full, state.open), params);
}

// Returns one text per difference found; an empty result means that everything compared agreed.
// Problems, compiled files and outlines are compared outright, while definition, hover and
// references are tested only at the sampled positions.
std::vector<std::string> compare_worlds(const FuzzState& state, const world::World& full,
                                        const ProblemsByFile& full_problems, const CompareParams& params) {
  std::vector<std::string> out;
  const world::World& incremental = state.world;
  vfs::Vfs& store = *state.store;
  vfs::Vfs& reference = *state.reference_store;

  compare_problem_maps(problems_by_file(incremental, state.open, &state.computed), full_problems, params.root,
                       "problems of {}: incremental only [{}], full build only [{}]", out);
  compare_compiled_files(incremental, full, params.root, out);

  // The samples depend on the seed and on the order of the draws, focus paths first and names
  // after. Reordering these calls would make the same seed pick other positions.
  FuzzRng rng(params.seed);
  std::vector<SamplePosition> samples;
  for (const std::string& path : params.focus) {
    // Each world's file id comes from its own store, and an id from one must not be used with the
    // other. A path that either store lacks is skipped.
    const std::optional<FileId> mine = store.lookup(path);
    const std::optional<FileId> theirs = reference.lookup(path);
    if (!mine || !theirs) continue;
    if (compare_outline_json(incremental, *mine) != compare_outline_json(full, *theirs))
      out.push_back(fmt::format("outline of {} differs", slash_path(params.root, path)));
    focus_positions(incremental, *mine, path, rng, params.samples, samples);
  }
  // The sample count applies to each focus path and once more to all names together. Two focus
  // files and a count of 10 thus give at most 30 positions.
  name_positions(incremental, store, params.focus, params.names, rng, params.samples, samples);

  for (std::size_t i = 0; i < samples.size(); ++i) {
    const SamplePosition& sample = samples[i];
    const std::optional<FileId> mine = store.lookup(sample.path);
    const std::optional<FileId> theirs = reference.lookup(sample.path);
    if (!mine || !theirs) continue;
    // The position is worked out in the incremental world and names the place in each message for
    // this sample. The same byte offset is used in both worlds, which relies on their texts being
    // the same.
    const std::string at = location_text(incremental, *mine, sample.offset, params.root, sample.path);

    const std::vector<std::string> defs_a = location_texts(nav::definition(incremental, *mine, sample.offset), params.root);
    const std::vector<std::string> defs_b = location_texts(nav::definition(full, *theirs, sample.offset), params.root);
    if (!definitions_agree(defs_a, defs_b))
      out.push_back(fmt::format("definition at {}: incremental {}, full build {}", at, check::list_form(defs_a),
                                check::list_form(defs_b)));

    const std::optional<hover::HoverResult> hover_a = hover::hover(incremental, *mine, sample.offset);
    const std::optional<hover::HoverResult> hover_b = hover::hover(full, *theirs, sample.offset);
    // The ranges are compared as well as the texts, but the message shows only the texts. A
    // difference in range alone is therefore reported with two equal texts.
    if (compare_hover_text(hover_a) != compare_hover_text(hover_b) ||
        compare_hover_range(incremental, hover_a) != compare_hover_range(full, hover_b))
      out.push_back(fmt::format("hover at {}: incremental {}, full build {}", at,
                                check::optional_form(compare_hover_text(hover_a)),
                                check::optional_form(compare_hover_text(hover_b))));

    // With ten samples, references are compared at indexes 0, 4 and 8. The index counts skipped
    // samples too, so a path missing from a store at index 4 does not move the test to index 5.
    if (i % kReferenceEvery != 0) continue;
    std::vector<std::string> refs_a = location_texts(nav::references(incremental, *mine, sample.offset, true), params.root);
    std::vector<std::string> refs_b = location_texts(nav::references(full, *theirs, sample.offset, true), params.root);
    if (references_agree(refs_a, refs_b)) continue;
    // The unmatched texts are listed in byte order.
    std::sort(refs_a.begin(), refs_a.end());
    std::sort(refs_b.begin(), refs_b.end());
    const auto holds = [](const std::vector<std::string>& list, const std::string& text) {
      return std::find(list.begin(), list.end(), text) != list.end();
    };
    out.push_back(fmt::format("references at {}: incremental only {}, full build only {}", at,
                              check::list_form(compare_unmatched(refs_a, refs_b, holds)),
                              check::list_form(compare_unmatched(refs_b, refs_a, holds))));
  }

  // The published problems are compared only when nothing else differed. The incremental problem
  // lists then already match the full build's, so a difference here lies in what was published and
  // not in what the incremental world computes.
  if (out.empty())
    compare_problem_maps(state.published, full_problems, params.root,
                         "problems shown for {} are stale: shown only [{}], full build only [{}]", out);
  return out;
}

}  // namespace zandrel::fuzz
