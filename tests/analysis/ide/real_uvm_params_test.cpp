// An agent library over the real UVM 1.2 whose classes reach their items,
// configurations and coverage through class type parameters: a monitor
// specialised by name with a list far longer than a line of display text, a
// generic component using members its default lacks, items kept in
// containers behind a type parameter, a driver whose base class is a typedef
// of a specialisation, and members reached through explicit specialisations
// (`registry #(item)::get_global().field`). None of it is a problem; the
// same code with one member misspelt reports exactly that member wherever
// the binding is known; navigation follows the bound types.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>
#include <string>
#include <vector>

#include "analysis/ide/completion/completion.h"
#include "analysis/ide/diagnostics/diagnostics.h"
#include "analysis/ide/hover/hover.h"
#include "analysis/ide/nav/nav.h"
#include "analysis/ide/nav/uvm_folder.h"
#include "analysis/world/world.h"

#ifdef ZANDREL_CORPORA

namespace zandrel::nav {
namespace {

const char* const kAgentFiles[] = {
    "push_pull_agent_pkg.sv", "dv_base_agent_cfg.svh", "dv_base_agent_cov.svh", "dv_base_monitor.svh",
    "cfg_watcher.svh",        "push_pull_item.svh",    "push_pull_agent_cfg.svh", "push_pull_agent_cov.svh",
    "push_pull_monitor.svh",  "push_pull_driver.svh",  "item_stores.svh",       "push_pull_env.svh",
};

// The agent copied to a folder, with a build file that compiles the real UVM
// package first; the cases that write take a copy of their own.
struct RealUvmAgent : ::testing::Test, testing::UvmFolder {
  void SetUp() override { share("type_params/pp_agent", "real_uvm_agent", {"tb/push_pull_agent_pkg.sv"}); }

  // "file:line" of a needle, or of a location.
  std::string line_of(const std::string& name, std::string_view needle) const {
    const std::string t = text(name);
    const std::size_t pos = t.find(needle);
    return name + ":" + std::to_string(std::count(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(pos), '\n') + 1);
  }
  static std::string line_of(const std::vector<ide::Location>& ls) {
    if (ls.empty()) return "none";
    const std::string& uri = ls[0].uri;
    return uri.substr(uri.rfind('/') + 1) + ":" + std::to_string(ls[0].range.start.line + 1);
  }

  // "file:line: message" for every problem of the agent's files and of the
  // UVM files the project reads.
  std::vector<std::string> store_problems() const {
    std::vector<std::string> out;
    for (FileId f = 0; f < w.vfs->file_count(); ++f) {
      const std::string p(w.vfs->path(f));
      for (const Problem& problem : diagnostics::file_problems(w, f, true)) {
        const auto text = w.vfs->shared_text(f);
        const auto line = text ? std::count(text->begin(), text->begin() + problem.span.start, '\n') + 1 : 0;
        out.push_back(p.substr(p.rfind('/') + 1) + ":" + std::to_string(line) + ": " + problem.message);
      }
    }
    return out;
  }
};

TEST_F(RealUvmAgent, NoProblemsInTheAgentNorInUvm) { EXPECT_EQ(store_problems(), std::vector<std::string>{}); }

TEST_F(RealUvmAgent, AMisspeltMemberIsReportedWhereTheBindingIsKnown) {
  own_copy();
  struct Case {
    const char* file;
    const char* written;
    const char* misspelt;
    const char* expected;  // "" where the binding is not known at the use
  };
  const std::vector<Case> cases = {
      // Inside the generic class: what every specialisation binds.
      {"cfg_watcher.svh", "m_cfg.en_cov", "m_cfg.en_covx",
       "'en_covx' is not a member of any type that parameter 'CFG_T' is bound to"},
      {"cfg_watcher.svh", "this.m_cfg.is_active", "this.m_cfg.is_activx",
       "'is_activx' is not a member of any type that parameter 'CFG_T' is bound to"},
      // Bindings past the first 160 bytes of a specialisation by name.
      {"push_pull_monitor.svh", "cov.m_valid_ready_cg", "cov.m_valid_ready_cx",
       "'m_valid_ready_cx' is not a member of class 'push_pull_agent_cov'"},
      {"push_pull_env.svh", "m_generic_mon.cov.m_valid_ready_cg", "m_generic_mon.cov.m_valid_ready_cx",
       "'m_valid_ready_cx' is not a member of class 'push_pull_agent_cov'"},
      {"push_pull_env.svh", "m_watcher.m_cfg.in_bidirectional_mode", "m_watcher.m_cfg.in_bidirectional_modx",
       "'in_bidirectional_modx' is not a member of class 'push_pull_agent_cfg'"},
      // An element of a container typedef the parameter is bound to.
      {"item_stores.svh", "m_queue.value[0].req_delay", "m_queue.value[0].req_delax",
       "'req_delax' is not a member of class 'push_pull_item'"},
      // A base class written as a typedef of a specialisation.
      {"push_pull_driver.svh", "req.req_delay", "req.req_delax",
       "'req_delax' is not a member of class 'push_pull_item'"},
      // Explicit specialisations in class-scope prefixes.
      {"item_stores.svh", "::get_global().h_data", "::get_global().h_datx",
       "'h_datx' is not a member of class 'push_pull_item'"},
      {"item_stores.svh", "::m_last.h_data", "::m_last.h_datx", "'h_datx' is not a member of class 'push_pull_item'"},
      {"item_stores.svh", "::get_global(\"last\").h_data", "::get_global(\"last\").h_datx",
       "'h_datx' is not a member of class 'push_pull_item'"},
  };
  // All misspellings at once, in one build of the library and the agent:
  // each is a use of its own, so the problems are those of the cases.
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    std::string changed = text(c.file);
    const std::size_t pos = changed.find(c.written);
    ASSERT_NE(pos, std::string::npos) << c.written;
    changed.replace(pos, std::string_view(c.written).size(), c.misspelt);
    testing::uvm_folder_write(path(c.file), changed);
    if (*c.expected) expected.push_back(line_of(c.file, c.misspelt) + ": NOT_A_MEMBER: " + c.expected);
  }
  load();
  std::vector<std::string> found = store_problems();
  std::sort(found.begin(), found.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
}

TEST_F(RealUvmAgent, NavigationFollowsTheBoundTypes) {
  struct Case {
    const char* file;
    const char* needle;
    std::uint32_t delta;
    const char* target_file;
    const char* target;
  };
  const std::vector<Case> cases = {
      {"push_pull_monitor.svh", "cov.m_valid_ready_cg", 4, "push_pull_agent_cov.svh", "covergroup m_valid_ready_cg"},
      {"push_pull_monitor.svh", "cfg.in_bidirectional_mode", 4, "push_pull_agent_cfg.svh", "bit in_bidirectional_mode"},
      {"push_pull_env.svh", "m_generic_mon.cov.m_valid_ready_cg", 18, "push_pull_agent_cov.svh",
       "covergroup m_valid_ready_cg"},
      {"item_stores.svh", "m_queue.value[0].req_delay", 17, "push_pull_item.svh", "req_delay;"},
      {"push_pull_driver.svh", "req.h_data", 4, "push_pull_item.svh", "h_data;"},
      {"item_stores.svh", "::get_global().h_data", 15, "push_pull_item.svh", "h_data;"},
      {"item_stores.svh", "::m_last.h_data", 9, "push_pull_item.svh", "h_data;"},
      {"item_stores.svh", "pool.get(\"last\").h_data", 17, "push_pull_item.svh", "h_data;"},
      // Inside the generic class navigation shows the default's members.
      {"cfg_watcher.svh", "m_cfg.is_active", 0, "cfg_watcher.svh", "CFG_T m_cfg"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(line_of(definition(w, file(c.file), at(c.file, c.needle, c.delta))), line_of(c.target_file, c.target))
        << c.file << ": " << c.needle;
  }
  const auto h = hover::hover(w, file("push_pull_monitor.svh"), at("push_pull_monitor.svh", "cov.m_valid_ready_cg", 4));
  ASSERT_TRUE(h.has_value());
  EXPECT_NE(h->text.find("push_pull_agent_cov"), std::string::npos) << h->text;

  const auto labels = [&](const char* name, const char* needle, std::uint32_t delta) {
    std::vector<std::string> out;
    for (const auto& item : completion::complete(w, file(name), at(name, needle, delta))) out.push_back(item.label);
    return out;
  };
  const auto has = [](const std::vector<std::string>& list, const char* label) {
    return std::find(list.begin(), list.end(), label) != list.end();
  };
  const auto after_cov = labels("push_pull_monitor.svh", "cov.m_valid_ready_cg", 4);
  EXPECT_TRUE(has(after_cov, "m_valid_ready_cg"));
  EXPECT_TRUE(has(after_cov, "cfg"));
  const auto after_registry = labels("item_stores.svh", "::get_global().h_data", 15);
  EXPECT_TRUE(has(after_registry, "h_data"));
  EXPECT_TRUE(has(after_registry, "req_delay"));
}

// Renaming the coverage group that a monitor reaches through the third
// binding of its 200-character specialisation edits that use too, and the
// renamed code has no problem.
TEST_F(RealUvmAgent, RenameReachesUsesThroughALongSpecialisation) {
  own_copy();
  const auto edit = rename(w, file("push_pull_agent_cov.svh"),
                           at("push_pull_agent_cov.svh", "covergroup m_valid_ready_cg", 11), "m_handshake_cg");
  ASSERT_TRUE(edit.ok()) << edit.error();
  std::map<std::string, int> per_file;
  for (const ide::TextDocumentEdit& doc : edit.value().document_changes) {
    const std::string name = doc.uri.substr(doc.uri.rfind('/') + 1);
    per_file[name] += static_cast<int>(doc.edits.size());
    // Edits from the end, so that earlier positions stay valid.
    std::vector<ide::TextEdit> edits = doc.edits;
    std::sort(edits.begin(), edits.end(), [](const auto& a, const auto& b) {
      return std::tie(a.range.start.line, a.range.start.character) >
             std::tie(b.range.start.line, b.range.start.character);
    });
    std::string t = text(name);
    const auto offset = [&](const auto& p) {
      std::size_t at = 0;
      for (std::uint32_t line = 0; line < p.line; ++line) at = t.find('\n', at) + 1;
      return at + p.character;
    };
    for (const ide::TextEdit& e : edits) {
      const std::size_t from = offset(e.range.start);
      t.replace(from, offset(e.range.end) - from, e.new_text);
    }
    testing::uvm_folder_write(path(name), t);
  }
  // The declaration, the end label and `new`; the monitor's sample call; the
  // environment's two sample calls.
  EXPECT_EQ(per_file, (std::map<std::string, int>{
                          {"push_pull_agent_cov.svh", 3}, {"push_pull_monitor.svh", 1}, {"push_pull_env.svh", 2}}));
  load();
  EXPECT_EQ(store_problems(), std::vector<std::string>{});
  EXPECT_EQ(text("push_pull_monitor.svh").find("m_valid_ready_cg"), std::string::npos);
}

}  // namespace
}  // namespace zandrel::nav

#endif  // ZANDREL_CORPORA
