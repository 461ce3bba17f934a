// Register block classes and the choice of a top block, and the model of a
// generated register package rebuilt end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/ide/registers/registers.h"
#include "analysis/ide/diagnostics/fixture.h"

namespace zandrel::registers {
namespace {

namespace fs = std::filesystem;
using diagnostics::testing::Fixture;
using diagnostics::testing::Source;

// Binary mode keeps the fixture bytes as they are on disk. The stream is checked with EXPECT_TRUE
// because gtest's ASSERT macros need a function that returns void; a file that can't be opened is
// reported with its path and read as an empty string, so the caller goes on.
std::string rm_read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  EXPECT_TRUE(in) << p;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The register base classes, enough for the class searches.
constexpr const char* kModelBaseLib = R"(
package uvm_pkg;
  class uvm_object; endclass
  class uvm_reg extends uvm_object; endclass
  class uvm_reg_field extends uvm_object; endclass
  class uvm_reg_block extends uvm_object; endclass
endpackage
)";

// Member order matters: the constructor fills w by calling build on f, and members are initialised
// in the order of their declaration. With w declared first, build would run on a fixture that
// isn't constructed yet.
struct ModelClassFixture {
  Fixture f;
  world::World w;

  explicit ModelClassFixture(std::vector<Source> extra) : w(f.build(with_lib(std::move(extra)))) {}

  // Takes the list by value so that it can put the base library in front of the caller's sources
  // and hand the same vector on. Being static, it touches no member while the constructor is still
  // setting them up.
  static std::vector<Source> with_lib(std::vector<Source> extra) {
    extra.insert(extra.begin(), Source{"/ws/uvm_pkg.sv", kModelBaseLib});
    return extra;
  }

  // Keeps the order and the duplicates of the references, so a comparison with a list of names
  // also checks sorting and how often a class is listed.
  std::vector<std::string> names(const std::vector<world::ItemRef>& refs) const {
    std::vector<std::string> out;
    for (const world::ItemRef& r : refs) out.emplace_back(world::item(w, r.unit, r.item).name.view());
    return out;
  }
  // Keeps "no block" apart from a name: an empty reference gives nullopt, which is unequal to any
  // string it is compared with.
  std::optional<std::string> name_of(const std::optional<world::ItemRef>& r) const {
    if (!r) return std::nullopt;
    return std::string(world::item(w, r->unit, r->item).name.view());
  }
  // Walks the units and their items in index order and returns the first class of that name. The
  // kind is tested too, so a package or module of the same name is passed over. A missing name is
  // recorded as a failure and a default reference is returned, which the caller then uses as if it
  // were found.
  world::ItemRef cls(std::string_view name) const {
    for (world::UnitId u = 0; u < w.units.size(); ++u) {
      const auto& items = world::unit(w, u).ast->items;
      for (ast::ItemId id = 0; id < items.size(); ++id)
        if (items[id].kind == ast::ItemKind::Class && items[id].name == name) return {u, id};
    }
    ADD_FAILURE() << "no class " << name;
    return {};
  }
};

// The import lets a body write uvm_reg_block without its package prefix. The path is made from the
// package name, so two packages in one fixture need different names to get different files.
Source rm_package(const std::string& name, const std::string& body) {
  return {"/ws/" + name + ".sv", "package " + name + ";\n import uvm_pkg::*;\n" + body + "\nendpackage\n"};
}

// Each class covers one rule. s_blk is held by t_blk through the typedef s_t, and self_blk holds
// itself, so neither is a top. b_blk is a member of holder, but holder is no block, so b_blk stays
// a top. d_blk reaches its block base through a typedef, r_reg is a register and must not be
// listed, and the members count and lost, one a plain int and the other of an undeclared type,
// must not disturb the search.
TEST(RegisterModelClasses, BlocksTopsAndChoice) {
  ModelClassFixture fx({rm_package("blk_pkg", R"(
  class b_blk extends uvm_reg_block; endclass
  class a_blk extends b_blk; endclass
  class c_blk extends a_blk; endclass
  class s_blk extends uvm_reg_block; endclass
  typedef s_blk s_t;
  class t_blk extends uvm_reg_block;
    s_t sub;
    int count;
    undeclared_t lost;
  endclass
  class self_blk extends uvm_reg_block;
    self_blk me;
  endclass
  class holder;
    b_blk not_a_block_member;
  endclass
  class r_reg extends uvm_reg; endclass
  typedef b_blk b_base_t;
  class d_blk extends b_base_t; endclass
)")});
  const ModelClasses mc = model_classes(fx.w);
  // The result is sorted by name, not by declaration: b_blk is declared before a_blk but comes
  // second.
  EXPECT_EQ(fx.names(mc.classes),
            (std::vector<std::string>{"a_blk", "b_blk", "c_blk", "d_blk", "s_blk", "self_blk", "t_blk"}));
  EXPECT_EQ(fx.names(mc.tops), (std::vector<std::string>{"a_blk", "b_blk", "c_blk", "d_blk", "t_blk"}));

  // A request of nullopt stands for a caller who names no block, which differs from naming one
  // that doesn't exist.
  struct Case {
    std::optional<std::string_view> request;
    const char* chosen;
  };
  // Any block class may be asked for by name, even one that is no top, such as s_blk or self_blk.
  // An unknown name falls back to the first top, a_blk, just as no request does. T_BLK falls back
  // as well, since names are compared with their case.
  const std::vector<Case> cases = {
      {"t_blk", "t_blk"}, {"s_blk", "s_blk"}, {"self_blk", "self_blk"}, {"nope", "a_blk"},
      {"T_BLK", "a_blk"}, {std::nullopt, "a_blk"},
  };
  for (const Case& c : cases) {
    const BlockChoice choice = find_block(fx.w, c.request);
    EXPECT_EQ(fx.name_of(choice.block), c.chosen) << c.request.value_or("(none)");
    // The choice carries the complete lists whatever was asked for, so a caller can offer the
    // other blocks without a second search.
    EXPECT_EQ(choice.classes.classes, mc.classes);
    EXPECT_EQ(choice.classes.tops, mc.tops);
  }
}

// Covers the edges of the choice: blocks without a top, a world without blocks, and classes that
// could be counted twice or mixed up.
TEST(RegisterModelClasses, NoTopsNoBlocksAndSharedFiles) {
  // Every block held by another: the first class by name.
  ModelClassFixture circle({rm_package("c_pkg", R"(
  typedef class y_blk;
  class x_blk extends uvm_reg_block; y_blk y; endclass
  class y_blk extends uvm_reg_block; x_blk x; endclass
)")});
  // x_blk and y_blk hold each other, so the list of tops is empty and the choice has to come from
  // the list of classes, where x_blk sorts first.
  const BlockChoice c = find_block(circle.w, std::nullopt);
  EXPECT_TRUE(c.classes.tops.empty());
  EXPECT_EQ(circle.name_of(c.block), "x_blk");

  ModelClassFixture none({rm_package("n_pkg", "class plain; endclass")});
  // The class plain exists but is no block. With no block class to fall back on, the result is
  // nullopt and not some other class.
  const BlockChoice n = find_block(none.w, "plain");
  EXPECT_TRUE(n.classes.classes.empty());
  EXPECT_EQ(n.block, std::nullopt);

  // One class file read by two units counts once; equal names in two
  // packages are both listed.
  ModelClassFixture shared({
      {"/ws/shared_blk.svh", "class shared_blk extends uvm_pkg::uvm_reg_block; endclass\n", 0, false},
      {"/ws/u1.sv", "`include \"shared_blk.svh\"\nmodule u1; endmodule\n"},
      {"/ws/u2.sv", "`include \"shared_blk.svh\"\nmodule u2; endmodule\n"},
      rm_package("p1", "class twin extends uvm_reg_block; endclass"),
      rm_package("p2", "class twin extends uvm_reg_block; endclass"),
  });
  const ModelClasses mc = model_classes(shared.w);
  // shared_blk is included by u1.sv and u2.sv and still appears once, while the two twin classes
  // are separate declarations and keep an entry each.
  EXPECT_EQ(shared.names(mc.classes), (std::vector<std::string>{"shared_blk", "twin", "twin"}));
  EXPECT_EQ(mc.tops.size(), 3u);
  const BlockChoice twin = find_block(shared.w, "twin");
  ASSERT_TRUE(twin.block);
  // Index 0 is shared_blk, so index 1 is the first of the two twins: an ambiguous name picks the
  // earlier entry of the sorted list.
  EXPECT_EQ(*twin.block, mc.classes[1]);
}

// Pins the length of the walk up the base classes. In this chain uvm_reg is the Nth ancestor of
// kN, so the class number is also the number of steps needed.
TEST(RegisterModelClasses, KindAtTheEndOfLongChains) {
  std::string body = "class k1 extends uvm_reg; endclass\nclass f1 extends uvm_reg_field; endclass\n";
  for (int i = 2; i <= 33; ++i)
    body += "class k" + std::to_string(i) + " extends k" + std::to_string(i - 1) + "; endclass\n";
  ModelClassFixture fx({rm_package("k_pkg", body)});
  EXPECT_EQ(class_kind(fx.w, fx.cls("k1")), "register");
  EXPECT_EQ(class_kind(fx.w, fx.cls("f1")), "field");
  // k32's 32nd ancestor is uvm_reg; k33's is k1.
  EXPECT_EQ(class_kind(fx.w, fx.cls("k32")), "register");
  // One step beyond the longest chain that is followed: the kind is reported as unknown, though
  // k33 does descend from uvm_reg.
  EXPECT_EQ(class_kind(fx.w, fx.cls("k33")), std::nullopt);
}

// The generated SoC register package: a top block with two sub-blocks, a
// register file, a register array made in a loop, a memory and two maps.
struct SocModel {
  // f has to stay above w here too, because the constructor builds w from f.
  Fixture f;
  world::World w;

  SocModel() : w(f.build(sources())) {}

  // Gathers the package from two fixture directories: the macro file lies with the diagnostics
  // fixtures and the rest under registers/soc, but they all get paths in /ws/soc. The headers are
  // entered with the extra arguments 0 and false, the two .sv files without them. ZANDREL_FIXTURES
  // must be defined as the root of the fixtures when this is compiled.
  static std::vector<Source> sources() {
    const fs::path soc = fs::path(ZANDREL_FIXTURES) / "registers" / "soc";
    const fs::path lib = fs::path(ZANDREL_FIXTURES) / "diagnostics";
    std::vector<Source> out = {{"/ws/soc/uvm_macros.svh", rm_read(lib / "uvm_macros.svh"), 0, false}};
    for (const char* header :
         {"soc_ral_defines.svh", "soc_ral_regs.svh", "soc_ral_dma.svh", "soc_ral_uart.svh", "soc_ral_top.svh"})
      out.push_back({std::string("/ws/soc/") + header, rm_read(soc / header), 0, false});
    for (const char* unit : {"uvm_pkg.sv", "soc_ral_pkg.sv"})
      out.push_back({std::string("/ws/soc/") + unit, rm_read(soc / unit)});
    return out;
  }
};

// The prefix keeps the two sorts of value apart: an expression left as the text 0x20 prints as
// t:0x20 and can't pass for the number 0x20.
std::string rm_value(const ModelValue& v) {
  return v.is_number() ? wide::hex_text(v.number) : "t:" + v.text;
}

// Follows the whole path from sources to model. The ASSERT checks on sizes and optionals come
// before the indexing and dereferencing that rely on them, so a wrong model ends the test instead
// of reading out of range.
TEST(RegisterModelSoc, GeneratedPackageBuildsWhole) {
  SocModel fx;
  // Parse problems are checked first, since an error in the fixture would otherwise show up later
  // as a confusing difference in the model. The loop starts at 1, so unit 0 is not checked.
  for (world::UnitId u = 1; u < fx.w.units.size(); ++u)
    EXPECT_TRUE(world::unit(fx.w, u).ast->problems.empty()) << "unit " << u;

  const BlockChoice choice = find_block(fx.w, std::nullopt);
  ASSERT_TRUE(choice.block);
  EXPECT_EQ(world::item(fx.w, choice.block->unit, choice.block->item).name, "ral_block_soc");
  EXPECT_EQ(choice.classes.classes.size(), 3u);
  // With a single top among three block classes, the choice made without a request has one
  // possible answer.
  EXPECT_EQ(choice.classes.tops.size(), 1u);

  const RegisterModel m = build_model(fx.w, *choice.block);
  // An empty stop_reason means the construction was followed to its end; the counts below would
  // mean little for a model that was cut short.
  EXPECT_EQ(m.stop_reason, std::nullopt);
  ASSERT_EQ(m.blocks.size(), 3u);
  EXPECT_EQ(m.blocks[1].name, "dma");
  EXPECT_EQ(m.blocks[2].name, "uart");
  EXPECT_TRUE(m.blocks[0].notes.empty());

  // dma: 2, 4 in the loop, 2 in the register file and the memory; uart: 3.
  ASSERT_EQ(m.registers.size(), 12u);
  for (const ModelRegister& r : m.registers) {
    SCOPED_TRACE(r.name);
    EXPECT_TRUE(r.n_bits.is_number());
    EXPECT_TRUE(r.notes.empty());
  }
  // The index is the position in the model's list of registers, which follows the build code and
  // runs across the blocks.
  struct Reg {
    std::size_t index;
    const char* name;
    std::string n_bits;
    std::optional<std::string> regfile;
  };
  // Samples the list at its turning points. The loop's elements take the indexes 2 to 5 as cfg[0]
  // to cfg[3], and the name status occurs at 1 and at 10, so a register is identified by its index
  // and not by its name.
  const std::vector<Reg> regs = {
      {0, "ctrl", "0x20", std::nullopt}, {1, "status", "0x20", std::nullopt}, {2, "cfg[0]", "0x18", std::nullopt},
      {5, "cfg[3]", "0x18", std::nullopt}, {6, "src", "0x20", "chan"},          {7, "dst", "0x20", "chan"},
      {8, "buffer", "0x20", std::nullopt}, {10, "status", "0x20", std::nullopt},
  };
  for (const Reg& r : regs) {
    SCOPED_TRACE(r.index);
    EXPECT_EQ(m.registers[r.index].name, r.name);
    EXPECT_EQ(rm_value(m.registers[r.index].n_bits), r.n_bits);
    EXPECT_EQ(m.registers[r.index].regfile, r.regfile);
  }
  EXPECT_TRUE(m.registers[8].is_memory);
  EXPECT_EQ(rm_value(*m.registers[8].size), "0x400");
  // The indexes 6 and 7 are absent: src and dst belong to the register file chan, and the block's
  // own list leaves them out although the model holds them. The memory, 8, is listed with the
  // registers.
  EXPECT_EQ(m.blocks[1].registers, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 8}));
  EXPECT_EQ(m.blocks[2].registers, (std::vector<std::uint32_t>{9, 10, 11}));
  EXPECT_TRUE(m.blocks[0].registers.empty());

  // Maps: soc default, soc apb, dma default, uart default.
  ASSERT_EQ(m.maps.size(), 4u);
  // These are indexes into m.maps. Block 0 owns two maps, so dma's default map is number 2 and not
  // number 1.
  EXPECT_EQ(m.blocks[0].default_map, 0u);
  EXPECT_EQ(m.blocks[1].default_map, 2u);
  EXPECT_EQ(m.blocks[2].default_map, 3u);
  EXPECT_EQ(rm_value(m.maps[1].base_addr), "0x80000000");
  struct Parent {
    std::uint32_t map, parent;
    const char* offset;
  };
  // Maps nest in two levels: uart's map 3 lies at 0x0 of the apb map 1, which lies at 0x20000 of
  // the top map 0. Each offset is relative to the direct parent.
  for (const Parent& p : {Parent{2, 0, "0x10000"}, Parent{3, 1, "0x0"}, Parent{1, 0, "0x20000"}}) {
    SCOPED_TRACE(p.map);
    ASSERT_TRUE(m.maps[p.map].parent);
    EXPECT_EQ(m.maps[p.map].parent->first, p.parent);
    EXPECT_EQ(rm_value(m.maps[p.map].parent->second), p.offset);
  }
  EXPECT_FALSE(m.maps[0].parent);
  // The key is the parent map and the block that owns the child. The second entry is {0, 0}
  // because the apb map belongs to block 0 itself, though it is mounted in that block's default
  // map.
  EXPECT_EQ((m.submap_counts.at({0, 1})), 1u);
  EXPECT_EQ((m.submap_counts.at({0, 0})), 1u);
  EXPECT_EQ((m.submap_counts.at({1, 2})), 1u);

  // The dma map in the order of the build code.
  std::vector<std::pair<std::uint32_t, std::string>> entries;
  for (const MapEntry& e : m.maps[2].entries) {
    // std::get throws if the entry is a submap, so this also demands that dma's map holds
    // registers alone.
    const auto& r = std::get<RegisterEntry>(e);
    entries.emplace_back(r.index, rm_value(r.offset) + " " + r.rights);
  }
  EXPECT_EQ(entries, (std::vector<std::pair<std::uint32_t, std::string>>{{0, "0x0 RW"},
                                                                        {1, "0x4 RO"},
                                                                        {2, "0x20 RW"},
                                                                        {3, "0x24 RW"},
                                                                        {4, "0x28 RW"},
                                                                        {5, "0x2c RW"},
                                                                        {6, "0x40 RW"},
                                                                        {7, "0x48 RW"},
                                                                        {8, "0x1000 RW"}}));
  EXPECT_EQ(m.maps[3].entries.size(), 3u);
}


// Every register node of a tree, depth first.
void rm_register_nodes(const ide::ViewNode& node, std::vector<const ide::ViewNode*>& out) {
  // A parent is added before its children, which gives the order of the rows on display. The
  // pointers lead into the tree passed in, so it must outlive the list and stay unchanged.
  if (node.kind == "register" || node.kind == "memory") out.push_back(&node);
  for (const ide::ViewNode& c : node.children) rm_register_nodes(c, out);
}

TEST(RegisterModelSoc, ViewsOfTheGeneratedPackage) {
  SocModel fx;
  const auto choice = find_block(fx.w, "ral_block_soc");
  ASSERT_TRUE(choice.block);
  const RegisterModel m = build_model(fx.w, *choice.block);
  // The budget is far above the size of this package, so a truncated tree would point to a
  // counting error.
  const BlockTree tree = block_tree(fx.w, m, 1'000'000);
  EXPECT_FALSE(tree.truncated);
  std::vector<const ide::ViewNode*> nodes;
  rm_register_nodes(tree.root, nodes);
  // Every register is mapped (none in the group), each with an address and
  // the position of its add_reg call; the apb map shows up twice, under the
  // top map and as a top map of block 0.
  ASSERT_EQ(nodes.size(), m.registers.size() + 3);
  std::size_t with_fields = 0;
  for (const ide::ViewNode* n : nodes) {
    SCOPED_TRACE(n->name);
    ASSERT_TRUE(n->address);
    EXPECT_TRUE(n->uri && n->uri->ends_with(".svh"));
    EXPECT_TRUE(n->class_name && n->def_uri);
    // Memories carry no register index and so have no fields to ask for.
    if (n->register_index) {
      const auto fields = register_fields(fx.w, m, static_cast<std::uint32_t>(*n->register_index));
      for (const ModelField& f : fields) EXPECT_EQ(f.notes, std::vector<std::string>{}) << f.name;
      with_fields += !fields.empty();
    }
  }
  // ctrl, status and the four cfg registers of dma; ctrl and status of
  // uart, twice.
  EXPECT_EQ(with_fields, 10u);
  // The first address of every register finds it.
  for (std::uint32_t r = 0; r < m.registers.size(); ++r) {
    SCOPED_TRACE(m.registers[r].name);
    std::optional<U128> first;
    std::string map;
    // Looks for the first map with an entry for register r. Setting first ends the outer loop
    // through its condition, and the break ends the inner one.
    for (std::uint32_t mi = 0; mi < m.maps.size() && !first; ++mi)
      for (const MapEntry& e : m.maps[mi].entries)
        if (const auto* re = std::get_if<RegisterEntry>(&e); re && re->index == r) {
          const auto p = register_placement(m, mi, r, *re);
          ASSERT_TRUE(p);
          // The placement is relative to the root map at the end of the parent chain, so the base
          // of that root is added and not the base of the map holding the entry.
          first = m.maps[p->root].base_addr.number + p->low;
          break;
        }
    ASSERT_TRUE(first);
    // A memory gets its note even at its first address, while a register hit exactly has none.
    const auto note = m.registers[r].is_memory ? std::optional<std::string>("in this memory") : std::nullopt;
    const auto hits = register_at(fx.w, m, *first);
    // uart's registers are hit by two routes, so the expected hit may stand anywhere in the list.
    EXPECT_TRUE(std::any_of(hits.begin(), hits.end(), [&](const RegisterHit& h) {
      return h.path.back() == m.registers[r].name && h.note == note;
    }));
  }
  // The apb map is reached from the top map and as a top map of its own.
  const auto uart_ctrl = register_at(fx.w, m, 0x2'0000);
  ASSERT_EQ(uart_ctrl.size(), 2u);
  EXPECT_EQ(uart_ctrl[0].path, (std::vector<std::string>{"ral_block_soc", "", "ral_block_soc", "uart", "ctrl"}));
  EXPECT_EQ(uart_ctrl[1].path, (std::vector<std::string>{"ral_block_soc", "apb_map", "uart", "ctrl"}));
  EXPECT_EQ(uart_ctrl[0].map, "");
  EXPECT_EQ(uart_ctrl[0].address, "0x20000");
}

}  // namespace
}  // namespace zandrel::registers
