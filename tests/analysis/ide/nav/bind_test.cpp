// Bind directives, upward hierarchical names and `$root` paths through the
// navigation features: what each name of a bind (its target, the bound
// element's ports and parameters, the names in its connections) denotes for
// definition, hover and semantic tokens; the references and rename edits of
// the declarations they name; the renames refused for a `.*` connection;
// completion inside a bind's connection list; and a fixture without problems.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "analysis/ide/completion/completion.h"
#include "analysis/ide/hover/hover.h"
#include "analysis/ide/nav/bind_fixture.h"
#include "analysis/ide/nav/nav.h"
#include "analysis/ide/reference.h"
#include "analysis/ide/semantic_tokens.h"

namespace zandrel::nav {
namespace {

using testing::BindProject;
using Names = std::vector<std::string>;

// A place in the fixture: `delta` bytes into occurrence `nth` of `needle`.
struct BindAt {
  const char* path;
  const char* needle;
  std::uint32_t delta = 0;
  int nth = 0;
};

// The name at `a` goes to `definition`, its hover shows `hover` (unless
// empty), and it is coloured as its declaration is.
void expect_denotes(testing::BindProjectBase& p, const BindAt& a, const std::string& definition_place,
                    const std::string& hover_part) {
  const world::World& w = p.w;
  SCOPED_TRACE(std::string(a.path) + " " + a.needle + " +" + std::to_string(a.delta) + " #" + std::to_string(a.nth));
  const FileId file = p.f.file(a.path);
  const std::uint32_t offset = p.at(a.path, a.needle, a.delta, a.nth);
  EXPECT_EQ(p.places(definition(w, file, offset)), Names{definition_place});
  if (!hover_part.empty()) {
    const auto shown = hover::hover(w, file, offset);
    ASSERT_TRUE(shown);
    EXPECT_NE(shown->text.find(hover_part), std::string::npos) << shown->text;
  }
  const auto declared = ide::declaration_at(w, file, offset);
  ASSERT_TRUE(declared);
  const auto* item = std::get_if<world::ItemRef>(&*declared);
  ASSERT_NE(item, nullptr);
  const auto expected = ide::semantic_token_type(w, item->unit, item->item);
  const std::string t = p.text(a.path);
  std::size_t start = offset;
  while (start > 0 && (std::isalnum(static_cast<unsigned char>(t[start - 1])) || t[start - 1] == '_')) --start;
  const span::LineIndex lines = span::line_index(t);
  const span::Position at = span::position_at(lines, t, static_cast<std::uint32_t>(start));
  std::optional<ide::AbsoluteToken> token;
  for (const ide::AbsoluteToken& x : ide::decode_semantic_tokens(ide::semantic_tokens(w, file)))
    if (x.line == at.line && x.character == at.character) token = x;
  ASSERT_TRUE(token && expected);
  EXPECT_EQ(token->type, static_cast<std::uint32_t>(expected->type));
  EXPECT_NE(token->type, static_cast<std::uint32_t>(ide::TokenType::EnumMember));
}

TEST_F(BindProject, EachNameDenotesItsDeclaration) {
  struct Row {
    BindAt at;
    std::string definition;
    std::string hover;  // a part of the hover text; empty: not checked
  } rows[] = {
      // The target of a bind and the bound element's port, not the enum item
      // `mip` the directive's scope imports.
      {{"/ws/dv/binds.sv", "bind core", 5}, "rtl/core.sv:1:8 core", "module core"},
      {{"/ws/dv/binds.sv", ".mip(", 1}, "dv/checker_m.sv:3:22 mip", "input logic [31:0] mip"},
      {{"/ws/dv/binds.sv", ".st(", 1}, "dv/checker_m.sv:4:22 st", ""},
      // The connections name the target's instances and signals.
      {{"/ws/dv/binds.sv", "cs_registers_i.mip"}, "rtl/core.sv:7:16 cs_registers_i", ""},
      {{"/ws/dv/binds.sv", "cs_registers_i.mip", 15}, "rtl/cs_registers.sv:5:16 mip", "logic [31:0] mip"},
      {{"/ws/dv/binds.sv", "u_ctrl.state", 7}, "rtl/ctrl.sv:8:11 state", ""},
      {{"/ws/dv/binds.sv", ".clk_i(clk_i)", 7}, "rtl/core.sv:2:15 clk_i", ""},
      // `.P` is ctrl_sva's parameter, the value P ctrl's, not core_binds'.
      {{"/ws/dv/binds.sv", ".P(P)", 1}, "dv/ctrl_sva.sv:2:17 P", ""},
      {{"/ws/dv/binds.sv", ".P(P)", 3}, "rtl/ctrl.sv:2:17 P", "parameter int P = 4"},
      {{"/ws/dv/binds.sv", ".state(state)", 7}, "rtl/ctrl.sv:8:11 state", ""},
      {{"/ws/dv/binds.sv", "rst_sva u_rst"}, "dv/rst_sva.sv:1:8 rst_sva", ""},
      // A target written as an instance path, and its connections.
      {{"/ws/tb/tb.sv", "bind tb.u_dut", 5}, "tb/tb.sv:2:8 tb", ""},
      {{"/ws/tb/tb.sv", "bind tb.u_dut", 8}, "tb/tb.sv:6:8 u_dut", ""},
      {{"/ws/tb/tb.sv", "cs_registers_i.mip", 15}, "rtl/cs_registers.sv:5:16 mip", ""},
      // `$root` paths, one written through a macro argument.
      {{"/ws/tb/tb.sv", "$root.tb", 6}, "tb/tb.sv:2:8 tb", ""},
      {{"/ws/tb/tb.sv", "u_trc.retire", 6}, "rtl/trace_mon.sv:2:9 retire", "event retire"},
      {{"/ws/tb/tb.sv", "u_trc.retire", 6, 1}, "rtl/trace_mon.sv:2:9 retire", ""},
      // An upward name: u_ctrl is trace_mon's sibling in core.
      {{"/ws/rtl/trace_mon.sv", "u_ctrl.state"}, "rtl/core.sv:6:17 u_ctrl", "ctrl"},
      {{"/ws/rtl/trace_mon.sv", "u_ctrl.state", 7}, "rtl/ctrl.sv:8:11 state", "state_e state"},
  };
  for (const Row& row : rows) expect_denotes(*this, row.at, row.definition, row.hover);
}

TEST_F(BindProject, ReferencesReachBindsUpwardAndRootedPaths) {
  struct Row {
    BindAt at;
    Names sites;
  } rows[] = {
      // The enum item is named nowhere: the bind's `.mip` is a port.
      {{"/ws/rtl/core_pkg.sv", "mip"}, {"rtl/core_pkg.sv:3:5 mip"}},
      {{"/ws/dv/checker_m.sv", "mip"},
       {"dv/binds.sv:7:6 mip", "dv/checker_m.sv:3:22 mip", "dv/checker_m.sv:6:74 mip", "tb/tb.sv:7:55 mip"}},
      {{"/ws/rtl/cs_registers.sv", "mip"},
       {"dv/binds.sv:7:25 mip", "rtl/cs_registers.sv:5:16 mip", "rtl/cs_registers.sv:6:30 mip",
        "tb/tb.sv:7:74 mip"}},
      {{"/ws/rtl/ctrl.sv", "state;"},
       {"dv/binds.sv:8:16 state", "dv/binds.sv:10:68 state", "rtl/ctrl.sv:8:11 state", "rtl/ctrl.sv:10:17 state",
        "rtl/ctrl.sv:11:21 state", "rtl/trace_mon.sv:5:16 state", "tb/tb.sv:7:91 state"}},
      {{"/ws/rtl/core.sv", "core"},
       {"dv/binds.sv:5:8 core", "dv/binds.sv:11:8 core", "rtl/core.sv:1:8 core", "rtl/core.sv:9:13 core",
        "tb/tb.sv:6:3 core"}},
      {{"/ws/rtl/ctrl.sv", "P ="},
       {"dv/binds.sv:10:27 P", "rtl/core.sv:6:11 P", "rtl/ctrl.sv:2:17 P", "rtl/ctrl.sv:11:14 P"}},
      {{"/ws/dv/binds.sv", "P ="}, {"dv/binds.sv:3:18 P"}},
      {{"/ws/rtl/trace_mon.sv", "retire"},
       {"rtl/trace_mon.sv:2:9 retire", "rtl/trace_mon.sv:5:34 retire", "tb/tb.sv:12:29 retire",
        "tb/tb.sv:13:32 retire", "tb/tb.sv:14:22 retire"}},
      {{"/ws/rtl/core.sv", "u_ctrl"},
       {"dv/binds.sv:8:9 u_ctrl", "rtl/core.sv:6:17 u_ctrl", "rtl/trace_mon.sv:5:9 u_ctrl", "tb/tb.sv:7:84 u_ctrl"}},
      {{"/ws/tb/tb.sv", "u_dut"},
       {"tb/tb.sv:6:8 u_dut", "tb/tb.sv:7:11 u_dut", "tb/tb.sv:12:17 u_dut", "tb/tb.sv:13:20 u_dut",
        "tb/tb.sv:14:10 u_dut"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.at.path) + " " + row.at.needle);
    EXPECT_EQ(places(find_references(w, f.file(row.at.path), at(row.at.path, row.at.needle), true)), row.sites);
  }
}

// The edits of a rename to "renamed" at `a`, as places of the old text, each
// followed by " -> <text>" when it writes more than the new name; or
// "refused: <reason>".
Names rename_edits(testing::BindProjectBase& p, const BindAt& a) {
  const world::World& w = p.w;
  const auto answer = rename(w, p.f.file(a.path), p.at(a.path, a.needle, a.delta, a.nth), "renamed");
  if (!answer) return {"refused: " + answer.error()};
  std::vector<Span> spans;
  std::map<Span, std::string> written;
  for (const ide::TextDocumentEdit& document : answer->document_changes) {
    const FileId file = p.f.file(document.uri.substr(std::string_view("file://").size()));
    for (const ide::TextEdit& e : document.edits) {
      const auto start = ide::position_offset(w, file, e.range.start.line, e.range.start.character);
      const auto end = ide::position_offset(w, file, e.range.end.line, e.range.end.character);
      spans.push_back(Span{file, *start, *end});
      if (e.new_text != "renamed") written[spans.back()] = " -> " + e.new_text;
    }
  }
  Names out = p.places(spans);
  std::sort(spans.begin(), spans.end(), [&](const Span& a, const Span& b) {
    return std::pair(w.vfs->path(a.file), a.start) < std::pair(w.vfs->path(b.file), b.start);
  });
  for (std::size_t i = 0; i < spans.size(); ++i)
    if (auto it = written.find(spans[i]); it != written.end()) out[i] += it->second;
  return out;
}

TEST_F(BindProject, RenamesEditTheBindsAndRefuseTheWildcardConnection) {
  const auto edits = [&](const BindAt& a) { return rename_edits(*this, a); };
  // Renaming the enum item leaves the bind's port name alone.
  EXPECT_EQ(edits({"/ws/rtl/core_pkg.sv", "mip"}), Names{"rtl/core_pkg.sv:3:5 mip"});
  EXPECT_EQ(edits({"/ws/rtl/cs_registers.sv", "mip"}),
            (Names{"dv/binds.sv:7:25 mip", "rtl/cs_registers.sv:5:16 mip", "rtl/cs_registers.sv:6:30 mip",
                   "tb/tb.sv:7:74 mip"}));
  EXPECT_EQ(edits({"/ws/rtl/core.sv", "core"}),
            (Names{"dv/binds.sv:5:8 core", "dv/binds.sv:11:8 core", "rtl/core.sv:1:8 core", "rtl/core.sv:9:13 core",
                   "tb/tb.sv:6:3 core"}));
  EXPECT_EQ(edits({"/ws/rtl/trace_mon.sv", "retire"}),
            (Names{"rtl/trace_mon.sv:2:9 retire", "rtl/trace_mon.sv:5:34 retire", "tb/tb.sv:12:29 retire",
                   "tb/tb.sv:13:32 retire", "tb/tb.sv:14:22 retire"}));
  // A port connected by its name alone is spelled out, in the bind as in
  // core's instantiation of ctrl.
  EXPECT_EQ(edits({"/ws/rtl/ctrl.sv", "clk_i"}),
            (Names{"dv/binds.sv:10:39 clk_i -> clk_i(renamed)", "rtl/core.sv:6:26 clk_i -> renamed(clk_i)",
                   "rtl/ctrl.sv:4:15 clk_i", "rtl/ctrl.sv:9:23 clk_i"}));
  EXPECT_EQ(edits({"/ws/dv/ctrl_sva.sv", "clk_i"}),
            (Names{"dv/binds.sv:10:39 clk_i -> renamed(clk_i)", "dv/ctrl_sva.sv:4:21 clk_i",
                   "dv/ctrl_sva.sv:9:15 clk_i"}));
  // The directive's own P is not the value of the bind's `.P`.
  EXPECT_EQ(edits({"/ws/dv/binds.sv", "P ="}), Names{"dv/binds.sv:3:18 P"});

  // rst_sva's `.*` picks up core's rst_n and clk_i: neither may be renamed,
  // nor rst_sva's own port.
  const std::string wildcard =
      "is also connected by the `.*` of the instance at /ws/dv/binds.sv:11, which rename cannot change";
  for (const BindAt& a : {BindAt{"/ws/rtl/core.sv", "rst_n"}, BindAt{"/ws/rtl/core.sv", "clk_i"},
                          BindAt{"/ws/dv/rst_sva.sv", "rst_n"}}) {
    const Names answer = edits(a);
    ASSERT_EQ(answer.size(), 1u) << a.needle;
    EXPECT_NE(answer[0].find(wildcard), std::string::npos) << answer[0];
  }
  // A clash in the target is refused; core_binds' P may take the name of
  // core's clk_i, which its binds' connections name from core, not from
  // core_binds.
  const auto clash = rename(w, f.file("/ws/rtl/core.sv"), at("/ws/rtl/core.sv", "cs_registers_i"), "u_trc");
  ASSERT_FALSE(clash);
  EXPECT_TRUE(clash.error().starts_with("Renaming 'cs_registers_i' to 'u_trc' would clash")) << clash.error();
  EXPECT_TRUE(rename(w, f.file("/ws/dv/binds.sv"), at("/ws/dv/binds.sv", "P ="), "clk_i"));
}

TEST_F(BindProject, CompletionInAConnectionListSeesTheTarget) {
  const auto labels = [&](const BindAt& a) {
    Names out;
    for (const completion::CompletionItem& item : completion::complete(w, f.file(a.path), at(a.path, a.needle, a.delta)))
      out.push_back(item.label);
    return out;
  };
  const auto has = [](const Names& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  // «.st(u_c|»: core's instance.
  EXPECT_EQ(labels({"/ws/dv/binds.sv", "u_ctrl.state", 3}), Names{"u_ctrl"});
  // «.mip(cs_registers_i.|»: the members of cs_registers.
  EXPECT_EQ(labels({"/ws/dv/binds.sv", "cs_registers_i.mip", 15}), (Names{"clk_i", "csr_wdata_i", "mip"}));
  // «#(.P(P|»: ctrl's names, not core_binds'.
  const Names in_ctrl = labels({"/ws/dv/binds.sv", ".P(P)", 3});
  EXPECT_TRUE(has(in_ctrl, "state") && has(in_ctrl, "state_e")) << ::testing::PrintToString(in_ctrl);
  // «.|» among the ports: checker_m's.
  EXPECT_EQ(labels({"/ws/dv/binds.sv", ".mip(", 1}), (Names{"clk_i", "mip", "st"}));
  // While the line is being edited, at the prefix's place in the analysed line.
  Names edited;
  for (const completion::CompletionItem& item :
       completion::complete_edited(w, f.file("/ws/dv/binds.sv"), at("/ws/dv/binds.sv", "  bind ctrl"),
                                   "  bind ctrl ctrl_sva #(.P(P)) u_sva (.clk_i, .rst_n(rst_n), .state(sta"))
    edited.push_back(item.label);
  EXPECT_TRUE(has(edited, "state") && has(edited, "state_e")) << ::testing::PrintToString(edited);
}

TEST_F(BindProject, FixtureHasNoProblems) {
  Names problems;
  for (FileId file : world::compiled_files(w))
    for (const Problem& p : diagnostics::file_problems(w, file, true)) problems.push_back(place(p.span) + " " + p.message);
  EXPECT_EQ(problems, Names{});
}

// cov_if is bound into core: its upward names start at core's instances,
// not at core_binds, which holds the directive and instantiates nothing.
using testing::CoverageBindProject;

TEST_F(CoverageBindProject, UpwardNamesOfTheBoundInterfaceDenoteTheTargetsSignals) {
  struct Row {
    BindAt at;
    std::string definition;
    std::string hover;
  } rows[] = {
      {{"/ws/dv/cov_if.sv", "u_alu.result"}, "rtl/core.sv:12:7 u_alu", "alu"},
      {{"/ws/dv/cov_if.sv", "u_alu.result", 6}, "rtl/alu.sv:8:16 result", "logic [31:0] result"},
      {{"/ws/dv/cov_if.sv", "u_dec.instr_valid"}, "rtl/core.sv:11:11 u_dec", "decoder"},
      {{"/ws/dv/cov_if.sv", "u_dec.instr_valid", 6}, "rtl/decoder.sv:7:15 instr_valid", "logic instr_valid"},
      {{"/ws/dv/cov_if.sv", "u_dec.instr_valid", 6, 1}, "rtl/decoder.sv:7:15 instr_valid", ""},
      {{"/ws/dv/cov_if.sv", "u_dec.rd_addr", 6, 1}, "rtl/decoder.sv:8:15 rd_addr", "logic [4:0] rd_addr"},
  };
  for (const Row& row : rows) expect_denotes(*this, row.at, row.definition, row.hover);
}

TEST_F(CoverageBindProject, ReferencesAndRenamesReachTheBoundInterface) {
  struct Row {
    BindAt at;
    Names sites;
  } rows[] = {
      {{"/ws/rtl/decoder.sv", "instr_valid;"},
       {"dv/cov_if.sv:10:32 instr_valid", "dv/cov_if.sv:11:48 instr_valid", "dv/cov_if.sv:15:11 instr_valid",
        "rtl/decoder.sv:7:15 instr_valid", "rtl/decoder.sv:10:18 instr_valid", "rtl/decoder.sv:11:18 instr_valid"}},
      {{"/ws/rtl/alu.sv", "result;"},
       {"dv/cov_if.sv:7:45 result", "rtl/alu.sv:8:16 result", "rtl/alu.sv:11:16 result", "rtl/alu.sv:12:16 result",
        "rtl/alu.sv:13:16 result", "rtl/alu.sv:14:16 result", "rtl/alu.sv:17:21 result"}},
      {{"/ws/rtl/core.sv", "u_dec"},
       {"dv/cov_if.sv:10:26 u_dec", "dv/cov_if.sv:11:23 u_dec", "dv/cov_if.sv:11:42 u_dec", "dv/cov_if.sv:15:5 u_dec",
        "dv/cov_if.sv:15:39 u_dec", "rtl/core.sv:11:11 u_dec"}},
      // Asked from a use in the bound interface.
      {{"/ws/dv/cov_if.sv", "u_dec.rd_addr", 6, 1},
       {"dv/cov_if.sv:11:29 rd_addr", "dv/cov_if.sv:15:45 rd_addr", "rtl/decoder.sv:8:15 rd_addr",
        "rtl/decoder.sv:13:10 rd_addr"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.at.path) + " " + row.at.needle);
    const FileId file = f.file(row.at.path);
    const std::uint32_t offset = at(row.at.path, row.at.needle, row.at.delta, row.at.nth);
    EXPECT_EQ(places(find_references(w, file, offset, true)), row.sites);
    EXPECT_EQ(rename_edits(*this, row.at), row.sites);
  }
  Names problems;
  for (FileId file : world::compiled_files(w))
    for (const Problem& p : diagnostics::file_problems(w, file, true)) problems.push_back(place(p.span) + " " + p.message);
  EXPECT_EQ(problems, Names{});
}

}  // namespace
}  // namespace zandrel::nav
