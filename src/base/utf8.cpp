#include "base/utf8.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace zandrel::utf8 {

namespace {
// Returns the length of the valid sequence at i (>0), or the negative length of
// the maximal subpart that must be replaced by one U+FFFD.
long classify(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= s.size()) return -static_cast<long>(k);
    unsigned char d = b(i + k);
    unsigned char l = (k == 1) ? lo : 0x80, h = (k == 1) ? hi : 0xBF;
    if (d < l || d > h) return -static_cast<long>(k);
  }
  return static_cast<long>(need + 1);
}
}  // namespace

std::size_t valid_sequence_length(std::string_view text, std::size_t i) {
  long n = classify(text, i);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

bool is_valid(std::string_view text) {
  const char* data = text.data();
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    // Runs of ASCII, eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, data + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    if (static_cast<unsigned char>(data[i]) < 0x80) {
      ++i;
      continue;
    }
    const long len = classify(text, i);
    if (len < 0) return false;
    i += static_cast<std::size_t>(len);
  }
  return true;
}

std::string lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    long n = classify(text, i);
    if (n > 0) {
      out.append(text.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      out.append(kReplacement);
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

}  // namespace zandrel::utf8

#include <locale.h>
#include <wctype.h>

namespace zandrel::utf8 {

namespace {
void append_code_point(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

char32_t decode(std::string_view s, std::size_t i, std::size_t n) {
  auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (n) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

locale_t unicode_locale() {
  // The C library's built-in UTF-8 locale carries the Unicode case tables.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

void append_lower(std::string& out, char32_t cp, locale_t loc) {
  if (cp < 0x80) {
    out += (cp >= 'A' && cp <= 'Z') ? static_cast<char>(cp - 'A' + 'a') : static_cast<char>(cp);
  } else if (cp == 0x130) {
    // Capital I with dot above lower-cases to two code points.
    out += 'i';
    append_code_point(out, 0x307);
  } else {
    wint_t lower = loc ? towlower_l(static_cast<wint_t>(cp), loc) : static_cast<wint_t>(cp);
    append_code_point(out, static_cast<char32_t>(lower));
  }
}

// Characters that the final-sigma context passes over: the apostrophes,
// full stop, colon and middle dot that join words, the soft hyphen, spacing
// and combining diacritics, modifier letters and the zero-width format
// characters. (A subset of Unicode's Case_Ignorable: the C library has no
// table of it, and these are the ones that occur inside words.)
bool is_case_ignorable(char32_t cp) {
  switch (cp) {
    case 0x27: case 0x2E: case 0x3A: case 0x5E: case 0x60: case 0xA8: case 0xAD: case 0xAF: case 0xB4:
    case 0xB7: case 0xB8: case 0x387: case 0x2018: case 0x2019: case 0x2024: case 0x2027:
      return true;
    default:
      return (cp >= 0x2B0 && cp <= 0x36F) || (cp >= 0x483 && cp <= 0x489) || (cp >= 0x200B && cp <= 0x200F) ||
             (cp >= 0x1AB0 && cp <= 0x1AFF) || (cp >= 0x1DC0 && cp <= 0x1DFF) || (cp >= 0x20D0 && cp <= 0x20FF) ||
             (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xFE20 && cp <= 0xFE2F);
  }
}

// A letter with case: it has a case mapping or is classed upper or lower.
bool is_cased(char32_t cp, locale_t loc) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  if (!loc) return false;
  const wint_t c = static_cast<wint_t>(cp);
  return iswupper_l(c, loc) || iswlower_l(c, loc) || towlower_l(c, loc) != c || towupper_l(c, loc) != c;
}

// Whether the capital sigma at `at` ends a word: a cased letter before it
// and none after it, case-ignorable characters passed over on both sides.
bool ends_word_at(const std::vector<char32_t>& cps, std::size_t at, locale_t loc) {
  std::size_t before = at;
  while (before > 0 && is_case_ignorable(cps[before - 1])) --before;
  if (before == 0 || !is_cased(cps[before - 1], loc)) return false;
  std::size_t after = at + 1;
  while (after < cps.size() && is_case_ignorable(cps[after])) ++after;
  return after == cps.size() || !is_cased(cps[after], loc);
}

std::string_view repaired_view(std::string_view input, std::string& repaired) {
  if (is_valid(input)) return input;
  repaired = lossy(input);
  return repaired;
}
}  // namespace

std::string to_lower(std::string_view input) {
  std::string repaired;
  const std::string_view text = repaired_view(input, repaired);
  std::string out;
  out.reserve(text.size());
  locale_t loc = unicode_locale();
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = valid_sequence_length(text, i);
    append_lower(out, decode(text, i, n), loc);
    i += n;
  }
  return out;
}

std::string to_lower_text(std::string_view input) {
  std::string repaired;
  const std::string_view text = repaired_view(input, repaired);
  std::vector<char32_t> cps;
  cps.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = valid_sequence_length(text, i);
    cps.push_back(decode(text, i, n));
    i += n;
  }
  std::string out;
  out.reserve(text.size());
  locale_t loc = unicode_locale();
  for (std::size_t k = 0; k < cps.size(); ++k) {
    if (cps[k] == 0x3A3 && ends_word_at(cps, k, loc))
      append_code_point(out, 0x3C2);
    else
      append_lower(out, cps[k], loc);
  }
  return out;
}

}  // namespace zandrel::utf8

namespace zandrel::utf8 {

Decoded decode_at(std::string_view text, std::size_t i) {
  long n = classify(text, i);
  if (n < 0) return {0xFFFD, static_cast<std::size_t>(-n)};
  return {decode(text, i, static_cast<std::size_t>(n)), static_cast<std::size_t>(n)};
}

bool is_white_space(char32_t cp) {
  if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
  switch (cp) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

bool is_alphanumeric(char32_t cp) {
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  locale_t loc = unicode_locale();
  return loc && iswalnum_l(static_cast<wint_t>(cp), loc);
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    auto d = decode_at(text, start);
    if (!is_white_space(d.code_point)) break;
    start += d.length;
  }
  std::size_t end = start;
  // The end of the last code point that is not white space.
  for (std::size_t i = start; i < text.size();) {
    auto d = decode_at(text, i);
    i += d.length;
    if (!is_white_space(d.code_point)) end = i;
  }
  return text.substr(start, end - start);
}

}  // namespace zandrel::utf8
