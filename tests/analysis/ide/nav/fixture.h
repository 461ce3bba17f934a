// A small class tree for the navigation tests: package p with the interface
// class I and the classes A <- B <- C, where B and its out-of-block method
// body live in a header that package q includes as well (two units see one
// B); a forward `typedef class`, typedefs of an anonymous struct and of A,
// a logging macro from an included header, and a module that uses them.
#ifndef ZANDREL_TESTS_ANALYSIS_IDE_NAV_FIXTURE_H
#define ZANDREL_TESTS_ANALYSIS_IDE_NAV_FIXTURE_H

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/ide/ide.h"
#include "analysis/resolve/resolve.h"
#include "analysis/ide/diagnostics/fixture.h"

namespace zandrel::nav::testing {

inline constexpr const char* kMacros =
    "`ifndef P_MACROS_SVH\n"
    "`define P_MACROS_SVH\n"
    "`define P_LOG(MSG) $display(\"[p] %s\", MSG)\n"
    "`endif\n";

inline constexpr const char* kClassB =
    "class B extends A implements I;\n"
    "  extern virtual function void run();\n"
    "  virtual task drain();\n"
    "  endtask\n"
    "endclass\n"
    "function void B::run();\n"
    "  `P_LOG(\"B\");\n"
    "endfunction\n";

inline constexpr const char* kPackageP =
    "`include \"p_macros.svh\"\n"
    "package p;\n"
    "  typedef struct { int lo; int hi; } range_t;\n"
    "  typedef range_t window_t;\n"
    "  typedef class A;\n"
    "  interface class I;\n"
    "    pure virtual function void run();\n"
    "  endclass\n"
    "  class A;\n"
    "    range_t bounds;\n"
    "    extern virtual function void run();\n"
    "    virtual task drain();\n"
    "    endtask\n"
    "    constraint c_size { bounds.lo < bounds.hi; }\n"
    "  endclass\n"
    "  function void A::run();\n"
    "    `P_LOG(\"A\");\n"
    "  endfunction\n"
    "  `include \"b_class.svh\"\n"
    "  class C extends B;\n"
    "    virtual function void run();\n"
    "    endfunction\n"
    "    virtual task drain();\n"
    "    endtask\n"
    "  endclass\n"
    "  typedef A a_alias;\n"
    "endpackage\n";

inline constexpr const char* kPackageQ =
    "`include \"p_macros.svh\"\n"
    "package q;\n"
    "  import p::*;\n"
    "  `include \"b_class.svh\"\n"
    "endpackage\n";

inline constexpr const char* kTop =
    "`include \"p_macros.svh\"\n"
    "module top;\n"
    "  import p::*;\n"
    "  A handle;\n"
    "  C derived;\n"
    "  a_alias aliased;\n"
    "  window_t win;\n"
    "  int count;\n"
    "  process proc;\n"
    "  // a comment about handle\n"
    "  task automatic kick();\n"
    "    handle = new();\n"
    "    handle.run();\n"
    "    derived.drain();\n"
    "    `P_LOG(\"kick\");\n"
    "    `NOT_DEFINED\n"
    "  endtask\n"
    "  `include \"missing.svh\"\n"
    "endmodule\n";

struct ClassTree : ::testing::Test {
  diagnostics::testing::Fixture f;
  world::World w = f.build({{"/ws/p_macros.svh", kMacros, 0, false},
                            {"/ws/b_class.svh", kClassB, 0, false},
                            {"/ws/p_pkg.sv", kPackageP},
                            {"/ws/q_pkg.sv", kPackageQ},
                            {"/ws/top.sv", kTop}});

  std::string text(std::string_view path) { return *world::source_file(w, f.file(path))->text; }

  // The offset of `delta` bytes into the first occurrence of `needle`.
  std::uint32_t at(std::string_view path, std::string_view needle, std::uint32_t delta = 0) {
    const std::size_t found = text(path).find(needle);
    EXPECT_NE(found, std::string::npos) << needle;
    return static_cast<std::uint32_t>(found) + delta;
  }

  // "<file name>:<line from 1> <text of the range>", or "<uri> <line>:<character>-<line>:<character>"
  // for a range that covers nothing.
  std::string describe(const ide::Location& location) {
    const std::string prefix = "file:///ws/";
    const std::string name =
        location.uri.starts_with(prefix) ? location.uri.substr(prefix.size()) : location.uri;
    const ide::Range& r = location.range;
    if (r.start == r.end)
      return name + " " + std::to_string(r.start.line) + ":" + std::to_string(r.start.character) + "-" +
             std::to_string(r.end.line) + ":" + std::to_string(r.end.character);
    const FileId file = f.file("/ws/" + name);
    const auto start = ide::position_offset(w, file, r.start.line, r.start.character);
    const auto end = ide::position_offset(w, file, r.end.line, r.end.character);
    return name + ":" + std::to_string(r.start.line + 1) + " " + text("/ws/" + name).substr(*start, *end - *start);
  }

  std::vector<std::string> describe(const std::vector<ide::Location>& locations) {
    std::vector<std::string> out;
    for (const ide::Location& l : locations) out.push_back(describe(l));
    return out;
  }

  world::ItemRef class_named(std::string_view qualified, world::UnitId unit = 1) {
    const world::Unit& u = world::unit(w, unit);
    for (ast::ItemId id = 0; id < u.ast->items.size(); ++id)
      if (resolve::is_class_kind(u.ast->items[id].kind) && resolve::qualified_name(w, unit, id) == qualified)
        return {unit, id};
    ADD_FAILURE() << "no class " << qualified;
    return {};
  }
};

// "<file name>:<line from 1> <text>" of each span.
inline std::vector<std::string> describe_spans(const world::World& w, const std::vector<Span>& spans) {
  std::vector<std::string> out;
  for (const Span& s : spans) {
    const std::string path = w.vfs->path(s.file);
    const std::string& text = *world::source_file(w, s.file)->text;
    const auto line = 1 + std::count(text.begin(), text.begin() + s.start, '\n');
    out.push_back(path.substr(path.rfind('/') + 1) + ":" + std::to_string(line) + " " +
                  text.substr(s.start, s.end - s.start));
  }
  return out;
}

}  // namespace zandrel::nav::testing

#endif  // ZANDREL_TESTS_ANALYSIS_IDE_NAV_FIXTURE_H
