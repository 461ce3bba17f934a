/*
 * Turns lint findings into keys that do not depend on line numbers, tallies keys into baseline
 * entries, and matches a run's keys against a baseline read back from JSON. Reading goes in
 * stages: the text is parsed into a tree, mapped onto records, checked for format and key scheme,
 * then indexed into an exact and a loose count table per path. Both tables count the same
 * findings, so a match in the exact one must also be charged to the loose one. The two matching
 * functions share this two-pass scheme and differ only in where they keep the counts used up, so
 * they must change together.
 */
#include "analysis/lint/baseline.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>

#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>

#include "analysis/lint/facts/facts.h"
#include "analysis/lint/json.h"
#include "analysis/resolve/session.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "syntax/ast.h"

namespace zandrel::baseline {

// ---- Keys ----

KeyView key_view(const Fingerprint& key) {
  // The views point into the strings of `key`, which must stay alive and unchanged while the
  // result is in use.
  return {key.rule, key.subcheck, key.path, key.symbol, key.text, key.around};
}

// Must equal the view of `loose_key(key)`: the loose tables store keys made by that function and
// are searched with this view.
KeyView loose_view(const Fingerprint& key) { return {key.rule, key.subcheck, key.path, key.symbol, key.text, {}}; }

Fingerprint loose_key(const Fingerprint& key) {
  Fingerprint loose = key;
  loose.around.clear();
  return loose;
}

// Keys are hashed through their views, so a stored key and a view of the same texts give the same
// hash; lookup by view would miss entries otherwise.
std::size_t FingerprintHash::operator()(const KeyView& key) const {
  std::size_t seed = 0;
  // Each text is hashed on its own before being combined, so where one text ends and the next
  // begins matters: "ab", "c" is fed in differently from "a", "bc".
  for (std::string_view part : {key.rule, key.subcheck, key.path, key.symbol, key.text, key.around})
    boost::hash_combine(seed, boost::hash<std::string_view>{}(part));
  return seed;
}

std::size_t PathHash::operator()(std::string_view path) const { return boost::hash<std::string_view>{}(path); }

Fingerprint clone_key(const Fingerprint& key) { return key; }

bool key_order(const Fingerprint& a, const Fingerprint& b) {
  // std::string compares as unsigned bytes.
  return std::tie(a.rule, a.subcheck, a.path, a.symbol, a.text, a.around) <
         std::tie(b.rule, b.subcheck, b.path, b.symbol, b.text, b.around);
}

std::string relative_path(std::string_view root, std::string_view path) {
  const std::vector<paths::Component> under = paths::components(root);
  const std::vector<paths::Component> own = paths::components(path);
  // Whole components are compared, not characters, so a folder `proj2` does not count as lying
  // below a root named `proj`.
  std::size_t common = 0;
  while (common < under.size() && common < own.size() && paths::same_component(under[common], own[common])) ++common;
  std::string out;
  // The whole root matched. A path equal to the root gives an empty result, and a root without
  // components keeps the path from its first component on. Cutting by pointer difference works
  // because the component texts are views into `path`.
  if (common == under.size()) {
    // Below the root: the rest of the path as written.
    if (common < own.size()) out = path.substr(static_cast<std::size_t>(own[common].text.data() - path.data()));
  } else if (common == 0) {
    out = path;
  } else {
    // One ".." for each root component that is not shared, then the rest of the path: root
    // `C:/work/proj` with path `C:/work/lib/a.h` gives `../lib/a.h`.
    for (std::size_t i = common; i < under.size(); ++i) {
      if (!out.empty()) out += '/';
      out += "..";
    }
    for (std::size_t i = common; i < own.size(); ++i) {
      if (!out.empty()) out += '/';
      out += own[i].text;
    }
  }
  std::string clean = utf8::lossy(out);
  // With one separator throughout, a path spelled with backslashes gives the same key as one
  // spelled with slashes.
  std::replace(clean.begin(), clean.end(), '\\', '/');
  return clean;
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Decoded d = utf8::decode_at(text, i);
    if (utf8::is_white_space(d.code_point)) {
      // The space is only noted here and written once another visible character follows, so white
      // space at the start or end leaves nothing behind. The text "  a \n b " becomes "a b".
      pending_space = !out.empty();
    } else {
      if (pending_space) out += ' ';
      pending_space = false;
      // The original bytes are copied, not a re-encoding of the decoded character.
      out.append(text.substr(i, d.length));
    }
    // The loop needs a decoded length of at least 1 to move on, also for bytes that are not valid
    // UTF-8.
    i += d.length;
  }
  return out;
}

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx, so any other byte starts a character. The end
// of the text counts as a boundary too.
bool baseline_on_boundary(std::string_view text, std::size_t offset) {
  return offset >= text.size() || (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

// The collapsed text of one line; blank when it is cut inside a character.
std::string baseline_line_text(std::string_view text, const span::LineIndex& lines, std::size_t line) {
  // Both ends are limited to the text size, so line starts beyond the text cannot make `substr`
  // throw. The last line has no following start and runs to the end of the text.
  const std::size_t start = std::min<std::size_t>(lines.line_starts[line], text.size());
  const std::size_t next = line + 1 < lines.line_starts.size() ? lines.line_starts[line + 1] : text.size();
  const std::size_t end = std::min(next, text.size());
  if (end < start || !baseline_on_boundary(text, start) || !baseline_on_boundary(text, end)) return {};
  return collapse_whitespace(text.substr(start, end - start));
}

}  // namespace

std::string neighbour_line(std::string_view text, const span::LineIndex& lines, std::uint32_t offset,
                           int direction) {
  if (lines.line_starts.empty()) return {};
  // An offset past the end is treated as the end of the text and so falls on the last line.
  const std::uint32_t at = std::min<std::uint32_t>(offset, static_cast<std::uint32_t>(text.size()));
  const auto after = std::upper_bound(lines.line_starts.begin(), lines.line_starts.end(), at);
  const std::size_t line = after == lines.line_starts.begin()
                               ? 0
                               : static_cast<std::size_t>(after - lines.line_starts.begin()) - 1;
  if (direction == 0) return baseline_line_text(text, lines, line);
  // Blank lines are skipped but still use up steps, so the search ends after kNeighbourLines lines
  // even if all of them were blank.
  for (std::uint32_t step = 1; step <= kNeighbourLines; ++step) {
    std::size_t next = 0;
    if (direction < 0) {
      // Stops at the top of the file before the unsigned subtraction below could wrap.
      if (line < step) break;
      next = line - step;
    } else {
      next = line + step;
      if (next >= lines.line_starts.size()) break;
    }
    std::string collapsed = baseline_line_text(text, lines, next);
    if (!collapsed.empty()) return collapsed;
  }
  return {};
}

std::string around_hash(std::string_view before, std::string_view after) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  // The cast to unsigned keeps bytes above 0x7F from being sign-extended, which would make the
  // hash depend on whether `char` is signed.
  const auto mix = [&hash](std::string_view bytes) {
    for (char c : bytes) {
      hash ^= static_cast<unsigned char>(c);
      hash *= 0x100000001b3ull;
    }
  };
  mix(before);
  // The separator keeps "ab" above and nothing below apart from "a" above and "b" below. Collapsed
  // lines contain no newline themselves, so it cannot be confused with their text. The hash is
  // stored in baseline files, so feeding in other bytes here makes existing `around` values stop
  // matching.
  mix("\n");
  mix(after);
  return fmt::format("{:016x}", hash);
}

namespace {

// The enclosing declarations of an offset, outermost first, "::"-joined; an
// out-of-block body also names the class its prefix names.
std::string baseline_symbol_at(const world::World& world, world::UnitId unit, FileId file, std::uint32_t offset) {
  std::vector<std::string> names;  // innermost first
  // Climbs from the innermost item through its parents; both 0 and kNoItem end the walk. Unnamed
  // items add nothing, but their parents are still visited.
  for (ast::ItemId id = resolve::item_at_offset(world, unit, file, offset); id != 0 && id != ast::kNoItem;) {
    const ast::Item& it = world::item(world, unit, id);
    if (!it.name.empty()) {
      names.emplace_back(it.name.view());
      // The parents of such a body do not supply its class, so the class is looked up and added
      // right after the method's name. For a method `Run` of class `Job` in namespace `app` the
      // list becomes Run, Job, app, and the reversal below gives `app::Job::Run`.
      if ((it.flags & ast::ItemFlags::kOutOfBlock) != 0) {
        const resolve::session_guard session(world);
        if (const resolve::OptRef owner = resolve::class_of_method_body(world, unit, id)) {
          const ast::Item& cls = world::item(world, owner->unit, owner->item);
          if (!cls.name.empty()) names.emplace_back(cls.name.view());
        }
      }
    }
    id = it.parent;
  }
  std::string out;
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    if (!out.empty()) out += "::";
    out += *name;
  }
  return out;
}

// The tokens that start inside the span, joined by single spaces.
std::string baseline_span_tokens(std::span<const lexer::Token> tokens, Span span) {
  const std::size_t first = facts::first_token_at(tokens, span.start);
  // Taking the larger index leaves the range empty when the span's end lies before its start.
  const std::size_t last = std::max(first, facts::first_token_at(tokens, span.end));
  std::string out;
  for (std::size_t i = first; i < last; ++i) {
    if (i > first) out += ' ';
    out += tokens[i].view();
  }
  return out;
}

}  // namespace

Fingerprint finding_key(const world::World& world, world::UnitId unit, const lint::Finding& finding,
                        std::string_view root) {
  Fingerprint key;
  key.rule = finding.rule;
  if (finding.subcheck) key.subcheck = *finding.subcheck;
  const FileId file = finding.span.file;
  key.path = relative_path(root, world::store_path(world, file));
  // The start of the span alone decides the enclosing declarations, even if the finding reaches
  // beyond them.
  key.symbol = baseline_symbol_at(world, unit, file, finding.span.start);
  key.text = baseline_span_tokens(facts::file_facts(world, unit, file)->tokens, finding.span);
  std::string before;
  std::string after;
  if (const world::SharedSourceFile source = world::source_file(world, file); source && source->text) {
    const std::string_view text = *source->text;
    const span::LineIndex& lines = world::init_line_index(*source);
    // An empty span, for example, covers no token; its line then stands in so that such findings
    // can still be told apart by text.
    if (key.text.empty()) key.text = neighbour_line(text, lines, finding.span.start, 0);
    // The search upwards begins at the span's start and the one downwards at its end, so a finding
    // over several lines is identified by what surrounds it.
    before = neighbour_line(text, lines, finding.span.start, -1);
    after = neighbour_line(text, lines, finding.span.end, +1);
  }
  key.around = around_hash(before, after);
  return key;
}

// ---- Reading ----

namespace {

constexpr std::string_view kBaselineFileWhat = "struct BaselineFile";
constexpr std::string_view kBaselineEntryWhat = "struct Entry";
// The upper bound spelled out here is kMaxCount, which `read_count` enforces; the two must agree.
constexpr std::string_view kBaselineCountWhat = "an integer from 0 to 4294967295";

std::string_view baseline_kind_name(json::JsonKind kind) {
  switch (kind) {
    case json::JsonKind::Null:
      return "null";
    case json::JsonKind::Bool:
      return "boolean";
    case json::JsonKind::Number:
      return "number";
    case json::JsonKind::String:
      return "string";
    case json::JsonKind::Array:
      return "array";
    case json::JsonKind::Object:
      return "object";
  }
  return "value";
}

// "line L column C" of a byte offset, both from 1, the column in characters.
std::string baseline_place(std::string_view text, std::uint32_t offset) {
  const std::size_t at = std::min<std::size_t>(offset, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  std::size_t column = 1;
  for (std::size_t i = line_start; i < at; ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
  return fmt::format("line {} column {}", line, column);
}

// Maps the reader's tree onto the file's records, stopping at the first
// problem in document order.
struct BaselineMapper {
  // Must be the very text the tree was parsed from: the offsets in the values index into it, and
  // numbers are checked as they were written.
  std::string_view text;
  // Set whenever a reader returns false; the caller relies on this and dereferences it without a
  // test.
  std::optional<std::string> problem;

  // Returns false in every case so that readers can report and leave in one statement. A problem
  // already recorded is kept.
  bool fail(std::string_view what, std::uint32_t offset) {
    if (!problem) problem = fmt::format("not a lint baseline: {} at {}", what, baseline_place(text, offset));
    return false;
  }

  bool wrong_type(const json::JsonValue& value, std::string_view expected) {
    return fail(fmt::format("invalid type: {}, expected {}", baseline_kind_name(value.kind), expected), value.start);
  }

  bool read_string(const json::JsonValue& value, std::string& out) {
    if (value.kind != json::JsonKind::String) return wrong_type(value, "a string");
    out = value.text;
    return true;
  }

  // A JSON integer (no fraction or exponent written) in the unsigned 32-bit range.
  bool read_count(const json::JsonValue& value, std::uint32_t& out) {
    if (value.kind != json::JsonKind::Number) return wrong_type(value, kBaselineCountWhat);
    const std::string_view written = text.substr(value.start, value.end - value.start);
    // The written form is examined because 1.0 and 1e3 are whole numbers only by value; both are
    // refused. The negated comparison also refuses NaN. A double holds every 32-bit integer
    // exactly, so 4294967295 passes and 4294967296 does not.
    if (written.find_first_of(".eE") != std::string_view::npos || !(value.number >= 0) ||
        value.number > static_cast<double>(kMaxCount))
      return fail(fmt::format("invalid value: expected {}", kBaselineCountWhat), value.start);
    out = static_cast<std::uint32_t>(value.number);
    return true;
  }

  // Walks an object's members: `take` reads the member of a known key (its
  // index in `names`); unknown members are passed over, every repeated key
  // is refused and required keys must all be there.
  template <class Take>
  bool read_object(const json::JsonValue& object, std::span<const std::string_view> names, std::uint32_t required,
                   Take&& take) {
    // Unknown keys are recorded as well, so repeating one is refused although a single one is
    // ignored. The message for it leaves the key out.
    boost::unordered_flat_set<std::string_view> seen;
    std::uint32_t found = 0;
    for (const json::JsonMember& member : object.members) {
      const auto known = std::find(names.begin(), names.end(), member.key);
      if (!seen.insert(member.key).second) {
        if (known == names.end()) return fail("duplicate field", member.key_start);
        return fail(fmt::format("duplicate field `{}`", *known), member.key_start);
      }
      if (known == names.end()) continue;
      const auto index = static_cast<std::size_t>(known - names.begin());
      // One bit per name, so `names` may hold at most 32 entries.
      found |= 1u << index;
      if (!take(index, member.value)) return false;
    }
    // Absence can be judged only after the last member. It is reported at the object's final byte,
    // and the test for 0 keeps the subtraction from wrapping.
    for (std::size_t i = 0; i < names.size(); ++i) {
      if ((required & (1u << i)) != 0 && (found & (1u << i)) == 0)
        return fail(fmt::format("missing field `{}`", names[i]), object.end == 0 ? 0 : object.end - 1);
    }
    return true;
  }

  bool read_entry(const json::JsonValue& value, Entry& entry) {
    static constexpr std::string_view kNames[] = {"rule", "subcheck", "path", "symbol", "text", "around", "count"};
    if (value.kind != json::JsonKind::Object) return wrong_type(value, kBaselineEntryWhat);
    // The bits follow the positions in `kNames`, as do the cases below, so reordering the names
    // means changing all three. Bits 1 and 3 are missing because `subcheck` and `symbol` may be
    // left out and then stay empty.
    constexpr std::uint32_t kRequired = 1u << 0 | 1u << 2 | 1u << 4 | 1u << 5 | 1u << 6;
    return read_object(value, kNames, kRequired, [&](std::size_t index, const json::JsonValue& v) {
      switch (index) {
        case 0:
          return read_string(v, entry.rule);
        case 1:
          return read_string(v, entry.subcheck);
        case 2:
          return read_string(v, entry.path);
        case 3:
          return read_string(v, entry.symbol);
        case 4:
          return read_string(v, entry.text);
        case 5:
          return read_string(v, entry.around);
        default:
          return read_count(v, entry.count);
      }
    });
  }

  bool read_findings(const json::JsonValue& value, std::vector<Entry>& out) {
    if (value.kind != json::JsonKind::Array) return wrong_type(value, "a list of entries");
    out.reserve(value.elements.size());
    for (const json::JsonValue& element : value.elements) {
      Entry entry;
      if (!read_entry(element, entry)) return false;
      out.push_back(std::move(entry));
    }
    return true;
  }

  bool read_top_member(std::size_t index, const json::JsonValue& value, BaselineFile& file) {
    switch (index) {
      case 0:
        return read_count(value, file.version);
      case 1:
        return read_count(value, file.fingerprint);
      case 2:
        return read_string(value, file.tool);
      default:
        return read_findings(value, file.findings);
    }
  }

  bool read_file(const json::JsonValue& value, BaselineFile& file) {
    static constexpr std::string_view kNames[] = {"version", "fingerprint", "tool", "findings"};
    constexpr std::size_t kCount = std::size(kNames);
    // The array form has no names, so position decides the member and all four must be present,
    // `tool` included. The object form may omit `tool`.
    if (value.kind == json::JsonKind::Array) {
      if (value.elements.size() != kCount)
        return fail(fmt::format("invalid length {}, expected {} with {} elements", value.elements.size(),
                                kBaselineFileWhat, kCount),
                    value.start);
      for (std::size_t i = 0; i < kCount; ++i)
        if (!read_top_member(i, value.elements[i], file)) return false;
      return true;
    }
    if (value.kind != json::JsonKind::Object) return wrong_type(value, kBaselineFileWhat);
    file.tool.clear();
    constexpr std::uint32_t kRequired = 1u << 0 | 1u << 1 | 1u << 3;
    return read_object(value, kNames, kRequired,
                       [&](std::size_t index, const json::JsonValue& v) { return read_top_member(index, v, file); });
  }
};

void baseline_add_count(CountTable& table, const Fingerprint& key, std::uint32_t count) {
  std::uint32_t& slot = table.try_emplace(key, 0).first->second;
  // Comparing with the room left avoids the overflow that adding first could cause: with
  // 4294967290 stored and 10 to add, only 5 fit, so the count stops at kMaxCount.
  slot = count > kMaxCount - slot ? kMaxCount : slot + count;
}

}  // namespace

Result<BaselineFile> parse_baseline_file(std::string_view text) {
  // Duplicate keys must survive parsing, or `read_object` could not see and refuse them.
  json::Document document = json::parse_document(text, /*keep_duplicate_keys=*/true);
  if (const auto* error = std::get_if<json::JsonError>(&document))
    return make_error(
        fmt::format("not a lint baseline: {} at {}", error->message, baseline_place(text, error->position)));
  BaselineMapper mapper{text, std::nullopt};
  BaselineFile file;
  if (!mapper.read_file(std::get<json::JsonValue>(document), file)) return make_error(std::move(*mapper.problem));
  return file;
}

Result<Baseline> read_baseline(std::string_view text) {
  Result<BaselineFile> file = parse_baseline_file(text);
  if (!file) return make_error(file.error());
  // Only a text that already mapped onto the records gets this far; any other one is reported as
  // not being a baseline.
  if (file->version != kFormatVersion || file->fingerprint != kFingerprintScheme)
    return make_error(fmt::format(
        "written by another version of Zandrel (format {}, fingerprint {}): write it again with --write-baseline",
        file->version, file->fingerprint));
  return index_entries(file->findings);
}

Baseline index_entries(std::span<const Entry> entries) {
  Baseline baseline;
  for (const Entry& entry : entries) {
    PathCounts& counts = baseline.paths[entry.path];
    const Fingerprint& key = entry;
    baseline_add_count(counts.exact, key, entry.count);
    // Looking up by view first means a loose key is copied only when it is new. Two entries that
    // differ only in `around`, with counts 2 and 3, stay separate in `exact` and share a count of
    // 5 here.
    if (const auto loose = counts.loose.find(loose_view(key)); loose != counts.loose.end()) {
      loose->second = entry.count > kMaxCount - loose->second ? kMaxCount : loose->second + entry.count;
    } else {
      counts.loose.emplace(loose_key(key), entry.count);
    }
  }
  return baseline;
}

BaselineFile count_entries(std::vector<Fingerprint> keys, std::string_view tool) {
  boost::unordered_flat_map<Fingerprint, std::uint32_t, FingerprintHash, FingerprintEqual> counts;
  for (Fingerprint& key : keys) {
    // The vector is owned by this function and not read again, so its strings can be moved into
    // the map.
    std::uint32_t& count = counts.try_emplace(std::move(key), 0).first->second;
    if (count < kMaxCount) ++count;
  }
  BaselineFile file;
  file.tool = tool;
  file.findings.reserve(counts.size());
  for (auto& [key, count] : counts) {
    Entry entry;
    static_cast<Fingerprint&>(entry) = key;
    entry.count = count;
    file.findings.push_back(std::move(entry));
  }
  // The hash map yields its entries in no useful order. Its keys are distinct, so sorting by key
  // fixes the order completely and equal sets of findings give equal files.
  std::sort(file.findings.begin(), file.findings.end(),
            [](const Entry& a, const Entry& b) { return key_order(a, b); });
  return file;
}

// ---- Matching ----

std::vector<bool> apply_baseline(Baseline& baseline, std::span<const Fingerprint> keys) {
  std::vector<bool> covered(keys.size(), false);
  // Exact matches must all be settled before any loose one. Suppose one entry with count 1 and two
  // keys that differ only in `around`, the second matching exactly. In a single pass the first key
  // would take the loose count and the second the exact one, covering two findings with one entry.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto tables = baseline.paths.find(std::string_view(keys[i].path));
    if (tables == baseline.paths.end()) continue;
    const auto exact = tables->second.exact.find(key_view(keys[i]));
    if (exact == tables->second.exact.end() || exact->second == 0) continue;
    --exact->second;
    // The loose sum saturates, so it can reach 0 while exact counts remain; the test keeps it from
    // wrapping to a huge allowance.
    if (const auto loose = tables->second.loose.find(loose_view(keys[i]));
        loose != tables->second.loose.end() && loose->second > 0)
      --loose->second;
    covered[i] = true;
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (covered[i]) continue;
    const auto tables = baseline.paths.find(std::string_view(keys[i].path));
    if (tables == baseline.paths.end()) continue;
    const auto loose = tables->second.loose.find(loose_view(keys[i]));
    if (loose == tables->second.loose.end() || loose->second == 0) continue;
    --loose->second;
    covered[i] = true;
  }
  return covered;
}

std::vector<bool> apply_baseline_published(const Baseline& baseline, std::span<const Fingerprint> keys) {
  std::vector<bool> covered(keys.size(), false);
  if (baseline.paths.empty()) return covered;
  // Uses by this call, per stored count (the baseline is not changed, so the
  // counts keep their addresses).
  boost::unordered_flat_map<const std::uint32_t*, std::uint32_t> used;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto tables = baseline.paths.find(std::string_view(keys[i].path));
    if (tables == baseline.paths.end()) continue;
    const auto exact = tables->second.exact.find(key_view(keys[i]));
    if (exact == tables->second.exact.end()) continue;
    // The address of the stored count serves as its identity, which lets exact and loose counts
    // share one map. A new counter starts at 0, so a stored count of 0 is refused by the next
    // test.
    std::uint32_t& uses = used[&exact->second];
    if (uses >= exact->second) continue;
    // Must come before the next access to `used`: inserting there may move the flat map's elements
    // and leave `uses` dangling.
    ++uses;
    if (const auto loose = tables->second.loose.find(loose_view(keys[i])); loose != tables->second.loose.end())
      ++used[&loose->second];
    covered[i] = true;
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (covered[i]) continue;
    const auto tables = baseline.paths.find(std::string_view(keys[i].path));
    if (tables == baseline.paths.end()) continue;
    const auto loose = tables->second.loose.find(loose_view(keys[i]));
    if (loose == tables->second.loose.end()) continue;
    // This counter already includes the exact matches of the first pass, so only the remainder is
    // available: with a stored sum of 5 and 2 exact uses, 3 keys can still be covered.
    std::uint32_t& uses = used[&loose->second];
    if (uses >= loose->second) continue;
    ++uses;
    covered[i] = true;
  }
  return covered;
}

}  // namespace zandrel::baseline
