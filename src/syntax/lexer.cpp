#include "syntax/lexer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <mutex>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ZANDREL_LEXER_SSE2 1
#endif

#include <boost/unordered/unordered_flat_map.hpp>
#include <fmt/core.h>

#include "base/allocator.h"
#include "base/panic.h"
#include "base/threads.h"
#include "base/utf8.h"

namespace zandrel::lexer {

namespace {

// ---------------------------------------------------------------------------
// Character classes

enum : std::uint8_t {
  kIdStart = 1,     // ASCII letter or "_"
  kIdChar = 2,      // letter, digit, "_" or "$"
  kDigit = 4,       // decimal digit
  kBasedDigit = 16, // hexadecimal digit, "x", "X", "z", "Z", "?", "_"
  kBaseLetter = 32, // b, o, d, h in either case
  kSkipStart = 64,  // a byte the skip step may consume: blanks, line feed, "\\", "/"
};

constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] |= kIdStart | kIdChar;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] |= kIdStart | kIdChar;
  for (int c = '0'; c <= '9'; ++c) t[c] |= kIdChar | kDigit | kBasedDigit;
  t['_'] |= kIdStart | kIdChar | kBasedDigit;
  t['$'] |= kIdChar;
  for (int c = 'a'; c <= 'f'; ++c) t[c] |= kBasedDigit;
  for (int c = 'A'; c <= 'F'; ++c) t[c] |= kBasedDigit;
  for (int c : {'x', 'X', 'z', 'Z', '?'}) t[c] |= kBasedDigit;
  for (int c : {'b', 'B', 'o', 'O', 'd', 'D', 'h', 'H'}) t[c] |= kBaseLetter;
  for (int c : {'\t', '\v', '\f', '\r', ' ', '\n', '\\', '/'}) t[c] |= kSkipStart;
  return t;
}
constexpr auto kClass = make_classes();

inline bool has(unsigned char c, std::uint8_t cls) { return (kClass[c] & cls) != 0; }

// End of the run of identifier characters starting at q. Sixteen bytes at a
// time where the text allows, so that the loop exit is not one mispredicted
// branch per short identifier.
inline std::size_t identifier_run_end(const char* s, std::size_t n, std::size_t q) {
#if ZANDREL_LEXER_SSE2
  const __m128i lower_a = _mm_set1_epi8('a' - 1), lower_z = _mm_set1_epi8('z' + 1);
  const __m128i digit_0 = _mm_set1_epi8('0' - 1), digit_9 = _mm_set1_epi8('9' + 1);
  const __m128i case_bit = _mm_set1_epi8(0x20), under = _mm_set1_epi8('_'), dollar = _mm_set1_epi8('$');
  while (q + 16 <= n) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + q));
    const __m128i folded = _mm_or_si128(c, case_bit);
    const __m128i alpha = _mm_and_si128(_mm_cmpgt_epi8(folded, lower_a), _mm_cmplt_epi8(folded, lower_z));
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(c, digit_0), _mm_cmplt_epi8(c, digit_9));
    const __m128i other = _mm_or_si128(_mm_cmpeq_epi8(c, under), _mm_cmpeq_epi8(c, dollar));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(alpha, digit), other)));
    if (mask != 0xFFFF) return q + static_cast<std::size_t>(std::countr_one(mask));
    q += 16;
  }
#endif
  while (q < n && has(static_cast<unsigned char>(s[q]), kIdChar)) ++q;
  return q;
}

// End of the run of spaces starting at q.
inline std::size_t space_run_end(const char* s, std::size_t n, std::size_t q) {
#if ZANDREL_LEXER_SSE2
  const __m128i space = _mm_set1_epi8(' ');
  while (q + 16 <= n) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + q));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(c, space)));
    if (mask != 0xFFFF) return q + static_cast<std::size_t>(std::countr_one(mask));
    q += 16;
  }
#endif
  while (q < n && s[q] == ' ') ++q;
  return q;
}

// ---------------------------------------------------------------------------
// Keywords

constexpr std::string_view kKeywords[] = {
    "accept_on", "alias", "always", "always_comb", "always_ff", "always_latch", "and", "assert",
    "assign", "assume", "automatic", "before", "begin", "bind", "bins", "binsof",
    "bit", "break", "buf", "bufif0", "bufif1", "byte", "case", "casex",
    "casez", "cell", "chandle", "checker", "class", "clocking", "cmos", "config",
    "const", "constraint", "context", "continue", "cover", "covergroup", "coverpoint", "cross",
    "deassign", "default", "defparam", "design", "disable", "dist", "do", "edge",
    "else", "end", "endcase", "endchecker", "endclass", "endclocking", "endconfig", "endfunction",
    "endgenerate", "endgroup", "endinterface", "endmodule", "endpackage", "endprimitive", "endprogram", "endproperty",
    "endsequence", "endspecify", "endtable", "endtask", "enum", "event", "eventually", "expect",
    "export", "extends", "extern", "final", "first_match", "for", "force", "foreach",
    "forever", "fork", "forkjoin", "function", "generate", "genvar", "global", "highz0",
    "highz1", "if", "iff", "ifnone", "ignore_bins", "illegal_bins", "implements", "implies",
    "import", "incdir", "include", "initial", "inout", "input", "inside", "instance",
    "int", "integer", "interconnect", "interface", "intersect", "join", "join_any", "join_none",
    "large", "let", "liblist", "library", "local", "localparam", "logic", "longint",
    "macromodule", "matches", "medium", "modport", "module", "nand", "negedge", "nettype",
    "new", "nexttime", "nmos", "nor", "noshowcancelled", "not", "notif0", "notif1",
    "null", "or", "output", "package", "packed", "parameter", "pmos", "posedge",
    "primitive", "priority", "program", "property", "protected", "pull0", "pull1", "pulldown",
    "pullup", "pulsestyle_ondetect", "pulsestyle_onevent", "pure", "rand", "randc", "randcase", "randsequence",
    "rcmos", "real", "realtime", "ref", "reg", "reject_on", "release", "repeat",
    "restrict", "return", "rnmos", "rpmos", "rtran", "rtranif0", "rtranif1", "s_always",
    "s_eventually", "s_nexttime", "s_until", "s_until_with", "scalared", "sequence", "shortint", "shortreal",
    "showcancelled", "signed", "small", "soft", "solve", "specify", "specparam", "static",
    "string", "strong", "strong0", "strong1", "struct", "super", "supply0", "supply1",
    "sync_accept_on", "sync_reject_on", "table", "tagged", "task", "this", "throughout", "time",
    "timeprecision", "timeunit", "tran", "tranif0", "tranif1", "tri", "tri0", "tri1",
    "triand", "trior", "trireg", "type", "typedef", "union", "unique", "unique0",
    "unsigned", "until", "until_with", "untyped", "use", "uwire", "var", "vectored",
    "virtual", "void", "wait", "wait_order", "wand", "weak", "weak0", "weak1",
    "while", "wildcard", "wire", "with", "within", "wor", "xnor", "xor",
};
constexpr std::size_t kKeywordCount = std::size(kKeywords);
static_assert(kKeywordCount == 248);

constexpr std::size_t max_keyword_length() {
  std::size_t m = 0;
  for (auto k : kKeywords) m = std::max(m, k.size());
  return m;
}
constexpr std::size_t kMaxKeywordLength = max_keyword_length();
static_assert(kMaxKeywordLength <= 23, "keywords are matched as three words");

// Texts of up to 23 bytes are handled as three little-endian words, zero past
// the text's end: loading, comparing and hashing them needs no byte loops.
struct Words {
  std::uint64_t w0 = 0, w1 = 0, w2 = 0;
  friend constexpr bool operator==(const Words&, const Words&) = default;
};

constexpr Words pack_words(std::string_view text) {
  std::uint64_t w[3] = {0, 0, 0};
  for (std::size_t i = 0; i < text.size() && i < 24; ++i)
    w[i / 8] |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[i])) << (8 * (i % 8));
  return {w[0], w[1], w[2]};
}

constexpr std::uint64_t byte_mask(std::size_t bytes) { return bytes >= 8 ? ~0ull : (1ull << (8 * bytes)) - 1; }

struct WordMasks {
  std::array<Words, 24> masks{};
};
constexpr WordMasks make_word_masks() {
  WordMasks m;
  for (std::size_t len = 0; len < 24; ++len)
    m.masks[len] = {byte_mask(len), byte_mask(len > 8 ? len - 8 : 0), byte_mask(len > 16 ? len - 16 : 0)};
  return m;
}
constexpr WordMasks kWordMasks = make_word_masks();

// The `len` (at most 23) bytes at `b` as words; `avail` bytes are readable.
inline Words load_words(const char* b, std::size_t len, std::size_t avail) {
  std::uint64_t w[3];
  if (avail >= 24) {
    std::memcpy(w, b, 24);
  } else {
    unsigned char buf[24] = {};
    std::memcpy(buf, b, len);
    std::memcpy(w, buf, 24);
  }
  const Words& m = kWordMasks.masks[len];
  return {w[0] & m.w0, w[1] & m.w1, w[2] & m.w2};
}

// A hash that gives every keyword its own slot among 4096 (checked when the
// table is built), so a lookup is one probe and one comparison, no loop.
constexpr std::size_t kKeywordSlotBits = 12;
constexpr std::size_t word_hash(const Words& w) {
  const std::uint64_t h =
      (w.w0 * 0x23F49DE954D6FE53ull) ^ (w.w1 * 0xC2B2AE3D27D4EB4Full) ^ (w.w2 * 0x165667B19E3779F9ull);
  return static_cast<std::size_t>(h >> (64 - kKeywordSlotBits));
}

// Slot i holds the number of the keyword that hashes there, 0 when none;
// words[0] is a sentinel that equals no packed identifier (an identifier's
// last word always has a zero top byte).
struct KeywordSet {
  std::array<std::uint8_t, std::size_t{1} << kKeywordSlotBits> slots{};
  std::array<Words, kKeywordCount + 1> words{};
  bool collision_free = true;
};
constexpr KeywordSet make_keyword_set() {
  KeywordSet set;
  set.words[0] = {~0ull, ~0ull, ~0ull};
  for (std::size_t i = 0; i < kKeywordCount; ++i) {
    set.words[i + 1] = pack_words(kKeywords[i]);
    auto& slot = set.slots[word_hash(set.words[i + 1])];
    if (slot != 0) set.collision_free = false;
    slot = static_cast<std::uint8_t>(i + 1);
  }
  return set;
}
constexpr KeywordSet kKeywordSet = make_keyword_set();
static_assert(kKeywordSet.collision_free, "choose another keyword hash multiplier");

// The number (from 1) of the keyword whose packed text is `w` (an
// identifier of at most 23 bytes), 0 when it is none. Words that no keyword
// has (longer ones, upper case) simply find no match.
__attribute__((always_inline)) inline std::size_t keyword_number(const Words& w) {
  const std::size_t number = kKeywordSet.slots[word_hash(w)];
  const Words& k = kKeywordSet.words[number];
  return ((k.w0 ^ w.w0) | (k.w1 ^ w.w1) | (k.w2 ^ w.w2)) == 0 ? number : 0;
}
inline bool keyword_words(const Words& w) { return keyword_number(w) != 0; }

constexpr std::string_view kNetTypeKeywords[] = {"tri",    "wor",    "wire",    "tri0",    "tri1",
                                                 "wand",   "trior",  "uwire",   "triand",  "trireg",
                                                 "supply0", "supply1", "interconnect"};
constexpr std::string_view kDataTypeKeywords[] = {
    "bit",    "reg",    "int",     "byte",    "time",     "real",    "void",     "enum",
    "type",   "logic",  "event",   "union",   "string",   "signed",  "struct",   "longint",
    "integer", "chandle", "shortint", "realtime", "unsigned", "shortreal"};
constexpr std::string_view kEndKeywords[] = {
    "end",        "join",        "join_any",    "join_none",   "endcase",      "endtask",
    "endclass",   "endgroup",    "endtable",    "endconfig",   "endmodule",    "endchecker",
    "endpackage", "endprogram",  "endspecify",  "endclocking", "endfunction",  "endgenerate",
    "endproperty", "endsequence", "endinterface", "endprimitive"};

template <std::size_t N>
bool in_list(const std::string_view (&list)[N], std::string_view text) {
  return std::find(std::begin(list), std::end(list), text) != std::end(list);
}

// ---------------------------------------------------------------------------
// Operators

constexpr std::string_view kOperators[] = {
    "<<<=", ">>>=",
    "===", "!==", "==?", "!=?", "<<<", ">>>", "<<=", ">>=", "<->", "|->", "|=>", "->>", "#-#", "#=#", "&&&",
    "**", "==", "!=", "<=", ">=", "&&", "||", "<<", ">>", "++", "--", "+=", "-=", "*=", "/=", "%=", "&=",
    "|=", "^=", "~&", "~|", "~^", "^~", "->", "::", "##", "@@", ":=", ":/", "+:", "-:", ".*", "(*", "*)",
    "+", "-", "*", "/", "%", "=", "<", ">", "!", "~", "&", "|", "^", "?", ":", ";", ",", ".", "(", ")",
    "[", "]", "{", "}", "#", "@", "'",
};
constexpr std::size_t kOperatorCount = std::size(kOperators);
static_assert(kOperatorCount == 78);

// Operators grouped by their first byte, each group in table order: the
// operators starting with byte c are list[first[c]] .. list[first[c + 1]].
struct OperatorIndex {
  std::array<std::uint8_t, 257> first{};
  std::array<std::uint8_t, kOperatorCount> list{};
};
constexpr OperatorIndex make_operator_index() {
  OperatorIndex index;
  std::size_t n = 0;
  for (int c = 0; c < 256; ++c) {
    index.first[c] = static_cast<std::uint8_t>(n);
    for (std::size_t i = 0; i < kOperatorCount; ++i)
      if (static_cast<unsigned char>(kOperators[i][0]) == c) index.list[n++] = static_cast<std::uint8_t>(i);
  }
  index.first[256] = static_cast<std::uint8_t>(n);
  return index;
}
constexpr OperatorIndex kOperatorIndex = make_operator_index();

// Each operator as a little-endian 32-bit value with the mask of its bytes.
struct OperatorBits {
  std::array<std::uint32_t, kOperatorCount> value{};
  std::array<std::uint32_t, kOperatorCount> mask{};
};
constexpr OperatorBits make_operator_bits() {
  OperatorBits bits;
  for (std::size_t i = 0; i < kOperatorCount; ++i) {
    const Words w = pack_words(kOperators[i]);
    bits.value[i] = static_cast<std::uint32_t>(w.w0);
    bits.mask[i] = static_cast<std::uint32_t>(byte_mask(kOperators[i].size()));
  }
  return bits;
}
constexpr OperatorBits kOperatorBits = make_operator_bits();

// For each first byte: the one-character operator it forms (or 0xFF), and the
// set of second bytes with which a longer operator could start.
struct OperatorPrefixes {
  std::array<std::uint8_t, 256> single{};
  std::array<std::array<std::uint64_t, 4>, 256> second{};
};
constexpr OperatorPrefixes make_operator_prefixes() {
  OperatorPrefixes t;
  for (auto& v : t.single) v = 0xFF;
  for (std::size_t i = 0; i < kOperatorCount; ++i) {
    const auto first = static_cast<unsigned char>(kOperators[i][0]);
    if (kOperators[i].size() == 1) {
      t.single[first] = static_cast<std::uint8_t>(i);
    } else {
      const auto second = static_cast<unsigned char>(kOperators[i][1]);
      t.second[first][second / 64] |= 1ull << (second % 64);
    }
  }
  return t;
}
constexpr OperatorPrefixes kOperatorPrefixes = make_operator_prefixes();

constexpr std::size_t operator_position(std::string_view op) {
  for (std::size_t i = 0; i < kOperatorCount; ++i)
    if (kOperators[i] == op) return i;
  return kOperatorCount;
}
constexpr std::string_view kOpenParen = kOperators[operator_position("(")];
constexpr std::string_view kStar = kOperators[operator_position("*")];
constexpr std::string_view kCloseParen = kOperators[operator_position(")")];
constexpr std::string_view kTick = kOperators[operator_position("'")];

// The inline text of a static text of at most 7 bytes, made once.
struct ShortText {
  std::uint64_t word;
  std::size_t size;
  TokenText text() const noexcept { return TokenText::from_word(word, size); }
};
constexpr ShortText short_text(std::string_view text) { return ShortText{pack_words(text).w0, text.size()}; }
constexpr auto kOperatorTexts = [] {
  std::array<ShortText, kOperatorCount> texts{};
  for (std::size_t i = 0; i < kOperatorCount; ++i) texts[i] = short_text(kOperators[i]);
  return texts;
}();
static_assert(std::all_of(std::begin(kOperators), std::end(kOperators),
                          [](std::string_view op) { return op.size() <= TokenText::kInlineCapacity; }));

constexpr std::string_view kDollar = "$";
constexpr std::string_view kBackquote = "`";
constexpr std::string_view kMacroQuoteText = "`\"";
constexpr std::string_view kMacroPasteText = "``";
constexpr std::string_view kMacroEscQuoteText = "`\\`\"";

// Token lists of this many bytes or more are allocated as their own mapping:
// the room past the last token is never touched, so it costs address space
// but no memory, and copying the list to give the room back would cost more
// than it saves.
constexpr std::size_t kUntouchedRoomBytes = std::size_t{32} << 20;

// Room for the tokens of a text of `bytes` bytes: a token with what precedes
// it takes two bytes or more in nearly every text, so the list rarely grows.
std::size_t token_estimate(std::size_t bytes) { return bytes / 2 + 16; }

// Gives back the reserved room when much of it stayed empty (lex and relex);
// a small list is copied to its size, a large one keeps its untouched room
// and gives back the rest of the huge page its last token ends in.
void shrink_if_loose(std::vector<Token>& tokens) {
  const std::size_t empty = tokens.capacity() - tokens.size();
  if (tokens.capacity() * sizeof(Token) >= kUntouchedRoomBytes) {
    allocator::release_room_after(tokens.data() + tokens.size(), tokens.data() + tokens.capacity());
    return;
  }
  if (empty > 64 && empty > tokens.size() / 8) tokens.shrink_to_fit();
}

// End of a block comment that opens at `p` ("/*"): just after its "*/", or
// the end of the text. `close` receives the position of the "*/" (or n).
std::size_t block_comment_end(const char* s, std::size_t n, std::size_t p, std::size_t& close) {
  const char* x = s + p + 2;
  const char* e = s + n;
  while (x < e) {
    x = static_cast<const char*>(std::memchr(x, '*', static_cast<std::size_t>(e - x)));
    if (!x || x + 1 >= e) break;
    if (x[1] == '/') {
      close = static_cast<std::size_t>(x - s);
      return close + 2;
    }
    ++x;
  }
  close = n;
  return n;
}

// A line comment that opens at `p` ("//"): the position of its line feed (or
// n), and whether it continues the line (its last character before the line
// feed, carriage returns aside, is a backslash).
std::size_t line_comment_end(const char* s, std::size_t n, std::size_t p, bool& continued) {
  const void* lf = std::memchr(s + p + 2, '\n', n - (p + 2));
  continued = false;
  if (!lf) return n;
  const std::size_t q = static_cast<std::size_t>(static_cast<const char*>(lf) - s);
  std::size_t k = q - 1;
  while (k > p + 1 && s[k] == '\r') --k;
  continued = k >= p + 2 && s[k] == '\\';
  return q;
}

std::size_t utf8_char_length(std::string_view text, std::size_t at) {
  const std::size_t len = utf8::valid_sequence_length(text, at);
  return len == 0 ? 1 : len;
}

}  // namespace

// ---------------------------------------------------------------------------
// Public tables and predicates

std::string_view kind_name(TokenKind kind) {
  switch (kind) {
    case TokenKind::Ident: return "Ident";
    case TokenKind::Keyword: return "Keyword";
    case TokenKind::SysIdent: return "SysIdent";
    case TokenKind::Directive: return "Directive";
    case TokenKind::Number: return "Number";
    case TokenKind::String: return "String";
    case TokenKind::Punct: return "Punct";
    case TokenKind::MacroPaste: return "MacroPaste";
    case TokenKind::MacroQuote: return "MacroQuote";
    case TokenKind::MacroEscQuote: return "MacroEscQuote";
    case TokenKind::Unknown: return "Unknown";
    case TokenKind::Eof: return "Eof";
  }
  return "Unknown";
}

namespace {
void append_debug_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out += static_cast<char>(c);
    }
  }
  out += '"';
}
}  // namespace

std::string to_debug(const Token& token) {
  std::string out = "Token { kind: ";
  out += kind_name(token.kind);
  out += ", text: ";
  append_debug_quoted(out, token.text.view());
  out += ", span: ";
  out += span::to_debug(token.span);
  out += fmt::format(", flags: {} }}", token.flags);
  return out;
}

std::string to_debug(const Token* token) { return token ? to_debug(*token) : std::string("None"); }

std::span<const std::string_view> keywords() { return {kKeywords, kKeywordCount}; }
std::span<const std::string_view> operators() { return {kOperators, kOperatorCount}; }

bool is_keyword(std::string_view text) {
  // Texts with a zero byte would pack like shorter ones; no keyword has one.
  return text.size() <= kMaxKeywordLength && text.find('\0') == std::string_view::npos &&
         keyword_words(pack_words(text));
}
bool is_net_type_keyword(std::string_view text) { return in_list(kNetTypeKeywords, text); }
bool is_data_type_keyword(std::string_view text) { return in_list(kDataTypeKeywords, text); }
bool is_end_keyword(std::string_view text) { return in_list(kEndKeywords, text); }

// ---------------------------------------------------------------------------
// The scanner

struct Lexer::InternTable {
  // Keys view the characters of the shared block held by the value.
  boost::unordered_flat_map<std::string_view, TokenText> map;
};

// The long identifier texts of one text lexed in chunks, shared by the
// chunks' runs so that equal texts share one block as in a single run. Each
// run keeps its own table in front of this one; a stripe's lock is taken
// only on a miss there.
class SharedInterning {
 public:
  TokenText intern(std::string_view key) {
    Stripe& stripe = stripes_[boost::hash<std::string_view>()(key) % kStripes];
    std::lock_guard lock(stripe.mutex);
    if (auto it = stripe.map.find(key); it != stripe.map.end()) return it->second;
    TokenText stored(SmallStr::shared(key));
    stripe.map.emplace(stored.view(), stored);
    return stored;
  }

 private:
  static constexpr std::size_t kStripes = 64;
  struct Stripe {
    std::mutex mutex;
    boost::unordered_flat_map<std::string_view, TokenText> map;
  };
  std::array<Stripe, kStripes> stripes_;
};

// One chunk's run in `lex_in_chunks`. A counting run watches the chunk
// bounds ahead of it: it stops at the first one where a line feed leaves the
// lexer in its plain state (between tokens, outside comments, strings and
// continuations), the seam where the next chunk's own run starts. A filling
// run writes its counted tokens into its slice of the list.
struct Lexer::ChunkRun {
  std::span<const std::size_t> bounds;  // chunk starts, then the text's size
  std::size_t next = 0;                  // the first chunk start not yet passed
  std::size_t watch = SIZE_MAX;          // bounds[next] while one is left to watch
  bool hit = false;                      // a seam was crossed in the plain state
  std::size_t hit_index = 0;             // that seam's chunk
  TokenFlags hit_flags = 0;              // the flags pending for the token after it
  std::size_t counted = 0;
  std::size_t last_count = 0;            // tokens of the last scan (three for "(*)")
  Token* out = nullptr;
  SharedInterning* shared = nullptr;
};

Lexer::Lexer(std::string_view text, FileId file, std::size_t start) : text(text), pos(start), file(file) {}
Lexer::~Lexer() = default;

void push_token(Lexer& lexer, TokenKind kind, std::size_t start, TokenText text, TokenFlags flags) {
  lexer.tokens.emplace_back(kind, std::move(text),
                            Span{lexer.file, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(lexer.pos)},
                            flags);
}

std::string_view lexeme_text(const Lexer& lexer, std::size_t start) {
  return lexer.text.substr(start, lexer.pos - start);
}

namespace {

// The text s[from, from + len) of a text of n bytes; a long one from the
// run's pool.
inline TokenText slice_text(Lexer& lx, const char* s, std::size_t n, std::size_t from, std::size_t len) {
  if (len <= TokenText::kInlineCapacity) return TokenText::from_word(load_words(s + from, len, n - from).w0, len);
  return lx.texts.make_token(std::string_view(s + from, len));
}

// Where a scan puts its tokens: appended to the lexer's list, only counted
// (no texts are made), written into a slice of a list sized beforehand, or
// appended for a scan that reads kinds and short texts only (the texts of
// names a token cannot keep inline are left empty, so that the scan makes
// none; a chunk's run stops at the seam after it, as a counting run does).
enum class Sink { Append, Count, Fill, Scan };

template <Sink kSink>
inline TokenText slice(Lexer& lx, const char* s, std::size_t n, std::size_t from, std::size_t len) {
  if constexpr (kSink == Sink::Count) return TokenText();
  else return slice_text(lx, s, n, from, len);
}

// The text of an escaped name.
template <Sink kSink>
inline TokenText name_slice(Lexer& lx, const char* s, std::size_t n, std::size_t from, std::size_t len) {
  if constexpr (kSink == Sink::Scan)
    if (len > TokenText::kInlineCapacity) return TokenText();
  return slice<kSink>(lx, s, n, from, len);
}

// A long identifier's text: shared through the interning table when it is on.
template <Sink kSink>
TokenText long_identifier_text(Lexer& lx, const char* b, std::size_t len) {
  if constexpr (kSink == Sink::Count || kSink == Sink::Scan) return TokenText();
  if (!lx.interning) return lx.texts.make_token(std::string_view(b, len));
  if (!lx.intern_table) lx.intern_table = std::make_unique<Lexer::InternTable>();
  auto& map = lx.intern_table->map;
  const std::string_view key(b, len);
  if (auto it = map.find(key); it != map.end()) return it->second;
  TokenText stored = kSink == Sink::Fill ? lx.chunk->shared->intern(key) : lx.texts.make_token(key);
  map.emplace(stored.view(), stored);
  return stored;
}

inline bool is_unbased_unsized_digit(char c) {
  return c == '0' || c == '1' || c == 'x' || c == 'X' || c == 'z' || c == 'Z';
}

inline void skip_spaces_tabs(const char* s, std::size_t n, std::size_t& q) {
  while (q < n && (s[q] == ' ' || s[q] == '\t')) ++q;
}

inline void skip_based_digits(const char* s, std::size_t n, std::size_t& q) {
  while (q < n && has(static_cast<unsigned char>(s[q]), kBasedDigit)) ++q;
}

inline void skip_decimal(const char* s, std::size_t n, std::size_t& q) {
  while (q < n && (has(static_cast<unsigned char>(s[q]), kDigit) || s[q] == '_')) ++q;
}

// End of a numeric literal starting with a digit at `p`.
std::size_t scan_number(const char* s, std::size_t n, std::size_t p) {
  std::size_t q = p;
  skip_decimal(s, n, q);
  bool real = false;
  if (q + 1 < n && s[q] == '.' && has(static_cast<unsigned char>(s[q + 1]), kDigit)) {
    q += 2;
    skip_decimal(s, n, q);
    real = true;
  }
  if (q < n && (s[q] == 'e' || s[q] == 'E')) {
    if (q + 1 < n && has(static_cast<unsigned char>(s[q + 1]), kDigit)) {
      q += 2;
      skip_decimal(s, n, q);
      real = true;
    } else if (q + 2 < n && (s[q + 1] == '+' || s[q + 1] == '-') &&
               has(static_cast<unsigned char>(s[q + 2]), kDigit)) {
      q += 3;
      skip_decimal(s, n, q);
      real = true;
    }
  }
  if (q < n) {
    static constexpr std::string_view kUnits[] = {"step", "fs", "ps", "ns", "us", "ms", "s"};
    switch (s[q]) {
      case 's': case 'f': case 'p': case 'n': case 'u': case 'm':
        for (std::string_view unit : kUnits) {
          if (n - q >= unit.size() && std::memcmp(s + q, unit.data(), unit.size()) == 0 &&
              (q + unit.size() == n || !has(static_cast<unsigned char>(s[q + unit.size()]), kIdChar)))
            return q + unit.size();
        }
        break;
      default: break;
    }
  }
  if (real) return q;
  // A sized based literal: size, blanks, tick, optional sign, base, blanks, digits.
  std::size_t r = q;
  skip_spaces_tabs(s, n, r);
  if (r < n && s[r] == '\'') {
    ++r;
    if (r < n && (s[r] == 's' || s[r] == 'S')) ++r;
    if (r < n && has(static_cast<unsigned char>(s[r]), kBaseLetter)) {
      ++r;
      skip_spaces_tabs(s, n, r);
      if (r < n && has(static_cast<unsigned char>(s[r]), kBasedDigit)) {
        skip_based_digits(s, n, r);
        return r;
      }
    }
  }
  return q;
}

}  // namespace

#if defined(__GNUC__)
#define ZANDREL_ALWAYS_INLINE inline __attribute__((always_inline))
#define ZANDREL_LAMBDA_INLINE __attribute__((always_inline))
#elif defined(_MSC_VER)
#define ZANDREL_ALWAYS_INLINE __forceinline
#define ZANDREL_LAMBDA_INLINE
#else
#define ZANDREL_ALWAYS_INLINE inline
#define ZANDREL_LAMBDA_INLINE
#endif

namespace {

// A counting run's line feed ends at `pos`, at or past the chunk start it
// watches: chunk starts before `pos` were passed inside a token, a comment or
// a continuation; one at `pos` is a seam in the plain state.
void note_line_start(Lexer::ChunkRun& run, std::size_t pos, TokenFlags flags) {
  const std::size_t last = run.bounds.size() - 1;
  while (run.next < last && run.bounds[run.next] < pos) ++run.next;
  if (run.next < last && run.bounds[run.next] == pos) {
    run.hit = true;
    run.hit_index = run.next;
    run.hit_flags = flags;
    run.watch = SIZE_MAX;
    return;
  }
  run.watch = run.next < last ? run.bounds[run.next] : SIZE_MAX;
}

// The token that starts with byte c at p: its kind, end and text.
struct Scanned {
  TokenKind kind;
  std::size_t end;
  TokenText text;
  bool event_control = false;  // "(" of "(*)": "*" and ")" follow
};

template <Sink kSink>
ZANDREL_ALWAYS_INLINE Scanned scan_lexeme(Lexer& lx, const char* s, std::size_t n, std::size_t p, unsigned char c) {
  if (has(c, kIdStart)) {
    const std::size_t q = identifier_run_end(s, n, p + 1);
    const std::size_t len = q - p;
    if (len <= SmallStr::kInlineCapacity) {
      const Words w = load_words(s + p, len, n - p);
      const std::size_t number = keyword_number(w);
      if (len <= TokenText::kInlineCapacity)
        return Scanned{number ? TokenKind::Keyword : TokenKind::Ident, q, TokenText::from_word(w.w0, len)};
      // Longer keywords share the keyword table's text; a name of up to 15
      // bytes is pooled (or viewed), never interned.
      if (number) return Scanned{TokenKind::Keyword, q, TokenText::static_text(kKeywords[number - 1])};
      if constexpr (kSink == Sink::Count || kSink == Sink::Scan) return Scanned{TokenKind::Ident, q, TokenText()};
      return Scanned{TokenKind::Ident, q, lx.texts.make_token(std::string_view(s + p, len))};
    }
    // The few keywords too long to be kept inline share the keyword table's text.
    if (len <= kMaxKeywordLength)
      if (const std::size_t number = keyword_number(load_words(s + p, len, n - p)))
        return Scanned{TokenKind::Keyword, q, TokenText::static_text(kKeywords[number - 1])};
    return Scanned{TokenKind::Ident, q, long_identifier_text<kSink>(lx, s + p, len)};
  }
  if (has(c, kDigit)) {
    const std::size_t q = scan_number(s, n, p);
    return Scanned{TokenKind::Number, q, slice<kSink>(lx, s, n, p, q - p)};
  }
  if (c >= 0x80) {
    const std::size_t q = p + utf8_char_length(lx.text, p);
    return Scanned{TokenKind::Unknown, q, slice<kSink>(lx, s, n, p, q - p)};
  }

  switch (c) {
    case '\'': {
      std::size_t r = p + 1;
      if (r < n && (s[r] == 's' || s[r] == 'S')) ++r;
      if (r < n && has(static_cast<unsigned char>(s[r]), kBaseLetter)) {
        std::size_t t = r + 1;
        skip_spaces_tabs(s, n, t);
        if (t < n && has(static_cast<unsigned char>(s[t]), kBasedDigit)) {
          skip_based_digits(s, n, t);
          return Scanned{TokenKind::Number, t, slice<kSink>(lx, s, n, p, t - p)};
        }
        if (r + 1 < n && s[r + 1] == '`') return Scanned{TokenKind::Number, r + 1, slice<kSink>(lx, s, n, p, r + 1 - p)};
      }
      if (p + 1 < n && is_unbased_unsized_digit(s[p + 1]) &&
          (p + 2 >= n || !has(static_cast<unsigned char>(s[p + 2]), kIdChar)))
        return Scanned{TokenKind::Number, p + 2, slice<kSink>(lx, s, n, p, 2)};
      return Scanned{TokenKind::Punct, p + 1, short_text(kTick).text()};
    }
    case '\\': {
      if (lx.macro_quote && p + 1 < n) {
        const std::size_t q = p + 1 + utf8_char_length(lx.text, p + 1);
        return Scanned{TokenKind::Punct, q, slice<kSink>(lx, s, n, p, q - p)};
      }
      std::size_t q = p + 1;
      while (q < n && s[q] != ' ' && s[q] != '\t' && s[q] != '\n' && s[q] != '\f' && s[q] != '\r') ++q;
      return Scanned{TokenKind::Ident, q, name_slice<kSink>(lx, s, n, p + 1, q - p - 1)};
    }
    case '`': {
      if (p + 1 < n) {
        const unsigned char d = static_cast<unsigned char>(s[p + 1]);
        if (d == '"') {
          lx.macro_quote = !lx.macro_quote;
          return Scanned{TokenKind::MacroQuote, p + 2, short_text(kMacroQuoteText).text()};
        }
        if (d == '\\' && p + 3 < n && s[p + 2] == '`' && s[p + 3] == '"')
          return Scanned{TokenKind::MacroEscQuote, p + 4, short_text(kMacroEscQuoteText).text()};
        if (d == '`') return Scanned{TokenKind::MacroPaste, p + 2, short_text(kMacroPasteText).text()};
        if (has(d, kIdStart)) {
          std::size_t q = p + 2;
          while (q < n && has(static_cast<unsigned char>(s[q]), kIdChar)) ++q;
          return Scanned{TokenKind::Directive, q, slice<kSink>(lx, s, n, p + 1, q - p - 1)};
        }
      }
      return Scanned{TokenKind::Unknown, p + 1, short_text(kBackquote).text()};
    }
    case '"': {
      std::size_t q;
      if (p + 2 < n && s[p + 1] == '"' && s[p + 2] == '"') {
        q = p + 3;
        for (;;) {
          if (q >= n) {
            q = n;
            break;
          }
          if (s[q] == '\\') {
            q += 2;
            continue;
          }
          if (s[q] == '"' && q + 2 < n && s[q + 1] == '"' && s[q + 2] == '"') {
            q += 3;
            break;
          }
          ++q;
        }
      } else {
        q = p + 1;
        while (q < n) {
          const char d = s[q];
          if (d == '"') {
            ++q;
            break;
          }
          if (d == '\n') break;
          if (d == '\\') {
            q += (q + 2 < n && s[q + 1] == '\r' && s[q + 2] == '\n') ? 3 : 2;
            continue;
          }
          ++q;
        }
        q = std::min(q, n);
      }
      return Scanned{TokenKind::String, q, slice<kSink>(lx, s, n, p, q - p)};
    }
    case '$': {
      std::size_t q = p + 1;
      while (q < n && has(static_cast<unsigned char>(s[q]), kIdChar)) ++q;
      if (q == p + 1) return Scanned{TokenKind::Punct, q, short_text(kDollar).text()};
      return Scanned{TokenKind::SysIdent, q, slice<kSink>(lx, s, n, p, q - p)};
    }
    default: break;
  }

  // Operators, longest first. Most punctuation is a single character that no
  // longer operator continues with the next byte: take it at once.
  const std::size_t rest = n - p;
  if (kOperatorPrefixes.single[c] != 0xFF) {
    const auto next = rest > 1 ? static_cast<unsigned char>(s[p + 1]) : 0;
    if (rest == 1 || !((kOperatorPrefixes.second[c][next / 64] >> (next % 64)) & 1))
      return Scanned{TokenKind::Punct, p + 1, kOperatorTexts[kOperatorPrefixes.single[c]].text()};
  }
  std::uint32_t ahead = 0;
  if (rest >= 4) {
    std::memcpy(&ahead, s + p, 4);
  } else {
    for (std::size_t k = 0; k < rest; ++k) ahead |= static_cast<std::uint32_t>(static_cast<unsigned char>(s[p + k])) << (8 * k);
  }
  for (std::size_t i = kOperatorIndex.first[c]; i < kOperatorIndex.first[c + 1]; ++i) {
    const std::size_t index = kOperatorIndex.list[i];
    const std::string_view& op = kOperators[index];
    if (op.size() > rest || (ahead & kOperatorBits.mask[index]) != kOperatorBits.value[index]) continue;
    if (op.size() == 2) {
      if (c == '(' && op[1] == '*' && rest > 2 && s[p + 2] == ')') {
        // The event control "@(*)": "(", then "*" and ")" added by the caller.
        return Scanned{TokenKind::Punct, p + 1, short_text(kOpenParen).text(), true};
      }
      // ":" before a comment: "://" and ":/*".
      if (c == ':' && op[1] == '/' && rest > 2 && (s[p + 2] == '/' || s[p + 2] == '*')) continue;
    }
    return Scanned{TokenKind::Punct, p + op.size(), kOperatorTexts[index].text()};
  }
  return Scanned{TokenKind::Unknown, p + 1, slice<kSink>(lx, s, n, p, 1)};
}

// The body of next_token, inlined into the loops of lex and relex.
template <Sink kSink>
ZANDREL_ALWAYS_INLINE bool scan_token(Lexer& lx, TokenFlags& flags) {
  const char* s = lx.text.data();
  const std::size_t n = lx.text.size();
  std::size_t p = lx.pos;

  // Skip step: blanks, line breaks, continuations and comments. Most tokens
  // follow at most one space: that case is decided without a loop.
  if (p < n) {
    // 1 when the byte is a space, else 0, computed without a branch.
    const std::size_t spaced =
        (static_cast<std::uint32_t>(static_cast<unsigned char>(s[p]) ^ static_cast<unsigned char>(' ')) - 1u) >> 31;
    if (p + spaced < n && !has(static_cast<unsigned char>(s[p + spaced]), kSkipStart)) {
      static_assert(SPACE_BEFORE == 0x02);
      flags |= static_cast<TokenFlags>(spaced << 1);
      p += spaced;
      goto token_start;
    }
  }
  for (;;) {
    if (p >= n) {
      lx.pos = p;
      return false;
    }
    const unsigned char c = static_cast<unsigned char>(s[p]);
    if (!has(c, kSkipStart)) break;
    if (c == ' ') {
      flags |= SPACE_BEFORE;
      // A single blank between tokens is the common case.
      p = (p + 1 < n && s[p + 1] != ' ') ? p + 1 : space_run_end(s, n, p + 1);
      continue;
    }
    if (c == '\t' || c == '\r' || c == '\v' || c == '\f') {
      flags |= SPACE_BEFORE;
      ++p;
      continue;
    }
    if (c == '\n') {
      // The line feed and the indentation after it.
      const std::size_t q = space_run_end(s, n, p + 1);
      flags |= NEWLINE_BEFORE | static_cast<TokenFlags>(static_cast<unsigned>(q != p + 1) << 1);
      lx.line_start = true;
      lx.macro_quote = false;
      if constexpr (kSink == Sink::Count || kSink == Sink::Scan)
        if (p + 1 >= lx.chunk->watch) [[unlikely]] note_line_start(*lx.chunk, p + 1, flags);
      p = q;
      continue;
    }
    if (c == '\\') {
      if (p + 1 < n && s[p + 1] == '\n') {
        flags |= SPACE_BEFORE | CONTINUATION;
        p += 2;
        continue;
      }
      if (p + 2 < n && s[p + 1] == '\r' && s[p + 2] == '\n') {
        flags |= SPACE_BEFORE | CONTINUATION;
        p += 3;
        continue;
      }
      break;
    }
    if (c == '/' && !lx.macro_quote && p + 1 < n) {
      if (s[p + 1] == '/') {
        bool continued = false;
        const std::size_t q = line_comment_end(s, n, p, continued);
        flags |= SPACE_BEFORE;
        if (continued) {
          flags |= CONTINUATION;
          p = q + 1;
        } else {
          p = q;
        }
        continue;
      }
      if (s[p + 1] == '*') {
        std::size_t close = 0;
        const std::size_t end = block_comment_end(s, n, p, close);
        if (std::memchr(s + p + 2, '\n', close - (p + 2))) flags |= NEWLINE_BEFORE;
        flags |= SPACE_BEFORE;
        p = end;
        continue;
      }
    }
    break;
  }

token_start:
  lx.token_at_line_start = lx.line_start;
  lx.line_start = false;
  const std::size_t start = p;
  const unsigned char c = static_cast<unsigned char>(s[p]);
  Scanned token = scan_lexeme<kSink>(lx, s, n, p, c);
  lx.pos = token.end;
  if constexpr (kSink == Sink::Count) {
    const std::size_t count = token.event_control ? 3 : 1;
    lx.chunk->counted += count;
    lx.chunk->last_count = count;
    flags = 0;
    if (token.event_control) [[unlikely]] lx.pos = p + 3;
    return true;
  }
  const Span span{lx.file, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(token.end)};
  if constexpr (kSink == Sink::Fill) *lx.chunk->out++ = Token(token.kind, std::move(token.text), span, flags);
  else lx.tokens.emplace_back(token.kind, std::move(token.text), span, flags);
  flags = 0;
  if (token.event_control) [[unlikely]] {
    const Span star{lx.file, static_cast<std::uint32_t>(p + 1), static_cast<std::uint32_t>(p + 2)};
    const Span close{lx.file, static_cast<std::uint32_t>(p + 2), static_cast<std::uint32_t>(p + 3)};
    if constexpr (kSink == Sink::Fill) {
      *lx.chunk->out++ = Token(TokenKind::Punct, short_text(kStar).text(), star, 0);
      *lx.chunk->out++ = Token(TokenKind::Punct, short_text(kCloseParen).text(), close, 0);
    } else {
      lx.tokens.emplace_back(TokenKind::Punct, short_text(kStar).text(), star, 0);
      lx.tokens.emplace_back(TokenKind::Punct, short_text(kCloseParen).text(), close, 0);
    }
    lx.pos = p + 3;
  }
  return true;
}

}  // namespace

bool next_token(Lexer& lexer, TokenFlags& flags) { return scan_token<Sink::Append>(lexer, flags); }

namespace {

// Long identifiers share one block per text in texts larger than this.
constexpr std::size_t kInterningMinBytes = 65536;

// Texts of this size or more are lexed in chunks on several threads: below
// it, starting the threads and counting the tokens first cost about what
// the parallel runs save.
constexpr std::size_t kChunkedLexMinBytes = std::size_t{4} << 20;
constexpr std::size_t kMinChunkBytes = std::size_t{128} << 10;
// Token lists of this size or more are faulted in on several threads before
// they are filled.
constexpr std::size_t kPopulatedMinBytes = std::size_t{4} << 20;

// Token lists reserved with this much room or more are faulted in on other
// threads as the lexer fills them (`allocator::PageWarmer`), a little ahead.
constexpr std::size_t kWarmedRoomBytes = std::size_t{16} << 20;
constexpr double kWarmedAhead = 1.0 / 8;
constexpr unsigned kWarmerThreads = 3;
// The lexer tells the warmer how far it is every this many tokens.
constexpr std::size_t kWarmerReportTokens = 4096;

// The text a run's long names view, when they do: `Lexer::texts` is lent it
// and nothing is interned.
using Lent = const std::shared_ptr<const std::string>*;

void lend_text(Lexer& lx, Lent lent) {
  if (!lent) return;
  lx.interning = false;
  lx.texts.lend(*lent, **lent);
}

std::vector<Token> lex_in_one_run(std::string_view text, FileId file, Lent lent = nullptr) {
  Lexer lx(text, file);
  lx.tokens.reserve(token_estimate(text.size()));
  const std::size_t room = lx.tokens.capacity() * sizeof(Token);
  lx.interning = text.size() > kInterningMinBytes;
  lend_text(lx, lent);
  TokenFlags flags = NEWLINE_BEFORE;
  bool more = true;
  if (room >= kWarmedRoomBytes) {
    Token* const data = lx.tokens.data();
    const std::size_t capacity = lx.tokens.capacity();
    const allocator::PageWarmer::Region region{data, room};
    allocator::PageWarmer warmer({&region, 1}, kWarmedAhead, kWarmerThreads);
    // Stops before the list could outgrow its room (and move).
    for (std::size_t report = 0; more && warmer.running();) {
      more = scan_token<Sink::Append>(lx, flags);
      if (lx.tokens.size() < report) continue;
      if (lx.tokens.data() != data || lx.tokens.size() + kWarmerReportTokens >= capacity) break;
      warmer.progress(lx.tokens.size(), capacity);
      report = lx.tokens.size() + kWarmerReportTokens;
    }
    warmer.give_back_unused(0, lx.tokens.data(), lx.tokens.data() + lx.tokens.size());
  }
  while (more && scan_token<Sink::Append>(lx, flags)) {
  }
  shrink_if_loose(lx.tokens);
  return std::move(lx.tokens);
}

// Chunk starts: `from`, then the first line start at or after each multiple
// of `chunk_bytes` past the previous start; last the text's size.
std::vector<std::size_t> chunk_bounds(std::string_view text, std::size_t chunk_bytes, std::size_t from = 0) {
  std::vector<std::size_t> bounds{from};
  const std::size_t n = text.size();
  for (std::size_t target = from + chunk_bytes; target < n; target = bounds.back() + chunk_bytes) {
    const void* lf = std::memchr(text.data() + target - 1, '\n', n - (target - 1));
    if (!lf) break;
    const std::size_t start = static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) + 1;
    if (start >= n) break;
    bounds.push_back(start);
  }
  bounds.push_back(n);
  return bounds;
}

// What the counting run of a chunk found: its tokens up to the seam where it
// stopped (the chunk `end` starts there; the number of chunks at the text's
// end) and the flags pending there.
struct ChunkCount {
  std::size_t tokens = 0;
  std::size_t end = 0;
  TokenFlags pending = 0;
};

// Sets a lexer at a chunk's start to watch the chunk bounds after it.
void watch_bounds(Lexer& lx, Lexer::ChunkRun& run, std::span<const std::size_t> bounds, std::size_t chunk) {
  run.bounds = bounds;
  run.next = chunk + 1;
  run.watch = run.next + 1 < bounds.size() ? bounds[run.next] : SIZE_MAX;
  lx.chunk = &run;
}

// The runs whose tokens are the text's, from the chunks' counting runs: the
// first chunk's, then that of each chunk a run stopped at.
std::vector<ScannedRun> runs_of(std::span<const ChunkCount> counts, std::span<const std::size_t> bounds) {
  std::vector<ScannedRun> runs;
  std::size_t total = 0;
  TokenFlags pending = 0;
  for (std::size_t i = 0; i < counts.size(); i = counts[i].end) {
    runs.push_back(ScannedRun{i, bounds[i], total, counts[i].tokens, pending});
    total += counts[i].tokens;
    // Flags pending at a chunk without tokens carry on to the next one.
    pending = counts[i].pending | (counts[i].tokens == 0 ? pending : TokenFlags{0});
  }
  return runs;
}

ChunkCount count_chunk(std::string_view text, FileId file, std::span<const std::size_t> bounds, std::size_t chunk) {
  Lexer lx(text, file, bounds[chunk]);
  Lexer::ChunkRun run;
  watch_bounds(lx, run, bounds, chunk);
  TokenFlags flags = NEWLINE_BEFORE;
  while (scan_token<Sink::Count>(lx, flags)) {
    // The seam lies before the token just counted: it is the next chunk's.
    if (run.hit) return ChunkCount{run.counted - run.last_count, run.hit_index, run.hit_flags};
  }
  return ChunkCount{run.counted, bounds.size() - 1, 0};
}

// The run of a chunk that makes tokens: it starts at a seam in the plain
// state, its tokens go to [first, first + count) of the list, and the flags
// pending at its start join its first token's.
void fill_chunk(std::string_view text, FileId file, const ScannedRun& part, Token* tokens, SharedInterning& shared,
                Lent lent) {
  Lexer lx(text, file, part.start);
  lx.interning = text.size() > kInterningMinBytes;
  lend_text(lx, lent);
  Lexer::ChunkRun run;
  run.out = tokens + part.first;
  run.shared = &shared;
  lx.chunk = &run;
  Token* const end = run.out + part.count;
  TokenFlags flags = NEWLINE_BEFORE | part.pending;
  while (run.out != end)
    if (!scan_token<Sink::Fill>(lx, flags)) break;
  ZCHECK(run.out == end, "a chunk of a text lexed in parts gave {} tokens where its count was {}",
         run.out - (tokens + part.first), part.count);
}

}  // namespace

namespace {
std::vector<Token> lex_in_chunks(std::string_view text, FileId file, std::size_t chunk_bytes, Lent lent) {
  const std::vector<std::size_t> bounds = chunk_bounds(text, std::max<std::size_t>(chunk_bytes, 1));
  const std::size_t chunks = bounds.size() - 1;
  if (chunks < 2) return lex_in_one_run(text, file, lent);

  // The runs go to plain threads rather than the pool's: this comes before
  // the parse of the text, while the token list and the tables the parse
  // fills are alive, and each pool thread brings a heap of its own.
  const unsigned workers = threads::available_cores();
  // Every chunk is counted from its start as if that were a seam in the
  // plain state; the counts of chunks whose start is not are left unused
  // (the run before them goes on to a seam that is).
  std::vector<ChunkCount> counts(chunks);
  auto count = [&](std::size_t i) { counts[i] = count_chunk(text, file, bounds, i); };
  threads::run_jobs(chunks, workers, count);
  const std::vector<ScannedRun> parts = runs_of(counts, bounds);
  const std::size_t total = parts.back().first + parts.back().count;

  std::vector<Token> tokens;
  tokens.reserve(total);
  const std::size_t bytes = total * sizeof(Token);
  if (bytes >= kPopulatedMinBytes) allocator::populate_on_plain_threads(tokens.data(), bytes, workers);
  // Sized first (one pass over pages already faulted in) so that each
  // chunk's run can write its own slice.
  tokens.resize(total);
  SharedInterning shared;
  auto fill = [&](std::size_t i) { fill_chunk(text, file, parts[i], tokens.data(), shared, lent); };
  threads::run_jobs(parts.size(), workers, fill);
#ifndef NDEBUG
  // Debug builds check the chunked lex against a single run.
  const std::vector<Token> single = lex_in_one_run(text, file);
  ZCHECK(single == tokens, "a text lexed in chunks differs from a single run ({} / {} tokens)", tokens.size(),
         single.size());
#endif
  return tokens;
}
}  // namespace

std::vector<Token> lex_in_chunks(std::string_view text, FileId file, std::size_t chunk_bytes) {
  return lex_in_chunks(text, file, chunk_bytes, nullptr);
}

namespace {
// A chunk's run for `scan_in_parts`: a counting run's, with its tokens made
// and handed over a window at a time.
ChunkCount scan_chunk(std::string_view text, FileId file, std::span<const std::size_t> bounds, std::size_t chunk,
                      TokenFlags flags, std::size_t window, const ScanTake& take) {
  Lexer lx(text, file, bounds[chunk]);
  Lexer::ChunkRun run;
  watch_bounds(lx, run, bounds, chunk);
  lx.tokens.reserve(window + 3);
  std::size_t handed = 0;
  const auto hand_over = [&] {
    if (lx.tokens.empty()) return;
    take(chunk, handed, lx.tokens);
    handed += lx.tokens.size();
    lx.tokens.clear();
  };
  for (;;) {
    const std::size_t before = lx.tokens.size();
    if (!scan_token<Sink::Scan>(lx, flags)) break;
    if (run.hit) {
      // The tokens just scanned lie past the seam: they are the next run's.
      lx.tokens.resize(before);
      hand_over();
      return ChunkCount{handed, run.hit_index, run.hit_flags};
    }
    if (lx.tokens.size() >= window) hand_over();
  }
  hand_over();
  return ChunkCount{handed, bounds.size() - 1, 0};
}
}  // namespace

bool preprocessor_token(const Token& token) {
  switch (token.kind) {
    case TokenKind::Directive: case TokenKind::MacroPaste: case TokenKind::MacroQuote: case TokenKind::MacroEscQuote:
      return true;
    default:
      return false;
  }
}

bool based_number(const Token& token) {
  return token.kind == TokenKind::Number && token.view().find('\'') != std::string_view::npos;
}

std::vector<std::size_t> scan_bounds(std::string_view text, std::size_t start) {
  start = std::min(start, text.size());
  const std::size_t workers = threads::available_cores();
  return chunk_bounds(text, std::max(kMinChunkBytes, (text.size() - start) / (4 * workers)), start);
}

std::vector<ScannedRun> scan_in_parts(std::string_view text, FileId file, std::span<const std::size_t> bounds,
                                      TokenFlags first_flags, std::size_t window, const ScanTake& take) {
  if (bounds.size() < 2 || bounds.front() >= text.size()) return {};
  const unsigned workers = threads::available_cores();
  const std::size_t chunks = bounds.size() - 1;
  window = std::max<std::size_t>(window, 1);
  // Every chunk is scanned from its start as if that were a seam in the
  // plain state; the runs of chunks whose start is not are left unused.
  std::vector<ChunkCount> counts(chunks);
  auto scan = [&](std::size_t i) {
    counts[i] = scan_chunk(text, file, bounds, i, i == 0 ? first_flags : NEWLINE_BEFORE, window, take);
  };
  threads::run_jobs(chunks, workers, scan);
  return runs_of(counts, bounds);
}

std::shared_ptr<const std::vector<Token>> share(std::vector<Token>&& tokens) {
  if (tokens.capacity() * sizeof(Token) < kUntouchedRoomBytes)
    return std::make_shared<const std::vector<Token>>(std::move(tokens));
  auto give_back = [](const std::vector<Token>* list) {
    auto* owned = const_cast<std::vector<Token>*>(list);
    owned->clear();  // long texts kept outside the list are let go first
    allocator::release_pages(owned->data(), owned->data() + owned->capacity());
    delete owned;
  };
  return std::shared_ptr<const std::vector<Token>>(new std::vector<Token>(std::move(tokens)), give_back);
}

namespace {
// Scans from the lexer's position up to the first token that starts at or
// after `end`, which is not kept.
void scan_range(Lexer& lx, std::size_t end) {
  TokenFlags flags = NEWLINE_BEFORE;
  while (scan_token<Sink::Append>(lx, flags)) {
    if (lx.tokens.back().span.start < end) continue;
    while (!lx.tokens.empty() && lx.tokens.back().span.start >= end) lx.tokens.pop_back();
    break;
  }
  shrink_if_loose(lx.tokens);
}
}  // namespace

std::vector<Token> lex_range(std::string_view text, FileId file, std::size_t start, std::size_t end) {
  Lexer lx(text, file, std::min(start, text.size()));
  lx.interning = end - std::min(start, end) > kInterningMinBytes;
  scan_range(lx, end);
  return std::move(lx.tokens);
}

std::vector<Token> lex_range(const std::shared_ptr<const std::string>& text, FileId file, std::size_t start,
                             std::size_t end, std::size_t expected_tokens) {
  Lexer lx(*text, file, std::min(start, text->size()));
  lend_text(lx, &text);
  // One more for the token after the range, read to find its end.
  if (expected_tokens != 0) lx.tokens.reserve(expected_tokens + 1);
  scan_range(lx, end);
  return std::move(lx.tokens);
}

namespace {
std::vector<Token> lex_whole(std::string_view text, FileId file, Lent lent) {
  if (text.size() < kChunkedLexMinBytes) return lex_in_one_run(text, file, lent);
  return lex_in_chunks(text, file, std::max(kMinChunkBytes, text.size() / (4 * std::size_t{threads::available_cores()})),
                       lent);
}
}  // namespace

std::vector<Token> lex(std::string_view text, FileId file) { return lex_whole(text, file, nullptr); }

std::vector<Token> lex(const std::shared_ptr<const std::string>& text, FileId file) {
  return lex_whole(*text, file, &text);
}

// ---------------------------------------------------------------------------
// Incremental relex

namespace {

// Length of the common prefix of a[0, n) and b[0, n), a word at a time.
std::size_t common_prefix(const char* a, const char* b, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return i + static_cast<std::size_t>(std::countr_zero(x ^ y) / 8);
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// Length of the common suffix of the n bytes before a_end and before b_end.
std::size_t common_suffix(const char* a_end, const char* b_end, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a_end - i - 8, 8);
    std::memcpy(&y, b_end - i - 8, 8);
    if (x != y) return i + static_cast<std::size_t>(std::countl_zero(x ^ y) / 8);
  }
  while (i < n && a_end[-1 - static_cast<std::ptrdiff_t>(i)] == b_end[-1 - static_cast<std::ptrdiff_t>(i)]) ++i;
  return i;
}

}  // namespace

bool directive_line_end(std::string_view text, std::size_t from, std::size_t to) {
  const char* s = text.data();
  const std::size_t n = text.size();
  to = std::min(to, n);
  std::size_t p = from;
  while (p < to) {
    const char c = s[p];
    if (c == '\n') return true;
    if (c == '\\') {
      if (p + 1 < n && s[p + 1] == '\n')
        p += 2;
      else if (p + 2 < n && s[p + 1] == '\r' && s[p + 2] == '\n')
        p += 3;
      else
        p += 1;
      continue;
    }
    if (c == '/' && p + 1 < n && s[p + 1] == '*') {
      std::size_t close = 0;
      p = block_comment_end(s, n, p, close);
      continue;
    }
    if (c == '/' && p + 1 < n && s[p + 1] == '/') {
      bool continued = false;
      const std::size_t q = line_comment_end(s, n, p, continued);
      p = continued ? q + 1 : q;
      continue;
    }
    ++p;
  }
  return false;
}

std::vector<Token> relex(std::string_view old_text, std::span<const Token> old_tokens, std::string_view new_text,
                         FileId file) {
  const std::size_t old_len = old_text.size();
  const std::size_t new_len = new_text.size();
  const std::size_t shorter = std::min(old_len, new_len);

  const std::size_t prefix = common_prefix(old_text.data(), new_text.data(), shorter);
  if (prefix == old_len && prefix == new_len) return std::vector<Token>(old_tokens.begin(), old_tokens.end());

  const std::size_t suffix =
      common_suffix(old_text.data() + old_len, new_text.data() + new_len, shorter - prefix);

  // Tokens that end before the first changed byte.
  std::size_t kept = static_cast<std::size_t>(
      std::partition_point(old_tokens.begin(), old_tokens.end(),
                           [&](const Token& t) { return t.span.end <= prefix; }) -
      old_tokens.begin());

  // Go back to a token followed by a fresh line: lexing restarts after it in
  // the same state the full lex had there.
  std::size_t restart = 0;
  const std::size_t limit = kept > 4096 ? kept - 4096 : 0;
  while (kept > 0) {
    std::size_t bound = prefix;
    if (kept < old_tokens.size() && old_tokens[kept].span.start < bound) bound = old_tokens[kept].span.start;
    if (directive_line_end(old_text, old_tokens[kept - 1].span.end, bound)) {
      restart = old_tokens[kept - 1].span.end;
      break;
    }
    --kept;
    if (kept <= limit) return lex(new_text, file);
  }

  const std::size_t changed = new_len >= suffix + prefix ? new_len - suffix - prefix : 0;
  Lexer lx(new_text, file, restart);
  lx.tokens.reserve(old_tokens.size() + token_estimate(changed));
  lx.tokens.insert(lx.tokens.end(), old_tokens.begin(), old_tokens.begin() + static_cast<std::ptrdiff_t>(kept));
  lx.line_start = restart == 0;
  lx.macro_quote = false;
  lx.interning = new_len > 65536;
  TokenFlags flags = kept == 0 ? NEWLINE_BEFORE : 0;

  const std::uint32_t delta = static_cast<std::uint32_t>(new_len) - static_cast<std::uint32_t>(old_len);
  const std::size_t tail_start = new_len - suffix;
  for (;;) {
    const std::size_t before = lx.tokens.size();
    if (!scan_token<Sink::Append>(lx, flags)) break;
    const Token& fresh = lx.tokens[before];
    if (fresh.span.start < tail_start || !lx.token_at_line_start) continue;
    const std::uint32_t old_start = fresh.span.start - delta;
    const auto it = std::partition_point(old_tokens.begin(), old_tokens.end(),
                                         [&](const Token& t) { return t.span.start < old_start; });
    if (it == old_tokens.end()) continue;
    const Token& old = *it;
    if (old.span.start != old_start || old.kind != fresh.kind || old.flags != fresh.flags ||
        old.span.length() != fresh.span.length() || old.text != fresh.text)
      continue;
    if (it != old_tokens.begin() && !directive_line_end(old_text, (it - 1)->span.end, old_start)) continue;
    lx.tokens.resize(before);
    for (auto o = it; o != old_tokens.end(); ++o) {
      Token& t = lx.tokens.emplace_back(*o);
      t.span.start += delta;
      t.span.end += delta;
    }
    break;
  }
  shrink_if_loose(lx.tokens);
  return std::move(lx.tokens);
}

}  // namespace zandrel::lexer
