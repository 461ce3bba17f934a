// The `uvm_config_db` features of the editor. For now only the entry points
// that go-to-definition and references ask first: until the
// configuration-database call index exists they never claim a position, so
// the name search always runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/ide/completion.h"

#include "analysis/ide/ide.h"
#include "syntax/span.h"

namespace zandrel::world {
struct World;
}

namespace zandrel::configdb {

// The definitions of the configuration field named at `offset` of `file`
// (the field name of a get or set call): a list, possibly empty, when the
// position is such a field name and the answer is the whole definition
// answer; none when the position is not one.
std::optional<std::vector<ide::Location>> definitions(const world::World& world, FileId file,
                                                      std::uint32_t offset);

// The calls that name the same configuration field as the field name at
// `offset` of `file`: a list when the position is such a field name and the
// answer is the whole references answer; none when it is not one.
std::optional<std::vector<ide::Location>> references(const world::World& world, FileId file,
                                                     std::uint32_t offset);

// The field names to offer inside the field-name string of a get or set
// call, when the cursor line up to the cursor (`prefix`) ends there; none
// when it does not, so that the other completion places are tried.
std::optional<std::vector<completion::CompletionItem>> field_completions(const world::World& world,
                                                                        std::string_view prefix);

}  // namespace zandrel::configdb

// Text helpers of the configuration-database matching and its hover lines
// (configdb_text.cpp).
namespace zandrel::configdb {

// The full path of a call's scope: "{context}.{instance}" when both are
// non-empty, else whichever one is non-empty, else the empty text.
std::string join_path(std::string_view context_path, std::string_view instance_name);

// Whether `pattern` matches the whole of `text`, code point by code point and
// case-sensitively: "*" stands for any run of characters, none included; "+"
// for one or more characters; "?" for exactly one; every other character,
// "[" and "/" included, only for itself. An empty pattern matches only the
// empty text.
bool glob_match(std::string_view pattern, std::string_view text);

// `text` with every run of Unicode white space made one space and none left
// at either end.
std::string collapse_white_space(std::string_view text);

// Moves `position` past the white-space code points that start at it.
void skip_white_space(std::u32string_view code_points, std::size_t& position);

// The source of a call as one hover line shows it: the bytes `start` to `end`
// of `file_text`, collapsed to one line, and cut to its first 119 characters
// followed by "…" when longer than 120 characters. Empty when the offsets are
// out of order, fall outside the text or split a character.
std::string call_excerpt(std::string_view file_text, std::uint32_t start, std::uint32_t end);

}  // namespace zandrel::configdb
