/*
 * Works out the options for formatting one document and turns the formatter's line edits into
 * protocol text edits. read_format_options starts from the editor's options and runs
 * apply_format_settings over them for the client's settings and then for the settings file, so the
 * later source wins. format_document passes the options to format_text and converts the byte
 * offsets of the resulting LineEdits into UTF-16 positions, limited to a range such as
 * request_line_range returns. Nothing is kept between calls.
 */
#include "server/editor/format.h"

#include <boost/json.hpp>

#include "analysis/ide/ide.h"
#include "base/logging.h"
#include "project/fsx.h"
#include "project/project.h"
#include "server/protocol/protocol.h"

namespace zandrel::format {

constexpr std::string_view kLogTarget = "zandrel_server::format";

namespace {

// An integer written without fraction, exponent or minus sign.
std::optional<std::uint64_t> plain_integer(const boost::json::value& v) {
  // Boost.JSON's parser keeps an integer as int64 when it fits and as uint64 above that, so both
  // kinds have to be tried. A negative value must be refused before the cast, which would turn -1
  // into 2^64-1.
  if (v.is_uint64()) return v.get_uint64();
  if (v.is_int64() && v.get_int64() >= 0) return static_cast<std::uint64_t>(v.get_int64());
  return std::nullopt;
}

std::optional<std::uint64_t> integer_in(const boost::json::value& v, std::uint64_t lo, std::uint64_t hi) {
  auto n = plain_integer(v);
  if (n && *n >= lo && *n <= hi) return n;
  return std::nullopt;
}

std::optional<bool> boolean(const boost::json::value& v) {
  if (v.is_bool()) return v.get_bool();
  return std::nullopt;
}

}  // namespace

void apply_format_settings(FormatTargets targets, const boost::json::value& value, std::string_view source) {
  const boost::json::object* object = value.if_object();
  if (!object) return;
  FormatOptions& o = targets.options;
  for (const auto& member : *object) {
    const std::string_view key = member.key();
    const boost::json::value& v = member.value();
    // Set only beside a successful store or an allowed null, so unknown keys and wrong values both
    // fall through to the warning.
    bool accepted = false;
    if (key == "enable") {
      if (auto b = boolean(v)) targets.enable = *b, accepted = true;
    } else if (key == "useTabs") {
      // Null is accepted for this key and for indentSize and keeps the value an earlier source
      // set; for the other keys it ends in the warning.
      if (v.is_null()) {
        accepted = true;
      } else if (auto b = boolean(v)) {
        o.use_tabs = *b;
        accepted = true;
      }
    } else if (key == "indentSize") {
      if (v.is_null()) {
        accepted = true;
      } else if (auto n = integer_in(v, 1, 16)) {
        o.indent_size = *n;
        accepted = true;
      }
    } else if (key == "listIndent") {
      if (v.is_string()) {
        if (v.get_string() == "indent") o.list_indent = ListIndent::Indent, accepted = true;
        else if (v.get_string() == "align") o.list_indent = ListIndent::Align, accepted = true;
      }
    } else if (key == "maxBlankLines") {
      if (auto n = integer_in(v, 0, 100)) o.max_blank_lines = *n, accepted = true;
    } else if (key == "indentCaseItems") {
      if (auto b = boolean(v)) o.indent_case_items = *b, accepted = true;
    } else if (key == "continuationIndent") {
      if (auto n = integer_in(v, 0, 4)) o.continuation_indent = *n, accepted = true;
    } else if (key == "preprocessorIndent") {
      if (v.is_string()) {
        const auto& s = v.get_string();
        if (s == "keep") o.preprocessor_indent = PreprocessorIndent::Keep, accepted = true;
        else if (s == "column0") o.preprocessor_indent = PreprocessorIndent::Column0, accepted = true;
        else if (s == "indent") o.preprocessor_indent = PreprocessorIndent::Indent, accepted = true;
      }
    } else if (key == "trimTrailingWhitespace") {
      if (auto b = boolean(v)) o.trim_trailing_whitespace = *b, accepted = true;
    }
    if (!accepted) ZLOG_WARN("format: ignored {} = {} ({})", key, boost::json::serialize(v), source);
  }
}

namespace {

// Reads and parses one settings file; none (after the warning) when it is
// refused, unreadable or not JSON.
std::optional<boost::json::value> read_settings_file(const std::string& path) {
  bool valid = !fsx::forbidden_host(path, fsx::kMaxLinkHops, true).has_value();
  std::optional<boost::json::value> parsed;
  if (valid) {
    auto bytes = project::read_limited(path, kMaxSettingsFileBytes);
    if (bytes) {
      boost::json::parse_options options;
      options.max_depth = 128;
      boost::system::error_code ec;
      boost::json::value v = boost::json::parse(*bytes, ec, {}, options);
      if (!ec) parsed = std::move(v);
    }
  }
  if (!parsed) ZLOG_WARN("format: {} is not valid JSON (ignored)", path);
  return parsed;
}

}  // namespace

std::optional<FormatOptions> read_format_options(const boost::json::value& settings,
                                                 std::optional<std::string_view> document_path,
                                                 const EditorOptions& editor) {
  FormatOptions options;
  // The editor's tab size is clamped, not refused: 0 becomes 1 and 40 becomes 16, the same bounds
  // indentSize has.
  options.indent_size = std::clamp<std::uint64_t>(editor.tab_size, 1, 16);
  options.use_tabs = !editor.insert_spaces;
  bool enable = true;
  apply_format_settings({options, enable}, settings, "settings");

  if (document_path) {
    if (auto candidate = ide::format_settings_file(*document_path))
      if (auto value = read_settings_file(*candidate)) apply_format_settings({options, enable}, *value, *candidate);
  }
  // Tested after both sources, so the file has the last word: "enable" false in the client's
  // settings and true in the file leaves formatting on.
  if (!enable) return std::nullopt;
  return options;
}

LineRange request_line_range(span::Position start, span::Position end) {
  std::uint32_t last = end.line;
  if (end.character == 0 && end.line > start.line) --last;
  return {start.line, static_cast<std::size_t>(std::max(start.line, last)) + 1};
}

namespace {

// UTF-16 code units of a stretch of UTF-8 text.
std::uint32_t utf16_width(std::string_view s) {
  std::uint32_t units = 0;
  for (unsigned char c : s) {
    // Continuation bytes add nothing, as their lead byte has already counted the character; a
    // four-byte lead counts 2 because such characters need a surrogate pair.
    if ((c & 0xC0) == 0x80) continue;
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

}  // namespace

std::optional<std::vector<TextEdit>> format_document(std::string_view text, const FormatOptions& options,
                                                     std::optional<LineRange> range) {
  auto edits = format_text(text, options);
  if (!edits) return std::nullopt;
  if (range) {
    // Leaving out edits gives a text other than the full result, so it is verified on its own. It
    // is then dropped: the edits returned are filtered below by the same range.
    std::string partial = apply_edits(text, *edits, range);
    if (auto message = verify(text, partial, options.max_blank_lines != 0)) {
      ZLOG_ERROR("format: range result refused: {}", *message);
      return std::nullopt;
    }
  }

  // For "a\r\nb" this holds {0, 3}, and line_text(0) is "a", without the newline and the carriage
  // return before it. line_text needs an index below starts.size().
  std::vector<std::uint32_t> starts{0};
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') starts.push_back(static_cast<std::uint32_t>(i + 1));
  auto line_text = [&](std::uint32_t line) {
    std::size_t s = starts[line];
    std::size_t e = line + 1 < starts.size() ? starts[line + 1] - 1 : text.size();
    if (line + 1 < starts.size() && e > s && text[e - 1] == '\r') --e;
    return text.substr(s, e - s);
  };

  std::vector<TextEdit> out;
  for (const LineEdit& e : *edits) {
    if (range && (e.line < range->first || e.line >= range->end)) continue;
    std::string_view line = line_text(e.line);
    auto reindent = [&] {
      std::size_t old_len = std::min<std::size_t>(e.old_len, line.size());
      out.push_back({{e.line, 0}, {e.line, utf16_width(line.substr(0, old_len))}, e.text});
    };
    auto trim = [&] {
      // The offset counts bytes, the protocol UTF-16 units: a line of é, five ASCII characters and
      // two spaces with offset 7 gives an edit from 6 to 8. The line break is not part of the line
      // and stays.
      std::size_t offset = std::min<std::size_t>(e.offset, line.size());
      out.push_back({{e.line, utf16_width(line.substr(0, offset))}, {e.line, utf16_width(line)}, {}});
    };
    switch (e.action) {
      case LineEdit::Action::ReIndent:
        reindent();
        break;
      case LineEdit::Action::Trim:
        trim();
        break;
      case LineEdit::Action::ReIndentTrim:
        reindent();
        trim();
        break;
      case LineEdit::Action::Delete:
        // Ends at the start of the next line so that the line break goes too.
        out.push_back({{e.line, 0}, {e.line + 1, 0}, {}});
        break;
    }
  }
  return out;
}

boost::json::array text_edits_to_json(const std::vector<TextEdit>& edits) {
  boost::json::array out;
  out.reserve(edits.size());
  for (const TextEdit& e : edits) out.push_back(server::text_edit_to_json({{e.start, e.end}, e.new_text}));
  return out;
}

}  // namespace zandrel::format
