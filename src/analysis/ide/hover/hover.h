// Hover: the Markdown that explains the thing under the cursor, the one-line
// text of a declaration and its doc comment (shared with signature help and
// completion), and the readable expansion of one recorded macro use.
//
// Layout: hover.cpp chooses what is hovered and renders includes, macros and
// system tasks; declaration.cpp renders declarations, their headers and
// comments; expansion.cpp expands a macro use again and lays it out.
//
// Every operation is a pure read of one snapshot: no locks are taken, and
// whatever cannot be told (a file without text, an offset inside a multi-byte
// character, a name that resolves to nothing) answers none rather than an
// error. Markdown sections are separated by one empty line; declarations and
// macro definitions stand in "```systemverilog" fences; names in running text
// go through `code_span`.
#ifndef ZANDREL_ANALYSIS_IDE_HOVER_HOVER_H
#define ZANDREL_ANALYSIS_IDE_HOVER_HOVER_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/world/world.h"

namespace zandrel::resolve {
struct TypeView;
}  // namespace zandrel::resolve

namespace zandrel::hover {

// The Markdown of a hover and the source span it describes.
struct HoverResult {
  std::string text;
  Span span;
  friend bool operator==(const HoverResult&, const HoverResult&) = default;
};

// ---- Choosing what is hovered ----

// Tried in order: an include directive, a uvm_config_db call, a factory
// override site, then what `ide::reference_at` finds (a declaration, a macro
// with the expansion of a use, an included file) or else a system task. A
// name that means several declarations (`ide::declarations_of`: a path
// through generate branches that instances choose differently) shows each,
// separated by a rule.
std::optional<HoverResult> hover(const world::World& world, FileId file, std::uint32_t offset);

// The system task or function token at `offset` (both ends of its span
// count); none for "$root" and "$unit".
std::optional<HoverResult> system_task_hover(const world::World& world, FileId file, std::uint32_t offset);

// A definition's header and body (cut after kMaxMacroBodyLines lines) in a
// fence, then where it comes from and its doc comment.
std::string macro_hover(const world::World& world, const MacroDef& def);

// "*{file name}:{one-based line}*"; line 0 when the span has no range.
std::string location_text(const world::World& world, const Span& span);

// The "**Expansion**" section that a macro use's hover ends with, from the
// laid-out expansion text: a text over kMaxExpansionBytes is cut after
// kExpansionCutChars characters and marked with "...".
std::string expansion_section(std::string_view expansion);

inline constexpr std::size_t kMaxMacroBodyLines = 30;
inline constexpr std::size_t kMaxExpansionBytes = 2000;
inline constexpr std::size_t kExpansionCutChars = 1990;

// ---- Declarations ----

// The fenced declaration text, the context line (container, base class,
// location), the doc comment and the method it overrides.
// With `bound` (see `bound_type_name`) the declaration's type is shown as
// that type.
std::string declaration_hover(const world::World& world, world::UnitId unit, ast::ItemId item,
                              std::string_view bound = {});

// The one-line text of a declaration ("input int a = 1", "parameter int W =
// 8", "function int C::f(int a)"); for design units, classes and covergroups
// the header as written in the source.
std::string declaration_text(const world::World& world, world::UnitId unit, ast::ItemId item);
// The same, for a variable, field, argument or port whose type is a class's
// type parameter, with the type `bound` in its place ("bus_item item" for
// `T item` reached through `holder #(bus_item) h`).
std::string declaration_text(const world::World& world, world::UnitId unit, ast::ItemId item, std::string_view bound);

// The name of the type that `view` binds the type parameter `member` is
// declared with (written as the parameter's bare name, `T item`, `T q[$]`); empty when
// the type is no type parameter, or the binding is a guess (inside the
// generic class, the default), adds dimensions or names no declaration (a
// built-in type).
std::string bound_type_name(const world::World& world, world::ItemRef member, const resolve::TypeView& view);

// The cleaned comment directly above the line of `position`: a block comment
// ending on the line above, or a run of "//" lines. None when the text before
// `position` on its line holds a ";" (a second declaration on one line).
std::optional<std::string> doc_comment(const world::World& world, FileId file, std::uint32_t position);

// The text after the first "//" from `position` to the end of its line.
std::optional<std::string> trailing_comment(const world::World& world, FileId file, std::uint32_t position);

// Each line cut at its first "//" and stripped of trailing blanks; blank lines
// dropped; the rest joined with line feeds.
std::string clean_header(std::string_view text);

// The header scan's limits: bytes read from the start of the declaration and
// lines kept (a longer header ends with a line "  ...").
inline constexpr std::size_t kHeaderWindowBytes = 1500;
inline constexpr std::size_t kMaxHeaderLines = 25;

// ---- Macro expansion ----

// The text the preprocessor produces for use `index` of the unit's macro-use
// list, expanded `levels` deep (at most preproc::kMaxExpansionDepth) with the
// definition in force at the use, laid out by `format_expansion`. None for an
// index past the list, a use that recorded no definition, or a use span that
// no longer fits the file's text.
std::optional<std::string> expand_macro_use(const world::World& world, world::UnitId unit, std::uint32_t index,
                                            std::uint32_t levels);

// The expansion of the macro use at a byte offset of a file (both ends of a
// use's span count), `depth` levels deep: 1 for one level; -1 (any negative)
// or kMaxExpansionDepth and more for every level. The units of the file are
// searched in `world::units_of_file` order, each unit's uses in list order.
// None when no use holds the offset or that use cannot be expanded.
std::optional<std::string> expand_macro(const world::World& world, FileId file, std::uint32_t offset,
                                        std::int64_t depth);

// One statement a line: "begin" and "fork" end their line and indent what
// follows by two blanks (at most kMaxExpansionIndent levels), the end words
// start a line one level out, a word ending with ";" ends its line. Words are
// taken while the laid-out text stays within kMaxExpansionText bytes.
std::string format_expansion(std::string_view text);

inline constexpr std::size_t kMaxExpansionIndent = 20;
inline constexpr std::size_t kMaxExpansionText = 100'000;

// ---- Text helpers ----

// The offset just after the last line feed before `offset` in the file's
// text; 0 when there is none, or when `offset` lies past the text or inside
// a multi-byte character. The offset itself when the snapshot has no text
// for the file.
std::uint32_t line_start(const world::World& world, FileId file, std::uint32_t offset);

// The text's lines joined with "\n": a carriage return before a line feed
// is dropped, and a final line feed ends the last line without adding an
// empty one.
std::string normalize_newlines(std::string_view text);

// The text as one Markdown inline code span, fenced by one backquote more
// than its longest run of backquotes.
std::string code_span(std::string_view text);

}  // namespace zandrel::hover

#endif  // ZANDREL_ANALYSIS_IDE_HOVER_HOVER_H
