// The initialize result (server capabilities and server information), the
// client capability flags, and the decoding of the initialize parameters.
#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <span>

#include "analysis/ide/semantic_tokens.h"
#include "server/protocol/params_reader.h"
#include "server/server.h"

namespace zandrel::server {

namespace json = boost::json;

namespace {

// The semantic-token legend: a token's type is sent as its index here, its
// modifiers as bits in this order. The analysis numbers them the same way.
constexpr std::array<std::string_view, 17> kTokenTypes = {
    "namespace", "type",     "class",      "enum",     "interface", "struct", "typeParameter", "parameter", "variable",
    "property",  "enumMember", "function", "method",   "macro",     "comment", "module",       "event",
};
// The position gives the bit: `port` is at index 3, so its bit is 8, and a read-only port is sent
// as 2 + 8 = 10.
constexpr std::array<std::string_view, 4> kTokenModifiers = {"declaration", "readonly", "static", "port"};

// These checks stop the build if the analysis and the legend drift apart at these points. An entry
// inserted in one list alone would make editors colour tokens as the wrong type.
static_assert(static_cast<std::size_t>(ide::TokenType::Method) == 12);
static_assert(static_cast<std::size_t>(ide::TokenType::Event) == kTokenTypes.size() - 1);
static_assert(ide::TokenModifier::kPort == 1u << 3);

json::array string_array(std::span<const std::string_view> items) {
  json::array out;
  out.reserve(items.size());
  for (std::string_view s : items) out.emplace_back(s);
  return out;
}

// Rebuilds every object of the value with its members in ascending key order.
void sort_members(json::value& value) {
  // Array elements keep their order, since it carries meaning; only the objects inside them are
  // sorted.
  if (auto* array = value.if_array()) {
    for (auto& element : *array) sort_members(element);
    return;
  }
  auto* object = value.if_object();
  if (object == nullptr) return;
  // The object keeps members in insertion order, so sorting means moving them out and inserting
  // them again into a fresh object.
  std::vector<std::pair<std::string, json::value>> members;
  members.reserve(object->size());
  for (auto& member : *object) members.emplace_back(std::string(member.key()), std::move(member.value()));
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  json::object sorted;
  sorted.reserve(members.size());
  for (auto& [key, member] : members) {
    sort_members(member);
    sorted.emplace(key, std::move(member));
  }
  *object = std::move(sorted);
}

json::object capabilities() {
  json::object caps;
  // Columns in positions count UTF-16 code units, not bytes.
  caps["positionEncoding"] = "utf-16";
  // Change kind 2 means incremental sync: the client sends edited ranges, not the whole text. Save
  // notifications come without the text, so the server relies on the edits it has received.
  caps["textDocumentSync"] = {{"openClose", true}, {"change", 2}, {"save", {{"includeText", false}}}};
  caps["hoverProvider"] = true;
  caps["completionProvider"] = {{"triggerCharacters", json::array{".", ":", "`"}}};
  caps["signatureHelpProvider"] = {{"triggerCharacters", json::array{"(", ","}}};
  caps["definitionProvider"] = true;
  caps["typeDefinitionProvider"] = true;
  caps["implementationProvider"] = true;
  caps["referencesProvider"] = true;
  caps["documentHighlightProvider"] = true;
  caps["documentSymbolProvider"] = true;
  caps["workspaceSymbolProvider"] = true;
  caps["codeActionProvider"] = {{"codeActionKinds", json::array{"quickfix", "refactor.rewrite"}},
                                {"resolveProvider", false}};
  caps["documentFormattingProvider"] = true;
  caps["documentRangeFormattingProvider"] = true;
  caps["renameProvider"] = {{"prepareProvider", true}};
  caps["documentLinkProvider"] = {{"resolveProvider", false}};
  caps["foldingRangeProvider"] = true;
  caps["declarationProvider"] = true;
  caps["callHierarchyProvider"] = true;
  json::object legend;
  legend["tokenTypes"] = string_array(kTokenTypes);
  legend["tokenModifiers"] = string_array(kTokenModifiers);
  // Offers tokens for whole documents, with deltas against an earlier result; token ranges are not
  // offered.
  caps["semanticTokensProvider"] = {{"legend", std::move(legend)}, {"full", {{"delta", true}}}};
  caps["inlayHintProvider"] = true;
  caps["experimental"] = {{"zandrel",
                           {{"verificationObjects", 1},
                            {"structure", 1},
                            {"registers", 1},
                            {"checks", 1},
                            {"accesses", 1},
                            {"compileContext", 2},
                            {"lint", 1}}}};
  return caps;
}

// The value at a path of object members; null when a step is missing or is
// no object.
const json::value* member_at(const json::value& root, std::initializer_list<std::string_view> path) {
  // For the path `window`, `workDoneProgress` it looks up the first name in the root and the
  // second in what it found. The result points into `root` and must not outlive it. An empty path
  // gives the root itself.
  const json::value* at = &root;
  for (std::string_view key : path) {
    const auto* object = at->if_object();
    if (object == nullptr) return nullptr;
    at = object->if_contains(key);
    if (at == nullptr) return nullptr;
  }
  return at;
}

// Anything but a literal true counts as false: a missing member, null, a number or an object. Odd
// client capabilities thus switch a feature off and do not fail the initialize request.
bool flag_at(const json::value& root, std::initializer_list<std::string_view> path) {
  const json::value* v = member_at(root, path);
  return v != nullptr && v->is_bool() && v->get_bool();
}

constexpr std::string_view kInitializeParams = "struct InitializeParams";

// A member that may be absent or null, else must be a string.
std::optional<std::string> refuse_text(const json::value& v, std::optional<std::string>& out) {
  // The result is the refusal, so an empty result means the member was accepted. Null is accepted
  // and leaves `out` unset.
  if (v.is_null()) return std::nullopt;
  auto text = param_text(v);
  if (!text) return text.error();
  out = std::move(text).value();
  return std::nullopt;
}

}  // namespace

json::value initialize_result() {
  json::object caps = capabilities();
  // The typed capability record has no member for type hierarchies: it is
  // added to the JSON form.
  caps["typeHierarchyProvider"] = true;
  json::value result = json::object{{"capabilities", std::move(caps)},
                                    {"serverInfo", {{"name", kServerName}, {"version", kServerVersion}}}};
  // Must come last, so that members added after `capabilities()` are sorted in as well.
  sort_members(result);
  return result;
}

ClientFlags client_flags(const json::value& capabilities) {
  ClientFlags f;
  f.work_done_progress = flag_at(capabilities, {"window", "workDoneProgress"});
  f.watch_registration = flag_at(capabilities, {"workspace", "didChangeWatchedFiles", "dynamicRegistration"});
  f.watch_relative_patterns = flag_at(capabilities, {"workspace", "didChangeWatchedFiles", "relativePatternSupport"});
  f.inlay_hint_refresh = flag_at(capabilities, {"workspace", "inlayHint", "refreshSupport"});
  f.semantic_tokens_refresh = flag_at(capabilities, {"workspace", "semanticTokens", "refreshSupport"});
  f.document_changes = flag_at(capabilities, {"workspace", "workspaceEdit", "documentChanges"});
  return f;
}

// Elements that are not strings are skipped, and the match is exact.
bool client_has_select_reason(const json::array& commands) {
  for (const auto& element : commands) {
    if (const auto* s = element.if_string(); s != nullptr && std::string_view(*s) == kSelectReasonCommand)
      return true;
  }
  return false;
}

// Stops at the first member that does not fit and returns its error. Unknown members are ignored.
Result<InitializeParams> decode_initialize_params(const json::value& params) {
  const auto* object = params.if_object();
  if (object == nullptr) return Error{invalid_type(params, kInitializeParams)};
  InitializeParams out;
  // Members are judged in ascending key order, like every record the server reads.
  std::vector<const json::key_value_pair*> members;
  // Sorts pointers, not members, so the caller's value is neither copied nor changed. The order
  // decides which error is reported when several members are bad: `processId` comes before
  // `rootUri`, however the client wrote them.
  for (const auto& m : *object) members.push_back(&m);
  std::sort(members.begin(), members.end(),
            [](const auto* a, const auto* b) { return std::string_view(a->key()) < std::string_view(b->key()); });
  bool have_capabilities = false;
  for (const auto* m : members) {
    const std::string_view key = m->key();
    const json::value& v = m->value();
    std::optional<std::string> refusal;
    if (key == "capabilities") {
      // Unlike the optional members below, null is refused here.
      if (!v.is_object()) return Error{invalid_type(v, "struct ClientCapabilities")};
      out.capabilities = v;
      have_capabilities = true;
    } else if (key == "initializationOptions") {
      out.initialization_options = v;
    } else if (key == "processId") {
      // The process id is checked but not kept.
      if (!v.is_null()) {
        auto pid = param_u32(v);
        if (!pid) return Error{pid.error()};
      }
    } else if (key == "rootPath") {
      refusal = refuse_text(v, out.root_path);
    } else if (key == "rootUri") {
      if (!v.is_null()) {
        auto uri = param_uri(v);
        if (!uri) return Error{uri.error()};
        out.root_uri = std::move(uri).value();
      }
    } else if (key == "workspaceFolders") {
      // Null counts as absent, which clients send when no folder is open.
      if (v.is_null()) continue;
      const auto* folders = v.if_array();
      if (folders == nullptr) return Error{invalid_type(v, "a sequence")};
      for (const auto& folder : *folders) {
        const auto* f = folder.if_object();
        if (f == nullptr) return Error{invalid_type(folder, "struct WorkspaceFolder")};
        const auto* uri = f->if_contains("uri");
        if (uri == nullptr) return Error{missing_field("uri")};
        auto parsed = param_uri(*uri);
        if (!parsed) return Error{parsed.error()};
        // The name is required and must be text, although only the URI is kept.
        const auto* name = f->if_contains("name");
        if (name == nullptr) return Error{missing_field("name")};
        if (auto n = param_text(*name); !n) return Error{n.error()};
        out.workspace_folder_uris.push_back(std::move(parsed).value());
      }
    }
    if (refusal) return Error{std::move(*refusal)};
  }
  // Checked after the loop, so a bad member elsewhere is reported before the missing capabilities.
  if (!have_capabilities) return Error{missing_field("capabilities")};
  return out;
}

// Tries the first workspace folder, then `rootUri`, then `rootPath`. A URI that cannot be turned
// into a path falls through to the next source; further workspace folders are not tried. The
// result is empty if no source gives a path.
std::optional<std::string> workspace_root(const InitializeParams& params) {
  if (!params.workspace_folder_uris.empty()) {
    if (auto path = uri_to_path(params.workspace_folder_uris.front())) return path;
  }
  if (params.root_uri) {
    if (auto path = uri_to_path(*params.root_uri)) return path;
  }
  return params.root_path;
}

}  // namespace zandrel::server
