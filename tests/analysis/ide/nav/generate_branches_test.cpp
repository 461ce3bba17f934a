// Navigation through generate branches that share their label (`if (W <=
// 4) begin : g ... end else begin : g ... end`): a path through `g` means
// the branch that the instance's parameters choose, each chosen branch
// where instances choose differently, and every branch it may mean where
// nothing is known of the instances or a condition cannot be decided; a second level of such branches inside is chosen the
// same way. Definition, hover, references and highlights agree on it, and a
// rename moves the uses that mean the renamed declaration.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/ide/diagnostics/diagnostics.h"
#include "analysis/ide/hover/hover.h"
#include "analysis/ide/loaded_folder.h"
#include "analysis/ide/nav/apply_edit.h"
#include "analysis/ide/nav/nav.h"
#include "analysis/resolve/fixture.h"

namespace zandrel::nav {
namespace {

using Places = std::vector<std::string>;

// A place in the fixture: `delta` bytes into the first occurrence of
// `needle` in `file`.
struct At {
  const char* file;
  const char* needle;
  std::uint32_t delta;
};

std::ostream& operator<<(std::ostream& os, const At& at) {
  return os << at.file << ": " << at.needle << " +" << at.delta;
}

// The lane RTL of tests/fixtures/generate_branches, built from its build
// file: two checksum units with the widths 4 and 16, a pad unit in its wide
// mode (a case on an enum parameter), a spare unit no top instantiates, and
// two mixing units whose branches choose by the width and, inside those, by
// the polarity (one narrow and inverting, one wide and not).
struct GenerateBranches : ::testing::Test {
  std::string root =
      std::filesystem::weakly_canonical(std::string(ZANDREL_FIXTURES) + "/generate_branches").string();
  world::World w = ide::testing::build_folder(root, std::make_shared<vfs::Vfs>());

  static constexpr const char* kFiles[] = {"lane_pkg.sv", "lane_crc.sv", "lane_pad.sv",
                                           "lane_spare.sv", "lane_mix.sv", "soc_top.sv"};

  std::string text(const std::string& name) const { return *world::source_file(w, file(name))->text; }
  FileId file(const std::string& name) const { return *w.vfs->lookup(root + "/" + name); }

  std::uint32_t offset(const At& at) const {
    const std::size_t pos = text(at.file).find(at.needle);
    EXPECT_NE(pos, std::string::npos) << at;
    return static_cast<std::uint32_t>(pos + at.delta);
  }

  // "file:line" of a span, the line counted from 1.
  std::string place(const Span& span) const {
    const std::string path = w.vfs->path(span.file);
    const std::string t = *world::source_file(w, span.file)->text;
    return path.substr(path.rfind('/') + 1) + ":" +
           std::to_string(1 + std::count(t.begin(), t.begin() + span.start, '\n'));
  }

  static Places sorted(Places places) {
    std::sort(places.begin(), places.end());
    return places;
  }

  // "file:line" of each place definition answers, in the answer's order.
  Places definitions(const At& at) const {
    Places out;
    for (const ide::Location& l : definition(w, file(at.file), offset(at))) {
      const std::string path = l.uri.substr(l.uri.rfind('/') + 1);
      out.push_back(path + ":" + std::to_string(l.range.start.line + 1));
    }
    return out;
  }

  // "file:line" of each declaration the hover shows, in its order.
  Places hovered(const At& at) const {
    Places out;
    const auto answer = hover::hover(w, file(at.file), offset(at));
    if (!answer) return out;
    static const std::regex kPlace(R"(\*(\w+\.sv:\d+)\*)");
    for (std::sregex_iterator it(answer->text.begin(), answer->text.end(), kPlace), end; it != end; ++it)
      out.push_back((*it)[1]);
    return out;
  }

  // "file:line" of each reference, the declaration included, sorted.
  Places references_of(const At& at) const {
    Places out;
    for (const Span& s : find_references(w, file(at.file), offset(at), true)) out.push_back(place(s));
    return sorted(out);
  }

  // "file:line" of each highlight, sorted.
  Places highlights_of(const At& at) const {
    Places out;
    for (const Span& s : document_highlights(w, file(at.file), offset(at))) out.push_back(place(s));
    return sorted(out);
  }
};

TEST_F(GenerateBranches, TheRtlBuildsWithoutAProblem) {
  for (const char* name : kFiles) EXPECT_TRUE(diagnostics::file_problems(w, file(name), true).empty()) << name;
}

// Where a name through the branches leads: definition and hover answer the
// same declarations.
TEST_F(GenerateBranches, DefinitionAndHoverGoToTheBranchesTheInstancesChoose) {
  struct Case {
    At at;
    Places want;
  };
  const Case cases[] = {
      // Through an instance: the branch its parameters choose.
      {{"soc_top.sv", "u_wide.g.f", 9}, {"lane_crc.sv:16"}},
      {{"soc_top.sv", "u_narrow.g.f", 11}, {"lane_crc.sv:12"}},
      {{"soc_top.sv", "u_wide.g.f", 7}, {"lane_crc.sv:15"}},
      // Inside the unit, whose instances choose differently: both.
      {{"lane_crc.sv", "g.f(data_i)", 2}, {"lane_crc.sv:12", "lane_crc.sv:16"}},
      // A case on an enum parameter, its one instance in the wide mode.
      {{"lane_pad.sv", "g.f(crc_i)", 2}, {"lane_pad.sv:18"}},
      {{"lane_pad.sv", "g.f(crc_i)", 0}, {"lane_pad.sv:17"}},
      // No instance: nothing is known, every branch it may mean.
      {{"lane_spare.sv", "g.f(data_i)", 2}, {"lane_spare.sv:9", "lane_spare.sv:13"}},
      // Two levels: each level the branch the instance chooses.
      {{"soc_top.sv", "u_mix_wide.g.h.f", 15}, {"lane_mix.sv:29"}},
      {{"soc_top.sv", "u_mix_wide.g.h.f", 13}, {"lane_mix.sv:28"}},
      {{"soc_top.sv", "u_mix_narrow.g.h.f", 17}, {"lane_mix.sv:14"}},
      // Inside: what each instance chooses at both levels, not all four.
      {{"lane_mix.sv", "g.h.f(data_i)", 4}, {"lane_mix.sv:14", "lane_mix.sv:29"}},
      {{"lane_mix.sv", "g.h.f(data_i)", 2}, {"lane_mix.sv:13", "lane_mix.sv:28"}},
      // Written inside one outer branch: the instances that take it.
      {{"lane_mix.sv", "h.f(data_i);\n  end", 2}, {"lane_mix.sv:29"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(definitions(c.at), c.want) << "definition at " << c.at;
    EXPECT_EQ(hovered(c.at), c.want) << "hover at " << c.at;
  }
}

// The references of a branch's declaration are the uses that mean it, from
// a declaration or from any use; highlights are those in the file.
TEST_F(GenerateBranches, ReferencesAreTheUsesThatMeanTheBranch) {
  struct Case {
    At at;
    Places want;
  };
  const Places crc_else = {"lane_crc.sv:16", "lane_crc.sv:18", "lane_crc.sv:21", "soc_top.sv:38"};
  const Places crc_first = {"lane_crc.sv:12", "lane_crc.sv:14", "lane_crc.sv:21", "soc_top.sv:39"};
  const Places crc_both = {"lane_crc.sv:12", "lane_crc.sv:14", "lane_crc.sv:16",
                           "lane_crc.sv:18", "lane_crc.sv:21", "soc_top.sv:38", "soc_top.sv:39"};
  const Places mix_wide = {"lane_mix.sv:29", "lane_mix.sv:31", "lane_mix.sv:33", "lane_mix.sv:36",
                           "soc_top.sv:40"};
  const Places mix_narrow = {"lane_mix.sv:14", "lane_mix.sv:16", "lane_mix.sv:36", "soc_top.sv:41"};
  const Case cases[] = {
      {{"lane_crc.sv", "f(logic [W-1:0] d);\n      return {", 0}, crc_else},
      {{"soc_top.sv", "u_wide.g.f", 9}, crc_else},
      {{"lane_crc.sv", "f(logic", 0}, crc_first},
      {{"soc_top.sv", "u_narrow.g.f", 11}, crc_first},
      {{"lane_crc.sv", "g.f(data_i)", 2}, crc_both},
      // The label of the branch a wide instance takes.
      {{"soc_top.sv", "u_wide.g.f", 7}, {"lane_crc.sv:15", "lane_crc.sv:21", "soc_top.sv:38"}},
      // No instance takes the narrow pad.
      {{"lane_pad.sv", "f(logic", 0}, {"lane_pad.sv:13", "lane_pad.sv:15"}},
      {{"lane_pad.sv", "f(logic [7:0] d);\n        return ~d", 0},
       {"lane_pad.sv:18", "lane_pad.sv:20", "lane_pad.sv:24"}},
      // Nothing known of the spare: the first branch's as resolved.
      {{"lane_spare.sv", "f(logic", 0}, {"lane_spare.sv:9", "lane_spare.sv:11", "lane_spare.sv:18"}},
      {{"lane_spare.sv", "f(logic [W-1:0] d);\n      return ~d", 0},
       {"lane_spare.sv:13", "lane_spare.sv:15", "lane_spare.sv:18"}},
      // Two levels.
      {{"lane_mix.sv", "f(logic [W-1:0] d);\n        return {", 0}, mix_wide},
      {{"soc_top.sv", "u_mix_wide.g.h.f", 15}, mix_wide},
      {{"lane_mix.sv", "f(logic", 0}, mix_narrow},
      {{"lane_mix.sv", "f(logic [W-1:0] d);\n        return d;", 0}, {"lane_mix.sv:18", "lane_mix.sv:20"}},
      {{"lane_mix.sv", "f(logic [W-1:0] d);\n        return ~{", 0}, {"lane_mix.sv:25", "lane_mix.sv:27"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(references_of(c.at), sorted(c.want)) << c.at;
    // Highlights leave out the end labels.
    Places here;
    for (const std::string& p : c.want) {
      const std::size_t colon = p.find(':');
      if (p.substr(0, colon) != c.at.file) continue;
      std::string line = text(c.at.file);
      for (int n = std::stoi(p.substr(colon + 1)); n > 1; --n) line.erase(0, line.find('\n') + 1);
      if (line.substr(0, line.find('\n')).find("endfunction") == std::string::npos) here.push_back(p);
    }
    EXPECT_EQ(highlights_of(c.at), sorted(here)) << "highlights at " << c.at;
  }
}

// A rename moves the uses that mean the renamed branch's declaration and
// leaves the others. A use that means it and another branch's declaration
// (written inside the unit, whose instances choose differently) renames the
// other declaration too, with its uses: each instance then still finds the
// function it called. The renamed RTL builds, and each renamed name leads
// where the old one did.
TEST_F(GenerateBranches, RenameMovesTheUsesThatMeanTheBranch) {
  struct Case {
    At at;
    const char* new_name;
    Places want;
  };
  const Case cases[] = {
      // The one instance takes the default pad: its use moves along.
      {{"lane_pad.sv", "f(logic [7:0] d);\n        return ~d", 0}, "invert",
       {"lane_pad.sv:18", "lane_pad.sv:20", "lane_pad.sv:24"}},
      // The narrow pad has no use.
      {{"lane_pad.sv", "f(logic", 0}, "keep", {"lane_pad.sv:13", "lane_pad.sv:15"}},
      // `g.f` inside the checksum unit means both branches: both move,
      // from either declaration or from that use.
      {{"lane_crc.sv", "f(logic [W-1:0] d);\n      return {", 0}, "fold",
       {"lane_crc.sv:12", "lane_crc.sv:14", "lane_crc.sv:16", "lane_crc.sv:18", "lane_crc.sv:21", "soc_top.sv:38",
        "soc_top.sv:39"}},
      {{"lane_crc.sv", "g.f(data_i)", 2}, "fold",
       {"lane_crc.sv:12", "lane_crc.sv:14", "lane_crc.sv:16", "lane_crc.sv:18", "lane_crc.sv:21", "soc_top.sv:38",
        "soc_top.sv:39"}},
      // From the wide mixer: the two functions `g.h.f` means, not the two
      // that no instance takes.
      {{"soc_top.sv", "u_mix_wide.g.h.f", 15}, "rotate",
       {"lane_mix.sv:14", "lane_mix.sv:16", "lane_mix.sv:29", "lane_mix.sv:31", "lane_mix.sv:33", "lane_mix.sv:36",
        "soc_top.sv:40", "soc_top.sv:41"}},
      {{"lane_mix.sv", "f(logic [W-1:0] d);\n        return d;", 0}, "keep", {"lane_mix.sv:18", "lane_mix.sv:20"}},
      // No instance of the spare: its use may mean either function, both move.
      {{"lane_spare.sv", "f(logic", 0}, "keep",
       {"lane_spare.sv:9", "lane_spare.sv:11", "lane_spare.sv:13", "lane_spare.sv:15", "lane_spare.sv:18"}},
  };
  for (const Case& c : cases) {
    const auto edit = rename(w, file(c.at.file), offset(c.at), c.new_name);
    ASSERT_TRUE(edit) << c.at << ": " << edit.error();
    auto store = std::make_shared<vfs::Vfs>();
    Places edited;
    std::map<std::string, std::vector<std::pair<std::uint32_t, Places>>> meant;  // new offset, old definition
    for (const ide::TextDocumentEdit& change : edit->document_changes) {
      const std::string path = change.uri.substr(std::string("file://").size());
      const std::string name = path.substr(path.rfind('/') + 1);
      const testing::AppliedText applied = testing::apply_text_edits(text(name), change.edits);
      for (const ide::TextEdit& e : change.edits) {
        edited.push_back(name + ":" + std::to_string(e.range.start.line + 1));
        EXPECT_EQ(e.new_text, c.new_name) << c.at;
      }
      std::vector<ide::TextEdit> in_order = change.edits;
      std::sort(in_order.begin(), in_order.end(), [](const ide::TextEdit& a, const ide::TextEdit& b) {
        return std::pair(a.range.start.line, a.range.start.character) <
               std::pair(b.range.start.line, b.range.start.character);
      });
      for (std::size_t k = 0; k < in_order.size() && k < applied.placed.size(); ++k) {
        const std::string old_text = text(name);
        const span::LineIndex lines = span::line_index(old_text);
        const std::uint32_t old_at =
            span::offset_at(lines, old_text, in_order[k].range.start.line, in_order[k].range.start.character);
        meant[name].emplace_back(applied.placed[k].first, definitions(At{name.c_str(), "", old_at}));
      }
      store->set_text(path, ide::testing::shared_text(applied.text), 1);
    }
    EXPECT_EQ(sorted(edited), sorted(c.want)) << c.at;
    const world::World renamed = ide::testing::build_folder(root, store);
    for (const char* name : kFiles)
      EXPECT_TRUE(diagnostics::file_problems(renamed, *renamed.vfs->lookup(root + "/" + name), true).empty())
          << c.at << ": " << name;
    for (const auto& [name, sites] : meant)
      for (const auto& [at, before] : sites) {
        Places after;
        for (const ide::Location& l : definition(renamed, *renamed.vfs->lookup(root + "/" + name), at))
          after.push_back(l.uri.substr(l.uri.rfind('/') + 1) + ":" + std::to_string(l.range.start.line + 1));
        EXPECT_EQ(after, before) << c.at << ": the renamed name at " << name << " offset " << at;
      }
  }
}

}  // namespace
}  // namespace zandrel::nav

namespace zandrel::nav {
namespace {

// A cache whose branches choose by a member of a packed struct parameter:
// decided per instance where the struct fits a value, every branch where it
// does not (a 68-bit struct) or nothing is known.
std::string branches_cache(const char* tags_bits) {
  return std::string("package cfg_pkg;\n"
                     "  typedef struct packed {logic [") + tags_bits + ":0] tags; logic [3:0] id_width;} cfg_t;\n"
         "  localparam cfg_t DEFAULT_CFG = '{tags: 256, id_width: 8};\n"
         "  function automatic int idw(cfg_t c); return c.id_width; endfunction\n"
         "endpackage\n"
         "module cache import cfg_pkg::*; #(parameter int KW = 4, parameter cfg_t CFG = DEFAULT_CFG) ();\n"
         "  if (KW <= CFG.id_width) begin : g\n"
         "    logic [3:0] a;\n"
         "  end else begin : g\n"
         "    logic [7:0] a;\n"
         "  end\n"
         "  if (KW <= idw(CFG)) begin : h\n"
         "    logic [3:0] b;\n"
         "  end else begin : h\n"
         "    logic [7:0] b;\n"
         "  end\n"
         "  wire [7:0] x = g.a + h.b;\n"
         "endmodule\n"
         "module top;\n"
         "  cache #(.KW(2)) u_small ();\n"
         "  cache #(.KW(12)) u_big ();\n"
         "  wire [7:0] s = u_small.g.a + u_small.h.b;\n"
         "  wire [7:0] l = u_big.g.a + u_big.h.b;\n"
         "endmodule\n";
}

// The lines (from 1) of the declarations definition answers at the first
// occurrence of `needle` plus `delta`.
std::vector<int> branches_definition_lines(const world::World& w, const std::string& text, const char* needle,
                                           std::uint32_t delta) {
  const FileId file = *w.vfs->lookup("/ws/cache.sv");
  const auto at = static_cast<std::uint32_t>(text.find(needle) + delta);
  std::vector<int> out;
  for (const ide::Location& l : definition(w, file, at)) out.push_back(static_cast<int>(l.range.start.line) + 1);
  return out;
}

TEST(GenerateBranchConditions, PackedStructMembersDecideOrEveryBranchStands) {
  struct Case {
    const char* tags_bits;
    const char* needle;
    std::uint32_t delta;
    std::vector<int> want;
  };
  const Case cases[] = {
      // The struct fits: each instance its own branch, by member and by a
      // constant function over the struct.
      {"8", "u_small.g.a", 10, {8}},
      {"8", "u_big.g.a", 8, {10}},
      {"8", "u_small.h.b", 10, {13}},
      {"8", "u_big.h.b", 8, {15}},
      {"8", "g.a + h.b", 2, {8, 10}},
      // 68 bits: no instance decides; every branch, not the first.
      {"63", "u_small.g.a", 10, {8, 10}},
      {"63", "u_big.h.b", 8, {13, 15}},
      {"63", "g.a + h.b", 2, {8, 10}},
  };
  for (const Case& c : cases) {
    const std::string text = branches_cache(c.tags_bits);
    resolve::testing::WorldBuilder builder;
    const world::World w = builder.build({{"/ws/cache.sv", text}});
    EXPECT_EQ(branches_definition_lines(w, text, c.needle, c.delta), c.want)
        << c.tags_bits << ": " << c.needle << " +" << c.delta;
  }
}

}  // namespace
}  // namespace zandrel::nav
