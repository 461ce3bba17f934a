// The program's own parameter records and the editor settings, each read from
// an already parsed JSON value.
//
// The strict records are read as object or array: an object by key (members
// judged in ascending byte order of their keys, unlisted keys skipped, then
// the first missing required key reported), an array positionally in declared
// field order. Refusals are values whose text follows the JSON reader's frames
// ("missing field `{}`", "invalid type: {}, expected {}", "invalid value: {},
// expected {}", "invalid length {}, expected {}"). `Settings` is read
// leniently: a value of the wrong kind gives the field's default.
#ifndef ZANDREL_SERVER_PROTOCOL_PARAMS_H
#define ZANDREL_SERVER_PROTOCOL_PARAMS_H

#include <fmt/core.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace boost::json {
class value;
}

namespace zandrel::server {

// The protocol's text document identifier; `uri` parsed as an absolute URL
// when read, kept as the editor wrote it.
struct TextDocumentIdentifier {
  std::string uri{};
  bool operator==(const TextDocumentIdentifier&) const = default;
};

// The protocol's position: zero-based line and UTF-16 code units.
struct Position {
  std::uint32_t line = 0;
  std::uint32_t character = 0;
  bool operator==(const Position&) const = default;
};

// ---- Editor settings ---------------------------------------------------------

// `initializationOptions`, or the `zandrel` section of a configuration change.
struct Settings {
  std::optional<std::string> build_file{};      // "buildFile"
  std::map<std::string, std::string> env{};     // "env": names in byte order
  std::optional<std::string> uvm_home{};        // "uvmHome"
  std::optional<std::uint64_t> max_problems{};  // "maxProblems"; 0 reads as 0
  bool operator==(const Settings&) const = default;
};

// The log form: `Settings { build_file: "x", env: {"PATH": "***"}, uvm_home:
// none, max_problems: 12 }`. Texts are written as JSON strings; environment
// values are never shown.
std::string settings_text(const Settings& settings);

// ---- Compile-context parameters ------------------------------------------------

// One compile context of a file as the compile-context listing names it; the
// wire form, with `root` kept as URI text.
struct ContextRef {
  std::string root{};                   // "root": URI of the unit's root file
  std::string invocation_key{};         // "invocation_key"
  std::uint32_t nth = 0;                // "nth"
  std::optional<std::string> before{};  // "before"; may be left off in an array
  bool operator==(const ContextRef&) const = default;
};

// `zandrel/compileContexts`.
struct ContextListParams {
  TextDocumentIdentifier text_document{};  // "textDocument"
  std::optional<std::string> filter{};     // "filter"
  std::optional<std::uint64_t> offset{};   // "offset"
  std::optional<std::uint64_t> limit{};    // "limit"
  bool operator==(const ContextListParams&) const = default;
};

// `zandrel/setCompileContext`: no `context` names no context.
struct SetContextParams {
  TextDocumentIdentifier text_document{};  // "textDocument"
  std::optional<ContextRef> context{};     // "context"
  bool operator==(const SetContextParams&) const = default;
};

// One saved context choice.
struct RestoreEntry {
  std::string uri{};     // "uri"
  ContextRef context{};  // "context" (null is refused)
  bool operator==(const RestoreEntry&) const = default;
};

// `zandrel/restoreCompileContexts`: the first refused entry refuses all.
struct RestoreContextsParams {
  std::vector<RestoreEntry> entries{};  // "entries"
  bool operator==(const RestoreContextsParams&) const = default;
};

// ---- File operations done for the client ------------------------------------------

// `zandrel/fs/stat`, `readFile`, `readDirectory`, `createDirectory`.
struct PathParam {
  std::string path{};
  bool operator==(const PathParam&) const = default;
};

// `zandrel/fs/delete`.
struct DeleteParam {
  std::string path{};
  bool recursive = false;
  bool operator==(const DeleteParam&) const = default;
};

// `zandrel/fs/rename`.
struct RenameParam {
  std::string from{};
  std::string to{};
  bool overwrite = false;
  bool operator==(const RenameParam&) const = default;
};

// `zandrel/fs/writeFile`; `content` is Base64 text.
struct WriteParam {
  std::string path{};
  std::string content{};
  bool create = true;
  bool overwrite = true;
  bool operator==(const WriteParam&) const = default;
};

// ---- View and query parameters ------------------------------------------------------
// No field of these takes a default while reading: the handlers decide what an
// absent value means.

// The node a tree request looks for.
struct Target {
  std::optional<std::string> definition{};  // "definition"
  std::optional<std::string> instance{};    // "instance"
  std::optional<std::string> class_name{};  // "class"
  bool operator==(const Target&) const = default;
};

// `zandrel/tree`.
struct TreeParams {
  std::string view{};                                // "view"
  std::optional<std::string> top{};                  // "top"
  std::optional<std::string> test{};                 // "test"
  std::optional<std::string> filter{};               // "filter"
  std::optional<std::vector<std::string>> reveal{};  // "reveal"
  std::optional<Target> target{};                    // "target"
  std::optional<std::uint64_t> max_nodes{};          // "maxNodes"
  std::optional<bool> ports{};                       // "ports"
  std::optional<bool> objects{};                     // "objects"
  std::optional<bool> inactive{};                    // "inactive"
  std::optional<std::vector<std::string>> root{};    // "root"
  std::optional<std::int64_t> revision{};            // "revision"; negative is stale
  bool operator==(const TreeParams&) const = default;
};

// `zandrel/structure`.
struct StructureParams {
  TextDocumentIdentifier text_document{};    // "textDocument"
  std::optional<std::string> filter{};       // "filter"
  std::optional<std::uint64_t> max_nodes{};  // "maxNodes"
  bool operator==(const StructureParams&) const = default;
};

// `zandrel/locate`, `zandrel/checksOf`.
struct LocateParams {
  TextDocumentIdentifier text_document{};  // "textDocument"
  Position position{};                     // "position"
  bool operator==(const LocateParams&) const = default;
};

// `zandrel/accessesOf`; `mode` is judged by the handler.
struct AccessesParams {
  TextDocumentIdentifier text_document{};  // "textDocument"
  Position position{};                     // "position"
  std::string mode{};                      // "mode"
  bool operator==(const AccessesParams&) const = default;
};

// `zandrel/registerFields`.
struct RegisterFieldsParams {
  std::optional<std::string> top{};        // "top"
  std::uint64_t register_number = 0;       // "register"
  std::optional<std::int64_t> revision{};  // "revision"; negative is stale
  bool operator==(const RegisterFieldsParams&) const = default;
};

// `zandrel/registerAt`; `address` is parsed by the handler.
struct RegisterAtParams {
  std::optional<std::string> top{};  // "top"
  std::string address{};             // "address"
  bool operator==(const RegisterAtParams&) const = default;
};

// `zandrel/expandMacro`.
struct ExpandParams {
  TextDocumentIdentifier text_document{};  // "textDocument"
  Position position{};                     // "position"
  std::optional<bool> all{};               // "all"
  bool operator==(const ExpandParams&) const = default;
};

// `zandrel/includingFiles`, `zandrel/compileContext`.
struct TextDocumentIdentifierParams {
  TextDocumentIdentifier text_document{};  // "textDocument"
  bool operator==(const TextDocumentIdentifierParams&) const = default;
};

// ---- Reading --------------------------------------------------------------------

// Reads one record from `params`. The error's message is the text to show the
// editor. Reading has no side effects. Defined for every record above, the
// nested `Target`, `ContextRef`, `TextDocumentIdentifier` and `Position`
// included; `Settings` fails only for a value that is neither object nor
// array, or an array of more than four elements.
template <class T>
Result<T> read_params(const boost::json::value& params);

template <>
Result<TextDocumentIdentifier> read_params<TextDocumentIdentifier>(const boost::json::value&);
template <>
Result<Position> read_params<Position>(const boost::json::value&);
template <>
Result<Settings> read_params<Settings>(const boost::json::value&);
template <>
Result<ContextListParams> read_params<ContextListParams>(const boost::json::value&);
template <>
Result<ContextRef> read_params<ContextRef>(const boost::json::value&);
template <>
Result<SetContextParams> read_params<SetContextParams>(const boost::json::value&);
template <>
Result<RestoreEntry> read_params<RestoreEntry>(const boost::json::value&);
template <>
Result<RestoreContextsParams> read_params<RestoreContextsParams>(const boost::json::value&);
template <>
Result<PathParam> read_params<PathParam>(const boost::json::value&);
template <>
Result<DeleteParam> read_params<DeleteParam>(const boost::json::value&);
template <>
Result<RenameParam> read_params<RenameParam>(const boost::json::value&);
template <>
Result<WriteParam> read_params<WriteParam>(const boost::json::value&);
template <>
Result<Target> read_params<Target>(const boost::json::value&);
template <>
Result<TreeParams> read_params<TreeParams>(const boost::json::value&);
template <>
Result<StructureParams> read_params<StructureParams>(const boost::json::value&);
template <>
Result<LocateParams> read_params<LocateParams>(const boost::json::value&);
template <>
Result<AccessesParams> read_params<AccessesParams>(const boost::json::value&);
template <>
Result<RegisterFieldsParams> read_params<RegisterFieldsParams>(const boost::json::value&);
template <>
Result<RegisterAtParams> read_params<RegisterAtParams>(const boost::json::value&);
template <>
Result<ExpandParams> read_params<ExpandParams>(const boost::json::value&);
template <>
Result<TextDocumentIdentifierParams> read_params<TextDocumentIdentifierParams>(const boost::json::value&);

}  // namespace zandrel::server

// Log lines take the settings in their log form: ZLOG_INFO("settings changed: {}", s).
template <>
struct fmt::formatter<zandrel::server::Settings> : fmt::formatter<fmt::string_view> {
  template <class Context>
  auto format(const zandrel::server::Settings& settings, Context& ctx) const {
    const std::string text = zandrel::server::settings_text(settings);
    return fmt::formatter<fmt::string_view>::format(fmt::string_view(text), ctx);
  }
};

#endif  // ZANDREL_SERVER_PROTOCOL_PARAMS_H
