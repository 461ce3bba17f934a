/*
 * Turns JSON parameter values into typed records and renders the editor settings as one line of
 * log text. Each record has a constant table giving, per field, the member to fill, the reader for
 * its value, the JSON key and how far the field is needed. A read_params specialization hands the
 * value and its type's table to read_record, directly or through a small helper, and returns the
 * Result unchanged. Tables nest by naming another record's reader as a field reader, so an inner
 * document or position follows the same rules as one read alone.
 */
#include "server/protocol/params.h"

#include <fmt/format.h>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "server/protocol/params_reader.h"

namespace zandrel::server {

namespace {

// Fields in declared order: the order of the array form.

// ---- The protocol's own records --------------------------------------------------

constexpr ParamField<TextDocumentIdentifier> kDocumentFields[] = {
    param_field<&TextDocumentIdentifier::uri, &param_uri>("uri", Need::Required),
};
// The element count in the second text is written by hand, so it has to change together with the
// table.
constexpr ParamRecord<TextDocumentIdentifier> kDocument{
    "struct TextDocumentIdentifier", "struct TextDocumentIdentifier with 1 element", kDocumentFields};

// Serves both as the reader of the textDocument fields below and as the way to read a document on
// its own, so a change to kDocument reaches all of them.
Result<TextDocumentIdentifier> param_document(const boost::json::value& value) {
  return read_record(value, kDocument);
}

constexpr ParamField<Position> kPositionFields[] = {
    param_field<&Position::line, &param_u32>("line", Need::Required),
    param_field<&Position::character, &param_u32>("character", Need::Required),
};
constexpr ParamRecord<Position> kPosition{"struct Position", "struct Position with 2 elements",
                                          kPositionFields};

Result<Position> param_position(const boost::json::value& value) { return read_record(value, kPosition); }

// ---- Editor settings ------------------------------------------------------------------

// Every element may be left off, so the settings have no positional text.
constexpr ParamField<Settings> kSettingsFields[] = {
    param_field<&Settings::build_file, &lenient_text>("buildFile", Need::Lenient, true),
    param_field<&Settings::env, &lenient_text_map>("env", Need::Lenient, true),
    param_field<&Settings::uvm_home, &lenient_text>("uvmHome", Need::Lenient, true),
    param_field<&Settings::max_problems, &lenient_u64>("maxProblems", Need::Lenient, true),
};
// Each entry carries the final true, which marks an element the array form may leave off. Where
// other tables use it, such entries come last, because a positional value can only be dropped from
// the end.
constexpr ParamRecord<Settings> kSettings{"struct Settings", "", kSettingsFields};

// ---- Compile-context parameters --------------------------------------------------------

constexpr ParamField<ContextListParams> kContextListFields[] = {
    param_field<&ContextListParams::text_document, &param_document>("textDocument", Need::Required),
    param_field<&ContextListParams::filter, &param_text>("filter", Need::Optional),
    param_field<&ContextListParams::offset, &param_u64>("offset", Need::Optional),
    param_field<&ContextListParams::limit, &param_u64>("limit", Need::Optional),
};
// [document, "uart", 100, 50] gives filter "uart", offset 100 and limit 50. No entry has the final
// true, so the array form needs all four elements although three fields are Optional.
constexpr ParamRecord<ContextListParams> kContextList{
    "struct ContextListParams", "struct ContextListParams with 4 elements", kContextListFields};

// Snake-case keys: the client sends back the keys of the context listing.
constexpr ParamField<ContextRef> kContextRefFields[] = {
    param_field<&ContextRef::root, &param_uri>("root", Need::Required),
    param_field<&ContextRef::invocation_key, &param_text>("invocation_key", Need::Required),
    param_field<&ContextRef::nth, &param_u32>("nth", Need::Required),
    param_field<&ContextRef::before, &param_text>("before", Need::Optional, true),
};
// Only `before` may be left off the array, so [root, key, 2] is enough and gives nth 2. The text
// still says 4, the full length of the table.
constexpr ParamRecord<ContextRef> kContextRef{"struct ContextRef", "struct ContextRef with 4 elements",
                                              kContextRefFields};

// The context is a record of its own, read through read_params<ContextRef>. That specialization is
// defined further down but must already be declared here: C++ does not allow a template to be
// specialized after a use that would instantiate it.
constexpr ParamField<SetContextParams> kSetContextFields[] = {
    param_field<&SetContextParams::text_document, &param_document>("textDocument", Need::Required),
    param_field<&SetContextParams::context, &read_params<ContextRef>>("context", Need::Optional),
};
constexpr ParamRecord<SetContextParams> kSetContext{
    "struct SetContextParams", "struct SetContextParams with 2 elements", kSetContextFields};

// The same two parts as SetContextParams, but here the context is Required.
constexpr ParamField<RestoreEntry> kRestoreEntryFields[] = {
    param_field<&RestoreEntry::uri, &param_uri>("uri", Need::Required),
    param_field<&RestoreEntry::context, &read_params<ContextRef>>("context", Need::Required),
};
constexpr ParamRecord<RestoreEntry> kRestoreEntry{"struct RestoreEntry",
                                                  "struct RestoreEntry with 2 elements", kRestoreEntryFields};

// Readers chain here: the list reader calls the RestoreEntry reader for its elements, which in
// turn calls the ContextRef reader. The list is the single element of the array form, hence the
// double brackets in [[entry, entry]].
constexpr ParamField<RestoreContextsParams> kRestoreContextsFields[] = {
    param_field<&RestoreContextsParams::entries, &param_list<&read_params<RestoreEntry>>>("entries",
                                                                                          Need::Required),
};
constexpr ParamRecord<RestoreContextsParams> kRestoreContexts{
    "struct RestoreContextsParams", "struct RestoreContextsParams with 1 element", kRestoreContextsFields};

// ---- File operations --------------------------------------------------------------------

constexpr ParamField<PathParam> kPathFields[] = {
    param_field<&PathParam::path, &param_text>("path", Need::Required),
};
// The path goes through param_text, not through param_uri as document names and context roots do.
constexpr ParamRecord<PathParam> kPath{"struct PathParam", "struct PathParam with 1 element", kPathFields};

constexpr ParamField<DeleteParam> kDeleteFields[] = {
    param_field<&DeleteParam::path, &param_text>("path", Need::Required),
    param_field<&DeleteParam::recursive, &param_flag>("recursive", Need::Defaulted, true),
};
constexpr ParamRecord<DeleteParam> kDelete{"struct DeleteParam", "struct DeleteParam with 2 elements",
                                           kDeleteFields};

constexpr ParamField<RenameParam> kRenameFields[] = {
    param_field<&RenameParam::from, &param_text>("from", Need::Required),
    param_field<&RenameParam::to, &param_text>("to", Need::Required),
    param_field<&RenameParam::overwrite, &param_flag>("overwrite", Need::Defaulted, true),
};
// `from` and `to` share a reader, so exchanged entries would still compile and reverse the rename
// for array callers. ["a.sv", "b.sv", true] renames a.sv to b.sv with overwrite set.
constexpr ParamRecord<RenameParam> kRename{"struct RenameParam", "struct RenameParam with 3 elements",
                                           kRenameFields};

constexpr ParamField<WriteParam> kWriteFields[] = {
    param_field<&WriteParam::path, &param_text>("path", Need::Required),
    param_field<&WriteParam::content, &param_text>("content", Need::Required),
    param_field<&WriteParam::create, &param_flag>("create", Need::Defaulted, true),
    param_field<&WriteParam::overwrite, &param_flag>("overwrite", Need::Defaulted, true),
};
// The two flags are told apart by position alone. An array that sets overwrite must therefore give
// create as well, as in [path, text, false, true].
constexpr ParamRecord<WriteParam> kWrite{"struct WriteParam", "struct WriteParam with 4 elements",
                                         kWriteFields};

// ---- View and query parameters: every element of the array form is required -------------

constexpr ParamField<Target> kTargetFields[] = {
    param_field<&Target::definition, &param_text>("definition", Need::Optional),
    param_field<&Target::instance, &param_text>("instance", Need::Optional),
    param_field<&Target::class_name, &param_text>("class", Need::Optional),
};
// "class" is a C++ keyword, so the member is class_name while the key keeps the plain word. The
// table does not tie the three fields together: code that uses a Target has to cope with none or
// several being set.
constexpr ParamRecord<Target> kTarget{"struct Target", "struct Target with 3 elements", kTargetFields};

constexpr ParamField<TreeParams> kTreeFields[] = {
    param_field<&TreeParams::view, &param_text>("view", Need::Required),
    param_field<&TreeParams::top, &param_text>("top", Need::Optional),
    param_field<&TreeParams::test, &param_text>("test", Need::Optional),
    param_field<&TreeParams::filter, &param_text>("filter", Need::Optional),
    param_field<&TreeParams::reveal, &param_list<&param_text>>("reveal", Need::Optional),
    param_field<&TreeParams::target, &read_params<Target>>("target", Need::Optional),
    param_field<&TreeParams::max_nodes, &param_u64>("maxNodes", Need::Optional),
    param_field<&TreeParams::ports, &param_flag>("ports", Need::Optional),
    param_field<&TreeParams::objects, &param_flag>("objects", Need::Optional),
    param_field<&TreeParams::inactive, &param_flag>("inactive", Need::Optional),
    param_field<&TreeParams::root, &param_list<&param_text>>("root", Need::Optional),
    param_field<&TreeParams::revision, &param_i64>("revision", Need::Optional),
};
// Add a new field at the end: one inserted earlier shifts the meaning of every later array
// element. The neighbouring flags ports, objects and inactive share a reader, so a mix-up among
// them would not show as a type error.
constexpr ParamRecord<TreeParams> kTree{"struct TreeParams", "struct TreeParams with 12 elements",
                                        kTreeFields};

constexpr ParamField<StructureParams> kStructureFields[] = {
    param_field<&StructureParams::text_document, &param_document>("textDocument", Need::Required),
    param_field<&StructureParams::filter, &param_text>("filter", Need::Optional),
    param_field<&StructureParams::max_nodes, &param_u64>("maxNodes", Need::Optional),
};
constexpr ParamRecord<StructureParams> kStructure{"struct StructureParams",
                                                  "struct StructureParams with 3 elements", kStructureFields};

constexpr ParamField<LocateParams> kLocateFields[] = {
    param_field<&LocateParams::text_document, &param_document>("textDocument", Need::Required),
    param_field<&LocateParams::position, &param_position>("position", Need::Required),
};
constexpr ParamRecord<LocateParams> kLocate{"struct LocateParams", "struct LocateParams with 2 elements",
                                            kLocateFields};

constexpr ParamField<AccessesParams> kAccessesFields[] = {
    param_field<&AccessesParams::text_document, &param_document>("textDocument", Need::Required),
    param_field<&AccessesParams::position, &param_position>("position", Need::Required),
    param_field<&AccessesParams::mode, &param_text>("mode", Need::Required),
};
// `mode` is read as any text. Telling known modes from unknown ones is left to the code that uses
// the record.
constexpr ParamRecord<AccessesParams> kAccesses{"struct AccessesParams",
                                                "struct AccessesParams with 3 elements", kAccessesFields};

constexpr ParamField<RegisterFieldsParams> kRegisterFieldsFields[] = {
    param_field<&RegisterFieldsParams::top, &param_text>("top", Need::Optional),
    param_field<&RegisterFieldsParams::register_number, &param_u64>("register", Need::Required),
    param_field<&RegisterFieldsParams::revision, &param_i64>("revision", Need::Optional),
};
// The key "register" is a C++ keyword too, hence register_number. ["soc", 4, 7] gives top "soc",
// register 4 and revision 7; the register cannot move to the front without changing that order.
constexpr ParamRecord<RegisterFieldsParams> kRegisterFields{
    "struct RegisterFieldsParams", "struct RegisterFieldsParams with 3 elements", kRegisterFieldsFields};

constexpr ParamField<RegisterAtParams> kRegisterAtFields[] = {
    param_field<&RegisterAtParams::top, &param_text>("top", Need::Optional),
    param_field<&RegisterAtParams::address, &param_text>("address", Need::Required),
};
// The address is read as text, unlike the register number above, so converting it and refusing
// text that is no address falls to the user of the record.
constexpr ParamRecord<RegisterAtParams> kRegisterAt{
    "struct RegisterAtParams", "struct RegisterAtParams with 2 elements", kRegisterAtFields};

constexpr ParamField<ExpandParams> kExpandFields[] = {
    param_field<&ExpandParams::text_document, &param_document>("textDocument", Need::Required),
    param_field<&ExpandParams::position, &param_position>("position", Need::Required),
    param_field<&ExpandParams::all, &param_flag>("all", Need::Optional),
};
constexpr ParamRecord<ExpandParams> kExpand{"struct ExpandParams", "struct ExpandParams with 3 elements",
                                            kExpandFields};

constexpr ParamField<TextDocumentIdentifierParams> kDocumentParamsFields[] = {
    param_field<&TextDocumentIdentifierParams::text_document, &param_document>("textDocument",
                                                                               Need::Required),
};
// Expects the document one level down, under "textDocument", whereas TextDocumentIdentifier is the
// inner object itself. The two types are therefore not interchangeable for the same JSON.
constexpr ParamRecord<TextDocumentIdentifierParams> kDocumentParams{
    "struct TextDocumentIdentifierParams", "struct TextDocumentIdentifierParams with 1 element",
    kDocumentParamsFields};

// Gives a quoted and escaped JSON string: a"b becomes "a\"b", and a line break becomes \n, so a
// value cannot split a log line.
std::string json_text(std::string_view text) {
  return boost::json::serialize(boost::json::string_view(text));
}

}  // namespace

// The specializations start after the unnamed namespace is closed, because C++ wants them in a
// namespace that encloses the template's own. The tables stay private to this source.
template <>
Result<TextDocumentIdentifier> read_params<TextDocumentIdentifier>(const boost::json::value& v) {
  return param_document(v);
}
template <>
Result<Position> read_params<Position>(const boost::json::value& v) {
  return param_position(v);
}
template <>
Result<Settings> read_params<Settings>(const boost::json::value& v) {
  return read_record(v, kSettings);
}
template <>
Result<ContextListParams> read_params<ContextListParams>(const boost::json::value& v) {
  return read_record(v, kContextList);
}
// Also runs as a field reader inside SetContextParams and RestoreEntry, so a change to kContextRef
// alters those messages too.
template <>
Result<ContextRef> read_params<ContextRef>(const boost::json::value& v) {
  return read_record(v, kContextRef);
}
template <>
Result<SetContextParams> read_params<SetContextParams>(const boost::json::value& v) {
  return read_record(v, kSetContext);
}
template <>
Result<RestoreEntry> read_params<RestoreEntry>(const boost::json::value& v) {
  return read_record(v, kRestoreEntry);
}
template <>
Result<RestoreContextsParams> read_params<RestoreContextsParams>(const boost::json::value& v) {
  return read_record(v, kRestoreContexts);
}
template <>
Result<PathParam> read_params<PathParam>(const boost::json::value& v) {
  return read_record(v, kPath);
}
template <>
Result<DeleteParam> read_params<DeleteParam>(const boost::json::value& v) {
  return read_record(v, kDelete);
}
template <>
Result<RenameParam> read_params<RenameParam>(const boost::json::value& v) {
  return read_record(v, kRename);
}
template <>
Result<WriteParam> read_params<WriteParam>(const boost::json::value& v) {
  return read_record(v, kWrite);
}
template <>
Result<Target> read_params<Target>(const boost::json::value& v) {
  return read_record(v, kTarget);
}
template <>
Result<TreeParams> read_params<TreeParams>(const boost::json::value& v) {
  return read_record(v, kTree);
}
template <>
Result<StructureParams> read_params<StructureParams>(const boost::json::value& v) {
  return read_record(v, kStructure);
}
template <>
Result<LocateParams> read_params<LocateParams>(const boost::json::value& v) {
  return read_record(v, kLocate);
}
template <>
Result<AccessesParams> read_params<AccessesParams>(const boost::json::value& v) {
  return read_record(v, kAccesses);
}
template <>
Result<RegisterFieldsParams> read_params<RegisterFieldsParams>(const boost::json::value& v) {
  return read_record(v, kRegisterFields);
}
template <>
Result<RegisterAtParams> read_params<RegisterAtParams>(const boost::json::value& v) {
  return read_record(v, kRegisterAt);
}
template <>
Result<ExpandParams> read_params<ExpandParams>(const boost::json::value& v) {
  return read_record(v, kExpand);
}
template <>
Result<TextDocumentIdentifierParams> read_params<TextDocumentIdentifierParams>(const boost::json::value& v) {
  return read_record(v, kDocumentParams);
}

// Gives a line such as Settings { build_file: "a.f", env: {"HOME": "***"}, uvm_home: none,
// max_problems: 100 }. Only env values are masked; a further setting that must stay out of logs
// needs its own masking here.
std::string settings_text(const Settings& settings) {
  // The quotes keep an absent text, printed as none, apart from a text that reads "none"; an empty
  // text prints as "".
  const auto optional_text = [](const std::optional<std::string>& text) {
    return text ? json_text(*text) : std::string("none");
  };
  std::string env;
  // The map keeps names in ascending byte order; values never reach a log.
  for (const auto& [name, value] : settings.env) {
    // Testing the output so far works even if the first name is empty, since an entry adds at
    // least its quotes and mask.
    if (!env.empty()) env += ", ";
    env += json_text(name);
    // The mask is the same for an empty value as for a long one, so neither length nor emptiness
    // shows.
    env += ": \"***\"";
  }
  // fmt prints {{ and }} as single braces, so {{{}}} puts the env text between braces and an empty
  // map gives env: {}. max_problems is read only when it is set.
  return fmt::format("Settings {{ build_file: {}, env: {{{}}}, uvm_home: {}, max_problems: {} }}",
                     optional_text(settings.build_file), env, optional_text(settings.uvm_home),
                     settings.max_problems ? fmt::format("{}", *settings.max_problems) : std::string("none"));
}

}  // namespace zandrel::server
