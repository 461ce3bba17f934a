// The Jinja condition pass of build files: {% if %}, {% elif %}, {% else %}
// and {% endif %} keep or drop stretches of a build text depending on
// conditions over the build's switches, {# #} comments are removed, and every
// other tag is reported and removed. The rendered text has exactly the length
// of the input, keeps every line feed, and comes with a map from each output
// byte back to the input byte it stands for.
#ifndef ZANDREL_PROJECT_JINJA_H
#define ZANDREL_PROJECT_JINJA_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zandrel::jinja {

// Deepest nesting of parentheses in one condition.
inline constexpr int kMaxNesting = 64;

// A problem or annotation at a tag: [start, end) in the input text.
struct JinjaNote {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::string text;
  bool operator==(const JinjaNote&) const = default;
};

struct JinjaOutput {
  std::string text;
  std::vector<JinjaNote> problems;     // in the order found
  std::vector<JinjaNote> annotations;  // one per evaluated condition, Markdown
  // One input offset per output byte, then the input length.
  std::vector<std::uint32_t> offsets;
};

// One open {% if %}.
struct IfFrame {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool parent_active = true;  // the text around the if is kept
  bool taken = false;         // a branch has been chosen
  bool active = false;        // the current branch's text is kept
};

struct ConditionToken {
  enum Kind : std::uint8_t { String, Word, Punct, Invalid } kind = Invalid;
  std::string text;
  bool operator==(const ConditionToken&) const = default;
};

enum class Truth : std::uint8_t { False, True, Undecided };

struct ConditionValue {
  enum Kind : std::uint8_t { Text, Switches, Boolean, Undecided } kind = Undecided;
  std::string text;    // for Text
  bool value = false;  // for Boolean
};

// The shared state of the condition parser's levels.
struct ConditionParser {
  std::vector<ConditionToken> tokens;
  std::span<const std::string> switches;
  std::size_t pos = 0;
  int depth = 0;
  bool nesting_exceeded = false;
};

// The tokens of a condition; an unterminated string literal becomes one
// invalid token and ends the list.
std::vector<ConditionToken> tokenize_condition(std::string_view condition);

// or-expression: and-expressions joined by "or".
Truth parse_or(ConditionParser& parser);
// not-expression: "not"*, a primary, and optionally "in" / "not in" a primary.
Truth parse_not(ConditionParser& parser);
// A literal, a word, or a parenthesised or-expression, with any "." or "[...]"
// accesses after it (which make it undecided).
ConditionValue parse_primary(ConditionParser& parser);

// Evaluates one condition. A condition that cannot be evaluated, or is nested
// too deeply, appends a problem at [start, end) and is false.
bool eval_condition(std::string_view condition, std::span<const std::string> switches, std::uint32_t start,
                    std::uint32_t end, std::vector<JinjaNote>& problems);

// Renders a build text under the given switches. Never fails.
JinjaOutput render(std::string_view text, std::span<const std::string> switches);

}  // namespace zandrel::jinja

#endif  // ZANDREL_PROJECT_JINJA_H
