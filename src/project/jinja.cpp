/*
 * Renders text that holds Jinja if, elif, else and endif blocks against a list of switches,
 * without changing its length or moving a line feed. The renderer first marks the bytes of tags
 * and inactive branches as removed, then builds the output together with a table that leads each
 * output byte back to its input position. A condition is cut into tokens and read by recursive
 * descent, from "or" down to single operands, over one shared cursor. Truth has three values, so
 * what cannot be modelled stays undecided until the end, where it is reported and taken as false.
 */
#include "project/jinja.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/utf8.h"

namespace zandrel::jinja {

namespace {

bool is_ascii_word(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Takes the position as an argument so that the parser can look one token past the cursor for "not
// in"; a position past the end is simply no match.
bool is_word_word(const ConditionParser& p, std::string_view word, std::size_t at) {
  return at < p.tokens.size() && p.tokens[at].kind == ConditionToken::Word && p.tokens[at].text == word;
}

bool is_punct(const ConditionParser& p, char c) {
  return p.pos < p.tokens.size() && p.tokens[p.pos].kind == ConditionToken::Punct && p.tokens[p.pos].text[0] == c;
}

// The opposite of an undecided value is undecided as well, so a "not" cannot turn an unknown
// operand into true.
Truth negate(Truth t) {
  switch (t) {
    case Truth::True: return Truth::False;
    case Truth::False: return Truth::True;
    default: return Truth::Undecided;
  }
}

Truth truth_of(bool b) { return b ? Truth::True : Truth::False; }

// A text is true when it is not empty, so even the quoted text 'false' is true. The switch list is
// true when it holds at least one switch.
Truth truthiness(const ConditionValue& v, std::span<const std::string> switches) {
  switch (v.kind) {
    case ConditionValue::Text: return truth_of(!v.text.empty());
    case ConditionValue::Switches: return truth_of(!switches.empty());
    case ConditionValue::Boolean: return truth_of(v.value);
    default: return Truth::Undecided;
  }
}

// Only a text can be looked up. In another text it is a substring test, in the switch list an
// exact one: 'FA' is in 'FAST', but not in a list that holds only FAST.
Truth contains(const ConditionValue& left, const ConditionValue& right, std::span<const std::string> switches) {
  if (left.kind != ConditionValue::Text) return Truth::Undecided;
  switch (right.kind) {
    case ConditionValue::Text:
      return truth_of(right.text.find(left.text) != std::string::npos);
    case ConditionValue::Switches:
      for (const auto& s : switches)
        if (s == left.text) return Truth::True;
      return Truth::False;
    default:
      return Truth::Undecided;
  }
}

Truth parse_and(ConditionParser& p) {
  Truth left = parse_not(p);
  while (is_word_word(p, "and", p.pos)) {
    ++p.pos;
    // The right side is parsed even when the left is already false, since the cursor has to pass
    // it. False wins over undecided, so an unknown operand does no harm beside a false one.
    Truth right = parse_not(p);
    if (left == Truth::False || right == Truth::False)
      left = Truth::False;
    else if (left == Truth::Undecided || right == Truth::Undecided)
      left = Truth::Undecided;
    else
      left = Truth::True;
  }
  return left;
}

std::string switches_display(std::span<const std::string> switches) {
  if (switches.empty()) return "none";
  std::string out;
  for (std::size_t i = 0; i < switches.size(); ++i) {
    if (i) out += ", ";
    out += switches[i];
  }
  return out;
}

// The tag's inside without its whitespace-control markers and white space.
std::string_view tag_inside(std::string_view inside) {
  // Markers are taken off before the white space, so only those that touch the delimiters count:
  // "- if A -" becomes "if A".
  auto marker = [](char c) { return c == '+' || c == '-' || c == '~'; };
  while (!inside.empty() && marker(inside.front())) inside.remove_prefix(1);
  while (!inside.empty() && marker(inside.back())) inside.remove_suffix(1);
  return utf8::trim_white_space(inside);
}

// The position of the closer "%}" or "}}" at or after `from`, skipping quoted
// runs; npos when there is none.
std::size_t find_statement_closer(std::string_view text, std::size_t from, char first) {
  // Holds the open quote character, or 0 outside quotes; a closer inside a quoted text does not
  // end the tag.
  char quote = 0;
  for (std::size_t k = from; k < text.size(); ++k) {
    char c = text[k];
    if (quote) {
      // The character after a backslash is skipped, so an escaped quote does not close the run.
      if (c == '\\')
        ++k;
      else if (c == quote)
        quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == first && k + 1 < text.size() && text[k + 1] == '}') {
      return k;
    }
  }
  return std::string_view::npos;
}

// The line feed is left out on purpose: the renderer treats it separately, as it is kept even in
// removed text.
bool blank_byte(char c) { return c == '\t' || c == '\f' || c == '\r' || c == ' '; }

}  // namespace

// Does not fail: what it does not know becomes an Invalid token, and the parser and eval_condition
// turn that into an undecided condition.
std::vector<ConditionToken> tokenize_condition(std::string_view s) {
  std::vector<ConditionToken> tokens;
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    auto d = utf8::decode_at(s, i);
    if (utf8::is_white_space(d.code_point)) {
      i += d.length;
      continue;
    }
    if (c == '"' || c == '\'') {
      std::string literal;
      std::size_t j = i + 1;
      bool closed = false;
      while (j < n) {
        if (s[j] == '\\' && j + 1 < n) {
          // A backslash stands for the character after it, whatever it is.
          auto e = utf8::decode_at(s, j + 1);
          literal.append(s.substr(j + 1, e.length));
          j += 1 + e.length;
          continue;
        }
        // Comparing single bytes is enough, because a quote character cannot occur inside a
        // multi-byte UTF-8 sequence.
        if (s[j] == static_cast<char>(c)) {
          closed = true;
          ++j;
          break;
        }
        literal += s[j];
        ++j;
      }
      // Without a closing quote the rest of the condition becomes one Invalid token and the scan
      // ends.
      if (!closed) {
        tokens.push_back({ConditionToken::Invalid, std::string(s.substr(i))});
        break;
      }
      tokens.push_back({ConditionToken::String, std::move(literal)});
      i = j;
      continue;
    }
    auto word_char = [&](std::size_t at, utf8::Decoded at_d) {
      unsigned char b = static_cast<unsigned char>(s[at]);
      return b < 0x80 ? is_ascii_word(b) : utf8::is_alphanumeric(at_d.code_point);
    };
    if (word_char(i, d)) {
      std::size_t j = i;
      while (j < n) {
        auto e = utf8::decode_at(s, j);
        if (!word_char(j, e)) break;
        j += e.length;
      }
      tokens.push_back({ConditionToken::Word, std::string(s.substr(i, j - i))});
      i = j;
      continue;
    }
    // Other signs, comparison operators among them, fall through to Invalid, one token per
    // character.
    if (c == '(' || c == ')' || c == '.' || c == '[' || c == ']') {
      tokens.push_back({ConditionToken::Punct, std::string(1, static_cast<char>(c))});
      ++i;
      continue;
    }
    tokens.push_back({ConditionToken::Invalid, std::string(s.substr(i, d.length))});
    i += d.length;
  }
  return tokens;
}

// The entry of the grammar, also used for a group in parentheses. "and" binds tighter because each
// side is a whole parse_and. True wins over undecided here, and the right side is always parsed to
// move the cursor.
Truth parse_or(ConditionParser& p) {
  Truth left = parse_and(p);
  while (is_word_word(p, "or", p.pos)) {
    ++p.pos;
    Truth right = parse_and(p);
    if (left == Truth::True || right == Truth::True)
      left = Truth::True;
    else if (left == Truth::Undecided || right == Truth::Undecided)
      left = Truth::Undecided;
    else
      left = Truth::False;
  }
  return left;
}

// Reads leading "not" words, one operand and an optional "in" or "not in". The leading words apply
// to the whole test: with FAST set, `not 'FAST' in switches` is false. They are counted in a loop,
// so a long run of them does not deepen the recursion.
Truth parse_not(ConditionParser& p) {
  std::size_t nots = 0;
  while (is_word_word(p, "not", p.pos)) {
    ++p.pos;
    ++nots;
  }
  ConditionValue left = parse_primary(p);
  Truth result;
  if (is_word_word(p, "in", p.pos)) {
    ++p.pos;
    ConditionValue right = parse_primary(p);
    result = contains(left, right, p.switches);
  } else if (is_word_word(p, "not", p.pos) && is_word_word(p, "in", p.pos + 1)) {
    p.pos += 2;
    ConditionValue right = parse_primary(p);
    result = negate(contains(left, right, p.switches));
  } else {
    result = truthiness(left, p.switches);
  }
  return nots % 2 ? negate(result) : result;
}

// Reads one operand and moves the cursor past it. A value that is returned unset means unknown and
// leads to an undecided result.
ConditionValue parse_primary(ConditionParser& p) {
  ConditionValue value;
  if (p.pos >= p.tokens.size()) return value;
  const ConditionToken& token = p.tokens[p.pos];
  switch (token.kind) {
    case ConditionToken::String:
      value.kind = ConditionValue::Text;
      value.text = token.text;
      ++p.pos;
      break;
    case ConditionToken::Word:
      if (token.text == "true" || token.text == "True") {
        value.kind = ConditionValue::Boolean;
        value.value = true;
      } else if (token.text == "false" || token.text == "False" || token.text == "none" || token.text == "None") {
        value.kind = ConditionValue::Boolean;
        value.value = false;
      } else {
        // Any other bare word stands for the switch list, whatever its spelling.
        value.kind = ConditionValue::Switches;
      }
      ++p.pos;
      break;
    case ConditionToken::Punct:
      if (token.text == "(") {
        // Bounds the recursion. Moving the cursor to the end makes every caller's loop stop at
        // once, and the flag lets eval_condition name the cause.
        if (p.depth >= kMaxNesting) {
          p.nesting_exceeded = true;
          p.pos = p.tokens.size();
          return value;
        }
        ++p.pos;
        ++p.depth;
        Truth inner = parse_or(p);
        // Depth counts open groups only, so two groups side by side, as in `(a) and (b)`, reach
        // depth 1 and not 2.
        --p.depth;
        if (is_punct(p, ')')) ++p.pos;
        // A group gives only a truth value, not a text, so `('A') in x` is undecided.
        if (inner != Truth::Undecided) {
          value.kind = ConditionValue::Boolean;
          value.value = inner == Truth::True;
        }
        break;
      }
      // A sign that cannot start an operand is passed over, which leaves the value unknown but
      // keeps the cursor moving.
      ++p.pos;
      break;
    default:
      ++p.pos;
      break;
  }
  // Attribute and index accesses are not modelled: the value is unknown.
  while (is_punct(p, '.') || is_punct(p, '[')) {
    if (is_punct(p, '.')) {
      // Skips the dot and the name after it; the limit covers a dot that is the last token.
      p.pos = std::min(p.pos + 2, p.tokens.size());
    } else {
      // Counts brackets up to the matching "]", so the inner pair in `x[a[0]]` does not end the
      // access early.
      int open = 0;
      while (p.pos < p.tokens.size()) {
        bool punct = p.tokens[p.pos].kind == ConditionToken::Punct;
        if (punct && p.tokens[p.pos].text == "[") ++open;
        if (punct && p.tokens[p.pos].text == "]") --open;
        ++p.pos;
        if (open == 0) break;
      }
    }
    value = ConditionValue{};
  }
  return value;
}

// True only for a condition that was read to its end and decided as true; otherwise false, with a
// note over the given range when the condition could not be evaluated.
bool eval_condition(std::string_view condition, std::span<const std::string> switches, std::uint32_t start,
                    std::uint32_t end, std::vector<JinjaNote>& problems) {
  ConditionParser p;
  p.tokens = tokenize_condition(condition);
  p.switches = switches;
  Truth result = parse_or(p);
  // Tested first, so a condition that is nested too deeply gets this one note and not the general
  // one as well.
  if (p.nesting_exceeded) {
    problems.push_back(
        {start, end,
         fmt::format("The Jinja condition is nested more than {} levels deep; taken as false", kMaxNesting)});
    return false;
  }
  // Leftover tokens count as a failure: in `a == 'b'` the parse stops after `a`, at token 1 of 4.
  if (result == Truth::Undecided || p.pos < p.tokens.size()) {
    problems.push_back(
        {start, end, fmt::format("Cannot evaluate the Jinja condition `{}`; taken as false", condition)});
    return false;
  }
  return result == Truth::True;
}

JinjaOutput render(std::string_view text, std::span<const std::string> switches) {
  JinjaOutput out;
  const std::size_t n = text.size();
  // One mark per input byte. The first pass only sets marks, so positions in `text` stay valid
  // throughout.
  std::vector<char> removed(n, 0);
  auto remove = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to && k < n; ++k) removed[k] = 1;
  };
  auto u32 = [](std::size_t v) { return static_cast<std::uint32_t>(v); };
  std::vector<IfFrame> stack;
  const std::string display = switches_display(switches);
  auto annotate = [&](std::string_view condition, bool result, std::size_t s, std::size_t e) {
    out.annotations.push_back({u32(s), u32(e),
                               fmt::format("**Jinja condition** `{}` is {} (switches: {})", condition,
                                           result ? "true" : "false", display)});
  };

  std::size_t pos = 0;
  while (true) {
    // The next opener: "{" followed by "#", "%" or "{".
    std::size_t s = pos;
    for (; s + 1 < n; ++s)
      if (text[s] == '{' && (text[s + 1] == '#' || text[s + 1] == '%' || text[s + 1] == '{')) break;
    if (s + 1 >= n) break;

    // The innermost frame is enough, because a frame can be active only when its parent was active
    // too.
    const bool dropped = !(stack.empty() || stack.back().active);
    if (dropped) remove(pos, s);

    const char kind = text[s + 1];
    std::size_t close = std::string_view::npos;
    // Opener and closer take two bytes each, so a tag needs at least four.
    if (s + 3 < n) {
      if (kind == '#')
        close = text.find("#}", s + 2);
      else
        close = find_statement_closer(text, s + 2, kind == '%' ? '%' : '}');
    }
    if (close == std::string_view::npos) {
      out.problems.push_back({u32(s), u32(s + 2), "Unterminated Jinja tag"});
      // Everything from the open tag to the end is dropped; `pos = n` then tells the code after
      // the loop that no tail is left.
      remove(s, n);
      pos = n;
      break;
    }
    const std::size_t e = close + 2;
    remove(s, e);
    pos = e;
    const std::string_view inside = tag_inside(text.substr(s + 2, close - (s + 2)));

    if (kind == '#') continue;
    if (kind == '{') {
      if (!dropped)
        out.problems.push_back(
            {u32(s), u32(e), "Jinja expression {{ " + std::string(inside) + " }} is not supported; it is left out"});
      continue;
    }

    // A statement: its keyword runs up to the first white space.
    std::string_view keyword = inside;
    std::string_view condition;
    for (std::size_t k = 0; k < inside.size();) {
      auto d = utf8::decode_at(inside, k);
      if (utf8::is_white_space(d.code_point)) {
        keyword = inside.substr(0, k);
        condition = utf8::trim_white_space(inside.substr(k + d.length));
        break;
      }
      k += d.length;
    }

    if (keyword == "if") {
      bool result = false;
      // Inside a dropped branch the condition is not evaluated, so it leaves neither a problem nor
      // an annotation. The frame is still pushed, so that its endif finds its partner.
      if (!dropped) {
        result = eval_condition(condition, switches, u32(s), u32(e), out.problems);
        annotate(condition, result, s, e);
      }
      stack.push_back({u32(s), u32(e), !dropped, result, result});
    } else if (keyword == "elif") {
      if (stack.empty()) {
        out.problems.push_back({u32(s), u32(e), "{% elif %} without {% if %}"});
        continue;
      }
      IfFrame& top = stack.back();
      bool result = false;
      // Evaluated only while no earlier branch was taken: after a true if, a following elif
      // becomes inactive whatever its condition says.
      if (top.parent_active && !top.taken) {
        result = eval_condition(condition, switches, u32(s), u32(e), out.problems);
        annotate(condition, result, s, e);
      }
      top.active = result;
      top.taken = top.taken || result;
    } else if (keyword == "else") {
      if (stack.empty()) {
        out.problems.push_back({u32(s), u32(e), "{% else %} without {% if %}"});
        continue;
      }
      IfFrame& top = stack.back();
      top.active = top.parent_active && !top.taken;
      // Marks the chain as used up, so an elif or else that follows stays inactive.
      top.taken = true;
    } else if (keyword == "endif") {
      if (stack.empty()) {
        out.problems.push_back({u32(s), u32(e), "{% endif %} without {% if %}"});
        continue;
      }
      stack.pop_back();
    } else if (!dropped) {
      out.problems.push_back(
          {u32(s), u32(e), "Jinja tag {% " + std::string(keyword) + " %} is not supported; it is ignored"});
    }
  }

  // The loop removes dropped text only up to the next tag, so the tail after the last tag is
  // handled here.
  if (!stack.empty() && !stack.back().active && pos < n) remove(pos, n);
  for (const auto& frame : stack) out.problems.push_back({frame.start, frame.end, "{% if %} without {% endif %}"});

  // The output: line feeds and kept blanks stay in place; the kept pieces of
  // each word join up and the word is padded to its input length.
  std::string rendered;
  rendered.reserve(n);
  out.offsets.reserve(n + 1);
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    // A line feed is kept even in a removed part, so line numbers agree between input and output.
    if (c == '\n' || (!removed[i] && blank_byte(c))) {
      rendered += c;
      out.offsets.push_back(u32(i));
      ++i;
      continue;
    }
    // The word's end: a line feed, or a kept blank outside quotes.
    std::size_t j = i;
    char quote = 0;
    bool after_word_byte = false;  // the kept byte before is a letter, digit or "_"
    for (; j < n; ++j) {
      const char b = text[j];
      if (b == '\n') break;
      // Removed bytes do not touch the quote state, so a quoted text may continue on the other
      // side of a tag.
      if (removed[j]) continue;
      if (quote) {
        if (b == quote) quote = 0;
      } else if (blank_byte(b)) {
        // An apostrophe right after a word byte opens no quote, so a number such as 8'hFF does not
        // swallow the blanks after it.
        break;
      } else if (b == '"' || (b == '\'' && !after_word_byte)) {
        quote = b;
      }
      after_word_byte = is_ascii_word(static_cast<unsigned char>(b));
    }
    // Leading removed bytes become blanks, so the first kept piece of the word stays in its
    // column.
    while (i < j && removed[i]) {
      rendered += ' ';
      out.offsets.push_back(u32(i));
      ++i;
    }
    std::size_t after_last = i;
    for (; i < j; ++i) {
      if (removed[i]) continue;
      rendered += text[i];
      out.offsets.push_back(u32(i));
      after_last = i + 1;
    }
    // Output and input positions are equal at the start of each word, so filling up to `j` makes
    // them equal again. For "a{#x#}b" the output is "ab" and five blanks, with offsets 0 and 6,
    // then 7 for each blank.
    while (rendered.size() < j) {
      rendered += ' ';
      out.offsets.push_back(u32(after_last));
    }
  }
  // One entry more than there are bytes, so the end position can be looked up too.
  out.offsets.push_back(u32(n));

  // Joining or cutting pieces can leave invalid UTF-8; the input is then returned as it was, tags
  // included, and each offset leads to itself.
  if (utf8::is_valid(rendered)) {
    out.text = std::move(rendered);
  } else {
    out.text = std::string(text);
    for (std::size_t k = 0; k <= n; ++k) out.offsets[k] = u32(k);
  }
  return out;
}

}  // namespace zandrel::jinja
