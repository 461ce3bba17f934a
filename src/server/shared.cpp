/*
 * Turns what the client sends into the server's own terms: file URIs into paths and file ids,
 * settings into options and a loaded project, typed register addresses into numbers, and two token
 * lists into an edit. Nothing here keeps state between calls; functions that look up documents use
 * the `World` snapshot passed in and resolve the URI through `uri_to_path` first. The last group
 * works on workspace-edit results of any nesting. There, `edit_is_stale` and
 * `edit_changed_on_disk` look only at `documentChanges` entries, so they must run before
 * `document_changes_to_changes`, which replaces those entries.
 */
#include "server/shared.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <utility>
#include <variant>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <fmt/core.h>

#include "analysis/ide/ide.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "project/fsx.h"
#include "server/main/main.h"

namespace zandrel::server {

namespace json = boost::json;

// ---- URIs and documents ---------------------------------------------------------

namespace {

// Plain range tests do not depend on the locale and stay well defined for non-ASCII bytes, which
// are negative where char is signed.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "/C:/x" or "/C|/x" (and "/C:" alone): the path part of a drive-letter URI.
bool has_drive_segment(std::string_view path) {
  // The size tests come first so that `path[3]` is read only when a fourth character exists;
  // "/C:x" is refused.
  return path.size() >= 3 && path[0] == '/' && is_ascii_letter(path[1]) && (path[2] == ':' || path[2] == '|') &&
         (path.size() == 3 || path[3] == '/');
}

}  // namespace

// Builds the path from the URI's decoded parts, in one of three shapes: a host gives
// "//host/path", a drive letter loses its leading slash, and anything else is the path as it
// stands. Returns nothing for a URI that does not parse or whose scheme is not `file`.
std::optional<std::string> uri_to_path(std::string_view uri) {
  auto parsed = boost::urls::parse_uri(uri);
  if (!parsed) return std::nullopt;
  const boost::urls::url_view& url = *parsed;
  if (url.scheme_id() != boost::urls::scheme::file) return std::nullopt;
  // A file URI names a host at most: no user, no port.
  if (url.has_userinfo() || url.has_port()) return std::nullopt;
  // `path()` has its percent escapes decoded, so "%20" is a space from here on.
  std::string path = url.path();
  if (path.empty()) path = "/";
  if (path.front() != '/') return std::nullopt;
  std::string host = url.host();
  if (host == "localhost") host.clear();

  std::string out;
  if (!host.empty()) {
    out = "//" + host + path;
  } else if (has_drive_segment(path)) {
    // "/C|/x" becomes "C|/x" and then "C:/x", so both spellings of a drive give the same path.
    out = path.substr(1);
    out[1] = ':';
  } else {
    out = std::move(path);
  }
  // Decoding can produce any byte: "%00" gives a NUL and "%FF" invalid UTF-8, and neither may
  // reach the code that takes paths.
  if (out.find('\0') != std::string::npos || !utf8::is_valid(out)) return std::nullopt;
  return out;
}

std::optional<std::pair<FileId, std::uint32_t>> document_position(const world::World& world, std::string_view uri,
                                                                  std::uint32_t line, std::uint32_t character) {
  auto path = uri_to_path(uri);
  if (!path || !world.vfs) return std::nullopt;
  auto file = world.vfs->lookup(*path);
  if (!file) return std::nullopt;
  // The offset is worked out against this snapshot, so the pair is only meaningful together with
  // the same `world`.
  auto offset = ide::position_offset(world, *file, line, character);
  if (!offset) return std::nullopt;
  return std::make_pair(*file, *offset);
}

std::optional<FileId> request_document(const world::World& world, const json::value& params) {
  const json::object* object = params.if_object();
  if (object == nullptr) return std::nullopt;
  const json::value* document = object->if_contains("textDocument");
  // `item` is tried only when `textDocument` is absent; a `textDocument` of the wrong kind ends
  // the search with no file.
  if (document == nullptr) document = object->if_contains("item");
  if (document == nullptr || !document->is_object()) return std::nullopt;
  const json::value* uri = document->as_object().if_contains("uri");
  if (uri == nullptr || !uri->is_string()) return std::nullopt;
  return document_file(world, std::string_view(uri->as_string()));
}

std::optional<FileId> document_file(const world::World& world, std::string_view uri) {
  const std::optional<std::string> path = uri_to_path(uri);
  if (!path || !world.vfs) return std::nullopt;
  return world.vfs->lookup(*path);
}

// Only the root needs converting, from URI to path; the other members are copied unchanged. A root
// that is no usable file URI voids the whole selection.
std::optional<ContextSelection> context_selection(const ContextRef& context) {
  auto root = uri_to_path(context.root);
  if (!root) return std::nullopt;
  ContextSelection out;
  out.root = std::move(*root);
  out.invocation_key = context.invocation_key;
  out.nth = context.nth;
  out.before = context.before;
  return out;
}

// Each call makes a new non-null object, so two empty texts are equal by content but not by
// pointer.
vfs::SharedText empty_text() { return std::make_shared<const std::string>(); }

// ---- Semantic tokens ---------------------------------------------------------------

std::vector<SemanticTokensEdit> semantic_tokens_edits(const ide::PackedTokens& previous,
                                                      const ide::PackedTokens& next) {
  const ide::CommonEnds ends = ide::common_ends(previous, next);
  // Equal lists need no edit: the common start already covers both of them completely.
  if (ends.leading == previous.size() && ends.leading == next.size()) return {};
  SemanticTokensEdit edit;
  // Positions and counts are in integers, not tokens. With 10 old and 11 new tokens, 4 leading and
  // 5 trailing in common, the edit starts at 4 * kTokenWidth, deletes 1 * kTokenWidth integers and
  // inserts 2 * kTokenWidth. The leading and trailing runs must not overlap in either list, or
  // these unsigned subtractions wrap.
  edit.start = static_cast<std::uint32_t>(kTokenWidth * ends.leading);
  edit.delete_count = static_cast<std::uint32_t>(kTokenWidth * (previous.size() - ends.leading - ends.trailing));
  edit.data.reserve(kTokenWidth * (next.size() - ends.leading - ends.trailing));
  for (ide::PackedTokens::Reader reader(ends.between); !reader.done();) edit.data.push_back(reader.next());
  std::vector<SemanticTokensEdit> out;
  out.push_back(std::move(edit));
  return out;
}

// ---- Inlay hints --------------------------------------------------------------------

InlayHintOptions inlay_hint_options(const json::value& settings) {
  InlayHintOptions options;
  const json::object* object = settings.if_object();
  if (object == nullptr) return options;
  const json::value* hints = object->if_contains("inlayHints");
  if (hints == nullptr || !hints->is_object()) return options;
  // Once `inlayHints` is an object, a key that is missing or not a boolean counts as true; only an
  // explicit false turns a kind off.
  auto flag = [&](std::string_view key) {
    const json::value* v = hints->as_object().if_contains(key);
    return v != nullptr && v->is_bool() ? v->as_bool() : true;
  };
  options.ports = flag("ports");
  options.parameters = flag("parameters");
  options.arguments = flag("arguments");
  return options;
}

// ---- Register addresses ----------------------------------------------------------------

namespace {

// Expects letters already in lower case, as `parse_register_address` leaves them. One leading '+'
// is allowed, but at least one digit must follow.
std::optional<RegisterAddress> read_digits(std::string_view digits, unsigned base) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  constexpr RegisterAddress kMax = ~RegisterAddress{0};
  RegisterAddress value = 0;
  for (char c : digits) {
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a') + 10;
    } else {
      return std::nullopt;
    }
    if (d >= base) return std::nullopt;
    // Tests for overflow before multiplying, as the wrapped result could not be told from a valid
    // one. If kMax were 255 in base 10, then after 25 the digit 5 passes, since (255 - 5) / 10 is
    // 25, while 6 is refused, since (255 - 6) / 10 is 24.
    if (value > (kMax - d) / base) return std::nullopt;
    value = value * base + d;
  }
  return value;
}

}  // namespace

std::string strip_underscores(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c != '_') out.push_back(c);
  }
  return out;
}

// Accepts a sized literal, a "0x" number or bare digits, in either case and with underscores
// anywhere. "32'h1F" gives 31, "32'd16" gives 16, and a bare "10" is read as hexadecimal and gives
// 16.
std::optional<RegisterAddress> parse_register_address(std::string_view text) {
  std::string cleaned = strip_underscores(utf8::trim_white_space(text));
  for (char& c : cleaned) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::string_view rest = cleaned;
  if (auto quote = rest.find('\''); quote != std::string_view::npos) {
    std::string_view width = rest.substr(0, quote);
    // The width may be empty, as in "'h10", because `all_of` holds for an empty range. Its value
    // is not compared with the number that follows.
    if (!std::all_of(width.begin(), width.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    rest.remove_prefix(quote + 1);
    if (rest.empty()) return std::nullopt;
    const char base = rest.front();
    rest.remove_prefix(1);
    if (base == 'd') return read_digits(rest, 10);
    if (base == 'h') return read_digits(rest, 16);
    return std::nullopt;
  }
  if (rest.starts_with("0x")) rest.remove_prefix(2);
  return read_digits(rest, 16);
}

// ---- Builds --------------------------------------------------------------------------------

project::BuildVariables build_environment(const Settings& settings) {
  project::BuildVariables env(settings.env.begin(), settings.env.end());
  // The dedicated setting wins over an entry of the same name in `settings.env`.
  if (settings.uvm_home) env.insert_or_assign("ZANDREL_UVM_HOME", *settings.uvm_home);
  return env;
}

// Chooses the project folder and how the project is found, from the workspace root and the
// `build_file` setting. A missing or blank setting leaves `build_file` empty for `load_project`;
// without a root, only an absolute build file can supply a folder, and every other case gives an
// empty project.
world::LoadedProject load_project_for_build(const std::optional<std::string>& root, const Settings& settings,
                                            project::BuildProgress& progress) {
  const std::string root_text = root.value_or("/");
  project::BuildVariables env = build_environment(settings);
  std::optional<std::string> setting;
  if (settings.build_file) {
    std::string_view trimmed = utf8::trim_white_space(*settings.build_file);
    if (!trimmed.empty()) setting = std::string(trimmed);
  }

  // Moves `env` out, so a caller must return at once and not use `env` again.
  auto empty = [&](std::string folder) {
    project::Project p;
    p.root = folder;
    return world::build_define_tables(std::move(folder), std::move(p), std::move(env));
  };

  if (setting == "auto") {
    if (!root) return empty(root_text);
    project::Project p = project::auto_project(*root, env, progress);
    return world::build_define_tables(root_text, std::move(p), std::move(env));
  }

  std::optional<std::string> build_file;
  // A relative setting is taken from the root: "cfg/b" under "/w" becomes "/w/cfg/b".
  if (setting) build_file = paths::is_absolute(*setting) ? *setting : paths::join(root_text, *setting);

  std::string folder;
  if (root) {
    folder = *root;
  } else if (!setting || !paths::is_absolute(*setting)) {
    return empty(root_text);
  } else {
    folder = std::string(paths::parent(*build_file).value_or(root_text));
    // A build file kept in a `.zandrel` folder belongs to the folder above: "/w/p/.zandrel/b"
    // gives "/w/p".
    if (paths::file_name(folder) == ".zandrel") folder = std::string(paths::parent(folder).value_or(folder));
  }
  // Loading reads `folder` and `env`, so it has to finish before the next line moves both away.
  project::Project p = project::load_project(folder, build_file, env, progress);
  return world::build_define_tables(std::move(folder), std::move(p), std::move(env));
}

std::string describe_project(const world::LoadedProject& loaded) {
  const project::Project& p = loaded.project;
  std::string what;
  if (!p.build_file) {
    what = fmt::format("auto-configuration of {}", loaded.root);
  } else {
    std::string shown = *p.build_file;
    // Shortens a build file below the root: "/w/p/cfg/b" under "/w/p" is shown as "cfg/b". One
    // outside the root, or with no components left after it, keeps its full path.
    if (paths::starts_with(shown, loaded.root)) {
      // The components below the root, joined with the build file's separator.
      const std::size_t skip = paths::components(loaded.root).size();
      const auto parts = paths::components(shown);
      const char separator = paths::preferred_separator(shown);
      std::string relative;
      for (std::size_t k = skip; k < parts.size(); ++k) {
        if (!relative.empty()) relative.push_back(separator);
        relative.append(parts[k].text);
      }
      if (!relative.empty()) shown = std::move(relative);
    }
    what = fmt::format("build file {}", shown);
  }
  std::size_t top_files = 0;
  // Counts per invocation, so a file listed by two invocations counts twice.
  for (const project::BuildInvocation& inv : p.invocations) top_files += inv.files.size();
  return fmt::format("{}: {} invocation(s), {} top files", what, p.invocations.size(), top_files);
}

// ---- Paths ------------------------------------------------------------------------------------

namespace {

// The path with every link resolved; `fsx::canonicalize` refuses a path that
// leads to a forbidden network host (63 link hops at most) before it asks the
// file system.
std::optional<std::string> canonical(std::string_view path) {
  auto resolved = fsx::canonicalize(path);
  if (!resolved) return std::nullopt;
  return std::move(resolved).value();
}

}  // namespace

// Compares the resolved paths, so two links to one file match. If either path cannot be resolved
// the answer is false, even for two identical strings.
bool same_path(std::string_view a, std::string_view b) {
  auto ca = canonical(a);
  if (!ca) return false;
  auto cb = canonical(b);
  return cb && paths::equivalent(*ca, *cb);
}

bool path_matches(const std::string& stored, std::string_view path) { return same_path(stored, path); }

bool is_log_file(std::string_view path, const std::optional<std::string>& log_file) {
  if (!log_file) return false;
  // The comparison by text comes first because `same_path` says false for a path that does not
  // resolve, and it spares resolving links in the plain case.
  if (path == *log_file || ide::paths_equal(path, *log_file)) return true;
  return same_path(path, *log_file);
}

bool is_log_file(std::string_view path) { return is_log_file(path, main::log_file_path()); }

// ---- Workspace-edit results ---------------------------------------------------------------------

namespace {

// The object's members in ascending key order.
std::vector<std::string_view> sorted_keys(const json::object& object) {
  // The views point into the object's own keys, so they are valid only while those members stay in
  // place.
  std::vector<std::string_view> keys;
  keys.reserve(object.size());
  for (const auto& member : object) keys.push_back(member.key());
  std::sort(keys.begin(), keys.end());
  return keys;
}

// The version an edit names: a JSON integer that fits 64 signed bits.
std::optional<std::int64_t> named_version(const json::object& document) {
  // A missing version, a null and a non-integer all count as no version named.
  const json::value* v = document.if_contains("version");
  if (v == nullptr) return std::nullopt;
  if (v->is_int64()) return v->as_int64();
  if (v->is_uint64() && v->as_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(v->as_uint64());
  }
  return std::nullopt;
}

// The text-document edit's document: its file, when the URI names one the
// store knows.
std::optional<std::pair<std::string, FileId>> edited_file(const world::World& world, const json::object& document) {
  const json::value* uri = document.if_contains("uri");
  if (uri == nullptr || !uri->is_string()) return std::nullopt;
  auto path = uri_to_path(std::string_view(uri->as_string()));
  if (!path || !world.vfs) return std::nullopt;
  auto file = world.vfs->lookup(*path);
  if (!file) return std::nullopt;
  return std::pair{std::move(*path), *file};
}

// Stale means the edit no longer fits the text it was computed from: either the version it names
// is not the one open in the editor, or the analysed text differs from the store's current one. A
// document that cannot be looked up is not stale.
bool text_edit_is_stale(const world::World& world, const json::object& document) {
  const auto edited = edited_file(world, document);
  if (!edited) return false;
  const FileId file = edited->second;

  // `edited_file` gave a result only if `world.vfs` is set, so it can be used without another
  // test.
  const std::optional<std::int32_t> open = world.vfs->open_version(file);
  // An edit for version 7 is stale when the editor is at 8, and also when the document is no
  // longer open.
  if (auto version = named_version(document)) {
    // The editor's versions are 32-bit: compare as such.
    if (!open || *open != static_cast<std::int32_t>(*version)) return true;
  } else if (open) {
    // The document is open but the edit names no version, so nothing ties it to the text the
    // editor holds.
    return true;
  }

  world::SharedSourceFile analysed = world::source_file(world, file);
  auto current = world.vfs->load_text(file, true);
  if (!analysed || !analysed->text || !current || !current->first) return false;
  // The same shared text object means the same content, which avoids comparing the characters of
  // an unchanged file.
  if (analysed->text == current->first) return false;
  return *analysed->text != *current->first;
}

// The path of a document the edit names that the editor does not hold and
// whose content on disk differs from the text the snapshot analysed.
std::optional<std::string> changed_on_disk(const world::World& world, const json::object& document) {
  auto edited = edited_file(world, document);
  // Documents held by the editor are left out, since the disk does not decide their text;
  // `text_edit_is_stale` judges those by version and content.
  if (!edited || world.vfs->is_open(edited->second)) return std::nullopt;
  world::SharedSourceFile analysed = world::source_file(world, edited->second);
  if (!analysed || !analysed->text) return std::nullopt;
  auto read = vfs::read_source_file(edited->first);
  const auto* text = std::get_if<std::string>(&read);
  // Only a successful read with equal content counts as unchanged, so a file that can no longer be
  // read is reported too.
  if (text && *text == *analysed->text) return std::nullopt;
  return std::move(edited->first);
}

// The first text-document edit of a workspace-edit result (an edit, a code
// action or a list of them, at any depth) for which `test` answers.
template <class T>
std::optional<T> first_document(const json::value& result, const std::function<std::optional<T>(const json::object&)>& test) {
  // Searches depth first and stops at the first hit, so `test` is not run on later documents.
  if (const json::array* list = result.if_array()) {
    for (const json::value& v : *list)
      if (auto found = first_document(v, test)) return found;
    return std::nullopt;
  }
  const json::object* object = result.if_object();
  if (object == nullptr) return std::nullopt;
  if (const json::value* changes = object->if_contains("documentChanges"); changes && changes->is_array()) {
    for (const json::value& element : changes->as_array()) {
      const json::object* entry = element.if_object();
      if (entry == nullptr) continue;
      // Entries without a `textDocument` object, such as file creations or renames, have no text
      // to compare and are passed over.
      const json::value* doc = entry->if_contains("textDocument");
      if (doc == nullptr || !doc->is_object()) continue;
      if (auto found = test(doc->as_object())) return found;
    }
  }
  // Going through the keys in sorted order makes the first hit independent of the order in which
  // members were inserted.
  for (std::string_view key : sorted_keys(*object))
    if (auto found = first_document(object->at(key), test)) return found;
  return std::nullopt;
}

}  // namespace

bool edit_is_stale(const world::World& world, const json::value& result) {
  // Spelled out as a `std::function` because `T` cannot be deduced from a bare lambda.
  const std::function<std::optional<bool>(const json::object&)> stale =
      [&](const json::object& document) -> std::optional<bool> {
    if (text_edit_is_stale(world, document)) return true;
    // Returns an empty optional rather than false: an optional holding false would count as a hit
    // and end the search as stale.
    return std::nullopt;
  };
  return first_document(result, stale).has_value();
}

std::optional<std::string> edit_changed_on_disk(const world::World& world, const json::value& result) {
  const std::function<std::optional<std::string>(const json::object&)> changed =
      [&](const json::object& document) { return changed_on_disk(world, document); };
  return first_document(result, changed);
}

// Rewrites the result in place, at any depth, from a `documentChanges` list to a `changes` map
// from URI to edits. The map has no place for versions, so they are lost, and a `changes` member
// already there is replaced.
void document_changes_to_changes(json::value& result) {
  if (json::array* list = result.if_array()) {
    for (json::value& v : *list) document_changes_to_changes(v);
    return;
  }
  json::object* object = result.if_object();
  if (object == nullptr) return;
  if (json::value* dc = object->if_contains("documentChanges"); dc && dc->is_array()) {
    const json::array& entries = dc->as_array();
    // All or nothing: a single file creation or rename keeps the whole list as it is, because the
    // map can only express text edits. Passing this test also ensures that the `at` calls below
    // find their members.
    const bool only_text_edits = std::all_of(entries.begin(), entries.end(), [](const json::value& e) {
      const json::object* o = e.if_object();
      return o != nullptr && o->contains("textDocument") && o->contains("edits");
    });
    if (only_text_edits) {
      json::object changes;
      for (const json::value& e : entries) {
        const json::object& entry = e.as_object();
        std::string key;
        if (const json::object* doc = entry.at("textDocument").if_object()) {
          if (const json::value* uri = doc->if_contains("uri"); uri && uri->is_string()) {
            key = std::string(uri->as_string());
          }
        }
        // `operator[]` inserts a null for a new key, which the next line turns into an array. A
        // second entry for the same URI finds that array and appends: entries with 1 and 2 edits
        // give one list of 3, in their original order.
        json::value& slot = changes[key];
        if (!slot.is_array()) slot = json::array();
        if (const json::array* edits = entry.at("edits").if_array()) {
          for (const json::value& edit : *edits) slot.as_array().push_back(edit);
        }
      }
      // `entries` refers into this member, so it may be erased only after the edits are copied.
      object->erase("documentChanges");
      (*object)["changes"] = std::move(changes);
    }
  }
  // Keys are gathered after the replacement, so none refers to the erased member. The recursion
  // changes the values but not this object's own set of keys, which keeps the views valid.
  for (std::string_view key : sorted_keys(*object)) document_changes_to_changes(object->at(key));
}

}  // namespace zandrel::server
