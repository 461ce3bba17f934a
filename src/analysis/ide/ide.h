// Small helpers of the editor features: the settings file of the formatter,
// workspace edits and membership, folding and short texts, on top of the
// position, URL and path conversions of positions.h. Kept light: many
// modules include it.
#ifndef ZANDREL_ANALYSIS_IDE_IDE_H
#define ZANDREL_ANALYSIS_IDE_IDE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/ide/positions.h"
#include "syntax/span.h"

namespace zandrel::world {
struct World;
}
namespace zandrel::world {
using UnitId = std::uint32_t;
}
namespace zandrel::ast {
using ItemId = std::uint32_t;
}
namespace zandrel::macro_table {
struct MacroParam;
}

namespace zandrel::ide {

// Folders searched for a formatter settings file, the document's own folder first.
inline constexpr int kFormatSettingsFolders = 65;

// The formatter settings file that applies to a document: the first
// `.zandrel/format.json` found from the document's folder upward, within
// `kFormatSettingsFolders` folders, whose metadata (`file_metadata_of`) can be
// read and is neither a folder nor a link; missing and refused candidates are
// passed over. Format Document and the formatter-drift lint rule both take
// the file from here, so that linting reports only what formatting changes.
std::optional<std::string> format_settings_file(std::string_view document_path);

// Whether offsets `first` and `second` of the file lie strictly inside one
// function, task or block of the file's unit (the chosen compile context,
// else the default unit), with the same innermost item at both, `first` not
// strictly inside one of the unit's macro uses. False for built-in and ad-hoc
// units. Completion and signature help use it to answer from the analysed
// snapshot while an edit of that line waits for its update.
bool within_one_body(const world::World& world, FileId file, std::uint32_t first, std::uint32_t second);

// ---- Edits ----

// One replacement in a document.
struct TextEdit {
  Range range;
  std::string new_text;
  friend bool operator==(const TextEdit&, const TextEdit&) = default;
};

// The edits of one document; `version` is the editor's version of the text
// the edits were computed for (none for a file not open in the editor).
struct TextDocumentEdit {
  std::string uri;
  std::optional<std::int32_t> version;
  std::vector<TextEdit> edits;
  friend bool operator==(const TextDocumentEdit&, const TextDocumentEdit&) = default;
};

// A change over several documents, one entry per document.
struct WorkspaceEdit {
  std::vector<TextDocumentEdit> document_changes;
  friend bool operator==(const WorkspaceEdit&, const WorkspaceEdit&) = default;
};

// A span to replace and its replacement text.
using SpanEdit = std::pair<Span, std::string>;

// The location of an item's name (not of the whole declaration); none as for
// `span_location`. The ids must belong to this snapshot.
std::optional<Location> item_location(const world::World& world, world::UnitId unit, ast::ItemId item);

// The file's text as the snapshot sees it: the snapshot's own shared text,
// never a copy. Null when the snapshot has no text for the file.
std::shared_ptr<const std::string> source_text(const world::World& world, FileId file);

// The edits grouped by file: one document edit per file, in the order the
// files first appear, each holding that file's edits in input order (nothing
// is sorted, merged or tested for overlap). None when any edit has no
// location (no file, a built-in or unreadable file) or its file's path has no
// URL, so that no edit lands in the wrong document. No edits give an empty
// list of document changes.
std::optional<WorkspaceEdit> workspace_edit(const world::World& world, std::vector<SpanEdit> edits);

// ---- Workspace membership ----

// Whether the server may change the file through a workspace edit: never a
// built-in file; always a document open in the editor; otherwise a file
// stored below the project's root folder, reached without a link that leads
// elsewhere (links and letter-case differences are settled by comparing
// canonical paths). Every failure to read the disk answers false.
bool in_workspace(const world::World& world, FileId file);

// The case-folded lexical key of a path, for comparisons only (never a path
// to open): its components as lowercased text (invalid UTF-8 replaced), "."
// dropped, ".." removing the last entry whatever it is, the root as "\" and
// a drive or share prefix as its own text.
std::vector<std::string> normalize_path(std::string_view path);

// ---- Folding ----

// A foldable run of whole lines (from 0); `kind` is "comment", "region" or
// absent.
struct FoldingRange {
  std::uint32_t start_line = 0;
  std::uint32_t end_line = 0;
  std::optional<std::string> kind;
  friend bool operator==(const FoldingRange&, const FoldingRange&) = default;
};

// The folds of a file: the multi-line declarations and blocks of the unit
// that analyses it (the chosen compile context, else the default unit) and
// its multi-line inactive ranges, runs of two or more "//" comment lines,
// and regions between a comment starting "region" or "#region" and the next
// unmatched one starting "endregion" or "#endregion" (stray end markers are
// ignored, unclosed starts dropped). Sorted by start line, and at most one
// range per start line: the longest, of equal ones the first added (items,
// then inactive ranges, then comments and regions). A file no unit reads
// still gets its comment and region folds; empty when the snapshot has no
// text for the file.
std::vector<FoldingRange> folding_ranges(const world::World& world, FileId file);

// ---- Text ----

// The run of spaces and tabs at the start of the text.
std::string leading_blanks(std::string_view text);

// At most the first `n` characters (Unicode scalar values) of the text.
std::string first_chars(std::string_view text, std::size_t n);

// One display text per formal argument of a macro: its name, or "name =
// default" with the default's tokens joined by single spaces (a directive
// with its backquote), so that `define M(a, b = x+1) shows a and b = x + 1.
std::vector<std::string> collect_item_texts(const std::vector<macro_table::MacroParam>& params);

// Whether the whole text matches a printf-style name pattern: "%d", "%b",
// "%o", "%h"/"%x" take one or more characters of their class, "%s"/"%p" one
// or more of any, "%%" one "%", an optional width before the conversion.
// `budget` is shared by the recursive steps; an exhausted budget fails.
bool matches_format_pattern(std::string_view pattern, std::string_view text, std::uint32_t& budget);

}  // namespace zandrel::ide

#endif  // ZANDREL_ANALYSIS_IDE_IDE_H
