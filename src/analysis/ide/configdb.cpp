#include "analysis/ide/configdb.h"

namespace zandrel::configdb {

std::optional<std::vector<ide::Location>> definitions(const world::World& /*world*/, FileId /*file*/,
                                                      std::uint32_t /*offset*/) {
  // No call index yet: no position is a configuration field name.
  return std::nullopt;
}

std::optional<std::vector<ide::Location>> references(const world::World& /*world*/, FileId /*file*/,
                                                     std::uint32_t /*offset*/) {
  // No call index yet: no position is a configuration field name.
  return std::nullopt;
}

std::optional<std::vector<completion::CompletionItem>> field_completions(const world::World& /*world*/,
                                                                        std::string_view /*prefix*/) {
  // No call index yet: no cursor stands in a field-name string.
  return std::nullopt;
}

}  // namespace zandrel::configdb
