// Text helpers of the hover: where a line starts and line endings made
// uniform.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "analysis/world.h"

namespace zandrel::hover {

// The offset just after the last line feed before `offset` in the file's
// text; 0 when there is none, or when `offset` lies past the text or inside
// a multi-byte character. The offset itself when the snapshot has no text
// for the file.
std::uint32_t line_start(const world::World& world, FileId file, std::uint32_t offset);

// The text's lines joined with "\n": a carriage return before a line feed
// is dropped, and a final line feed ends the last line without adding an
// empty one.
std::string normalize_newlines(std::string_view text);

}  // namespace zandrel::hover
