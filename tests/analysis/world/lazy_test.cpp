// The lazily built indexes: filled once per set of units by the first
// reader, shared by plain copies, emptied when units change; the module
// choices of automatically configured projects.
#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <thread>

#include "analysis/world/world.h"

namespace zandrel::world {
namespace {

using project::BuildInvocation;

// Runs complete builds over in-memory files and checks the indexes that are computed on first
// request: module choices, instances by type name and method bodies by method name. A test stores
// texts with add, hands the returned paths to run, which compiles them as one invocation, and then
// calls an init function on the snapshot. The first such call fills a cell that later calls and
// plain copies share. Units are numbered from 1 in the order of the file list, so tests can name
// them by position.
struct LazyFixture : ::testing::Test {
  std::shared_ptr<vfs::Vfs> store = std::make_shared<vfs::Vfs>();

  std::string add(const std::string& path, std::string body) {
    store->set_text(path, std::make_shared<const std::string>(std::move(body)), 1);
    return path;
  }
  World run(std::vector<std::string> files, bool auto_configured) {
    project::Project p;
    p.root = "/ws";
    BuildInvocation inv;
    inv.files = std::move(files);
    // Module choices are made just for invocations with this flag, so the same files give an empty
    // table when it is false.
    inv.auto_configured = auto_configured;
    p.invocations.push_back(std::move(inv));
    return build_uncancellable(store,
                               std::make_shared<const LoadedProject>(build_define_tables("/ws", std::move(p), {})));
  }
  // The unit and item of the first design element of that name in the file.
  ItemRef element(const World& w, std::string_view path, std::string_view name) {
    // The map lookup throws if the name is unknown altogether; the failure below covers a name
    // that exists but not in the wanted file. Entries come in precedence order, so the first match
    // in that file is returned.
    for (const ItemRef& r : w.indexes->design_elements.at(SmallStr(name)))
      if (*unit(w, r.unit).root_path == path) return r;
    ADD_FAILURE() << "no " << name << " in " << path;
    return {};
  }
  // The span of the first name token `name` in the unit's references.
  Span first_segment(const World& w, UnitId id, std::string_view name) {
    for (const auto& ref : unit(w, id).ast->references)
      if (ref.context == ast::ContextKind::kDesignElement && ref.segments.front().text == name)
        return ref.segments.front().span;
    ADD_FAILURE() << "no reference to " << name;
    return {};
  }
};

// The port lists are picked to tell the copies apart: a is in both, b is in this one alone and clk
// is in the other alone.
constexpr const char* kWithoutClk = "module m(input a, input b); endmodule\n";
constexpr const char* kWithClk = "module m(input clk, input a); endmodule\n";

TEST_F(LazyFixture, NamedConnectionsChooseTheCopyThatHasEveryName) {
  auto m1 = add("/ws/a/m.sv", kWithoutClk);
  auto m2 = add("/ws/b/m.sv", kWithClk);
  auto top = add("/ws/top.sv",
                 "module top; wire c;\n"
                 "m u1 (.clk(c));\n"            // only the second copy has clk
                 "m u2 (c, c);\n"               // by position: no choice
                 "m u3 (.a(c)), u4 (.b(c));\n"  // one token, merged names: the first copy
                 "endmodule\n");
  World w = run({m1, m2, top}, true);
  const auto choices = init_module_choices(w);
  // The top file is third in the list passed to run.
  const UnitId top_unit = 3;
  const ItemRef with_clk = element(w, m2, "m");
  const ItemRef without_clk = element(w, m1, "m");
  // The ordinary first choice is the copy without clk.
  ASSERT_EQ(w.indexes->design_elements.at(SmallStr("m")).front(), without_clk);

  std::vector<Span> spans;
  for (const auto& ref : unit(w, top_unit).ast->references)
    if (ref.context == ast::ContextKind::kDesignElement && ref.segments.front().text == "m")
      spans.push_back(ref.segments.front().span);
  // Four instances but three references: u3 and u4 share one statement, and so one module name
  // token.
  ASSERT_EQ(spans.size(), 3u);
  // A choice is filed under the unit and the exact file range of the module name, not under the
  // instance. No entry means the ordinary first choice applies.
  auto choice = [&](const Span& s) -> std::optional<ItemRef> {
    auto it = choices->choices.find(ModuleChoiceKey{top_unit, s.file, s.start, s.end});
    if (it == choices->choices.end()) return std::nullopt;
    return it->second;
  };
  // This connection names clk, which the first copy lacks, so the choice departs from the ordinary
  // order.
  EXPECT_EQ(choice(spans[0]), with_clk);
  EXPECT_EQ(choice(spans[1]), std::nullopt);
  // The names a and b from the two instances are tested together. The copy with clk has no b,
  // which leaves the first copy.
  EXPECT_EQ(choice(spans[2]), without_clk);
  EXPECT_EQ(choices->choices.size(), 2u);
  // The same value for every later reader and for plain copies.
  EXPECT_EQ(init_module_choices(w), choices);
  EXPECT_EQ(init_module_choices(plain_copy(w)), choices);
}

TEST_F(LazyFixture, ABuildFileProjectGetsNoModuleChoices) {
  auto m1 = add("/ws/a/m.sv", kWithoutClk);
  auto m2 = add("/ws/b/m.sv", kWithClk);
  auto top = add("/ws/top.sv", "module top; wire c; m u1 (.clk(c)); endmodule\n");
  World w = run({m1, m2, top}, false);
  EXPECT_TRUE(init_module_choices(w)->choices.empty());
}

// The connection to clk would select the second copy if m were written out, as u1 shows in the
// first test. Here the name comes from expanding MOD, and no choice is recorded.
TEST_F(LazyFixture, AModuleNameFromAMacroGetsNoChoice) {
  auto m1 = add("/ws/a/m.sv", kWithoutClk);
  auto m2 = add("/ws/b/m.sv", kWithClk);
  auto top = add("/ws/top.sv", "`define MOD m\nmodule top; wire c; `MOD u1 (.clk(c)); endmodule\n");
  World w = run({m1, m2, top}, true);
  EXPECT_TRUE(init_module_choices(w)->choices.empty());
}

TEST_F(LazyFixture, InstanceIndexFilesByTheLeadingNameOfTheTypeAndSkipsBinds) {
  auto top = add("/ws/top.sv",
                 "module top; wire c;\n"
                 "fifo #(8) f1 (c);\n"
                 "fifo f2 (c);\n"
                 "ram r1 ();\n"
                 "endmodule\n"
                 "module chk; endmodule\n"
                 "bind top chk c1 ();\n");
  World w = run({top}, false);
  const auto index = init_instance_index(w);
  // Turns the entries filed under a type name into instance names, keeping their order; an unknown
  // type gives an empty list.
  auto names = [&](std::string_view type) {
    std::vector<std::string> out;
    auto it = index->instances.find(SmallStr(type));
    if (it == index->instances.end()) return out;
    for (const ItemRef& r : it->second) out.emplace_back(item(w, r.unit, r.item).name.view());
    return out;
  };
  // The parameter list of f1 is not part of the key, so both instances are found under the bare
  // type name.
  EXPECT_EQ(names("fifo"), (std::vector<std::string>{"f1", "f2"}));
  EXPECT_EQ(names("ram"), (std::vector<std::string>{"r1"}));
  EXPECT_TRUE(names("chk").empty());  // added by a bind directive
}

TEST_F(LazyFixture, MethodBodiesOutsideTheirClassAreFiledByMethodName) {
  auto top = add("/ws/pkg.sv",
                 "class c;\n"
                 "  extern function void run();\n"
                 "  function void stop(); endfunction\n"
                 "endclass\n"
                 "function void c::run(); endfunction\n");
  World w = run({top}, false);
  const auto index = init_method_body_index(w);
  ASSERT_EQ(index->bodies.count(SmallStr("run")), 1u);
  const auto& bodies = index->bodies.at(SmallStr("run"));
  // The extern prototype inside the class has the same name but is not filed, which leaves the
  // body written as c::run.
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_TRUE(item(w, bodies[0].unit, bodies[0].item).flags & ast::ItemFlags::kOutOfBlock);
  // This method has its body inside the class, so it does not belong in the index.
  EXPECT_EQ(index->bodies.count(SmallStr("stop")), 0u);
}

TEST_F(LazyFixture, TwoThreadsAskingAtOnceBuildTheInstanceIndexOnce) {
  auto top = add("/ws/top.sv", "module top; fifo f (); endmodule\n");
  World w = run({top}, false);
  std::shared_ptr<const InstanceIndex> seen[2];
  // Releases both threads together, so that their first requests are likely to overlap.
  std::barrier start(2);
  std::thread t1([&] {
    start.arrive_and_wait();
    // Each thread writes its own array element, and the array is read after both joins, so no lock
    // is needed.
    seen[0] = init_instance_index(w);
  });
  std::thread t2([&] {
    start.arrive_and_wait();
    seen[1] = init_instance_index(w);
  });
  t1.join();
  t2.join();
  ASSERT_TRUE(seen[0]);
  // Equal pointers mean both callers got the same index object.
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_TRUE(w.instance_index->filled());
  // Changing units empties the cell.
  World changed = copy_with_fresh_caches(w);
  build_indexes(changed);
  // Building the global indexes does not fill the lazy cell; the next request does. The old index
  // is still held by seen, so the inequality below cannot be upset by a reused address.
  EXPECT_FALSE(changed.instance_index->filled());
  EXPECT_NE(init_instance_index(changed), seen[0]);
}

TEST(OnceCellTest, ExactlyOneInitialiserRunsAndAFailureLetsAWaiterRetry) {
  OnceCell<int> cell;
  std::atomic<int> runs{0};
  constexpr int kThreads = 8;
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  // Zero marks a thread that got no value, since the initialiser returns 42 when it succeeds.
  std::vector<int> got(kThreads, 0);
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      try {
        got[t] = *cell.get_or_init([&]() -> std::shared_ptr<const int> {
          // The first initialiser fails after the others began to wait.
          const int run = runs.fetch_add(1);
          // The pause keeps the initialiser running while the other threads reach the cell, so
          // that they wait on it. The expected counts do not rest on this timing.
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          if (run == 0) throw std::runtime_error("first fails");
          return std::make_shared<const int>(42);
        });
      } catch (const std::runtime_error&) {
        failures.fetch_add(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  // Run 0 throws, and its caller gives up. Another caller then runs the initialiser and stores 42,
  // and the remaining ones read that value.
  EXPECT_EQ(runs.load(), 2);  // the failed one and exactly one more
  EXPECT_EQ(failures.load(), 1);
  for (int t = 0; t < kThreads; ++t)
    if (got[t] != 0) {
      EXPECT_EQ(got[t], 42);
    }
  // Seven of the eight threads have the value; the eighth received the exception.
  EXPECT_EQ(std::count(got.begin(), got.end(), 42), kThreads - 1);
  EXPECT_TRUE(cell.filled());
}

}  // namespace
}  // namespace zandrel::world
