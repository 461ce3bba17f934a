// The constant evaluator of build code over a register package that
// includes its class files: literals, operators, macros that agree or clash
// across units, package constants, locals, array dimensions of a block's
// members and the values locals keep under conditions. Then the scanning
// and the evaluator over every method and parameter of the UVM testbench
// fixture and the generated benchmark corpus.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/ide/loaded_folder.h"
#include "analysis/ide/loops/loops.h"
#include "analysis/ide/registers/registers.h"
#include "analysis/ide/views/views.h"
#include "analysis/ide/diagnostics/fixture.h"

// The benchmark corpus generator; its definitions are compiled into this
// test program by analysis/ide/diagnostics/clean_test.cpp.
#include "../../../../bench/synthetic_project.h"

namespace zandrel::registers {
namespace {

namespace fs = std::filesystem;
using diagnostics::testing::Fixture;
using diagnostics::testing::Source;

std::string re_read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// "16", "string:RW" or "text:3 - 5".
std::string re_describe(const ModelValue& v) {
  switch (v.kind) {
    case ModelValue::Kind::Number:
      return wide::decimal_text(v.number);
    case ModelValue::Kind::String:
      return "string:" + v.text;
    case ModelValue::Kind::Text:
      return "text:" + v.text;
  }
  return "?";
}

std::optional<ast::ItemId> re_find(const world::World& w, world::UnitId unit, ast::ItemKind kind,
                                   std::string_view name, std::uint32_t flag = 0) {
  const auto& items = world::unit(w, unit).ast->items;
  for (ast::ItemId id = 0; id < items.size(); ++id)
    if (items[id].kind == kind && items[id].name == name && (!flag || (items[id].flags & flag))) return id;
  return std::nullopt;
}

struct RegEvalFixture {
  Fixture f;
  world::World w;
  world::UnitId unit = 3;  // dma_ral_pkg
  ast::ItemId block = 0;
  ast::ItemId build = 0;
  ast::ItemId build_lanes = 0;  // the out-of-block body

  RegEvalFixture() : w(f.build(sources())) {
    block = *re_find(w, unit, ast::ItemKind::Class, "dma_reg_block");
    const auto& items = world::unit(w, unit).ast->items;
    for (ast::ItemId id = 0; id < items.size(); ++id)
      if (items[id].kind == ast::ItemKind::Function && items[id].name == "build" && items[id].parent == block) build = id;
    build_lanes = *re_find(w, unit, ast::ItemKind::Function, "build_lanes", ast::ItemFlags::kOutOfBlock);
  }

  static std::vector<Source> sources() {
    const fs::path lib = fs::path(ZANDREL_FIXTURES) / "diagnostics";
    const fs::path ral = fs::path(ZANDREL_FIXTURES) / "registers";
    std::vector<Source> out = {
        {"/ws/lib/uvm_macros.svh", re_read(lib / "uvm_macros.svh"), 0, false},
        {"/ws/lib/uvm_pkg.sv", re_read(lib / "uvm_pkg.sv")},
        {"/ws/ral/uvm_macros.svh", re_read(lib / "uvm_macros.svh"), 0, false},
    };
    for (const char* header : {"reg_defines.svh", "dma_ch_reg.svh", "dma_reg_block.svh"})
      out.push_back({std::string("/ws/ral/") + header, re_read(ral / header), 0, false});
    for (const char* unit : {"cfg_pkg.sv", "dma_ral_pkg.sv", "alt_cfg.sv"})
      out.push_back({std::string("/ws/ral/") + unit, re_read(ral / unit)});
    return out;
  }

  FileId block_file() { return f.file("/ws/ral/dma_reg_block.svh"); }
};

TEST(BuildCodeConstants, FixtureBuildsWithoutSyntaxProblems) {
  RegEvalFixture fx;
  ASSERT_EQ(fx.w.units.size(), 5u);
  for (world::UnitId u = 1; u < fx.w.units.size(); ++u)
    EXPECT_TRUE(world::unit(fx.w, u).ast->problems.empty()) << "unit " << u;
  EXPECT_NE(fx.build, 0u);

  // A builder starts with the top block in place and nothing else.
  ModelBuilder b(fx.w, {fx.unit, fx.block}, "dma_reg_block");
  ASSERT_EQ(b.blocks.size(), 1u);
  EXPECT_EQ(b.blocks[0].name, "dma_reg_block");
  EXPECT_EQ(b.blocks[0].class_ref, (world::ItemRef{fx.unit, fx.block}));
  EXPECT_EQ(b.blocks[0].location, std::nullopt);
  EXPECT_EQ(b.blocks[0].default_map, std::nullopt);
  EXPECT_EQ(b.object_count(), 1u);
  EXPECT_EQ(b.stop_reason, std::nullopt);
  EXPECT_EQ(b.steps + b.nesting + b.condition_depth + b.constant_nesting, 0u);
  // The token cache reads a file once and hands out the same list.
  const vfs::TokenList& first = b.tokens_of(fx.block_file());
  ASSERT_TRUE(first);
  EXPECT_EQ(b.tokens_of(fx.block_file()).get(), first.get());
  EXPECT_EQ(b.token_cache.size(), 1u);
}

TEST(BuildCodeConstants, ExpressionTable) {
  RegEvalFixture fx;
  ModelBuilder b(fx.w, {fx.unit, fx.block}, "dma_reg_block");
  LocalTable locals;
  locals.bindings.insert_or_assign("n", ModelValue::of_number(8));
  locals.bindings.insert_or_assign("s", ModelValue::of_string("RW"));
  locals.bindings.insert_or_assign("t", ModelValue::of_text("n_bits"));
  locals.bindings.insert_or_assign("h", ObjectRef{ObjectKind::Register, 0});
  const std::string all_ones = wide::decimal_text(wide::kAllOnes);
  struct Case {
    std::string expr;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // literals and operators, left-associative
      {"'h10", "16"},
      {"8'hFF", "255"},
      {"4'hFF", "15"},
      {"2 + 3 * 4", "14"},
      {"(2 + 3) * 4", "20"},
      {"1 << 4 | 1", "17"},
      {"8 - 2 - 1", "5"},
      {"6 ^ 3 & 1", "7"},
      {"((7))", "7"},
      {"+3", "3"},
      {"~0", all_ones},
      {"1 << 127 >> 127", "1"},
      // not constant: the written text stays
      {"3 - 5", "text:3 - 5"},
      {"-1", "text:-1"},
      {"A == B", "text:A == B"},
      {"c ? 1 : 2", "text:c ? 1 : 2"},
      {"1 / 0", "text:1 / 0"},
      {"5 % 0", "text:5 % 0"},
      {"1 << 128", "text:1 << 128"},
      {all_ones + " + 1", "text:" + all_ones + " + 1"},
      {"!0", "text:!0"},
      {"{4'h1, 4'h2}", "text:{4'h1, 4'h2}"},
      {"$clog2(8)", "text:$clog2(8)"},
      {"8'hFF (", "text:8'hFF ("},
      {"", "text:"},
      // strings
      {"\"\"", "string:"},
      {"\"RW\"", "string:RW"},
      // macros: the same body in two units agrees; a clash, arguments and a
      // body that uses itself do not expand
      {"`BUS_W", "32"},
      {"`BUS_W - 1", "31"},
      {"`CH_COUNT'hFF", "15"},  // a width prefix
      {"`CLASH_W", "text:`CLASH_W"},
      {"`ADDR_OF(2)", "text:`ADDR_OF(2)"},
      {"`SELF_REF", "text:`SELF_REF"},
      {"`NOT_DEFINED", "text:`NOT_DEFINED"},
      // package constants
      {"cfg_pkg::DEPTH", "16"},
      // A constant's value text is evaluated as text: the DEPTH inside
      // STRIDE = DEPTH * 4 has no recorded span, so STRIDE stays text.
      {"cfg_pkg::STRIDE + 4", "text:cfg_pkg::STRIDE + 4"},
      {"cfg_pkg::DEPTH * 4 + 4", "68"},
      {"cfg_pkg::N_CH", "4"},
      {"cfg_pkg::PING", "text:cfg_pkg::PING"},  // defined by each other
      {"cfg_pkg::BANK", "text:cfg_pkg::BANK"},
      {"cfg_pkg::MISSING", "text:cfg_pkg::MISSING"},
      {"no_pkg::DEPTH", "text:no_pkg::DEPTH"},
      // locals
      {"n", "8"},
      {"n * 2", "16"},
      {"n'h1FF", "255"},
      {"s", "string:RW"},
      {"t", "text:n_bits"},
      {"s + 1", "text:s + 1"},
      {"h", "text:h"},
      {"(n)", "8"},
  };
  const FileId file = fx.block_file();
  for (const Case& c : cases) {
    const ModelValue v = evaluate(b, lexer::lex(c.expr, file), fx.unit, fx.build, locals);
    EXPECT_EQ(re_describe(v), c.expected) << c.expr;
    EXPECT_EQ(b.constant_nesting, 0u) << c.expr;
  }
  // Evaluated as text, names carry no recorded spans: only locals, package
  // constants and macros have values.
  EXPECT_EQ(re_describe(evaluate_text(b, "cfg_pkg::DEPTH * 2 + n", fx.unit, fx.build, locals)), "40");
  EXPECT_EQ(re_describe(evaluate_text(b, "WIDTH + 1", fx.unit, fx.build, locals)), "text:WIDTH + 1");
}

TEST(BuildCodeConstants, DeepNestingEndsAsText) {
  RegEvalFixture fx;
  ModelBuilder b(fx.w, {fx.unit, fx.block}, "dma_reg_block");
  const LocalTable locals;
  const auto eval = [&](const std::string& text) {
    return re_describe(evaluate(b, lexer::lex(text, 1), fx.unit, fx.build, locals));
  };
  const std::string deep = "1 + " + std::string(300, '(') + "1" + std::string(300, ')');
  EXPECT_EQ(eval(deep), "text:" + views::tokens_text(lexer::lex(deep, 1)));
  const std::string shallow = "1 + " + std::string(150, '(') + "1" + std::string(150, ')');
  EXPECT_EQ(eval(shallow), "2");
  EXPECT_EQ(eval(std::string(300, '~') + "0").substr(0, 5), "text:");
  EXPECT_EQ(eval(std::string(100, '~') + "0"), "0");
}

// Names of the design are valued through the references the unit recorded
// at their spans, so they are read from the file's own tokens.
TEST(BuildCodeConstants, WidthPrefixOfALocalparam) {
  RegEvalFixture fx;
  ModelBuilder b(fx.w, {fx.unit, fx.block}, "dma_reg_block");
  const LocalTable locals;
  const vfs::TokenList list = world::file_tokens(fx.w, fx.block_file());
  ASSERT_TRUE(list);
  const std::span<const lexer::Token> tokens = *list;
  std::vector<std::string> values;
  for (std::size_t k = 0; k + 2 < tokens.size(); ++k) {
    if (tokens[k].text != "ch_mask" || tokens[k + 1].text != "=") continue;
    const std::size_t end = statement_end(tokens, k, tokens.size());
    ASSERT_GT(end, k + 3);
    values.push_back(re_describe(evaluate(b, tokens.subspan(k + 2, end - k - 3), fx.unit, fx.build, locals)));
  }
  EXPECT_EQ(values, (std::vector<std::string>{"3", "3"}));
}

TEST(BuildCodeConstants, ArrayIndices) {
  RegEvalFixture fx;
  ModelBuilder b(fx.w, {fx.unit, fx.block}, "dma_reg_block");
  const LocalTable locals;
  const auto indices = [&](ast::ItemId method, std::string_view name) -> std::string {
    const auto list = array_indices(b, name, fx.unit, method, locals);
    if (!list) return "none";
    std::string out;
    for (const U128 v : *list) out += (out.empty() ? "" : ",") + wide::decimal_text(v);
    return out;
  };
  EXPECT_EQ(indices(fx.build, "ch"), "0,1,2,3");  // a macro size
  EXPECT_EQ(indices(fx.build, "lanes"), "3,2,1,0");
  EXPECT_EQ(indices(fx.build, "shadow"), "none");  // 5000 entries
  EXPECT_EQ(indices(fx.build, "by_depth"), "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15");
  EXPECT_EQ(indices(fx.build, "status"), "none");  // no dimension
  EXPECT_EQ(indices(fx.build, "missing"), "none");
  EXPECT_EQ(indices(fx.build_lanes, "lanes"), "3,2,1,0");  // the class of an out-of-block body
  EXPECT_EQ(indices(fx.block, "lanes"), "none");           // a class is no method of a class
  EXPECT_EQ(b.constant_nesting, 0u);
}

TEST(BuildCodeConstants, AssignValueUnderConditions) {
  LocalTable locals;
  const auto held = [&](const std::string& key) {
    const auto found = locals.bindings.find(key);
    if (found == locals.bindings.end()) return std::string("unbound");
    const auto* v = std::get_if<ModelValue>(&found->second);
    return v ? re_describe(*v) : std::string("object");
  };
  assign_value(locals, "n", ModelValue::of_number(8), false);
  EXPECT_EQ(held("n"), "8");
  assign_value(locals, "n", ModelValue::of_number(8), true);  // the same number under a condition
  EXPECT_EQ(held("n"), "8");
  assign_value(locals, "n", ModelValue::of_number(9), true);
  EXPECT_EQ(held("n"), "text:n");
  assign_value(locals, "n", ModelValue::of_number(9), true);  // undetermined stays so
  EXPECT_EQ(held("n"), "text:n");
  assign_value(locals, "m", ModelValue::of_number(1), true);  // no binding before
  EXPECT_EQ(held("m"), "text:m");
  assign_value(locals, "s", ModelValue::of_string("RW"), false);
  assign_value(locals, "s", ModelValue::of_string("RW"), true);  // only numbers survive
  EXPECT_EQ(held("s"), "text:s");
  locals.bindings.insert_or_assign("r", ObjectRef{ObjectKind::Register, 2});
  assign_value(locals, "r", ModelValue::of_number(0), true);
  EXPECT_EQ(held("r"), "text:r");
  assign_value(locals, "r[3]", ModelValue::of_text("x"), false);
  EXPECT_EQ(held("r[3]"), "text:x");
}

// ---- Realistic input ----

struct ReSweep {
  std::size_t methods = 0;
  std::size_t statements = 0;
  std::size_t parameters = 0;
  std::size_t numbers = 0;
};

// Walks each function and task body statement by statement (methods with a
// body: not their extern prototypes), as the build code walk does, and evaluates every parameter's value text.
ReSweep re_sweep(const world::World& w) {
  ReSweep out;
  for (world::UnitId u = 1; u < w.units.size(); ++u) {
    if (!w.units[u]) continue;
    const auto& items = w.units[u]->ast->items;
    for (ast::ItemId id = 0; id < items.size(); ++id) {
      const ast::Item& item = items[id];
      if (item.kind == ast::ItemKind::Parameter || item.kind == ast::ItemKind::Localparam) {
        if (item.value_text().empty()) continue;
        ++out.parameters;
        ModelBuilder b(w, {u, id}, "sweep");
        const ModelValue v = evaluate_text(b, item.value_text().view(), u, id, LocalTable{});
        EXPECT_EQ(b.constant_nesting, 0u);
        if (v.is_number()) {
          ++out.numbers;
          continue;
        }
        std::vector<lexer::Token> lexed = lexer::lex(item.value_text().view(), 0);
        std::span<const lexer::Token> t = lexed;
        while (t.size() >= 2 && t.front().text == "(" && views::bracket_group_end(t, 0) == t.size())
          t = t.subspan(1, t.size() - 2);
        if (v.kind == ModelValue::Kind::String) {
          EXPECT_EQ(t.size(), 1u) << item.value_text().view();
        } else {
          EXPECT_EQ(v.text, views::tokens_text(t)) << item.value_text().view();
        }
        continue;
      }
      if (item.kind != ast::ItemKind::Function && item.kind != ast::ItemKind::Task) continue;
      // An extern (or pure) prototype has no body: the method is counted
      // once, at its out-of-block body.
      if ((item.flags & ast::ItemFlags::kPrototype) != 0) continue;
      const vfs::TokenList list = world::file_tokens(w, item.span.file);
      if (!list) continue;
      std::vector<lexer::Token> body;
      for (const lexer::Token& t : *list)
        if (t.span.start >= item.span.start && t.span.end <= item.span.end) body.push_back(t);
      const std::span<const lexer::Token> tokens = body;
      std::size_t cursor = 0;
      while (cursor < tokens.size() && tokens[cursor].text != "function" && tokens[cursor].text != "task") ++cursor;
      while (cursor < tokens.size() && tokens[cursor].text != ";")
        cursor = tokens[cursor].text == "(" ? views::bracket_group_end(tokens, cursor) : cursor + 1;
      if (cursor >= tokens.size()) continue;
      ++out.methods;
      const std::size_t limit = tokens.size();
      for (++cursor; cursor < limit;) {
        const std::size_t end = statement_end(tokens, cursor, limit);
        EXPECT_GT(end, cursor);
        EXPECT_LE(end, limit);
        ++out.statements;
        cursor = std::max(cursor + 1, end);
      }
    }
  }
  return out;
}

TEST(BuildCodeConstants, UvmTestbenchFixture) {
  const fs::path uvm = fs::path(ZANDREL_FIXTURES) / "uvm";
  const fs::path lib = fs::path(ZANDREL_FIXTURES) / "diagnostics";
  std::vector<Source> sources = {
      {"/ws/lib/uvm_macros.svh", re_read(lib / "uvm_macros.svh"), 0, false},
      {"/ws/lib/uvm_pkg.sv", re_read(lib / "uvm_pkg.sv")},
  };
  for (const char* header : {"uvm_macros.svh", "bus_env.svh", "bus_base_test.svh", "bus_tests.svh"})
    sources.push_back({std::string("/ws/tb/") + header, re_read(uvm / header), 0, false});
  for (const char* unit : {"bus_if.sv", "bus_pkg.sv", "bus_tests_pkg.sv", "tb_top.sv"})
    sources.push_back({std::string("/ws/tb/") + unit, re_read(uvm / unit)});
  Fixture f;
  const ReSweep sweep = re_sweep(f.build(sources));
  EXPECT_GT(sweep.methods, 20u);
  EXPECT_GT(sweep.statements, sweep.methods);
  EXPECT_GT(sweep.parameters, 0u);
}

TEST(BuildCodeConstants, GeneratedCorpus) {
  const std::string root = (fs::temp_directory_path() / "zandrel-build-code-corpus").string();
  std::error_code ec;
  fs::remove_all(root, ec);
  bench::SyntheticOptions options;
  options.min_lines = 20000;
  ASSERT_TRUE(bench::write_project(bench::generate_project(options), root));
  const world::World w = ide::testing::build_folder(root, std::make_shared<vfs::Vfs>());
  const ReSweep sweep = re_sweep(w);
  EXPECT_GT(sweep.methods, 100u);
  EXPECT_GT(sweep.statements, 4 * sweep.methods);
  EXPECT_GT(sweep.parameters, 10u);
  EXPECT_GT(sweep.numbers, 0u);
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace zandrel::registers
