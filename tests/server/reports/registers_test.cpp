// Register trees, the registers at an address and the fields of a register
// as JSON: keys in the record's order and in byte order on the wire, the
// keys left out instead of null in a tree node, the ten keys of a field with
// its bit range, and the tree of the generated SoC register package against
// its golden text.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/ide/diagnostics/fixture.h"
#include "analysis/ide/registers/registers.h"
#include "base/wide.h"
#include "server/reports/reports.h"
#include "server/reports/json_support.h"
#include "server/shared.h"

namespace zandrel::reports {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;
using diagnostics::testing::Fixture;
using diagnostics::testing::Source;
using registers::U128;

// Returns the file's bytes unchanged, because binary mode keeps line endings from being translated
// and the golden comparison is exact. A file that cannot be opened records a failure naming the
// path, and the function still returns an empty string. The check is EXPECT and not ASSERT because
// gtest's fatal assertions return without a value and so need a void function.
std::string regs_read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  EXPECT_TRUE(in) << p;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Gives a value to each of the nineteen keys a tree node can write, so a key the writer drops
// shows up in the comparison. The child has just a name and a kind, which shows the opposite case
// inside the same tree.
ide::ViewNode regs_full_node() {
  ide::ViewNode node("status", "register");
  node.class_name = "ral_reg_status";
  node.offset = "'h4";
  // The range agrees with the other values: a 32-bit register fills four bytes, so it runs from
  // 0x10004 to 0x10007.
  node.address = "0x10004\u20130x10007";
  node.rights = "RO";
  node.bits = "32 bits";
  node.range = "[31:0]";
  node.access = "RO";
  node.reset = "0x0";
  node.notes = {"word addressing"};
  node.register_index = 1;
  node.uri = "file:///ws/soc/soc_ral_dma.svh";
  node.line = 22;
  node.character = 4;
  node.def_uri = "file:///ws/soc/soc_ral_regs.svh";
  node.def_line = 21;
  node.children = {ide::ViewNode("busy", "field")};
  node.truncated = true;
  return node;
}

// sorted_wire takes its value by copy, so its sort leaves node alone and value_text further down
// still sees the record's order. The expected text is split after \x93 because a hex escape takes
// in all the hex digits that follow, and the 0 of 0x10007 would otherwise join it.
TEST(RegisterNodeJson, RecordOrderInTheValueByteOrderOnTheWire) {
  const json::object node = register_node_to_json(regs_full_node());
  EXPECT_EQ(object_keys(node), (std::vector<std::string>{"name", "kind", "class", "offset", "address", "rights", "bits",
                                                       "range", "access", "reset", "notes", "register", "uri", "line",
                                                       "character", "def_uri", "def_line", "children", "truncated"}));
  // The en dash stays UTF-8 on the wire.
  EXPECT_EQ(sorted_wire(node),
            "{\"access\":\"RO\",\"address\":\"0x10004\xE2\x80\x93"
            "0x10007\",\"bits\":\"32 bits\",\"character\":4,"
            "\"children\":[{\"children\":[],\"kind\":\"field\",\"name\":\"busy\"}],\"class\":\"ral_reg_status\","
            "\"def_line\":21,\"def_uri\":\"file:///ws/soc/soc_ral_regs.svh\",\"kind\":\"register\",\"line\":22,"
            "\"name\":\"status\",\"notes\":[\"word addressing\"],\"offset\":\"'h4\",\"range\":\"[31:0]\","
            "\"register\":1,\"reset\":\"0x0\",\"rights\":\"RO\",\"truncated\":true,"
            "\"uri\":\"file:///ws/soc/soc_ral_dma.svh\"}");
  // The check command's text keeps the record order and carries the same
  // value as the wire form.
  const std::string text = value_text(node);
  // find returns the first match, and the children come late in the text, so the positions
  // compared are those of the root's own keys and not of the nested field.
  EXPECT_LT(text.find("\"name\""), text.find("\"kind\""));
  EXPECT_LT(text.find("\"def_line\""), text.find("\"children\""));
  EXPECT_NE(text.find("\"address\": \"0x10004\xE2\x80\x93"), std::string::npos);
  // Parsing drops the spacing of the text, and sorting both sides removes the difference in key
  // order, so what is left to compare is the values.
  EXPECT_EQ(sorted_wire(json::parse(text)), sorted_wire(node));
}

TEST(RegisterNodeJson, AbsentValuesLeaveTheirKeysOut) {
  // The index is optional here, as in the node, so that "unknown" and index 0 stay apart: the
  // "register 0" row must write "register":0, while the "bare" row has no such key. A false
  // truncated flag is left out too, yet an empty children list is still written as [].
  struct Case {
    const char* name;
    std::optional<std::uint64_t> register_index;
    bool truncated;
    const char* expected;
  };
  const Case cases[] = {
      {"bare", std::nullopt, false, R"({"children":[],"kind":"register","name":"r"})"},
      {"register known", 7, false, R"({"children":[],"kind":"register","name":"r","register":7})"},
      {"register 0", 0, false, R"({"children":[],"kind":"register","name":"r","register":0})"},
      {"truncated", std::nullopt, true, R"({"children":[],"kind":"register","name":"r","truncated":true})"},
  };
  for (const Case& c : cases) {
    ide::ViewNode node("r", "register");
    node.register_index = c.register_index;
    node.truncated = c.truncated;
    EXPECT_EQ(sorted_wire(register_node_to_json(node)), c.expected) << c.name;
  }
  // A location with a line but no definition: only the present keys.
  ide::ViewNode placed("m", "map");
  placed.uri = "file:///ws/a.sv";
  placed.line = 0;
  placed.def_line = 3;
  EXPECT_EQ(sorted_wire(register_node_to_json(placed)),
            R"({"children":[],"def_line":3,"kind":"map","line":0,"name":"m","uri":"file:///ws/a.sv"})");
}

TEST(RegisterNodeJson, ChildrenNestToAnyDepth) {
  ide::ViewNode block("soc", "block");
  ide::ViewNode map("default_map", "map");
  // A changeable copy of the full node. Clearing the flag that regs_full_node set lets the test
  // see that the key disappears in a nested node as well.
  ide::ViewNode reg = regs_full_node();
  reg.truncated = false;
  // The list holds copies, so map must have its children before it is itself copied into block on
  // the next line.
  map.children = {reg, ide::ViewNode("buffer", "memory")};
  block.children = {map, ide::ViewNode("not in a map", "group")};
  const json::object out = register_node_to_json(block);
  const json::array& maps = out.at("children").as_array();
  // ASSERT stops the test here if the count is wrong, since the lines below index the array
  // directly.
  ASSERT_EQ(maps.size(), 2u);
  EXPECT_EQ(maps[1].at("name").as_string(), "not in a map");
  const json::array& regs = maps[0].at("children").as_array();
  ASSERT_EQ(regs.size(), 2u);
  EXPECT_EQ(regs[0].at("children").as_array()[0].at("name").as_string(), "busy");
  EXPECT_FALSE(regs[0].as_object().contains("truncated"));
  EXPECT_EQ(regs[1].at("kind").as_string(), "memory");
}

TEST(RegisterHitJson, KeysAndNote) {
  // The last member is the note. With no value, the object has just three keys and no "note":null.
  registers::RegisterHit plain{{"soc", "default_map", "dma", "ctrl"}, "default_map", "0x10000", std::nullopt};
  const json::object object = register_hit_to_json(plain);
  EXPECT_EQ(object_keys(object), (std::vector<std::string>{"path", "map", "address"}));
  registers::RegisterHit byte = plain;
  byte.address = "0x10001";
  byte.note = "byte 1 of the word at 0x10000";
  EXPECT_EQ(sorted_wire(register_hits_to_json({plain, byte})),
            R"([{"address":"0x10000","map":"default_map","path":["soc","default_map","dma","ctrl"]},)"
            R"({"address":"0x10001","map":"default_map","note":"byte 1 of the word at 0x10000",)"
            R"("path":["soc","default_map","dma","ctrl"]}])");
  EXPECT_TRUE(register_hits_to_json({}).empty());
}

// ---- Fields ----

TEST(RegisterFieldsJson, RangesLocationsAndNulls) {
  Fixture f;
  const world::World w = f.build({{"/ws/regs.sv", "class r extends uvm_reg;\n  // fields\n    x.configure(this);\nendclass\n"}});
  const FileId file = f.file("/ws/regs.sv");
  const auto at = static_cast<std::uint32_t>(std::string_view("class r extends uvm_reg;\n  // fields\n    ").size());
  const U128 top = ~U128{0};
  const U128 half = U128{1} << 127;
  struct Case {
    std::optional<U128> size;
    std::optional<U128> lsb;
    const char* range;  // null: "range" is null
  };
  // The high bit is lsb + size - 1: size 8 at 8 gives 15, so "[15:8]". Size 1 writes a single
  // index, and so does size 0. If size or position is unknown, the range is null. At the limit,
  // half + half - 1 is exactly 2^128 - 1 and still fits, while half + 1 at half would need bit
  // 2^128 and gives null.
  const Case cases[] = {
      {1, 7, "[7]"},
      {8, 8, "[15:8]"},
      {0, 3, "[3]"},
      {1, 0, "[0]"},
      {32, 0, "[31:0]"},
      {std::nullopt, 4, nullptr},
      {4, std::nullopt, nullptr},
      {2, top, nullptr},     // the highest bit would pass 128 bits
      {1, top, "[340282366920938463463374607431768211455]"},
      {half, half, "[340282366920938463463374607431768211455:170141183460469231731687303715884105728]"},
      {half + 1, half, nullptr},
  };
  for (const Case& c : cases) {
    registers::ModelField field;
    field.name = "f";
    field.size = c.size;
    field.lsb_pos = c.lsb;
    field.access = "RW";
    field.location = Span{file, at, at + 1};
    const std::vector<json::value> out = server::register_fields_json({field}, w);
    ASSERT_EQ(out.size(), 1u);
    const json::object& object = out[0].as_object();
    const std::string label = (c.size ? wide::decimal_text(*c.size) : "-") + " at " + (c.lsb ? wide::decimal_text(*c.lsb) : "-");
    if (c.range) {
      EXPECT_EQ(object.at("range"), json::value(c.range)) << label;
    } else {
      // at() throws when the key is missing, so this also proves that "range" is present with a
      // null value, unlike the tree nodes, which leave such keys out.
      EXPECT_TRUE(object.at("range").is_null()) << label;
    }
    // The name, access and location stay whatever the range.
    EXPECT_EQ(object.at("name"), json::value("f")) << label;
    EXPECT_EQ(object.at("access"), json::value("RW")) << label;
    EXPECT_EQ(object.at("line"), json::value(2)) << label;
    EXPECT_EQ(object.at("character"), json::value(4)) << label;
    EXPECT_EQ(object.at("uri"), json::value("file:///ws/regs.sv")) << label;
  }

  // Every copied value, and the ten keys in byte order whatever the order of
  // insertion.
  registers::ModelField full;
  full.name = "level";
  full.size = 8;
  full.lsb_pos = 8;
  full.access = "RO";
  full.reset = "0x0";
  full.is_volatile = true;
  full.notes = {"overlaps busy", "beyond the register's 8 bits"};
  full.location = Span{file, at, at + 1};
  // No access, reset or volatile value, and a span in files the store does
  // not hold.
  registers::ModelField bare;
  bare.name = "spare";
  // 9999 is a file id the store does not know and kNoFile below stands for no file. Both must give
  // null for uri, line and character, which is why one expected text serves the two fields.
  bare.location = Span{9999, 0, 1};
  registers::ModelField nowhere = bare;
  nowhere.location = Span{kNoFile, 0, 0};
  json::array all;
  for (json::value& v : server::register_fields_json({full, bare, nowhere}, w)) all.push_back(std::move(v));
  const std::string nulls =
      R"({"access":null,"character":null,"kind":"field","line":null,"name":"spare","notes":[],"range":null,)"
      R"("reset":null,"uri":null,"volatile":null})";
  // Serialized without sorted_wire, so the byte order of the keys has to come from
  // register_fields_json itself. Notes stay an empty array when there are none, not null.
  EXPECT_EQ(json::serialize(all),
            R"([{"access":"RO","character":4,"kind":"field","line":2,"name":"level",)"
            R"("notes":["overlaps busy","beyond the register's 8 bits"],"range":"[15:8]","reset":"0x0",)"
            R"("uri":"file:///ws/regs.sv","volatile":true},)" +
                nulls + "," + nulls + "]");
  EXPECT_TRUE(server::register_fields_json({}, w).empty());
}

// ---- The generated SoC register package ----

struct RegsSoc {
  // Members are initialized in the order they are declared, and w is built by calling f.build, so
  // f has to stay above w.
  Fixture f;
  world::World w;

  RegsSoc() : w(f.build(sources())) {}

  // Reads the fixtures from two directories on disk but places them all under /ws/soc/, the prefix
  // the field URIs are checked against later. The .svh headers pass 0 and false explicitly, while
  // the two .sv units keep the defaults of Source.
  static std::vector<Source> sources() {
    const fs::path soc = fs::path(ZANDREL_FIXTURES) / "registers" / "soc";
    const fs::path lib = fs::path(ZANDREL_FIXTURES) / "diagnostics";
    std::vector<Source> out = {{"/ws/soc/uvm_macros.svh", regs_read(lib / "uvm_macros.svh"), 0, false}};
    for (const char* header :
         {"soc_ral_defines.svh", "soc_ral_regs.svh", "soc_ral_dma.svh", "soc_ral_uart.svh", "soc_ral_top.svh"})
      out.push_back({std::string("/ws/soc/") + header, regs_read(soc / header), 0, false});
    for (const char* unit : {"uvm_pkg.sv", "soc_ral_pkg.sv"})
      out.push_back({std::string("/ws/soc/") + unit, regs_read(soc / unit)});
    return out;
  }
};

// Every node of the tree that names a register of the model.
void regs_indexed(const ide::ViewNode& node, std::vector<std::uint64_t>& out) {
  // Adds a node before its children and keeps duplicates, so a register that appears at several
  // places in the tree is listed once for each.
  if (node.register_index) out.push_back(*node.register_index);
  for (const ide::ViewNode& child : node.children) regs_indexed(child, out);
}

TEST(RegisterReportsSoc, TreeTextMatchesTheGoldenFileAndFieldsWrite) {
  RegsSoc fx;
  const registers::BlockChoice choice = registers::find_block(fx.w, std::nullopt);
  // The block is dereferenced on the next line, so the test must end here if none was found.
  ASSERT_TRUE(choice.block);
  const registers::RegisterModel model = registers::build_model(fx.w, *choice.block);
  const registers::BlockTree tree = registers::block_tree(fx.w, model, 1'000'000);
  const json::object value = register_node_to_json(tree.root);
  // The golden file ends with a newline, which is added here because the comparison is byte for
  // byte.
  const std::string text = value_text(value) + "\n";
  const fs::path golden = fs::path(ZANDREL_FIXTURES) / "registers" / "soc" / "regtree.json";
  EXPECT_EQ(text, regs_read(golden));
  // The wire form of the same tree carries the same value.
  EXPECT_EQ(sorted_wire(json::parse(text)), sorted_wire(value));

  // The fields of every register the tree names write with a range each.
  std::vector<std::uint64_t> indexes;
  regs_indexed(tree.root, indexes);
  // With no indexes the loop below would check nothing and still pass.
  ASSERT_FALSE(indexes.empty());
  std::size_t fields = 0;
  for (const std::uint64_t index : indexes) {
    const auto list = registers::register_fields(fx.w, model, static_cast<std::uint32_t>(index));
    for (const json::value& field : server::register_fields_json(list, fx.w)) {
      ++fields;
      // A null range fails here, so each field reached must have both a known size and a known
      // position.
      EXPECT_TRUE(field.at("range").is_string()) << field;
      EXPECT_TRUE(field.at("uri").as_string().starts_with("file:///ws/soc/")) << field;
    }
  }
  // Registers could be listed and still have no fields, so the count shows that the checks inside
  // the loop really ran.
  EXPECT_GT(fields, 0u);
}

}  // namespace
}  // namespace zandrel::reports
