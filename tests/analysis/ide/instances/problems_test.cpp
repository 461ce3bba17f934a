// Connection problems of the instances written in a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>

#include <filesystem>
#include <fstream>
#include <memory>

#include "analysis/ide/instances/fixture.h"
#include "analysis/ide/loaded_folder.h"

namespace zandrel::instances {
namespace {

using testing::Snapshot;

// These lines come before each tested body, so the offsets of problems count from the start of
// this text. The modules differ in their number of ports or parameters, and mi has a conditional
// region in its header, which makes its port list incomplete.
constexpr std::string_view kProblemModules =
    "module m1(input a); endmodule\n"
    "module m2(input a, input b); endmodule\n"
    "module m3(input a, input b, input c); endmodule\n"
    "module mp #(parameter W = 1, parameter D = 2) (); endmodule\n"
    "module mi(input a\n`ifdef NOPE\n, input b\n`endif\n); endmodule\n";

// The problems of a top module whose body is `body`, written after the
// modules above.
struct Checked {
  // The snapshot must be declared before the problems: members are initialised in declaration
  // order, and the problems are computed from the finished snapshot.
  Snapshot s;
  std::vector<Problem> problems;
  explicit Checked(std::string_view body)
      : s(std::string(kProblemModules) + "module top; logic x, y, z;\n" + std::string(body) + "\nendmodule\n"),
        problems(connection_problems(s.world, s.file())) {}
};

// The spanned text is cut from unit 1's root text, so this works only for problems located in that
// file. Printing it with the message lets one string check the code, the wording and the place.
std::string render(const Checked& c) {
  std::string out;
  for (const Problem& p : c.problems) {
    out += std::string(p.code) + " " + p.message + " @" +
           c.s.text().substr(p.span.start, p.span.end - p.span.start) + "\n";
  }
  return out;
}

// Each row puts one instance in the top module and compares the full output, so an extra problem
// fails the row just as a missing one does. An empty expectation means the list must be accepted
// or left unjudged.
TEST(ConnectionProblems, Table) {
  struct Case {
    std::string_view body;
    std::string_view want;  // code, message and the spanned text, one problem a line
  };
  // A mixed list is marked at its named or wildcard side, even when that comes first, as in "m3
  // u(.*, x)". An excess list is marked at the first entry beyond the count: for m2 with x, y and
  // z that is z. Since the extra entry of "m1 u(,)" has no text, the mark falls back to the
  // opening parenthesis. Empty entries do count there, yet a trailing empty entry after named ones
  // is not mixing.
  for (const Case& c : {
           Case{"m3 u(.a(x), .a(y));", "DUPLICATE_CONNECTION The port 'a' is connected more than once @a\n"},
           Case{"mp #(.W(1), .W(2)) u();",
                "DUPLICATE_CONNECTION The parameter 'W' is connected more than once @W\n"},
           Case{"m3 u(.*, .*);", "DUPLICATE_CONNECTION '.*' is written more than once @.*\n"},
           Case{"m3 u(x, .b(y));",
                "MIXED_CONNECTIONS Ordered and named port connections cannot be mixed in one list @.\n"},
           Case{"m3 u(.*, x);",
                "MIXED_CONNECTIONS Ordered and named port connections cannot be mixed in one list @.*\n"},
           Case{"m3 u(.a(x), );", ""},
           Case{"m3 u(.a(x), .b);", ""},
           Case{"m2 u(x, y, z);", "TOO_MANY_CONNECTIONS 3 ordered port connections, but only 2 ports @z\n"},
           Case{"m1 u(x, y);", "TOO_MANY_CONNECTIONS 2 ordered port connections, but only 1 ports @y\n"},
           Case{"m1 u(,);", "TOO_MANY_CONNECTIONS 2 ordered port connections, but only 1 ports @(\n"},
           Case{"m1 u(x, (* keep *) y);",
                "TOO_MANY_CONNECTIONS 2 ordered port connections, but only 1 ports @(*\n"},
           Case{"m2 u(x, y);", ""},
           Case{"m1 u();", ""},
           Case{"m1 u( );", ""},
           Case{"m1 u((* keep *));", ""},
           Case{"mp #(1, 2, 3) u();",
                "TOO_MANY_CONNECTIONS 3 ordered parameter connections, but only 2 parameters @3\n"},
           // The header holds an ifdef region: counts are not judged.
           Case{"mi u(x, y, z);", ""},
           Case{"mi u(.a(x), .a(y));", "DUPLICATE_CONNECTION The port 'a' is connected more than once @a\n"},
           Case{"mi u(x, .a(y));",
                "MIXED_CONNECTIONS Ordered and named port connections cannot be mixed in one list @.\n"},
           // A directive inside the list: the list is not judged.
           Case{"m3 u(.a(x), .a(`__LINE__));", ""},
           // Not a design element.
           Case{"nothing u(.a(x), .a(y));", ""},
       }) {
    Checked checked(c.body);
    EXPECT_EQ(render(checked), c.want) << c.body;
    // Whatever the kind, each problem must be an error and lie in the file that was asked for.
    for (const Problem& p : checked.problems) {
      EXPECT_EQ(p.severity, Severity::Error);
      EXPECT_EQ(p.span.file, checked.s.file());
    }
  }
}

// Problems follow the instances in source order, and within an instance the parameter list comes
// before the port list. Within one list, the duplicate comes before the mixing. The connection to
// a, which mp does not have, adds no problem of its own.
TEST(ConnectionProblems, OrderAcrossInstancesAndLists) {
  Checked c(
      "mp #(.W(1), .W(2)) u1(.a(x));\n"
      "m2 u2(.b(x), .b(y), z);\n");
  EXPECT_EQ(render(c),
            "DUPLICATE_CONNECTION The parameter 'W' is connected more than once @W\n"
            "DUPLICATE_CONNECTION The port 'b' is connected more than once @b\n"
            "MIXED_CONNECTIONS Ordered and named port connections cannot be mixed in one list @.\n");
  // The spans point at the second W and the second b.
  EXPECT_EQ(c.problems[0].span.start, c.s.offset("W(2)"));
  EXPECT_EQ(c.problems[1].span.start, c.s.offset("b(y)"));
}

// Both instances refer to the same written list, so judging it once per instance would give the
// same problem twice at one place.
TEST(ConnectionProblems, SharedParameterListReportedOnce) {
  Checked c("mp #(1, 2, 3) u1(), u2();");
  EXPECT_EQ(render(c), "TOO_MANY_CONNECTIONS 3 ordered parameter connections, but only 2 parameters @3\n");
}

// The connections of u_mac repeat a and those of u_bound exceed the one port of m1, so both would
// be reported if written as plain instances. Silence here comes from how they were made, not from
// correct lists.
TEST(ConnectionProblems, MacroMadeInstancesAndBindsAreSilent) {
  Checked c(
      "`define INST(n) m3 n(.a(x), .a(y));\n"
      "`INST(u_mac)\n"
      "bind m3 m1 u_bound(x, y, z);\n");
  EXPECT_EQ(render(c), "");
}

TEST(ConnectionProblems, OnlyInstancesWrittenInTheFile) {
  testing::WorldBuilder builder;
  // The included text has to be in the store before the build, since the include is resolved while
  // the unit is built.
  builder.store->set_text("/ws/inc.svh", std::make_shared<const std::string>("m3 u_inc(.a(x), .a(y));\n"), 1);
  const world::World w = builder.build({{"/ws/top.sv", std::string(kProblemModules) +
                                                           "module top; logic x, y;\n`include \"inc.svh\"\n"
                                                           "m3 u_top(.b(x), .b(y));\nendmodule\n"}});
  const FileId top = world::unit(w, 1).root;
  const FileId inc = *w.vfs->lookup("/ws/inc.svh");
  // Both instances belong to unit 1 and both repeat a port, so the file argument alone decides
  // which one is reported. A problem's span uses that file's own offsets.
  const auto problems = connection_problems(w, top);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].message, "The port 'b' is connected more than once");
  EXPECT_EQ(problems[0].span.file, top);
  // Asked for the included file, the same unit reports the instance written there.
  const auto included = connection_problems(w, inc);
  ASSERT_EQ(included.size(), 1u);
  EXPECT_EQ(included[0].message, "The port 'a' is connected more than once");
  EXPECT_EQ(included[0].span.file, inc);
}

// A large file whose tokens are not held is read in windows of instance
// statements: the same problems at the same places, across window ends.
TEST(ConnectionProblems, WindowedReadingFindsTheSame) {
  std::string body;
  // The extra statements are spread unevenly so that window ends fall at different points within
  // them. The comment and the string with ";" and ")" would mislead a reader that looked for the
  // end of a statement in raw text instead of tokens.
  for (int k = 0; k < 60; ++k) {
    body += "m3 u" + std::to_string(k) + "(.a(x), .b(y), .c(z));\n";
    if (k % 7 == 3) body += "m3 d" + std::to_string(k) + "(.a(x),\n  /* a comment across a window's end */ .a(y));\n";
    if (k % 11 == 5) body += "mp #(1, 2, 3) p" + std::to_string(k) + "(), q" + std::to_string(k) + "();\n";
    if (k % 13 == 8) body += "m2 t" + std::to_string(k) + "(x, y, \"a string ; )\");\n";
  }
  // On disk, the modules in a file of their own (as a cell library is): the
  // store lets go of the tokens of the instances' file after the build.
  const std::filesystem::path root = std::filesystem::temp_directory_path() / "zandrel-windowed-connections";
  std::error_code ec;
  // A directory left by an earlier run that stopped before its last line is cleared first, so
  // stale files cannot join the build. The error code form keeps a failed removal from throwing.
  std::filesystem::remove_all(root, ec);
  std::filesystem::create_directories(root);
  // The stream is a temporary, so it is closed and its text written out at the end of the
  // statement, before the folder is built. The same holds for the next file.
  std::ofstream(root / "cells.sv") << kProblemModules;
  const std::string text = "module top; logic x, y, z;\n" + body + "endmodule\n";
  std::ofstream(root / "top.sv") << text;
  const world::World w = ide::testing::build_folder(root.string(), std::make_shared<vfs::Vfs>());
  const FileId file = *w.vfs->lookup((root / "top.sv").string());
  const auto shown = [&](const std::vector<Problem>& problems) {
    std::string out;
    for (const Problem& p : problems)
      out += std::string(p.code) + " " + p.message + " @" + text.substr(p.span.start, p.span.end - p.span.start) + "\n";
    return out;
  };
  const std::string expected = shown(connection_problems(w, file));
  // Below 60, k % 7 == 3 holds for 9 values (3 to 59), k % 11 == 5 for 5 (5 to 49) and k % 13 == 8
  // for 4 (8 to 47). Each p and q pair counts once, as the two share a parameter list. This keeps
  // the comparison below from passing on two empty results.
  EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 9 + 5 + 4);
  // The sizes run from smaller than one statement to larger than the whole text, which is under
  // 3,000 bytes.
  for (const std::uint32_t window : {1u, 64u, 300u, 5000u}) {
    // Tokens are dropped anew on each turn, because the windowed reading is meant for a file whose
    // tokens are not held.
    w.vfs->release_tokens(std::span<const FileId>(&file, 1));
    ASSERT_FALSE(w.vfs->holds_tokens(file));
    EXPECT_EQ(shown(connection_problems(w, file, ConnectionWindows{0, window})), expected) << window;
    // The reading must not leave the file's tokens in the store, or the memory that the windows
    // save would be taken up after all.
    EXPECT_FALSE(w.vfs->holds_tokens(file)) << window;
  }
  std::filesystem::remove_all(root, ec);
}

TEST(ConnectionProblems, CancelledSnapshotStopsEarly) {
  Snapshot s(std::string(kProblemModules) + "module top; logic x, y; m3 u(.a(x), .a(y)); endmodule\n");
  // The cancel flag is set on a copy, so the fixture's own world keeps its state. A cancelled call
  // returns an empty list, which looks the same as no problems, so a caller has to check the flag
  // before relying on it. Clearing the flag makes the same world usable again.
  world::World w = world::plain_copy(s.world);
  w.cancel = std::make_shared<std::atomic<bool>>(true);
  EXPECT_TRUE(connection_problems(w, s.file()).empty());
  w.cancel->store(false);
  EXPECT_EQ(connection_problems(w, s.file()).size(), 1u);
}

}  // namespace
}  // namespace zandrel::instances
