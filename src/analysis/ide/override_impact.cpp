/*
 * Matches an instance path against a glob by keeping one row of flags, one for each prefix of the
 * path, and rewriting it for each pattern character, so the work is bounded by pattern length
 * times path length and nothing backtracks. Both texts become code points first, so "?" takes a
 * whole multi-byte character.
 */
#include "analysis/ide/override_impact.h"

#include <vector>

#include "base/utf8.h"

namespace zandrel::override_impact {

namespace {

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Decoded d = utf8::decode_at(text, i);
    out.push_back(d.code_point);
    // A decoded length of zero still moves on one byte; without that the loop would not end.
    i += d.length == 0 ? 1 : d.length;
  }
  return out;
}

}  // namespace

bool path_matches(std::string_view pattern, std::string_view path) {
  if (pattern.size() > 1 && pattern.front() == '/' && pattern.back() == '/') return false;
  if (pattern.size() > kMaxPathBytes || path.size() > kMaxPathBytes) return false;
  const std::vector<char32_t> chars = code_points(path);
  const std::size_t n = chars.size();
  // matched[j]: the pattern read so far matches the path's first j code points.
  std::vector<bool> matched(n + 1, false);
  matched[0] = true;
  for (const char32_t p : code_points(pattern)) {
    if (p == U'*') {
      for (std::size_t j = 1; j <= n; ++j) matched[j] = matched[j] || matched[j - 1];
    } else if (p == U'+') {
      bool shorter = false;  // some shorter prefix matched before this character
      for (std::size_t j = 0; j <= n; ++j) {
        const bool before = matched[j];
        matched[j] = shorter;
        shorter = shorter || before;
      }
    } else {
      // Runs downwards because each flag needs its left neighbour from before this character.
      for (std::size_t j = n; j >= 1; --j) matched[j] = matched[j - 1] && (p == U'?' || chars[j - 1] == p);
      matched[0] = false;
    }
  }
  return matched[n];
}

}  // namespace zandrel::override_impact
