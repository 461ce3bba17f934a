// The protocol's parameter records that spawned requests decode: only the
// members the handlers read, read from JSON objects with the same reader and
// refusal texts as the program's own records.
#include <boost/json.hpp>

#include "server/protocol/params_reader.h"
#include "server/dispatch/spawn.h"

namespace zandrel::server {
namespace {

// Maps JSON values onto typed records by table: a ParamField array pairs a JSON key with the
// member it fills and the function that reads it, and a ParamRecord joins that array to its type
// names. The read_protocol_params specializations at the end are the entry points and pass the
// value with its table to read_object, or for PrepareRenameParams straight to read_record. Nested
// values go the same way, through functions such as param_range that read a table of their own.
// Failures travel back as the Error side of Result. The tables are constexpr, so calls share no
// changing state.
Result<TextDocumentIdentifier> spawn_param_document(const boost::json::value& v) {
  return read_params<TextDocumentIdentifier>(v);
}
Result<Position> spawn_param_position(const boost::json::value& v) { return read_params<Position>(v); }

// A protocol record is an object; any other value is of the wrong kind, an
// array included.
template <class R>
Result<R> read_object(const boost::json::value& value, const ParamRecord<R>& table) {
  // Needed because read_record also takes an array and assigns its elements in table order, as
  // kPrepareRename relies on. The number 42 sent for WorkspaceSymbolParams ends here, with an
  // error built from 42 and "struct WorkspaceSymbolParams".
  if (!value.is_object()) return Error{invalid_type(value, table.name)};
  return read_record(value, table);
}

// Order matters: param_range does not go through read_object, so an array can reach this table,
// and its first element is then the start and its second the end.
constexpr ParamField<Range> kRangeFields[] = {
    param_field<&Range::start, &spawn_param_position>("start", Need::Required),
    param_field<&Range::end, &spawn_param_position>("end", Need::Required),
};
constexpr ParamRecord<Range> kRange{"struct Range", "struct Range with 2 elements", kRangeFields};
Result<Range> param_range(const boost::json::value& v) { return read_record(v, kRange); }

constexpr ParamField<TextDocumentPositionParams> kPositionParamsFields[] = {
    param_field<&TextDocumentPositionParams::position, &spawn_param_position>("position", Need::Required),
    param_field<&TextDocumentPositionParams::text_document, &spawn_param_document>("textDocument", Need::Required),
};
constexpr ParamRecord<TextDocumentPositionParams> kPositionParams{
    "struct TextDocumentPositionParams", "struct TextDocumentPositionParams with 2 elements", kPositionParamsFields};

// The array form reads the document first, then the position.
constexpr ParamField<PrepareRenameParams> kPrepareRenameFields[] = {
    param_field<&PrepareRenameParams::text_document, &spawn_param_document>("textDocument", Need::Required),
    param_field<&PrepareRenameParams::position, &spawn_param_position>("position", Need::Required),
};
// Carries the same type names as kPositionParams although the C++ type differs, so both hand the
// reader one name for refusals. Changing the texts in one of them alone would split the two.
constexpr ParamRecord<PrepareRenameParams> kPrepareRename{
    "struct TextDocumentPositionParams", "struct TextDocumentPositionParams with 2 elements", kPrepareRenameFields};

constexpr ParamField<DocumentParams> kSpawnDocumentFields[] = {
    param_field<&DocumentParams::text_document, &spawn_param_document>("textDocument", Need::Required),
};
constexpr ParamRecord<DocumentParams> kSpawnDocumentParams{"struct TextDocumentParams",
                                                      "struct TextDocumentParams with 1 element", kSpawnDocumentFields};

// Staging record for the nested context object: param_reference_context lifts the flag out and
// drops the record, since ReferenceParams keeps the flag as a direct member.
struct ReferenceContext {
  bool include_declaration = false;
};
constexpr ParamField<ReferenceContext> kReferenceContextFields[] = {
    param_field<&ReferenceContext::include_declaration, &param_flag>("includeDeclaration", Need::Required),
};
constexpr ParamRecord<ReferenceContext> kReferenceContext{
    "struct ReferenceContext", "struct ReferenceContext with 1 element", kReferenceContextFields};
// Unwraps one level: {"includeDeclaration": true} becomes plain true. An array is not refused
// here, as read_record is called without the object check.
Result<bool> param_reference_context(const boost::json::value& v) {
  auto context = read_record(v, kReferenceContext);
  if (!context.ok()) return Error{context.error()};
  return context->include_declaration;
}

// The key "context" names an object, but the member filled is the bool inside it. Leaving out the
// context is refused rather than read as false, since the entry is Required.
constexpr ParamField<ReferenceParams> kReferenceFields[] = {
    param_field<&ReferenceParams::include_declaration, &param_reference_context>("context", Need::Required),
    param_field<&ReferenceParams::position, &spawn_param_position>("position", Need::Required),
    param_field<&ReferenceParams::text_document, &spawn_param_document>("textDocument", Need::Required),
};
constexpr ParamRecord<ReferenceParams> kReference{"struct ReferenceParams", "struct ReferenceParams with 3 elements",
                                                  kReferenceFields};

constexpr ParamField<RenameParams> kSpawnRenameFields[] = {
    param_field<&RenameParams::new_name, &param_text>("newName", Need::Required),
    param_field<&RenameParams::position, &spawn_param_position>("position", Need::Required),
    param_field<&RenameParams::text_document, &spawn_param_document>("textDocument", Need::Required),
};
constexpr ParamRecord<RenameParams> kSpawnRename{"struct RenameParams", "struct RenameParams with 3 elements",
                                            kSpawnRenameFields};

constexpr ParamField<SemanticTokensDeltaParams> kDeltaFields[] = {
    param_field<&SemanticTokensDeltaParams::previous_result_id, &param_text>("previousResultId", Need::Required),
    param_field<&SemanticTokensDeltaParams::text_document, &spawn_param_document>("textDocument", Need::Required),
};
constexpr ParamRecord<SemanticTokensDeltaParams> kDelta{
    "struct SemanticTokensDeltaParams", "struct SemanticTokensDeltaParams with 2 elements", kDeltaFields};

constexpr ParamField<InlayHintParams> kInlayFields[] = {
    param_field<&InlayHintParams::range, &param_range>("range", Need::Required),
    param_field<&InlayHintParams::text_document, &spawn_param_document>("textDocument", Need::Required),
};
constexpr ParamRecord<InlayHintParams> kInlay{"struct InlayHintParams", "struct InlayHintParams with 2 elements",
                                              kInlayFields};

struct CodeActionContextParams {
  std::optional<std::vector<std::string>> only;
};
// The one Optional entry among these tables: a context without "only" still decodes and leaves the
// member empty.
constexpr ParamField<CodeActionContextParams> kCodeActionContextFields[] = {
    param_field<&CodeActionContextParams::only, &param_list<&param_text>>("only", Need::Optional),
};
constexpr ParamRecord<CodeActionContextParams> kCodeActionContext{
    "struct CodeActionContext", "struct CodeActionContext with 1 element", kCodeActionContextFields};
// Flattens the context as param_reference_context does. With {"only": ["quickfix"]} the result
// holds a one-element vector; with {} it is a successful Result around an empty optional, which is
// not an error.
Result<std::optional<std::vector<std::string>>> param_code_action_only(const boost::json::value& v) {
  auto context = read_record(v, kCodeActionContext);
  if (!context.ok()) return Error{context.error()};
  // A member of a local is not moved implicitly on return, so without std::move the vector and its
  // strings would be copied.
  return std::move(context->only);
}

// The context is Required although the list inside it is Optional: {} as context passes, a request
// with no context does not.
constexpr ParamField<CodeActionParams> kCodeActionFields[] = {
    param_field<&CodeActionParams::only, &param_code_action_only>("context", Need::Required),
    param_field<&CodeActionParams::range, &param_range>("range", Need::Required),
    param_field<&CodeActionParams::text_document, &spawn_param_document>("textDocument", Need::Required),
};
constexpr ParamRecord<CodeActionParams> kCodeAction{"struct CodeActionParams",
                                                    "struct CodeActionParams with 3 elements", kCodeActionFields};

constexpr ParamField<WorkspaceSymbolParams> kWorkspaceSymbolFields[] = {
    param_field<&WorkspaceSymbolParams::query, &param_text>("query", Need::Required),
};
constexpr ParamRecord<WorkspaceSymbolParams> kWorkspaceSymbol{
    "struct WorkspaceSymbolParams", "struct WorkspaceSymbolParams with 1 element", kWorkspaceSymbolFields};

constexpr ParamField<HierarchyItem> kItemFields[] = {
    param_field<&HierarchyItem::selection_range, &param_range>("selectionRange", Need::Required),
    param_field<&HierarchyItem::uri, &param_uri>("uri", Need::Required),
};
constexpr ParamRecord<HierarchyItem> kItem{"struct HierarchyItem", "struct HierarchyItem with 2 elements",
                                           kItemFields};
// Goes through read_object, unlike param_range, so an item given as an array is refused even
// though it is nested.
Result<HierarchyItem> param_item(const boost::json::value& v) { return read_object(v, kItem); }

constexpr ParamField<HierarchyItemParams> kItemParamsFields[] = {
    param_field<&HierarchyItemParams::item, &param_item>("item", Need::Required),
};
constexpr ParamRecord<HierarchyItemParams> kItemParams{"struct HierarchyItemParams",
                                                       "struct HierarchyItemParams with 1 element", kItemParamsFields};

}  // namespace

// These specializations stand outside the unnamed namespace because a specialization must be
// declared in a namespace that encloses its primary template.
template <>
Result<TextDocumentPositionParams> read_protocol_params<TextDocumentPositionParams>(const boost::json::value& v) {
  return read_object(v, kPositionParams);
}
template <>
Result<PrepareRenameParams> read_protocol_params<PrepareRenameParams>(const boost::json::value& v) {
  // Calls read_record directly so that the array form gets through: [document, position] fills
  // text_document from the first element and position from the second. With read_object the same
  // array would be refused.
  return read_record(v, kPrepareRename);
}
template <>
Result<DocumentParams> read_protocol_params<DocumentParams>(const boost::json::value& v) {
  return read_object(v, kSpawnDocumentParams);
}
template <>
Result<ReferenceParams> read_protocol_params<ReferenceParams>(const boost::json::value& v) {
  return read_object(v, kReference);
}
template <>
Result<RenameParams> read_protocol_params<RenameParams>(const boost::json::value& v) {
  return read_object(v, kSpawnRename);
}
template <>
Result<SemanticTokensDeltaParams> read_protocol_params<SemanticTokensDeltaParams>(const boost::json::value& v) {
  return read_object(v, kDelta);
}
template <>
Result<InlayHintParams> read_protocol_params<InlayHintParams>(const boost::json::value& v) {
  return read_object(v, kInlay);
}
template <>
Result<CodeActionParams> read_protocol_params<CodeActionParams>(const boost::json::value& v) {
  return read_object(v, kCodeAction);
}
template <>
Result<WorkspaceSymbolParams> read_protocol_params<WorkspaceSymbolParams>(const boost::json::value& v) {
  return read_object(v, kWorkspaceSymbol);
}
template <>
Result<HierarchyItemParams> read_protocol_params<HierarchyItemParams>(const boost::json::value& v) {
  return read_object(v, kItemParams);
}

}  // namespace zandrel::server
