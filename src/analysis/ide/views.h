// Lookups that the views over a snapshot share.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "analysis/world.h"
#include "syntax/lexer.h"

namespace zandrel::views {

// The declaration named by the reference that the unit recorded at exactly
// `span` (same file, start and end). The reference path is resolved up to
// the segment written at that span, so a span on a member name answers the
// member. None when no segment was recorded there or it does not resolve.
std::optional<world::ItemRef> resolve_reference_at(const world::World& world, world::UnitId unit, Span span);

// Whether the item lies inside the UVM library package: the first package
// among its enclosing items (not the item itself) is named "uvm_pkg" or
// "ovm_pkg". False when no package encloses it.
bool in_uvm_pkg(const world::World& world, world::ItemRef item);

// ---- Token runs ----
// Only punctuation tokens of one character count as brackets: "(", "[" and
// "{" open, ")", "]" and "}" close, all three shapes on one depth counter.

// The index just past the closer that ends the bracket group starting at
// `index`: the depth starts at +1 on an opener, -1 on a closer, else 0, and
// the first later closer that brings it to exactly 0 ends the group (so a
// start token that is no bracket answers the end of the first group after
// it). The token count when the group does not close or `index` is at or
// past the end.
std::size_t bracket_group_end(std::span<const lexer::Token> tokens, std::size_t index);

// The display text of a token run: the token texts, a directive with its
// backquote, one space before every token but the first that had blanks, a
// comment or a line break before it in the source.
std::string tokens_text(std::span<const lexer::Token> tokens);

}  // namespace zandrel::views
