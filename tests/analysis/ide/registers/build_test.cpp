// Rebuilding register models from build code over a small register base
// library: creations by constructor and factory, maps and their entries,
// field configuration, the walk's condition rule, locals, followed calls,
// the budgets and the class kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analysis/ide/registers/registers.h"
#include "analysis/ide/diagnostics/fixture.h"

namespace zandrel::registers {
namespace {

using diagnostics::testing::Fixture;
using diagnostics::testing::Source;

// The register creations in the tests resolve against these declarations. The one-line macro
// supplies just the `type_id` typedef that `my_reg::type_id::create` needs, and the `n_bits` and
// `size` formals are what a derived constructor's `super.new` fills in. Methods such as
// create_map, add_reg, configure, set_base_addr and lock_model are not declared here, so what the
// tests expect of them cannot come from following a body in this package.
constexpr const char* kRegBaseLib = R"(
`define uvm_object_utils(T) typedef uvm_object_registry #(T) type_id;
package uvm_pkg;
  typedef enum { UVM_NO_ENDIAN, UVM_LITTLE_ENDIAN, UVM_BIG_ENDIAN, UVM_LITTLE_FIFO, UVM_BIG_FIFO } uvm_endianness_e;
  typedef enum { UVM_NO_COVERAGE } uvm_coverage_model_e;
  class uvm_object;
    function new(string name = ""); endfunction
  endclass
  class uvm_object_registry #(type T = uvm_object);
    static function T create(string name = "", uvm_object parent = null, string contxt = "");
    endfunction
  endclass
  class uvm_reg_map extends uvm_object;
    function new(string name = "uvm_reg_map"); super.new(name); endfunction
  endclass
  class uvm_reg_field extends uvm_object;
    function new(string name = "uvm_reg_field"); super.new(name); endfunction
  endclass
  class uvm_reg extends uvm_object;
    function new(string name = "", int unsigned n_bits, int has_coverage); super.new(name); endfunction
  endclass
  class uvm_mem extends uvm_object;
    function new(string name, longint unsigned size, int unsigned n_bits); super.new(name); endfunction
  endclass
  class uvm_reg_file extends uvm_object;
    function new(string name = ""); super.new(name); endfunction
  endclass
  class uvm_reg_block extends uvm_object;
    function new(string name = "", int has_coverage = 0); super.new(name); endfunction
  endclass
endpackage
)";

// One parsed world per test. `f` must stay declared before `w`: members are initialised in
// declaration order, and `w` is built by calling `f`.
struct RegBuildFixture {
  Fixture f;
  world::World w;

  // `body` lands inside t_pkg after the wildcard import, so test code names the base classes
  // without `uvm_pkg::`. It must hold package items such as classes, not a package of its own.
  explicit RegBuildFixture(const std::string& body)
      : w(f.build({{"/ws/uvm_pkg.sv", kRegBaseLib},
                   {"/ws/t_pkg.sv", "package t_pkg;\n import uvm_pkg::*;\n" + body + "\nendpackage\n"}})) {}

  // Finds a class by its bare name, scanning the units in order and taking the first match. A test
  // class that reuses a name from the base library would therefore be ambiguous, so names have to
  // be unique across both packages.
  world::ItemRef cls(std::string_view name) const {
    for (world::UnitId u = 0; u < w.units.size(); ++u) {
      const auto& items = world::unit(w, u).ast->items;
      for (ast::ItemId id = 0; id < items.size(); ++id)
        if (items[id].kind == ast::ItemKind::Class && items[id].name == name) return {u, id};
    }
    // ADD_FAILURE is used because the ASSERT_ macros return without a value and so cannot appear
    // in a function that returns an ItemRef. The test is marked failed but goes on with a default
    // reference.
    ADD_FAILURE() << "no class " << name;
    return {};
  }
  // Builds a fresh model on each call, so tests keep the result in a local before taking pointers
  // or references into it.
  RegisterModel model(std::string_view top) const { return build_model(w, cls(top)); }
};

// Renders a value so that one string comparison checks both its kind and its content. A number has
// no prefix and is decimal, so `'h100` reads "256"; a string literal gets "s:", and an expression
// left as source text gets "t:", as in "t:n_bits".
std::string rb_text(const ModelValue& v) {
  if (v.is_number()) return wide::decimal_text(v.number);
  return (v.kind == ModelValue::Kind::String ? "s:" : "t:") + v.text;
}

// Counts by exact name. Names need not be unique in a model, and the loop tests use the count to
// tell one walk of a body from several.
std::size_t rb_count(const std::vector<ModelRegister>& regs, std::string_view name) {
  return static_cast<std::size_t>(
      std::count_if(regs.begin(), regs.end(), [&](const ModelRegister& r) { return r.name == name; }));
}

// Returns the first register of that name, or null. The pointer refers into `m.registers`, so the
// model must outlive it.
const ModelRegister* rb_reg(const RegisterModel& m, std::string_view name) {
  for (const auto& r : m.registers)
    if (r.name == name) return &r;
  return nullptr;
}

// The classes state their width in different ways, which is what the size checks tell apart:
// `my_reg` passes a literal 32, `w_reg` passes a formal with default 16, `bare_reg` has no
// `super.new` at all, and `p_reg` passes its class parameter. `my_mem` passes a size of 1024
// before its width of 32.
constexpr const char* kRegClasses = R"(
  class my_reg extends uvm_reg;
    `uvm_object_utils(my_reg)
    uvm_reg_field f;
    function new(string name = "my_reg"); super.new(name, 32, UVM_NO_COVERAGE); endfunction
  endclass
  class w_reg extends uvm_reg;
    function new(string name, int unsigned w = 16); super.new(name, w, UVM_NO_COVERAGE); endfunction
  endclass
  class bare_reg extends uvm_reg;
    function new(string name); endfunction
  endclass
  class my_mem extends uvm_mem;
    `uvm_object_utils(my_mem)
    function new(string name = "my_mem"); super.new(name, 1024, 32); endfunction
  endclass
  class p_reg #(int W = 8) extends uvm_reg;
    `uvm_object_utils(p_reg)
    function new(string name = "p_reg"); super.new(name, W, UVM_NO_COVERAGE); endfunction
  endclass
)";

// Covers the ways a register can be made and named: factory create, `new` with positional, named
// or no arguments, a parameterised class, a memory, and a creation under an `if`.
TEST(RegisterBuild, CreationsAndSizes) {
  RegBuildFixture fx(std::string(kRegClasses) + R"(
  class top_blk extends uvm_reg_block;
    my_reg r_a; w_reg r1, r2, r3; bare_reg rb; my_mem m0; p_reg #(8) x; my_reg rn; my_reg rc;
    uvm_reg_map default_map;
    function void build();
      r_a = my_reg::type_id::create("r_ctrl");
      r1 = new("r1");
      r2 = new("r2", 8);
      r3 = new(.w(24), .name("r3"));
      rb = new("rb");
      m0 = my_mem::type_id::create("m0");
      x = p_reg#(8)::type_id::create("x");
      rn = new;
      if (r1 != null) rc = new("rc");
    endfunction
  endclass
)");
  const RegisterModel m = fx.model("top_blk");
  EXPECT_EQ(m.stop_reason, std::nullopt);
  // `size` stays nullopt for a plain register and is set for a memory. `conditional` means that
  // exactly one note is expected, not which text it has.
  struct Case {
    const char* name;
    std::string n_bits;
    std::optional<std::string> size;
    bool conditional = false;
  };
  // r_ctrl takes its name from the create argument, not from the variable r_a, while `rn = new`
  // has no argument and is named after its target rather than the constructor's default "my_reg".
  // r3 passes `.w(24)` ahead of the name, so arguments must be matched by formal. rb has no
  // `super.new`, so its width stays the text of the base formal, `n_bits`; x stays `W` although
  // the creation says `#(8)`.
  const std::vector<Case> cases = {
      {"r_ctrl", "32", std::nullopt}, {"r1", "16", std::nullopt}, {"r2", "8", std::nullopt},
      {"r3", "24", std::nullopt},     {"rb", "t:n_bits", std::nullopt}, {"m0", "32", "1024"},
      {"x", "t:W", std::nullopt},     {"rn", "32", std::nullopt},     {"rc", "32", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ModelRegister* r = rb_reg(m, c.name);
    // A fatal assertion leaves the test here, which keeps the lines below, and the unguarded
    // lookups after the loop, from dereferencing null.
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(rb_text(r->n_bits), c.n_bits);
    EXPECT_EQ(r->size ? std::optional(rb_text(*r->size)) : std::nullopt, c.size);
    EXPECT_EQ(r->notes.size(), c.conditional ? 1u : 0u);
  }
  ASSERT_EQ(m.blocks.size(), 1u);
  // Nine includes the memory: m0 sits in the same list as the registers and is told apart by
  // `is_memory`.
  EXPECT_EQ(m.blocks[0].registers.size(), 9u);
  EXPECT_TRUE(rb_reg(m, "m0")->is_memory);
  // The reference names the class declaration itself, although the creation went through the
  // specialisation `p_reg#(8)`.
  EXPECT_EQ(rb_reg(m, "x")->class_ref, fx.cls("p_reg"));
}

// A register and a block over mixins that extend their type parameter: the
// constructor's `super.new` and the build's `super.build()` reach the class
// the derived class binds, not the parameter's default.
TEST(RegisterBuild, MixinBasesAreTheClassesTheDerivedClassBinds) {
  RegBuildFixture fx(std::string(kRegClasses) + R"(
  class reg_mix #(type BASE = uvm_reg) extends BASE;
    function new(string name = "reg_mix"); super.new(name); endfunction
  endclass
  class mixed_reg extends reg_mix #(w_reg);
    `uvm_object_utils(mixed_reg)
    function new(string name = "mixed_reg"); super.new(name); endfunction
  endclass
  class sub_blk extends uvm_reg_block;
    my_reg s0;
    virtual function void build();
      s0 = my_reg::type_id::create("s0");
    endfunction
  endclass
  class blk_mix #(type BASE = uvm_reg_block) extends BASE;
  endclass
  class top_blk extends blk_mix #(sub_blk);
    mixed_reg m1;
    virtual function void build();
      super.build();
      m1 = mixed_reg::type_id::create("m1");
    endfunction
  endclass
)");
  const RegisterModel m = fx.model("top_blk");
  EXPECT_EQ(m.stop_reason, std::nullopt);
  ASSERT_NE(rb_reg(m, "m1"), nullptr);
  // The width travels mixed_reg, reg_mix, w_reg, uvm_reg. Only the name is passed on until
  // `w_reg::new`, whose default `w = 16` then becomes `n_bits`. Taking the parameter's default
  // `uvm_reg` as the base would skip that constructor and leave the width without a value.
  EXPECT_EQ(rb_text(rb_reg(m, "m1")->n_bits), "16");
  ASSERT_NE(rb_reg(m, "s0"), nullptr);
  // s0 exists only if `super.build()` passes through blk_mix, which has no build of its own, and
  // reaches the one in sub_blk. Its 32 is the literal in `my_reg::new`.
  EXPECT_EQ(rb_text(rb_reg(m, "s0")->n_bits), "32");
}

// Exercises map creation, register entries and the linking of maps across blocks. The order of
// calls in the build matters: both sub-blocks are built before their maps are linked, and the two
// set_base_addr calls come last, one on a map with a parent and one on a map without.
TEST(RegisterBuild, MapsEntriesAndSubmaps) {
  RegBuildFixture fx(std::string(kRegClasses) + R"(
  class sub_blk extends uvm_reg_block;
    `uvm_object_utils(sub_blk)
    uvm_reg_map default_map;
    function void build();
      default_map = create_map("sub_map", 0, 4, UVM_LITTLE_ENDIAN);
    endfunction
  endclass
  class top_blk extends uvm_reg_block;
    my_reg r0, r1, r2;
    uvm_reg_map default_map, fifo_map, named_map;
    sub_blk a, b;
    function void build();
      default_map = create_map("default_map", 0, 4, UVM_LITTLE_ENDIAN);
      fifo_map = create_map("m", 'h100, 4, uvm_pkg::UVM_BIG_FIFO, 0);
      named_map = create_map(.name("nm"), .n_bytes(8));
      r0 = my_reg::type_id::create("r0");
      r1 = my_reg::type_id::create("r1");
      r2 = my_reg::type_id::create("r2");
      default_map.add_reg(r0, 'h10);
      default_map.add_reg(.rg(r1), .offset('h14), .rights("RO"));
      if (r2 != null) default_map.add_reg(r2, 'h18, "RW", 1);
      a = sub_blk::type_id::create("a");
      a.build();
      b = sub_blk::type_id::create("b");
      b.build();
      a.default_map.add_submap(b.default_map, 'h1000);
      b.default_map.add_submap(a.default_map, 0);
      default_map.add_submap(a.default_map, 'h2000);
      a.default_map.set_base_addr('h3000);
      fifo_map.set_base_addr('h200);
    endfunction
  endclass
)");
  const RegisterModel m = fx.model("top_blk");
  // Maps are listed in creation order: 0 to 2 are the top block's, 3 is made by `a.build()` and 4
  // by `b.build()`. The indices used below rely on this.
  ASSERT_EQ(m.maps.size(), 5u);
  const ModelMap& dm = m.maps[0];
  // A block refers to its default map by index into `m.maps`, not by name; both sub-blocks give
  // their map the same name, "sub_map".
  EXPECT_EQ(m.blocks[0].default_map, 0u);
  EXPECT_EQ(dm.name, "default_map");
  EXPECT_EQ(rb_text(dm.base_addr), "0");
  EXPECT_EQ(rb_text(dm.n_bytes), "4");
  EXPECT_FALSE(dm.is_fifo);
  // The create_map call leaves the last argument out, and byte addressing then counts as 1.
  // fifo_map passes an explicit 0, which is checked below.
  EXPECT_EQ(rb_text(dm.byte_addressing), "1");
  EXPECT_TRUE(m.maps[1].is_fifo);
  EXPECT_EQ(rb_text(m.maps[1].byte_addressing), "0");
  // fifo_map was created at 'h100 = 256. It has no parent, so `set_base_addr('h200)` replaces the
  // base address itself, giving 512.
  EXPECT_EQ(rb_text(m.maps[1].base_addr), "512");
  EXPECT_EQ(m.maps[2].name, "nm");
  // The call names `name` and `n_bytes` and omits the base address, which has no value to fall
  // back on, so the formal's own name is kept as text.
  EXPECT_EQ(rb_text(m.maps[2].base_addr), "t:base_addr");
  EXPECT_EQ(rb_text(m.maps[2].n_bytes), "8");

  // Register entries, then the sub-map entry.
  ASSERT_EQ(dm.entries.size(), 4u);
  const auto& e0 = std::get<RegisterEntry>(dm.entries[0]);
  EXPECT_EQ(rb_text(e0.offset), "16");
  // add_reg was called without rights, and "RW" is filled in. The next entry passes "RO" by name
  // and keeps it.
  EXPECT_EQ(e0.rights, "RW");
  EXPECT_FALSE(e0.unmapped);
  EXPECT_TRUE(e0.notes.empty());
  EXPECT_EQ(std::get<RegisterEntry>(dm.entries[1]).rights, "RO");
  const auto& e2 = std::get<RegisterEntry>(dm.entries[2]);
  // The fourth argument of that add_reg call, 1, marks the entry as unmapped. The entry is still
  // recorded with its offset and rights, and the surrounding `if` adds the note.
  EXPECT_TRUE(e2.unmapped);
  EXPECT_EQ(e2.notes, std::vector<std::string>{"added under a condition"});

  // a's map holds b's; the reverse would close a cycle. a's map then goes
  // under the top map, and set_base_addr moves it there.
  const ModelMap& am = m.maps[3];
  // Both maps are reached by index because they share a name; the block indices that follow, 1 for
  // a and 2 for b, show which is which.
  const ModelMap& bm = m.maps[4];
  EXPECT_EQ(am.block, 1u);
  EXPECT_EQ(bm.block, 2u);
  ASSERT_TRUE(bm.parent);
  EXPECT_EQ(bm.parent->first, 3u);
  // A parent link is a pair of map index and offset: map 3 and 'h1000 = 4096.
  EXPECT_EQ(rb_text(bm.parent->second), "4096");
  EXPECT_EQ(am.entries.size(), 1u);
  // The refused add_submap leaves no trace in b's map. An entry here would let code that follows
  // sub-maps go round from a to b and back without end.
  EXPECT_EQ(bm.entries.size(), 0u);
  ASSERT_TRUE(am.parent);
  EXPECT_EQ(am.parent->first, 0u);
  // The map was added at 'h2000 and then moved by `set_base_addr('h3000)`, so the offset is 12288.
  // The new address replaces the old offset and is not added to it.
  EXPECT_EQ(rb_text(am.parent->second), "12288");
  // The offset is stored twice, in the child's parent link and in the parent's entry. Whatever
  // moves a sub-map has to update both, or the two views disagree.
  EXPECT_EQ(rb_text(std::get<SubmapEntry>(dm.entries[3]).offset), "12288");
  // For a map that has a parent, set_base_addr changes the offset under that parent and leaves the
  // map's own base at the 0 it was created with.
  EXPECT_EQ(rb_text(am.base_addr), "0");
}

// The same move as in the test above, reduced to two maps of one block. The child goes in at 'h100
// = 256 and both copies of its offset must read 512 afterwards, while its own base address stays
// 0.
TEST(RegisterBuild, SubmapOffsetMovesWithSetBaseAddr) {
  RegBuildFixture fx(R"(
  class top_blk extends uvm_reg_block;
    uvm_reg_map top_map, child;
    function void build();
      top_map = create_map("top", 0, 4, UVM_LITTLE_ENDIAN);
      child = create_map("child", 0, 4, UVM_LITTLE_ENDIAN);
      top_map.add_submap(child, 'h100);
      child.set_base_addr('h200);
    endfunction
  endclass
)");
  const RegisterModel m = fx.model("top_blk");
  ASSERT_EQ(m.maps.size(), 2u);
  EXPECT_EQ(rb_text(m.maps[1].parent->second), "512");
  EXPECT_EQ(rb_text(std::get<SubmapEntry>(m.maps[0].entries[0]).offset), "512");
  EXPECT_EQ(rb_text(m.maps[1].base_addr), "0");
}

// Walks the build of `top` on a builder, so that fields and locals that the
// finished model drops can be read.
ModelBuilder rb_walk(const RegBuildFixture& fx, std::string_view top) {
  // The builder is handed back with its working state, such as the `members` tables, `locked` and
  // `fields`. Tests read the block being built as `blocks[0]`.
  ModelBuilder b(fx.w, fx.cls(top), std::string(top));
  build_of(b, 0, fx.cls(top), {}, {}, 0);
  return b;
}

// Runs one register's build by itself, with no block around it. The arguments of configure are, in
// order: parent, size, position, access, volatile, reset, has_reset, is_rand and individually
// accessible.
TEST(RegisterBuild, FieldConfiguration) {
  RegBuildFixture fx(R"(
  class f_reg extends uvm_reg;
    uvm_reg_field a, b, c, d, e, g;
    function new(string name = "f_reg"); super.new(name, 32, UVM_NO_COVERAGE); endfunction
    function void build();
      int n;
      a = uvm_reg_field::type_id::create("a");
      a.configure(this, 8, 0, "RW", 0, 'hAB, 1, 1, 0);
      b = uvm_reg_field::type_id::create("b");
      b.configure(this, 8, 8, "RO", 1, '1, 1, 1, 0);
      c = uvm_reg_field::type_id::create("c");
      c.configure(this, 4, 16, "RW", 0, 'h5, 0, 1, 0);
      d = uvm_reg_field::type_id::create("d");
      d.configure(this, n, n, "RW", 0, val, 1, 1, 0);
      e = uvm_reg_field::type_id::create("e");
      e.configure(this, 4, 20, "RW", 0, 0, 1, 1, 0);
      e.set_reset(1);
      g = uvm_reg_field::type_id::create("g");
      g.configure(this, 4, 24, "RW", 0, '0, 1, 1, 0);
    endfunction
  endclass
)");
  ModelBuilder b(fx.w, fx.cls("f_reg"), "f_reg");
  // The build method is looked up and walked directly, in a register scope, because no block here
  // creates f_reg. Dereferencing the lookup relies on f_reg declaring `build`.
  walk_build(b, *find_method(fx.w, fx.cls("f_reg"), "build"), {}, {}, ScopeKind::Register, 0, 0);
  // Fields are stored in creation order, so indices 0 to 5 are a, b, c, d, e and g.
  ASSERT_EQ(b.fields.size(), 6u);
  const ModelField& a = b.fields[0];
  EXPECT_EQ(a.size, U128{8});
  EXPECT_EQ(a.lsb_pos, U128{0});
  EXPECT_EQ(a.access, "RW");
  EXPECT_EQ(a.is_volatile, false);
  EXPECT_EQ(a.has_reset, true);
  // Resets are kept as lower-case hexadecimal text, so `'hAB` becomes "0xab".
  EXPECT_EQ(a.reset, "0xab");
  // `'1` has no width of its own and fills the field: 8 bits of ones give 0xff. The reset can
  // therefore be rendered only with the field's size at hand.
  EXPECT_EQ(b.fields[1].reset, "0xff");
  EXPECT_EQ(b.fields[1].is_volatile, true);
  // c passes 'h5 but has_reset is 0, so the value is dropped instead of being shown as a reset
  // that does not apply.
  EXPECT_EQ(b.fields[2].reset, std::nullopt);
  // `n` is declared without a value and counts as not constant. It is used for both size and
  // position, yet that gives one note, and the reset's note comes first.
  EXPECT_EQ(b.fields[3].notes, (std::vector<std::string>{"reset not constant", "size or position not constant"}));
  // A reset that cannot be evaluated keeps its source text, so a reader still sees what was
  // written.
  EXPECT_EQ(b.fields[3].reset, "val");
  // A later set_reset is recorded as a note on the field.
  EXPECT_EQ(b.fields[4].notes, std::vector<std::string>{"changed later by set_reset"});
  EXPECT_EQ(b.fields[5].reset, "0x0");
  EXPECT_TRUE(b.fields[5].notes.empty());
}

// Follows one build through an undecided `if`, a sub-block, a call with a defaulted formal and the
// lock. Statement order carries meaning: r_plain follows the if/else to show that the condition
// has ended, and r_single follows lock_model to show that creation has stopped.
TEST(RegisterBuild, WalkConditionsLocalsAndCalls) {
  RegBuildFixture fx(std::string(kRegClasses) + R"(
  class sub_blk extends uvm_reg_block;
    `uvm_object_utils(sub_blk)
    my_reg s0;
    function void build();
      s0 = my_reg::type_id::create("s0");
    endfunction
  endclass
  class top_blk extends uvm_reg_block;
    my_reg r_if, r_else, r_plain, r_for, r_single, k[4];
    sub_blk sub;
    int x;
    function void build();
      int c;
      if (c) r_if = my_reg::type_id::create("r_if");
      else r_else = my_reg::type_id::create("r_else");
      r_plain = my_reg::type_id::create("r_plain");
      sub = sub_blk::type_id::create("sub");
      sub.build();
      this.add_regs(3);
      lock_model();
      r_single = my_reg::type_id::create("late");
    endfunction
    function void add_regs(int n, int m = n + 1);
      k[n] = my_reg::type_id::create($sformatf("k%0d", n));
      x = m;
    endfunction
  endclass
)");
  ModelBuilder b = rb_walk(fx, "top_blk");
  EXPECT_EQ(b.stop_reason, std::nullopt);
  EXPECT_TRUE(b.locked);
  // Returns the number of notes, or nullopt when no such register was made. A plain 0 could not
  // tell "made without notes" from "not made".
  const auto notes_of = [&](std::string_view name) -> std::optional<std::size_t> {
    for (const auto& r : b.registers)
      if (r.name == name) return r.notes.size();
    return std::nullopt;
  };
  // `c` has no known value, so neither branch is chosen: both are walked, and what each one makes
  // is marked as conditional.
  EXPECT_EQ(notes_of("r_if"), 1u);
  EXPECT_EQ(notes_of("r_else"), 1u);
  EXPECT_EQ(notes_of("r_plain"), 0u);
  EXPECT_EQ(notes_of("s0"), 0u);
  // The assignment to r_single comes after `lock_model()`, so no register named "late" is
  // recorded.
  EXPECT_EQ(notes_of("late"), std::nullopt);
  // The followed call bound its formal: k[3] names the register made there.
  ASSERT_TRUE(b.blocks[0].members.contains("k[3]"));
  // A member value is no local: the plain assignment stores nothing.
  EXPECT_FALSE(b.blocks[0].members.contains("x"));
  // The sub-block's register is its own.
  ASSERT_EQ(b.blocks.size(), 2u);
  ASSERT_EQ(b.blocks[1].registers.size(), 1u);
  // A block lists its registers as indices into the builder's shared `registers` vector, hence the
  // double lookup.
  EXPECT_EQ(b.registers[b.blocks[1].registers[0]].name, "s0");
}

// Loop bodies written without begin/end: the ")" before them closes a loop
// header, not an if's condition. Conditions around the loop still count.
TEST(RegisterBuild, LoopBodiesWithoutBeginAreNoConditions) {
  RegBuildFixture fx(std::string(kRegClasses) + R"(
  class dma_blk extends uvm_reg_block;
    `uvm_object_utils(dma_blk)
    localparam int NUM_CH = 4;
    rand my_reg ch_cfg[NUM_CH];
    rand my_reg src[2], dst[2], win[2][2];
    rand my_reg ecc, lane[8], dbg, dbg_lane[2], spare;
    bit has_dbg;
    int unsigned n_lanes;
    uvm_reg_map default_map;
    function new(string name = "dma_blk"); super.new(name, UVM_NO_COVERAGE); endfunction
    virtual function void build();
      default_map = create_map("default_map", 'h0, 4, UVM_LITTLE_ENDIAN);
      foreach (ch_cfg[i]) ch_cfg[i] = my_reg::type_id::create($sformatf("CH_CFG[%0d]", i));
      foreach (ch_cfg[i]) ch_cfg[i].configure(this, null, "");
      foreach (ch_cfg[i]) default_map.add_reg(ch_cfg[i], 'h100 + i * 4, "RW");
      for (int i = 0; i < 2; i++) begin
        src[i] = my_reg::type_id::create($sformatf("SRC%0d", i));
        dst[i] = my_reg::type_id::create($sformatf("DST%0d", i));
      end
      foreach (src[i]) default_map.add_reg(src[i], 'h200 + i * 8, "RO");
      foreach (dst[i]) default_map.add_reg(dst[i], 'h204 + i * 8, "RO");
      for (int i = 0; i < 2; i++)
        for (int j = 0; j < 2; j++) win[i][j] = my_reg::type_id::create($sformatf("WIN%0d_%0d", i, j));
      repeat (1) ecc = my_reg::type_id::create("ECC");
      default_map.add_reg(ecc, 'h300, "RW");
      for (int i = 0; i < n_lanes; i++) lane[i] = my_reg::type_id::create("LANE");
      if (has_dbg) dbg = my_reg::type_id::create("DBG");
      if (has_dbg) foreach (dbg_lane[i]) dbg_lane[i] = my_reg::type_id::create($sformatf("DBG_LANE%0d", i));
      else spare = my_reg::type_id::create("SPARE");
      if (has_dbg) default_map.add_reg(dbg, 'h400, "RW");
    endfunction
  endclass
)");
  // The build mixes loops with and without begin/end, a loop inside a loop, a `repeat`, a loop
  // inside an `if` and an `else` after such a loop. Taking a loop header for a condition would add
  // a note to unconditional registers; losing track of the `if` would drop it from DBG_LANE and
  // SPARE.
  const RegisterModel m = fx.model("dma_blk");
  EXPECT_EQ(m.stop_reason, std::nullopt);
  const std::string made = "made under a condition";
  const std::string loop = "made in a loop whose bounds are not constant";
  // `n_lanes` has no constant value, so that body is walked once and its register is named with
  // "[*]" in place of an index. The loops with known bounds give a register per index, named by
  // evaluating $sformatf.
  const std::vector<std::pair<const char*, std::vector<std::string>>> registers = {
      {"CH_CFG[0]", {}}, {"CH_CFG[3]", {}}, {"SRC1", {}}, {"DST0", {}}, {"WIN1_1", {}}, {"ECC", {}},
      {"LANE[*]", {loop}},  // the loop's own note, no condition
      {"DBG", {made}},
      {"DBG_LANE1", {made}},  // a loop inside an if stays under its condition
      {"SPARE", {made}},
  };
  for (const auto& [name, notes] : registers) {
    const ModelRegister* r = rb_reg(m, name);
    ASSERT_NE(r, nullptr) << name;
    EXPECT_EQ(r->notes, notes) << name;
  }
  ASSERT_EQ(m.maps.size(), 1u);
  std::vector<std::string> entries;
  // Flattens each entry to "name@offset (note)", so that one comparison checks order, offsets,
  // notes and the absence of extra entries.
  for (const MapEntry& entry : m.maps[0].entries) {
    const auto& e = std::get<RegisterEntry>(entry);
    std::string row = m.registers[e.index].name + "@" + rb_text(e.offset);
    for (const std::string& note : e.notes) row += " (" + note + ")";
    entries.push_back(row);
  }
  // Offsets are evaluated for each iteration: CH_CFG[3] is 'h100 + 3 * 4 = 268 and DST1 is 'h204 +
  // 1 * 8 = 524. Entries keep the order of the add_reg calls, not of the addresses, which is why
  // SRC1@520 stands before DST0@516.
  EXPECT_EQ(entries, (std::vector<std::string>{"CH_CFG[0]@256", "CH_CFG[1]@260", "CH_CFG[2]@264", "CH_CFG[3]@268",
                                               "SRC0@512", "SRC1@520", "DST0@516", "DST1@524", "ECC@768",
                                               "DBG@1024 (added under a condition)"}));
}

// Locals are used as array indices so that their values show up in the member keys.
TEST(RegisterBuild, LocalNumbersFollowDeclaredWidths) {
  RegBuildFixture fx(R"(
  class top_blk extends uvm_reg_block;
    uvm_reg_map maps[8];
    function void build();
      int x = 5;
      logic [3:0] y;
      bit [3:0] z;
      x += 3;
      y = 15;
      y++;
      z = 'h1F;
      maps[x] = create_map("mx", 0, 4, UVM_LITTLE_ENDIAN);
      maps[y] = create_map("my", 0, 4, UVM_LITTLE_ENDIAN);
      maps[z] = create_map("mz", 0, 4, UVM_LITTLE_ENDIAN);
    endfunction
  endclass
)");
  ModelBuilder b = rb_walk(fx, "top_blk");
  const NameTable& members = b.blocks[0].members;
  // x is 5 + 3 = 8. y is four bits wide, so 15 + 1 wraps to 0, and z keeps the low four bits of
  // 'h1F = 31, which is 15. The keys 8 and 15 lie outside the declared `maps[8]`: a key records
  // the computed index and is not held to the array's bounds.
  EXPECT_TRUE(members.contains("maps[8]"));
  EXPECT_TRUE(members.contains("maps[0]"));
  EXPECT_TRUE(members.contains("maps[15]"));
}

// Sets loops that can be unrolled, counting up, counting down and foreach over both styles of
// array range, beside two that cannot: one with 4097 iterations and one whose step of 0 would not
// end.
TEST(RegisterBuild, LoopsUnrollWithConstantBounds) {
  RegBuildFixture fx(std::string(kRegClasses) + R"(
  class top_blk extends uvm_reg_block;
    my_reg up[4], down[4], fe[8], rg[3:0], big[5000], zero[2];
    function void build();
      for (int i = 0; i <= 3; i++) up[i] = my_reg::type_id::create($sformatf("up%0d", i));
      for (int i = 3; i >= 0; i--) begin
        down[i] = my_reg::type_id::create("down");
      end
      foreach (fe[i]) fe[i] = my_reg::type_id::create("fe");
      foreach (rg[j]) rg[j] = my_reg::type_id::create("rg");
      for (int i = 0; i < 4097; i++) big[i] = my_reg::type_id::create("big");
      for (int i = 0; i < 2; i += 0) zero[i] = my_reg::type_id::create("zero");
    endfunction
  endclass
)");
  ModelBuilder b = rb_walk(fx, "top_blk");
  EXPECT_EQ(b.stop_reason, std::nullopt);
  const NameTable& m = b.blocks[0].members;
  // An unrolled loop leaves one key per index; a loop walked once leaves a single "[*]" key.
  // `rg[3:0]` is declared downwards, and foreach must still reach both of its ends.
  for (const char* key : {"up[0]", "up[3]", "down[0]", "down[3]", "fe[0]", "fe[7]", "rg[3]", "rg[0]", "big[*]", "zero[*]"})
    EXPECT_TRUE(m.contains(key)) << key;
  // One past the last index must be absent: `i <= 3` ends at 3, and foreach over `fe[8]` ends at
  // 7.
  EXPECT_FALSE(m.contains("up[4]"));
  EXPECT_FALSE(m.contains("fe[8]"));
  std::size_t big = 0;
  for (const auto& r : b.registers)
    if (r.name == "big[*]") {
      ++big;
      // A loop header's ")" is no condition: the loop's own note only.
      EXPECT_EQ(r.notes, std::vector<std::string>{"made in a loop whose bounds are not constant"});
    }
  // The body is walked one time, not 4096 times and then cut off, so there is a single register
  // for the whole array.
  EXPECT_EQ(big, 1u);
  EXPECT_NE(rb_count(b.registers, "zero[*]"), 0u);
  // 4 + 4 + 8 + 4 unrolled, then one each for the loops walked once.
  EXPECT_EQ(b.registers.size(), 22u);
}

// Register and block names come from formatting calls, evaluated with the loop variable of the
// current iteration, so each iteration can yield a different name.
TEST(RegisterBuild, FormattedNamesInUnrolledLoops) {
  RegBuildFixture fx(std::string(kRegClasses) + R"(
  class dma_chan_blk extends uvm_reg_block;
    `uvm_object_utils(dma_chan_blk)
    function new(string name = "dma_chan_blk"); super.new(name); endfunction
  endclass
  class dma_blk extends uvm_reg_block;
    my_reg ch_cfg[4];
    my_reg ch_stat[2];
    my_reg ch_id[2];
    dma_chan_blk chan[2];
    int seed;
    function void build();
      foreach (ch_cfg[i]) ch_cfg[i] = my_reg::type_id::create($sformatf("ch_cfg[%0d]", i));
      for (int i = 0; i < 2; i++) begin
        ch_stat[i] = my_reg::type_id::create({"ch_stat", $sformatf("_%0d_%s", i, "sts")});
        chan[i] = dma_chan_blk::type_id::create($psprintf("chan%0d", i + 4));
      end
      foreach (ch_id[i]) ch_id[i] = my_reg::type_id::create($sformatf("ch_id_%0d", seed));
    endfunction
  endclass
)");
  ModelBuilder b = rb_walk(fx, "dma_blk");
  EXPECT_EQ(b.stop_reason, std::nullopt);
  // For i = 1 the concatenation joins "ch_stat" with the formatted "_1_sts". That needs the string
  // argument "sts" for %s as well as the number for %0d.
  for (const char* name : {"ch_cfg[0]", "ch_cfg[1]", "ch_cfg[2]", "ch_cfg[3]", "ch_stat_0_sts", "ch_stat_1_sts"})
    EXPECT_EQ(rb_count(b.registers, name), 1u) << name;
  // No register falls back to the variable's name when its format can be evaluated.
  EXPECT_EQ(rb_count(b.registers, "ch_cfg"), 0u);
  // An argument without a constant value keeps the name of the target.
  EXPECT_EQ(rb_count(b.registers, "ch_id"), 2u);
  std::vector<std::string> blocks;
  for (const ModelBlock& blk : b.blocks) blocks.push_back(blk.name);
  // The first block is the root, named by the string that rb_walk passes in. The other two show
  // that `i + 4` is evaluated inside the $psprintf call: 0 and 1 give chan4 and chan5.
  EXPECT_EQ(blocks, (std::vector<std::string>{"dma_blk", "chan4", "chan5"}));
}

TEST(RegisterBuild, LoopConditionComparesSigned) {
  // All 128 bits set, which is -1 in two's complement. Read as unsigned it would be the largest
  // value.
  const U128 minus_one = ~U128{0};
  // The comparison reads `value op bound`, with the loop variable on the left although the bound
  // is the earlier field.
  struct Case {
    const char* op;
    U128 bound;
    U128 value;
    bool holds;
  };
  // The row for -1 >= 0 is what ends a countdown such as `i >= 0`: after 0 the variable becomes
  // all ones, which an unsigned comparison would take as still in range. "==" yields false even
  // for equal values, as does the empty operator, so neither keeps a loop going.
  const std::vector<Case> cases = {
      {"<", 4, 3, true},        {"<", 4, 4, false},   {"<=", 4, 4, true},   {">", 0, 1, true},
      {">", 0, 0, false},       {">=", 0, 0, true},   {">=", 0, minus_one, false},
      {"<", 4, minus_one, true}, {"!=", 4, 3, true},  {"!=", 4, 4, false},  {"==", 4, 4, false},
      {"", 4, 3, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(loop_condition_holds(c.op, c.bound, c.value), c.holds)
        << c.op << " " << wide::decimal_text(c.bound) << " " << (c.value == minus_one ? "-1" : wide::decimal_text(c.value));
}

// Covers step forms (`++i`, `k = k + 3`, `k -= 2`), the largest count that is unrolled, the value
// of a variable after its loop, and the marking of registers made in loops walked once.
TEST(RegisterBuild, LoopStepsRestoreAndMarks) {
  RegBuildFixture fx(std::string(kRegClasses) + R"(
  class top_blk extends uvm_reg_block;
    my_reg pre[4], thirds[8], evens[8], full[4096], post[4], nest[4], called[2], two[2][2], neg[4];
    uvm_reg_map kept[8];
    function void build();
      int i = 7;
      int n;
      for (i = 0; i < 2; ++i) pre[i] = my_reg::type_id::create("pre");
      kept[i] = create_map("kept", 0, 4, UVM_LITTLE_ENDIAN);
      for (int k = 0; k < 8; k = k + 3) thirds[k] = my_reg::type_id::create("thirds");
      for (int k = 6; k > 0; k -= 2) evens[k] = my_reg::type_id::create("evens");
      for (int k = 0; k < 4096; k++) begin
        full[k] = my_reg::type_id::create("full");
      end
      post[k] = my_reg::type_id::create("post");
      for (int k = 0; k < n; k++) begin
        for (int m = 0; m < n; m++) nest[m] = my_reg::type_id::create("nest[*]");
        add_called();
      end
      foreach (two[a, b]) two[a][b] = my_reg::type_id::create("two");
      for (int k = 1; k < 3; k -= 1) neg[k] = my_reg::type_id::create("neg");
    endfunction
    function void add_called();
      called[0] = my_reg::type_id::create("called");
    endfunction
  endclass
)");
  ModelBuilder b = rb_walk(fx, "top_blk");
  EXPECT_EQ(b.stop_reason, std::nullopt);
  const NameTable& m = b.blocks[0].members;
  // `k = k + 3` visits 0, 3 and 6, and `k -= 2` from 6 visits 6, 4 and 2. `kept[7]` shows that `i`
  // has its value from before the loop again. `post[k]` lies outside the loop that declares k, so
  // its index is unknown and becomes "*". The two-variable foreach is walked once, which leaves
  // both indices unknown.
  for (const char* key : {"pre[0]", "pre[1]", "kept[7]", "thirds[0]", "thirds[3]", "thirds[6]", "evens[6]", "evens[4]",
                          "evens[2]", "full[0]", "full[4095]", "post[*]", "nest[*]", "called[0]", "two[*][*]"})
    EXPECT_TRUE(m.contains(key)) << key;
  // These would appear if a loop ran one step too far, if a step were ignored, or if `i` kept its
  // final loop value of 2.
  for (const char* key : {"pre[2]", "kept[2]", "thirds[1]", "evens[0]", "evens[8]"}) EXPECT_FALSE(m.contains(key)) << key;
  // 4096 iterations are still unrolled in full; the 4097 of the earlier test are not. Together
  // they fix the limit from both sides.
  EXPECT_EQ(rb_count(b.registers, "full"), 4096u);
  // A count that leaves the values below 2^127 is not constant: walked once.
  EXPECT_EQ(rb_count(b.registers, "neg[*]"), 1u);
  // Registers of a loop walked once carry one suffix and one note, also
  // when made in a method the body calls or in a nested such loop.
  const std::string note = "made in a loop whose bounds are not constant";
  // `nest` already has "[*]" in its create argument and sits in two such loops, yet must not
  // become "nest[*][*]". `called` is stored under the constant key `called[0]`, while its
  // register's name still takes the suffix, because the call that makes it is inside a loop walked
  // once.
  for (const char* name : {"nest[*]", "called[*]", "two[*]"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(rb_count(b.registers, name), 1u);
    for (const auto& r : b.registers) {
      if (r.name == name) {
        EXPECT_EQ(std::count(r.notes.begin(), r.notes.end(), note), 1);
      }
    }
  }
  // post was made after the loops, so its name has no suffix even though its index is unknown.
  EXPECT_EQ(rb_count(b.registers, "post"), 1u);
}

// `levels` loops, each running once, around one register creation.
std::string rb_nested_loops(int levels) {
  // The text grows from the inside out: the creation comes first and each pass wraps another loop
  // around it, ending with i1 as the outermost. Two levels give `for (int i1 ...) begin for (int
  // i2 ...) begin r0 = ...; end end`. The numbered variables keep the loops from hiding one
  // another's counters.
  std::string body = "r0 = my_reg::type_id::create(\"deep\");";
  for (int i = levels; i > 0; --i) {
    const std::string v = "i" + std::to_string(i);
    body = "for (int " + v + " = 0; " + v + " < 1; " + v + "++) begin " + body + " end";
  }
  return std::string(kRegClasses) + "class top_blk extends uvm_reg_block; my_reg r0;\n function void build();\n" +
         body + "\n endfunction\n endclass\n";
}

// Pins the nesting limit from both sides: 32 loops are walked to the creation inside, and 33 stop
// the walk with "depth". Since each loop runs once, it is the nesting and not the amount of work
// that trips the limit.
TEST(RegisterBuild, LoopNestingLimit) {
  RegBuildFixture ok(rb_nested_loops(32));
  const RegisterModel m = ok.model("top_blk");
  EXPECT_EQ(m.stop_reason, std::nullopt);
  EXPECT_EQ(rb_count(m.registers, "deep"), 1u);
  RegBuildFixture deep(rb_nested_loops(33));
  const RegisterModel d = deep.model("top_blk");
  EXPECT_EQ(d.stop_reason, "depth");
  // The creation sits inside the innermost loop, so stopping at the limit means it is not reached.
  EXPECT_EQ(rb_count(d.registers, "deep"), 0u);
}

TEST(RegisterBuild, ObjectLimitKeepsWhatWasMade) {
  // The loops ask for 100 * 1100 = 110000 fields, more than the budget. Both counts stay well
  // under the 4096 iterations a single loop may unroll, so the object limit is what stops the
  // walk.
  RegBuildFixture fx(R"(
  class many extends uvm_reg_block;
    uvm_reg_field f[100][1100];
    function void build();
      for (int i = 0; i < 100; i++)
        for (int j = 0; j < 1100; j++)
          f[i][j] = uvm_reg_field::type_id::create("f");
    endfunction
  endclass
)");
  ModelBuilder b = rb_walk(fx, "many");
  EXPECT_EQ(b.stop_reason, "objects");
  // The count covers the root block as well as the fields, hence one more than the number of
  // fields below.
  EXPECT_EQ(b.object_count(), kMaxObjects + 1);
  EXPECT_EQ(b.fields.size(), kMaxObjects);
  // f[90][999] is creation number 90 * 1100 + 1000 = 100000 and must be kept; f[99][1099] is
  // number 110000 and must be missing. If kMaxObjects is changed to a value outside that range,
  // these keys have to change with it.
  EXPECT_TRUE(b.blocks[0].members.contains("f[90][999]"));
  EXPECT_FALSE(b.blocks[0].members.contains("f[99][1099]"));
}

// A register belongs to a register file in one of two ways: by being made in the file's own build,
// as `rf_a` is, or by naming the file as the second argument of configure, as `b` does.
TEST(RegisterBuild, RegisterFileScope) {
  RegBuildFixture fx(std::string(kRegClasses) + R"(
  class chan_file extends uvm_reg_file;
    my_reg a;
    function void build();
      a = my_reg::type_id::create("rf_a");
    endfunction
    function void map(uvm_reg_map mp, int offset);
      mp.add_reg(a, offset + 'h4);
    endfunction
  endclass
  class top_blk extends uvm_reg_block;
    chan_file file0;
    my_reg b;
    uvm_reg_map default_map;
    function void build();
      default_map = create_map("default_map", 0, 4, UVM_LITTLE_ENDIAN);
      file0 = chan_file::type_id::create("file0");
      file0.build();
      file0.map(default_map, 'h100);
      b = my_reg::type_id::create("b");
      b.configure(this, file0);
    endfunction
  endclass
)");
  const RegisterModel m = fx.model("top_blk");
  const ModelRegister* a = rb_reg(m, "rf_a");
  ASSERT_NE(a, nullptr);
  // The name recorded is that of the file object, "file0", not its class `chan_file`.
  EXPECT_EQ(a->regfile, "file0");
  EXPECT_EQ(rb_reg(m, "b")->regfile, "file0");
  // Only the register made in the block's own scope is the block's.
  ASSERT_EQ(m.blocks[0].registers.size(), 1u);
  // `b` stays in the block's list although configure ties it to file0: the place of creation
  // decides the list, and configure sets just the file's name.
  EXPECT_EQ(m.registers[m.blocks[0].registers[0]].name, "b");
  ASSERT_EQ(m.maps.size(), 1u);
  ASSERT_EQ(m.maps[0].entries.size(), 1u);
  // The entry is added inside `file0.map`, where `mp` stands for the caller's default_map and
  // `offset` for 'h100, so the offset is 256 + 4 = 260.
  EXPECT_EQ(rb_text(std::get<RegisterEntry>(m.maps[0].entries[0]).offset), "260");
}

// Reads the fields of registers in a finished model. The classes are 16 bits wide, apart from
// `bare`, which is 8, so the chosen positions produce an overlap, a field past the top bit and one
// of zero width.
TEST(RegisterBuild, FieldsOfRegisters) {
  RegBuildFixture fx(R"(
  class r16 extends uvm_reg;
    uvm_reg_field lo, hi;
    function new(string name = "r16"); super.new(name, 16, UVM_NO_COVERAGE); endfunction
    function void build();
      lo = uvm_reg_field::type_id::create("lo");
      lo.configure(this, 8, 0, "RW", 0, 0, 1, 1, 0);
      hi = uvm_reg_field::type_id::create("hi");
      hi.configure(this, 8, 8, "RO", 0, 0, 1, 1, 0);
    endfunction
  endclass
  class r16_mid extends r16;
    uvm_reg_field mid;
    function new(string name = "r16_mid"); super.new(name); endfunction
    function void build();
      super.build();
      mid = uvm_reg_field::type_id::create("mid");
      mid.configure(this, 8, 4, "RW", 0, 0, 1, 1, 0);
    endfunction
  endclass
  class odd16 extends r16;
    uvm_reg_field wide, empty, top;
    function new(string name = "odd16"); super.new(name); endfunction
    function void build(int at = 0);
      wide = uvm_reg_field::type_id::create("wide");
      wide.configure(this, 4, 14, "RW", 0, 0, 1, 1, 0);
      empty = uvm_reg_field::type_id::create("empty");
      empty.configure(this, 0, 3, "RW", 0, 0, 1, 1, 0);
      top = uvm_reg_field::type_id::create("top");
      top.configure(this, 2, at, "RW", 0, 0, 1, 1, 0);
    endfunction
  endclass
  class bare extends uvm_reg;
    function new(string name = "bare"); super.new(name, 8, UVM_NO_COVERAGE); endfunction
  endclass
  class top_blk extends uvm_reg_block;
    r16 plain, never; r16_mid with_mid; odd16 odd; bare b;
    function void build();
      plain = r16::type_id::create("plain");
      plain.build();
      with_mid = r16_mid::type_id::create("with_mid");
      with_mid.build();
      odd = odd16::type_id::create("odd");
      odd.build(.at(6));
      b = bare::type_id::create("b");
      b.build();
      never = r16::type_id::create("never");
    endfunction
  endclass
)");
  const RegisterModel m = fx.model("top_blk");
  // Registers follow creation order: plain, with_mid, odd, b, never. Calls below refer to them by
  // these indices.
  ASSERT_EQ(m.registers.size(), 5u);
  // Turns a register's fields into lines of "name range; note". The world is passed along with the
  // model because the fields are obtained by a separate call, not read from the register. A field
  // without a range would show "-".
  const auto fields_of = [&](std::uint32_t index) {
    std::vector<std::string> out;
    for (const ModelField& f : register_fields(fx.w, m, index)) {
      std::string line = f.name + " " + field_range_text(f).value_or("-");
      for (const auto& n : f.notes) line += "; " + n;
      out.push_back(line);
    }
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(fields_of(0), (V{"lo [7:0]", "hi [15:8]"}));
  // mid takes 8 bits from bit 4, [11:4], and so touches both lo [7:0] and hi [15:8]. Those two do
  // not touch each other, but every field taking part in an overlap is marked. They come first
  // because r16_mid's build starts with `super.build()`.
  EXPECT_EQ(fields_of(1), (V{"lo [7:0]; overlaps another field", "hi [15:8]; overlaps another field",
                             "mid [11:4]; overlaps another field"}));
  // The build call's arguments reach the fields.
  EXPECT_EQ(fields_of(2), (V{"wide [17:14]; beyond the register's width", "empty [3]; zero width", "top [7:6]"}));
  EXPECT_EQ(fields_of(3), V{});  // no build method below the base class
  EXPECT_EQ(fields_of(4), V{});  // never built
  EXPECT_EQ(fields_of(5), V{});  // no such register
  // An empty field list can mean several things. fields_skipped is false for a register whose
  // build was walked, and true both for one that was not built and for an index with no register.
  EXPECT_FALSE(fields_skipped(m, 0));
  EXPECT_TRUE(fields_skipped(m, 4));
  EXPECT_TRUE(fields_skipped(m, 9));
}

// Checks that call following ends for a method that calls itself and for a long chain, and that a
// block without a build method is still reported.
TEST(RegisterBuild, BudgetsAndMissingBuild) {
  RegBuildFixture fx(R"(
  class no_build extends uvm_reg_block;
  endclass
  class self_call extends uvm_reg_block;
    function void build();
      build();
    endfunction
  endclass
  class chain extends uvm_reg_block;
    function void build(); c1(); endfunction
    function void c1(); c2(); endfunction
    function void c2(); c3(); endfunction
    function void c3(); c4(); endfunction
    function void c4(); c5(); endfunction
    function void c5(); c6(); endfunction
    function void c6(); c7(); endfunction
    function void c7(); c8(); endfunction
    function void c8(); c9(); endfunction
    function void c9(); endfunction
  endclass
  class short_chain extends uvm_reg_block;
    function void build(); c1(); endfunction
    function void c1(); c2(); endfunction
    function void c2(); endfunction
  endclass
)");
  const RegisterModel none = fx.model("no_build");
  ASSERT_EQ(none.blocks.size(), 1u);
  // The block is kept and the note explains why it is empty, so a caller can tell this from a
  // build that makes nothing.
  EXPECT_EQ(none.blocks[0].notes, std::vector<std::string>{"no build method found"});
  // self_call would recurse without end, so it is the depth budget that makes the walk return.
  EXPECT_EQ(fx.model("self_call").stop_reason, "depth");
  // build enters c1, which leads on to c9, nine calls deep, and that exceeds the budget; the two
  // calls of short_chain do not. The exact limit lies somewhere between and is not fixed by this
  // test.
  EXPECT_EQ(fx.model("chain").stop_reason, "depth");
  EXPECT_EQ(fx.model("short_chain").stop_reason, std::nullopt);
}

TEST(RegisterBuild, ClassKindsAlongExtends) {
  RegBuildFixture fx(R"(
  class b_blk extends uvm_reg_block; endclass
  class a_blk extends b_blk; endclass
  class c_blk extends a_blk; endclass
  class plain; endclass
)");
  // The kind is found by following `extends` up to a known base class, here through a_blk and
  // b_blk to uvm_reg_block. The base class itself has a kind too, as uvm_mem shows, and a class
  // that extends nothing has none.
  EXPECT_EQ(class_kind(fx.w, fx.cls("c_blk")), "block");
  EXPECT_EQ(class_kind(fx.w, fx.cls("uvm_mem")), "memory");
  EXPECT_EQ(class_kind(fx.w, fx.cls("plain")), std::nullopt);
}

}  // namespace
}  // namespace zandrel::registers
