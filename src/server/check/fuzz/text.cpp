// Text operations shared by the update fuzzer and the write check, and the
// records of one fuzzed edit.
#include <algorithm>
#include <cstring>

#include "analysis/disk_fs.h"
#include "base/panic.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "server/check/check.h"
#include "server/check/fuzz/fuzz.h"

namespace zandrel::fuzz {

namespace {

// The dollar sign counts as part of a name, so "a$b" is one word. Bytes from 0x80 up do not count.
bool fuzz_is_identifier_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// A UTF-8 continuation byte has the top bits 10. In the two bytes C3 A9 of one character, offset 1
// meets A9, and A9 & C0 is 80, so it is no boundary. The offset must not exceed the size, as the
// byte there is read.
bool fuzz_is_char_boundary(std::string_view text, std::size_t at) {
  if (at == 0 || at == text.size()) return true;
  return (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

}  // namespace

// One CRLF anywhere sets the ending for the whole text, so "a\r\nb\n" splits into a and b and
// join_lines gives back "a\r\nb\r\n". Mixed endings therefore do not survive a round trip.
EditLines split_lines(std::string_view text) {
  EditLines out;
  out.line_ending = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  out.ends_with_newline = !text.empty() && text.back() == '\n';
  if (text.empty()) return out;
  std::string_view rest = text;
  // The final line break is taken off first and kept as a flag, so it does not produce an extra
  // empty line. A text of just "\n" becomes one empty line, whereas an empty text has none.
  if (out.ends_with_newline) {
    rest.remove_suffix(1);
    if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
  }
  std::size_t at = 0;
  for (;;) {
    std::size_t lf = rest.find('\n', at);
    std::string_view piece = rest.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    out.lines.emplace_back(piece);
    if (lf == std::string_view::npos) break;
    at = lf + 1;
  }
  return out;
}

// Without lines the result is empty even if the final newline flag is set.
std::string join_lines(const EditLines& lines) {
  std::string out;
  if (lines.lines.empty()) return out;
  std::size_t size = 0;
  for (const auto& line : lines.lines) size += line.size() + lines.line_ending.size();
  out.reserve(size);
  for (std::size_t i = 0; i < lines.lines.size(); ++i) {
    if (i > 0) out += lines.line_ending;
    out += lines.lines[i];
  }
  if (lines.ends_with_newline) out += lines.line_ending;
  return out;
}

// Finds whole words only and returns at most `limit` byte offsets, in ascending order. Searching
// for "ab" in "ab cab ab" gives 0 and 7; the hit at 4 is refused because a c stands before it.
std::vector<std::uint32_t> word_positions(std::string_view text, std::string_view name, std::uint32_t limit) {
  std::vector<std::uint32_t> out;
  if (name.empty() || limit == 0) return out;
  std::size_t at = 0;
  for (;;) {
    std::size_t i = text.find(name, at);
    if (i == std::string_view::npos) break;
    // This is both the end of the hit, used for the check behind it, and the start of the next
    // search, so hits do not overlap.
    at = i + name.size();
    bool before_ok = i == 0 || !fuzz_is_identifier_byte(static_cast<unsigned char>(text[i - 1]));
    bool after_ok = at == text.size() || !fuzz_is_identifier_byte(static_cast<unsigned char>(text[at]));
    if (before_ok && after_ok) {
      out.push_back(static_cast<std::uint32_t>(i));
      if (out.size() >= limit) break;
    }
  }
  return out;
}

void identifier_prefix(std::string_view text, std::string& into) {
  std::size_t n = 0;
  while (n < text.size() && fuzz_is_identifier_byte(static_cast<unsigned char>(text[n]))) ++n;
  into.append(text.substr(0, n));
}

// Shows a path relative to the root, with forward slashes: root /p and path /p/a/b.sv give a/b.sv.
// A path outside the root stays whole, and the root itself becomes empty.
std::string slash_path(std::string_view root, std::string_view path) {
  std::string_view shown = path;
  if (paths::starts_with(path, root)) {
    auto path_parts = paths::components(path);
    std::size_t root_count = paths::components(root).size();
    if (root_count >= path_parts.size()) {
      shown = {};
    } else {
      // Component texts are views into `path`: the rest starts at the first
      // component past the root's.
      auto from = static_cast<std::size_t>(path_parts[root_count].text.data() - path.data());
      shown = path.substr(from);
    }
  }
  std::string out = utf8::lossy(shown);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// A file that cannot be read as text yields an empty string, so callers get a non-null pointer and
// can dereference it unchecked.
SharedText read_shared_text(std::string_view path) {
  auto text = disk_fs::read_utf8_text(path);
  if (!text) return std::make_shared<const std::string>();
  return std::make_shared<const std::string>(std::move(*text));
}

// Collects all matches before drawing, so a call costs one draw however many tokens match, and
// none when nothing matches.
std::optional<std::pair<std::uint32_t, std::uint32_t>> pick_token_span(
    std::span<const Token> tokens, const std::function<bool(const Token&)>& predicate, DrawSource& draws) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
  for (const auto& token : tokens)
    if (predicate(token)) spans.emplace_back(token.span.start, token.span.end);
  if (spans.empty()) return std::nullopt;
  return spans[draws.index(spans.size())];
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> pick_token_span(
    std::span<const Token> tokens, const std::function<bool(const Token&)>& predicate, FuzzRng& rng) {
  RngDraws draws(rng);
  return pick_token_span(tokens, predicate, draws);
}

std::string_view channel_name(FuzzChannel channel) {
  switch (channel) {
    case FuzzChannel::Editor:
      return "Editor";
    case FuzzChannel::Disk:
      return "Disk";
    case FuzzChannel::Close:
      return "Close";
  }
  ZPANIC("unknown fuzz channel {}", static_cast<int>(channel));
}

// Cuts the text between neighbouring offsets: 0, 3, 7 append bytes 0 to 2 and 3 to 6. Text before
// the first and after the last offset is left out, and fewer than two offsets append nothing.
// Equal neighbours are allowed and give an empty piece. The offsets are all checked before the
// first piece is appended.
void split_at_offsets(std::string_view text, std::span<const std::uint32_t> offsets, std::vector<std::string>& into) {
  for (std::size_t k = 0; k < offsets.size(); ++k) {
    std::uint32_t at = offsets[k];
    if (at > text.size()) ZPANIC("offset {} lies past the end of a text of {} bytes", at, text.size());
    if (!fuzz_is_char_boundary(text, at)) ZPANIC("offset {} is not on a character boundary", at);
    if (k > 0 && at < offsets[k - 1]) ZPANIC("offsets are not ascending: {} after {}", at, offsets[k - 1]);
  }
  for (std::size_t k = 1; k < offsets.size(); ++k)
    into.emplace_back(text.substr(offsets[k - 1], offsets[k] - offsets[k - 1]));
}

bool PathLess::operator()(const std::string& a, const std::string& b) const { return check::path_less(a, b); }

}  // namespace zandrel::fuzz
