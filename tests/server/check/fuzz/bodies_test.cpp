// Out-of-block method bodies of a package that includes its class files,
// after edits of two of those files: an incremental update must place every
// body, prototype and call target in the file and at the line a full build
// of the same texts gives.
#include <gtest/gtest.h>

#include <fmt/ranges.h>

#include <string>

#include "analysis/ide/nav/nav.h"
#include "analysis/world/world.h"
#include "server/check/fuzz/fuzz.h"
#include "server/check/fuzz/replay_test_support.h"

namespace zandrel::fuzz {
namespace {

using zandrel::testing::ProjectCopy;

// A copy of a fuzz bench with editor steps on its files.
class BodiesBench : public ::testing::Test {
 protected:
  explicit BodiesBench(const std::string& fixture) : bench_(fixture), project_(bench_.load().project) {}

  std::string path(std::string_view relative) const { return bench_.path(relative); }
  std::string disk(std::string_view relative) const { return bench_.disk(relative); }

  FuzzStep step(std::string_view relative, std::string after) const {
    return FuzzStep{path(relative), "test", FuzzChannel::Editor, nullptr,
                    std::make_shared<const std::string>(std::move(after))};
  }

  ProjectCopy bench_;
  std::shared_ptr<const world::LoadedProject> project_;
};

// The memory bench: mem_pkg includes mem_map.svh, then mem_model.svh (extern
// prototypes, bodies after the class), then mem_seq.svh (calls on the model).
class MemBodiesBench : public BodiesBench {
 protected:
  MemBodiesBench() : BodiesBench(ZANDREL_FIXTURES "/fuzz/mem_bodies") {}

  // Every identifier of the sequence file and of the model's file.
  CompareParams params() const {
    CompareParams params;
    params.focus = {path("tb/mem_seq.svh"), path("tb/mem_model.svh")};
    params.names = {"write", "read", "get_size", "in_range", "mem_model"};
    params.root = bench_.root();
    params.seed = 11;
    params.samples = 400;
    return params;
  }

  // The model's file with lines before the class and typedefs and members
  // at its top, above the prototypes and the bodies.
  std::string model_with_members() const {
    std::string text = disk("tb/mem_model.svh");
    const std::string head = "class mem_model;\n";
    text.replace(text.find(head), head.size(),
                 "int unsigned mem_model_count = 0;\n\n" + head +
                     "  typedef enum {MEM_IDLE, MEM_BUSY} state_e;\n"
                     "  typedef mem_data_t burst_t[4];\n"
                     "  state_e state;\n"
                     "  int     latency = `MEM_ADDR_W;\n");
    return text;
  }

  // The map's file with blank lines, new members and two regions wrapped
  // in an `ifdef` that is never defined.
  std::string map_with_regions() const {
    std::string text = disk("tb/mem_map.svh");
    auto wrap = [&text](std::string_view from, std::string_view to) {
      const std::size_t start = text.find(from);
      const std::size_t end = text.find(to, start) + to.size();
      text.insert(end, "\n`endif");
      text.insert(start, "`ifdef MEM_MAP_TRACE\n");
    };
    wrap("  function bit find(", "  endfunction");
    wrap("  function string convert2string", "  endfunction");
    const std::string head = "class mem_map;\n";
    text.replace(text.find(head), head.size(),
                 "\n\n" + head + "  localparam int ADDR_BITS = `MEM_ADDR_W;\n  int unsigned hits;\n\n");
    return text;
  }

};

// The location texts of the definitions of the name that starts at the first
// occurrence of `at` in the file, plus `shift` bytes, joined by spaces.
std::string definitions_at(const world::World& world, const std::string& file, std::string_view at,
                             std::size_t shift, const std::string& root) {
  const FileId id = *world.vfs->lookup(file);
  const std::string text = *world::source_file(world, id)->text;
  const std::vector<std::string> found = location_texts(
      nav::definition(world, id, static_cast<std::uint32_t>(text.find(at) + shift)), root);
  return fmt::format("{}", fmt::join(found, " "));
}

TEST_F(MemBodiesBench, BodiesStayInTheirFileAfterEditsOfTwoIncludedFiles) {
  const std::vector<FuzzEdit> edits{{step("tb/mem_model.svh", model_with_members())},
                                    {step("tb/mem_map.svh", map_with_regions())}};
  FuzzState state = start_state(project_, {});
  for (const FuzzEdit& edit : edits) apply_step(state, edit, false);
  const world::World full = full_build(state.reference_store, project_, state.open);

  // `mem.write(` in the sequence: the prototype and the body of the
  // model's write task, 6 lines further down than on disk.
  const std::string seq = path("tb/mem_seq.svh");
  EXPECT_EQ(definitions_at(full, seq, "mem.write(", 4, bench_.root()), "tb/mem_model.svh:17:23-17:28 tb/mem_model.svh:29:17-29:22");
  EXPECT_EQ(definitions_at(state.world, seq, "mem.write(", 4, bench_.root()),
            definitions_at(full, seq, "mem.write(", 4, bench_.root()));
  EXPECT_EQ(definitions_at(state.world, seq, "mem.read(", 4, bench_.root()),
            definitions_at(full, seq, "mem.read(", 4, bench_.root()));

  EXPECT_EQ(replay_steps(project_, {}, edits, params()), std::vector<std::string>{});
  // The other order of the two edits, and both in one update.
  const std::vector<FuzzEdit> swapped{edits[1], edits[0]};
  EXPECT_EQ(replay_steps(project_, {}, swapped, params()), std::vector<std::string>{});
  const std::vector<FuzzEdit> together{{edits[0][0], edits[1][0]}};
  EXPECT_EQ(replay_steps(project_, {}, together, params()), std::vector<std::string>{});
}

// The register bench: reg_pkg includes, in order, reg_object.svh,
// reg_field.svh, reg_model.svh, reg_file.svh, mem_model.svh (the register
// and the memory both with `write` and `read` prototypes and bodies after
// the class), and reg_seq.svh (calls on both).
class RegBodiesBench : public BodiesBench {
 protected:
  RegBodiesBench() : BodiesBench(ZANDREL_FIXTURES "/fuzz/reg_bodies") {}

  // The memory's file with a variable before the class and typedefs and a
  // member at its top, above the prototypes and the bodies.
  std::string memory_with_members() const {
    std::string text = disk("tb/mem_model.svh");
    const std::string head = "class mem_model extends reg_object;\n";
    text.replace(text.find(head), head.size(),
                 "int fuzz_v166 = 166;\n" + head +
                     "  typedef enum {MEM_IDLE, MEM_BUSY} state_e;\n"
                     "  typedef reg_data_t burst_t[4];\n"
                     "  state_e state;\n");
    return text;
  }

  // The register's file, included before the memory's: blank lines, a
  // member and a constant from a macro written without its arguments at its
  // top, and two regions (one of them a body of `write`) wrapped in an
  // `ifdef` that is never defined.
  std::string register_with_regions() const {
    std::string text = disk("tb/reg_model.svh");
    auto wrap = [&text](std::string_view from, std::string_view to) {
      const std::size_t start = text.find(from);
      const std::size_t end = text.find(to, start) + to.size();
      text.insert(end, "\n`endif");
      text.insert(start, "`ifdef FUZZ_OFF\n");
    };
    wrap("function reg_model::new(", "endfunction");
    wrap("  extern function void add_field", "reg_field field);");
    const std::string head = "class reg_model extends reg_object;\n";
    text.replace(text.find(head), head.size(),
                 "\n\n" + head + "  int fuzz_v201 = 201;\n  localparam int FUZZ_P387 = `reg_record_real;\n\n");
    return text;
  }

};

TEST_F(RegBodiesBench, BodyOfTheCalledClassAfterEditsOfTwoIncludedFiles) {
  const std::vector<FuzzEdit> edits{{step("tb/mem_model.svh", memory_with_members())},
                                    {step("tb/reg_model.svh", register_with_regions())},
                                    {step("tb/reg_field.svh", disk("tb/reg_field.svh"))},
                                    {step("tb/reg_file.svh", disk("tb/reg_file.svh"))}};
  FuzzState state = start_state(project_, {});
  for (const FuzzEdit& edit : edits) apply_step(state, edit, false);
  const world::World full = full_build(state.reference_store, project_, state.open);

  const std::string seq = path("tb/reg_seq.svh");
  EXPECT_EQ(definitions_at(full, seq, "mem.write(", 4, bench_.root()),
            "tb/mem_model.svh:13:23-13:28 tb/mem_model.svh:24:17-24:22");
  for (std::string_view call : {"mem.write(", "mem.read(", "rg.write(", "rg.read("})
    EXPECT_EQ(definitions_at(state.world, seq, call, call.find('.') + 1, bench_.root()),
              definitions_at(full, seq, call, call.find('.') + 1, bench_.root()))
        << call;
}

}  // namespace
}  // namespace zandrel::fuzz
