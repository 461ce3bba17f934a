// The initialize result, the client capability flags, the lint settings of
// the editor and the decoding of the initialize parameters.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "server/editor/lint_pub/lint_pub.h"
#include "server/server.h"

namespace zandrel::server {
namespace {

namespace json = boost::json;
using lint_pub::Ruleset;

// Every object of the value has its keys in ascending order and no member
// anywhere is null.
void expect_sorted_without_nulls(const json::value& v, const std::string& where) {
  // Elements keep whatever order they have; only the objects inside them are checked for key
  // order. The path grows on the way down, as in "result.a[0].b", so a failure names the exact
  // member.
  if (const auto* a = v.if_array()) {
    for (std::size_t i = 0; i < a->size(); ++i) expect_sorted_without_nulls((*a)[i], where + "[" + std::to_string(i) + "]");
    return;
  }
  const auto* o = v.if_object();
  // Scalars end the recursion here, and this is where a null is caught, whether it was a member,
  // an element or the whole value.
  if (o == nullptr) {
    EXPECT_FALSE(v.is_null()) << where;
    return;
  }
  std::string_view previous;
  // The first key has nothing to be compared with. Without the flag, an empty first key would fail
  // against the empty `previous`.
  bool first = true;
  for (const auto& m : *o) {
    if (!first) {
      EXPECT_LT(previous, std::string_view(m.key())) << where;
    }
    previous = m.key();
    first = false;
    expect_sorted_without_nulls(m.value(), where + "." + std::string(m.key()));
  }
}

TEST(InitializeResultTest, AnnouncesExactlyTheServersCapabilities) {
  const json::value result = initialize_result();
  expect_sorted_without_nulls(result, "result");
  ASSERT_TRUE(result.is_object());
  // Only `capabilities` and `serverInfo` may be present.
  EXPECT_EQ(result.as_object().size(), 2u);
  EXPECT_EQ(json::serialize(result.at("serverInfo")), R"({"name":"zandrel-server","version":"0.9.1"})");

  const auto& caps = result.at("capabilities").as_object();
  const std::vector<std::string_view> want = {
      "callHierarchyProvider", "codeActionProvider", "completionProvider", "declarationProvider",
      "definitionProvider", "documentFormattingProvider", "documentHighlightProvider", "documentLinkProvider",
      "documentRangeFormattingProvider", "documentSymbolProvider", "experimental", "foldingRangeProvider",
      "hoverProvider", "implementationProvider", "inlayHintProvider", "positionEncoding", "referencesProvider",
      "renameProvider", "semanticTokensProvider", "signatureHelpProvider", "textDocumentSync",
      "typeDefinitionProvider", "typeHierarchyProvider", "workspaceSymbolProvider"};
  std::vector<std::string_view> got;
  for (const auto& m : caps) got.push_back(m.key());
  // Boost.JSON objects iterate in insertion order, so this compares the order of the keys as well
  // as the set. A new capability must be added to the list at its sorted place.
  EXPECT_EQ(got, want);
  ASSERT_EQ(got.size(), 24u);

  struct Member {
    const char* key;
    const char* json;
  };
  const Member members[] = {
      {"textDocumentSync", R"({"change":2,"openClose":true,"save":{"includeText":false}})"},
      {"completionProvider", R"({"triggerCharacters":[".",":","`"]})"},
      {"signatureHelpProvider", R"({"triggerCharacters":["(",","]})"},
      {"codeActionProvider", R"({"codeActionKinds":["quickfix","refactor.rewrite"],"resolveProvider":false})"},
      {"renameProvider", R"({"prepareProvider":true})"},
      {"documentLinkProvider", R"({"resolveProvider":false})"},
      {"positionEncoding", R"("utf-16")"},
      {"typeHierarchyProvider", "true"},
      {"experimental",
       R"({"zandrel":{"accesses":1,"checks":1,"compileContext":2,"lint":1,"registers":1,"structure":1,"verificationObjects":1}})"},
  };
  // The values are compared as serialized text, so the order of keys inside each value counts too.
  for (const auto& m : members) EXPECT_EQ(json::serialize(caps.at(m.key)), m.json) << m.key;
  for (const auto& m : caps) {
    // A provider given as a plain boolean must be true: a feature the server lacks is left out,
    // not announced as false.
    if (m.key().ends_with("Provider") && m.value().is_bool()) {
      EXPECT_TRUE(m.value().get_bool()) << m.key();
    }
  }

  const auto& tokens = caps.at("semanticTokensProvider").as_object();
  EXPECT_EQ(json::serialize(tokens.at("full")), R"({"delta":true})");
  EXPECT_FALSE(tokens.contains("range"));
  const auto& types = tokens.at("legend").at("tokenTypes").as_array();
  ASSERT_EQ(types.size(), 17u);
  // Tokens are sent as indexes into this legend, so positions are part of the contract: moving an
  // entry changes what the numbers mean to the client.
  EXPECT_EQ(types[12], "method");
  EXPECT_EQ(types[16], "event");
  EXPECT_EQ(types[0], "namespace");
  // Modifiers travel as a bit set in this order: "declaration" is bit 0 and "static" is bit 2,
  // which has the value 4.
  EXPECT_EQ(json::serialize(tokens.at("legend").at("tokenModifiers")), R"(["declaration","readonly","static","port"])");
}

TEST(ClientFlagsTest, EachFlagNeedsItsMemberPresentAndTrue) {
  EXPECT_EQ(client_flags(json::object{}), ClientFlags{});
  const json::value all = json::parse(R"({
    "window": {"workDoneProgress": true},
    "workspace": {
      "didChangeWatchedFiles": {"dynamicRegistration": true, "relativePatternSupport": true},
      "inlayHint": {"refreshSupport": true},
      "semanticTokens": {"refreshSupport": true},
      "workspaceEdit": {"documentChanges": true}}})");
  EXPECT_EQ(client_flags(all), (ClientFlags{true, true, true, true, true, true}));
  // Near misses must not count as true: the string "true", the number 1, a boolean or null where
  // an object is expected, and a plain false.
  const json::value wrong_kinds = json::parse(R"({
    "window": {"workDoneProgress": "true"},
    "workspace": {"didChangeWatchedFiles": true, "inlayHint": {"refreshSupport": 1},
                  "semanticTokens": {"refreshSupport": false}, "workspaceEdit": null}})");
  EXPECT_EQ(client_flags(wrong_kinds), ClientFlags{});
  // One flag set alone ties the fourth field to the inlay hint refresh, which the case with all
  // flags true cannot show.
  EXPECT_EQ(client_flags(json::parse(R"({"workspace": {"inlayHint": {"refreshSupport": true}}})")),
            (ClientFlags{false, false, false, true, false, false}));
}

TEST(ClientFlagsTest, SelectReasonCountsOnlyExactTopLevelStrings) {
  struct Case {
    const char* commands;
    bool want;
  };
  // The name must match exactly, including case and spaces, and must stand directly in the array.
  // Entries of other kinds are passed over, so a number and a null before the name do no harm.
  const Case cases[] = {
      {R"([])", false},
      {R"(["other", "zandrel.lint.selectReason"])", true},
      {R"([["zandrel.lint.selectReason"]])", false},
      {R"([{"command": "zandrel.lint.selectReason"}])", false},
      {R"(["Zandrel.lint.selectReason", "zandrel.lint.selectReason "])", false},
      {R"([3, null, "zandrel.lint.selectReason"])", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(client_has_select_reason(json::parse(c.commands).as_array()), c.want) << c.commands;
}

TEST(LintSettingsTest, ReadsTheLintMemberLeniently) {
  using List = std::vector<Ruleset>;
  struct Case {
    const char* settings;
    bool enable;
    // nullopt means that no usable list was given, while an empty list means that one was given
    // and nothing in it was kept.
    std::optional<List> rulesets;
  };
  // Linting stays enabled unless `enable` is the boolean false. In a list, unknown names and other
  // kinds are dropped while order and repeats are kept: "WUXO", "recommended-preview", "wuxo",
  // "wuxo" becomes RecommendedPreview, Wuxo, Wuxo. The settings object is read as it is, so a
  // `lint` nested under "zandrel" has no effect.
  const Case cases[] = {
      {R"(null)", true, std::nullopt},
      {R"([{"lint": {"enable": false}}])", true, std::nullopt},
      {R"({})", true, std::nullopt},
      {R"({"lint": 3})", true, std::nullopt},
      {R"({"lint": {"enable": false}})", false, std::nullopt},
      {R"({"lint": {"enable": "false"}})", true, std::nullopt},
      {R"({"lint": {"rulesets": ["wuxo", 3]}})", true, List{Ruleset::Wuxo}},
      {R"({"lint": {"rulesets": ["recommended", 3, "nope", {}, null, "wuxo"]}})", true,
       List{Ruleset::Recommended, Ruleset::Wuxo}},
      {R"({"lint": {"rulesets": ["WUXO", "recommended-preview", "wuxo", "wuxo"]}})", true,
       List{Ruleset::RecommendedPreview, Ruleset::Wuxo, Ruleset::Wuxo}},
      {R"({"lint": {"rulesets": []}})", true, List{}},
      {R"({"lint": {"rulesets": ["nope"]}})", true, List{}},
      {R"({"lint": {"rulesets": "wuxo"}})", true, std::nullopt},
      {R"({"zandrel": {"lint": {"enable": false}}})", true, std::nullopt},
  };
  for (const auto& c : cases) {
    lint_pub::LintClientSettings got = lint_settings_from_json(json::parse(c.settings));
    EXPECT_EQ(got.enable, c.enable) << c.settings;
    EXPECT_EQ(got.rulesets, c.rulesets) << c.settings;
  }
  // An empty list is not the same as no list.
  EXPECT_NE((lint_pub::LintClientSettings{true, List{}}), (lint_pub::LintClientSettings{true, std::nullopt}));
  // Equality counts repeats, so the case above with "wuxo" twice really proves that both are kept.
  EXPECT_NE((lint_pub::LintClientSettings{true, List{Ruleset::Wuxo, Ruleset::Wuxo}}),
            (lint_pub::LintClientSettings{true, List{Ruleset::Wuxo}}));
}

TEST(InitializeParamsTest, DecodingRefusesWhatIsNoInitializeRecord) {
  struct Case {
    const char* params;
    // A null here means that the record must be refused but the wording of the error is not fixed.
    const char* error;
  };
  // Optional members are checked when they are present: `rootPath` may be missing, but a number in
  // it refuses the whole record. The same holds for a workspace folder without a name.
  const Case cases[] = {
      {R"([{"capabilities": {}}])", "invalid type: sequence, expected struct InitializeParams"},
      {R"("x")", "invalid type: string \"x\", expected struct InitializeParams"},
      {R"(null)", "invalid type: null, expected struct InitializeParams"},
      {R"({"processId": 5})", "missing field `capabilities`"},
      {R"({"capabilities": []})", "invalid type: sequence, expected struct ClientCapabilities"},
      {R"({"capabilities": {}, "rootPath": 3})", "invalid type: integer `3`, expected a string"},
      {R"({"capabilities": {}, "processId": -1})", nullptr},
      {R"({"capabilities": {}, "workspaceFolders": {}})", "invalid type: map, expected a sequence"},
      {R"({"capabilities": {}, "workspaceFolders": [{"uri": "file:///w"}]})", "missing field `name`"},
  };
  for (const auto& c : cases) {
    auto got = decode_initialize_params(json::parse(c.params));
    ASSERT_FALSE(got) << c.params;
    if (c.error != nullptr) {
      EXPECT_EQ(got.error(), c.error) << c.params;
    }
  }
  // An explicit null in an optional member is accepted like a missing one; only `capabilities` has
  // to be there.
  auto minimal = decode_initialize_params(json::parse(R"({"capabilities": {}, "rootUri": null, "rootPath": null,
      "workspaceFolders": null, "processId": null, "trace": "off", "clientInfo": {"name": "x"}})"));
  ASSERT_TRUE(minimal) << minimal.error();
  // Options that were not sent read as JSON null, so callers need no separate test for their
  // absence.
  EXPECT_TRUE(minimal->initialization_options.is_null());
  EXPECT_EQ(workspace_root(*minimal), std::nullopt);
}

TEST(InitializeParamsTest, WorkspaceRootPrefersFoldersThenRootUriThenRootPath) {
  struct Case {
    const char* params;
    std::optional<std::string> root;
  };
  const Case cases[] = {
      {R"({"capabilities": {}, "workspaceFolders": [{"uri": "file:///a", "name": "a"}, {"uri": "file:///b", "name": "b"}],
           "rootUri": "file:///r", "rootPath": "/p"})",
       "/a"},
      {R"({"capabilities": {}, "workspaceFolders": [], "rootUri": "file:///r", "rootPath": "/p"})", "/r"},
      {R"({"capabilities": {}, "workspaceFolders": [{"uri": "http://x/a", "name": "a"}], "rootUri": "file:///r%20s"})",
       "/r s"},
      {R"({"capabilities": {}, "rootUri": "untitled:x", "rootPath": "/p"})", "/p"},
      {R"({"capabilities": {}, "rootPath": "\\\\srv\\share\\p"})", "\\\\srv\\share\\p"},
      {R"({"capabilities": {}})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto decoded = decode_initialize_params(json::parse(c.params));
    // Decoding must succeed even for URIs that give no root, since their scheme matters only when
    // the root is chosen.
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(workspace_root(*decoded), c.root) << c.params;
  }
}

}  // namespace
}  // namespace zandrel::server
