// The pure conversions between the snapshot's spans and the editor's view of
// documents (ranges, locations, positions), between paths and `file:` URLs,
// and the path comparison and metadata that go with them. Resolution and
// context selection, below the editor features, use them too, so this header
// needs nothing of the features; the bodies are in ide.cpp.
#ifndef ZANDREL_ANALYSIS_IDE_POSITIONS_H
#define ZANDREL_ANALYSIS_IDE_POSITIONS_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "project/fsx.h"
#include "syntax/span.h"

namespace zandrel::world {
struct World;
}

namespace zandrel::ide {

// The metadata of a path with symbolic links followed. A path that leads to
// a network host that is not allowed is refused first (its own prefix and
// the links along it); while allowed hosts are configured and the path is
// itself a link, the link's target is checked too. Refusals carry the error
// of `fsx::forbidden_host_error`.
fsx::IoResult<fsx::Metadata> file_metadata_of(std::string_view path);

// An editor range: two positions (line from 0, UTF-16 code units).
struct Range {
  span::Position start;
  span::Position end;
  friend bool operator==(const Range&, const Range&) = default;
};

// A range in a document named by its `file:` URL.
struct Location {
  std::string uri;
  Range range;
  friend bool operator==(const Location&, const Location&) = default;
};

// The editor range of a span; none when the snapshot has no text for its file.
// Both ends are clamped to the text and to character boundaries.
std::optional<Range> span_range(const world::World& world, const Span& span);

// The location of a span; none for a span without a file, for a file of the
// built-in folder, and when the span has no range.
std::optional<Location> span_location(const world::World& world, const Span& span);

// `span_location` of each span, in order, those without one left out. Each
// file's URL is made once.
std::vector<Location> span_locations(const world::World& world, std::span<const Span> spans);

// The byte offset of an editor position; none only when the snapshot has no
// text for the file. Positions past a line's end or past the text clamp to
// that end.
std::optional<std::uint32_t> position_offset(const world::World& world, FileId file, std::uint32_t line,
                                             std::uint32_t character);

// The `file:` URL of an absolute path: POSIX paths and drive paths become
// "file:///..." and network-share paths "file://host/share/...", with every
// path segment percent-escaped. None for a path that is not absolute or whose
// prefix has no URL form (device and plain verbatim prefixes).
std::optional<std::string> url_from_path(std::string_view path);

// `url_from_path`, or "file:///" when the path does not convert.
std::string file_url(std::string_view path);

// Component-wise path equality: separators "\" and "/" alike, repeated
// separators ignored, a verbatim prefix equal only to a verbatim prefix.
bool paths_equal(std::string_view a, std::string_view b);

}  // namespace zandrel::ide

#endif  // ZANDREL_ANALYSIS_IDE_POSITIONS_H
