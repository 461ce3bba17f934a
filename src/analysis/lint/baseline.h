// The lint baseline: the findings a project has accepted for now. A finding's
// identity is a `Fingerprint` of six texts that holds no line number, so a
// finding keeps its key when lines are inserted or removed elsewhere in its
// file. A read baseline is a `Baseline` of count tables per file path; a run's
// keys are matched against it exactly first and then loosely (ignoring the
// neighbouring lines), each entry covering at most its count of findings.
//
// Layout of a baseline file (format 1, key scheme 1): one JSON object
//   {"version": 1, "fingerprint": 1, "tool": "...", "findings": [
//     {"rule", "subcheck"?, "path", "symbol"?, "text", "around", "count"}, ...]}
// written pretty-printed with the members in that order and the entries in
// `key_order`, an empty `subcheck` or `symbol` left out. Readers take the
// members in any order, ignore unknown ones and also take the top level as
// the array [version, fingerprint, tool, findings].
//
// Concurrency: `finding_key` only reads the snapshot and may run anywhere.
// `apply_baseline` lowers the counts of the baseline it is given and needs it
// for itself; `apply_baseline_published` keeps its counters in the call, so
// one `Baseline` may be shared by any number of threads.
#ifndef ZANDREL_ANALYSIS_LINT_BASELINE_H
#define ZANDREL_ANALYSIS_LINT_BASELINE_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "analysis/lint/lint.h"
#include "base/result.h"
#include "syntax/span.h"

namespace zandrel::baseline {

// The file format and the key scheme this reader and writer speak.
inline constexpr std::uint32_t kFormatVersion = 1;
inline constexpr std::uint32_t kFingerprintScheme = 1;
// Lines looked at above and below a finding for its nearest non-blank ones.
inline constexpr std::uint32_t kNeighbourLines = 64;
// A count saturates here instead of wrapping.
inline constexpr std::uint32_t kMaxCount = 0xFFFFFFFFu;

// The identity of a finding. Texts compare byte for byte.
struct Fingerprint {
  std::string rule;
  std::string subcheck;  // empty when the finding has none
  std::string path;      // relative to the project root, "/" as the only separator
  std::string symbol;    // the enclosing declarations, outermost first, joined by "::"
  // The tokens that start inside the finding's span, joined by single
  // spaces; without any, the span's line with its white space collapsed.
  std::string text;
  // 16 lowercase hex digits over the nearest non-blank lines above and below.
  // A loose key has it empty: it stands for every key that differs only here.
  std::string around;
  friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
};
using BaselineKey = Fingerprint;

// The six texts of a key, borrowed; for lookups without copying.
struct KeyView {
  std::string_view rule;
  std::string_view subcheck;
  std::string_view path;
  std::string_view symbol;
  std::string_view text;
  std::string_view around;
  friend bool operator==(const KeyView&, const KeyView&) = default;
};
KeyView key_view(const Fingerprint& key);
// The view of the key's loose key (`around` empty).
KeyView loose_view(const Fingerprint& key);
Fingerprint loose_key(const Fingerprint& key);

// Hash and equality over all six texts, for keys and views alike.
struct FingerprintHash {
  using is_transparent = void;
  std::size_t operator()(const KeyView& key) const;
  std::size_t operator()(const Fingerprint& key) const { return (*this)(key_view(key)); }
};
struct FingerprintEqual {
  using is_transparent = void;
  bool operator()(const KeyView& a, const KeyView& b) const { return a == b; }
  bool operator()(const Fingerprint& a, const KeyView& b) const { return key_view(a) == b; }
  bool operator()(const KeyView& a, const Fingerprint& b) const { return a == key_view(b); }
  bool operator()(const Fingerprint& a, const Fingerprint& b) const { return a == b; }
};

// One line of a baseline file: a key and the number of findings that carry it.
struct Entry : Fingerprint {
  std::uint32_t count = 0;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// The contents of a baseline file. `tool` names the writer; readers ignore it.
struct BaselineFile {
  std::uint32_t version = kFormatVersion;
  std::uint32_t fingerprint = kFingerprintScheme;
  std::string tool;
  std::vector<Entry> findings;
  friend bool operator==(const BaselineFile&, const BaselineFile&) = default;
};

using CountTable = boost::unordered_flat_map<Fingerprint, std::uint32_t, FingerprintHash, FingerprintEqual>;

// The remaining counts of one file's keys.
struct PathCounts {
  CountTable exact;  // by key
  CountTable loose;  // by loose key: the sum over the keys that share it
};

struct PathHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view path) const;
};
struct PathEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

// A read baseline, grouped by the keys' `path`.
struct Baseline {
  boost::unordered_flat_map<std::string, PathCounts, PathHash, PathEqual> paths;
};

// ---- Keys ----

// The key of a finding made in `unit` of `world`; `root` is the project's
// root folder as the caller names it. Never fails: without the file's text
// the key holds the tokens' text only and the hash of two empty lines.
Fingerprint finding_key(const world::World& world, world::UnitId unit, const lint::Finding& finding,
                        std::string_view root);

// A copy of all six texts.
Fingerprint clone_key(const Fingerprint& key);

// The path relative to the root, "/"-separated: the remainder as written
// below the root; else ".." per root component past the common ones and the
// path's own components after them; with nothing in common the whole path.
// Names compare byte for byte, drive letters without regard to case; invalid
// UTF-8 becomes U+FFFD.
std::string relative_path(std::string_view root, std::string_view path);

// The collapsed text of the line of `offset` (direction 0), or of the first
// non-blank line above (-1) or below (+1) it within kNeighbourLines lines,
// empty when there is none. A line includes its terminator; one that does
// not start and end on character boundaries reads as blank.
std::string neighbour_line(std::string_view text, const span::LineIndex& lines, std::uint32_t offset,
                           int direction);

// The text's runs of Unicode white space made single spaces, none at the ends.
std::string collapse_whitespace(std::string_view text);

// FNV-1a-64 of before + "\n" + after as 16 lowercase hex digits.
std::string around_hash(std::string_view before, std::string_view after);

// Whether `a` comes before `b`: by rule, subcheck, path, symbol, text and
// around, each compared as bytes.
bool key_order(const Fingerprint& a, const Fingerprint& b);

// ---- The file ----

// A baseline file's text (UTF-8) as the file says it, or "not a lint
// baseline: " with the problem and its line and column. Messages never
// repeat keys or values of the file beyond the format's own member names.
Result<BaselineFile> parse_baseline_file(std::string_view text);

// The text read as a `Baseline`, or why it is none; a file of another
// format or key scheme is refused after it parsed.
Result<Baseline> read_baseline(std::string_view text);

// The count tables of the entries; repeated keys add up, saturating.
Baseline index_entries(std::span<const Entry> entries);

// The file to write for these keys: one entry per distinct key with its
// number of occurrences, in `key_order`.
BaselineFile count_entries(std::vector<Fingerprint> keys, std::string_view tool);

// ---- Matching ----

// One flag per key, in order: whether the baseline covers it. Exact matches
// come first, then the keys left over take what remains of their loose
// keys. Lowers the counts it uses.
std::vector<bool> apply_baseline(Baseline& baseline, std::span<const Fingerprint> keys);

// The flags `apply_baseline` would give on a fresh copy of the baseline,
// leaving the baseline as it is.
std::vector<bool> apply_baseline_published(const Baseline& baseline, std::span<const Fingerprint> keys);

}  // namespace zandrel::baseline

#endif  // ZANDREL_ANALYSIS_LINT_BASELINE_H
