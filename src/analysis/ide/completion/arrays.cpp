// Completion after a name whose unpacked dimensions are not all selected: the
// elements' members are out of reach there (they need a select first), the
// array's own methods are not. Which methods depends on the kind of the first
// open dimension (`resolve::dimension_at`).
#include "analysis/ide/completion/completion.h"
#include "analysis/resolve/resolve.h"

namespace zandrel::completion {

namespace {

// IEEE 1800 7.10: the queue's own methods.
constexpr std::string_view kQueueMethods[] = {"size",     "insert",    "delete",    "pop_front",
                                              "pop_back", "push_front", "push_back"};
// 7.9: those of an associative array.
constexpr std::string_view kAssociativeMethods[] = {"num", "size", "delete", "exists", "first", "last", "next", "prev"};
// 7.5: those of a dynamic array.
constexpr std::string_view kDynamicMethods[] = {"size", "delete"};
// 7.12.2: the ordering methods, for every unpacked array but an associative one.
constexpr std::string_view kOrderingMethods[] = {"reverse", "sort", "rsort", "shuffle"};
// 7.12.1 and 7.12.3: the locator and reduction methods of every unpacked array.
constexpr std::string_view kLocatorAndReductionMethods[] = {
    "find", "find_index", "find_first", "find_first_index", "find_last", "find_last_index", "min", "max",
    "unique", "unique_index", "sum", "product", "and", "or", "xor"};

}  // namespace

DimensionKind dimension_kind(const world::World& world, world::ItemRef declaration, std::uint32_t index) {
  return resolve::dimension_at(world, declaration, index).kind;
}

std::vector<CompletionItem> array_method_items(DimensionKind kind) {
  std::vector<CompletionItem> items;
  const auto add = [&](std::span<const std::string_view> names, std::string_view detail) {
    for (const std::string_view name : names) items.push_back(builtin_method_item(name, detail));
  };
  switch (kind) {
    case DimensionKind::Queue:
      add(kQueueMethods, "queue method");
      break;
    case DimensionKind::Associative:
      add(kAssociativeMethods, "associative array method");
      break;
    case DimensionKind::Dynamic:
      add(kDynamicMethods, "dynamic array method");
      break;
    case DimensionKind::Fixed:
    case DimensionKind::Unknown:
      break;
  }
  if (kind != DimensionKind::Associative && kind != DimensionKind::Unknown)
    add(kOrderingMethods, "array method");
  add(kLocatorAndReductionMethods, "array method");
  return items;
}

}  // namespace zandrel::completion
