// The protocol's parameter records of spawned requests: what they read, and
// the refusal texts the client gets for what they do not accept.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "server/dispatch/spawn.h"

namespace zandrel::server {
namespace {

namespace json = boost::json;

// Parses the text and decodes it as T, so rows for different record types can share one plain
// function pointer type. Params that do decode give "(accepted)", which matches no wanted text, so
// such a row fails by comparison.
template <class T>
std::string spawn_refusal(std::string_view text) {
  auto got = read_protocol_params<T>(json::parse(text));
  return got.ok() ? std::string("(accepted)") : got.error();
}

TEST(ProtocolParams, RefusalsUseTheReadersTexts) {
  struct Case {
    std::string (*read)(std::string_view);
    std::string_view params;
    std::string_view want;
  };
  // The struct named in a text need not be the C++ type: an array read as DocumentParams is
  // refused as TextDocumentParams. PrepareRenameParams does take an array, so its row gets past
  // the type check and fails on the count, 1 element where 2 are needed.
  const Case cases[] = {
      {&spawn_refusal<TextDocumentPositionParams>, R"({"textDocument": {"uri": "file:///a.sv"}})",
       "missing field `position`"},
      {&spawn_refusal<TextDocumentPositionParams>, "null", "invalid type: null, expected struct TextDocumentPositionParams"},
      {&spawn_refusal<TextDocumentPositionParams>, "7", "invalid type: integer `7`, expected struct TextDocumentPositionParams"},
      {&spawn_refusal<DocumentParams>, R"([{"uri": "file:///a.sv"}])",
       "invalid type: sequence, expected struct TextDocumentParams"},
      {&spawn_refusal<PrepareRenameParams>, R"([{"uri": "file:///a.sv"}])",
       "invalid length 1, expected struct TextDocumentPositionParams with 2 elements"},
      {&spawn_refusal<ReferenceParams>,
       R"({"textDocument": {"uri": "file:///a.sv"}, "position": {"line": 0, "character": 0}, "context": {}})",
       "missing field `includeDeclaration`"},
      {&spawn_refusal<RenameParams>,
       R"({"textDocument": {"uri": "file:///a.sv"}, "position": {"line": 0, "character": 0}, "newName": 5})",
       "invalid type: integer `5`, expected a string"},
      {&spawn_refusal<WorkspaceSymbolParams>, "{}", "missing field `query`"},
      {&spawn_refusal<HierarchyItemParams>, R"({"item": []})", "invalid type: sequence, expected struct HierarchyItem"},
      {&spawn_refusal<CodeActionParams>,
       R"({"textDocument": {"uri": "file:///a.sv"}, "range": {"start": {"line": 0, "character": 0},
           "end": {"line": 0, "character": 1}}, "context": {"only": "quickfix"}})",
       "invalid type: string \"quickfix\", expected a sequence"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.read(c.params), c.want) << c.params;
}

// Members may come in a different order than in the record, and unknown ones such as
// `workDoneToken` or `version` cause no refusal.
TEST(ProtocolParams, TheReadMembersAreKeptAndOthersSkipped) {
  auto rename = read_protocol_params<RenameParams>(json::parse(
      R"({"workDoneToken": 1, "newName": " x ", "position": {"line": 2, "character": 3},
          "textDocument": {"uri": "file:///a.sv", "version": 4}})"));
  ASSERT_TRUE(rename.ok()) << rename.error();
  EXPECT_EQ(*rename, (RenameParams{{"file:///a.sv"}, {2, 3}, " x "}));

  auto action = read_protocol_params<CodeActionParams>(json::parse(
      R"({"textDocument": {"uri": "file:///a.sv"}, "range": {"start": {"line": 0, "character": 0},
          "end": {"line": 1, "character": 1}}, "context": {"diagnostics": [], "triggerKind": 1}})"));
  ASSERT_TRUE(action.ok()) << action.error();
  // A `context` without `only` is accepted and leaves it unset, unlike a `context` without
  // `includeDeclaration`, which ReferenceParams refuses.
  EXPECT_EQ(action->only, std::nullopt);
  EXPECT_EQ(action->range, (Range{{0, 0}, {1, 1}}));

  auto item = read_protocol_params<HierarchyItemParams>(json::parse(
      R"({"item": {"name": "f", "kind": 12, "uri": "file:///a.sv", "data": {"x": 1},
          "range": {"start": {"line": 0, "character": 0}, "end": {"line": 9, "character": 0}},
          "selectionRange": {"start": {"line": 3, "character": 4}, "end": {"line": 3, "character": 5}}}})"));
  ASSERT_TRUE(item.ok()) << item.error();
  EXPECT_EQ(item->item, (HierarchyItem{"file:///a.sv", {{3, 4}, {3, 5}}}));
}

}  // namespace
}  // namespace zandrel::server
