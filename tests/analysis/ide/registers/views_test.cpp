// Address map layout and the register views over hand-built models: the
// addresses and texts of map rows, the block tree, the registers at an
// address and the fields of a register.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/ide/registers/registers.h"
#include "analysis/ide/diagnostics/fixture.h"

namespace zandrel::registers {
namespace {

using diagnostics::testing::Fixture;

// A model with block 0 "top" and its map "m" at `base`.
struct HandModel {
  // Open to the tests, which change single values after building to reach states the helpers don't
  // offer.
  RegisterModel m;

  // The block goes in before add_map runs, because add_map writes to m.blocks[0]. The defaults
  // give 4-byte words at 0x1000 with byte addressing, so consecutive words lie 4 apart.
  explicit HandModel(ModelValue base = ModelValue::of_number(0x1000), U128 n_bytes = 4, U128 byte_addressing = 1) {
    ModelBlock top;
    top.name = "top";
    m.blocks.push_back(std::move(top));
    add_map(0, "m", std::move(base), n_bytes, byte_addressing);
  }
  // The block must exist already. The map is entered in the block's list and has no parent, so it
  // counts as a top map until add_submap gives it one.
  std::uint32_t add_map(std::uint32_t block, std::string name, ModelValue base, U128 n_bytes, U128 byte_addressing = 1) {
    ModelMap map;
    map.name = std::move(name);
    map.base_addr = std::move(base);
    map.n_bytes = ModelValue::of_number(n_bytes);
    map.byte_addressing = ModelValue::of_number(byte_addressing);
    map.block = block;
    m.maps.push_back(std::move(map));
    const auto index = static_cast<std::uint32_t>(m.maps.size() - 1);
    m.blocks[block].maps.push_back(index);
    return index;
  }
  std::uint32_t add_block(std::string name) {
    ModelBlock b;
    b.name = std::move(name);
    m.blocks.push_back(std::move(b));
    return static_cast<std::uint32_t>(m.blocks.size() - 1);
  }
  // Keeps three records in step: the child's parent, the parent's entry and the count for the
  // parent map and the child's block. Views go up from a register as well as down from a map, so a
  // link in one direction alone would give contradictory answers.
  void add_submap(std::uint32_t parent, std::uint32_t child, U128 offset) {
    m.maps[child].parent = std::pair(parent, ModelValue::of_number(offset));
    m.maps[parent].entries.emplace_back(SubmapEntry{ModelValue::of_number(offset), child, {}});
    ++m.submap_counts[{parent, m.maps[child].block}];
  }
  // Giving words makes the register a memory of that many words. The register is listed in block 0
  // even if it is later mapped in a sub-block's map. The class reference is unit 0, item 0, which
  // must exist in the world used with the model; without it a row gets no register index.
  std::uint32_t add_reg(std::string name, U128 bits, std::optional<U128> words = std::nullopt, bool with_class = true) {
    ModelRegister r;
    r.name = std::move(name);
    r.n_bits = ModelValue::of_number(bits);
    if (words) r.size = ModelValue::of_number(*words);
    r.is_memory = words.has_value();
    if (with_class) r.class_ref = world::ItemRef{0, 0};
    m.registers.push_back(std::move(r));
    const auto index = static_cast<std::uint32_t>(m.registers.size() - 1);
    m.blocks[0].registers.push_back(index);
    return index;
  }
  // Adds an entry without checking for an earlier one, so a register can be mapped in several
  // maps.
  void map_reg(std::uint32_t map, std::uint32_t reg, ModelValue offset, bool unmapped = false) {
    RegisterEntry e;
    e.offset = std::move(offset);
    e.index = reg;
    e.unmapped = unmapped;
    m.maps[map].entries.emplace_back(std::move(e));
  }
  void map_reg(std::uint32_t map, std::uint32_t reg, U128 offset) { map_reg(map, reg, ModelValue::of_number(offset)); }
};

// w is built from f, so f must be declared first. The one empty module gives the world an item
// that the class references of hand-built registers can point to.
struct ViewWorld {
  Fixture f;
  world::World w = f.build({{"/ws/empty.sv", "module empty; endmodule\n"}});
};

// For layouts expected to be complete: the truncated flag is dropped, and the default budget is
// far above the number of rows in these models.
ide::ViewNode vw_layout(const world::World& w, const HandModel& h, std::uint32_t map = 0, std::uint64_t budget = 1000) {
  bool truncated = false;
  return address_map_layout(w, h.m, map, budget, truncated, 0);
}

TEST(RegisterLayout, AddressesOfRegistersAndMemories) {
  ViewWorld vw;
  struct Case {
    const char* what;
    U128 byte_addressing;
    bool fifo;
    U128 bits;
    std::optional<U128> words;
    U128 offset;
    const char* address;
  };
  // 64 bits take two 4-byte words: the second lies 4 further on with byte addressing and 1 further
  // on with word addressing, while a fifo map keeps both at one address. The memory starts at
  // 0x1000 + 0x2000 = 0x3000 and its last word is 1023 * 4 later, at 0x3ffc. The huge one has 2 to
  // the 40th words, far too many to list one by one, so its end has to be calculated.
  const std::vector<Case> cases = {
      {"32 bits", 1, false, 32, std::nullopt, 0x10, "0x1010"},
      {"64 bits", 1, false, 64, std::nullopt, 0x10, "0x1010\u20130x1014"},
      {"64 bits, word addressing", 0, false, 64, std::nullopt, 0x10, "0x1010\u20130x1011"},
      {"64 bits, fifo", 1, true, 64, std::nullopt, 0x10, "0x1010"},
      {"memory", 1, false, 32, 1024, 0x2000, "0x3000\u20130x3ffc"},
      {"huge memory", 1, false, 32, U128{1} << 40, 0, "0x1000\u20130x40000000ffc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HandModel h(ModelValue::of_number(0x1000), 4, c.byte_addressing);
    h.m.maps[0].is_fifo = c.fifo;
    h.map_reg(0, h.add_reg("r", c.bits, c.words), c.offset);
    const ide::ViewNode map = vw_layout(vw.w, h);
    ASSERT_EQ(map.children.size(), 1u);
    // The range ends with the address of the last word, not with its last byte.
    EXPECT_EQ(map.children[0].address, c.address);
    EXPECT_EQ(map.address, "0x1000");
    EXPECT_EQ(map.bits, "4 bytes");
    EXPECT_EQ(map.notes, c.byte_addressing == 0 ? std::vector<std::string>{"word addressing"} : std::vector<std::string>{});
  }
  HandModel mem;
  mem.map_reg(0, mem.add_reg("buf", 32, 1024), 0x2000);
  // The row is copied out, because the layout it comes from is a temporary that is gone after this
  // statement.
  const ide::ViewNode row = vw_layout(vw.w, mem).children.at(0);
  EXPECT_EQ(row.kind, "memory");
  EXPECT_EQ(row.bits, "1024 x 32 bits");
  EXPECT_EQ(row.register_index, std::nullopt);
  // A range with equal ends is written as a single offset.
  EXPECT_EQ(offset_range_text(5, 5), "0x5");
}

TEST(RegisterLayout, SubmapScalesAndBudgets) {
  // Equal word widths: offset 0x8 of the child lies at 0x108 of the parent.
  HandModel same(ModelValue::of_number(0));
  const auto sub = same.add_block("sub");
  const auto child = same.add_map(sub, "cm", ModelValue::of_number(0), 4);
  same.add_submap(0, child, 0x100);
  const auto r = same.add_reg("r", 32);
  // The entry is handed straight to register_placement and is never added to the map, so it can be
  // changed freely between the calls.
  RegisterEntry e;
  e.offset = ModelValue::of_number(8);
  e.index = r;
  auto p = register_placement(same.m, child, r, e);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->word_addresses, std::vector<U128>{0x108});
  // The root is map 0, where the parent chain ends, and not the child map that holds the register.
  EXPECT_EQ(p->root, 0u);
  // 8-byte child words in a 4-byte parent take two parent words each.
  same.m.maps[child].n_bytes = ModelValue::of_number(8);
  same.m.registers[r].n_bits = ModelValue::of_number(64);
  p = register_placement(same.m, child, r, e);
  ASSERT_TRUE(p);
  // The child's offset is doubled along with its word width: 0x100 + 2 * 0x8 = 0x110. The 64-bit
  // register is one word of the child and two of the parent, so 0x114 follows.
  EXPECT_EQ(p->word_addresses, (std::vector<U128>{0x110, 0x114}));
  EXPECT_TRUE(p->byte_granular);
  // A text offset or a map without a numeric word width places nothing.
  e.offset = ModelValue::of_text("OFS");
  EXPECT_FALSE(register_placement(same.m, child, r, e));
  // The offset is made a number again first, so that the root's width is the one thing left that
  // can make the next placement fail.
  e.offset = ModelValue::of_number(8);
  same.m.maps[0].n_bytes = ModelValue::of_text("W");
  EXPECT_FALSE(register_placement(same.m, child, r, e));
  // The budget of addresses is shared along the parent chain: 4096 words
  // of the root fit, 4095 do not, and a parent with two words per child
  // word needs twice as many.
  same.m.maps[0].n_bytes = ModelValue::of_number(4);
  // The budget is passed by reference and counted down, so it is set anew before each call. 4096 *
  // 4 bytes are 4096 words of the root and use it up exactly.
  std::uint64_t budget = 4096;
  EXPECT_TRUE(physical_addresses(same.m, 0, 0, 0, 4096 * 4, 0, budget));
  EXPECT_EQ(budget, 0u);
  budget = 4095;
  EXPECT_FALSE(physical_addresses(same.m, 0, 0, 0, 4096 * 4, 0, budget));
  // 8 bytes are one word of the child and two of the parent, three addresses together, so 3 is
  // just enough and 2 is not.
  budget = 3;
  EXPECT_TRUE(physical_addresses(same.m, child, 0, 0, 8, 0, budget));
  budget = 2;
  EXPECT_FALSE(physical_addresses(same.m, child, 0, 0, 8, 0, budget));
}

TEST(RegisterLayout, RowsNotesAndNames) {
  ViewWorld vw;
  // A base that isn't a number can't be added up, so the rows show the text BASE with the offset
  // behind it.
  HandModel h(ModelValue::of_text("BASE"));
  const auto sub = h.add_block("sub");
  const auto m1 = h.add_map(sub, "m1", ModelValue::of_number(0), 4);
  const auto m2 = h.add_map(sub, "m2", ModelValue::of_number(0), 4);
  const auto other = h.add_block("other");
  const auto m3 = h.add_map(other, "m3", ModelValue::of_number(0), 4);
  // The entries go in out of address order on purpose. The layout sorts by address and puts rows
  // without one at the end, in the order they were added: late, then t.
  h.map_reg(0, h.add_reg("late", 32), ModelValue::of_number(0x40), true);
  h.map_reg(0, h.add_reg("b", 32), 0x10);
  h.map_reg(0, h.add_reg("t", 32), ModelValue::of_text("OFS"));
  h.add_submap(0, m2, 0x300);
  h.add_submap(0, m1, 0x200);
  h.add_submap(0, m3, 0x100);
  h.map_reg(m1, h.add_reg("in_m1", 32), 4);
  const ide::ViewNode map = vw_layout(vw.w, h);
  EXPECT_EQ(map.notes, std::vector<std::string>{"base BASE not constant: addresses relative to it"});
  std::vector<std::string> rows;
  for (const auto& c : map.children) rows.push_back(c.name + " @ " + c.address.value_or("-"));
  // sub has two maps mounted here, so its rows need the map's name to be told apart. other has
  // one, and the block's name is enough.
  EXPECT_EQ(rows, (std::vector<std::string>{"b @ BASE + 0x10", "other @ BASE + 0x100", "sub (m1) @ BASE + 0x200",
                                            "sub (m2) @ BASE + 0x300", "late @ -", "t @ -"}));
  EXPECT_EQ(map.children[4].notes, std::vector<std::string>{"unmapped (reached by a front door only)"});
  EXPECT_EQ(map.children[5].notes, std::vector<std::string>{"offset not constant"});
  EXPECT_EQ(map.children[2].kind, "block");
  ASSERT_EQ(map.children[2].children.size(), 1u);
  // 0x200 for the submap plus 4 for the register; the text of the base is carried down to nested
  // rows.
  EXPECT_EQ(map.children[2].children[0].address, "BASE + 0x204");

  // The node budget is tested before each entry.
  std::uint64_t budget = 3;
  bool truncated = false;
  const ide::ViewNode cut = address_map_layout(vw.w, h.m, 0, budget, truncated, 0);
  // Six entries with a budget of 3 leave three rows. The cut is reported on the node, for the
  // display, and through the flag, for the caller.
  EXPECT_EQ(cut.children.size(), 3u);
  EXPECT_TRUE(cut.truncated);
  EXPECT_TRUE(truncated);
}

TEST(RegisterLayout, DeepSubmapsStopAtSixteenLevels) {
  ViewWorld vw;
  HandModel h(ModelValue::of_number(0));
  std::uint32_t parent = 0;
  // Builds a chain of 17 nested maps, each in a block of its own and mounted in the one before.
  // parent ends as the deepest map, which then gets a register so that an empty row can't be put
  // down to an empty map.
  for (int level = 1; level <= 17; ++level) {
    const auto blk = h.add_block("b" + std::to_string(level));
    const auto map = h.add_map(blk, "m", ModelValue::of_number(0), 4);
    h.add_submap(parent, map, 0x10);
    parent = map;
  }
  h.map_reg(parent, h.add_reg("deep", 32), 0);
  const ide::ViewNode top = vw_layout(vw.w, h);
  const ide::ViewNode* row = &top.children.at(0);
  // The first row is b1, and 16 steps down lead to b17. Every level on the way must have exactly
  // one child, or the walk would leave the chain.
  for (int level = 1; level < 17; ++level) {
    ASSERT_EQ(row->children.size(), 1u) << level;
    row = &row->children[0];
  }
  EXPECT_EQ(row->name, "b17");
  // The row for b17 is still shown, but its register deep is not: the layout stops before going
  // into that map.
  EXPECT_TRUE(row->children.empty());
}

// Shows which registers end up in the extra group: the ones no map has an entry for. front_door is
// unmapped but has an entry, so it stays with the map.
TEST(RegisterViews, BlockTreeGroupsAndNotes) {
  ViewWorld vw;
  HandModel h;
  h.m.stop_reason = "work";
  h.map_reg(0, h.add_reg("mapped", 32), 0);
  h.map_reg(0, h.add_reg("front_door", 32), ModelValue::of_number(4), true);
  const auto loose = h.add_reg("loose", 32);
  h.add_reg("loose_mem", 32, 16);
  h.add_reg("no_class", 32, std::nullopt, false);
  const BlockTree tree = block_tree(vw.w, h.m, 1000);
  EXPECT_FALSE(tree.truncated);
  EXPECT_EQ(tree.root.name, "top");
  // A model that was cut short still gives a tree, and its root says so; the stop reason "work"
  // becomes readable text.
  EXPECT_EQ(tree.root.notes, std::vector<std::string>{"construction followed only in part (work limit)"});
  ASSERT_EQ(tree.root.children.size(), 2u);
  EXPECT_EQ(tree.root.children[0].children.size(), 2u);
  const ide::ViewNode& group = tree.root.children[1];
  EXPECT_EQ(group.kind, "group");
  EXPECT_EQ(group.name, "not in a map");
  ASSERT_EQ(group.children.size(), 3u);
  EXPECT_EQ(group.children[0].name, "loose");
  EXPECT_EQ(group.children[0].register_index, loose);
  EXPECT_EQ(group.children[0].address, std::nullopt);
  // The memory and the register without a class have no index, so a display has nothing to ask
  // fields for.
  EXPECT_EQ(group.children[1].register_index, std::nullopt);
  EXPECT_EQ(group.children[2].register_index, std::nullopt);

  // The map's two rows use two of the three nodes, which leaves one of the group's three. The
  // group itself is marked as cut too.
  const BlockTree cut = block_tree(vw.w, h.m, 3);
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(cut.root.children[1].children.size(), 1u);
  EXPECT_TRUE(cut.root.children[1].truncated);
}

TEST(RegisterViews, RegisterAtAddress) {
  ViewWorld vw;
  HandModel h;
  h.map_reg(0, h.add_reg("r32", 32), 0x10);
  h.map_reg(0, h.add_reg("r64", 64), 0x20);
  h.map_reg(0, h.add_reg("mem", 32, 16), 0x1000);
  const auto sub = h.add_block("sub");
  // The maps of the sub-block lie at 0x1000 + 0x200, so near is at 0x1210 and odd at 0x120e. Their
  // 4-byte words overlap at 0x1210 and 0x1211.
  const auto second = h.add_map(sub, "second", ModelValue::of_number(0), 4);
  h.add_submap(0, second, 0x200);
  h.map_reg(second, h.add_reg("near", 32), 0x10);
  h.map_reg(second, h.add_reg("odd", 32), 0x0e);
  // A second top map at the same base holds r32 again.
  const auto alt = h.add_map(0, "alt", ModelValue::of_number(0x1000), 4);
  h.map_reg(alt, 0, 0x10);

  // Folds a hit into one line of path, map, address and note, so that a single comparison covers
  // the number of hits and their order as well.
  const auto hits_of = [&](const HandModel& model, U128 a) {
    std::vector<std::string> out;
    for (const RegisterHit& hit : register_at(vw.w, model.m, a)) {
      std::string path;
      for (const auto& seg : hit.path) path += (path.empty() ? "" : "/") + seg;
      out.push_back(path + " " + hit.map + " " + hit.address + (hit.note ? " (" + *hit.note + ")" : ""));
    }
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(hits_of(h, 0x1010), (V{"top/m/r32 m 0x1010", "top/alt/r32 alt 0x1010"}));
  // 0x1012 falls in the word from 0x1010 to 0x1013. No register starts there, so the hits are
  // given with the byte inside the word; 0x1014 is the first address past it.
  EXPECT_EQ(hits_of(h, 0x1012),
            (V{"top/m/r32 m 0x1010 (byte 2 of the word at 0x1010)", "top/alt/r32 alt 0x1010 (byte 2 of the word at 0x1010)"}));
  EXPECT_EQ(hits_of(h, 0x1014), V{});
  // An address on the second word is an exact hit, so it has no byte note, and the whole range of
  // the register is shown.
  EXPECT_EQ(hits_of(h, 0x1024), V{"top/m/r64 m 0x1020\u20130x1024"});
  // 16 words of 4 bytes end before 0x2040, so 0x203f is the last byte of the memory.
  EXPECT_EQ(hits_of(h, 0x203f), V{"top/m/mem m 0x2000\u20130x203c (in this memory)"});
  EXPECT_EQ(hits_of(h, 0x2040), V{});
  // 0x1210 is near's word and byte 2 of odd's: the exact hit hides the other.
  EXPECT_EQ(hits_of(h, 0x1210), V{"top/m/sub/near second 0x1210"});
  // Neither word starts at 0x1211, so there is no exact hit to hide the others and both are
  // listed.
  EXPECT_EQ(hits_of(h, 0x1211), (V{"top/m/sub/near second 0x1210 (byte 1 of the word at 0x1210)",
                                   "top/m/sub/odd second 0x120e (byte 3 of the word at 0x120e)"}));
  // With word addressing each address is a whole word. 0x1012 is then a different word and not
  // byte 2 of this one, so it finds nothing.
  HandModel words(ModelValue::of_number(0x1000), 4, 0);
  words.map_reg(0, words.add_reg("r32", 32), 0x10);
  EXPECT_EQ(hits_of(words, 0x1010), V{"top/m/r32 m 0x1010"});
  EXPECT_EQ(hits_of(words, 0x1012), V{});
  // Without a numeric base there are no absolute addresses to compare, and the offset 0x10 must
  // not be taken for one.
  HandModel none(ModelValue::of_text("BASE"));
  none.map_reg(0, none.add_reg("r", 32), 0x10);
  EXPECT_EQ(hits_of(none, 0x10), V{});
}

// The upper bit is lsb + size - 1, so size 8 at 0 gives [7:0]. Sizes 1 and 0 both give a single
// bit, and a missing size or position gives no text.
TEST(RegisterViews, FieldRangeTexts) {
  const auto field = [](std::optional<U128> size, std::optional<U128> lsb) {
    ModelField f;
    f.size = size;
    f.lsb_pos = lsb;
    return field_range_text(f);
  };
  EXPECT_EQ(field(8, 0), "[7:0]");
  EXPECT_EQ(field(1, 5), "[5]");
  EXPECT_EQ(field(0, 5), "[5]");
  EXPECT_EQ(field(std::nullopt, 5), std::nullopt);
  EXPECT_EQ(field(4, std::nullopt), std::nullopt);
  // With the highest 128-bit position, adding the size would wrap around to a small number, so
  // there is no text instead of a wrong range.
  EXPECT_EQ(field(2, ~U128{0}), std::nullopt);
}

}  // namespace
}  // namespace zandrel::registers
