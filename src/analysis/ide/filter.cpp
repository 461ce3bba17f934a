#include "analysis/ide/filter.h"

#include <algorithm>

#include "base/utf8.h"

namespace zandrel::filter {

namespace {

bool filter_is_ascii(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

char filter_ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool contains_text(std::string_view name, std::string_view text) {
  if (filter_is_ascii(name) && filter_is_ascii(text)) {
    if (name.size() < text.size()) return false;
    for (std::size_t start = 0; start + text.size() <= name.size(); ++start) {
      std::size_t k = 0;
      while (k < text.size() && filter_ascii_lower(name[start + k]) == text[k]) ++k;
      if (k == text.size()) return true;
    }
    return false;
  }
  return utf8::to_lower_text(name).find(text) != std::string::npos;
}

// Adds i + 1 for every star element i in the set, in ascending order, so
// runs of stars chain.
std::uint64_t star_closure(std::uint64_t set, const std::vector<std::uint32_t>& elements) {
  for (std::size_t i = 0; i < elements.size(); ++i)
    if ((set >> i & 1u) && (elements[i] == kAnyRun || elements[i] == kAnyDeep)) set |= std::uint64_t{1} << (i + 1);
  return set;
}

bool wildcard_match(const std::vector<std::uint32_t>& elements, std::string_view name, char32_t separator) {
  const std::size_t n = elements.size();
  const std::uint64_t done = std::uint64_t{1} << n;
  std::uint64_t set = star_closure(1, elements);
  if (set & done) return true;
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t length = std::max<std::size_t>(utf8::decode_at(name, i).length, 1);
    // Each character is lower-cased on its own; a mapping to several
    // characters is read one after the other.
    const std::string lowered = utf8::to_lower(name.substr(i, length));
    i += length;
    for (std::size_t k = 0; k < lowered.size();) {
      const utf8::Decoded c = utf8::decode_at(lowered, k);
      k += c.length ? c.length : 1;
      std::uint64_t next = 0;
      for (std::size_t e = 0; e < n; ++e) {
        if (!(set >> e & 1u)) continue;
        const std::uint32_t element = elements[e];
        if (element == kAnyChar) {
          if (c.code_point != separator) next |= std::uint64_t{1} << (e + 1);
        } else if (element == kAnyRun) {
          if (c.code_point != separator) next |= std::uint64_t{1} << e;
        } else if (element == kAnyDeep) {
          next |= std::uint64_t{1} << e;
        } else if (element == static_cast<std::uint32_t>(c.code_point)) {
          next |= std::uint64_t{1} << (e + 1);
        }
      }
      set = star_closure(next | 1u, elements);
      if (set & done) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<FilterPattern> compile_pattern(std::string_view input) {
  const std::string_view trimmed = utf8::trim_white_space(input);
  FilterPattern out;
  // The text is lower-cased as one string (a final capital sigma becomes
  // the final form) for the substring test, which lower-cases names the
  // same way. The elements lower-case one character at a time, as the
  // wildcard matcher reads names, so that both sides of that match agree.
  out.text = utf8::to_lower_text(trimmed);
  if (out.text.empty()) return std::nullopt;
  const std::string lowered = utf8::to_lower(trimmed);
  for (std::size_t i = 0; i < lowered.size();) {
    const utf8::Decoded d = utf8::decode_at(lowered, i);
    const std::size_t length = d.length ? d.length : 1;
    if (d.code_point == U'*') {
      std::size_t run = 0;
      while (i < lowered.size() && lowered[i] == '*') {
        ++run;
        ++i;
      }
      out.elements.push_back(run >= 2 ? kAnyDeep : kAnyRun);
      continue;
    }
    out.elements.push_back(d.code_point == U'?' ? kAnyChar : static_cast<std::uint32_t>(d.code_point));
    i += length;
  }
  if (out.elements.size() > kMaxElements) out.elements.resize(kMaxElements);
  for (const std::uint32_t e : out.elements) out.has_wildcard = out.has_wildcard || e >= kAnyChar;
  return out;
}

bool matches(const FilterPattern& pattern, std::string_view name, char32_t separator) {
  if (!pattern.has_wildcard) return contains_text(name, pattern.text);
  return wildcard_match(pattern.elements, name, separator);
}

}  // namespace zandrel::filter
