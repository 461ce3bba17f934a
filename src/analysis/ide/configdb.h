// The `uvm_config_db` features of the editor. For now only the entry points
// that go-to-definition and references ask first: until the
// configuration-database call index exists they never claim a position, so
// the name search always runs.
#pragma once

#include <cstdint>
#include <optional>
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
