// The accesses query: which statements write or read a declaration in each
// mode, their processes, the class-handle, macro, alias and clocking rules,
// the walk's recursion guards and limits, the target record, and the fifo
// example end to end.
#include "analysis/ide/drivers/drivers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "analysis/ide/loaded_folder.h"
#include "analysis/resolve/fixture.h"
#include "analysis/ide/diagnostics/fixture.h"

namespace zandrel::drivers {
namespace {

using diagnostics::testing::Fixture;
using diagnostics::testing::Source;

// `packet` gives `core` a class whose `f` can be reached through a handle, and its own `f` is
// queried as a class field. The tests locate names by text, so a new declaration must not put an
// earlier `f;` or `packet;` into this source.
constexpr const char* kCorePkg =
    "package core_pkg;\n"
    "  typedef logic [7:0] byte_t;\n"
    "  class packet;\n"
    "    rand byte_t payload;\n"
    "    int f;\n"
    "  endclass\n"
    "endpackage\n";

// `PEEK_D` expands to the plain name `d`, so the condition in `core` refers to `d` although that
// name is not written there.
constexpr const char* kCoreMacros =
    "`define PEEK_D d\n"
    "`define BUMP(sig) sig <= sig + 1\n";

constexpr const char* kCore =
    "`include \"core_macros.svh\"\n"
    "module core\n"
    "  import core_pkg::*;\n"
    "#(parameter int W = 8) (\n"
    "  input  logic clk,\n"
    "  input  logic rst_n,\n"
    "  output logic [W-1:0] y\n"
    ");\n"
    "  logic [W-1:0] a;\n"
    "  logic [W-1:0] x;\n"
    "  int v = 3;\n"
    "  logic d, q;\n"
    "  packet h;\n"
    "  assign y = a;\n"
    "  always_ff @(posedge clk) begin\n"
    "    x += 1;\n"
    "  end\n"
    "  always @* begin\n"
    "    if (`PEEK_D) q = 1'b1;\n"
    "  end\n"
    "  initial begin\n"
    "    h.f = 1;\n"
    "    release x;\n"
    "  end\n"
    "  function automatic byte_t peek();\n"
    "    return x;\n"
    "  endfunction\n"
    "endmodule\n";

constexpr const char* kBus =
    "interface bus_if (input logic clk);\n"
    "  logic req;\n"
    "  wire ack, ack_alias;\n"
    "  alias ack_alias = ack;\n"
    "  clocking cb @(posedge clk);\n"
    "    input req_seen = req;\n"
    "  endclocking\n"
    "  modport tb (clocking cb);\n"
    "endinterface\n";

constexpr const char* kHier =
    "module leaf (input logic p);\n"
    "endmodule\n"
    "module top;\n"
    "  logic s;\n"
    "  leaf u1 (s);\n"
    "  leaf u2 (s);\n"
    "  initial begin\n"
    "    $display(u1.p);\n"
    "    $display(u2.p);\n"
    "  end\n"
    "endmodule\n";

struct DriversQuery : ::testing::Test {
  // Must stay declared before `w`, because members are initialized in declaration order and `w` is
  // built by calling `f.build`.
  Fixture f;
  world::World w = f.build({{"/ws/core_macros.svh", kCoreMacros, 0, false},
                            {"/ws/core_pkg.sv", kCorePkg},
                            {"/ws/core.sv", kCore},
                            {"/ws/bus_if.sv", kBus},
                            {"/ws/hier.sv", kHier}});

  // Turns a snippet of source into a byte offset. The first occurrence counts, so a needle must be
  // long enough not to match earlier text; `delta` then moves from the start of the needle to the
  // name inside it.
  std::uint32_t at(std::string_view path, std::string_view needle, std::uint32_t delta = 0) {
    const std::string& text = *world::source_file(w, f.file(path))->text;
    const std::size_t found = text.find(needle);
    // An ASSERT cannot be used in a function that returns a value, so a missing needle is recorded
    // as a failure and the function still returns.
    EXPECT_NE(found, std::string::npos) << needle;
    return static_cast<std::uint32_t>(found) + delta;
  }
  std::optional<Accesses> query(std::string_view path, std::string_view needle, std::uint32_t delta, bool writes) {
    return accesses(w, f.file(path), at(path, needle, delta), writes);
  }
};

// "kind/group/process/label@line" (line from 1); process "-" when absent.
std::string describe(const AccessSite& s) {
  // The stored line counts from 0, so a site whose line is 13 is rendered as `@14`.
  return std::string(s.kind) + "/" + std::string(s.group) + "/" + std::string(s.process.value_or("-")) + "/" +
         s.label + "@" + (s.line ? std::to_string(*s.line + 1) : "?");
}

// Keeps the order of the sites, so comparing the result with a list of strings checks their order
// as well as their content.
std::vector<std::string> describe(const std::vector<AccessSite>& sites) {
  std::vector<std::string> out;
  for (const AccessSite& s : sites) out.push_back(describe(s));
  return out;
}

TEST_F(DriversQuery, SitesByStatementAndMode) {
  struct Case {
    const char* path;
    const char* needle;  // the name sits at its start
    std::uint32_t delta;
    bool writes;
    std::vector<std::string> sites;
  };
  const Case cases[] = {
      // A continuous assignment writes its target and is no read of it.
      {"/ws/core.sv", "y = a", 0, true, {"continuous/writes/-/continuous@14"}},
      {"/ws/core.sv", "y = a", 0, false, {}},
      // The compound assignment counts in both modes; release is control;
      // a read in a function body outside blocks belongs to the function.
      {"/ws/core.sv", "x += 1", 0, true, {"compound/writes/always_ff/compound@16", "release/control/initial/release@23"}},
      {"/ws/core.sv", "x += 1", 0, false, {"compound/reads/always_ff/compound@16", "read/reads/function/read@26"}},
      // An initializer is a write at the declared name.
      {"/ws/core.sv", "v = 3", 0, true, {"variable initializer/writes/-/variable initializer@11"}},
      {"/ws/core.sv", "v = 3", 0, false, {}},
      // A member written through a class handle reads the handle.
      {"/ws/core.sv", "h.f", 0, false, {"read/reads/initial/read@22"}},
      {"/ws/core.sv", "h.f", 0, true, {}},
      // A macro-made reference that no statement explains reads, without process.
      {"/ws/core.sv", "d, q", 0, false, {"read/reads/-/read@19"}},
      {"/ws/core.sv", "d, q", 0, true, {}},
      // Alias and clocking sites are "other" in both modes.
      {"/ws/bus_if.sv", "ack, ack_alias", 0, true, {"alias/other/-/alias@4"}},
      {"/ws/bus_if.sv", "ack, ack_alias", 0, false, {"alias/other/-/alias@4"}},
      {"/ws/bus_if.sv", "req;", 0, true, {"clocking/other/-/clocking@6"}},
      {"/ws/bus_if.sv", "req;", 0, false, {"clocking/other/-/clocking@6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.needle) + (c.writes ? " writes" : " reads"));
    const auto answer = query(c.path, c.needle, c.delta, c.writes);
    // Having no answer differs from having no sites: reading `y` gives an answer with an empty
    // list, while a name that is not a signal gives none.
    ASSERT_TRUE(answer);
    EXPECT_EQ(describe(answer->sites), c.sites);
    EXPECT_EQ(answer->mode, c.writes ? "writes" : "reads");
    EXPECT_TRUE(answer->limits.empty());
  }
}

TEST_F(DriversQuery, TargetsAndUnsupportedNames) {
  // A use answers for its declaration.
  const auto from_use = query("/ws/core.sv", "return x", 7, true);
  // The offset 7 skips `return ` and lands on the `x` in the function body, yet the target checked
  // below is the declaration.
  ASSERT_TRUE(from_use);
  EXPECT_EQ(from_use->target.name, "x");
  EXPECT_EQ(from_use->target.kind, "variable");
  EXPECT_EQ(from_use->target.line, 9u);
  EXPECT_EQ(from_use->target.uri, "file:///ws/core.sv");

  const auto port = query("/ws/core.sv", "clk,", 0, false);
  ASSERT_TRUE(port);
  EXPECT_EQ(port->target.kind, "port of core");
  EXPECT_TRUE(port->notes.empty());

  // The note on a class field does not depend on the mode, so both are queried.
  for (const bool writes : {true, false}) {
    const auto field = query("/ws/core_pkg.sv", "f;", 0, writes);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->notes, std::vector<std::string>{std::string(kClassFieldNote)});
  }
  // A parameter, a module name and a class name are not signals.
  EXPECT_FALSE(query("/ws/core.sv", "W = 8", 0, true));
  // The line break in the needle keeps the search from stopping at `core_macros.svh` on the first
  // line, which also contains `core`.
  EXPECT_FALSE(query("/ws/core.sv", "core\n", 0, true));
  EXPECT_FALSE(query("/ws/core_pkg.sv", "packet;", 0, false));
}

TEST_F(DriversQuery, WalkThroughAnInstanceAndItsGuards) {
  const world::UnitId unit = *world::unit_of_file(w, f.file("/ws/hier.sv"));
  const ast::ItemId p = resolve::testing::find_item(w, unit, "p", ast::ItemKind::Port);
  const ast::ItemId u1 = resolve::testing::find_item(w, unit, "u1", ast::ItemKind::Instance);
  // One guard covers the four blocks below, which call `drivers_walk` directly instead of going
  // through `accesses`.
  resolve::session_guard session(w);
  {  // Entered through u1: the path through u2 reaches another instance.
     // Its read is an argument of a system task.
    DriversWalk walk(w, false);
    const auto sites = drivers_walk(walk, unit, p, "top.u1", world::ItemRef{unit, u1}, std::nullopt, 1);
    EXPECT_EQ(describe(sites), std::vector<std::string>{"argument/reads/-/argument of $display@8"});
    EXPECT_EQ(sites.front().context, "top.u1");
    // The path holds just the declarations being walked at the moment, so a finished walk must
    // have removed its own entries. A leftover one would make a later walk of the same declaration
    // and context answer nothing.
    EXPECT_TRUE(walk.path.empty());
  }
  {  // Without an instance both paths count.
    DriversWalk walk(w, false);
    EXPECT_EQ(drivers_walk(walk, unit, p, "", std::nullopt, std::nullopt, 0).size(), 2u);
  }
  {  // The same declaration in the same context on the path answers nothing;
     // another context is walked.
    DriversWalk walk(w, false);
    // Seeds the path by hand to imitate a walk that comes back to `p` while it is still being
    // walked. The entry pairs the declaration with its context, and both must match for the guard
    // to act.
    walk.path.push_back(WalkEntry{checks::declaration_key(w, unit, p), "top.u1"});
    EXPECT_TRUE(drivers_walk(walk, unit, p, "top.u1", std::nullopt, std::nullopt, 1).empty());
    // Both reads are found although the context names `u2`: without an instance argument the
    // context text alone does not filter the paths.
    EXPECT_EQ(drivers_walk(walk, unit, p, "top.u2", std::nullopt, std::nullopt, 1).size(), 2u);
  }
  {  // Too deep: "depth", and the rest of the walk goes on.
    DriversWalk walk(w, false);
    // A depth equal to `kMaxDepth` is already refused, so the largest depth that is walked is one
    // less.
    EXPECT_TRUE(drivers_walk(walk, unit, p, "deep", std::nullopt, std::nullopt, kMaxDepth).empty());
    EXPECT_EQ(walk.limits, std::vector<std::string_view>{kLimitDepth});
    EXPECT_FALSE(should_stop(walk));
    // Reuses the walk that has just recorded the depth limit, to show that the limit ended one
    // branch and not later ones.
    EXPECT_EQ(drivers_walk(walk, unit, p, "", std::nullopt, std::nullopt, 0).size(), 2u);
  }
}

TEST(DriversLimits, SiteLimitLocationAndDetail) {
  std::string text = "module wide;\n  logic s;\n  initial begin\n";
  // Each pass adds one read of `s`, so the 2500 reads exceed `kMaxSites` and the answer is cut to
  // exactly that number, with the limit reported.
  for (int i = 0; i < 2500; ++i) text += "    $display(s);\n";
  text += "  end\nendmodule\n";
  Fixture f;
  const world::World w = f.build({{"/ws/wide.sv", text}});
  const auto answer = accesses(w, f.file("/ws/wide.sv"), static_cast<std::uint32_t>(text.find("s;")), false);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->sites.size(), kMaxSites);
  EXPECT_EQ(answer->limits, std::vector<std::string_view>{kLimitSites});
  // The source line is indented by four blanks, which the detail leaves out.
  EXPECT_EQ(answer->sites.front().detail, "$display(s);");

  // A line of 206 characters (more bytes): 139 characters and an ellipsis.
  std::string accents;
  // Each character takes two bytes in UTF-8, so the line has 16 + 190 = 206 characters but 16 +
  // 380 = 396 bytes. A cut that counted bytes would end at a different place.
  for (int i = 0; i < 190; ++i) accents += "\xC3\xA9";
  const std::string line = "$display(s); // " + accents;
  const std::string long_text = "module longline;\n  logic s;\n  initial\n    " + line + "   \nendmodule\n";
  // The relative path has no URL.
  Fixture g;
  const world::World lw = g.build({{"rel/longline.sv", long_text}});
  const auto long_answer =
      accesses(lw, g.file("rel/longline.sv"), static_cast<std::uint32_t>(long_text.find("s;")), false);
  ASSERT_TRUE(long_answer);
  ASSERT_EQ(long_answer->sites.size(), 1u);
  const AccessSite& site = long_answer->sites.front();
  std::string expected = "$display(s); // ";
  // The ASCII beginning `$display(s); // ` is 16 characters long, which leaves 123 accented ones
  // to reach 139; the ellipsis makes 140.
  for (int i = 0; i < 139 - 16; ++i) expected += "\xC3\xA9";
  EXPECT_EQ(site.detail, expected + "\u2026");
  EXPECT_EQ(site.uri, "file:///");
  EXPECT_EQ(site.line, 3u);
  // Four blanks of indentation and the nine characters of `$display(` come before `s`, so the site
  // points at the name and not at the start of the statement.
  EXPECT_EQ(site.character, 13u);
}

TEST(DriversHelpers, EnclosingParenAndStatementStart) {
  const auto tokens_of = [](std::string_view text) { return lexer::lex(text, 1); };
  // Index of the token holding `name` (its first occurrence as a token).
  const auto index_of = [](const std::vector<lexer::Token>& tokens, std::string_view name, int nth = 0) {
    // `nth` is decremented only when the text matches, because `&&` skips its right side
    // otherwise. With `nth` = 1 the first match lowers it to 0 and the second is returned.
    for (std::size_t i = 0; i < tokens.size(); ++i)
      if (tokens[i].view() == name && nth-- == 0) return i;
    ADD_FAILURE() << name;
    // The type is spelled out because the lambda deduces its return type, and a plain 0 would
    // deduce `int` against the `std::size_t` returned from the loop.
    return std::size_t{0};
  };
  {
    const auto t = tokens_of("foo(a, b[c], {d, e}, (f))");
    EXPECT_EQ(enclosing_paren(t, index_of(t, "a")), 1u);
    EXPECT_EQ(enclosing_paren(t, index_of(t, "d")), 1u);  // braces are passed over
    // The square bracket ends the search with no answer, even though the whole select lies inside
    // the parentheses of `foo`.
    EXPECT_FALSE(enclosing_paren(t, index_of(t, "c")));   // inside a select
    EXPECT_EQ(enclosing_paren(t, index_of(t, "f")), index_of(t, "(", 1));
  }
  {
    const auto t = tokens_of("x = 1; y = (z)");
    EXPECT_FALSE(enclosing_paren(t, index_of(t, "y")));
    // The search backwards from `z` passes the open parenthesis and stops after the semicolon, at
    // `y`.
    EXPECT_EQ(statement_start(t, index_of(t, "z")), index_of(t, "y"));
    EXPECT_EQ(statement_start(t, index_of(t, "x")), 0u);
  }
  {
    const auto t = tokens_of("begin alias a = b; end endmodule q = r;");
    // `begin` bounds a statement just as a semicolon does, so the start is the token after it.
    EXPECT_EQ(statement_start(t, index_of(t, "b")), index_of(t, "alias"));
    EXPECT_EQ(statement_start(t, index_of(t, "q")), index_of(t, "q"));
  }
}

TEST(DriversExample, FifoCountAndFull) {
  // `canonical` resolves the `..` parts and throws if the folder does not exist. The same `root`
  // then serves for building the world and for looking up the file.
  const std::string root = std::filesystem::canonical(ZANDREL_FIXTURES "/../../examples/fifo").string();
  auto store = std::make_shared<vfs::Vfs>();
  const world::World w = ide::testing::build_folder(root, store);
  // The store starts out empty, so this lookup has to follow `build_folder`, which fills it.
  const FileId fifo = *store->lookup(root + "/rtl/sync_fifo.sv");
  const std::string& text = *world::source_file(w, fifo)->text;
  const auto on = [&](std::string_view needle, bool writes) {
    const auto answer = accesses(w, fifo, static_cast<std::uint32_t>(text.find(needle)), writes);
    EXPECT_TRUE(answer) << needle;
    return answer ? describe(answer->sites) : std::vector<std::string>{};
  };
  EXPECT_EQ(on("count;", true), (std::vector<std::string>{
                                    "nonblocking/writes/always_ff/nonblocking@31",
                                    "nonblocking/writes/always_ff/nonblocking@39",
                                    "nonblocking/writes/always_ff/nonblocking@40",
                                    "nonblocking/writes/always_ff/nonblocking@41",
                                }));
  EXPECT_EQ(on("count;", false), (std::vector<std::string>{
                                     "read/reads/-/read@23",
                                     "read/reads/-/read@24",
                                     "read/reads/always_ff/read@39",
                                     "read/reads/always_ff/read@40",
                                     "read/reads/always_ff/read@41",
                                 }));
  EXPECT_EQ(on("full,", true), std::vector<std::string>{"continuous/writes/-/continuous@23"});

  // Every variable and port of the example answers in both modes within the budget.
  std::size_t queried = 0;
  for (const world::SharedUnit& slot : w.units) {
    if (!slot || slot->kind == world::UnitKind::BuiltIn) continue;
    for (const ast::Item& item : slot->ast->items) {
      if (item.kind != ast::ItemKind::Variable && item.kind != ast::ItemKind::Port) continue;
      // Without a file or a name there is no source position to query from.
      if (item.name_span.file == 0 || item.name.empty()) continue;
      for (const bool writes : {true, false}) {
        const auto answer = accesses(w, item.name_span.file, item.name_span.start, writes);
        // A declaration without an answer is skipped and not counted as a failure, so the final
        // count is what keeps this loop from passing without having checked anything.
        if (!answer) continue;
        ++queried;
        EXPECT_EQ(std::count(answer->limits.begin(), answer->limits.end(), kLimitCandidates), 0)
            << item.name.view();
      }
    }
  }
  // `queried` counts answers per mode, so a declaration answered in both adds 2, and more than 20
  // answers need at least 11 declarations.
  EXPECT_GT(queried, 20u);
}

}  // namespace
}  // namespace zandrel::drivers
