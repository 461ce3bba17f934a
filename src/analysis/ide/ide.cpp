/*
 * Translates between byte spans of snapshot files and what an editor exchanges: line and character
 * ranges, file URLs, locations and grouped document edits. Positions go through the line index of
 * the file's snapshot text, so a file without text gives none. URLs are built from the components
 * of the path, and built-in files get neither a location nor an edit. Locations and workspace
 * edits combine these two conversions. The search for the formatter's settings and the helpers
 * that cut short texts stand apart from them.
 */
#include "analysis/ide/ide.h"

#include <string>

#include <boost/unordered/unordered_flat_map.hpp>

#include "analysis/world/world.h"
#include "base/paths.h"
#include "base/utf8.h"

namespace zandrel::ide {

fsx::IoResult<fsx::Metadata> file_metadata_of(std::string_view path) { return fsx::metadata(path, true); }

std::optional<std::string> format_settings_file(std::string_view document_path) {
  std::optional<std::string_view> folder = paths::parent(document_path);
  // For `/a/b/c.sv` the candidates lie under `/a/b`, then `/a`, then `/`, so the settings nearest
  // the document win.
  for (int n = 0; n < kFormatSettingsFolders && folder; ++n, folder = paths::parent(*folder)) {
    std::string candidate = paths::join_name(paths::join_name(*folder, ".zandrel"), "format.json");
    auto meta = file_metadata_of(candidate);
    // An unusable candidate does not end the search, so a folder named `format.json` cannot hide a
    // settings file higher up.
    if (!meta.ok() || meta->is_dir() || meta->is_link()) continue;
    return candidate;
  }
  return std::nullopt;
}

namespace {

// The editor range of a span of the file whose snapshot text is `source`.
Range range_in(const world::SourceFile& source, const Span& span) {
  // `source.text` is dereferenced without a test here, so callers must have checked it.
  const span::LineIndex& index = world::init_line_index(source);
  const std::string_view text = *source.text;
  return Range{span::position_at(index, text, span.start), span::position_at(index, text, span.end)};
}

}  // namespace

std::optional<Range> span_range(const world::World& world, const Span& span) {
  if (span.file == kNoFile) return std::nullopt;
  world::SharedSourceFile source = world::source_file(world, span.file);
  if (!source || !source->text) return std::nullopt;
  return range_in(*source, span);
}

namespace {

// The URL locations in `file` take; none for no file and for a file of the
// built-in folder.
std::optional<std::string> location_url(const world::World& world, FileId file) {
  if (file == kNoFile || !world.vfs) return std::nullopt;
  const std::string path = world.vfs->path(file);
  if (world::is_builtin_path(path)) return std::nullopt;
  return file_url(path);
}

}  // namespace

std::optional<Location> span_location(const world::World& world, const Span& span) {
  std::optional<std::string> uri = location_url(world, span.file);
  if (!uri) return std::nullopt;
  auto range = span_range(world, span);
  if (!range) return std::nullopt;
  return Location{std::move(*uri), *range};
}

std::vector<Location> span_locations(const world::World& world, std::span<const Span> spans) {
  std::vector<Location> out;
  out.reserve(spans.size());
  boost::unordered_flat_map<FileId, std::optional<std::string>> urls;
  for (const Span& span : spans) {
    // The URL is worked out once per file, and a failure is remembered as well. Spans without a
    // URL or range are left out, so the result can be shorter than the input and its indexes need
    // not match.
    auto [at, fresh] = urls.try_emplace(span.file);
    if (fresh) at->second = location_url(world, span.file);
    if (!at->second) continue;
    if (auto range = span_range(world, span)) out.push_back(Location{*at->second, *range});
  }
  return out;
}

std::optional<std::uint32_t> position_offset(const world::World& world, FileId file, std::uint32_t line,
                                             std::uint32_t character) {
  if (file == kNoFile) return std::nullopt;
  world::SharedSourceFile source = world::source_file(world, file);
  if (!source || !source->text) return std::nullopt;
  return span::offset_at(world::init_line_index(*source), *source->text, line, character);
}

namespace {

// Bytes a path segment keeps as written: ASCII letters, digits and the
// punctuation that needs no escape inside one segment of a URL path.
bool keeps_byte(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return false;
  switch (c) {
    case '"': case '#': case '<': case '>': case '`': case '?': case '{': case '}': case '/': case '%':
    case '\\': case '[': case ']': case '^': case '|':
      return false;
    default:
      return true;
  }
}

void append_segment(std::string& out, std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '/';
  // The loop variable must be unsigned: a byte above 0x7F in a signed char would give a negative
  // index into `kHex`. Multi-byte characters are escaped byte by byte, so 0xC3 0xA9 becomes
  // `%C3%A9`, and a blank becomes `%20`.
  for (unsigned char c : segment) {
    if (keeps_byte(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

// A network host name as a URL authority: letters, digits, '-', '.' and '_'
// only, lowercased. Anything else has no plain URL form.
std::optional<std::string> url_host(std::string_view host) {
  if (host.empty()) return std::nullopt;
  std::string out;
  for (unsigned char c : host) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> url_from_path(std::string_view path) {
  if (!paths::is_absolute(path)) return std::nullopt;
  std::string out = "file://";
  std::string body;
  for (const paths::Component& c : paths::components(path)) {
    switch (c.kind) {
      case paths::ComponentKind::Prefix: {
        auto prefix = paths::parse_prefix(c.text);
        if (!prefix) return std::nullopt;
        switch (prefix->kind) {
          case paths::PrefixKind::Disk:
          case paths::PrefixKind::VerbatimDisk:
            body += '/';
            body += prefix->name.substr(0, 1);
            body += ':';
            break;
          case paths::PrefixKind::Unc:
          case paths::PrefixKind::VerbatimUnc: {
            auto host = url_host(prefix->name);
            if (!host) return std::nullopt;
            out += *host;
            append_segment(body, prefix->share);
            break;
          }
          default:
            return std::nullopt;
        }
        break;
      }
      case paths::ComponentKind::RootDir:
      case paths::ComponentKind::CurDir:
        // Nothing is written for the root, since `append_segment` puts a slash before each
        // segment.
        break;
      case paths::ComponentKind::ParentDir:
        append_segment(body, "..");
        break;
      case paths::ComponentKind::Normal:
        append_segment(body, c.text);
        break;
    }
  }
  // A bare root ("/" or a drive with its root) still ends in one "/".
  if (body.empty() || body.back() == ':') body += '/';
  out += body;
  return out;
}

std::string file_url(std::string_view path) {
  if (auto url = url_from_path(path)) return std::move(*url);
  // Callers that must not address a wrong document need `url_from_path`, which reports a path
  // without a URL; here such a path becomes the bare root.
  return "file:///";
}

bool paths_equal(std::string_view a, std::string_view b) { return paths::equivalent(a, b); }

std::optional<Location> item_location(const world::World& world, world::UnitId unit, ast::ItemId item) {
  return span_location(world, world::item(world, unit, item).name_span);
}

std::shared_ptr<const std::string> source_text(const world::World& world, FileId file) {
  if (file == kNoFile) return nullptr;
  world::SharedSourceFile source = world::source_file(world, file);
  return source ? source->text : nullptr;
}

std::optional<WorkspaceEdit> workspace_edit(const world::World& world, std::vector<SpanEdit> edits) {
  // The snapshot text of each group's file, so that a file's path, URL and
  // text are looked up once however many edits it has.
  std::vector<world::SharedSourceFile> sources;
  boost::unordered_flat_map<FileId, std::size_t> group_of;
  WorkspaceEdit out;
  for (SpanEdit& edit : edits) {
    const Span& span = edit.first;
    // The size before the push is the index a new file's entry will get. `document_changes` and
    // `sources` grow together, so one index serves both, and a file that fails abandons the whole
    // edit.
    auto [slot, fresh] = group_of.try_emplace(span.file, out.document_changes.size());
    if (fresh) {
      if (span.file == kNoFile || !world.vfs) return std::nullopt;
      const std::string path = world.vfs->path(span.file);
      if (world::is_builtin_path(path)) return std::nullopt;
      auto url = url_from_path(path);
      if (!url) return std::nullopt;
      world::SharedSourceFile source = world::source_file(world, span.file);
      if (!source || !source->text) return std::nullopt;
      out.document_changes.push_back(TextDocumentEdit{std::move(*url), source->version, {}});
      sources.push_back(std::move(source));
    }
    const std::size_t group = slot->second;
    // Each range refers to the unchanged snapshot text; earlier edits in the list do not shift
    // later ones.
    out.document_changes[group].edits.push_back(TextEdit{range_in(*sources[group], span), std::move(edit.second)});
  }
  return out;
}

std::string leading_blanks(std::string_view text) {
  const std::size_t end = text.find_first_not_of(" \t");
  // Text made up of blanks alone, or empty text, is returned whole.
  return std::string(text.substr(0, end == std::string_view::npos ? text.size() : end));
}

std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  // `n` counts characters while `at` counts bytes: with one-byte "a" followed by a two-byte
  // character, `n` = 2 stops at byte 3.
  for (std::size_t taken = 0; taken < n && at < text.size(); ++taken) at += utf8::decode_at(text, at).length;
  return std::string(text.substr(0, at));
}

}  // namespace zandrel::ide
