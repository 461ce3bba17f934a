// The strict JSON reader of the lint configuration: what it accepts, where it
// places each refusal, and the positions it keeps for values and keys.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "analysis/lint/json.h"

namespace zandrel::json {
namespace {

// Checks the strict JSON reader through parse_document, which yields either a value or an error
// with a message and a position. json_outcome flattens that result into one string, so a table row
// can pin the wording and the place of a refusal together; json_value_of unwraps the value for
// tests that look at its content. Positions are byte offsets into the original text, and a leading
// byte order mark counts as three bytes.
std::string json_outcome(std::string_view text) {
  Document document = parse_document(text);
  if (const auto* error = std::get_if<JsonError>(&document)) {
    return error->message + " @" + std::to_string(error->position);
  }
  return "ok";
}

// The reference points into the document, so callers keep the document in a local variable for as
// long as they use the value. On an error the expectation reports the message, and std::get then
// throws, which ends the test.
const JsonValue& json_value_of(const Document& document) {
  EXPECT_TRUE(std::holds_alternative<JsonValue>(document)) << std::get<JsonError>(document).message;
  return std::get<JsonValue>(document);
}

TEST(StrictJson, RefusalsAndTheirPositions) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Nesting of 65 arrays is accepted. With 66 the refusal is at offset 65, the first bracket too
  // many.
  const std::string nested65 = std::string(65, '[') + std::string(65, ']');
  const std::string nested66 = std::string(66, '[') + std::string(66, ']');
  const std::vector<Case> cases = {
      {"", "a value is missing @0"},
      {"   ", "a value is missing @3"},
      {"\xEF\xBB\xBF{}", "ok"},
      {" \xEF\xBB\xBF{}", "not a JSON value @1"},
      {"{} {}", "unexpected text after the value @3"},
      {"[1,]", "a trailing comma is not allowed in JSON @3"},
      {"{\"a\":1,}", "a trailing comma is not allowed in JSON @7"},
      {"{\"a\":1,\n  }", "a trailing comma is not allowed in JSON @10"},
      {"{\"a\":1,", "expected a key in double quotes @7"},
      {"[1 2]", "expected , or ] @3"},
      {"[1", "expected , or ] @2"},
      {"[1,", "a value is missing @3"},
      {"{\"a\":1,\"a\":2}", "\"a\" is given twice @7"},
      {"{\"a\":1,\"\\u0061\":2}", "\"a\" is given twice @7"},
      {"{\"a\":1,\"a\" 2}", "\"a\" is given twice @7"},
      {"{\"a\" 1}", "expected : @5"},
      {"{\"a\"", "expected : @4"},
      {"{a:1}", "expected a key in double quotes @1"},
      {"{/*x*/}", "comments are not allowed in JSON (use a \"comment\" field) @1"},
      {"//", "comments are not allowed in JSON (use a \"comment\" field) @0"},
      {"{\"a\":1//", "expected , or } @6"},
      {"{\"a\":1", "expected , or } @6"},
      {"[//x\n]", "comments are not allowed in JSON (use a \"comment\" field) @1"},
      {"01", "unexpected text after the value @1"},
      {"-", "not a number @1"},
      {"-a", "not a number @1"},
      {"1.", "not a number @2"},
      {"1.e5", "not a number @2"},
      {"1e+", "not a number @3"},
      {"1E", "not a number @2"},
      {".5", "not a JSON value @0"},
      {"+1", "not a JSON value @0"},
      {"\"\\uD800\"", "an unpaired surrogate in a string @7"},
      {"\"\\uDC00\"", "an unpaired surrogate in a string @7"},
      {"\"\\uD800\\u0041\"", "an unpaired surrogate in a string @13"},
      {"\"\\uD800\\uZ\"", "a bad \\u escape @9"},
      {"\"\\q\"", "an unknown escape in a string @3"},
      {"\"\\\xC3\xA9\"", "an unknown escape in a string @2"},
      {"\"\\uG000\"", "a bad \\u escape @3"},
      {"\"\\u12\"", "a bad \\u escape @3"},
      {"\"\\u12", "a bad \\u escape @3"},
      {"\"a", "a string is not closed @2"},
      {"\"a\\", "a string is not closed @3"},
      {"\"a\tb\"", "a control character in a string (write it as an escape) @2"},
      {"\"a\nb\"", "a control character in a string (write it as an escape) @2"},
      {nested65, "ok"},
      {nested66, "values nested too deeply @65"},
      {"tru", "not a JSON value @0"},
      {"nul", "not a JSON value @0"},
      {"True", "not a JSON value @0"},
      {"truex", "unexpected text after the value @4"},
      {"[truex]", "expected , or ] @5"},
      {"[1] \xC3\xA9", "unexpected text after the value @4"},
      {"\xC3\xA9", "not a JSON value @0"},
      {" \t\r\n{}\n", "ok"},
      {"\f{}", "not a JSON value @0"},
  };
  for (const Case& c : cases) EXPECT_EQ(json_outcome(c.text), c.expected) << "text: " << c.text;
}

// A position past the end is cut to the text's length, 9 to 2 for "ab". One on a UTF-8
// continuation byte moves back to the character's first byte, which takes two steps for the
// three-byte euro sign.
TEST(StrictJson, ErrorPositionsStayOnCharacterStarts) {
  JsonReader past{"ab", 9};
  EXPECT_EQ(error_at(past, "x").position, 2u);
  JsonReader inside{"a\xC3\xA9", 2};  // on the continuation byte of é
  EXPECT_EQ(error_at(inside, "x").position, 1u);
  JsonReader three{"\xE2\x82\xAC!", 2};  // inside the euro sign
  EXPECT_EQ(error_at(three, "x").position, 0u);
}

// Numbers out of range are not refused: too large gives infinity and too small gives zero, each
// with its sign. In the last row the exponent 300 alone would fit a double, but together with the
// long run of digits the value does not, so neither part can be judged by itself.
TEST(StrictJson, NumbersConvertToTheNearestDouble) {
  struct Case {
    std::string text;
    double value;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {"0", 0.0},          {"-0", -0.0},        {"80", 80.0},        {"-12.5e1", -125.0},
      {"1E2", 100.0},      {"0.1", 0.1},        {"1e400", inf},      {"-1e400", -inf},
      {"1e-400", 0.0},     {"-1e-400", -0.0},   {"123456789012345678901234567890", 123456789012345678901234567890.0},
      {"0.000000000000000000000000000000000000001e-400", 0.0},
      {"100000000000000000000000000000000000000e300", inf},
  };
  for (const Case& c : cases) {
    Document document = parse_document(c.text);
    const JsonValue& value = json_value_of(document);
    EXPECT_EQ(value.kind, JsonKind::Number) << c.text;
    EXPECT_EQ(value.number, c.value) << c.text;
    // Equality treats -0.0 and 0.0 as the same, so the sign needs its own check.
    EXPECT_EQ(std::signbit(value.number), std::signbit(c.value)) << c.text;
  }
}

TEST(StrictJson, StringsDecodeEscapesAndKeepUtf8) {
  struct Case {
    std::string text;
    std::string decoded;
  };
  // A surrogate pair becomes one character of four UTF-8 bytes. The expected NUL is built with a
  // length, since a plain literal would end at it and compare as empty. A byte order mark inside a
  // string is content and is kept, unlike one at the start of the text.
  const std::vector<Case> cases = {
      {"\"a\\\"b\\\\c\\/d\"", "a\"b\\c/d"},
      {"\"\\b\\f\\n\\r\\t\"", "\b\f\n\r\t"},
      {"\"\\u0041\\u00e9\\u20AC\"", "A\xC3\xA9\xE2\x82\xAC"},
      {"\"\\uD83D\\uDE00\"", "\xF0\x9F\x98\x80"},
      {"\"\\u0000\"", std::string(1, '\0')},
      {"\"\xE2\x82\xAC\xF0\x9F\x98\x80\"", "\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\"\xEF\xBB\xBF\"", "\xEF\xBB\xBF"},
  };
  for (const Case& c : cases) {
    Document document = parse_document(c.text);
    const JsonValue& value = json_value_of(document);
    EXPECT_EQ(value.kind, JsonKind::String);
    EXPECT_EQ(value.text, c.decoded) << c.text;
  }
}

TEST(StrictJson, KeepsTheRangesOfValuesAndKeys) {
  const std::string text =
      "\xEF\xBB\xBF{\n  \"rules\": {\"line-length\": {\"max\": -80}},\n  \"on\": [true, false, null],\n  \"s\": \"x\"\n}";
  Document document = parse_document(text);
  const JsonValue& root = json_value_of(document);
  ASSERT_EQ(root.kind, JsonKind::Object);
  // The root starts after the three bytes of the byte order mark, and its end is one past the
  // closing brace, which is also the end of the text.
  EXPECT_EQ(root.start, 3u);
  EXPECT_EQ(root.end, text.size());
  ASSERT_EQ(root.members.size(), 3u);
  const auto slice = [&](std::uint32_t a, std::uint32_t b) { return text.substr(a, b - a); };

  const JsonMember& rules = root.members[0];
  EXPECT_EQ(rules.key, "rules");
  // The key's range includes the quotes, while the key itself is the decoded text without them.
  EXPECT_EQ(slice(rules.key_start, rules.key_end), "\"rules\"");
  EXPECT_EQ(slice(rules.value.start, rules.value.end), "{\"line-length\": {\"max\": -80}}");
  const JsonMember& max = rules.value.members[0].value.members[0];
  EXPECT_EQ(slice(max.key_start, max.key_end), "\"max\"");
  // The sign belongs to the number's range.
  EXPECT_EQ(slice(max.value.start, max.value.end), "-80");
  EXPECT_EQ(max.value.number, -80.0);

  const JsonValue& on = root.find("on")->value;
  ASSERT_EQ(on.elements.size(), 3u);
  EXPECT_EQ(on.elements[0].kind, JsonKind::Bool);
  EXPECT_TRUE(on.elements[0].boolean);
  EXPECT_FALSE(on.elements[1].boolean);
  EXPECT_EQ(on.elements[2].kind, JsonKind::Null);
  EXPECT_EQ(slice(on.elements[1].start, on.elements[1].end), "false");
  EXPECT_EQ(slice(root.find("s")->value.start, root.find("s")->value.end), "\"x\"");
  // A missing key gives a null pointer, so only keys known to be present are dereferenced above.
  EXPECT_EQ(root.find("missing"), nullptr);

  Document null_document = parse_document("null");
  EXPECT_EQ(json_value_of(null_document).end, 4u);
}

// The loop writes k0 to k39 and leaves a trailing comma, so each variant only appends its last
// member. Repeating k3 as the 41st key shows that the check reaches far back and not just to
// recent keys; the error lies at text.size(), where the repeated key's opening quote stands.
TEST(StrictJson, ManyKeysStillRefuseADuplicate) {
  std::string text = "{";
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  std::string accepted = text + "\"k40\":40}";
  EXPECT_EQ(json_outcome(accepted), "ok");
  Document document = parse_document(accepted);
  EXPECT_EQ(json_value_of(document).members.size(), 41u);
  std::string repeated = text + "\"k3\":0}";
  EXPECT_EQ(json_outcome(repeated), "\"k3\" is given twice @" + std::to_string(text.size()));
}

}  // namespace
}  // namespace zandrel::json
