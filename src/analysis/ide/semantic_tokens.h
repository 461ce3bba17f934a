// Semantic tokens of one file: every declaration name and every resolved name
// reference of the file's compile unit, classified by what it denotes
// (`semantic_token_type`), plus macro uses and definitions and the code that
// conditional compilation left inactive.
//
// The answer is in the protocol's relative encoding, also as one flat
// integer array, and as that array packed (packed_tokens.h), which the
// request handler keeps per file and revision to compute deltas. Tokens
// never overlap and never cross a line end.
#ifndef ZANDREL_ANALYSIS_IDE_SEMANTIC_TOKENS_H
#define ZANDREL_ANALYSIS_IDE_SEMANTIC_TOKENS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "analysis/ide/packed_tokens.h"
#include "analysis/ide/token_pieces.h"
#include "analysis/world/world.h"

namespace zandrel::ide {

// The semantic-token legend.
enum class TokenType : std::uint8_t {
  Namespace = 0, Type = 1, Class = 2, Enum = 3, Interface = 4, Struct = 5, TypeParameter = 6, Parameter = 7,
  Variable = 8, Property = 9, EnumMember = 10, Function = 11, Method = 12, Macro = 13, Comment = 14, Module = 15,
  Event = 16,
};
struct TokenModifier {
  static constexpr std::uint32_t kDeclaration = 1;
  static constexpr std::uint32_t kReadonly = 2;
  static constexpr std::uint32_t kStatic = 4;
  static constexpr std::uint32_t kPort = 8;
};
struct SemanticToken {
  TokenType type = TokenType::Variable;
  std::uint32_t modifiers = 0;
  friend bool operator==(const SemanticToken&, const SemanticToken&) = default;
};
// A declaration's token type and modifiers; none for kinds that get no token.
std::optional<SemanticToken> semantic_token_type(const world::World& world, world::UnitId unit, ast::ItemId item);
// The same from the item and whether its parent is a class or interface class.
std::optional<SemanticToken> semantic_token_of(const ast::Item& item, bool member);

// One token relative to the token before it: `delta_line` lines further
// down; `delta_start` characters (UTF-16 code units) after the previous
// token's start when on the same line, else from the line's start.
struct EncodedToken {
  std::uint32_t delta_line = 0;
  std::uint32_t delta_start = 0;
  std::uint32_t length = 0;
  std::uint32_t token_type = 0;
  std::uint32_t token_modifiers = 0;
  friend bool operator==(const EncodedToken&, const EncodedToken&) = default;
};

// A file with this many declaration names and reference sites or more is
// resolved in windows of the text of about `per_range` of them, a batch of
// windows at a time on the pool's threads, each batch encoded and let go of
// before the next.
struct TokenRanges {
  std::size_t from_count = 65536;
  std::size_t per_range = 16384;
};

// The semantic tokens of `file` as seen through its chosen compile context
// (when that unit still exists) or its default unit. Empty when the snapshot
// has no text for the file or no unit reads it. Opens a resolve session for
// the walk when the thread has none.
std::vector<EncodedToken> semantic_tokens(const world::World& world, FileId file, const TokenRanges& split = {});

// The same as the protocol's flat list: five integers a token, in the
// order of `EncodedToken`'s fields.
std::vector<std::uint32_t> semantic_tokens_flat(const world::World& world, FileId file, const TokenRanges& split = {});
// The same packed as it is computed: the flat list is never held whole.
PackedTokens semantic_tokens_packed(const world::World& world, FileId file, const TokenRanges& split = {});

// Sorts absolute tokens and encodes them: at one start only the shortest
// token stays (ties by type, then modifiers); a token that starts before the
// end of the last emitted token on its line is dropped.
std::vector<EncodedToken> encode_semantic_tokens(std::vector<AbsoluteToken> tokens);

// The absolute form back from an encoded answer (for tests and checks).
std::vector<AbsoluteToken> decode_semantic_tokens(std::span<const EncodedToken> encoded);

}  // namespace zandrel::ide

#endif  // ZANDREL_ANALYSIS_IDE_SEMANTIC_TOKENS_H
