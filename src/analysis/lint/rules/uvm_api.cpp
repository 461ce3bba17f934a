// The UVM API rules: deprecated UVM API (uvm-deprecated-api) and UVM's
// internal `m_` members (uvm-internal-member).
//
// Both read the reference occurrences that the unit records for the linted
// file and report only names that resolve into the UVM library, so a
// project's own declarations under the same names are never reported.
// uvm-deprecated-api also reads the file's macro uses; its macro part runs
// after the names part and counts no steps.
#include <fmt/format.h>

#include "analysis/lint/facts/facts.h"
#include "analysis/lint/rules/rules.h"
#include "analysis/lint/rules/util.h"
#include "analysis/resolve/session.h"

namespace zandrel::rules {

namespace {

// One deprecated name or macro of the UVM library and what replaces it.
struct DeprecatedUvmApi {
  std::string_view name;
  std::string_view owner;  // the class that must declare the member; empty for none
  bool macro = false;      // matched against macro uses, not name references
  std::string_view replacement;
};

// Searched in this order: a member row comes before the package-level row
// of the same name.
constexpr DeprecatedUvmApi DEPRECATED_UVM_API[] = {
    {"set_config_int", "uvm_component", false, "uvm_config_db#(uvm_bitstream_t)::set"},
    {"set_config_string", "uvm_component", false, "uvm_config_db#(string)::set"},
    {"set_config_object", "uvm_component", false, "uvm_config_db#(uvm_object)::set"},
    {"get_config_int", "uvm_component", false, "uvm_config_db#(uvm_bitstream_t)::get"},
    {"get_config_string", "uvm_component", false, "uvm_config_db#(string)::get"},
    {"get_config_object", "uvm_component", false, "uvm_config_db#(uvm_object)::get"},
    {"set_config_int", "", false, "uvm_config_db#(uvm_bitstream_t)::set"},
    {"set_config_string", "", false, "uvm_config_db#(string)::set"},
    {"set_config_object", "", false, "uvm_config_db#(uvm_object)::set"},
    {"print_config_settings", "uvm_component", false, "print_config"},
    {"global_stop_request", "", false, "objections (raise_objection/drop_objection)"},
    {"stop_request", "uvm_root", false, "objections (raise_objection/drop_objection)"},
    {"set_global_timeout", "", false, "uvm_root::set_timeout"},
    {"set_global_stop_timeout", "", false, "objections and phase drain times"},
    {"uvm_test_done", "", false, "the phase's objection (phase.raise_objection)"},
    {"starting_phase", "uvm_sequence_base", false, "get_starting_phase() / set_starting_phase()"},
    {"uvm_sequence_utils", "", true, "`uvm_object_utils and `uvm_declare_p_sequencer"},
    {"uvm_sequence_utils_begin", "", true, "`uvm_object_utils_begin and `uvm_declare_p_sequencer"},
    {"uvm_sequencer_utils", "", true, "`uvm_component_utils"},
    {"uvm_sequencer_utils_begin", "", true, "`uvm_component_utils_begin"},
    {"uvm_sequencer_param_utils", "", true, "`uvm_component_param_utils"},
    {"uvm_update_sequence_lib", "", true, "uvm_sequence_library"},
    {"uvm_update_sequence_lib_and_item", "", true, "uvm_sequence_library"},
    {"uvm_declare_sequence_lib", "", true, "uvm_sequence_library"},
};

constexpr std::string_view kUvmApiRepeated = "repeated inclusion";
constexpr std::string_view kUvmApiUnresolved = "unresolved name";

bool uvm_api_names_anything(std::string_view name) {
  for (const DeprecatedUvmApi& row : DEPRECATED_UVM_API)
    if (!row.macro && row.name == name) return true;
  return false;
}

// The member row of the class that declares the name, or the package-level
// row when no class declares it.
const DeprecatedUvmApi* uvm_api_row_for(std::string_view name, const std::optional<std::string_view>& owner) {
  for (const DeprecatedUvmApi& row : DEPRECATED_UVM_API) {
    if (row.macro || row.name != name) continue;
    if (owner ? row.owner == *owner : row.owner.empty()) return &row;
  }
  return nullptr;
}

const DeprecatedUvmApi* uvm_api_macro_row(std::string_view name) {
  for (const DeprecatedUvmApi& row : DEPRECATED_UVM_API)
    if (row.macro && row.name == name) return &row;
  return nullptr;
}

// The reference occurrences of the linted file in the context's unit; null
// when the unit records none for it.
const std::vector<world::RefSite>* uvm_api_sites(const lint::LintContext& context) {
  const world::Unit& unit = world::unit(*context.world, context.unit);
  if (!unit.file_index) return nullptr;
  const auto it = unit.file_index->find(context.file);
  return it == unit.file_index->end() ? nullptr : &it->second.sites.list();
}

// The names part; false when a refused step stops the whole check.
bool uvm_api_check_names(lint::LintContext& context, const facts::ProjectFacts& project) {
  const std::vector<world::RefSite>* sites = uvm_api_sites(context);
  if (sites == nullptr) return true;
  const world::World& w = *context.world;
  const ast::Ast& ast = *world::unit(w, context.unit).ast;
  for (const world::RefSite& site : *sites) {
    if (!context.step()) return false;
    if (site.reference >= ast.references.size()) continue;
    const ast::ReferencePath& path = ast.references[site.reference];
    if (site.segment() >= path.segments.size()) continue;
    const std::string_view name = path.segments[site.segment()].text.view();
    if (!uvm_api_names_anything(name)) continue;
    const resolve::OptRef declaration = resolve::resolve_path(w, context.unit, path, site.segment());
    if (!declaration) {
      count_unknown_at(context, kUvmApiUnresolved, site.span_in(context.file));
      continue;
    }
    const ast::Item& declared = world::item(w, declaration->unit, declaration->item);
    if (project.uvm_files.empty() || !project.uvm_files.contains(declared.name_span.file)) continue;
    std::optional<std::string_view> owner;
    if (const std::optional<world::ItemRef> cls = facts::method_class(w, declaration->unit, declaration->item))
      owner = world::item(w, cls->unit, cls->item).name.view();
    const DeprecatedUvmApi* row = uvm_api_row_for(name, owner);
    if (row == nullptr || declared.kind == ast::ItemKind::Class) continue;
    report_with(context, std::nullopt, site.span_in(context.file),
                fmt::format("{} is deprecated UVM API (removed in IEEE 1800.2): use {}", name, row->replacement));
  }
  return true;
}

void uvm_api_check_macros(lint::LintContext& context, const facts::ProjectFacts& project) {
  if (project.uvm_files.empty()) return;
  for (const preproc::MacroUse& use : world::unit(*context.world, context.unit).macro_uses) {
    if (use.span.file != context.file) continue;
    const DeprecatedUvmApi* row = uvm_api_macro_row(use.name.view());
    if (row == nullptr || !use.definition || !project.uvm_files.contains(use.definition->site.file)) continue;
    report_with(context, std::nullopt, use.use_span,
                fmt::format("`{} is deprecated UVM API (removed in IEEE 1800.2): use {}", use.name.view(),
                            row->replacement));
  }
}

}  // namespace

void check_uvm_deprecated_api(lint::LintContext& context) {
  if (context.facts->repeated_inclusion) {
    count_unknown(context, kUvmApiRepeated);
    return;
  }
  const resolve::session_guard session(*context.world);
  const std::shared_ptr<const facts::ProjectFacts> project = facts::project_facts(*context.world);
  if (!uvm_api_check_names(context, *project)) return;
  uvm_api_check_macros(context, *project);
}

void check_uvm_internal_member(lint::LintContext& context) {
  const std::vector<world::RefSite>* sites = uvm_api_sites(context);
  if (sites == nullptr) return;
  const world::World& w = *context.world;
  const resolve::session_guard session(w);
  const ast::Ast& ast = *world::unit(w, context.unit).ast;
  for (const world::RefSite& site : *sites) {
    if (site.reference >= ast.references.size()) continue;
    const ast::ReferencePath& path = ast.references[site.reference];
    if (site.segment() >= path.segments.size()) continue;
    const std::string_view name = path.segments[site.segment()].text.view();
    // m_sequencer is the one documented member with the prefix.
    if (!name.starts_with("m_") || name == "m_sequencer") continue;
    // A refused step passes over this occurrence only; once the budget is
    // spent every later one is refused too.
    if (!context.step()) continue;
    const resolve::OptRef declaration = resolve::resolve_path(w, context.unit, path, site.segment());
    if (!declaration || !util::in_uvm_library(context, declaration->unit, declaration->item)) continue;
    if (!facts::method_class(w, declaration->unit, declaration->item)) continue;
    report_with(context, std::nullopt, site.span_in(context.file), fmt::format("{} is a UVM internal: use UVM's documented API", name));
  }
}

}  // namespace zandrel::rules
