// The update fuzzer's reproducer file: the written document and its reader
// with the defaults of every key.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include "server/check/test_support.h"
#include "server/check/fuzz/fuzz.h"

namespace {

using zandrel::fuzz::FuzzChannel;
using zandrel::fuzz::FuzzEdit;
using zandrel::fuzz::FuzzStep;
using zandrel::fuzz::ReproducerFile;
using zandrel::fuzz::SharedText;

SharedText reproducer_test_text(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

// Makes a null text differ from an empty one, so a comparison with "" also proves that the pointer
// is set.
std::string reproducer_text_or_null(const SharedText& text) { return text ? *text : std::string("<null>"); }

// A refused text fails the test but still returns an empty file, since ASSERT_* cannot be used in
// a function that returns a value. Callers therefore check sizes with ASSERT_* before they index
// into `edits`.
ReproducerFile reproducer_parsed(const std::string& text) {
  auto file = zandrel::fuzz::parse_reproducer(text);
  EXPECT_TRUE(file.ok()) << (file.ok() ? std::string() : file.error());
  return file.ok() ? std::move(file).value() : ReproducerFile{};
}

TEST(ReproducerReadTest, KeysTakeTheirDefaultsUnlessOfTheRightType) {
  struct Case {
    std::string text;
    std::function<void(const ReproducerFile&)> check;
  };
  // Builds a checker for the two numbers. The inner lambda copies them, as it is called after this
  // call has returned.
  const auto counts = [](std::uint64_t samples, std::uint64_t seed) {
    return [=](const ReproducerFile& file) {
      EXPECT_EQ(file.samples, samples);
      EXPECT_EQ(file.seed, seed);
    };
  };
  // Also holds for a root that is not an object: [] and "steps" read like {}, with no error.
  const auto nothing = [](const ReproducerFile& file) {
    EXPECT_TRUE(file.start_texts.empty());
    EXPECT_TRUE(file.edits.empty());
    EXPECT_TRUE(file.focus.empty());
    EXPECT_TRUE(file.names.empty());
    EXPECT_EQ(file.samples, 6u);
    EXPECT_EQ(file.seed, 0u);
  };
  // Boost.JSON gives an integer up to 2^63 - 1 as signed and a larger one, up to 2^64 - 1, as
  // unsigned; both count unless negative. 1e3 is whole but parsed as a double, so `samples` stays
  // 6. A key falls back alone: with seed -3 and samples 3, the seed becomes 0 and the 3 is kept.
  const std::vector<Case> cases = {
      {"{}", nothing},
      {"[]", nothing},
      {"\"steps\"", nothing},
      {R"({"base": [], "steps": {}, "focus": "a.sv", "names": 3})", nothing},
      {R"({"samples": -1})", counts(6, 0)},
      {R"({"samples": 2.5})", counts(6, 0)},
      {R"({"samples": 1e3})", counts(6, 0)},
      {R"({"samples": "7"})", counts(6, 0)},
      {R"({"samples": null, "seed": true})", counts(6, 0)},
      {R"({"samples": 0, "seed": 9223372036854775807})", counts(0, 9223372036854775807ULL)},
      {R"({"samples": 18446744073709551615, "seed": 18446744073709551615})",
       counts(18446744073709551615ULL, 18446744073709551615ULL)},
      {R"({"samples": 18446744073709551616})", counts(6, 0)},  // past 2^64 - 1: a double
      {R"({"seed": "7"})", counts(6, 0)},
      {R"({"seed": -3, "samples": 3})", counts(3, 0)},
      {R"({"base": {"rtl/fifo_pkg.sv": null, "rtl/fifo_if.sv": 12, "tb/tb_top.sv": "module tb_top; endmodule"}})",
       [](const ReproducerFile& file) {
         // A value that is not a string keeps its path with an empty text; the entry is neither
         // dropped nor left null.
         ASSERT_EQ(file.start_texts.size(), 3u);
         EXPECT_EQ(reproducer_text_or_null(file.start_texts.at("rtl/fifo_pkg.sv")), "");
         EXPECT_EQ(reproducer_text_or_null(file.start_texts.at("rtl/fifo_if.sv")), "");
         EXPECT_EQ(reproducer_text_or_null(file.start_texts.at("tb/tb_top.sv")), "module tb_top; endmodule");
       }},
      {R"({"focus": ["b.sv", 1, null, "a.sv", ["c.sv"], "b.sv"], "names": [{"n": 1}, "fifo_pkg", false, "wr_en"]})",
       [](const ReproducerFile& file) {
         // Elements that are not strings fall out and the rest close up, in order and with
         // duplicates kept. The nested ["c.sv"] is not unfolded.
         EXPECT_EQ(file.focus, (std::vector<std::string>{"b.sv", "a.sv", "b.sv"}));
         EXPECT_EQ(file.names, (std::vector<std::string>{"fifo_pkg", "wr_en"}));
       }},
      // A flat list of step objects: each element is one edit with no steps.
      {R"({"steps": [{"path": "a.sv", "after": "x"}, {"path": "b.sv", "channel": "Disk"}]})",
       [](const ReproducerFile& file) {
         ASSERT_EQ(file.edits.size(), 2u);
         EXPECT_TRUE(file.edits[0].empty());
         EXPECT_TRUE(file.edits[1].empty());
       }},
      {R"({"steps": [[], 7, [[1], "x"]]})",
       [](const ReproducerFile& file) {
         // Unlike `focus`, the step lists drop nothing: 7 still counts as an edit, an empty one,
         // and inside the third edit [1] and "x" each become a step made of defaults.
         ASSERT_EQ(file.edits.size(), 3u);
         EXPECT_TRUE(file.edits[0].empty());
         EXPECT_TRUE(file.edits[1].empty());
         ASSERT_EQ(file.edits[2].size(), 2u);
         for (const FuzzStep& step : file.edits[2]) {
           EXPECT_EQ(step.path, "");
           EXPECT_EQ(reproducer_text_or_null(step.after), "");
           EXPECT_EQ(step.channel, FuzzChannel::Editor);
           EXPECT_EQ(step.kind, "replayed");
           EXPECT_EQ(reproducer_text_or_null(step.before), "");
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // An ASSERT_* inside a checker returns from that checker alone, so the remaining cases still
    // run.
    c.check(reproducer_parsed(c.text));
  }
}

TEST(ReproducerReadTest, StepFieldsChannelsAndKind) {
  struct Case {
    std::string step;
    FuzzChannel channel;
    std::string path;
    std::string after;
  };
  // Channel names match by exact case, so "disk" and "CLOSE" fall back to Editor, as do values
  // that are not strings. A `kind` or `before` in the text is not taken over: the case with
  // "delete-line" and "old" still reads as "replayed" and "".
  const std::vector<Case> cases = {
      {R"({"channel": "Editor", "path": "rtl/fifo.sv", "after": "module fifo; endmodule\n"})", FuzzChannel::Editor,
       "rtl/fifo.sv", "module fifo; endmodule\n"},
      {R"({"channel": "Disk", "path": "rtl/fifo.sv"})", FuzzChannel::Disk, "rtl/fifo.sv", ""},
      {R"({"channel": "Close", "path": "C:\\proj\\fifo.sv", "after": ""})", FuzzChannel::Close, "C:\\proj\\fifo.sv",
       ""},
      {R"({"channel": "disk", "path": 4, "after": 5})", FuzzChannel::Editor, "", ""},
      {R"({"channel": "CLOSE"})", FuzzChannel::Editor, "", ""},
      {R"({"channel": 5, "kind": "delete-line", "before": "old"})", FuzzChannel::Editor, "", ""},
      {R"({"channel": ["Disk"]})", FuzzChannel::Editor, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    const ReproducerFile file = reproducer_parsed("{\"steps\": [[" + c.step + "]]}");
    ASSERT_EQ(file.edits.size(), 1u);
    ASSERT_EQ(file.edits[0].size(), 1u);
    const FuzzStep& step = file.edits[0][0];
    EXPECT_EQ(step.channel, c.channel);
    EXPECT_EQ(step.path, c.path);
    EXPECT_EQ(reproducer_text_or_null(step.after), c.after);
    EXPECT_EQ(step.kind, "replayed");
    EXPECT_EQ(reproducer_text_or_null(step.before), "");
  }
}

TEST(ReproducerReadTest, TextThatIsNotJsonNamesLineAndColumn) {
  struct Case {
    std::string text;
    std::string error;
  };
  // An incomplete text is reported one past its last character: "{" has one, so column 2. Blanks
  // after a complete document are passed over, so in "{} {}" the extra data starts at column 4.
  // The last case has a raw control character, which JSON forbids inside a string; it stands right
  // after the quote in column 23.
  const std::vector<Case> cases = {
      {"{", "incomplete JSON at line 1, column 2"},
      {"", "incomplete JSON at line 1, column 1"},
      // A broken literal is reported where it starts.
      {"{\n  \"seed\": 1,\n  \"samples\": tru\n}", "syntax error at line 3, column 14"},
      {"{} {}", "extra data at line 1, column 4"},
      // Columns count characters: the "é" is one.
      {"{\"base\": {\"é\": x}}", "syntax error at line 1, column 16"},
      {"{\"steps\": [[{\"after\": \"\x01\"}]]}", "syntax error at line 1, column 24"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto file = zandrel::fuzz::parse_reproducer(c.text);
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error(), c.error);
  }
}

// What a turn of the fuzzer on a Windows checkout could save: start texts
// under backslash paths, an edit of two steps (one through the disk), an
// empty edit, and a closed document.
ReproducerFile written_reproducer() {
  ReproducerFile file;
  file.start_texts.emplace("C:\\work\\fifo\\rtl\\fifo_pkg.sv",
                           reproducer_test_text("package fifo_pkg;\n"
                                                "  `include \"fifo_item.svh\"\n"
                                                "endpackage\n"));
  // Puts a tab, quotes, a two-byte character and a control character through the writer; JSON
  // strings hold just the two-byte one unescaped.
  file.start_texts.emplace("C:\\work\\fifo\\rtl\\fifo_item.svh",
                           reproducer_test_text("class fifo_item #(int W = 8) extends uvm_sequence_item;\n"
                                                "\t`uvm_object_param_utils(fifo_item#(W))\n"
                                                "  rand bit [W-1:0] data; // \"é\"\x01\n"
                                                "endclass\n"));
  FuzzStep edit_step;
  edit_step.path = "C:\\work\\fifo\\rtl\\fifo_item.svh";
  edit_step.kind = zandrel::fuzz::kInsertLine;
  edit_step.channel = FuzzChannel::Editor;
  edit_step.before = file.start_texts.begin()->second;
  edit_step.after = reproducer_test_text("class fifo_item;\n\tint \"q\";\nendclass\n");
  FuzzStep disk_step;
  // Forward slashes here against backslashes above: a path must come back as spelled, not
  // normalized.
  disk_step.path = "C:/work/fifo/tb/fifo_if.sv";
  disk_step.kind = zandrel::fuzz::kAddElementItem;
  disk_step.channel = FuzzChannel::Disk;
  disk_step.after = reproducer_test_text(
      "interface fifo_if(input logic clk);\n  logic wr_en;\n  modport drv(output wr_en);\nendinterface\n");
  FuzzStep close_step;
  close_step.path = "C:\\work\\fifo\\rtl\\fifo_pkg.sv";
  close_step.kind = "close";
  close_step.channel = FuzzChannel::Close;
  // Empty rather than null: the round trip dereferences the `after` of each written step.
  close_step.after = reproducer_test_text("");
  // The empty edit sits in the middle, so losing it would shift the close step to another index.
  file.edits = {FuzzEdit{edit_step, disk_step}, FuzzEdit{}, FuzzEdit{close_step}};
  file.focus = {"C:\\work\\fifo\\rtl\\fifo_item.svh", "C:/work/fifo/tb/fifo_if.sv"};
  file.names = {"fifo_item", "wr_en"};
  // Neither number is its default (6 and 0), so a lost key would show. The seed is 2^64 - 1, which
  // a signed 64-bit number cannot hold.
  file.samples = 3;
  file.seed = 18446744073709551615ULL;
  return file;
}

TEST(ReproducerWriteTest, TextMatchesTheGoldenFileAndReadsBack) {
  const ReproducerFile written = written_reproducer();
  const std::string text = zandrel::fuzz::reproducer_text(written);
  // The golden text pins the layout and escapes, which the round trip below cannot: a writer and a
  // reader with the same mistake would still agree.
  EXPECT_EQ(text, zandrel::check::fixture_text("check/golden/fuzz_reproducer.json"));
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '}');

  const ReproducerFile read = reproducer_parsed(text);
  ASSERT_EQ(read.start_texts.size(), written.start_texts.size());
  for (const auto& [path, start] : written.start_texts) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(read.start_texts.contains(path));
    EXPECT_EQ(reproducer_text_or_null(read.start_texts.at(path)), *start);
  }
  ASSERT_EQ(read.edits.size(), written.edits.size());
  for (std::size_t e = 0; e < written.edits.size(); ++e) {
    ASSERT_EQ(read.edits[e].size(), written.edits[e].size()) << "edit " << e;
    for (std::size_t s = 0; s < written.edits[e].size(); ++s) {
      const FuzzStep& want = written.edits[e][s];
      const FuzzStep& got = read.edits[e][s];
      EXPECT_EQ(got.path, want.path);
      EXPECT_EQ(got.channel, want.channel);
      EXPECT_EQ(reproducer_text_or_null(got.after), *want.after);
      EXPECT_EQ(got.kind, "replayed");
      EXPECT_EQ(reproducer_text_or_null(got.before), "");
    }
  }
  EXPECT_EQ(read.focus, written.focus);
  EXPECT_EQ(read.names, written.names);
  EXPECT_EQ(read.samples, written.samples);
  EXPECT_EQ(read.seed, written.seed);
  // Reading and writing again changes nothing but the kinds.
  ReproducerFile kinds_replayed = written;
  // `kind` is written but read back as "replayed", so the kinds are levelled before the texts are
  // compared. The first step here still has its `before` text while the one read has "", so equal
  // texts also show that `before` is not written.
  for (FuzzEdit& edit : kinds_replayed.edits)
    for (FuzzStep& step : edit) step.kind = "replayed";
  EXPECT_EQ(zandrel::fuzz::reproducer_text(read), zandrel::fuzz::reproducer_text(kinds_replayed));
}

TEST(ReproducerWriteTest, StepObjectsAndEmptyDocument) {
  FuzzStep step;
  step.path = "rtl/fifo.sv";
  step.kind = zandrel::fuzz::kDeleteLine;
  step.channel = FuzzChannel::Disk;
  step.before = reproducer_test_text("not written");
  // No `after` text: written as "".
  const boost::json::object object = zandrel::fuzz::step_to_json(step);
  // path, kind, channel and after; a written `before` would make five.
  EXPECT_EQ(object.size(), 4u);
  EXPECT_EQ(object.at("path"), "rtl/fifo.sv");
  EXPECT_EQ(object.at("kind"), "delete-line");
  EXPECT_EQ(object.at("channel"), "Disk");
  EXPECT_EQ(object.at("after"), "");

  const std::vector<FuzzEdit> edits = {FuzzEdit{}, FuzzEdit{step, step}};
  const boost::json::array steps = zandrel::fuzz::steps_to_json(edits);
  ASSERT_EQ(steps.size(), 2u);
  // An edit without steps stays as [] and equal steps are not merged, so edits and steps keep
  // their counts.
  EXPECT_TRUE(steps[0].as_array().empty());
  EXPECT_EQ(steps[1].as_array().size(), 2u);

  // The keys are written even when they have nothing to hold. 6 and 0 are also what the reader
  // takes for missing keys, so this text and "{}" read as the same file.
  EXPECT_EQ(zandrel::fuzz::reproducer_text(ReproducerFile{}),
            "{\n  \"base\": {},\n  \"focus\": [],\n  \"names\": [],\n  \"samples\": 6,\n  \"seed\": 0,\n  \"steps\": []\n}");
}

}  // namespace
