#include "syntax/lexer.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <boost/unordered/unordered_flat_map.hpp>
#include <fmt/core.h>

#include "base/utf8.h"

namespace zandrel::lexer {

namespace {

// ---------------------------------------------------------------------------
// Character classes

enum : std::uint8_t {
  kIdStart = 1,     // ASCII letter or "_"
  kIdChar = 2,      // letter, digit, "_" or "$"
  kDigit = 4,       // decimal digit
  kBlank = 8,       // tab, vertical tab, form feed, carriage return, space
  kBasedDigit = 16, // hexadecimal digit, "x", "X", "z", "Z", "?", "_"
  kBaseLetter = 32, // b, o, d, h in either case
};

constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] |= kIdStart | kIdChar;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] |= kIdStart | kIdChar;
  for (int c = '0'; c <= '9'; ++c) t[c] |= kIdChar | kDigit | kBasedDigit;
  t['_'] |= kIdStart | kIdChar | kBasedDigit;
  t['$'] |= kIdChar;
  for (int c : {'\t', '\v', '\f', '\r', ' '}) t[c] |= kBlank;
  for (int c = 'a'; c <= 'f'; ++c) t[c] |= kBasedDigit;
  for (int c = 'A'; c <= 'F'; ++c) t[c] |= kBasedDigit;
  for (int c : {'x', 'X', 'z', 'Z', '?'}) t[c] |= kBasedDigit;
  for (int c : {'b', 'B', 'o', 'O', 'd', 'D', 'h', 'H'}) t[c] |= kBaseLetter;
  return t;
}
constexpr auto kClass = make_classes();

inline bool has(unsigned char c, std::uint8_t cls) { return (kClass[c] & cls) != 0; }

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

constexpr std::uint32_t fnv1a(std::string_view s) {
  std::uint32_t h = 2166136261u;
  for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

// Open-addressing set of the keywords, built at compile time: each slot holds
// a keyword's index plus one, 0 marking an empty slot.
constexpr std::size_t kKeywordSlots = 1024;
constexpr std::array<std::uint16_t, kKeywordSlots> make_keyword_slots() {
  std::array<std::uint16_t, kKeywordSlots> slots{};
  for (std::size_t i = 0; i < kKeywordCount; ++i) {
    std::size_t at = fnv1a(kKeywords[i]) & (kKeywordSlots - 1);
    while (slots[at] != 0) at = (at + 1) & (kKeywordSlots - 1);
    slots[at] = static_cast<std::uint16_t>(i + 1);
  }
  return slots;
}
constexpr auto kKeywordSlotTable = make_keyword_slots();

// The table's own text for a keyword, or nullptr.
const std::string_view* find_keyword(std::string_view text) {
  if (text.size() < 2 || text.size() > kMaxKeywordLength) return nullptr;
  std::size_t at = fnv1a(text) & (kKeywordSlots - 1);
  for (;;) {
    const std::uint16_t slot = kKeywordSlotTable[at];
    if (slot == 0) return nullptr;
    const std::string_view& k = kKeywords[slot - 1];
    if (k == text) return &k;
    at = (at + 1) & (kKeywordSlots - 1);
  }
}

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

constexpr std::size_t operator_position(std::string_view op) {
  for (std::size_t i = 0; i < kOperatorCount; ++i)
    if (kOperators[i] == op) return i;
  return kOperatorCount;
}
constexpr std::string_view kOpenParen = kOperators[operator_position("(")];
constexpr std::string_view kStar = kOperators[operator_position("*")];
constexpr std::string_view kCloseParen = kOperators[operator_position(")")];
constexpr std::string_view kTick = kOperators[operator_position("'")];

constexpr std::string_view kDollar = "$";
constexpr std::string_view kBackquote = "`";
constexpr std::string_view kMacroQuoteText = "`\"";
constexpr std::string_view kMacroPasteText = "``";
constexpr std::string_view kMacroEscQuoteText = "`\\`\"";

// Reserved room and the shrink rule shared by lex and relex.
void shrink_if_loose(std::vector<Token>& tokens) {
  const std::size_t empty = tokens.capacity() - tokens.size();
  if (empty > 4096 && empty > tokens.size() / 8) tokens.shrink_to_fit();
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

bool is_keyword(std::string_view text) { return find_keyword(text) != nullptr; }
bool is_net_type_keyword(std::string_view text) { return in_list(kNetTypeKeywords, text); }
bool is_data_type_keyword(std::string_view text) { return in_list(kDataTypeKeywords, text); }
bool is_end_keyword(std::string_view text) { return in_list(kEndKeywords, text); }

// ---------------------------------------------------------------------------
// The scanner

struct Lexer::InternTable {
  // Keys view the characters of the shared block held by the value.
  boost::unordered_flat_map<std::string_view, SmallStr> map;
};

Lexer::Lexer(std::string_view text, FileId file, std::size_t start) : text(text), pos(start), file(file) {}
Lexer::~Lexer() = default;

void push_token(Lexer& lexer, TokenKind kind, std::size_t start, SmallStr text, TokenFlags flags) {
  lexer.tokens.emplace_back(kind, std::move(text),
                            Span{lexer.file, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(lexer.pos)},
                            flags);
}

std::string_view lexeme_text(const Lexer& lexer, std::size_t start) {
  return lexer.text.substr(start, lexer.pos - start);
}

namespace {

SmallStr slice_text(const char* b, std::size_t len) {
  if (len <= SmallStr::kInlineCapacity) return SmallStr::inline_copy(b, len);
  return SmallStr(std::string_view(b, len));
}

SmallStr identifier_text(Lexer& lx, const char* b, std::size_t len) {
  if (len <= SmallStr::kInlineCapacity) return SmallStr::inline_copy(b, len);
  if (!lx.interning) return SmallStr(std::string_view(b, len));
  if (!lx.intern_table) lx.intern_table = std::make_unique<Lexer::InternTable>();
  auto& map = lx.intern_table->map;
  const std::string_view key(b, len);
  if (auto it = map.find(key); it != map.end()) return it->second;
  SmallStr stored = SmallStr::shared(key);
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

bool next_token(Lexer& lx, TokenFlags& flags) {
  const char* s = lx.text.data();
  const std::size_t n = lx.text.size();
  std::size_t p = lx.pos;

  // Skip step: blanks, line breaks, continuations and comments.
  for (;;) {
    if (p >= n) {
      lx.pos = p;
      return false;
    }
    const unsigned char c = static_cast<unsigned char>(s[p]);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
      flags |= SPACE_BEFORE;
      ++p;
      continue;
    }
    if (c == '\n') {
      flags |= NEWLINE_BEFORE;
      lx.line_start = true;
      lx.macro_quote = false;
      ++p;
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

  lx.token_at_line_start = lx.line_start;
  lx.line_start = false;
  const std::size_t start = p;
  const unsigned char c = static_cast<unsigned char>(s[p]);
  auto emit = [&](TokenKind kind, std::size_t end, SmallStr text) {
    lx.pos = end;
    push_token(lx, kind, start, std::move(text), flags);
    flags = 0;
    return true;
  };

  if (has(c, kIdStart)) {
    std::size_t q = p + 1;
    while (q < n && has(static_cast<unsigned char>(s[q]), kIdChar)) ++q;
    const std::string_view word(s + p, q - p);
    if (const std::string_view* kw = find_keyword(word))
      return emit(TokenKind::Keyword, q, SmallStr::from_static(*kw));
    return emit(TokenKind::Ident, q, identifier_text(lx, s + p, q - p));
  }
  if (has(c, kDigit)) {
    const std::size_t q = scan_number(s, n, p);
    return emit(TokenKind::Number, q, slice_text(s + p, q - p));
  }
  if (c >= 0x80) {
    const std::size_t q = p + utf8_char_length(lx.text, p);
    return emit(TokenKind::Unknown, q, slice_text(s + p, q - p));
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
          return emit(TokenKind::Number, t, slice_text(s + p, t - p));
        }
        if (r + 1 < n && s[r + 1] == '`') return emit(TokenKind::Number, r + 1, slice_text(s + p, r + 1 - p));
      }
      if (p + 1 < n && is_unbased_unsized_digit(s[p + 1]) &&
          (p + 2 >= n || !has(static_cast<unsigned char>(s[p + 2]), kIdChar)))
        return emit(TokenKind::Number, p + 2, slice_text(s + p, 2));
      return emit(TokenKind::Punct, p + 1, SmallStr::from_static(kTick));
    }
    case '\\': {
      if (lx.macro_quote && p + 1 < n) {
        const std::size_t q = p + 1 + utf8_char_length(lx.text, p + 1);
        return emit(TokenKind::Punct, q, slice_text(s + p, q - p));
      }
      std::size_t q = p + 1;
      while (q < n && s[q] != ' ' && s[q] != '\t' && s[q] != '\n' && s[q] != '\f' && s[q] != '\r') ++q;
      return emit(TokenKind::Ident, q, slice_text(s + p + 1, q - p - 1));
    }
    case '`': {
      if (p + 1 < n) {
        const unsigned char d = static_cast<unsigned char>(s[p + 1]);
        if (d == '"') {
          lx.macro_quote = !lx.macro_quote;
          return emit(TokenKind::MacroQuote, p + 2, SmallStr::from_static(kMacroQuoteText));
        }
        if (d == '\\' && p + 3 < n && s[p + 2] == '`' && s[p + 3] == '"')
          return emit(TokenKind::MacroEscQuote, p + 4, SmallStr::from_static(kMacroEscQuoteText));
        if (d == '`') return emit(TokenKind::MacroPaste, p + 2, SmallStr::from_static(kMacroPasteText));
        if (has(d, kIdStart)) {
          std::size_t q = p + 2;
          while (q < n && has(static_cast<unsigned char>(s[q]), kIdChar)) ++q;
          return emit(TokenKind::Directive, q, slice_text(s + p + 1, q - p - 1));
        }
      }
      return emit(TokenKind::Unknown, p + 1, SmallStr::from_static(kBackquote));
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
      return emit(TokenKind::String, q, slice_text(s + p, q - p));
    }
    case '$': {
      std::size_t q = p + 1;
      while (q < n && has(static_cast<unsigned char>(s[q]), kIdChar)) ++q;
      if (q == p + 1) return emit(TokenKind::Punct, q, SmallStr::from_static(kDollar));
      return emit(TokenKind::SysIdent, q, slice_text(s + p, q - p));
    }
    default: break;
  }

  // Operators, longest first.
  const std::size_t rest = n - p;
  for (std::size_t i = kOperatorIndex.first[c]; i < kOperatorIndex.first[c + 1]; ++i) {
    const std::string_view& op = kOperators[kOperatorIndex.list[i]];
    if (op.size() > rest || std::memcmp(s + p, op.data(), op.size()) != 0) continue;
    if (op.size() == 2) {
      if (c == '(' && op[1] == '*' && rest > 2 && s[p + 2] == ')') {
        // The event control "@(*)": "(", "*", ")".
        lx.pos = p + 1;
        push_token(lx, TokenKind::Punct, p, SmallStr::from_static(kOpenParen), flags);
        lx.pos = p + 2;
        push_token(lx, TokenKind::Punct, p + 1, SmallStr::from_static(kStar), 0);
        lx.pos = p + 3;
        push_token(lx, TokenKind::Punct, p + 2, SmallStr::from_static(kCloseParen), 0);
        flags = 0;
        return true;
      }
      // ":" before a comment: "://" and ":/*".
      if (c == ':' && op[1] == '/' && rest > 2 && (s[p + 2] == '/' || s[p + 2] == '*')) continue;
    }
    return emit(TokenKind::Punct, p + op.size(), SmallStr::from_static(op));
  }
  return emit(TokenKind::Unknown, p + 1, slice_text(s + p, 1));
}

std::vector<Token> lex(std::string_view text, FileId file) {
  Lexer lx(text, file);
  lx.tokens.reserve(std::min<std::size_t>(text.size() / 6, 1048576));
  lx.interning = text.size() > 65536;
  TokenFlags flags = NEWLINE_BEFORE;
  while (next_token(lx, flags)) {
  }
  shrink_if_loose(lx.tokens);
  return std::move(lx.tokens);
}

// ---------------------------------------------------------------------------
// Incremental relex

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

  const std::size_t prefix = static_cast<std::size_t>(
      std::mismatch(old_text.begin(), old_text.begin() + static_cast<std::ptrdiff_t>(shorter), new_text.begin()).first -
      old_text.begin());
  if (prefix == old_len && prefix == new_len) return std::vector<Token>(old_tokens.begin(), old_tokens.end());

  std::size_t suffix = 0;
  const std::size_t max_suffix = shorter - prefix;
  while (suffix < max_suffix && old_text[old_len - 1 - suffix] == new_text[new_len - 1 - suffix]) ++suffix;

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
  lx.tokens.reserve(old_tokens.size() + changed / 6 + 16);
  lx.tokens.insert(lx.tokens.end(), old_tokens.begin(), old_tokens.begin() + static_cast<std::ptrdiff_t>(kept));
  lx.line_start = restart == 0;
  lx.macro_quote = false;
  lx.interning = new_len > 65536;
  TokenFlags flags = kept == 0 ? NEWLINE_BEFORE : 0;

  const std::uint32_t delta = static_cast<std::uint32_t>(new_len) - static_cast<std::uint32_t>(old_len);
  const std::size_t tail_start = new_len - suffix;
  for (;;) {
    const std::size_t before = lx.tokens.size();
    if (!next_token(lx, flags)) break;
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
