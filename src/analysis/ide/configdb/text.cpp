/*
 * Joins context paths with instance names, matches patterns against the result, and shortens the
 * source of a call to one line for display. Matching and shortening step over whole code points,
 * so a wildcard stands for characters and not bytes, and a cut does not split a character.
 * glob_match decodes its pattern once through code_points, and call_excerpt relies on
 * collapse_white_space. The functions share no state and need no order of calls.
 */
#include <algorithm>
#include <vector>

#include "analysis/ide/configdb/configdb.h"
#include "base/utf8.h"

namespace zandrel::configdb {

namespace {

// Adds to `live` every position reached from a live one through "*"s, which
// may stand for no character at all.
void configdb_text_close_stars(std::u32string_view pattern, std::vector<char>& live) {
  // One pass from left to right is enough for a run such as "**": the position a star opens is
  // visited next. `live` needs one entry more than the pattern has characters.
  for (std::size_t p = 0; p < pattern.size(); ++p) {
    if (live[p] && pattern[p] == U'*') live[p + 1] = 1;
  }
}

}  // namespace

std::string join_path(std::string_view context_path, std::string_view instance_name) {
  // With one side empty no dot is added, so "" and "env" give "env", not ".env".
  if (context_path.empty()) return std::string(instance_name);
  if (instance_name.empty()) return std::string(context_path);
  std::string out;
  out.reserve(context_path.size() + 1 + instance_name.size());
  out.append(context_path).append(".").append(instance_name);
  return out;
}

bool glob_match(std::string_view pattern_text, std::string_view text) {
  const std::u32string pattern = code_points(pattern_text);
  const std::size_t n = pattern.size();
  // live[p]: the text read so far can end just before pattern position p.
  std::vector<char> live(n + 1, 0);
  std::vector<char> next(n + 1, 0);
  live[0] = 1;
  configdb_text_close_stars(pattern, live);
  for (std::size_t at = 0; at < text.size();) {
    const utf8::Decoded d = utf8::decode_at(text, at);
    at += d.length;
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    for (std::size_t p = 0; p < n; ++p) {
      if (!live[p]) continue;
      const char32_t c = pattern[p];
      // A star keeps its own position here; the step past it is made by the closing pass. A plus
      // consumes at least one character, so "a+" on "ab" goes from position 0 to 1 and then to 1
      // and 2, a match, while "a" alone ends at 1 and fails.
      if (c == U'*') {
        next[p] = 1;
      } else if (c == U'+') {
        next[p] = 1;
        next[p + 1] = 1;
      } else if (c == U'?' || c == d.code_point) {
        next[p + 1] = 1;
      } else {
        continue;
      }
      any = true;
    }
    // With no position left alive, no further text can bring a match.
    if (!any) return false;
    configdb_text_close_stars(pattern, next);
    live.swap(next);
  }
  return live[n] != 0;
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool gap = false;
  for (std::size_t at = 0; at < text.size();) {
    const utf8::Decoded d = utf8::decode_at(text, at);
    if (utf8::is_white_space(d.code_point)) {
      // White space is only remembered, and written as one space before the next visible
      // character. Leading and trailing white space therefore vanish.
      gap = !out.empty();
    } else {
      if (gap) out.push_back(' ');
      gap = false;
      out.append(text.substr(at, d.length));
    }
    at += d.length;
  }
  return out;
}

void skip_white_space(std::u32string_view code_points, std::size_t& position) {
  while (position < code_points.size() && utf8::is_white_space(code_points[position])) ++position;
}

std::string call_excerpt(std::string_view file_text, std::uint32_t start, std::uint32_t end) {
  // A byte of the form 10xxxxxx continues a UTF-8 character, so a span that starts or ends on one
  // would split it and is refused.
  const auto on_boundary = [&](std::size_t at) {
    if (at == file_text.size()) return true;
    return (static_cast<unsigned char>(file_text[at]) & 0xC0) != 0x80;
  };
  if (start > end || end > file_text.size() || !on_boundary(start) || !on_boundary(end)) return {};
  std::string line = collapse_white_space(file_text.substr(start, end - start));
  std::size_t characters = 0;
  std::size_t cut = 0;  // byte length of the first 119 characters
  for (std::size_t at = 0; at < line.size();) {
    at += utf8::decode_at(line, at).length;
    ++characters;
    if (characters == 119) cut = at;
  }
  // Exactly 120 characters stay whole; 121 become the first 119 and the ellipsis, again 120.
  if (characters <= 120) return line;
  line.resize(cut);
  line += "…";
  return line;
}

std::u32string code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const utf8::Decoded d = utf8::decode_at(text, at);
    out.push_back(d.code_point);
    at += d.length;
  }
  return out;
}

}  // namespace zandrel::configdb
