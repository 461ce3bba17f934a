/*
 * Pins down how JSON request parameters turn into typed records: the exact refusal texts, the
 * object and array forms, the defaults, and how settings are compared and logged. Inline cases go
 * through `read`, which parses the text and passes the value to `read_params`; `refusal` keeps the
 * error text of the result and `accepted` its value. The later tests take the same path with
 * requests stored as fixture files. Whole records are compared in nearly every case, so a field
 * that an expected value leaves out must hold its default.
 */
#include "server/protocol/params.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>
#include <sstream>

namespace zandrel::server {
namespace {

// Malformed JSON makes the parser throw before any record is read, so a typo in a test's text
// shows up as an exception and not as a refusal.
template <class T>
Result<T> read(std::string_view json) {
  return read_params<T>(boost::json::parse(json));
}

// The refusal's text, or "<read>" when the value was accepted.
template <class T>
std::string refusal(std::string_view json) {
  auto result = read<T>(json);
  return result.ok() ? std::string("<read>") : result.error();
}

// A fatal assertion cannot be used in a function that returns a value, so a refusal is recorded as
// a failure and a default record is returned. This needs T to be default constructible.
template <class T>
T accepted(std::string_view json) {
  auto result = read<T>(json);
  if (!result.ok()) ADD_FAILURE() << json << " was refused: " << result.error();
  return result.ok() ? std::move(result).value() : T{};
}

// One row of the refusal table. The pointers own nothing, so text built at run time has to outlive
// the loop that reads the rows.
struct RefusalCase {
  const char* label;
  // A plain function pointer to one instance of `refusal` hides the record type, so rows for
  // different records fit in one array.
  std::string (*read)(std::string_view json);
  const char* json;
  const char* message;
};

// A valid document identifier, spliced into larger texts so that a refusal has to come from
// another member.
constexpr const char* kDoc = R"({"uri":"file:///w/a.sv"})";

TEST(ParamsRefusal, EachRecordRefusesWithTheReadersText) {
  // One string and ten nulls make eleven elements, one fewer than the record's array form needs.
  const std::string tree12_nulls = R"(["design",null,null,null,null,null,null,null,null,null,null])";
  // Held as a std::string because two string literals cannot be joined with +, while a literal and
  // a string can.
  const std::string doc = kDoc;
  const std::string list_one = "[" + doc + "]";
  // Two members are wrong at once, so the expected text shows which of them is judged first.
  const std::string accesses_both_wrong = R"({"textDocument":)" + doc + R"(,"position":"here","mode":5})";
  const std::string accesses_bad_char =
      R"({"textDocument":)" + doc + R"(,"position":{"line":1,"character":-1},"mode":"reads"})";
  const std::string accesses_no_line =
      R"({"textDocument":)" + doc + R"(,"position":{"character":1},"mode":"reads"})";
  // The position uses its array form, which is valid, so the refusal has to come from `all`.
  const std::string expand_bad_all = R"({"textDocument":)" + doc + R"(,"position":[1,2],"all":"yes"})";
  const std::string structure_short = "[" + doc + ",null]";
  // The first entry is valid and only the second has a negative `nth`, which proves that reading
  // goes on past the first element.
  const std::string restore_bad_second =
      R"({"entries":[{"uri":"file:///w/a.sv","context":{"root":"file:///w/t.sv","invocation_key":"k","nth":0}},)"
      R"({"uri":"file:///w/b.sv","context":{"root":"file:///w/t.sv","invocation_key":"k","nth":-1}}]})";

  // Two kinds of refusal recur. An integer outside the field's range is an invalid value: -1 for
  // u64, or 9223372036854775808, one past the largest i64. A number of another kind is an invalid
  // type, so 10.0 and 1e3 are refused although they are whole. Members that are present are judged
  // before absent ones are reported: {"top":5} complains about the integer and not about the
  // missing `view`. Arrays have two texts as well: a short one names the record and its length, a
  // long one only asks for fewer elements.
  const RefusalCase cases[] = {
      // TreeParams: kinds, widths, array lengths, member order.
      {"tree empty", &refusal<TreeParams>, "{}", "missing field `view`"},
      {"keys match with case", &refusal<TreeParams>, R"({"View":"design"})", "missing field `view`"},
      {"tree null", &refusal<TreeParams>, "null", "invalid type: null, expected struct TreeParams"},
      {"tree bool", &refusal<TreeParams>, "true", "invalid type: boolean `true`, expected struct TreeParams"},
      {"tree string", &refusal<TreeParams>, R"("design")",
       R"(invalid type: string "design", expected struct TreeParams)"},
      {"tree 11", &refusal<TreeParams>, tree12_nulls.c_str(),
       "invalid length 11, expected struct TreeParams with 12 elements"},
      {"tree 13", &refusal<TreeParams>,
       R"(["design",null,null,null,null,null,null,null,null,null,null,null,null])",
       "invalid length 13, expected fewer elements in array"},
      {"maxNodes -1", &refusal<TreeParams>, R"({"view":"design","maxNodes":-1})",
       "invalid value: integer `-1`, expected u64"},
      {"maxNodes 10.0", &refusal<TreeParams>, R"({"view":"design","maxNodes":10.0})",
       "invalid type: floating point `10.0`, expected u64"},
      {"maxNodes 1e3", &refusal<TreeParams>, R"({"view":"design","maxNodes":1e3})",
       "invalid type: floating point `1000.0`, expected u64"},
      // Past 64 bits the JSON reader keeps a double: refused as of the wrong kind.
      {"maxNodes 2^64", &refusal<TreeParams>, R"({"view":"design","maxNodes":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {"top before missing view", &refusal<TreeParams>, R"({"top":5})",
       "invalid type: integer `5`, expected a string"},
      {"keys judged in byte order", &refusal<TreeParams>, R"({"view":5,"filter":[]})",
       "invalid type: sequence, expected a string"},
      {"reveal with a number", &refusal<TreeParams>, R"({"view":"design","reveal":["top",3]})",
       "invalid type: integer `3`, expected a string"},
      {"reveal an object", &refusal<TreeParams>, R"({"view":"design","reveal":{}})",
       "invalid type: map, expected a sequence"},
      {"ports a string", &refusal<TreeParams>, R"({"view":"design","ports":"yes"})",
       R"(invalid type: string "yes", expected a boolean)"},
      {"target a number", &refusal<TreeParams>, R"({"view":"design","target":1})",
       "invalid type: integer `1`, expected struct Target"},
      {"target short", &refusal<TreeParams>, R"({"view":"design","target":["alu",null]})",
       "invalid length 2, expected struct Target with 3 elements"},
      {"revision past i64", &refusal<TreeParams>, R"({"view":"design","revision":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"revision fraction", &refusal<TreeParams>, R"({"view":"design","revision":1.5})",
       "invalid type: floating point `1.5`, expected i64"},
      // AccessesParams: "mode" sorts before "position".
      {"accesses both wrong", &refusal<AccessesParams>, accesses_both_wrong.c_str(),
       "invalid type: integer `5`, expected a string"},
      {"accesses character -1", &refusal<AccessesParams>, accesses_bad_char.c_str(),
       "invalid value: integer `-1`, expected u32"},
      {"accesses no line", &refusal<AccessesParams>, accesses_no_line.c_str(), "missing field `line`"},
      {"accesses empty", &refusal<AccessesParams>, "{}", "missing field `textDocument`"},
      {"expand all a string", &refusal<ExpandParams>, expand_bad_all.c_str(),
       R"(invalid type: string "yes", expected a boolean)"},
      {"structure short", &refusal<StructureParams>, structure_short.c_str(),
       "invalid length 2, expected struct StructureParams with 3 elements"},
      {"locate empty", &refusal<LocateParams>, "{}", "missing field `textDocument`"},
      {"document null", &refusal<TextDocumentIdentifierParams>, R"({"textDocument":null})",
       "invalid type: null, expected struct TextDocumentIdentifier"},
      {"document uri relative", &refusal<TextDocumentIdentifierParams>, R"({"textDocument":{"uri":"a.sv"}})",
       R"(invalid URI "a.sv": need more)"},
      {"register fields no register", &refusal<RegisterFieldsParams>, R"({"top":"x"})",
       "missing field `register`"},
      {"register -1", &refusal<RegisterFieldsParams>, R"({"register":-1})",
       "invalid value: integer `-1`, expected u64"},
      {"register revision past i64", &refusal<RegisterFieldsParams>,
       R"({"register":1,"revision":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"register at no address", &refusal<RegisterAtParams>, R"({"top":null})", "missing field `address`"},
      // ContextRef: 32-bit nth, snake-case keys, URI root.
      {"nth 2^32", &refusal<ContextRef>, R"({"root":"file:///w/t.sv","invocation_key":"k","nth":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"nth past i64", &refusal<ContextRef>,
       R"({"root":"file:///w/t.sv","invocation_key":"k","nth":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected u32"},
      {"camel-case key", &refusal<ContextRef>, R"({"root":"file:///w/t.sv","nth":1,"invocationKey":"k"})",
       "missing field `invocation_key`"},
      {"wrong nth without root", &refusal<ContextRef>, R"({"nth":"1"})",
       R"(invalid type: string "1", expected u32)"},
      {"root relative", &refusal<ContextRef>, R"({"root":"a.sv","invocation_key":"k","nth":1})",
       R"(invalid URI "a.sv": need more)"},
      {"root a number", &refusal<ContextRef>, R"({"root":5,"invocation_key":"k","nth":1})",
       "invalid type: integer `5`, expected a string"},
      {"context ref short", &refusal<ContextRef>, R"(["file:///w/t.sv","k"])",
       "invalid length 2, expected struct ContextRef with 4 elements"},
      {"context ref long", &refusal<ContextRef>, R"(["file:///w/t.sv","k",1,null,"x"])",
       "invalid length 5, expected fewer elements in array"},
      {"context list one", &refusal<ContextListParams>, list_one.c_str(),
       "invalid length 1, expected struct ContextListParams with 4 elements"},
      {"set context one", &refusal<SetContextParams>, list_one.c_str(),
       "invalid length 1, expected struct SetContextParams with 2 elements"},
      {"restore entry no context", &refusal<RestoreEntry>, R"({"uri":"file:///w/a.sv"})",
       "missing field `context`"},
      {"restore entry null context", &refusal<RestoreEntry>, R"({"uri":"file:///w/a.sv","context":null})",
       "invalid type: null, expected struct ContextRef"},
      {"restore second entry refused", &refusal<RestoreContextsParams>, restore_bad_second.c_str(),
       "invalid value: integer `-1`, expected u32"},
      {"restore entries null", &refusal<RestoreContextsParams>, R"({"entries":null})",
       "invalid type: null, expected a sequence"},
      {"restore empty", &refusal<RestoreContextsParams>, "{}", "missing field `entries`"},
      // File operations.
      {"path empty array", &refusal<PathParam>, "[]",
       "invalid length 0, expected struct PathParam with 1 element"},
      {"path two strings", &refusal<PathParam>, R"(["a","b"])",
       "invalid length 2, expected fewer elements in array"},
      {"path missing", &refusal<PathParam>, R"({"Path":"a"})", "missing field `path`"},
      {"delete recursive null", &refusal<DeleteParam>, R"({"path":"p","recursive":null})",
       "invalid type: null, expected a boolean"},
      {"rename one", &refusal<RenameParam>, R"(["a"])",
       "invalid length 1, expected struct RenameParam with 3 elements"},
      {"write no content", &refusal<WriteParam>, R"({"path":"p"})", "missing field `content`"},
      {"write content null", &refusal<WriteParam>, R"({"path":"p","content":null})",
       "invalid type: null, expected a string"},
      // Settings refuse only the shape.
      {"settings null", &refusal<Settings>, "null", "invalid type: null, expected struct Settings"},
      {"settings number", &refusal<Settings>, "3", "invalid type: integer `3`, expected struct Settings"},
      {"settings five", &refusal<Settings>, R"(["a",{},"u",1,null])",
       "invalid length 5, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    // Failures inside the loop share one source line, so the trace adds the label and the JSON
    // that tell the rows apart.
    SCOPED_TRACE(fmt::format("{}: {}", c.label, c.json));
    // The left side is a std::string, so this compares the characters and not the pointers.
    EXPECT_EQ(c.read(c.json), c.message);
  }
}

// A record can be written as an object, matched by key, or as an array, matched by position. Both
// spellings have to give equal records.
TEST(ParamsTree, ReadsObjectAndArrayForms) {
  EXPECT_EQ(accepted<TreeParams>(R"({"view":"design"})"), TreeParams{.view = "design"});

  // Null is absent for every optional field, flags included.
  EXPECT_EQ(accepted<TreeParams>(R"({"view":"design","ports":null,"objects":null,"target":null})"),
            TreeParams{.view = "design"});
  EXPECT_EQ(accepted<TreeParams>(R"(["design",null,null,null,null,null,null,null,null,null,null,null])"),
            TreeParams{.view = "design"});

  // Sets all twelve fields, so a mix-up between two positions or keys would show. The values sit
  // at edges: `max_nodes` is the largest u64, `revision` is negative to prove it is signed, and
  // `root` is a list that is present but has no elements.
  const TreeParams full{.view = "verification",
                        .top = "top",
                        .test = "*",
                        .filter = "u_*",
                        .reveal = std::vector<std::string>{"top", "u0"},
                        .target = Target{.definition = "alu", .class_name = "env"},
                        .max_nodes = 18446744073709551615ull,
                        .ports = false,
                        .objects = true,
                        .inactive = false,
                        .root = std::vector<std::string>{},
                        .revision = -1};
  // Here position alone decides the field. The nested target is an array as well, and its null in
  // the middle leaves the instance unset, so "env" lands in `class_name`.
  EXPECT_EQ(accepted<TreeParams>(
                R"(["verification","top","*","u_*",["top","u0"],["alu",null,"env"],18446744073709551615,)"
                R"(false,true,false,[],-1])"),
            full);
  // The same record with its keys in reverse order and the target as an object. The unknown member
  // is ignored, nested content included. The JSON key is `class`, which cannot be a C++ member
  // name, hence `class_name`.
  EXPECT_EQ(accepted<TreeParams>(
                R"({"revision":-1,"root":[],"inactive":false,"objects":true,"ports":false,)"
                R"("maxNodes":18446744073709551615,"target":{"class":"env","definition":"alu"},)"
                R"("reveal":["top","u0"],"filter":"u_*","test":"*","top":"top","view":"verification",)"
                R"("Unlisted":{"deep":[1,2,{"x":null}]}})"),
            full);
}

TEST(ParamsTree, RepeatedKeyKeepsTheLastOccurrence) {
  // The parser keeps only the last of several equal keys when it builds the object, so the reader
  // never sees "design".
  EXPECT_EQ(accepted<TreeParams>(R"({"view":"design","view":"registers"})").view, "registers");
}

// A position's character reaches up to 4294967295, the largest u32, and has to survive unchanged.
TEST(ParamsQuery, ReadsTheQueryRecords) {
  const TextDocumentIdentifier doc{"file:///w/a.sv"};
  // The mode is the handler's business: any text reads.
  EXPECT_EQ(accepted<AccessesParams>(R"({"mode":"Reads","position":{"line":4,"character":4294967295},)"
                                     R"("textDocument":{"uri":"file:///w/a.sv"}})"),
            (AccessesParams{doc, Position{4, 4294967295u}, "Reads"}));
  // The two forms may be mixed at each level: an array holding a document as an object and a
  // position as an array. The null at the end leaves the flag at its default.
  EXPECT_EQ(accepted<ExpandParams>(R"([{"uri":"file:///w/a.sv"},[1,2],null])"),
            (ExpandParams{doc, {1, 2}, {}}));
  EXPECT_EQ(accepted<RegisterFieldsParams>(R"({"register":3})"), RegisterFieldsParams{.register_number = 3});
  // Null holds the place of the absent `top`, so that 3 is read as the register number. The
  // revision is signed and may be negative.
  EXPECT_EQ(accepted<RegisterFieldsParams>(R"([null,3,-1])"),
            (RegisterFieldsParams{.register_number = 3, .revision = -1}));
  // The address stays text as written; turning it into a number is not part of reading the record.
  EXPECT_EQ(accepted<RegisterAtParams>(R"({"address":"'h10"})"), RegisterAtParams{.address = "'h10"});
  // A limit of zero is a value of its own and is kept, not taken as absent.
  EXPECT_EQ(accepted<StructureParams>(R"({"textDocument":{"uri":"file:///w/a.sv"},"maxNodes":0})"),
            (StructureParams{doc, {}, 0}));
}

TEST(ParamsContext, ReadsContextRecords) {
  // The URI's fragment stays part of `root`, and `nth` takes the largest u32; one more is refused
  // in the table above.
  EXPECT_EQ(accepted<ContextRef>(R"({"root":"file:///p/a.sv#L3","invocation_key":"k","nth":4294967295})"),
            (ContextRef{"file:///p/a.sv#L3", "k", 4294967295u, std::nullopt}));
  // `before` may be left off the end of the array form.
  EXPECT_EQ(accepted<ContextRef>(R"(["file:///w/t.sv","k",2])"), (ContextRef{"file:///w/t.sv", "k", 2, {}}));
  EXPECT_EQ(accepted<ContextRef>(R"(["file:///w/t.sv","k",2,"file:///w/p.sv"])").before, "file:///w/p.sv");

  const TextDocumentIdentifier doc{"file:///w/a.sv"};
  // A null context and a missing one read alike here, as no context. A restore entry differs: it
  // refuses both.
  EXPECT_EQ(accepted<SetContextParams>(R"({"textDocument":{"uri":"file:///w/a.sv"},"context":null})"),
            (SetContextParams{doc, std::nullopt}));
  EXPECT_EQ(accepted<SetContextParams>(R"({"textDocument":{"uri":"file:///w/a.sv"}})"),
            (SetContextParams{doc, std::nullopt}));
  EXPECT_EQ(accepted<ContextListParams>(R"({"textDocument":{"uri":"file:///w/a.sv"}})"),
            ContextListParams{doc});
  // Null skips the third element, so that 7 still reaches the fourth.
  EXPECT_EQ(accepted<ContextListParams>(R"([{"uri":"file:///w/a.sv"},"tb",null,7])"),
            (ContextListParams{doc, "tb", std::nullopt, 7}));
  // A list without entries is accepted, although a null or missing `entries` is refused.
  EXPECT_EQ(accepted<RestoreContextsParams>(R"({"entries":[]})"), RestoreContextsParams{});
  // From the outside in, the brackets are the record, its list of entries, one entry and that
  // entry's context. The context has three elements because `before` may be left off.
  EXPECT_EQ(
      accepted<RestoreContextsParams>(R"([[["file:///w/a.sv",["file:///w/t.sv","k",0]]]])"),
      (RestoreContextsParams{{RestoreEntry{"file:///w/a.sv", ContextRef{"file:///w/t.sv", "k", 0, {}}}}}));
}

// The optional flags do not share one default: both flags of a write start as true, while those of
// a rename and a delete start as false. Changing one record's default must not carry over to the
// others.
TEST(ParamsFiles, DefaultsDifferByRecord) {
  EXPECT_EQ(accepted<WriteParam>(R"({"path":"p","content":""})"), (WriteParam{"p", "", true, true}));
  // The content is handed on as the text it came in. Only the first flag is given, so the second
  // keeps its default.
  EXPECT_EQ(accepted<WriteParam>(R"(["p","Zm9v",false])"), (WriteParam{"p", "Zm9v", false, true}));
  EXPECT_EQ(accepted<RenameParam>(R"({"from":"a","to":"b"})"), (RenameParam{"a", "b", false}));
  EXPECT_EQ(accepted<DeleteParam>(R"(["p"])"), (DeleteParam{"p", false}));
  EXPECT_EQ(accepted<DeleteParam>(R"({"recursive":true,"path":"p"})"), (DeleteParam{"p", true}));
  // The reader does not expand the tilde, and it ignores the unknown member.
  EXPECT_EQ(accepted<PathParam>(R"({"path":"~/a","more":[1,[2],{"x":null}]})"), PathParam{"~/a"});
  EXPECT_EQ(accepted<PathParam>(R"(["/a b/c"])"), PathParam{"/a b/c"});
}

// Settings are lenient where the other records are strict. Only a wrong outer shape or an array
// that is too long is refused; a member of the wrong kind falls back to its default and leaves the
// others alone.
TEST(ParamsSettings, WrongKindsGiveDefaults) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* json;
    Settings expected;
  };
  // The fallback works member by member: with a number for `buildFile`, a valid `uvmHome` is still
  // read. `env` counts as one member, so a single value that is not text drops the whole map:
  // {"A":"x","B":1} gives no entries, not just A. `maxProblems` must be an integer that fits 64
  // bits, so 12.0 and 18446744073709551616 give the default while 0 is kept. The array form runs
  // build file, env, UVM home, limit, and may stop early.
  const Case cases[] = {
      {"{}", {}},
      {"[]", {}},
      {R"({"maxProblems":-1})", {}},
      {R"({"maxProblems":12.0})", {}},
      {R"({"maxProblems":"12"})", {}},
      {R"({"maxProblems":18446744073709551616})", {}},
      {R"({"maxProblems":0})", {.max_problems = 0}},
      {R"({"maxProblems":18446744073709551615})", {.max_problems = 18446744073709551615ull}},
      {R"({"env":{"A":"x","B":1}})", {}},
      {R"({"env":["A"]})", {}},
      {R"({"env":{"B":"2","A":"1"}})", {.env = Env{{"A", "1"}, {"B", "2"}}}},
      {R"({"buildFile":5,"uvmHome":"u"})", {.uvm_home = "u"}},
      {R"({"buildFile":null,"uvmHome":["u"]})", {}},
      {R"(["x"])", {.build_file = "x"}},
      {R"(["x",{"A":"1"},"u",7])", {"x", Env{{"A", "1"}}, "u", 7}},
      {R"([1,{"A":2},null,"7"])", {}},
      // Keys are read at the top level; a section is the caller's to pick.
      {R"({"zandrel":{"buildFile":"x"},"BuildFile":"y","format":{"indentSize":2}})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = read<Settings>(c.json);
    // Dereferencing a refused result would be wrong, so the test stops here and prints the error.
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, c.expected) << settings_text(*got);
  }
}

TEST(ParamsSettings, EqualityComparesEnvAsAMap) {
  const Settings a = *read<Settings>(R"({"env":{"A":"1","B":"2"},"maxProblems":5})");
  // Both the members and the environment entries are in the opposite order to `a`, so equality
  // must not depend on how the text was written.
  const Settings b = *read<Settings>(R"({"maxProblems":5,"env":{"B":"2","A":"1"}})");
  EXPECT_EQ(a, b);
  // Each unequal text changes one thing: the limit, one variable's value, the set of variables, or
  // whether `uvmHome` is given.
  EXPECT_NE(a, *read<Settings>(R"({"env":{"A":"1","B":"2"},"maxProblems":6})"));
  EXPECT_NE(a, *read<Settings>(R"({"env":{"A":"1","B":"3"},"maxProblems":5})"));
  EXPECT_NE(a, *read<Settings>(R"({"env":{"A":"1"},"maxProblems":5})"));
  EXPECT_NE(a, *read<Settings>(R"({"env":{"A":"1","B":"2"},"maxProblems":5,"uvmHome":""})"));
}

TEST(ParamsSettings, LogTextHidesValuesAndQuotesTexts) {
  // PATH2 is written before PATH, while the expected text lists PATH first, so the output follows
  // the key order and not the input.
  const Settings settings =
      *read<Settings>(R"({"buildFile":"x","env":{"PATH2":"secret-2","PATH":"secret-1"},"maxProblems":12})");
  const std::string text = settings_text(settings);
  EXPECT_EQ(
      text,
      R"(Settings { build_file: "x", env: {"PATH": "***", "PATH2": "***"}, uvm_home: none, max_problems: 12 })");
  // Holds whatever the layout: even if the expected text above is changed, no environment value
  // may show up in the log text.
  EXPECT_EQ(text.find("secret"), std::string::npos);
  // Formatting a Settings object directly gives the same text, so a log call that passes the
  // object itself hides the values too.
  EXPECT_EQ(fmt::format("settings changed: {}", settings), "settings changed: " + text);

  // A newline or quote in a text cannot start a new log line or fake a field.
  const Settings odd = *read<Settings>(R"({"uvmHome":"a\nb\" }","env":{"x\ny":"v"}})");
  // Parsing turns \n into a real newline, and the log text has to escape it again. The expected
  // value is a raw string, so it holds a backslash and an n, and the output stays on one line.
  EXPECT_EQ(
      settings_text(odd),
      R"(Settings { build_file: none, env: {"x\ny": "***"}, uvm_home: "a\nb\" }", max_problems: none })");
  // Absent texts print as a bare none, while present ones are quoted, so a path that is literally
  // "none" would still look different.
  EXPECT_EQ(settings_text(Settings{}),
            "Settings { build_file: none, env: {}, uvm_home: none, max_problems: none }");
}

// ---- Requests as an editor sends them ---------------------------------------------

boost::json::value fixture_params(const std::string& name, std::string_view method) {
  // The build has to define ZANDREL_FIXTURES as a string naming the fixture directory. If the file
  // cannot be opened the text stays empty, and the parse below throws.
  std::ifstream in(std::string(ZANDREL_FIXTURES) + "/protocol/" + name);
  std::stringstream text;
  text << in.rdbuf();
  boost::json::value message = boost::json::parse(text.str());
  // Guards against pairing a record with the wrong fixture, which could still decode because
  // unknown members are ignored.
  EXPECT_EQ(message.at("method").as_string(), method) << name;
  // The result is a copy, because `message` and everything it holds end with this function.
  return message.at("params");
}

// The counterpart of `accepted` for stored requests: a refusal is recorded under the fixture's
// name, and a default record lets the remaining checks run.
template <class T>
T fixture_record(const std::string& name, std::string_view method) {
  auto result = read_params<T>(fixture_params(name, method));
  if (!result.ok()) ADD_FAILURE() << name << ": " << result.error();
  return result.ok() ? std::move(result).value() : T{};
}

TEST(ParamsFixtures, InitializationOptionsGiveTheSettings) {
  const boost::json::value params = fixture_params("initialize.json", "initialize");
  // Reading the whole params succeeds because unknown keys are ignored, but no setting is found at
  // that level.
  const Settings settings = fixture_record<Settings>("initialize.json", "initialize"), defaults{};
  // The whole request's params are no settings; its initializationOptions are.
  EXPECT_EQ(settings, defaults);
  // Picking the right section is left to the caller; the reader looks only at the top level of the
  // value it is given.
  auto got = read_params<Settings>(params.at("initializationOptions"));
  ASSERT_TRUE(got.ok()) << got.error();
  // The blanks around the build file path are kept, so any trimming has to happen after reading.
  EXPECT_EQ(*got, (Settings{"  build/zandrel.yaml ",
                            {{"PROJ_ROOT", "/home/dev/soc"},
                             {"SIM_LIBS", "/opt/sim/libs"},
                             {"ZANDREL_UVM_HOME", "/opt/uvm-ieee"}},
                            "/opt/uvm-1.2/src",
                            250}));
}

// Ties each method name to the record that reads it. Several methods share a record, so changing
// that record's layout affects all of them.
TEST(ParamsFixtures, EachOwnMethodDecodes) {
  const TextDocumentIdentifier alu{"file:///home/dev/soc/rtl/alu.sv"};
  const TextDocumentIdentifier fifo{"file:///home/dev/soc/rtl/fifo.sv"};
  // The base context. The checks below reuse it whole or take its root and key while changing the
  // rest.
  const ContextRef tb{"file:///home/dev/soc/tb/top_tb.sv", "sim:tb_top", 0, std::nullopt};

  // The third field is 0 and not absent, so a zero sent by the editor must stay distinct from no
  // value.
  EXPECT_EQ(fixture_record<ContextListParams>("compileContexts.json", "zandrel/compileContexts"),
            (ContextListParams{alu, "tb sim", 0, 50}));
  // `nth` and `before` differ from the base context, which proves that both come from the request
  // and not from defaults.
  EXPECT_EQ(
      fixture_record<SetContextParams>("setCompileContext.json", "zandrel/setCompileContext"),
      (SetContextParams{alu, ContextRef{tb.root, tb.invocation_key, 1, "file:///home/dev/soc/rtl/pkg.sv"}}));
  // The second entry is its own root: the document and the context name the same URI. The entries
  // keep the order of the request.
  EXPECT_EQ(
      fixture_record<RestoreContextsParams>("restoreCompileContexts.json", "zandrel/restoreCompileContexts"),
      (RestoreContextsParams{{RestoreEntry{alu.uri, tb},
                              RestoreEntry{fifo.uri, ContextRef{fifo.uri, "lint", 2, std::nullopt}}}}));

  // The four path methods from here on all read a PathParam, and the tilde again arrives
  // unexpanded.
  EXPECT_EQ(fixture_record<PathParam>("fs_stat.json", "zandrel/fs/stat"), PathParam{"~/soc/rtl/alu.sv"});
  EXPECT_EQ(fixture_record<PathParam>("fs_readFile.json", "zandrel/fs/readFile"),
            PathParam{"/home/dev/soc/rtl/alu.sv"});
  EXPECT_EQ(fixture_record<PathParam>("fs_readDirectory.json", "zandrel/fs/readDirectory"),
            PathParam{"/home/dev/soc/rtl"});
  EXPECT_EQ(fixture_record<PathParam>("fs_createDirectory.json", "zandrel/fs/createDirectory"),
            PathParam{"/home/dev/soc/.zandrel"});
  EXPECT_EQ(fixture_record<DeleteParam>("fs_delete.json", "zandrel/fs/delete"),
            (DeleteParam{"/home/dev/soc/out", true}));
  EXPECT_EQ(fixture_record<RenameParam>("fs_rename.json", "zandrel/fs/rename"),
            (RenameParam{"/home/dev/soc/rtl/alu.sv", "/home/dev/soc/rtl/alu_old.sv", false}));
  // The last flag is false although its default is true, so it must have been read from the
  // request.
  EXPECT_EQ(
      fixture_record<WriteParam>("fs_writeFile.json", "zandrel/fs/writeFile"),
      (WriteParam{"/home/dev/soc/.zandrel/lint.json", "eyJydWxlc2V0cyI6IFsid3V4byJdfQo=", true, false}));

  // `test`, `ports` and `objects` are not listed, so the comparison also requires them to be
  // unset. The target names an instance but no class.
  EXPECT_EQ(fixture_record<TreeParams>("tree.json", "zandrel/tree"),
            (TreeParams{.view = "design",
                        .top = "soc_top",
                        .filter = "u_alu*",
                        .reveal = std::vector<std::string>{"soc_top", "u_core"},
                        .target = Target{.definition = "alu", .instance = "u_alu"},
                        .max_nodes = 5000,
                        .inactive = true,
                        .root = std::vector<std::string>{"soc_top", "u_core"},
                        .revision = 17}));
  // The text of two blanks is kept as it is, neither trimmed nor taken as absent.
  EXPECT_EQ(fixture_record<StructureParams>("structure.json", "zandrel/structure"),
            (StructureParams{alu, "  ", 1000}));
  EXPECT_EQ(fixture_record<LocateParams>("locate.json", "zandrel/locate"),
            (LocateParams{{"file:///home/dev/soc/tb/env.sv"}, {41, 12}}));
  // Uses the same record as the locate request above; only the method name differs.
  EXPECT_EQ(fixture_record<LocateParams>("checksOf.json", "zandrel/checksOf"), (LocateParams{fifo, {7, 4}}));
  EXPECT_EQ(fixture_record<AccessesParams>("accessesOf.json", "zandrel/accessesOf"),
            (AccessesParams{fifo, {19, 9}, "writes"}));
  // The fields run top, register number, revision, the same order as the array form.
  EXPECT_EQ(fixture_record<RegisterFieldsParams>("registerFields.json", "zandrel/registerFields"),
            (RegisterFieldsParams{"soc_reg_block", 12, 17}));
  // The size prefix and the underscore stay in the address, since the record holds it as plain
  // text.
  EXPECT_EQ(fixture_record<RegisterAtParams>("registerAt.json", "zandrel/registerAt"),
            (RegisterAtParams{std::nullopt, "32'h4000_0010"}));
  EXPECT_EQ(fixture_record<ExpandParams>("expandMacro.json", "zandrel/expandMacro"),
            (ExpandParams{{"file:///home/dev/soc/tb/seq.sv"}, {3, 2}, true}));
  // The record has a single member that is itself a struct, hence the doubled braces; the last
  // check passes a ready identifier instead.
  EXPECT_EQ(fixture_record<TextDocumentIdentifierParams>("includingFiles.json", "zandrel/includingFiles"),
            (TextDocumentIdentifierParams{{"file:///home/dev/soc/rtl/defs.svh"}}));
  EXPECT_EQ(fixture_record<TextDocumentIdentifierParams>("compileContext.json", "zandrel/compileContext"),
            TextDocumentIdentifierParams{alu});
}

}  // namespace
}  // namespace zandrel::server
