// The compile-context report of a path (entries, order, include chains,
// choices, skip patterns) and the include queries (resolution sentences of a
// directive, the directives that include a file).
#include "analysis/ide/context/context.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace zandrel::context {
namespace {

using project::BuildInvocation;

// These tests check what is reported about a path as a whole: which units contain it, in what
// order and through which include lines, and which of them is chosen. A test adds sources to the
// store, builds a World over them and calls report, or asks the include queries directly. A saved
// choice is put into a World with restore_compile_contexts, which has to run before the report
// that should show it. Expected lines count from 0, while ordinals and places in the compile order
// count from 1.
struct ContextFixture : ::testing::Test {
  std::shared_ptr<vfs::Vfs> store = std::make_shared<vfs::Vfs>();

  FileId add(const std::string& path, std::string body) {
    return store->set_text(path, std::make_shared<const std::string>(std::move(body)), 1);
  }
  static BuildInvocation inv(std::vector<std::string> files, std::vector<std::string> dirs = {"/ws/inc"}) {
    BuildInvocation i;
    i.files = std::move(files);
    i.include_dirs = std::move(dirs);
    return i;
  }
  // The root is fixed at /ws, so a header directly in that folder can be found by the project
  // folder step of the include search. The flag passed here replaces the one in each invocation.
  World build(std::vector<BuildInvocation> invocations, bool auto_configured = false) {
    project::Project p;
    p.root = "/ws";
    if (!auto_configured) p.build_file = "/ws/.zandrel/default.build";
    for (auto& i : invocations) i.auto_configured = auto_configured;
    p.invocations = std::move(invocations);
    auto loaded = std::make_shared<const world::LoadedProject>(world::build_define_tables("/ws", std::move(p), {}));
    return world::build_uncancellable(store, loaded);
  }
  FileId id(const std::string& path) { return *store->lookup(path); }
  ContextReport report(const World& w, const std::string& path) {
    auto file = store->lookup(path);
    // A path the store does not know is passed on with the flag false and 0 in place of an id, so
    // the id has a meaning only when the flag is true.
    return compile_contexts(w, path, file.has_value(), file.value_or(0));
  }
};

TEST_F(ContextFixture, HeaderReadByManyUnitsWithAChoiceBeyondTheFirstHundred) {
  add("/ws/inc/h.svh", "localparam H = 1;\n");
  std::vector<std::string> files;
  for (int i = 0; i < 150; ++i) {
    // The padded numbers give u000 to u149, so index 119 in the list is the file u119.sv.
    files.push_back(fmt::format("/ws/u{:03}.sv", i));
    add(files.back(), fmt::format("module u{};\n`include \"h.svh\"\nendmodule\n", i));
  }
  World w = build({inv(files)});
  const FileId hdr = id("/ws/inc/h.svh");
  const auto units = world::units_containing_file(w, hdr);
  ASSERT_EQ(units.size(), 150u);
  // Index 119 is the 120th unit, outside the first 100 that the report lists. The reference is
  // made from a unit of this same World, so it can be matched again.
  select::restore_compile_contexts(w, std::vector<select::SavedChoice>{{"/ws/inc/h.svh", select::context_ref(w, units[119])}}, 1);

  const ContextReport r = report(w, "/ws/inc/h.svh");
  EXPECT_TRUE(r.known);
  EXPECT_EQ(r.uri, "file:///ws/inc/h.svh");
  EXPECT_FALSE(r.auto_configured);
  EXPECT_EQ(r.build_file, "file:///ws/.zandrel/default.build");
  EXPECT_EQ(r.choice, select::ContextState::Chosen);
  EXPECT_EQ(r.contexts_total, 150u);
  ASSERT_EQ(r.contexts.size(), 100u);
  // None of the listed entries is marked, because the chosen one lies beyond them; it is delivered
  // apart in chosen_context.
  for (const ContextEntry& e : r.contexts) EXPECT_FALSE(e.chosen);
  ASSERT_TRUE(r.chosen_context);
  EXPECT_EQ(r.chosen_context->ordinal, 120u);
  EXPECT_TRUE(r.chosen_context->chosen);
  EXPECT_EQ(r.chosen_context->root, "file:///ws/u119.sv");
  // The detail explains the chosen unit: its root includes the header on line 1.
  ASSERT_TRUE(r.detail);
  // The includes in the detail are those written in the explained file, and the header has none.
  // The line that reads the header belongs to the chain instead.
  EXPECT_TRUE(r.detail->includes.empty());

  const ContextEntry& first = r.contexts.front();
  EXPECT_EQ(first.root_role, "top");
  EXPECT_EQ(first.mode, "default");
  EXPECT_FALSE(first.is_root);
  // The pair is the root's place in the invocation and the number of files there, here the first
  // of 150.
  EXPECT_EQ(first.order, std::make_pair(1u, 150u));
  ASSERT_EQ(first.chain.size(), 1u);
  EXPECT_EQ(first.chain[0], (LineLocation{"file:///ws/u000.sv", 1}));
}

TEST_F(ContextFixture, RootEntryOrderAndTwoStepIncludeChain) {
  add("/ws/inc/leaf.svh", "localparam L = 1;\n");
  add("/ws/inc/mid.svh", "// mid\n`include \"leaf.svh\"\n");
  for (const char* name : {"a", "b", "d", "e"}) add(fmt::format("/ws/{}.sv", name), fmt::format("module {}; endmodule\n", name));
  add("/ws/c.sv", "module c;\n\n`include \"mid.svh\"\nendmodule\n");
  World w = build({inv({"/ws/a.sv", "/ws/b.sv", "/ws/c.sv", "/ws/d.sv", "/ws/e.sv"})});

  const ContextReport root = report(w, "/ws/c.sv");
  ASSERT_EQ(root.contexts.size(), 1u);
  EXPECT_TRUE(root.contexts[0].is_root);
  // c.sv is the third of five files. A root is compiled directly and not through an include, so
  // its chain is empty.
  EXPECT_EQ(root.contexts[0].order, std::make_pair(3u, 5u));
  EXPECT_TRUE(root.contexts[0].chain.empty());
  EXPECT_EQ(root.choice, select::ContextState::Default);

  const ContextReport leaf = report(w, "/ws/inc/leaf.svh");
  ASSERT_EQ(leaf.contexts.size(), 1u);
  const ContextEntry& e = leaf.contexts[0];
  EXPECT_FALSE(e.is_root);
  EXPECT_FALSE(e.chain_cut);
  // The chain runs from the root inwards: first the line in c.sv that reads mid.svh, then the line
  // in mid.svh that reads leaf.svh. The leaf itself is no link.
  EXPECT_EQ(e.chain, (std::vector<LineLocation>{{"file:///ws/c.sv", 2}, {"file:///ws/inc/mid.svh", 1}}));
}

TEST_F(ContextFixture, IncludeCycleInTheRecordsCutsTheChain) {
  add("/ws/inc/leaf.svh", "localparam L = 1;\n");
  add("/ws/inc/mid.svh", "`include \"leaf.svh\"\n");
  add("/ws/c.sv", "`include \"mid.svh\"\nmodule c; endmodule\n");
  World w = build({inv({"/ws/c.sv"})});
  const FileId leaf = id("/ws/inc/leaf.svh");
  const world::UnitId u = world::units_containing_file(w, leaf).at(0);
  // The World holds its units through pointers to const, so the test changes a copy and puts it in
  // the unit's place further down.
  world::Unit broken = world::unit(w, u);
  // Record 0 is the include of mid.svh and record 1 that of leaf.svh, whose parent is record 0.
  // Once record 0 names record 1 as its parent, a walk from the leaf goes 1, 0, 1 and has no
  // natural end.
  ASSERT_EQ(broken.includes.size(), 2u);
  // The outer record made to point back at the inner one.
  broken.includes[0].parent = 1;
  w.units[u] = std::make_shared<const world::Unit>(std::move(broken));
  const ContextEntry e = context_entry(w, u, leaf, 1, false, 0);
  // Both records are entered once, then the repeated one ends the walk. The chain built so far is
  // kept and marked as cut.
  EXPECT_TRUE(e.chain_cut);
  EXPECT_EQ(e.chain.size(), 2u);
}

TEST_F(ContextFixture, UnknownPathsSkipPatternsAndAutomaticProjects) {
  add("/ws/a.sv", "module a; endmodule\n");
  BuildInvocation i = inv({"/ws/a.sv"});
  i.skip_patterns = {"gen/*.sv", "*.v"};
  World w = build({i, inv({"/ws/a.sv"})});
  // x.sv is not in the store, so there are no units and no detail to give. The skip patterns are
  // still compared with the path, which can tell why a file takes no part.
  ContextReport r = report(w, "/ws/gen/x.sv");
  EXPECT_FALSE(r.known);
  EXPECT_EQ(r.choice, select::ContextState::Default);
  EXPECT_TRUE(r.contexts.empty());
  EXPECT_EQ(r.contexts_total, 0u);
  EXPECT_FALSE(r.detail);
  EXPECT_EQ(r.skip_matches, (std::vector<SkipMatch>{{0, "gen/*.sv"}}));

  // A saved choice for the unknown path.
  const select::ContextRef ref{"/ws/gen/x.sv", "v1-0123456789abcdef", 2, std::nullopt};
  select::restore_compile_contexts(w, std::vector<select::SavedChoice>{{"/ws/gen/x.sv", ref}}, 1);
  r = report(w, "/ws/gen/x.sv");
  EXPECT_EQ(r.choice, select::ContextState::Unavailable);
  // The lost choice is repeated from the saved reference, with the root turned into a URL.
  EXPECT_EQ(r.unavailable, (select::UnavailableContext{"file:///ws/gen/x.sv", ref.invocation_key, 2}));

  World automatic = build({inv({"/ws/a.sv"})}, true);
  const ContextReport a = report(automatic, "/ws/a.sv");
  EXPECT_TRUE(a.auto_configured);
  EXPECT_FALSE(a.build_file);
}

TEST_F(ContextFixture, SavedChoiceWhoseUnitDisappearedExplainsTheDefault) {
  add("/ws/inc/h.svh", "localparam H = 1;\n");
  add("/ws/a.sv", "module a;\n`include \"h.svh\"\nendmodule\n");
  add("/ws/b.sv", "module b;\n`include \"h.svh\"\nendmodule\n");
  World before = build({inv({"/ws/a.sv", "/ws/b.sv"})});
  const FileId hdr = id("/ws/inc/h.svh");
  // at(1) is the unit of b.sv, as the units follow the order of the files. The reference is taken
  // from one World and used in another, so it has to describe the unit by more than its index.
  const std::vector<select::SavedChoice> saved = {
      {"/ws/inc/h.svh", select::context_ref(before, world::units_containing_file(before, hdr).at(1))}};

  // b.sv stays in the store but is no longer compiled, so the saved unit has no counterpart here.
  World after = build({inv({"/ws/a.sv"})});
  select::restore_compile_contexts(after, saved, 1);
  const ContextReport r = report(after, "/ws/inc/h.svh");
  EXPECT_EQ(r.choice, select::ContextState::Unavailable);
  ASSERT_TRUE(r.unavailable);
  EXPECT_EQ(r.unavailable->root, "file:///ws/b.sv");
  ASSERT_TRUE(r.detail);
  // With the choice unavailable the detail falls back to the default unit, that of a.sv in
  // invocation 0.
  ASSERT_TRUE(r.detail->invocation);
  EXPECT_EQ(r.detail->invocation->index, 0u);
  ASSERT_EQ(r.contexts.size(), 1u);
  EXPECT_EQ(r.contexts[0].root, "file:///ws/a.sv");
}

// ---- Include queries ----

TEST_F(ContextFixture, ResolutionSentences) {
  add("/ws/d2/h.svh", "localparam H = 1;\n");
  add("/ws/own.svh", "localparam O = 1;\n");
  add("/ws/top.svh", "localparam T = 1;\n");
  add("/ws/src/near.svh", "localparam N = 1;\n");
  add("/ws/src/a.sv",
      "`include \"h.svh\"\n"
      "`include \"nothere.svh\"\n"
      "`include \"/abs/none.svh\"\n"
      "`include \"near.svh\"\n"
      "`include \"top.svh\"\n"
      "`include \"/ws/own.svh\"\n"
      "module a; endmodule\n");
  add("/ws/b.sv", "`include \"nothere.svh\"\nmodule b; endmodule\n");
  // d1 and d3 hold no file, yet they count in the sentence about a header that is not found. The
  // second invocation has a single directory, to reach the singular form.
  World w = build({inv({"/ws/src/a.sv"}, {"/ws/d1", "/ws/d2", "/ws/d3"}), inv({"/ws/b.sv"}, {"/ws/d1"})});
  const FileId a = id("/ws/src/a.sv");
  const auto text_at = [&](FileId file, std::uint32_t line) -> std::string {
    const std::string& t = *world::source_file(w, file)->text;
    std::uint32_t offset = 0;
    // Steps over one newline for each line. The file must have that many: past the last one find
    // gives npos, and npos + 1 wraps to 0, back to the start of the text.
    for (std::uint32_t l = 0; l < line; ++l) offset = static_cast<std::uint32_t>(t.find('\n', offset) + 1);
    // A position inside the included name, which the include record spans.
    const std::size_t quote = t.find('"', offset);
    const std::size_t eol = t.find('\n', offset);
    // quote + 1 is the first character of the name and quote + 2 the second. On a line without a
    // quote the search gives npos or a quote further down, neither less than eol, and the start of
    // the line is used.
    auto r = include_resolution(w, file, static_cast<std::uint32_t>(quote < eol ? quote + 2 : offset));
    return r ? r->text : "none";
  };
  // Neither /ws/src nor d1 has h.svh, so the second of the three directories supplies it.
  EXPECT_EQ(text_at(a, 0), "in include directory 2 of 3: `/ws/d2`");
  EXPECT_EQ(text_at(a, 1),
            "not found: looked in the including file's folder, 3 include directories and the project folder");
  EXPECT_EQ(text_at(a, 2), "not found (an absolute path: nothing else is searched)");
  EXPECT_EQ(text_at(a, 3), "in the folder of the including file");
  EXPECT_EQ(text_at(a, 4), "in the project folder (after the include directories)");
  EXPECT_EQ(text_at(a, 5), "an absolute path");
  EXPECT_EQ(text_at(a, 6), "none");  // no backquote on the line
  EXPECT_EQ(text_at(id("/ws/b.sv"), 0),
            "not found: looked in the including file's folder, 1 include directory and the project folder");

  const auto r = include_resolution(w, a, 10);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name, "h.svh");
  EXPECT_EQ(r->target, "/ws/d2/h.svh");
  EXPECT_EQ(r->span.file, a);
  EXPECT_FALSE(include_resolution(w, a, 3));  // on the directive word, outside the record
  EXPECT_FALSE(include_resolution(w, a, 28)->target);  // the unresolved line
}

TEST_F(ContextFixture, RecursiveIncludeIsResolvedButNotRead) {
  // The header has no guard, so its include names the very file that is being read at that moment.
  add("/ws/inc/self.svh", "localparam S = 1;\n`include \"self.svh\"\n");
  add("/ws/a.sv", "`include \"self.svh\"\nmodule a; endmodule\n");
  World w = build({inv({"/ws/a.sv"})});
  const FileId self = id("/ws/inc/self.svh");
  const std::string& t = *world::source_file(w, self)->text;
  // The query is made inside self.svh, on the inner include. The outer one in a.sv does read the
  // header and would give another sentence.
  const auto r = include_resolution(w, self, static_cast<std::uint32_t>(t.find("\"self") + 2));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "in the folder of the including file; not read here (recursive, or included too deeply)");
  // The target is given even though the file is not read a second time at this point.
  EXPECT_EQ(r->target, "/ws/inc/self.svh");
}

TEST_F(ContextFixture, IncludingFilesListsEachDirectiveOnce) {
  add("/ws/inc/h.svh", "localparam H = 1;\n");
  add("/ws/inc/mid.svh", "`include \"h.svh\"\n");
  add("/ws/a.sv", "module a;\n`include \"mid.svh\"\nendmodule\n");
  add("/ws/b.sv", "module b;\n`include \"mid.svh\"\nendmodule\n");
  add("/ws/c.sv", "`include \"h.svh\"\nmodule c; endmodule\n");
  // mid.svh is read in the units of a.sv and b.sv, so its one directive for h.svh takes effect
  // twice.
  World w = build({inv({"/ws/a.sv", "/ws/b.sv", "/ws/c.sv"})});
  const auto found = including_files(w, id("/ws/inc/h.svh"));
  // Those two readings count as one directive, which leaves mid.svh and c.sv. They stand in the
  // order in which the compile first reaches them.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].uri, "file:///ws/inc/mid.svh");
  EXPECT_EQ(found[0].range.start.line, 0u);
  EXPECT_EQ(found[1].uri, "file:///ws/c.sv");
  const auto mid = including_files(w, id("/ws/inc/mid.svh"));
  ASSERT_EQ(mid.size(), 2u);
  EXPECT_EQ(mid[0].uri, "file:///ws/a.sv");
  EXPECT_EQ(mid[1].uri, "file:///ws/b.sv");
  // c.sv is compiled as a root, and no file includes it.
  EXPECT_TRUE(including_files(w, id("/ws/c.sv")).empty());
}

}  // namespace
}  // namespace zandrel::context
