// The document-symbol, workspace-symbol and folding-range handlers: which
// documents answer null, the records' members, the search limit and the
// query passed on as sent, and the outline of real projects (the FIFO
// example and the generated corpus) with every name inside its symbol.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

#include "analysis/ide/ide.h"
#include "analysis/ide/semantic_tokens.h"
#include "analysis/ide/symbols.h"
#include "server/handler_fixture.h"
#include "project/project.h"

// The benchmark corpus generator, compiled into this test program here.
#include "../../../bench/synthetic_project.cpp"

namespace zandrel::server {
namespace {

namespace json = boost::json;
namespace kinds = spawn_kinds;
using testing::handler_uri;
using testing::HandlerProject;
using testing::HandlerSource;

const char* const kSymItemSvh =
    "// The transaction of the bus agent.\n"
    "class bus_item #(int W = 8);\n"
    "  rand bit [W-1:0] data;\n"
    "  rand bit         last;\n"
    "  constraint c_last { last dist {0 := 7, 1 := 1}; }\n"
    "  function string convert2string();\n"
    "    return $sformatf(\"data=%0h last=%0b\", data, last);\n"
    "  endfunction\n"
    "endclass\n";

const char* const kSymAgentPkg =
    "`define agent_info(MSG) $display(\"[agent] %s\", MSG)\n"
    "package agent_pkg;\n"
    "  typedef enum {IDLE, BUSY} state_e;\n"
    "  `include \"bus_item.svh\"\n"
    "endpackage\n";

const char* const kSymBusIf =
    "// region signals\n"
    "interface bus_if (input logic clk);\n"
    "  logic [7:0] data;\n"
    "  logic       valid;\n"
    "  modport master (output data, valid);\n"
    "  modport slave (input data, valid);\n"
    "endinterface\n"
    "// endregion\n";

// A file the store knows but no unit reads.
const char* const kSymLoose =
    "// region scratch\n"
    "// notes kept beside the testbench\n"
    "// more notes\n"
    "// endregion\n"
    "module loose;\n"
    "endmodule\n";

struct SymbolHandlers : ::testing::Test {
  HandlerProject project{std::vector<HandlerSource>{
      {"/ws/tb/bus_item.svh", kSymItemSvh, false},
      {"/ws/tb/agent_pkg.sv", kSymAgentPkg},
      {"/ws/tb/bus_if.sv", kSymBusIf},
      {"/ws/tb/loose.sv", kSymLoose, false},
  }};
  std::shared_ptr<const world::World> world = project.build();

  json::value document_symbols(std::string uri) {
    return testing::ask(project, kinds::kDocumentSymbol, "textDocument/documentSymbol",
                        json::object{{"textDocument", {{"uri", std::move(uri)}}}}, world);
  }
  json::value folds(std::string uri) {
    return testing::ask(project, kinds::kFoldingRange, "textDocument/foldingRange",
                        json::object{{"textDocument", {{"uri", std::move(uri)}}}}, world);
  }
  json::value search(std::string query) {
    return testing::ask(project, kinds::kWorkspaceSymbol, "workspace/symbol",
                        json::object{{"query", std::move(query)}}, world);
  }
};

// "name kind" per symbol, children in brackets.
std::string outline_text(const json::value& symbols) {
  std::string out;
  for (const json::value& s : symbols.as_array()) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{} {}", std::string_view(s.at("name").as_string()), s.at("kind").as_int64());
    if (const json::value* children = s.as_object().if_contains("children")) {
      out += " [" + outline_text(*children) + "]";
    }
  }
  return out;
}

// Whether no symbol of the tree carries an empty `children` list, and every
// symbol has exactly the members of the hierarchical form.
void expect_hierarchical(const json::value& symbols) {
  for (const json::value& s : symbols.as_array()) {
    const json::object& o = s.as_object();
    for (const auto& member : o) {
      EXPECT_TRUE(member.key() == "name" || member.key() == "kind" || member.key() == "detail" ||
                  member.key() == "range" || member.key() == "selectionRange" || member.key() == "children")
          << member.key();
    }
    EXPECT_FALSE(o.contains("location"));
    if (const json::value* children = o.if_contains("children")) {
      EXPECT_FALSE(children->as_array().empty()) << s;
      expect_hierarchical(*children);
    }
  }
}

TEST_F(SymbolHandlers, DocumentsThatCannotBeFoundAnswerNull) {
  for (const std::string& uri : std::vector<std::string>{"untitled:Untitled-1", "https://example.com/ws/tb/bus_if.sv",
                                "file:///ws/tb/missing.sv"}) {
    EXPECT_EQ(document_symbols(uri), nullptr) << uri;
    EXPECT_EQ(folds(uri), nullptr) << uri;
  }
  // A file that no unit reads answers the analysis's lists: no symbols, but
  // its comment folds.
  EXPECT_EQ(document_symbols(handler_uri("/ws/tb/loose.sv")), json::array{});
  const json::value loose = folds(handler_uri("/ws/tb/loose.sv"));
  ASSERT_TRUE(loose.is_array()) << loose;
  EXPECT_FALSE(loose.as_array().empty());
}

TEST_F(SymbolHandlers, DocumentSymbolsAreHierarchical) {
  const json::value pkg = document_symbols(handler_uri("/ws/tb/agent_pkg.sv"));
  ASSERT_TRUE(pkg.is_array()) << pkg;
  expect_hierarchical(pkg);
  // The package holds the enum and the class of the included file; the
  // macro follows at the top.
  const std::string text = outline_text(pkg);
  EXPECT_NE(text.find("agent_pkg 4 ["), std::string::npos) << text;
  EXPECT_NE(text.find("`agent_info"), std::string::npos) << text;

  const json::value item = document_symbols(handler_uri("/ws/tb/bus_item.svh"));
  ASSERT_TRUE(item.is_array()) << item;
  expect_hierarchical(item);
  EXPECT_NE(outline_text(item).find("bus_item 5 ["), std::string::npos) << outline_text(item);

  const json::value bus = document_symbols(handler_uri("/ws/tb/bus_if.sv"));
  ASSERT_TRUE(bus.is_array()) << bus;
  expect_hierarchical(bus);
  const std::string bus_text = outline_text(bus);
  EXPECT_NE(bus_text.find("master"), std::string::npos) << bus_text;
  EXPECT_NE(bus_text.find("slave"), std::string::npos) << bus_text;

  // The members and details are the analysis's own.
  const std::vector<symbols::DocumentSymbol> want = symbols::document_symbols(*world, project.file("/ws/tb/bus_if.sv"));
  ASSERT_EQ(bus.as_array().size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const json::object& got = bus.as_array()[i].as_object();
    EXPECT_EQ(got.at("name"), json::value(want[i].name));
    EXPECT_EQ(got.contains("detail"), want[i].detail.has_value());
    EXPECT_EQ(got.at("selectionRange").at("start").at("line"), want[i].selection_range.start.line);
    EXPECT_EQ(got.at("range").at("end").at("character"), want[i].range.end.character);
  }
}

TEST_F(SymbolHandlers, FoldingRangesCarryWholeLinesOnly) {
  for (const char* path : {"/ws/tb/bus_item.svh", "/ws/tb/bus_if.sv", "/ws/tb/agent_pkg.sv"}) {
    const json::value got = folds(handler_uri(path));
    ASSERT_TRUE(got.is_array()) << got;
    const std::vector<ide::FoldingRange> want = ide::folding_ranges(*world, project.file(path));
    ASSERT_EQ(got.as_array().size(), want.size()) << path;
    for (std::size_t i = 0; i < want.size(); ++i) {
      const json::object& fold = got.as_array()[i].as_object();
      EXPECT_EQ(fold.at("startLine"), want[i].start_line);
      EXPECT_EQ(fold.at("endLine"), want[i].end_line);
      EXPECT_EQ(fold.contains("kind"), want[i].kind.has_value());
      if (want[i].kind) {
        EXPECT_EQ(fold.at("kind"), json::value(*want[i].kind));
      }
      for (const char* absent : {"startCharacter", "endCharacter", "collapsedText"})
        EXPECT_FALSE(fold.contains(absent)) << path;
    }
  }
  // The interface's region and the class's body fold.
  const json::value bus = folds(handler_uri("/ws/tb/bus_if.sv"));
  EXPECT_EQ(bus.as_array()[0], (json::object{{"endLine", 7}, {"kind", "region"}, {"startLine", 0}}));
}

TEST_F(SymbolHandlers, WorkspaceSymbolsArePlainSymbolInformation) {
  const json::value found = search("bus");
  ASSERT_TRUE(found.is_array()) << found;
  ASSERT_FALSE(found.as_array().empty());
  for (const json::value& v : found.as_array()) {
    const json::object& s = v.as_object();
    EXPECT_TRUE(s.contains("name") && s.contains("kind")) << v;
    ASSERT_TRUE(s.contains("location")) << v;
    EXPECT_TRUE(s.at("location").as_object().contains("uri")) << v;
    EXPECT_TRUE(s.at("location").as_object().contains("range")) << v;
    for (const auto& member : s)
      EXPECT_TRUE(member.key() == "name" || member.key() == "kind" || member.key() == "location" ||
                  member.key() == "containerName")
          << member.key();
  }
  EXPECT_EQ(search("zzqqxx"), json::array{});
}

// The query reaches the search exactly as sent: a blank before a kind
// prefix or another letter case gives the search's own answer, not that of
// the trimmed or lowered query.
TEST_F(SymbolHandlers, TheQueryIsPassedOnAsSent) {
  const auto names = [](const json::value& v) {
    std::vector<std::string> out;
    for (const json::value& s : v.as_array()) out.emplace_back(s.at("name").as_string());
    return out;
  };
  const auto entry = [&](std::string_view query) {
    std::vector<std::string> out;
    for (const symbols::SymbolInformation& s : symbols::workspace_symbols(*world, query, kWorkspaceSymbolLimit))
      out.push_back(s.name);
    return out;
  };
  EXPECT_EQ(names(search("class:bus")), std::vector<std::string>{"bus_item"});
  for (const char* query : {" class:bus", "class:bus ", "CLASS:bus", "class:BUS", "  "}) {
    EXPECT_EQ(names(search(query)), entry(query)) << '"' << query << '"';
  }
  EXPECT_NE(names(search(" class:bus")), names(search("class:bus")));
}

// 600 matching declarations: the search stops at 500.
TEST(SymbolHandlerLimit, AtMostFiveHundredRecords) {
  std::string pkg = "package regs_pkg;\n";
  for (int i = 0; i < 600; ++i)
    pkg += fmt::format("  function automatic int unsigned reg_{:03}_offset();\n    return 'h{:x};\n  endfunction\n", i,
                       i * 4);
  pkg += "endpackage\n";
  HandlerProject project{std::vector<HandlerSource>{{"/ws/regs_pkg.sv", pkg}}};
  const auto world = project.build();
  const json::value found =
      testing::ask(project, kinds::kWorkspaceSymbol, "workspace/symbol", json::object{{"query", "offset"}}, world);
  ASSERT_TRUE(found.is_array()) << found;
  EXPECT_EQ(found.as_array().size(), 500u);
  EXPECT_EQ(symbols::workspace_symbols(*world, "offset", 1000).size(), 600u);
}

// A netlist's outline, a symbol per net and per cell, is written as text
// instead of a tree, measured first and then written while it is sent; the
// client reads the same records. One whose top list the walk writes out of
// order (a macro defined before the module, which the walk meets last) is
// written whole first. A smaller outline is still a tree.
TEST(SymbolHandlerLimit, ALargeOutlineIsWrittenAsTextWithTheSameRecords) {
  std::string cells;
  for (std::size_t i = 0; i < kWrittenOutlineSymbols / 2; ++i)
    cells += fmt::format("  wire \\u_core/n{} ;\n  BUFX2 U{} ( .Y(\\u_core/n{} ), .A(clk) );\n", i, i, i);
  const std::string netlist = "module core_netlist (clk);\n  input clk;\n" + cells + "endmodule\n";
  const std::string with_macro =
      "`define NETLIST_W 1\nmodule macro_netlist (clk);\n  input clk;\n" + cells + "endmodule\n";
  const std::string small = "module small_cell (y, a);\n  output y;\n  input a;\nendmodule\n";
  HandlerProject project{std::vector<HandlerSource>{
      {"/ws/core_netlist.v", netlist}, {"/ws/macro_netlist.v", with_macro}, {"/ws/small_cell.v", small}}};
  const auto world = project.build();
  for (const char* path : {"/ws/core_netlist.v", "/ws/macro_netlist.v", "/ws/small_cell.v"}) {
    SCOPED_TRACE(path);
    const json::object params{{"textDocument", {{"uri", handler_uri(path)}}}};
    // The tree the records make, as the client reads it.
    json::array tree;
    for (const symbols::DocumentSymbol& symbol : symbols::document_symbols(*world, *world->vfs->lookup(path)))
      tree.push_back(document_symbol_to_json(symbol));
    Result<json::value> tree_written = write_result(std::move(tree));
    ASSERT_TRUE(tree_written.ok());
    EXPECT_EQ(testing::ask(project, kinds::kDocumentSymbol, "textDocument/documentSymbol", params, world),
              json::parse(json::serialize(tree_written.value())));

    HandlerOutcome outcome = kinds::kDocumentSymbol.handler("textDocument/documentSymbol", project.client,
                                                            kinds::kDocumentSymbol.decode(params).value(), NoContext{},
                                                            world);
    const auto* success = std::get_if<HandlerOutcome::Success>(&outcome.outcome);
    ASSERT_NE(success, nullptr);
    EXPECT_EQ(success->streamed != nullptr, std::string_view(path) == "/ws/core_netlist.v");
    EXPECT_EQ(success->written.has_value(), std::string_view(path) == "/ws/macro_netlist.v");
    if (success->streamed) {
      // Written again with the text of each piece: what the client reads is
      // the stream's own size, in more than one piece.
      std::size_t pieces = 0;
      std::size_t bytes = 0;
      EXPECT_TRUE(success->streamed->write([&](std::string_view piece) {
        ++pieces;
        bytes += piece.size();
        return true;
      }));
      EXPECT_EQ(bytes, success->streamed->bytes);
      EXPECT_GT(pieces, 1u);
      // A piece the client cannot take ends the text.
      EXPECT_FALSE(success->streamed->write([](std::string_view) { return false; }));
    }

    // The semantic tokens of the same file, written while they are sent
    // past their own size: the analysis's list and result id as the client reads them.
    auto cache = std::make_shared<SemanticTokenCache>();
    const json::value tokens =
        testing::ask(project, kinds::kSemanticTokens, "textDocument/semanticTokens/full", params, world, cache);
    ASSERT_TRUE(tokens.is_object()) << path;
    std::vector<std::uint32_t> got;
    for (const json::value& n : tokens.at("data").as_array()) got.push_back(static_cast<std::uint32_t>(n.to_number<std::uint64_t>()));
    EXPECT_EQ(got, ide::semantic_tokens_flat(*world, *world->vfs->lookup(path)));
    EXPECT_EQ(tokens.at("resultId"), "1");
    HandlerOutcome full = kinds::kSemanticTokens.handler("textDocument/semanticTokens/full", project.client,
                                                         kinds::kSemanticTokens.decode(params).value(), cache, world);
    const auto* full_success = std::get_if<HandlerOutcome::Success>(&full.outcome);
    ASSERT_NE(full_success, nullptr);
    EXPECT_EQ(full_success->streamed != nullptr, std::string_view(path) != "/ws/small_cell.v");
  }
}

// ---- Real projects ------------------------------------------------------------------------

std::shared_ptr<const world::World> load_symbols_folder(const std::string& root) {
  project::BuildProgress progress;
  project::Project p = project::load_project(root, std::nullopt, {}, progress);
  EXPECT_FALSE(p.invocations.empty()) << root;
  auto loaded = std::make_shared<const world::LoadedProject>(world::build_define_tables(root, std::move(p), {}));
  return std::make_shared<const world::World>(world::build_uncancellable(std::make_shared<vfs::Vfs>(), loaded));
}

bool symbol_position_before(const json::value& a, const json::value& b) {
  const auto line_a = a.at("line").as_int64(), line_b = b.at("line").as_int64();
  return line_a < line_b || (line_a == line_b && a.at("character").as_int64() <= b.at("character").as_int64());
}

// Every symbol's `selectionRange` within its `range`; answers the count.
std::size_t check_selection_inside(const json::value& symbols, const std::string& path) {
  std::size_t count = 0;
  for (const json::value& s : symbols.as_array()) {
    ++count;
    const json::value& range = s.at("range");
    const json::value& name = s.at("selectionRange");
    EXPECT_TRUE(symbol_position_before(range.at("start"), name.at("start")) &&
                symbol_position_before(name.at("end"), range.at("end")))
        << path << ": " << s;
    if (const json::value* children = s.as_object().if_contains("children")) {
      count += check_selection_inside(*children, path);
    }
  }
  return count;
}

std::size_t check_project_outlines(const std::shared_ptr<const world::World>& world) {
  HandlerProject client;
  std::size_t count = 0;
  for (FileId file : world::compiled_files(*world)) {
    const std::string path = world->vfs->path(file);
    const json::value symbols = testing::ask(client, kinds::kDocumentSymbol, "textDocument/documentSymbol",
                                             json::object{{"textDocument", {{"uri", ide::file_url(path)}}}}, world);
    EXPECT_TRUE(symbols.is_array()) << path;
    if (symbols.is_array()) count += check_selection_inside(symbols, path);
  }
  return count;
}

TEST(SymbolHandlersOnProjects, NamesLieInsideTheirSymbols) {
  namespace fs = std::filesystem;
  const std::string fifo = fs::weakly_canonical(fs::path(ZANDREL_FIXTURES) / ".." / ".." / "examples" / "fifo");
  EXPECT_GT(check_project_outlines(load_symbols_folder(fifo)), 60u);

  const std::string corpus = (fs::temp_directory_path() / "zandrel-symbol-handlers-corpus").string();
  std::error_code ec;
  fs::remove_all(corpus, ec);
  bench::SyntheticOptions options;
  options.min_lines = 20000;
  ASSERT_TRUE(bench::write_project(bench::generate_project(options), corpus));
  EXPECT_GT(check_project_outlines(load_symbols_folder(corpus)), 2000u);
  fs::remove_all(corpus, ec);
}

}  // namespace
}  // namespace zandrel::server
