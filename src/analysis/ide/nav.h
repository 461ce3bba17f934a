// Lookups of the navigation requests (find references, definition, type
// hierarchy) that several of them share.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "analysis/ide/ide.h"
#include "analysis/world.h"
#include "syntax/lexer.h"

namespace zandrel::nav {

// The location of each span, in order; spans without one (no text, the
// built-in folder) are left out.
std::vector<ide::Location> collect_reference_sites(const world::World& world, std::span<const Span> spans);

// The first item, `first` before the list, whose name span starts at `start`
// of `file`.
std::optional<world::ItemRef> item_with_span(const world::World& world, std::optional<world::ItemRef> first,
                                             std::span<const world::ItemRef> items, FileId file, std::uint32_t start);

// The names connected by name as `.name(` directly in the argument or port
// list opened right after the name token at `name_span` (the token must be
// exactly there, followed by "("). Connections nested in inner brackets are
// not the list's own and are left out. In token order.
std::vector<Span> named_argument_sites(std::span<const lexer::Token> tokens, Span name_span, std::string_view name);

}  // namespace zandrel::nav
