// The project record of a snapshot: per build invocation its preprocessing
// settings, its predefined macro table (the simulator's own macros, then the
// +define+ list, then the undefines) and a fingerprint of those inputs.
#include <fmt/format.h>

#include "analysis/world/world.h"
#include "base/utf8.h"

namespace zandrel::world {

namespace {

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

struct Fnv {
  std::uint64_t state = kFnvOffset;

  void byte(unsigned char b) {
    state ^= b;
    state *= kFnvPrime;
  }
  void number(std::uint64_t n) {
    for (int i = 0; i < 8; ++i) byte(static_cast<unsigned char>(n >> (8 * i)));
  }
  // A byte string is fed as its length (8 bytes, little-endian), then its bytes.
  void feed(std::string_view s) {
    number(s.size());
    for (unsigned char c : s) byte(c);
  }
};

}  // namespace

MacroTable predefined_simulator_macros() {
  MacroTable table;
  for (MacroDefPtr& def : preproc::simulator_macros()) macro_table::insert(table, std::move(def));
  return table;
}

std::string fnv1a_hash(const project::BuildInvocation& invocation) {
  Fnv h;
  h.feed(invocation.mode);
  h.number(invocation.defines.size());
  for (const project::Define& d : invocation.defines) {
    h.feed(d.name);
    // "=" and the value, or an empty string: a define without value differs
    // from one with an empty value.
    h.feed(d.value ? "=" + *d.value : std::string());
  }
  h.number(invocation.undefines.size());
  for (const std::string& u : invocation.undefines) h.feed(u);
  h.number(invocation.include_dirs.size());
  for (const std::string& dir : invocation.include_dirs) h.feed(utf8::lossy(dir));
  return fmt::format("v1-{:016x}", h.state);
}

LoadedProject build_define_tables(std::string root, project::Project project, project::BuildVariables environment) {
  LoadedProject out;
  for (const project::BuildInvocation& inv : project.invocations) {
    out.settings.push_back(PreprocessSettings{inv.include_dirs, root});
    MacroTable table = predefined_simulator_macros();
    for (const project::Define& d : inv.defines) {
      std::optional<std::string_view> body;
      if (d.value) body = *d.value;
      macro_table::insert(table, std::make_shared<const MacroDef>(preproc::predefine(d.name, body)));
    }
    for (const std::string& name : inv.undefines) macro_table::remove(table, name);
    out.define_tables.push_back(std::move(table));
    out.fingerprints.push_back(fnv1a_hash(inv));
  }
  if (project.invocations.empty()) {
    out.settings.push_back(PreprocessSettings{{}, root});
    out.define_tables.push_back(predefined_simulator_macros());
  }
  out.root = std::move(root);
  out.project = std::move(project);
  out.environment = std::move(environment);
  return out;
}

}  // namespace zandrel::world
