// Compile contexts: a file read by several compilation units is analysed in
// one of them, its effective context (the chosen unit when it still exists,
// else the file's default unit). This module names a unit as a context so that
// the name survives rebuilds (`ContextRef`), finds a name again in a snapshot,
// applies the server's saved choices to a new snapshot, and lists the contexts
// of a file page by page.
#ifndef ZANDREL_ANALYSIS_SELECT_H
#define ZANDREL_ANALYSIS_SELECT_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/world/world.h"

namespace zandrel::select {

inline constexpr std::string_view kLogTarget = "zandrel_server::select";

using world::UnitId;
using world::World;
using ContextRef = world::ContextRef;
using ContextChoices = world::CompileContexts;

// The role of a unit's root: "builtin", "library", "top" or "adhoc".
std::string_view root_role(const world::Unit& unit);

// The invocation key of a unit: the key the build recorded for its
// invocation, or "none" when its index names no invocation.
std::string invocation_key(const World& world, const world::Unit& unit);

// The unit's before key: 16 lower-case hex digits of an FNV-1a hash over
// pieces that tell the unit apart from same-rooted units of one invocation.
// The unit must exist.
std::string before_key(const World& world, UnitId unit);

// The non-built-in units rooted at `root` whose invocation key is `key`, by
// invocation index, then id.
std::vector<UnitId> context_candidates(const World& world, FileId root, std::string_view key);

// The name of a unit as a compile context. The unit must exist.
ContextRef context_ref(const World& world, UnitId unit);

// The unit that the reference names, when it still reads `file`.
std::optional<UnitId> find_context(const World& world, FileId file, const ContextRef& ref);

// One saved choice of the server: a path and the context chosen for it.
using SavedChoice = std::pair<std::string, ContextRef>;

// Applies the saved choices to a snapshot that no other thread can see yet:
// installs new context choices and answers the files whose chosen unit
// changed (ascending, each once). When any changed, the caches that depend on
// which unit a file is analysed in are replaced by empty ones.
std::vector<FileId> restore_compile_contexts(World& world, std::span<const SavedChoice> saved, std::uint64_t revision);

// ---- The compile-context list of a file ----

enum class ContextState : std::uint8_t { Default, Chosen, Unavailable };
// "default", "chosen" or "unavailable".
std::string_view state_name(ContextState state);

// A saved reference that names no unit of the snapshot, as shown to the user.
struct UnavailableContext {
  std::string root;  // file URI
  std::string invocation_key;
  std::uint32_t nth = 0;
  friend bool operator==(const UnavailableContext&, const UnavailableContext&) = default;
};

// One unit as a compile context of a file.
struct Includer {
  std::string uri;
  std::uint32_t line = 0;  // 0-based
  friend bool operator==(const Includer&, const Includer&) = default;
};

struct ContextItem {
  std::string root;  // file URI of the unit's root
  std::string invocation_key;
  std::uint32_t nth = 0;
  std::optional<std::string> before;
  std::uint64_t ordinal = 0;  // 1-based position in the file's unit order
  std::int64_t invocation = 0;
  std::string mode;  // empty when the index names no invocation
  std::string_view root_role;
  std::optional<Includer> includer;  // where the file enters the unit; absent for its root
  bool chosen = false;
  friend bool operator==(const ContextItem&, const ContextItem&) = default;
};

// One page of a file's compile-context list.
struct ContextPage {
  std::uint64_t total = 0;
  std::uint64_t matched = 0;
  std::uint64_t offset = 0;
  ContextState state = ContextState::Default;
  std::optional<ContextItem> chosen;
  std::optional<ContextItem> default_item;  // "default"
  std::optional<UnavailableContext> unavailable;
  std::vector<ContextItem> items;
};

// Largest page.
inline constexpr std::uint64_t kMaxPage = 1000;

// One page of the units that read a file the store knows, filtered by the
// words of `filter` (every word must match the unit's search text).
ContextPage list_contexts(const World& world, FileId file, std::optional<std::string_view> filter,
                          std::uint64_t offset, std::uint64_t limit);

// The page of a path the store does not know: only the state of a saved
// choice for it.
ContextPage context_state(const World& world, std::string_view path);

// The item of one unit; `chosen` when `has_choice` and the unit is `chosen_unit`.
ContextItem context_item(const World& world, UnitId unit, FileId file, std::uint64_t ordinal, bool has_choice,
                         UnitId chosen_unit);

// The saved reference as shown on a page.
UnavailableContext unavailable_context(const ContextRef& ref);

}  // namespace zandrel::select

#endif  // ZANDREL_ANALYSIS_SELECT_H
