// One rename case: from the site to the declaration and the new name, then
// the rename asked of the editor feature, applied as an editor applies it,
// built again and compared with what a correct rename does. Each mismatch is
// one text; a case records them together as one finding led by its label.
#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <variant>

#include <boost/unordered/unordered_flat_set.hpp>

#include "analysis/ide/reference.h"
#include "analysis/resolve/resolve.h"
#include "base/paths.h"
#include "server/check/writes/writes.h"
#include "syntax/lexer.h"

namespace zandrel::writes {

namespace {

// Refusals of the rename feature that the check accepts.
constexpr std::string_view kRenameOutsideWorkspace = "outside the workspace";
constexpr std::string_view kRenameInsideMacro = "inside the macro";
constexpr std::string_view kRenameSeveralPlaces = "more than one place";
constexpr std::string_view kRenameWildcard = "connected by the `.*`";
constexpr std::string_view kRenameTokenPasting = "(token pasting)";
constexpr std::string_view kRenameClash = "would clash with the";
constexpr std::string_view kRenameConstructor = "is a class constructor";
constexpr std::string_view kRenameGeneric = "is used through a type parameter of generic code";
// Code an `ifdef leaves out that declares the name again, or writes it where
// what it means cannot be read.
constexpr std::string_view kRenameLeftOut = "in code that an `ifdef leaves out";
// Entries of the new problems a finding names at most.
constexpr std::size_t kRenameNewProblemsShown = 6;

bool rename_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

bool rename_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Everything a case's verification needs once its label is made.
struct RenameCase {
  const world::World& copy;
  RenameSite site;
  std::uint32_t range_start = 0;  // of the range prepare-rename answered
  std::string old_name;
  std::string new_name;
  std::string label;
};

// The spans as sites: the store's path of each span's file and its start.
SiteSet rename_span_sites(const world::World& world, std::span<const Span> spans) {
  SiteSet sites;
  for (const Span& s : spans) sites.insert(Site{world::store_path(world, s.file), s.start});
  return sites;
}

bool rename_in_workspace(const WriteRun& run, std::string_view path) {
  return paths::starts_with(path, run.folder) || run.open.contains(std::string(path));
}

// Whether the edit writes the new name over the old one, or spells out an
// implicit named port connection (".old") as "new(old)" or "old(new)".
bool rename_edit_accepted(std::string_view old_text, const OffsetEdit& edit, const RenameCase& c) {
  const std::string_view replaced = old_text.substr(edit.start, edit.end - edit.start);
  if (replaced != c.old_name) return false;
  if (edit.new_text == c.new_name) return true;
  std::string_view before = old_text.substr(0, edit.start);
  while (!before.empty() && rename_space(before.back())) before.remove_suffix(1);
  std::string_view after = old_text.substr(edit.end);
  while (!after.empty() && rename_space(after.front())) after.remove_prefix(1);
  if (!before.ends_with('.') || after.starts_with('(')) return false;
  return edit.new_text == fmt::format("{}({})", c.new_name, c.old_name) ||
         edit.new_text == fmt::format("{}({})", c.old_name, c.new_name);
}

// The checks of one changed file; its edit sites go into `edited`.
void rename_check_file(const WriteRun& run, const RenameCase& c, const ChangedFile& file, SiteSet& edited,
                       std::vector<std::string>& texts) {
  const std::string shown = fuzz::slash_path(run.folder, file.path);
  if (!rename_in_workspace(run, file.path)) texts.push_back(fmt::format("changes {}, outside the workspace", file.path));
  if (world::is_builtin_path(file.path)) texts.push_back(fmt::format("changes the built-in file {}", file.path));

  const std::string_view old_text = *file.old_text;
  std::size_t not_new_name = 0;
  for (const OffsetEdit& edit : file.edits) {
    if (edit.new_text != c.new_name) ++not_new_name;
    if (!rename_edit_accepted(old_text, edit, c))
      texts.push_back(fmt::format("{}: replaces '{}' with '{}'", shown,
                                  old_text.substr(edit.start, edit.end - edit.start), edit.new_text));
    edited.insert(Site{file.path, edit.start});
  }
  if (line_ending_counts(old_text) != line_ending_counts(file.new_text))
    texts.push_back(fmt::format("{}: line endings changed", shown));

  // Every edit that writes just the new name takes one whole-word occurrence
  // of the old name away; the others keep it.
  const std::size_t before = fuzz::word_positions(old_text, c.old_name).size();
  const std::size_t after = fuzz::word_positions(file.new_text, c.old_name).size();
  const std::size_t removed = before > after ? before - after : 0;
  if (not_new_name + removed != file.edits.size())
    texts.push_back(fmt::format("{}: '{}' occurs {} times before and {} after {} edits", shown, c.old_name, before,
                                after, file.edits.size()));
}

// A use of the declaration that a macro body spells keeps the old name,
// since a rename edits no macro body: the first such use, if any.
std::optional<std::string> rename_macro_body_use(const WriteRun& run, const RenameCase& c) {
  const std::optional<ide::Declaration> declared = ide::declaration_at(c.copy, c.site.file, c.site.offset);
  const world::ItemRef* item = declared ? std::get_if<world::ItemRef>(&*declared) : nullptr;
  if (item == nullptr) return std::nullopt;
  const resolve::session_guard session(c.copy);
  const auto key_of = [&](const world::ItemRef& ref) {
    const world::ItemRef prototype = resolve::prototype_of(c.copy, ref.unit, ref.item);
    return resolve::declaration_key(c.copy, prototype.unit, prototype.item);
  };
  const world::DeclKey key = key_of(*item);
  for (world::UnitId id = 0; id < c.copy.units.size(); ++id) {
    const world::Unit* unit = c.copy.units[id].get();
    if (unit == nullptr || !unit->ast) continue;
    const world::NameUses& by_name = world::name_uses(*unit);
    const auto uses = by_name.find(std::string_view(c.old_name));
    if (uses == by_name.end()) continue;
    for (const world::NameUse& use : uses->second) {
      if (use.reference >= unit->ast->references.size()) continue;
      const ast::ReferencePath& row = unit->ast->references[use.reference];
      if (use.segment >= row.segments.size() || !row.segments[use.segment].from_macro) continue;
      const resolve::OptRef found = resolve::resolve_path(c.copy, id, row, use.segment);
      if (!found || key_of(*found) != key) continue;
      const Span& at = row.segments[use.segment].span;
      return fmt::format("a use inside a macro body, expanded at {}, keeps the old name",
                         location_text(run.folder, c.copy, at.file, at.start));
    }
  }
  return std::nullopt;
}

// The entries of `now` that count more than the baseline, as texts.
std::optional<std::string> rename_new_problems(const WriteRun& run, const ProblemInventory& now) {
  std::vector<std::string> shown;
  for (const auto& [key, count] : now) {
    if (shown.size() == kRenameNewProblemsShown) break;
    const auto was = run.baseline.find(key);
    if (count > (was == run.baseline.end() ? 0 : was->second)) shown.push_back(inventory_text(run.folder, key));
  }
  if (shown.empty()) return std::nullopt;
  std::string joined;
  for (const std::string& text : shown) {
    if (!joined.empty()) joined += ", ";
    joined += text;
  }
  return fmt::format("new problems: {}", joined);
}

bool rename_end_keyword(std::string_view word) { return lexer::is_end_keyword(word); }

// How the old name is still written at `at` of `text`: as a named binding or
// connection (".name" first in a parenthesised list), as a member access
// (after another "."), as an end label (after "endclass :" and the like), or
// not in any of these ways (empty).
std::string_view rename_kept_form(std::string_view text, std::size_t at) {
  std::size_t i = at;
  while (i > 0 && rename_space(text[i - 1])) --i;
  if (i == 0) return {};
  if (text[i - 1] == '.') {
    std::size_t j = i - 1;
    while (j > 0 && rename_space(text[j - 1])) --j;
    return j > 0 && (text[j - 1] == '(' || text[j - 1] == ',') ? "a named binding" : "a member access";
  }
  if (text[i - 1] != ':' || (i >= 2 && text[i - 2] == ':')) return {};
  --i;
  while (i > 0 && rename_space(text[i - 1])) --i;
  std::size_t word_start = i;
  while (word_start > 0 && rename_name_byte(text[word_start - 1])) --word_start;
  return rename_end_keyword(text.substr(word_start, i - word_start)) ? "an end label" : std::string_view();
}

// The old name still written as a member access or an end label on a line
// where the rebuilt project has a problem the baseline lacks: a use the
// rename should have edited.
std::vector<std::string> rename_kept_names(const WriteRun& run, const RenameCase& c, const world::World& rebuilt,
                                           const ProblemInventory& now) {
  std::vector<std::string> out;
  for (const auto& [key, count] : now) {
    const auto was = run.baseline.find(key);
    if (count <= (was == run.baseline.end() ? 0 : was->second)) continue;
    const std::optional<FileId> file = rebuilt.vfs->lookup(key.path);
    if (!file) continue;
    const world::SharedSourceFile source = world::source_file(rebuilt, *file);
    if (!source || !source->text) continue;
    const std::string_view text = *source->text;
    std::size_t line_start = 0;
    for (std::uint32_t line = 0; line < key.line && line_start != std::string_view::npos; ++line) {
      line_start = text.find('\n', line_start);
      if (line_start != std::string_view::npos) ++line_start;
    }
    if (line_start == std::string_view::npos) continue;
    const std::size_t line_end = std::min(text.find('\n', line_start), text.size());
    for (std::size_t at : fuzz::word_positions(text.substr(line_start, line_end - line_start), c.old_name)) {
      const std::string_view form = rename_kept_form(text, line_start + at);
      if (form.empty()) continue;
      std::string place = fmt::format("{}:{}", fuzz::slash_path(run.folder, key.path), key.line + 1);
      std::string entry = fmt::format("'{}' is still written as {} at {}", c.old_name, form, place);
      if (std::find(out.begin(), out.end(), entry) == out.end()) out.push_back(std::move(entry));
    }
  }
  return out;
}

// The old name still written, outside the edits, where it named the renamed
// declaration (or one renamed with it) before the rename: each occurrence of
// the old name in the project's files is looked up as the definition feature
// looks it up, independently of the reference search that chose the edits.
std::vector<std::string> rename_left_references(const WriteRun& run, const RenameCase& c, const SiteSet& edited) {
  std::vector<std::string> out;
  const std::optional<ide::Declaration> declared = ide::declaration_at(c.copy, c.site.file, c.site.offset);
  const world::ItemRef* item = declared ? std::get_if<world::ItemRef>(&*declared) : nullptr;
  if (item == nullptr) return out;
  const resolve::session_guard session(c.copy);
  const auto key_of = [&](const world::ItemRef& ref) {
    const world::ItemRef prototype = resolve::prototype_of(c.copy, ref.unit, ref.item);
    return resolve::declaration_key(c.copy, prototype.unit, prototype.item);
  };
  boost::unordered_flat_set<world::DeclKey, world::DeclKeyHash> renamed;
  for (const world::ItemRef& r : nav::renamed_together(c.copy, item->unit, item->item)) renamed.insert(key_of(r));
  for (const FileId file : run.candidates) {
    const world::SharedSourceFile source = world::source_file(c.copy, file);
    if (!source || !source->text) continue;
    const std::string path = world::store_path(c.copy, file);
    for (const std::uint32_t at : fuzz::word_positions(*source->text, c.old_name)) {
      if (edited.contains(Site{path, at})) continue;
      const std::optional<ide::Declaration> meant = ide::declaration_at(c.copy, file, at);
      const world::ItemRef* target = meant ? std::get_if<world::ItemRef>(&*meant) : nullptr;
      if (target == nullptr || !renamed.contains(key_of(*target))) continue;
      std::string_view form = rename_kept_form(*source->text, at);
      if (form.empty()) form = "a reference";
      out.push_back(fmt::format("'{}' is still written as {} at {}", c.old_name, form,
                                location_text(run.folder, c.copy, file, at)));
      if (out.size() == kRenameNewProblemsShown) return out;
    }
  }
  return out;
}

// Whether a refusal's reason holds in the project: a `.*` connection of an
// instance whose design element has a port of the old name, or a macro name
// built by token pasting that is the old name.
bool rename_refusal_holds(const RenameCase& c, std::string_view message) {
  if (message.find(kRenameTokenPasting) != std::string_view::npos) {
    for (const world::SharedUnit& u : c.copy.units) {
      if (!u) continue;
      for (const SmallStr& pasted : u->nested_macro_names)
        if (pasted.view() == c.old_name) return true;
    }
    return false;
  }
  const resolve::session_guard session(c.copy);
  for (world::UnitId id = 0; id < c.copy.units.size(); ++id) {
    const world::Unit* u = c.copy.units[id].get();
    if (!u || !u->ast) continue;
    for (ast::ItemId i = 0; i < u->ast->items.size(); ++i) {
      const ast::Item& instance = u->ast->items[i];
      if (instance.kind != ast::ItemKind::Instance || !(instance.flags & ast::ItemFlags::kWildcardPorts)) continue;
      const resolve::OptRef element = resolve::member_scope_of(c.copy, id, i);
      if (!element) continue;
      const resolve::OptRef port = resolve::lookup_member(c.copy, element->unit, element->item, c.old_name);
      if (port && world::item(c.copy, port->unit, port->item).kind == ast::ItemKind::Port) return true;
    }
  }
  return false;
}

// Records the case's texts as one finding.
void rename_record(WriteRun& run, const RenameCase& c, const std::vector<std::string>& texts) {
  if (texts.empty()) return;
  std::string joined;
  for (const std::string& text : texts) {
    if (!joined.empty()) joined += "; ";
    joined += text;
  }
  run.record_finding(fmt::format("{}: {}", c.label, joined));
}

// A refused rename: accepted reasons count, the others are findings.
void rename_refused(WriteRun& run, const RenameCase& c, const SiteSet& references, const std::string& message) {
  if (message.find(kRenameOutsideWorkspace) != std::string::npos) {
    ++run.result.refused;
    const bool all_inside = std::all_of(references.begin(), references.end(),
                                        [&](const Site& s) { return rename_in_workspace(run, s.path); });
    if (all_inside)
      run.record_finding(fmt::format("{}: refused although every place is in the workspace: {}", c.label, message));
    return;
  }
  if (message.find(kRenameInsideMacro) != std::string::npos ||
      message.find(kRenameSeveralPlaces) != std::string::npos || message.find(kRenameClash) != std::string::npos ||
      message.find(kRenameConstructor) != std::string::npos || message.find(kRenameGeneric) != std::string::npos ||
      message.find(kRenameLeftOut) != std::string::npos) {
    ++run.result.refused;
    run.record_note(fmt::format("{}: refused: {}", c.label, message));
    return;
  }
  if (message.find(kRenameWildcard) != std::string::npos || message.find(kRenameTokenPasting) != std::string::npos) {
    ++run.result.refused;
    if (rename_refusal_holds(c, message))
      run.record_note(fmt::format("{}: refused: {}", c.label, message));
    else
      run.record_finding(fmt::format("{}: refused for a reason that does not hold: {}", c.label, message));
    return;
  }
  run.record_finding(fmt::format("{}: {}", c.label, message));
}

// Everything after the label: ask, apply, compare, rebuild, compare again.
void rename_verify(WriteRun& run, const RenameCase& c) {
  const SiteSet references = rename_span_sites(c.copy, nav::rename_sites(c.copy, c.site.file, c.site.offset));
  const Result<ide::WorkspaceEdit> answer = run.calls.rename(c.copy, c.site.file, c.site.offset, c.new_name);
  if (!answer) {
    rename_refused(run, c, references, answer.error());
    return;
  }
  ++run.result.renames;
  const Result<std::vector<ChangedFile>> changed = apply_workspace_edit(*answer, run.open);
  if (!changed) {
    run.record_finding(fmt::format("{}: the editor would refuse the edit: {}", c.label, changed.error()));
    return;
  }

  std::vector<std::string> texts;
  SiteSet edited;
  for (const ChangedFile& file : *changed) rename_check_file(run, c, file, edited, texts);
  if (edited != references)
    texts.push_back(fmt::format("edits differ from the references: not edited {}, edited but not a reference {}",
                                site_list(run.folder, site_difference(references, edited)),
                                site_list(run.folder, site_difference(edited, references))));
  if (auto kept = rename_macro_body_use(run, c)) texts.push_back(std::move(*kept));
  for (std::string& left : rename_left_references(run, c, edited)) texts.push_back(std::move(left));

  const Result<world::World> rebuilt =
      rebuild_world(kBuildAfterRename, run.project, open_changed_files(run.open, *changed), run.calls.build);
  if (!rebuilt) {
    run.record_finding(fmt::format("{}: {}", c.label, rebuilt.error()));
    return;
  }
  const ProblemInventory now = problem_inventory(*rebuilt);
  if (auto added = rename_new_problems(run, now)) texts.push_back(std::move(*added));
  for (std::string& kept : rename_kept_names(run, c, *rebuilt, now)) texts.push_back(std::move(kept));

  // The references found after the rename lie exactly where the edits put
  // the new name.
  SiteSet expected;
  for (const Site& s : edited) expected.insert(Site{s.path, map_offset_through_edits(*changed, c.old_name, s.path, s.offset)});
  const std::string site_path = world::store_path(c.copy, c.site.file);
  if (const std::optional<FileId> file = rebuilt->vfs->lookup(site_path)) {
    const std::uint32_t at = map_offset_through_edits(*changed, c.old_name, site_path, c.range_start);
    const SiteSet actual = rename_span_sites(*rebuilt, nav::rename_sites(*rebuilt, *file, at));
    if (actual != expected)
      texts.push_back(fmt::format("after the rename, references are missing {}, extra {}",
                                  site_list(run.folder, site_difference(expected, actual)),
                                  site_list(run.folder, site_difference(actual, expected))));
  }
  rename_record(run, c, texts);
}

// The declaration a site names, as (its name's path, offset); none for
// anything but a declaration item or a macro definition.
std::optional<Site> rename_declaration(const world::World& world, const RenameSite& site) {
  const std::optional<ide::ReferenceAt> at = ide::reference_at(world, site.file, site.offset);
  if (!at) return std::nullopt;
  const std::optional<ide::Declaration> declared = ide::declaration_of(world, *at);
  if (!declared) return std::nullopt;
  if (const auto* item = std::get_if<world::ItemRef>(&*declared)) {
    const Span& name = world::item(world, item->unit, item->item).name_span;
    return Site{world::store_path(world, name.file), name.start};
  }
  if (const auto* definition = std::get_if<MacroDefPtr>(&*declared); definition != nullptr && *definition)
    return Site{world::store_path(world, (*definition)->site.file), (*definition)->site.start};
  return std::nullopt;
}

void rename_case_unguarded(WriteRun& run, const RenameSite& site) {
  // Copies share everything; the base World stays as it is.
  const world::World copy = world::plain_copy(run.base);
  const std::optional<Span> range = nav::prepare_rename(copy, site.file, site.offset);
  if (!range) return;
  const world::SharedSourceFile source = world::source_file(copy, site.file);
  if (!source || !source->text || range->start > range->end || range->end > source->text->size()) return;
  const std::string old_name = source->text->substr(range->start, range->end - range->start);
  if (old_name.empty() || !std::all_of(old_name.begin(), old_name.end(), rename_name_byte)) return;

  const std::optional<Site> declaration = rename_declaration(copy, site);
  if (!declaration || !run.renamed.insert(*declaration).second) return;

  RenameCase c{copy, site, range->start, old_name, {}, {}};
  c.new_name = fmt::format("{}_rn{}", old_name, run.result.renames + run.result.refused + 1);
  c.label = fmt::format("rename '{}' ({}) at {} to '{}'", old_name, site.kind,
                        location_text(run.folder, copy, site.file, site.offset), c.new_name);
  if (run.verbose && run.progress) run.progress(fmt::format("write check: {}", c.label));
  rename_verify(run, c);
}

}  // namespace

void rename_case(WriteRun& run, const RenameSite& site) {
  try {
    rename_case_unguarded(run, site);
  } catch (...) {
    run.record_finding(
        fmt::format("rename at {}: internal error", location_text(run.folder, run.base, site.file, site.offset)));
  }
}

}  // namespace zandrel::writes
