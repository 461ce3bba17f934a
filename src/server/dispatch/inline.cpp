// Requests answered at dispatch: the compile-context choices, the input of
// the formatting job, the input of a build-file check and the lint rule list.
#include <boost/json.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <limits>

#include "analysis/ide/ide.h"
#include "analysis/lint/rules/rules.h"
#include "analysis/select.h"
#include "server/dispatch/dispatch.h"
#include "server/editor/format.h"
#include "server/lint_cmd/lint_cmd.h"
#include "server/loop/edits/edits.h"
#include "server/shared.h"

namespace zandrel::server {

namespace json = boost::json;

// ---- Compile-context choices ------------------------------------------------------------

Result<json::value> set_compile_context(ServerState& state, const SetContextParams& params) {
  // Each refusal below returns before the table is touched and before `after_context_change`, so a
  // rejected request changes nothing. A request without `context` skips the checks and ends up
  // only erasing this file's saved choice.
  const std::optional<std::string> path = uri_to_path(params.text_document.uri);
  if (!path) return Error{"not a file"};
  // Empty when there is no file store or the store has never seen the path. Clearing a choice
  // still works then, but by path alone, since aliases are found through the file id.
  const std::optional<FileId> known = state.vfs ? state.vfs->lookup(*path) : std::nullopt;

  std::optional<ContextSelection> selection;
  if (params.context) {
    selection = context_selection(*params.context);
    if (!selection) return Error{"the root is not a file"};
    // The order matters: `*known` and `*state.world` are dereferenced only after both have been
    // tested.
    if (!known || !state.world || !select::find_context(*state.world, *known, *selection)) {
      return Error{"that context does not compile this file in the current build"};
    }
  }

  // Keys written differently that the store resolves to the same file are
  // aliases: they go, and are reported. Keys equal to the path component by
  // component are the path itself.
  std::vector<std::string> aliases;
  // The loop has no increment of its own, because erasing invalidates the iterator and the next
  // one must come from `erase`.
  for (auto it = state.context_selections.begin(); it != state.context_selections.end();) {
    const bool same_key = ide::paths_equal(it->first, *path);
    // GCC 12 at -O2 and up reports `*known` as maybe uninitialized here
    // although `known` is tested just before: a false positive of its
    // optional handling, silenced for this line only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    // A non-empty `known` also proves that `state.vfs` is set, as it came from a lookup there. A
    // key the store cannot resolve gives an empty result, which never equals `*known`, so that
    // entry stays.
    const bool alias = !same_key && known && state.vfs->lookup(it->first) == *known;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    // The key is copied before the erase below destroys it.
    if (alias) aliases.push_back(it->first);
    if (same_key || alias) {
      it = state.context_selections.erase(it);
    } else {
      ++it;
    }
  }
  // Every entry for this path or an alias of it is gone by now, so the choice is stored once,
  // under the spelling of this request.
  if (selection) state.context_selections.insert_or_assign(*path, std::move(*selection));

  // Runs before the answer is built, so `revision` in the answer is the value after this call.
  after_context_change(state);
  return json::value(json::object{{"revision", state.revision}, {"aliases", uris_to_display_paths(std::move(aliases))}});
}

// Fills `table` from saved entries. An entry whose URI or context cannot be read is skipped, and
// the rest still load. Unlike `set_compile_context`, nothing is checked against the current build,
// so a choice that no longer matches it is kept.
void context_choices_from_entries(ContextSelections& table, std::span<const RestoreEntry> entries) {
  for (const RestoreEntry& entry : entries) {
    std::optional<std::string> path = uri_to_path(entry.uri);
    if (!path) continue;
    std::optional<ContextSelection> selection = context_selection(entry.context);
    if (!selection) continue;
    // When two entries name the same path, the later one wins.
    table.insert_or_assign(std::move(*path), std::move(*selection));
  }
}

// Replaces the whole table rather than merging into it: choices missing from `entries` are
// dropped, and an empty list clears them all.
json::value restore_compile_contexts(ServerState& state, const RestoreContextsParams& params) {
  ContextSelections table;
  context_choices_from_entries(table, params.entries);
  state.context_selections = std::move(table);
  after_context_change(state);
  return json::object{{"revision", state.revision}};
}

// Takes the list by value so it can sort it and move the strings out. Sorting makes the answer
// independent of the table's order.
json::array uris_to_display_paths(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  json::array out;
  for (auto& path : paths) out.emplace_back(std::move(path));
  return out;
}

// ---- Formatting ---------------------------------------------------------------------------

std::optional<std::string> formatting_document(const json::value& uri) {
  const auto* text = uri.if_string();
  if (!text) return std::nullopt;
  const auto parsed = boost::urls::parse_absolute_uri(std::string_view(*text));
  if (!parsed) return std::nullopt;
  return std::string(*text);
}

namespace {

// An absent key and a value of the wrong type both return nothing; only the second clears `ok`.
// `ok` is never set back to true, so one flag can collect the result of several calls.
std::optional<bool> optional_bool(const json::object& object, std::string_view key, bool& ok) {
  const auto* value = object.if_contains(key);
  if (!value) return std::nullopt;
  if (!value->is_bool()) {
    ok = false;
    return std::nullopt;
  }
  return value->as_bool();
}

}  // namespace

// Decodes all or nothing: one missing required member or one value of a wrong type rejects the
// whole object.
std::optional<FormattingOptions> formatting_options(const json::value& options) {
  const auto* object = options.if_object();
  if (!object) return std::nullopt;
  FormattingOptions out;
  const auto* tab_size = object->if_contains("tabSize");
  const auto* insert_spaces = object->if_contains("insertSpaces");
  if (!tab_size || !insert_spaces || !insert_spaces->is_bool()) return std::nullopt;
  // A JSON integer may be held as signed or unsigned, so both forms are accepted from 0 to
  // 4294967295. A parsed `4` is held as signed and takes the second branch; `-1` and `4.0` match
  // neither and are refused.
  if (tab_size->is_uint64() && tab_size->as_uint64() <= std::numeric_limits<std::uint32_t>::max()) {
    out.tab_size = static_cast<std::uint32_t>(tab_size->as_uint64());
  } else if (tab_size->is_int64() && tab_size->as_int64() >= 0 &&
             tab_size->as_int64() <= std::numeric_limits<std::uint32_t>::max()) {
    out.tab_size = static_cast<std::uint32_t>(tab_size->as_int64());
  } else {
    return std::nullopt;
  }
  out.insert_spaces = insert_spaces->as_bool();
  bool ok = true;
  out.trim_trailing_whitespace = optional_bool(*object, "trimTrailingWhitespace", ok);
  out.insert_final_newline = optional_bool(*object, "insertFinalNewline", ok);
  out.trim_final_newlines = optional_bool(*object, "trimFinalNewlines", ok);
  // Tested once after the three reads, since their empty results alone do not tell an absent
  // member from a malformed one.
  if (!ok) return std::nullopt;
  for (const auto& member : *object) {
    const std::string_view key = member.key();
    if (key == "tabSize" || key == "insertSpaces" || key == "trimTrailingWhitespace" ||
        key == "insertFinalNewline" || key == "trimFinalNewlines") {
      continue;
    }
    const json::value& value = member.value();
    // Members outside the five known names are kept for the formatter only as booleans, integers
    // or strings. A fraction, null, array or object refuses all the options.
    if (!value.is_bool() && !value.is_int64() && !value.is_uint64() && !value.is_string()) return std::nullopt;
    out.properties.emplace(std::string(key), value);
  }
  return out;
}

std::optional<Range> formatting_range(const json::value& params) {
  const auto* object = params.if_object();
  const auto* range = object ? object->if_contains("range") : nullptr;
  if (!range || !range->is_object()) return std::nullopt;
  const auto* start = range->as_object().if_contains("start");
  const auto* end = range->as_object().if_contains("end");
  if (!start || !end) return std::nullopt;
  Result<Position> first = read_params<Position>(*start);
  Result<Position> last = read_params<Position>(*end);
  if (!first.ok() || !last.ok()) return std::nullopt;
  return Range{first.value(), last.value()};
}

// Never fails: a part of the request that is missing or unreadable leaves its field of the job at
// the default, and the other parts are still filled in.
FormattingJob formatting_job_input(const ServerState& state, const message::Request& request, bool range) {
  FormattingJob job;
  job.client = state.client;
  job.id = request.id;
  const auto* object = request.params.if_object();
  const auto* document = object ? object->if_contains("textDocument") : nullptr;
  const auto* uri = document && document->is_object() ? document->as_object().if_contains("uri") : nullptr;
  if (uri) {
    if (const auto url = formatting_document(*uri)) {
      job.path = uri_to_path(*url);
      if (job.path && state.vfs) {
        // A path the store does not know keeps `job.path` but leaves `job.text` unset.
        if (const auto file = state.vfs->lookup(*job.path)) job.text = state.vfs->shared_text(*file);
      }
    }
  }
  const auto* options = object ? object->if_contains("options") : nullptr;
  if (options) {
    if (auto decoded = formatting_options(*options)) job.options = std::move(*decoded);
  }
  // Without `range` a range sent by the client is ignored. With it, an unreadable range leaves
  // `job.lines` at its default, just as if none had been asked for.
  if (range) {
    if (const auto lines = formatting_range(request.params)) {
      job.lines = format::request_line_range(span::Position{lines->start.line, lines->start.character},
                                             span::Position{lines->end.line, lines->end.character});
    }
  }
  job.settings = state.format_settings;
  return job;
}

// ---- Build documents ---------------------------------------------------------------------

std::optional<BuildFileRequest> build_file_request(ServerState& state, const std::string& key,
                                                   const project::BuildVariables& environment,
                                                   std::uint64_t check_number) {
  const auto entry = state.build_documents.find(key);
  if (entry == state.build_documents.end()) return std::nullopt;
  // A reference, so the check number written below lands in the server state and not in a copy.
  BuildDocument& document = entry->second;
  const world::LoadedProject* project = state.world ? state.world->project.get() : nullptr;
  BuildFileRequest out;
  out.context = find_build_file_with_hooks(document.path, state.root, project, environment);
  // Zero means that no new number is given: with 7 recorded, a call with 0 keeps 7 and a call with
  // 8 records 8.
  if (check_number != 0) document.check_number = check_number;
  out.client = state.client;
  out.path = document.path;
  out.text = document.text;
  out.environment = environment;
  out.version = document.version;
  return out;
}

// ---- Lint rules ---------------------------------------------------------------------------

json::value lint_rules_result() {
  // The rules go through the lint command's own converter, so a change to `rule_to_json` changes
  // this answer too.
  return json::object{{"rules", lint_rules_json(rules::registry_meta(), lint_cmd::rule_to_json)}};
}

}  // namespace zandrel::server
