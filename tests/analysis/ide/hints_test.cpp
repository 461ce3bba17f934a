// Name hints of values written by position: the two refusals that silence a
// whole call, the pairs that are skipped, and the requested range; then the
// hints of a file range: instantiations and calls recognised through name
// resolution, the name lists of design elements and subroutines, the settings,
// cancellation, and windows over a generated corpus.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "analysis/ide/hints.h"
#include "analysis/ide/diagnostics/fixture.h"
#include "loaded_folder.h"

// The benchmark corpus generator; its definitions are compiled into this
// test program by diagnostics/clean_test.cpp.
#include "../../../bench/synthetic_project.h"

namespace zandrel::hints {
namespace {

// The hints of the list opened by the first "(" at or after byte `list_at`
// of `text`, over the names given, shown as "offset:label" texts.
std::vector<std::string> hints_of(std::string_view text, std::vector<std::string_view> names,
                                  std::uint32_t range_start = 0, std::uint32_t range_end = 0xFFFFFFFFu,
                                  std::uint32_t list_at = 0) {
  const std::vector<Token> tokens = lexer::lex(text, 1);
  std::size_t open = 0;
  while (open < tokens.size() && !(tokens[open].is(TokenKind::Punct, "(") && tokens[open].span.start >= list_at))
    ++open;
  EXPECT_LT(open, tokens.size()) << text;
  const ide::ArgumentSplit split = ide::split_arguments(tokens, open);
  EXPECT_TRUE(split.closed) << text;
  std::vector<Hint> out;
  positional_hints(tokens, range_start, range_end, split.arguments, names, out);
  std::vector<std::string> shown;
  for (const Hint& h : out) shown.push_back(std::to_string(h.offset) + ":" + h.label);
  return shown;
}

using Shown = std::vector<std::string>;

TEST(PositionalHints, LabelsEachValueWithItsFormal) {
  struct Case {
    const char* text;
    std::vector<std::string_view> names;
    Shown want;
    std::uint32_t list_at = 0;  // the list's "(" is the first at or after this byte
  };
  const Case cases[] = {
      // Plain values; offsets are those of each value's first token.
      {"send(addr + 1, data[3:0], 8'hff);", {"addr", "data", "mask"},
       {"5:addr:", "15:data:", "26:mask:"}},
      // A value that is the formal's own name alone gets none; a longer one does.
      {"send(addr, data.x, mask);", {"addr", "data", "mask"}, {"11:data:"}},
      // Values beyond the last formal get none; formals beyond the last value neither.
      {"f(1, 2, 3);", {"a", "b"}, {"2:a:", "5:b:"}},
      {"f(1);", {"a", "b"}, {"2:a:"}},
      // An empty value and an empty name are skipped, the rest still paired.
      {"f(1, , 3);", {"a", "b", "c"}, {"2:a:", "7:c:"}},
      {"f(1, 2, 3);", {"a", "", "c"}, {"2:a:", "8:c:"}},
      // Instantiation with ordered ports, the value an expression.
      {"fifo #(8) u_fifo (clk, rst_n, {a, b});", {"clk", "rst_n", "din"}, {"30:din:"}, 10},
      // Any value holding a macro use or a directive: nothing for the call.
      {"send(addr, `WIDTH, mask);", {"addr", "data", "mask"}, {}},
      {"send(1, f(`W), 3);", {"a", "b", "c"}, {}},
      // Any value starting with "." or ".*": nothing for the call, also for
      // the values written before it.
      {"pipe u (clk_i, .d(x));", {"clk", "d"}, {}},
      {"pipe u (a, .*);", {"clk", "d"}, {}},
      // A "." further inside a value is no named binding.
      {"f(s.a, 2);", {"x", "y"}, {"2:x:", "7:y:"}},
      // Nothing written: nothing to label.
      {"f();", {"a"}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(hints_of(c.text, c.names, 0, 0xFFFFFFFFu, c.list_at), c.want) << c.text;
}

TEST(PositionalHints, OnlyWithinTheRequestedRangeBothEndsIncluded) {
  const std::string text = "send(aa, bb, cc, dd);";  // values at 5, 9, 13 and 17
  const std::vector<std::string_view> names{"w", "x", "y", "z"};
  EXPECT_EQ(hints_of(text, names, 9, 13), (Shown{"9:x:", "13:y:"}));
  EXPECT_EQ(hints_of(text, names, 10, 12), Shown{});
  EXPECT_EQ(hints_of(text, names, 17, 17), Shown{"17:z:"});
}

// ---- Hints of a file range ----

const char* const kHintElements =
    "module fifo #(parameter int WIDTH = 4, parameter int DEPTH = 2) (input logic clk, input logic rst);\n"
    "  parameter int BODY = 1;\n"
    "  localparam int LOCAL = 2;\n"
    "endmodule\n"
    "module old_style (a, b);\n"
    "  input a;\n"
    "  input b;\n"
    "endmodule\n"
    "module body_params;\n"
    "  parameter int P = 1;\n"
    "  localparam int L = 2;\n"
    "  parameter int Q = 3;\n"
    "endmodule\n"
    "interface leaf_if #(int W = 1) (input logic a, input logic b);\n"
    "  modport mp (input a);\n"
    "endinterface\n";

const char* const kHintPackage =
    "package util_pkg;\n"
    "  function automatic int f(int a, int b); return a + b; endfunction\n"
    "  function automatic int g(int a); return a; endfunction\n"
    "  task automatic t(input int a, input int b); endtask\n"
    "  class pkt;\n"
    "    function new(int len, int kind); endfunction\n"
    "  endclass\n"
    "  class big_pkt extends pkt;\n"
    "    function new();\n"
    "      super.new(4, 1);\n"
    "    endfunction\n"
    "  endclass\n"
    "endpackage\n";

// Line numbers (from 1) matter: the expectations name them.
const char* const kHintTop =
    "`define VAL 3\n"                                       // 1
    "module top;\n"                                         // 2
    "  import util_pkg::*;\n"                               // 3
    "  logic clk, rst, x, y, z;\n"                          // 4
    "  int r;\n"                                            // 5
    "  pkt p;\n"                                            // 6
    "  fifo #(8, 16, 32) u1 (clk, rst);\n"                  // 7
    "  fifo #(.WIDTH(8), .DEPTH(16)) u2 (.clk(clk), .rst(rst));\n"  // 8
    "  fifo #(8, 16) u3 (.clk(clk), rst);\n"                // 9
    "  fifo u4 (.*);\n"                                     // 10
    "  old_style u5 (x, y);\n"                              // 11
    "  body_params #(5, 6) u6 ();\n"                        // 12
    "  leaf_if u7[3:0] (x, y);\n"                           // 13
    "  leaf_if #(2) u8 (x, z), u9 (y, x);\n"                // 14
    "  initial begin\n"                                     // 15
    "    r = f(x, y);\n"                                    // 16
    "    r = g(x);\n"                                       // 17
    "    r = f(`VAL, y);\n"                                 // 18
    "    t(z, f(r, 2));\n"                                  // 19
    "    p = new(4, 1);\n"                                  // 20
    "  end\n"                                               // 21
    "endmodule\n";                                          // 22

struct InlayHintsOfDesign : ::testing::Test {
  diagnostics::testing::Fixture f;
  world::World w = f.build({{"/ws/elements.sv", kHintElements},
                            {"/ws/util_pkg.sv", kHintPackage},
                            {"/ws/top.sv", kHintTop}});
  const std::string top = kHintTop;

  // "L<line>:<label><value text>" of each hint of top.sv.
  Shown shown(const world::World& in, std::uint32_t start = 0, std::uint32_t end = 0xFFFFFFFFu,
              const HintSettings& settings = {}) {
    Shown out;
    for (const Hint& h : inlay_hints(in, f.file("/ws/top.sv"), start, end, settings)) {
      const auto line = 1 + std::count(top.begin(), top.begin() + h.offset, '\n');
      std::size_t stop = h.offset + 1;
      while (stop < top.size() && (std::isalnum(static_cast<unsigned char>(top[stop])) || top[stop] == '_')) ++stop;
      out.push_back("L" + std::to_string(line) + ":" + h.label + top.substr(h.offset, stop - h.offset));
    }
    return out;
  }
  std::uint32_t offset_of(std::string_view needle) const { return static_cast<std::uint32_t>(top.find(needle)); }
};

TEST_F(InlayHintsOfDesign, PositionalValuesOfInstancesAndCalls) {
  EXPECT_EQ(shown(w), (Shown{
                          "L7:WIDTH:8", "L7:DEPTH:16",  // 32 has no header parameter; clk and rst match their ports
                          "L9:WIDTH:8", "L9:DEPTH:16",  // mixed connections: no port hints
                          "L12:P:5", "L12:Q:6",         // no header list: body parameters, localparams left out
                          "L13:a:x", "L13:b:y",         // an instance array
                          "L14:W:2", "L14:a:x", "L14:b:z", "L14:a:y", "L14:b:x",  // two instances of one statement
                          "L16:a:x", "L16:b:y",         // g(x) and the macro argument give none
                          "L19:a:z", "L19:b:f", "L19:a:r", "L19:b:2",  // a call inside an argument too
                      }));
}

TEST_F(InlayHintsOfDesign, RangeSettingsAndCancellation) {
  // Values starting before the range are left out though their list was read.
  EXPECT_EQ(shown(w, offset_of("16, 32"), offset_of("  fifo #(.WIDTH")), (Shown{"L7:DEPTH:16"}));
  // Both ends of the range count.
  EXPECT_EQ(shown(w, offset_of("x, y);\n    r = g"), offset_of("y);\n    r = g")), (Shown{"L16:a:x", "L16:b:y"}));

  HintSettings no_parameters;
  no_parameters.parameters = false;
  const Shown ports_and_calls = shown(w, 0, 0xFFFFFFFFu, no_parameters);
  EXPECT_EQ(std::count_if(ports_and_calls.begin(), ports_and_calls.end(),
                          [](const std::string& s) { return s.starts_with("L14:"); }),
            4);
  EXPECT_EQ(std::find(ports_and_calls.begin(), ports_and_calls.end(), "L7:WIDTH:8"), ports_and_calls.end());

  HintSettings only_arguments;
  only_arguments.ports = only_arguments.parameters = false;
  EXPECT_EQ(shown(w, offset_of("  initial"), offset_of("  end"), only_arguments),
            (Shown{"L16:a:x", "L16:b:y", "L19:a:z", "L19:b:f", "L19:a:r", "L19:b:2"}));
  HintSettings none;
  none.ports = none.parameters = none.arguments = false;
  EXPECT_TRUE(shown(w, 0, 0xFFFFFFFFu, none).empty());

  world::World cancelled = world::plain_copy(w);
  cancelled.cancel = std::make_shared<std::atomic<bool>>(true);
  EXPECT_TRUE(shown(cancelled).empty());
  // A constructor called through super; the plain "new" of top.sv has no
  // reference site to recognise it by.
  const std::string package = kHintPackage;
  EXPECT_EQ(inlay_hints(w, f.file("/ws/util_pkg.sv"), 0, 0xFFFFFFFFu, {}),
            (std::vector<Hint>{{static_cast<std::uint32_t>(package.find("4, 1")), "len:"},
                               {static_cast<std::uint32_t>(package.find("1);")), "kind:"}}));
}

// A header that imports packages before its parameter and port lists: the
// imports end with ";" inside the header, which must not end it early.
TEST(InlayHintsOfHeaders, PackageImportsInTheHeaderKeepThePortNames) {
  diagnostics::testing::Fixture f;
  const std::string pkgs =
      "package cfg_pkg;\n"
      "  parameter int DEPTH = 4;\n"
      "  typedef logic [7:0] word_t;\n"
      "endpackage\n"
      "package dbg_pkg;\n"
      "  parameter bit TRACE = 0;\n"
      "endpackage\n";
  const std::string fifo =
      "module sync_fifo\n"
      "  import cfg_pkg::*;\n"
      "  import dbg_pkg::TRACE;\n"
      "#(parameter int unsigned Depth = DEPTH)\n"
      "(input logic clk, input word_t wdata, output logic full);\n"
      "  localparam int AW = $clog2(Depth);\n"
      "endmodule\n";
  const std::string top =
      "module top;\n"
      "  logic clk, f;\n"
      "  logic [7:0] d;\n"
      "  sync_fifo #(16) u0 (clk, d, f);\n"
      "endmodule\n";
  const world::World w = f.build({{"/ws/pkgs.sv", pkgs}, {"/ws/fifo.sv", fifo}, {"/ws/top.sv", top}});
  Shown shown;
  for (const Hint& h : inlay_hints(w, f.file("/ws/top.sv"), 0, 0xFFFFFFFFu, {}))
    shown.push_back(h.label + top.substr(h.offset, top.find_first_of(",)", h.offset) - h.offset));
  // clk is connected to its own name and needs no hint.
  EXPECT_EQ(shown, (Shown{"Depth:16", "wdata:d", "full:f"}));
}

// Checks that the hints of the whole file equal the union of the hints of
// its 200-line windows; answers the number of hints.
std::size_t check_hint_windows(const world::World& w, FileId file) {
  const auto source = world::source_file(w, file);
  if (!source || !source->text) return 0;
  const std::vector<Hint> whole = inlay_hints(w, file, 0, static_cast<std::uint32_t>(source->text->size()), {});
  const span::LineIndex& index = world::init_line_index(*source);
  std::set<std::pair<std::uint32_t, std::string>> from_windows;
  for (std::uint32_t line = 0; line < index.line_count(); line += 200) {
    const std::uint32_t start = index.line_starts[line];
    const std::uint32_t end = line + 200 < index.line_count() ? index.line_starts[line + 200] - 1
                                                              : static_cast<std::uint32_t>(source->text->size());
    for (const Hint& h : inlay_hints(w, file, start, end, {})) {
      EXPECT_GE(h.offset, start);
      EXPECT_LE(h.offset, end);
      from_windows.emplace(h.offset, h.label);
    }
  }
  std::set<std::pair<std::uint32_t, std::string>> from_whole;
  for (const Hint& h : whole) from_whole.emplace(h.offset, h.label);
  EXPECT_EQ(from_whole.size(), whole.size()) << w.vfs->path(file);
  EXPECT_EQ(from_windows, from_whole) << w.vfs->path(file);
  EXPECT_TRUE(
      std::is_sorted(whole.begin(), whole.end(), [](const Hint& a, const Hint& b) { return a.offset < b.offset; }));
  return whole.size();
}

TEST(InlayHintsOfCorpus, WholeFileEqualsTheUnionOfItsWindows) {
  namespace fs = std::filesystem;
  const std::string root = (fs::temp_directory_path() / "zandrel-inlay-hints-corpus").string();
  std::error_code ec;
  fs::remove_all(root, ec);
  bench::SyntheticOptions options;
  options.min_lines = 6000;
  options.seed = 5;
  ASSERT_TRUE(bench::write_project(bench::generate_project(options), root));
  const world::World w = ide::testing::build_folder(root, std::make_shared<vfs::Vfs>());
  std::size_t files = 0;
  for (const FileId file : world::compiled_files(w)) {
    if (world::is_builtin_path(w.vfs->path(file))) continue;
    check_hint_windows(w, file);
    ++files;
  }
  EXPECT_GT(files, 10u);
  fs::remove_all(root, ec);
}

// The corpus connects by name; a long top of positional instantiations and
// calls (about 8,000 lines) gives hints in every window.
TEST(InlayHintsOfCorpus, LongPositionalTopEqualsTheUnionOfItsWindows) {
  std::string body = "`define VAL 3\nmodule top;\n  import util_pkg::*;\n  logic clk, rst, x, y, z;\n  int r;\n";
  for (int k = 0; k < 600; ++k) {
    const std::string n = std::to_string(k);
    body += "  fifo #(8, 16) a" + n + " (x, y);\n  fifo #(.WIDTH(8)) b" + n + " (.clk(x), .rst(y));\n";
    body += "  leaf_if #(2) c" + n + "[1:0] (x, z), d" + n + " (y, x);\n  body_params #(" + n + ", 6) e" + n +
            " ();\n";
    body += "  initial begin\n    r = f(x,\n          y);\n    t(z, f(r, " + n + "));\n    r = g(x);\n  end\n";
  }
  body += "endmodule\n";
  diagnostics::testing::Fixture f;
  const world::World w =
      f.build({{"/ws/elements.sv", kHintElements}, {"/ws/util_pkg.sv", kHintPackage}, {"/ws/top.sv", body}});
  EXPECT_EQ(check_hint_windows(w, f.file("/ws/top.sv")), 600u * 17);
}

}  // namespace
}  // namespace zandrel::hints
