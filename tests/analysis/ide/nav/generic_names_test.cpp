// Names in generic code whose meaning depends on the specialisation: the
// members a class over its own type parameter takes from the base that
// parameter binds (`status`, `this.status`, `super.status` in `class sb
// #(type BASE = oc) extends BASE`), and names reached through a handle or a
// `::` prefix typed by a type parameter (`MON::make`, `m.item_port.connect`).
// Definition and hover answer each specialisation's member; references
// list the use; a rename edits it when every specialisation means the
// renamed declaration, and is refused naming the place otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "analysis/ide/diagnostics/fixture.h"
#include "analysis/ide/hover/hover.h"
#include "analysis/ide/nav/fixture.h"
#include "analysis/ide/nav/nav.h"
#include "analysis/ide/nav/source_set.h"

namespace zandrel::nav {
namespace {

constexpr const char* kMixins = R"(package mix_pkg;
  class oc;
    int level;
  endclass

  class cc #(type T = int);
    int status;
    function int peek();
      return status;
    endfunction
  endclass

  // A base bound through the class's own type parameter.
  class sb #(type BASE = oc) extends BASE;
    function int get();
      return status + this.status;
    endfunction
    function int up();
      return super.status;
    endfunction
  endclass

  // A mixin over the mixin.
  class sb2 #(type B2 = oc) extends sb #(B2);
    function int again();
      return status;
    endfunction
  endclass

  class sq extends sb #(cc #(int));
  endclass

  class sq2 extends sb2 #(cc #(bit));
  endclass
endpackage
)";

constexpr const char* kAgents = R"(package agent_pkg;
  class port_c;
    function void connect(int p);
    endfunction
  endclass

  class mon_c;
    port_c item_port = new();
    static function mon_c make();
      mon_c m = new();
      return m;
    endfunction
  endclass

  // An agent generic over its monitor.
  class agent_g #(type MON = int);
    MON m;
    function void build();
      m = MON::make();
      m.item_port.connect(1);
    endfunction
  endclass

  class env_c;
    agent_g #(mon_c) agent;
  endclass
endpackage
)";

struct GenericNames : ::testing::Test, testing::SourceSet {
  GenericNames() { sources = {{"/ws/mix_pkg.sv", kMixins}, {"/ws/agent_pkg.sv", kAgents}}; }
  void SetUp() override { load(); }

  std::string definition_of(const std::string& path, std::string_view needle, std::uint32_t delta) {
    const std::vector<ide::Location> found = definition(w, f.file(path), at(path, needle, delta));
    if (found.empty()) return "none";
    const ide::Location& l = found.front();
    const FileId file = f.file(l.uri.substr(7));
    const auto start = ide::position_offset(w, file, l.range.start.line, l.range.start.character);
    const auto end = ide::position_offset(w, file, l.range.end.line, l.range.end.character);
    return testing::describe_spans(w, {Span{file, *start, *end}}).front();
  }

  std::vector<std::string> references_of(const std::string& path, std::string_view needle, std::uint32_t delta) {
    std::vector<std::string> out =
        testing::describe_spans(w, find_references(w, f.file(path), at(path, needle, delta), true));
    std::sort(out.begin(), out.end());
    return out;
  }

  bool mentions(const std::string& name) {
    const std::regex word("\\b" + name + "\\b");
    return std::any_of(sources.begin(), sources.end(),
                       [&](const auto& source) { return std::regex_search(source.second, word); });
  }
};

// Every specialisation of `sb` (directly, or through `sb2`) binds `cc`: the
// names `sb` and `sb2` take from their base are cc's `status`.
TEST_F(GenericNames, NamesTakenFromABoundBaseFollowTheSpecialisations) {
  ASSERT_EQ(problems(), std::vector<std::string>{});
  const std::string m = "/ws/mix_pkg.sv";
  EXPECT_EQ(definition_of(m, "return status + this", 7), "mix_pkg.sv:7 status");
  EXPECT_EQ(definition_of(m, "this.status", 5), "mix_pkg.sv:7 status");
  EXPECT_EQ(definition_of(m, "super.status", 6), "mix_pkg.sv:7 status");
  EXPECT_EQ(definition_of(m, "return status;\n    endfunction\n  endclass\n\n  class sq", 7), "mix_pkg.sv:7 status");
  const auto h = hover::hover(w, f.file(m), at(m, "this.status", 5));
  ASSERT_TRUE(h);
  EXPECT_NE(h->text.find("int status"), std::string::npos) << h->text;

  const std::vector<std::string> uses = {"mix_pkg.sv:16 status", "mix_pkg.sv:16 status", "mix_pkg.sv:19 status",
                                         "mix_pkg.sv:26 status", "mix_pkg.sv:7 status",  "mix_pkg.sv:9 status"};
  EXPECT_EQ(references_of(m, "int status", 4), uses);
  EXPECT_EQ(rename_applied(m, "int status", 4, "state"), uses);
  EXPECT_EQ(problems(), std::vector<std::string>{});
  EXPECT_FALSE(mentions("status"));
  EXPECT_EQ(definition_of(m, "super.state", 6), "mix_pkg.sv:7 state");
}

// One specialisation binding a class where the name is another declaration,
// or none: the rename of cc's `status` would break it, and is refused
// naming the first such use; the other way round the same.
TEST_F(GenericNames, ABindingWhereTheNameMeansSomethingElseRefusesTheRename) {
  struct Case {
    const char* added;
    const char* renamed;  // a needle in mix_pkg.sv, at its "status"
    std::uint32_t delta;
  };
  const std::vector<Case> cases = {
      {"  class dc;\n    int status;\n  endclass\n  class sd extends sb #(dc);\n  endclass\n", "int status", 4},
      {"  class dc;\n    int status;\n  endclass\n  class sd extends sb #(dc);\n  endclass\n", "this.status", 5},
      {"  class so extends sb;\n  endclass\n", "int status", 4},
      {"  class dc;\n    int status;\n  endclass\n  class sd2 extends sb2 #(dc);\n  endclass\n", "int status", 4},
  };
  for (const Case& c : cases) {
    sources["/ws/mix_pkg.sv"] = kMixins;
    add("/ws/mix_pkg.sv", c.added);
    load();
    EXPECT_EQ(problems(), std::vector<std::string>{}) << c.added;
    EXPECT_EQ(rename_applied("/ws/mix_pkg.sv", c.renamed, c.delta, "state"),
              std::vector<std::string>{"refused: 'status' at /ws/mix_pkg.sv:16 is used through a type parameter of "
                                       "generic code, and some specialisations bind it to a class where 'status' is "
                                       "another declaration or none, which rename would break"})
        << c.added;
  }
  // A misspelling inside the generic class: no class its specialisations
  // bind has it.
  sources["/ws/mix_pkg.sv"] = kMixins;
  sources["/ws/mix_pkg.sv"].replace(at("/ws/mix_pkg.sv", "super.status"), 12, "super.statuz");
  load();
  EXPECT_EQ(problems(), std::vector<std::string>{
                            "/ws/mix_pkg.sv: NOT_A_MEMBER: 'statuz' is not a member of any type that parameter 'BASE' "
                            "is bound to"});
}

// `MON::make()` and `m.item_port.connect(1)` in the agent generic over its
// monitor answer from `mon_c`, which `agent_g #(mon_c)` binds, and from the
// type of its `item_port`.
TEST_F(GenericNames, ChainedAndScopedNamesThroughATypeParameter) {
  const std::string a = "/ws/agent_pkg.sv";
  EXPECT_EQ(definition_of(a, "MON::make", 5), "agent_pkg.sv:9 make");
  EXPECT_EQ(definition_of(a, "item_port.connect", 10), "agent_pkg.sv:3 connect");
  const auto h = hover::hover(w, f.file(a), at(a, "item_port.connect", 10));
  ASSERT_TRUE(h);
  EXPECT_NE(h->text.find("connect"), std::string::npos) << h->text;
  EXPECT_NE(h->text.find("port_c"), std::string::npos) << h->text;

  const std::vector<std::string> connect = {"agent_pkg.sv:20 connect", "agent_pkg.sv:3 connect"};
  EXPECT_EQ(references_of(a, "void connect", 5), connect);
  EXPECT_EQ(rename_applied(a, "void connect", 5, "attach"), connect);
  const std::vector<std::string> make = {"agent_pkg.sv:19 make", "agent_pkg.sv:9 make"};
  EXPECT_EQ(references_of(a, "mon_c make", 6), make);
  EXPECT_EQ(rename_applied(a, "mon_c make", 6, "build_one"), make);
  EXPECT_EQ(problems(), std::vector<std::string>{});
  EXPECT_FALSE(mentions("connect"));
  EXPECT_FALSE(mentions("make"));

  // A second agent over a monitor whose port is of another class.
  add(a,
      "  class port_d;\n    function void attach(int p);\n    endfunction\n  endclass\n"
      "  class mon_d;\n    port_d item_port = new();\n    static function mon_d build_one();\n"
      "      mon_d m = new();\n      return m;\n    endfunction\n  endclass\n"
      "  class env_d;\n    agent_g #(mon_d) agent;\n  endclass\n");
  load();
  EXPECT_EQ(problems(), std::vector<std::string>{});
  EXPECT_EQ(rename_applied(a, "void attach", 5, "link"),
            std::vector<std::string>{"refused: 'attach' at /ws/agent_pkg.sv:20 is used through a type parameter of "
                                     "generic code, and some specialisations bind it to a class where 'attach' is "
                                     "another declaration or none, which rename would break"});
  EXPECT_EQ(rename_applied(a, "mon_c build_one", 6, "fresh"),
            std::vector<std::string>{"refused: 'build_one' at /ws/agent_pkg.sv:19 is used through a type parameter "
                                     "of generic code, and some specialisations bind it to a class where 'build_one' "
                                     "is another declaration or none, which rename would break"});
  // Both specialisations reach the use: references of either list it.
  EXPECT_EQ(references_of(a, "void attach(int p);\n    endfunction\n  endclass\n  class mon_d", 5),
            (std::vector<std::string>{"agent_pkg.sv:20 attach", "agent_pkg.sv:28 attach"}));
}

}  // namespace
}  // namespace zandrel::nav
