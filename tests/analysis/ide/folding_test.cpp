// Folding ranges: declarations and inactive code of the file's unit, runs of
// "//" comment lines, comment-marked regions, and one range per start line.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analysis/ide/ide.h"
#include "analysis/resolve/fixture.h"

namespace zandrel::ide {
namespace {

using resolve::testing::WorldBuilder;

// Ranges as "start-end" or "start-end kind".
std::vector<std::string> shown_folds(const std::vector<FoldingRange>& ranges) {
  std::vector<std::string> out;
  for (const FoldingRange& r : ranges)
    out.push_back(std::to_string(r.start_line) + "-" + std::to_string(r.end_line) + (r.kind ? " " + *r.kind : ""));
  return out;
}

// The folds of one compiled file.
std::vector<std::string> folds_of_unit(const std::string& text) {
  WorldBuilder b;
  const world::World w = b.build({{"/ws/fold.sv", text}});
  return shown_folds(folding_ranges(w, *w.vfs->lookup("/ws/fold.sv")));
}

// The folds of a file that no unit reads (only its text is known).
std::vector<std::string> folds_of_text(const std::string& text) {
  WorldBuilder b;
  const world::World w = b.build({{"/ws/top.sv", "module top; endmodule\n"}});
  const FileId file = b.store->set_text("/ws/notes.svh", std::make_shared<const std::string>(text), 1);
  return shown_folds(folding_ranges(w, file));
}

using Folds = std::vector<std::string>;

TEST(FoldingRanges, CommentRunsAndRegions) {
  struct Case {
    const char* text;
    Folds want;
  };
  const Case cases[] = {
      // Two comment lines fold; one does not; a blank line splits a run.
      {"// a\n// b\nint x;\n", {"0-1 comment"}},
      {"// a\nint x;\n", {}},
      {"// a\n\n// b\n", {}},
      // Leading white space before "//" is allowed; "/*" lines are no comment lines.
      {"int x;\n  // a\n\t// b\n/* c */\n", {"1-2 comment"}},
      // A run at the very end of the text folds, with or without a final line break.
      {"int x;\n// a\n// b", {"1-2 comment"}},
      {"int x;\n// a\n// b\n", {"1-2 comment"}},
      // CR LF line ends.
      {"// a\r\n// b\r\nint x;\r\n", {"0-1 comment"}},
      // A region (its marker lines are comment lines too, so single marker
      // lines make no run of their own).
      {"int a;\nint b;\nint c;\n// region Setup\nint d;\nint e;\nint f;\nint g;\nint h;\n// endregion\n",
       {"3-9 region"}},
      // "#region", many slashes and "regional" are markers; nesting pairs inner first.
      {"//#region outer\nint a;\n/// region inner\nint b;\n///  endregion\nint c;\n// #endregion\n",
       {"0-6 region", "2-4 region"}},
      {"// regional\nint a;\n// endregion\n", {"0-2 region"}},
      // A stray end marker is ignored; an unclosed start is dropped.
      {"// endregion\nint a;\n// region never closed\nint b;\n", {}},
      // A comment run and a region starting on one line: the longer stays,
      // of equal ones the one added first (the region, added at its end
      // marker, before the run closes).
      {"// region r\n// more\n// endregion\n", {"0-2 region"}},
      {"// region r\n// more\n// endregion\n// trailer\n", {"0-3 comment"}},
      {"// region r\n// more\nint a;\n// endregion\n", {"0-3 region"}},
  };
  for (const Case& c : cases) EXPECT_EQ(folds_of_text(c.text), c.want) << c.text;
}

TEST(FoldingRanges, DeclarationsBlocksAndInactiveCode) {
  // A realistic module: parameters, a generate block, a function, a
  // procedural block and code left out by conditional compilation.
  const std::string text =
      "// Simple FIFO with a\n"                               // 0
      "// registered output.\n"                               // 1
      "module fifo #(parameter int DEPTH = 4) (\n"            // 2
      "  input logic clk\n"                                   // 3
      ");\n"                                                  // 4
      "  function automatic int next(int p);\n"               // 5
      "    return p + 1;\n"                                   // 6
      "  endfunction\n"                                       // 7
      "  typedef enum { A, B } st_e;\n"                       // 8
      "  for (genvar i = 0; i < DEPTH; i++) begin : g_lane\n"  // 9
      "    logic q;\n"                                        // 10
      "  end\n"                                               // 11
      "`ifdef FIFO_DEBUG\n"                                   // 12
      "  initial $display(\"debug\");\n"                      // 13
      "  initial $display(\"more\");\n"                       // 14
      "`endif\n"                                              // 15
      "  always_ff @(posedge clk) begin\n"                    // 16
      "    ;\n"                                               // 17
      "  end\n"                                               // 18
      "endmodule\n"                                           // 19
      "module one_line; endmodule\n";                         // 20
  const Folds got = folds_of_unit(text);
  // The module, the function, the generate block and the procedural block
  // fold; the one-line typedef and the one-line module do not; the inactive
  // lines fold from the `ifdef line.
  EXPECT_EQ(got, (Folds{"0-1 comment", "2-19", "5-7", "9-11", "12-15", "16-18"}));
}

TEST(FoldingRanges, UnnamedGenerateBlockIsNotFolded) {
  // The invented name of an unnamed generate block marks it as not written
  // in the source: it does not fold, while a named one and a plain block do.
  const std::string text =
      "module m;\n"                     // 0
      "  if (1) begin\n"                // 1
      "    logic a;\n"                  // 2
      "  end\n"                         // 3
      "  if (1) begin : g_named\n"      // 4
      "    logic b;\n"                  // 5
      "  end\n"                         // 6
      "  initial begin\n"               // 7
      "  end\n"                         // 8
      "endmodule\n";                    // 9
  EXPECT_EQ(folds_of_unit(text), (Folds{"0-9", "4-6", "7-8"}));
}

TEST(FoldingRanges, OneRangePerStartLineTheLongest) {
  // A line that the line scan takes for a comment line ("//" after white
  // space) while a block comment closes on it and a class starts after it:
  // the class and the comment run start on one line, the longer one stays.
  const std::string comment_longer =
      "/* a\n"                          // 0
      "// b */ class c; /* c\n"         // 1: class starts; comment line
      "// d */ endclass\n"              // 2: class ends; comment line
      "// e\n"                          // 3
      "int x;\n";                       // 4
  EXPECT_EQ(folds_of_unit(comment_longer), Folds{"1-3 comment"});
  const std::string class_longer =
      "/* a\n"                          // 0
      "// b */ class c;\n"              // 1
      "// d\n"                          // 2
      "  int x;\n"                      // 3
      "endclass\n";                     // 4
  EXPECT_EQ(folds_of_unit(class_longer), Folds{"1-4"});
  // A class and inactive code starting on one line: the longer stays.
  const std::string class_and_inactive =
      "class c; `ifdef NEVER\n"         // 0
      "  int a;\n"                      // 1
      "`endif\n"                        // 2
      "endclass\n";                     // 3
  EXPECT_EQ(folds_of_unit(class_and_inactive), Folds{"0-3"});
}

TEST(FoldingRanges, NothingWithoutText) {
  WorldBuilder b;
  const world::World w = b.build({{"/ws/top.sv", "module top;\nendmodule\n"}});
  EXPECT_TRUE(folding_ranges(w, kNoFile).empty());
  EXPECT_TRUE(folding_ranges(w, 9999).empty());
  EXPECT_EQ(shown_folds(folding_ranges(w, *w.vfs->lookup("/ws/top.sv"))), Folds{"0-1"});
}

}  // namespace
}  // namespace zandrel::ide
