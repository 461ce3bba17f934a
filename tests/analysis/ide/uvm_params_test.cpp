// The editor features on a UVM agent whose driver and sequences reach their
// items through the library's type parameters (`req`, `rsp` of
// `uvm_driver #(REQ, RSP)` and `uvm_sequence #(REQ)`): definition, type
// definition, hover, references, completion after `req.` and rename of an
// item field all follow the type the parameter stands for.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/ide/completion/completion.h"
#include "analysis/ide/diagnostics/diagnostics.h"
#include "analysis/ide/hover/hover.h"
#include "analysis/ide/nav/nav.h"
#include "analysis/ide/diagnostics/fixture.h"

namespace zandrel::nav {
namespace {

using diagnostics::testing::Fixture;
using diagnostics::testing::Source;

std::string uvmp_read(const std::string& folder, const std::string& name) {
  std::ifstream in(std::string(ZANDREL_FIXTURES) + "/" + folder + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_FALSE(ss.str().empty()) << name;
  return ss.str();
}

struct UvmAgent : ::testing::Test {
  Fixture fx;
  world::World w;
  std::map<std::string, std::string> texts;  // by file name

  void SetUp() override {
    std::vector<Source> sources;
    sources.push_back({"/ws/uvm_macros.svh", uvmp_read("sequences", "uvm_macros.svh"), 0, false});
    for (const char* name : {"mem_item.svh", "mem_driver.svh", "mem_seq_lib.svh", "mem_monitor.svh"})
      sources.push_back({"/ws/" + std::string(name), uvmp_read("uvm_params", name), 0, false});
    sources.push_back({"/ws/uvm_pkg.sv", uvmp_read("sequences", "uvm_pkg.sv")});
    sources.push_back({"/ws/mem_pkg.sv", uvmp_read("uvm_params", "mem_pkg.sv")});
    for (const Source& s : sources) texts[s.path.substr(4)] = s.text;
    w = fx.build(sources);
  }

  std::string text(const std::string& file) const { return texts.at(file); }

  // The offset of the `nth` occurrence of `needle` in `file`, plus `delta`.
  std::uint32_t at(const std::string& file, std::string_view needle, std::uint32_t delta = 0, int nth = 0) const {
    const std::string t = text(file);
    std::size_t pos = t.find(needle);
    while (pos != std::string::npos && nth-- > 0) pos = t.find(needle, pos + 1);
    EXPECT_NE(pos, std::string::npos) << file << ": " << needle;
    return static_cast<std::uint32_t>(pos == std::string::npos ? 0 : pos) + delta;
  }

  // "file:line:column" of a location (1-based line, 0-based column).
  static std::string place(const ide::Location& l) {
    const std::string path = l.uri.substr(l.uri.rfind('/') + 1);
    return path + ":" + std::to_string(l.range.start.line + 1) + ":" + std::to_string(l.range.start.character);
  }
  static std::string first_place(const std::vector<ide::Location>& ls) { return ls.empty() ? "none" : place(ls[0]); }

  // "file:line:column" of a needle's first occurrence.
  std::string place_of(const std::string& file, std::string_view needle, std::uint32_t delta = 0) const {
    const std::string t = text(file);
    const std::uint32_t off = at(file, needle, delta);
    const auto line = std::count(t.begin(), t.begin() + off, '\n');
    const auto col = off - (t.rfind('\n', off == 0 ? 0 : off - 1) == std::string::npos ? 0 : t.rfind('\n', off - 1) + 1);
    return file + ":" + std::to_string(line + 1) + ":" + std::to_string(col);
  }

  FileId file(const std::string& name) { return fx.file("/ws/" + name); }
};

TEST_F(UvmAgent, DefinitionOfMembersReachedThroughTypeParameters) {
  struct Case {
    const char* file;
    const char* needle;
    std::uint32_t delta;
    const char* target_file;
    const char* target;  // the declaration's text, its name first
  };
  const std::vector<Case> cases = {
      // The driver's REQ and RSP given by position.
      {"mem_driver.svh", "req.addr", 4, "mem_item.svh", "addr;"},
      {"mem_driver.svh", "req.op ==", 4, "mem_item.svh", "op;"},
      {"mem_driver.svh", "rsp.status", 4, "mem_item.svh", "status;"},
      // A library method of the item's base class.
      {"mem_driver.svh", "rsp.set_id_info", 4, "uvm_pkg.sv", "set_id_info("},
      // RSP left to its default, which names REQ, given by name.
      {"mem_driver.svh", "rsp.rdata", 4, "mem_item.svh", "rdata;"},
      // A generic sequence passing its parameter on to uvm_sequence.
      {"mem_seq_lib.svh", "op == MEM_WRITE", 0, "mem_item.svh", "op;"},
      {"mem_seq_lib.svh", "addr >= base_addr", 0, "mem_item.svh", "addr;"},
      {"mem_seq_lib.svh", "base_addr;", 0, "mem_seq_lib.svh", "base_addr;"},
      // A handle declared with a typedef of a specialisation.
      {"mem_monitor.svh", "seq.req.addr", 8, "mem_item.svh", "addr;"},
  };
  for (const Case& c : cases) {
    const auto got = definition(w, file(c.file), at(c.file, c.needle, c.delta));
    EXPECT_EQ(first_place(got), place_of(c.target_file, c.target)) << c.file << ": " << c.needle;
  }
}

TEST_F(UvmAgent, TypeDefinitionOfAHandleIsTheClassItsParameterStandsFor) {
  EXPECT_EQ(first_place(type_definition(w, file("mem_driver.svh"), at("mem_driver.svh", "req.addr"))),
            place_of("mem_item.svh", "mem_item extends"));
  EXPECT_EQ(first_place(type_definition(w, file("mem_driver.svh"), at("mem_driver.svh", "rsp.status"))),
            place_of("mem_item.svh", "mem_rsp extends"));
  EXPECT_EQ(first_place(type_definition(w, file("mem_seq_lib.svh"), at("mem_seq_lib.svh", "req.randomize"))),
            place_of("mem_item.svh", "mem_item extends"));
}

TEST_F(UvmAgent, HoverShowsTheItemField) {
  const auto h = hover::hover(w, file("mem_driver.svh"), at("mem_driver.svh", "req.wdata", 4));
  ASSERT_TRUE(h.has_value());
  EXPECT_NE(h->text.find("wdata"), std::string::npos) << h->text;
  EXPECT_NE(h->text.find("mem_item"), std::string::npos) << h->text;
}

TEST_F(UvmAgent, ReferencesOfAnItemFieldIncludeUsesThroughParameters) {
  const auto refs = references(w, file("mem_item.svh"), at("mem_item.svh", "addr;"), false);
  std::vector<std::string> files;
  for (const ide::Location& l : refs) files.push_back(l.uri.substr(l.uri.rfind('/') + 1));
  auto count = [&](const char* f) { return std::count(files.begin(), files.end(), std::string(f)); };
  // req.addr in the driver; the randomize-with constraint; tr.addr and
  // seq.req.addr in the monitor.
  EXPECT_EQ(count("mem_driver.svh"), 1);
  EXPECT_EQ(count("mem_seq_lib.svh"), 1);
  EXPECT_EQ(count("mem_monitor.svh"), 2);
}

TEST_F(UvmAgent, CompletionAfterReqListsTheItemMembers) {
  const auto items = completion::complete(w, file("mem_driver.svh"), at("mem_driver.svh", "req.addr", 4));
  std::vector<std::string> labels;
  for (const auto& i : items) labels.push_back(i.label);
  for (const char* expected : {"addr", "wdata", "op", "rdata", "set_id_info"})
    EXPECT_NE(std::find(labels.begin(), labels.end(), expected), labels.end()) << expected;
  EXPECT_EQ(std::find(labels.begin(), labels.end(), "status"), labels.end());
}

TEST_F(UvmAgent, RenameOfAnItemFieldEditsEveryUse) {
  const auto edit = rename(w, file("mem_item.svh"), at("mem_item.svh", "addr;"), "address");
  ASSERT_TRUE(edit.ok()) << edit.error();
  std::vector<std::string> files;
  for (const ide::TextDocumentEdit& doc : edit.value().document_changes)
    for (std::size_t i = 0; i < doc.edits.size(); ++i) files.push_back(doc.uri.substr(doc.uri.rfind('/') + 1));
  auto count = [&](const char* f) { return std::count(files.begin(), files.end(), std::string(f)); };
  EXPECT_EQ(count("mem_driver.svh"), 1);
  EXPECT_EQ(count("mem_seq_lib.svh"), 1);
  EXPECT_EQ(count("mem_monitor.svh"), 2);
}

TEST_F(UvmAgent, NoProblemsInTheAgent) {
  for (const char* name : {"mem_driver.svh", "mem_seq_lib.svh", "mem_monitor.svh", "mem_item.svh"})
    EXPECT_EQ(diagnostics::testing::messages(diagnostics::file_problems(w, file(name), true)),
              std::vector<std::string>{})
        << name;
}

}  // namespace
}  // namespace zandrel::nav
