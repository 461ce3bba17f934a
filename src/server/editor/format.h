// The formatting request's side of the formatter: the settings that steer it
// (the editor's options, the client's settings object and the nearest
// `.zandrel/format.json`), and the formatting of one document into the
// protocol's text edits, for a whole document or a range of its lines.
#ifndef ZANDREL_SERVER_EDITOR_FORMAT_H
#define ZANDREL_SERVER_EDITOR_FORMAT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "syntax/format/format.h"
#include "syntax/span.h"

namespace zandrel::format {

// The editor's own formatting options sent with a request.
struct EditorOptions {
  std::uint32_t tab_size = 2;
  bool insert_spaces = true;
};

// The places the settings reader writes: the eight options and the flag that
// switches formatting on or off.
struct FormatTargets {
  FormatOptions& options;
  bool& enable;
};

// Settings files are read whole up to this size, like every configuration file.
inline constexpr std::uint64_t kMaxSettingsFileBytes = 256ull * 1024 * 1024;

// Applies the members of one JSON object to `targets`; a member whose key is
// unknown or whose value its key does not accept changes nothing and is
// logged as a warning naming `source`. Other JSON values change nothing.
void apply_format_settings(FormatTargets targets, const boost::json::value& value, std::string_view source);

// The options for a document: the editor's options, then the client's
// settings object ("settings"), then the document's settings file
// (`ide::format_settings_file`). None when formatting is switched off.
std::optional<FormatOptions> read_format_options(const boost::json::value& settings,
                                                 std::optional<std::string_view> document_path,
                                                 const EditorOptions& editor);

// One protocol text edit; positions in lines and UTF-16 code units.
struct TextEdit {
  span::Position start;
  span::Position end;
  std::string new_text;
  friend bool operator==(const TextEdit&, const TextEdit&) = default;
};

// The lines [first, end) that a range request from `start` to `end` formats:
// from the start's line to the end's line, that one left out when the range
// ends at its first character after the start line.
LineRange request_line_range(span::Position start, span::Position end);

// The edits that format a document (only the lines of `range` when given),
// or none when the text is too large or the result is refused.
std::optional<std::vector<TextEdit>> format_document(std::string_view text, const FormatOptions& options,
                                                     std::optional<LineRange> range);

// The JSON array of the edits: [{"newText", "range": {"end", "start"}}].
boost::json::array text_edits_to_json(const std::vector<TextEdit>& edits);

}  // namespace zandrel::format

#endif  // ZANDREL_SERVER_EDITOR_FORMAT_H
