// The protocol's records as the handlers write them, after the request job's
// key ordering: workspace edits with and without an editor version, hovers
// with and without a range, highlights and locations.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <memory>
#include <string>

#include "server/protocol/protocol.h"
#include "server/dispatch/spawn.h"

namespace zandrel::server {
namespace {

namespace json = boost::json;

std::string written(json::value value) {
  Result<json::value> out = write_result(std::move(value));
  EXPECT_TRUE(out.ok());
  return out.ok() ? json::serialize(out.value()) : "<unwritable>";
}

TEST(ProtocolRecords, WorkspaceEditWritesAMissingVersionAsNull) {
  ide::WorkspaceEdit edit;
  edit.document_changes.push_back({"file:///ws/open.sv", 3, {{{{1, 2}, {1, 5}}, "drv"}, {{{4, 0}, {4, 3}}, "drv"}}});
  edit.document_changes.push_back({"file:///ws/disk.svh", std::nullopt, {{{{0, 6}, {0, 9}}, "drv"}}});
  EXPECT_EQ(written(workspace_edit_to_json(edit)),
            R"({"documentChanges":[)"
            R"({"edits":[{"newText":"drv","range":{"end":{"character":5,"line":1},"start":{"character":2,"line":1}}},)"
            R"({"newText":"drv","range":{"end":{"character":3,"line":4},"start":{"character":0,"line":4}}}],)"
            R"("textDocument":{"uri":"file:///ws/open.sv","version":3}},)"
            R"({"edits":[{"newText":"drv","range":{"end":{"character":9,"line":0},"start":{"character":6,"line":0}}}],)"
            R"("textDocument":{"uri":"file:///ws/disk.svh","version":null}}]})");
  EXPECT_EQ(written(workspace_edit_to_json({})), R"({"documentChanges":[]})");
}

TEST(ProtocolRecords, LocationsAndHighlights) {
  const ide::Location location{"file:///ws/a%20b.sv", {{2, 4}, {2, 10}}};
  EXPECT_EQ(written(locations_to_json({location, location})),
            R"([{"range":{"end":{"character":10,"line":2},"start":{"character":4,"line":2}},"uri":"file:///ws/a%20b.sv"},)"
            R"({"range":{"end":{"character":10,"line":2},"start":{"character":4,"line":2}},"uri":"file:///ws/a%20b.sv"}])");
  EXPECT_EQ(written(locations_to_json({})), "[]");
  EXPECT_EQ(written(document_highlight_to_json({{0, 1}, {0, 2}})),
            R"({"kind":1,"range":{"end":{"character":2,"line":0},"start":{"character":1,"line":0}}})");
  EXPECT_EQ(written(expansion_to_json("begin\n  $finish;\nend")), R"({"text":"begin\n  $finish;\nend"})");
}

// A large outline is written as text without its tree: byte for byte what
// the tree gives after the job's writer, for nested symbols, details, and
// names that JSON must escape; a name that is not UTF-8 is refused.
TEST(ProtocolRecords, DocumentSymbolsWrittenAsTextAreTheTreesText) {
  using symbols::DocumentSymbol;
  DocumentSymbol net{"\\u_core/alu/n1 ", "wire", 13, {{3, 2}, {3, 30}}, {{3, 7}, {3, 23}}, std::nullopt};
  DocumentSymbol quoted{"a\"b\tc\x01 \xc3\xa9\\/\b\f\n\r\x1f\x7f", std::nullopt, 13, {{4, 0}, {4, 9}}, {{4, 0}, {4, 9}}, std::nullopt};
  DocumentSymbol cell{"U1", "NAND2X1", 13, {{5, 2}, {5, 40}}, {{5, 10}, {5, 12}}, std::nullopt};
  DocumentSymbol top{"core", std::nullopt, 2, {{0, 0}, {9, 9}}, {{0, 7}, {0, 11}},
                     std::vector<DocumentSymbol>{net, quoted, cell}};
  DocumentSymbol macro{"`W", "macro", 14, {{10, 8}, {10, 9}}, {{10, 8}, {10, 9}}, std::nullopt};
  for (const std::vector<DocumentSymbol>& outline :
       {std::vector<DocumentSymbol>{}, std::vector<DocumentSymbol>{top, macro}, std::vector<DocumentSymbol>{cell}}) {
    json::array tree;
    for (const DocumentSymbol& symbol : outline) tree.push_back(document_symbol_to_json(symbol));
    std::string text;
    ASSERT_TRUE(write_document_symbols(text, outline));
    EXPECT_EQ(text, written(std::move(tree)));
  }
  DocumentSymbol broken = top;
  broken.children->at(1).name = "n\xff";
  std::string text;
  EXPECT_FALSE(write_document_symbols(text, std::vector<DocumentSymbol>{broken}));
  EXPECT_FALSE(write_result(json::array{document_symbol_to_json(broken)}).ok());
}

// Entries given one by one: a parent's children go in its "children" key,
// a leaf has none, and the top list is put in the order asked for. Handed
// on in pieces of any size, the text is the same, and a top list out of
// order is refused there, since what was handed on cannot be moved.
TEST(ProtocolRecords, AnOutlineWrittenEntryByEntryNestsReordersAndGoesOutInPieces) {
  using symbols::DocumentSymbol;
  const auto leaf = [](std::string name, unsigned line) {
    return DocumentSymbol{std::move(name), std::nullopt, 13, {{line, 0}, {line, 4}}, {{line, 0}, {line, 1}}, std::nullopt};
  };
  const auto write = [&](OutlineText& writer, bool reorder) {
    writer.open();  // "core"
    writer.open();
    writer.open();
    writer.close(leaf("deep", 3));
    writer.close(leaf("kept", 2));
    writer.close(leaf("core", 0));
    writer.open();
    writer.close(leaf("lone", 8));
    writer.open();
    writer.close(leaf("`W", 9));
    if (reorder) {
      const std::vector<std::size_t> order{2, 0, 1};
      writer.reorder_top(order);
    }
  };
  DocumentSymbol kept = leaf("kept", 2);
  kept.children = std::vector<DocumentSymbol>{leaf("deep", 3)};
  DocumentSymbol core = leaf("core", 0);
  core.children = std::vector<DocumentSymbol>{kept};

  std::string text;
  OutlineText writer(text);
  write(writer, true);
  ASSERT_TRUE(writer.finish());
  EXPECT_FALSE(writer.in_order());
  EXPECT_EQ(text, written(json::array{document_symbol_to_json(leaf("`W", 9)), document_symbol_to_json(core),
                                      document_symbol_to_json(leaf("lone", 8))}));

  const std::string in_order = written(json::array{document_symbol_to_json(core), document_symbol_to_json(leaf("lone", 8)),
                                                   document_symbol_to_json(leaf("`W", 9))});
  for (const std::size_t piece_bytes : {std::size_t{1}, std::size_t{7}, std::size_t{100}, std::size_t{1} << 20}) {
    SCOPED_TRACE(piece_bytes);
    std::string buffer;
    std::string sent;
    std::size_t pieces = 0;
    OutlineText in_pieces(buffer, [&](std::string_view piece) {
      sent += piece;
      ++pieces;
      return true;
    }, piece_bytes);
    write(in_pieces, false);
    ASSERT_TRUE(in_pieces.finish());
    EXPECT_EQ(sent, in_order);
    EXPECT_EQ(in_pieces.size(), in_order.size());
    // A piece after each entry that fills one, and the closing bracket.
    EXPECT_EQ(pieces, piece_bytes < 100 ? 6u : piece_bytes == 100 ? 6u : 1u);
    EXPECT_TRUE(buffer.empty());

    std::string again;
    OutlineText out_of_order(again, [](std::string_view) { return true; }, piece_bytes);
    write(out_of_order, true);
    EXPECT_FALSE(out_of_order.finish());
    EXPECT_FALSE(out_of_order.in_order());
  }
  // A piece that cannot be handed on fails the text.
  std::string buffer;
  OutlineText refused(buffer, [](std::string_view) { return false; }, 1);
  write(refused, false);
  EXPECT_FALSE(refused.finish());
}

// Written while sent, in pieces of any size, the tokens' text is the tree's
// text, at the size announced before the first piece; a result id that is
// not UTF-8 is refused.
TEST(ProtocolRecords, SemanticTokensWrittenWhileSentAreTheTreesText) {
  std::vector<std::uint32_t> many;
  for (std::uint32_t i = 0; i < 5000; ++i) many.push_back(i % 7 == 0 ? 4294967295u : i * 13 % 1000);
  for (const std::vector<std::uint32_t>& data :
       {std::vector<std::uint32_t>{}, std::vector<std::uint32_t>{0, 4, 7, 8, 0, 2, 0, 4294967295u, 13, 1}, many}) {
    const std::string whole = written(semantic_tokens_to_json("17", data));
    for (const std::size_t piece_bytes : {std::size_t{1}, std::size_t{9}, std::size_t{4096}, std::size_t{1} << 20}) {
      SCOPED_TRACE(piece_bytes);
      const auto streamed =
          streamed_semantic_tokens("17", std::make_shared<const ide::PackedTokens>(ide::PackedTokens::from_flat(data)),
                                   piece_bytes);
      ASSERT_NE(streamed, nullptr);
      EXPECT_EQ(streamed->bytes, whole.size());
      std::string sent;
      EXPECT_TRUE(streamed->write([&sent](std::string_view piece) {
        sent += piece;
        return true;
      }));
      EXPECT_EQ(sent, whole);
      EXPECT_FALSE(streamed->write([](std::string_view) { return false; }));
    }
  }
  EXPECT_EQ(streamed_semantic_tokens("\xff", std::make_shared<const ide::PackedTokens>()), nullptr);
}

TEST(ProtocolRecords, HoverRangeOnlyWhereTheSnapshotHasTheText) {
  auto store = std::make_shared<vfs::Vfs>();
  const FileId shown = store->set_text("/ws/a.sv", std::make_shared<const std::string>("module a;\n  int \xc3\xa9x;\nendmodule\n"), 1);
  project::Project p;
  p.root = "/ws";
  p.invocations.emplace_back().files = {"/ws/a.sv"};
  const world::World w = world::build_uncancellable(
      store, std::make_shared<const world::LoadedProject>(world::build_define_tables("/ws", p, {})));
  // A file the store knows by its path only.
  const FileId unread = store->file_id("/ws/gone.sv");

  // The range counts UTF-16 units: "é" is two bytes but one unit.
  EXPECT_EQ(written(hover_to_json(w, {"`int éx`", Span{shown, 16, 19}})),
            R"({"contents":{"kind":"markdown","value":"`int éx`"},)"
            R"("range":{"end":{"character":8,"line":1},"start":{"character":6,"line":1}}})");
  EXPECT_EQ(written(hover_to_json(w, {"text", Span{unread, 0, 4}})),
            R"({"contents":{"kind":"markdown","value":"text"}})");
}

}  // namespace
}  // namespace zandrel::server
