// Applying a workspace edit as a careful editor does: document versions
// must match, edits of one document must not overlap and must stay inside
// its text on character boundaries, and no document may be named twice.
// Nothing is applied partly: a refusal answers only its text.
#include <algorithm>
#include <limits>
#include <set>
#include <utility>
#include <variant>

#include <fmt/core.h>

#include "analysis/vfs/vfs.h"
#include "server/shared.h"
#include "server/check/writes/writes.h"

namespace zandrel::writes {

namespace {

// A byte that continues a UTF-8 sequence; an offset on one is inside a
// character.
bool apply_is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The end of the text counts as a boundary, and testing the size first keeps the index inside the
// text. An offset past the end also answers true, so the caller must check the range itself.
bool apply_on_boundary(std::string_view text, std::uint32_t offset) {
  return offset >= text.size() || !apply_is_continuation(text[offset]);
}

// An unopened document as the file store reads it: invalid UTF-8 replaced,
// the empty text when the file cannot be read.
SharedText apply_read_unopened(const std::string& path) {
  auto read = vfs::read_source_file(path);
  if (auto* text = std::get_if<std::string>(&read)) return std::make_shared<const std::string>(std::move(*text));
  return std::make_shared<const std::string>();
}

}  // namespace

std::string version_form(std::optional<std::int32_t> version) {
  return version ? fmt::format("Some({})", *version) : std::string("None");
}

// Every offset refers to the text before any of the edits, and the edits keep their order.
std::vector<OffsetEdit> ranges_to_offsets(const span::LineIndex& index, std::string_view text,
                                          std::span<const ide::TextEdit> edits) {
  std::vector<OffsetEdit> out;
  out.reserve(edits.size());
  for (const ide::TextEdit& edit : edits) {
    out.push_back(OffsetEdit{span::offset_at(index, text, edit.range.start.line, edit.range.start.character),
                             span::offset_at(index, text, edit.range.end.line, edit.range.end.character),
                             edit.new_text});
  }
  return out;
}

// The edits must come sorted by start. They are applied from last to first, so the offsets of
// those still waiting stay valid: in "abcdef", emptying 4..5 gives "abcdf", and then putting "XY"
// at 1..2 gives "aXYcdf".
Result<std::string> apply_offset_edits(std::string_view path, std::string_view text,
                                       std::span<const OffsetEdit> sorted) {
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    // Edits that only touch pass: 2..4 and 4..6 are accepted, 2..4 and 3..5 are refused.
    if (sorted[i].start < sorted[i - 1].end) return make_error(fmt::format("{}: overlapping edits", path));
  }
  std::string copy(text);
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
    const OffsetEdit& edit = *it;
    // With start <= end <= size established, the boundary tests and the length `end - start` below
    // cannot go out of range or wrap around.
    if (edit.start > edit.end || edit.end > copy.size() || !apply_on_boundary(copy, edit.start) ||
        !apply_on_boundary(copy, edit.end)) {
      return make_error(fmt::format("{}: edit outside the text", path));
    }
    copy.replace(edit.start, edit.end - edit.start, edit.new_text);
  }
  return copy;
}

Result<std::vector<ChangedFile>> apply_workspace_edit(const ide::WorkspaceEdit& edit, const OpenDocuments& open) {
  std::vector<ChangedFile> changed;
  std::set<std::string, fuzz::PathLess> seen;
  for (const ide::TextDocumentEdit& document : edit.document_changes) {
    std::optional<std::string> path = server::uri_to_path(document.uri);
    if (!path) return make_error(fmt::format("not a file: {}", document.uri));
    // The decoded path is compared, so two URIs that lead to the same path count as one document.
    if (!seen.insert(*path).second) return make_error(fmt::format("{} edited twice", *path));

    SharedText current;
    std::optional<std::int32_t> version;
    if (auto found = open.find(*path); found != open.end()) {
      current = found->second.text;
      version = found->second.version;
    } else {
      current = apply_read_unopened(*path);
    }
    // An unopened document has no version, so its edit must carry none either; an edit without a
    // version is refused for an open document that has one.
    if (document.version != version) {
      return make_error(fmt::format("{}: edit for version {}, the document has {}", *path,
                                    version_form(document.version), version_form(version)));
    }

    std::vector<OffsetEdit> edits = ranges_to_offsets(span::line_index(*current), *current, document.edits);
    // Ordering by end as well puts an insertion at 4..4 before a replacement of 4..6; the other
    // way round they would be refused as overlapping. The stable sort keeps insertions at one
    // offset in the order the edit lists them.
    std::stable_sort(edits.begin(), edits.end(), [](const OffsetEdit& a, const OffsetEdit& b) {
      return std::pair(a.start, a.end) < std::pair(b.start, b.end);
    });
    Result<std::string> applied = apply_offset_edits(*path, *current, edits);
    if (!applied) return make_error(applied.error());
    changed.push_back(ChangedFile{std::move(*path), std::move(*applied), std::move(edits), std::move(current)});
  }
  return changed;
}

// The result holds every changed file as open, also one that was not open before. A known version
// 10 becomes 11; a file without a version starts at 1.
OpenDocuments open_changed_files(const OpenDocuments& open, std::span<const ChangedFile> changed) {
  OpenDocuments out = open;
  for (const ChangedFile& file : changed) {
    std::int32_t version = 1;
    if (auto found = out.find(file.path); found != out.end() && found->second.version) {
      const std::int32_t old = *found->second.version;
      // Adding one to the largest value would be signed overflow, so that version stays as it is.
      version = old == std::numeric_limits<std::int32_t>::max() ? old : old + 1;
    }
    out.insert_or_assign(file.path, OpenDocument{version, std::make_shared<const std::string>(file.new_text)});
  }
  return out;
}

}  // namespace zandrel::writes
