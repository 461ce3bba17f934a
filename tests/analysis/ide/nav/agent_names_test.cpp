// A bus agent over the real UVM 1.2 whose names sit where a plain scope walk
// does not find them: modports named in declared types (a virtual interface
// member, a typedef, a module port, `uvm_config_db` values), an inline
// constraint that names the item's fields plainly and the sequence's own
// through `local::`, and a generic agent that makes its driver through
// `DRV::type_id::create`. Definition, hover, references and rename take the
// declaration the language ties each name to, and the renamed code builds
// without a problem.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/ide/diagnostics/diagnostics.h"
#include "analysis/ide/hover/hover.h"
#include "analysis/ide/loaded_folder.h"
#include "analysis/ide/nav/nav.h"
#include "analysis/world/world.h"
#include "project/fs_fixture.h"

#ifdef ZANDREL_CORPORA

namespace zandrel::nav {
namespace {

namespace fsys = std::filesystem;

std::string an_read(const fsys::path& path) {
  std::stringstream ss;
  ss << std::ifstream(path, std::ios::binary).rdbuf();
  return ss.str();
}

void an_write(const fsys::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The agent copied to a folder of its own, with a build file that compiles
// the real UVM package, the interface, the design, the agent and the top.
struct BusAgentNames : ::testing::Test {
  zandrel::testing::TempDir dir;
  fsys::path root;
  world::World w;

  void SetUp() override {
    root = fsys::canonical(dir.path()) / "bus";
    fsys::create_directories(root / ".zandrel");
    fsys::copy(fsys::path(ZANDREL_FIXTURES) / "agent_names" / "bus_agent", root / "tb");
    const std::string uvm = std::string(ZANDREL_CORPORA) + "/uvm-1.2/src";
    an_write(root / ".zandrel" / "default.build", "+incdir+" + uvm + "\n" + uvm +
                                                      "/uvm_pkg.sv\n+incdir+tb\ntb/bus_if.sv\ntb/bus_sink.sv\n"
                                                      "tb/bus_agent_pkg.sv\ntb/tb_top.sv\n");
    load();
  }

  void load() { w = ide::testing::build_folder(root.string(), std::make_shared<vfs::Vfs>()); }

  std::string path(const std::string& name) const { return (root / "tb" / name).string(); }
  std::string text(const std::string& name) const { return an_read(path(name)); }
  FileId file(const std::string& name) const { return *w.vfs->lookup(path(name)); }

  // The offset of `needle` in `name` (its `nth` occurrence), plus `delta`.
  std::uint32_t at(const std::string& name, std::string_view needle, std::uint32_t delta = 0, int nth = 0) const {
    const std::string t = text(name);
    std::size_t pos = t.find(needle);
    for (; nth > 0 && pos != std::string::npos; --nth) pos = t.find(needle, pos + 1);
    EXPECT_NE(pos, std::string::npos) << name << ": " << needle;
    return static_cast<std::uint32_t>(pos == std::string::npos ? 0 : pos) + delta;
  }

  // "file:line text" of a span or a location.
  std::string describe(const Span& s) const {
    const std::string p = w.vfs->path(s.file);
    const std::string t = an_read(p);
    const auto line = 1 + std::count(t.begin(), t.begin() + s.start, '\n');
    return p.substr(p.rfind('/') + 1) + ":" + std::to_string(line) + " " + t.substr(s.start, s.end - s.start);
  }
  std::vector<std::string> describe(const std::vector<Span>& spans) const {
    std::vector<std::string> out;
    for (const Span& s : spans) out.push_back(describe(s));
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string describe(const std::vector<ide::Location>& ls) const {
    if (ls.empty()) return "none";
    const ide::Location& l = ls.front();
    const FileId f = *w.vfs->lookup(l.uri.substr(7));
    const auto start = ide::position_offset(w, f, l.range.start.line, l.range.start.character);
    const auto end = ide::position_offset(w, f, l.range.end.line, l.range.end.character);
    return describe(Span{f, *start, *end});
  }

  // "file:line: message" of every problem of the project's files, UVM's
  // included.
  std::vector<std::string> problems() const {
    std::vector<std::string> out;
    for (FileId f : world::compiled_files(w)) {
      const std::string p = w.vfs->path(f);
      if (world::is_builtin_path(p)) continue;
      for (const Problem& problem : diagnostics::file_problems(w, f, true))
        out.push_back(describe(Span{f, problem.span.start, problem.span.start}) + problem.message);
    }
    return out;
  }

  // Renames what `needle` names and writes the edit; answers the edited
  // sites as "file:line old text".
  std::vector<std::string> rename_and_write(const std::string& name, std::string_view needle, std::uint32_t delta,
                                            const std::string& new_name) {
    const auto edit = rename(w, file(name), at(name, needle, delta), new_name);
    EXPECT_TRUE(edit.ok()) << (edit.ok() ? "" : edit.error());
    if (!edit.ok()) return {};
    std::vector<std::string> sites;
    for (const ide::TextDocumentEdit& doc : edit.value().document_changes) {
      const std::string p = doc.uri.substr(7);
      std::string t = an_read(p);
      const span::LineIndex lines = span::line_index(t);
      std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
      for (const ide::TextEdit& e : doc.edits) {
        EXPECT_EQ(e.new_text, new_name);
        ranges.emplace_back(span::offset_at(lines, t, e.range.start.line, e.range.start.character),
                            span::offset_at(lines, t, e.range.end.line, e.range.end.character));
      }
      std::sort(ranges.rbegin(), ranges.rend());
      for (const auto& [start, end] : ranges) sites.push_back(describe(Span{*w.vfs->lookup(p), start, end}));
      for (const auto& [start, end] : ranges) t.replace(start, end - start, new_name);
      an_write(p, t);
    }
    std::sort(sites.begin(), sites.end());
    return sites;
  }
};

TEST_F(BusAgentNames, NoProblemsInTheAgentNorInUvm) { EXPECT_EQ(problems(), std::vector<std::string>{}); }

TEST_F(BusAgentNames, DefinitionAndHoverTakeTheDeclarationTheLanguageTiesTheNameTo) {
  struct Case {
    const char* file;
    const char* needle;
    std::uint32_t delta;
    int nth;
    const char* target;  // "file:line name"
  };
  const std::vector<Case> cases = {
      // Modports named in types, and the interface before them.
      {"bus_driver.svh", "bus_if.drv_mp vif", 7, 0, "bus_if.sv:20 drv_mp"},
      {"bus_driver.svh", "bus_if.drv_mp vif", 0, 0, "bus_if.sv:4 bus_if"},
      {"bus_driver.svh", "bus_if.drv_mp)::get", 7, 0, "bus_if.sv:20 drv_mp"},
      {"bus_agent_pkg.sv", "bus_if.mon_mp mon_vif_t", 7, 0, "bus_if.sv:21 mon_mp"},
      {"bus_sink.sv", "bus_if.dut_mp bus", 7, 0, "bus_if.sv:22 dut_mp"},
      {"tb_top.sv", "bus_if.drv_mp)::set", 7, 0, "bus_if.sv:20 drv_mp"},
      // Members through modport-typed handles are the interface's.
      {"bus_driver.svh", "vif.drv_cb.valid", 4, 0, "bus_if.sv:9 drv_cb"},
      {"bus_driver.svh", "vif.drv_cb.valid", 11, 0, "bus_if.sv:11 valid"},
      {"bus_driver.svh", "vif.rst_n", 4, 0, "bus_if.sv:4 rst_n"},
      {"bus_monitor.svh", "vif.mon_cb.data", 11, 0, "bus_if.sv:17 data"},
      {"bus_sink.sv", "bus.ready <=", 4, 0, "bus_if.sv:6 ready"},
      // The inline constraint: the item's fields plainly and through `this`,
      // the sequence's through `local::`.
      {"bus_seq.svh", "delay <= local::delay", 0, 0, "bus_item.svh:5 delay"},
      {"bus_seq.svh", "local::delay", 7, 0, "bus_seq.svh:6 delay"},
      {"bus_seq.svh", "delay < local::cfg", 0, 0, "bus_item.svh:5 delay"},
      {"bus_seq.svh", "local::cfg.max_delay", 7, 0, "bus_seq.svh:9 cfg"},
      {"bus_seq.svh", "local::cfg.max_delay", 11, 0, "bus_seq_cfg.svh:4 max_delay"},
      {"bus_seq.svh", "this.data", 5, 0, "bus_item.svh:4 data"},
      // The driver type's registry, by the default in the generic agent and
      // by the bound driver in the agent that binds it.
      {"bus_agent.svh", "DRV::type_id::create", 0, 0, "bus_agent.svh:3 DRV"},
      {"bus_agent.svh", "DRV::type_id::create", 15, 0, "uvm_registry.svh:109 create"},
      {"bus_agent.svh", "DRV::get_type", 5, 0, "bus_driver.svh:38 `uvm_component_utils(bus_slow_driver)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(definition(w, file(c.file), at(c.file, c.needle, c.delta, c.nth))), c.target)
        << c.file << ": " << c.needle << " +" << c.delta;
  }

  const auto hover_text = [&](const char* name, const char* needle, std::uint32_t delta) {
    const auto h = hover::hover(w, file(name), at(name, needle, delta));
    return h ? h->text : std::string("none");
  };
  const auto contains = [](const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
  };
  const std::string modport = hover_text("bus_driver.svh", "bus_if.drv_mp vif", 7);
  EXPECT_TRUE(contains(modport, "modport drv_mp")) << modport;
  const std::string caller = hover_text("bus_seq.svh", "local::delay", 7);
  EXPECT_TRUE(contains(caller, "class `bus_agent_pkg::bus_seq`")) << caller;
  const std::string object = hover_text("bus_seq.svh", "delay <= local::delay", 0);
  EXPECT_TRUE(contains(object, "rand int unsigned delay")) << object;
  EXPECT_TRUE(contains(object, "class `bus_agent_pkg::bus_item`")) << object;
  const std::string create = hover_text("bus_agent.svh", "DRV::type_id::create", 15);
  EXPECT_TRUE(contains(create, "create")) << create;
  EXPECT_TRUE(contains(create, "uvm_component_registry")) << create;
}

TEST_F(BusAgentNames, ReferencesKeepTheTwoDelaysApartAndFindTheModportInTypes) {
  const auto refs = [&](const char* name, const char* needle, std::uint32_t delta) {
    return describe(find_references(w, file(name), at(name, needle, delta), true));
  };
  EXPECT_EQ(refs("bus_if.sv", "modport drv_mp", 8),
            (std::vector<std::string>{"bus_driver.svh:12 drv_mp", "bus_driver.svh:4 drv_mp", "bus_if.sv:20 drv_mp",
                                      "tb_top.sv:13 drv_mp", "tb_top.sv:13 drv_mp"}));
  EXPECT_EQ(refs("bus_if.sv", "modport mon_mp", 8),
            (std::vector<std::string>{"bus_agent_pkg.sv:7 mon_mp", "bus_if.sv:21 mon_mp", "tb_top.sv:14 mon_mp"}));
  // The sequence's delay: its declaration, `local::delay` and the body's
  // own uses; none of the item's.
  EXPECT_EQ(refs("bus_seq.svh", "int unsigned delay", 13),
            (std::vector<std::string>{"bus_seq.svh:20 delay", "bus_seq.svh:23 delay", "bus_seq.svh:23 delay",
                                      "bus_seq.svh:23 delay", "bus_seq.svh:6 delay"}));
  // The item's delay: the inline constraint's plain names, the item's own
  // uses and the driver's `req.delay`.
  EXPECT_EQ(refs("bus_item.svh", "int unsigned delay", 13),
            (std::vector<std::string>{"bus_driver.svh:23 delay", "bus_item.svh:17 delay", "bus_item.svh:5 delay",
                                      "bus_item.svh:7 delay", "bus_seq.svh:20 delay", "bus_seq.svh:20 delay"}));
}

TEST_F(BusAgentNames, RenamingAModportEditsItsTypesAndTheRenamedCodeBuilds) {
  const std::vector<std::string> sites = rename_and_write("bus_if.sv", "modport drv_mp", 8, "driver_mp");
  EXPECT_EQ(sites, (std::vector<std::string>{"bus_driver.svh:12 drv_mp", "bus_driver.svh:4 drv_mp",
                                             "bus_if.sv:20 drv_mp", "tb_top.sv:13 drv_mp", "tb_top.sv:13 drv_mp"}));
  load();
  EXPECT_EQ(problems(), std::vector<std::string>{});
  EXPECT_EQ(text("bus_driver.svh").find("drv_mp"), std::string::npos);
  EXPECT_EQ(describe(definition(w, file("bus_driver.svh"), at("bus_driver.svh", "bus_if.driver_mp vif", 7))),
            "bus_if.sv:20 driver_mp");
}

// Each delay renamed in turn: the other one's uses stay as they are, and
// after both renames the code builds and means what it meant.
TEST_F(BusAgentNames, RenamingEitherDelayLeavesTheOthersUsesAlone) {
  EXPECT_EQ(rename_and_write("bus_seq.svh", "int unsigned delay", 13, "max_gap"),
            (std::vector<std::string>{"bus_seq.svh:20 delay", "bus_seq.svh:23 delay", "bus_seq.svh:23 delay",
                                      "bus_seq.svh:23 delay", "bus_seq.svh:6 delay"}));
  EXPECT_NE(text("bus_seq.svh").find("delay <= local::max_gap; delay < local::cfg"), std::string::npos);
  load();
  EXPECT_EQ(problems(), std::vector<std::string>{});

  EXPECT_EQ(rename_and_write("bus_item.svh", "int unsigned delay", 13, "gap"),
            (std::vector<std::string>{"bus_driver.svh:23 delay", "bus_item.svh:17 delay", "bus_item.svh:5 delay",
                                      "bus_item.svh:7 delay", "bus_seq.svh:20 delay", "bus_seq.svh:20 delay"}));
  EXPECT_NE(text("bus_seq.svh").find("gap <= local::max_gap; gap < local::cfg"), std::string::npos);
  load();
  EXPECT_EQ(problems(), std::vector<std::string>{});
  EXPECT_EQ(describe(definition(w, file("bus_seq.svh"), at("bus_seq.svh", "local::max_gap", 7))),
            "bus_seq.svh:6 max_gap");
  EXPECT_EQ(describe(definition(w, file("bus_seq.svh"), at("bus_seq.svh", "gap <= local", 0))), "bus_item.svh:5 gap");
}

// The inline constraint's `idle_data` is the sequence's, as the item has no
// field of that name: renaming the item's `data` to it would hand that name
// to the item, and renaming the sequence's field to `data` would too. A
// `local::` name stays the sequence's whatever the item declares.
TEST_F(BusAgentNames, ARenameThatWouldChangeWhatTheConstraintMeansIsRefused) {
  const auto outcome = [&](const char* name, const char* needle, std::uint32_t delta, const char* new_name) {
    const auto edit = rename(w, file(name), at(name, needle, delta), new_name);
    return edit.ok() ? std::string("renamed") : edit.error();
  };
  EXPECT_EQ(outcome("bus_item.svh", "bit [7:0]    data", 13, "idle_data"),
            "Renaming 'data' to 'idle_data' would clash with the variable 'idle_data' declared at " + path("bus_seq.svh") +
                ":8: its use at " + path("bus_seq.svh") + ":20 would find the renamed variable instead");
  EXPECT_EQ(outcome("bus_seq.svh", "bit [7:0]    idle_data", 13, "data"),
            "Renaming 'idle_data' to 'data' would clash with the variable 'data' declared at " + path("bus_item.svh") +
                ":4: the use at " + path("bus_seq.svh") + ":20 would find it instead");
  EXPECT_EQ(outcome("bus_seq.svh", "int unsigned delay", 13, "data"), "renamed");
}

// Misspelt names: a modport the interface lacks is reported; a member of
// the registry reached through the generic agent's default driver is a
// guess and reports nothing.
TEST_F(BusAgentNames, OnlyKnownNamesAreReported) {
  const auto misspell = [&](const char* name, const char* written, const char* misspelt) {
    std::string t = text(name);
    const std::size_t pos = t.find(written);
    ASSERT_NE(pos, std::string::npos) << written;
    t.replace(pos, std::string_view(written).size(), misspelt);
    an_write(path(name), t);
  };
  misspell("bus_driver.svh", "virtual bus_if.drv_mp vif", "virtual bus_if.drv_mpx vif");
  misspell("bus_agent.svh", "DRV::type_id::create", "DRV::type_id::createx");
  load();
  EXPECT_EQ(problems(), (std::vector<std::string>{
                            "bus_driver.svh:4 NOT_A_MEMBER: 'drv_mpx' is not declared in interface 'bus_if'"}));
}

}  // namespace
}  // namespace zandrel::nav

#endif  // ZANDREL_CORPORA
