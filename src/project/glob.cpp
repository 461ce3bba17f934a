#include "project/glob.h"

#include <algorithm>
#include <optional>
#include <span>
#include <utility>

#include <boost/unordered/unordered_flat_set.hpp>

#include "base/paths.h"
#include "base/utf8.h"
#include "project/fsx.h"

namespace zandrel::glob {

namespace {

// Patterns longer than this many characters are compared as plain text.
constexpr std::size_t kMaxPatternChars = 4096;

// The code points of a text; invalid UTF-8 reads as U+FFFD.
std::u32string decode(std::string_view text) {
  std::string repaired;
  if (!utf8::is_valid(text)) {
    repaired = utf8::lossy(text);
    text = repaired;
  }
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = utf8::valid_sequence_length(text, i);
    if (len == 0) len = 1;  // cannot happen after repair; keeps the loop finite
    auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[i + k])); };
    char32_t cp;
    switch (len) {
      case 1:
        cp = b(0);
        break;
      case 2:
        cp = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        break;
      case 3:
        cp = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        break;
      default:
        cp = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
        break;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

struct CharClass {
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;  // inclusive
  std::size_t end = 0;                                // index after the closing "]"

  bool accepts(char32_t c) const {
    bool member = std::any_of(ranges.begin(), ranges.end(), [c](const auto& r) { return r.first <= c && c <= r.second; });
    return member != negated;
  }
};

// The class that opens at p[open] ("["), when it closes.
std::optional<CharClass> parse_class(std::u32string_view p, std::size_t open) {
  CharClass cls;
  std::size_t i = open + 1;
  if (i < p.size() && (p[i] == U'!' || p[i] == U'^')) {
    cls.negated = true;
    ++i;
  }
  bool first = true;
  while (i < p.size()) {
    char32_t c = p[i];
    if (c == U']' && !first) {
      cls.end = i + 1;
      return cls;
    }
    if (i + 2 < p.size() && p[i + 1] == U'-' && p[i + 2] != U']') {
      cls.ranges.emplace_back(c, p[i + 2]);
      i += 3;
    } else {
      cls.ranges.emplace_back(c, c);
      ++i;
    }
    first = false;
  }
  return std::nullopt;
}

struct Token {
  enum Kind : std::uint8_t { Literal, AnyChar, Star, Class } kind;
  char32_t ch = 0;
  std::size_t cls = 0;  // index into Compiled::classes
};

// One pattern component, ready for matching.
struct Compiled {
  bool plain_text = false;  // too long: compared byte for byte
  std::string text;
  std::vector<Token> tokens;
  std::vector<CharClass> classes;
};

Compiled compile(std::string_view pattern) {
  Compiled out;
  std::u32string p = decode(pattern);
  if (p.size() > kMaxPatternChars) {
    out.plain_text = true;
    out.text = std::string(pattern);
    return out;
  }
  // A "[" opens a class only when something lies between it and the last "]".
  std::size_t last_close = p.rfind(U']');
  std::size_t i = 0;
  while (i < p.size()) {
    char32_t c = p[i];
    if (c == U'*') {
      out.tokens.push_back({Token::Star});
      ++i;
    } else if (c == U'?') {
      out.tokens.push_back({Token::AnyChar});
      ++i;
    } else if (c == U'[' && last_close != std::u32string::npos && last_close > i + 1) {
      if (auto cls = parse_class(p, i)) {
        i = cls->end;
        out.tokens.push_back({Token::Class, 0, out.classes.size()});
        out.classes.push_back(std::move(*cls));
      } else {
        out.tokens.push_back({Token::Literal, c});
        ++i;
      }
    } else {
      out.tokens.push_back({Token::Literal, c});
      ++i;
    }
  }
  return out;
}

bool match(const Compiled& pat, std::string_view name_text) {
  if (pat.plain_text) return pat.text == name_text;
  std::u32string name = decode(name_text);
  const auto& toks = pat.tokens;
  std::size_t p = 0, n = 0;
  std::optional<std::size_t> star;
  std::size_t star_n = 0;
  while (n < name.size()) {
    bool step = false;
    if (p < toks.size()) {
      const Token& t = toks[p];
      step = t.kind == Token::AnyChar || (t.kind == Token::Literal && t.ch == name[n]) ||
             (t.kind == Token::Class && pat.classes[t.cls].accepts(name[n]));
    }
    if (step) {
      ++p;
      ++n;
    } else if (p < toks.size() && toks[p].kind == Token::Star) {
      star = p;
      star_n = n;
      ++p;
    } else if (star) {
      p = *star + 1;
      ++star_n;
      n = star_n;
    } else {
      return false;
    }
  }
  while (p < toks.size() && toks[p].kind == Token::Star) ++p;
  return p == toks.size();
}

std::string_view without_verbatim_prefix(std::string_view text) {
  return text.starts_with("\\\\?\\") ? text.substr(4) : text;
}

// The components of a path as texts: the prefix as written, the root as a
// backslash, names, "." (where kept) and "..".
std::vector<std::string_view> component_texts(std::string_view path) {
  std::vector<std::string_view> out;
  for (const auto& c : paths::components(path))
    out.push_back(c.kind == paths::ComponentKind::RootDir ? std::string_view("\\") : c.text);
  return out;
}

bool holds_pattern(std::string_view part) { return has_wildcards(part) || has_class(part); }

// The state of one expansion.
class Walker {
 public:
  explicit Walker(std::uint64_t budget) : budget_(budget) {}

  void walk(const std::string& folder, std::span<const std::string> parts, int depth) {
    if (depth > kMaxDepth || budget_ == 0) return;
    if (!visited_.insert({paths::comparison_key(folder), parts.size()}).second) return;
    if (!take()) return;
    if (parts.empty()) {
      paths_.push_back(folder);
      return;
    }
    const std::string& part = parts.front();
    auto rest = parts.subspan(1);
    if (part == "**") {
      walk(folder, rest, depth + 1);  // "**" matching nothing
      auto entries = fsx::read_dir(folder);
      if (!entries) return;
      for (const auto& e : *entries) {
        if (!take()) return;
        auto m = fsx::metadata(e.path);
        if (!m || !m->is_dir()) continue;
        if (e.name.starts_with('.')) continue;
        if (e.is_link) {
          // Never enter a link back to this folder or one of its ancestors.
          auto cf = fsx::canonicalize(folder);
          auto ce = fsx::canonicalize(e.path);
          if (!cf || !ce || paths::starts_with(*cf, *ce)) continue;
        }
        if (!enter_link_once(e, parts.size())) continue;
        walk(e.path, parts, depth + 1);
        if (budget_ == 0) return;
      }
    } else if (has_wildcards(part) || (has_class(part) && !fsx::metadata(paths::join_name(folder, part)))) {
      if (fsx::forbidden_host(folder, fsx::kMaxLinkHops, true)) return;
      auto listed = fsx::read_dir(folder);
      if (!listed) return;
      std::vector<fsx::DirEntry> entries;
      for (const auto& e : *listed) {
        if (!take()) return;
        entries.push_back(e);
      }
      std::sort(entries.begin(), entries.end(),
                [](const fsx::DirEntry& a, const fsx::DirEntry& b) { return a.name < b.name; });
      Compiled pat = compile(part);
      for (const auto& e : entries) {
        if (!match(pat, e.name)) continue;
        walk(e.path, rest, depth + 1);
        if (budget_ == 0) return;
      }
    } else {
      std::string next = paths::join_name(folder, part);
      if (fsx::metadata(next)) walk(next, rest, depth + 1);
    }
  }

  GlobExpansion finish() && { return GlobExpansion{std::move(paths_), budget_ > 0}; }

 private:
  // Takes one step; false when none is left afterwards.
  bool take() {
    if (budget_ == 0) return false;
    --budget_;
    return budget_ > 0;
  }

  // A folder that is no link is always entered; a linked folder once per
  // canonical target and number of parts left.
  bool enter_link_once(const fsx::DirEntry& e, std::size_t parts_left) {
    if (!e.is_link) return true;
    auto canonical = fsx::canonicalize(e.path);
    if (!canonical) return false;
    return entered_links_.insert({paths::comparison_key(*canonical), parts_left}).second;
  }

  std::uint64_t budget_;
  std::vector<std::string> paths_;
  boost::unordered_flat_set<std::pair<std::string, std::size_t>> visited_;
  boost::unordered_flat_set<std::pair<std::string, std::size_t>> entered_links_;
};

}  // namespace

bool has_wildcards(std::string_view text) {
  return without_verbatim_prefix(text).find_first_of("*?") != std::string_view::npos;
}

bool has_class(std::string_view text) {
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find_first_of("\\/", at);
    if (end == std::string_view::npos) end = text.size();
    std::u32string comp = decode(text.substr(at, end - at));
    if (!comp.empty() && comp.size() <= kMaxPatternChars) {
      std::size_t open = comp.find(U'[');
      if (open != std::u32string::npos && parse_class(comp, open)) return true;
    }
    at = end + 1;
  }
  return false;
}

bool is_pattern(std::string_view text, std::string_view resolved) {
  if (has_wildcards(text)) return true;
  return has_class(text) && !fsx::metadata(resolved);
}

bool wildcard_match(std::string_view pattern, std::string_view name) { return match(compile(pattern), name); }

bool path_matches(std::string_view pattern, std::string_view path) {
  bool anchored = pattern.starts_with('/');
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (at <= pattern.size()) {
    std::size_t end = pattern.find('/', at);
    if (end == std::string_view::npos) end = pattern.size();
    if (end > at) parts.push_back(pattern.substr(at, end - at));
    at = end + 1;
  }
  auto comps = component_texts(path);
  const std::size_t c = comps.size();
  // flags[k]: the parts taken so far match components k..c-1 exactly.
  std::vector<char> flags(c + 1, 0), next(c + 1, 0);
  flags[c] = 1;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (*it == "**") {
      bool any = false;
      for (std::size_t k = c + 1; k-- > 0;) {
        any = any || flags[k];
        next[k] = any;
      }
    } else {
      Compiled pat = compile(*it);
      for (std::size_t k = 0; k < c; ++k) next[k] = flags[k + 1] && match(pat, comps[k]);
      next[c] = 0;
    }
    flags.swap(next);
  }
  if (anchored) return flags[0];
  return std::any_of(flags.begin(), flags.end(), [](char f) { return f != 0; });
}

namespace {

// A path pattern cut into its components, with the literal base joined from
// the components before the first one that holds a wildcard or a class.
struct SplitPattern {
  std::vector<std::string> parts;
  std::string base;
  std::size_t first_pattern = 0;  // index into parts
};

SplitPattern split_pattern(std::string_view pattern) {
  SplitPattern out;
  auto comps = paths::components(pattern);
  auto& parts = out.parts;
  for (const auto& comp : comps) {
    if (comp.text == "**" && !parts.empty() && parts.back() == "**") continue;
    parts.emplace_back(comp.text);
  }
  // The literal base is joined without listing anything.
  std::string& base = out.base;
  std::size_t i = 0;
  for (; i < parts.size() && !holds_pattern(parts[i]); ++i) {
    if (i == 0 && comps[0].kind != paths::ComponentKind::Normal)
      base = parts[0];  // prefix or root, as written
    else if (comps.size() > 1 && i == 1 && comps[1].kind == paths::ComponentKind::RootDir)
      base += parts[1];
    else
      base = paths::join_name(base, parts[i]);
  }
  out.first_pattern = i;
  return out;
}

}  // namespace

std::string literal_base(std::string_view pattern) { return split_pattern(pattern).base; }

GlobExpansion expand(std::string_view pattern, std::uint64_t budget) {
  SplitPattern split = split_pattern(pattern);
  // Only the literal base is tested here: a name with a wildcard is no real
  // path, and the walk tests every folder it lists.
  if (fsx::forbidden_host(split.base, fsx::kMaxLinkHops, true)) return GlobExpansion{{}, true};
  Walker walker(budget);
  walker.walk(split.base, std::span<const std::string>(split.parts).subspan(split.first_pattern), 0);
  return std::move(walker).finish();
}

}  // namespace zandrel::glob
