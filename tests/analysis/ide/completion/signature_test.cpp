// Signature help over a small verification package: functions, tasks with
// output arguments and defaults, a class chain whose constructor only the
// root declares, macros with and without parameter lists. Calls are typed on
// marker lines of the analysed text (the edited variant), so one table of
// call texts covers the scan, the callee kinds and the labels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "analysis/ide/completion/completion.h"
#include "analysis/ide/diagnostics/fixture.h"

namespace zandrel::completion {
namespace {

const char* const kSignatureMacros = R"(`define sig_log(ID, MSG=1) $display(ID, MSG)
`define sig_flag 1
)";

// The qualifiers and return type shared by the package's helper functions.
const char* const kSignatureHelperHead = R"(// The head of a helper function.
function automatic int)";

const char* const kSignaturePackage = R"(`include "sig_macros.svh"
package sig_pkg;
  // Adds three numbers.
  function automatic int add3(int a, int b, int c);
    return a + b + c;
  endfunction
  task automatic t(output int r, input int x = 0);
    r = x;
  endtask
  `include "sig_helper_head.svh"
  // Doubles a value.
  twice(int x);
    return 2 * x;
  endfunction
  function automatic void emoji(string s = ")" "\xF0\x9F\x98\x80" R"(", int n);
  endfunction
  // Sends one frame; the comment sits above the qualifiers.
  function automatic
    void send_frame(ref byte data[$], const ref int n);
  endfunction
  class base;
    function new(string name, int id = 0);
    endfunction
  endclass
  class mid extends base;
  endclass
  class leaf extends mid;
    int count;
    function new(string name);
      super.new(name, 1);
    endfunction
    task run();
      // @leaf
    endtask
  endclass
endpackage
module sig_top;
  import sig_pkg::*;
  int v;
  leaf h;
  initial begin
    // @top
  end
endmodule
)";

struct SignatureTestbench : ::testing::Test {
  diagnostics::testing::Fixture f;
  world::World w = f.build({{"/ws/sig_macros.svh", kSignatureMacros, 0, false},
                            {"/ws/sig_helper_head.svh", kSignatureHelperHead, 0, false},
                            {"/ws/sig_pkg.sv", kSignaturePackage}});
  FileId file = f.file("/ws/sig_pkg.sv");
  std::string text = *world::source_file(w, file)->text;

  std::optional<SignatureHelp> typed(std::string_view marker, std::string_view prefix) {
    const std::size_t at = text.find(marker);
    EXPECT_NE(at, std::string::npos) << marker;
    return signature_help_edited(w, file, static_cast<std::uint32_t>(at), prefix);
  }
};

// "label (active n)", or "none".
std::string signature_text(const std::optional<SignatureHelp>& help) {
  if (!help) return "none";
  EXPECT_EQ(help->signatures.size(), 1u);
  EXPECT_EQ(help->signatures.front().active_parameter, help->active_parameter);
  return fmt::format("{} (active {})", help->signatures.front().label, help->active_parameter);
}

TEST_F(SignatureTestbench, CallTexts) {
  const struct {
    std::string_view marker;
    std::string_view prefix;
    std::string_view expected;
  } cases[] = {
      {"// @top", "    add3(", "add3(int a, int b, int c) (active 0)"},
      {"// @top", "    add3(1, 2, ", "add3(int a, int b, int c) (active 2)"},
      {"// @top", "    add3(add3(1, 2, 3), ", "add3(int a, int b, int c) (active 1)"},  // nested commas
      {"// @top", "    add3({v, v}, v[1:0], ", "add3(int a, int b, int c) (active 2)"},  // braces, selects
      {"// @top", "    add3(1, 2, 3, ", "add3(int a, int b, int c) (active 3)"},     // not capped
      {"// @top", "    v = add3(1, add3(", "add3(int a, int b, int c) (active 0)"},   // the inner call
      {"// @top", "    t(", "t(output int r, int x = 0) (active 0)"},
      {"// @top", "    send_frame(", "send_frame(ref byte data, const ref int n) (active 0)"},  // no unpacked dimensions
      {"// @top", "    sig_pkg::add3(1, ", "add3(int a, int b, int c) (active 1)"},
      {"// @top", "    h.run(", "run() (active 0)"},
      {"// @top", "    mid(", "new(string name, int id = 0) (active 0)"},  // a class: its (inherited) constructor
      {"// @leaf", "      super.new(name, ", "new(string name, int id = 0) (active 1)"},
      {"// @leaf", "      this.run(", "run() (active 0)"},
      {"// @top", "    `sig_log(\"ID\", ", "`sig_log(ID, MSG) (active 1)"},
      // No answer.
      {"// @top", "    add3(1, 2, 3); ", "none"},      // a later statement
      {"// @top", "    add3(v[1, ", "none"},           // an unclosed select
      {"// @top", "    add3({v, ", "none"},            // an unclosed concatenation
      {"// @top", "    v(", "none"},                   // a variable
      {"// @top", "    sig_top(", "none"},             // a module
      {"// @top", "    $display(1, ", "none"},         // a system task
      {"// @top", "    nosuch(", "none"},              // nothing of that name
      {"// @top", "    `sig_flag(", "none"},           // a macro without parameters
      {"// @top", "    `sig_nosuch(", "none"},         // an undefined macro
      {"// @top", "    (", "none"},                    // no callee before "("
      {"// @top", "    v = 1", "none"},                // no call at all
  };
  for (const auto& c : cases) EXPECT_EQ(signature_text(typed(c.marker, c.prefix)), c.expected) << c.prefix;
}

TEST_F(SignatureTestbench, ParameterOffsetsDocumentationAndMacroLabels) {
  const std::optional<SignatureHelp> task = typed("// @top", "    t(");
  ASSERT_TRUE(task);
  const SignatureInformation& s = task->signatures.front();
  ASSERT_EQ(s.parameters.size(), 2u);
  EXPECT_EQ(s.parameters[0].label, (std::pair<std::uint32_t, std::uint32_t>{2, 14}));
  EXPECT_EQ(s.parameters[1].label, (std::pair<std::uint32_t, std::uint32_t>{16, 25}));
  EXPECT_EQ(s.documentation, std::nullopt);

  // A character outside the basic plane takes two UTF-16 units.
  const std::optional<SignatureHelp> wide = typed("// @top", "    emoji(");
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->signatures.front().label, "emoji(string s = \"\U0001F600\", int n)");
  ASSERT_EQ(wide->signatures.front().parameters.size(), 2u);
  EXPECT_EQ(wide->signatures.front().parameters[0].label, (std::pair<std::uint32_t, std::uint32_t>{6, 21}));
  EXPECT_EQ(wide->signatures.front().parameters[1].label, (std::pair<std::uint32_t, std::uint32_t>{23, 28}));

  // The doc comment above the declaration, also when the name stands on a
  // later line than the declaration's start.
  EXPECT_EQ(typed("// @top", "    add3(")->signatures.front().documentation, "Adds three numbers.");
  EXPECT_EQ(typed("// @top", "    send_frame(")->signatures.front().documentation,
            "Sends one frame; the comment sits above the qualifiers.");

  // A declaration whose first words stand in another file than its name (an
  // included head): the comment is the one above the name, not the one above
  // the declaration's first word.
  const std::optional<SignatureHelp> helper = typed("// @top", "    twice(");
  ASSERT_TRUE(helper);
  EXPECT_EQ(helper->signatures.front().label, "twice(int x)");
  EXPECT_EQ(helper->signatures.front().documentation, "Doubles a value.");

  // A macro: its parameter names, no documentation.
  const std::optional<SignatureHelp> macro = typed("// @top", "    `sig_log(");
  ASSERT_TRUE(macro);
  EXPECT_EQ(macro->signatures.front().documentation, std::nullopt);
  EXPECT_EQ(macro->signatures.front().parameters.size(), 2u);
}

TEST_F(SignatureTestbench, WindowLimits) {
  // The "(" within the last 4000 bytes is found; further back it is not.
  const std::string near = "    add3(" + std::string(kSignatureWindowBytes - 12, ' ') + "1, ";
  EXPECT_EQ(signature_text(typed("// @top", near)), "add3(int a, int b, int c) (active 1)");
  const std::string far = "    add3(" + std::string(kSignatureWindowBytes, ' ') + "1, ";
  EXPECT_EQ(signature_text(typed("// @top", far)), "none");

  // Multi-byte text: the window holds the last 4000 bytes, not characters.
  const auto accented = [](std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += "\xC3\xA9";  // two bytes, one character
    return out;
  };
  EXPECT_EQ(signature_text(typed("// @top", "    add3(/*" + accented(1990) + "*/1, ")),
            "add3(int a, int b, int c) (active 1)");
  EXPECT_EQ(signature_text(typed("// @top", "    add3(/*" + accented(2000) + "*/1, ")), "none");
  // The 4000th byte from the end is the second byte of a character (the end
  // of the comment line above the call): the window starts after it.
  const std::string split = "    // r" + accented(3) + "\n    add3(/*" + accented(1991) + "*/1, ";
  ASSERT_EQ(split.size() - split.find("\n    add3("), kSignatureWindowBytes - 1);
  EXPECT_EQ(signature_text(typed("// @top", split)), "add3(int a, int b, int c) (active 1)");

  // The analysed text: right after "(" of the constructor call, and the
  // offset checks.
  const auto after = static_cast<std::uint32_t>(text.find("super.new(") + 10);
  EXPECT_EQ(signature_text(signature_help(w, file, after)), "new(string name, int id = 0) (active 0)");
  EXPECT_EQ(signature_text(signature_help(w, file, static_cast<std::uint32_t>(text.size()) + 1)), "none");
  const auto inside = static_cast<std::uint32_t>(text.find("\xF0\x9F\x98\x80") + 1);
  EXPECT_EQ(signature_text(signature_help(w, file, inside)), "none");

  // A "(" that opens the window has no callee before it.
  EXPECT_EQ(signature_text(signature_info(w, file, "(1, ", after)), "none");
  EXPECT_EQ(signature_text(signature_info(w, file, "add3(1, ", after)), "add3(int a, int b, int c) (active 1)");
}

}  // namespace
}  // namespace zandrel::completion
