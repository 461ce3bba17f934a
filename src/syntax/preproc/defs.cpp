// Macro definitions that do not come from source text, their hover header, the
// documentation of simulator-predefined macros, and definition equality.
#include <fmt/format.h>

#include "syntax/preproc/preproc.h"

namespace zandrel::preproc {

namespace {

// Both sites have kNoFile as their file, so only the offsets tell them apart. Start 0 marks what
// predefine makes and start 1 what simulator_macros makes; predefined_macro_doc tests for that 1,
// so the values must change together.
constexpr Span kBuildDefineSite{kNoFile, 0, 0};
constexpr Span kSimulatorSite{kNoFile, 1, 1};

struct SimulatorMacro {
  std::string_view name;
  std::string_view doc;
};

constexpr SimulatorMacro kSimulatorMacros[] = {
    {"wrealZState",
     "Predefined by Xcelium for real-number models: the high-impedance value of a `wreal` net. Zandrel reads it as "
     "`0.0`."},
    {"wrealXState",
     "Predefined by Xcelium for real-number models: the unknown value of a `wreal` net. Zandrel reads it as `0.0`."},
};

// A space and a line break count as the same blank, so moving a default value to a new line does
// not make it different.
bool blank_before(const lexer::Token& t) {
  return (t.flags & (lexer::SPACE_BEFORE | lexer::NEWLINE_BEFORE)) != 0;
}

bool defaults_same(const std::vector<lexer::Token>& a, const std::vector<lexer::Token>& b) {
  // This walk is a shortcut that can only answer true. Any mismatch goes on to compare the
  // rendered text, so defaults split into different tokens are still the same if they render
  // alike.
  if (a.size() == b.size()) {
    bool same = true;
    for (std::size_t i = 0; i < a.size() && same; ++i)
      same = a[i].kind == b[i].kind && a[i].text == b[i].text && blank_before(a[i]) == blank_before(b[i]);
    if (same) return true;
  }
  return tokens_to_text(a) == tokens_to_text(b);
}

}  // namespace

MacroDef predefine(std::string_view name, std::optional<std::string_view> body) {
  MacroDef def;
  def.name = SmallStr(name);
  if (body) {
    def.body = lexer::lex(*body, kNoFile);
    def.text = std::string(*body);
  }
  def.site = kBuildDefineSite;
  return def;
}

std::vector<MacroDefPtr> simulator_macros() {
  std::vector<MacroDefPtr> out;
  for (const SimulatorMacro& m : kSimulatorMacros) {
    MacroDef def = predefine(m.name, std::string_view("0.0"));
    // Replaces the site set by predefine; without it predefined_macro_doc would return nothing for
    // these macros.
    def.site = kSimulatorSite;
    out.push_back(std::make_shared<const MacroDef>(std::move(def)));
  }
  return out;
}

std::string render_define(const MacroDef& def) {
  // A missing list and an empty one print differently: `define A against `define A(). Formals a
  // and b with default 1 print as `define F(a, b=1).
  if (!def.params) return fmt::format("`define {}", def.name.view());
  std::string formals;
  for (std::size_t i = 0; i < def.params->size(); ++i) {
    const MacroParam& p = (*def.params)[i];
    if (i) formals += ", ";
    if (p.default_value)
      formals += fmt::format("{}={}", p.name.view(), tokens_to_text(*p.default_value));
    else
      formals += p.name.view();
  }
  return fmt::format("`define {}({})", def.name.view(), formals);
}

std::optional<std::string_view> predefined_macro_doc(const MacroDef& def) {
  // The site is tested before the name, so a macro from source text that is also called
  // wrealZState does not get the simulator's documentation.
  if (def.site.file != kNoFile || def.site.start != 1) return std::nullopt;
  for (const SimulatorMacro& m : kSimulatorMacros)
    if (def.name == m.name) return m.doc;
  return std::nullopt;
}

// Compares only the positions both lists have, so (a) against (a, b) gives false. A caller that
// cares about the count must compare sizes itself, as defs_equal does.
bool params_differ(std::span<const MacroParam> a, std::span<const MacroParam> b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const MacroParam& pa = a[i];
    const MacroParam& pb = b[i];
    if (pa.name != pb.name) return true;
    if (pa.default_value.has_value() != pb.default_value.has_value()) return true;
    if (pa.default_value && !defaults_same(*pa.default_value, *pb.default_value)) return true;
  }
  return false;
}

// The site is left out, so the same definition written in two places is equal. Body text must
// match exactly, blanks and comments included, while defaults go through the looser defaults_same.
bool defs_equal(const MacroDef& a, const MacroDef& b) {
  if (&a == &b) return true;
  if (a.text != b.text || a.name != b.name) return false;
  if (a.params.has_value() != b.params.has_value()) return false;
  if (!a.params) return true;
  return a.params->size() == b.params->size() && !params_differ(*a.params, *b.params);
}

}  // namespace zandrel::preproc
