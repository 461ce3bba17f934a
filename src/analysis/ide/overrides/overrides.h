// The override and implement-method actions of a class: the token and text
// scans their method skeletons are built from (the return type after
// "function", the class's last "endclass", the indentation of the class's
// members, the escaping of snippet text). Each is a pure function of its
// arguments.
#ifndef ZANDREL_ANALYSIS_IDE_OVERRIDES_OVERRIDES_H
#define ZANDREL_ANALYSIS_IDE_OVERRIDES_OVERRIDES_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "analysis/world/world.h"
#include "syntax/lexer.h"

namespace zandrel::overrides {

// From `pos`, the first token that is not the keyword "automatic" or
// "static" (any other token, an identifier included, is the answer); `pos`
// is left just after it. Null when only such keywords remain, with `pos` at
// the end. Used after the keyword "function" to reach the return type.
const lexer::Token* skip_lifetime(std::span<const lexer::Token> tokens, std::size_t& pos);

// True for the keyword "void" (not for an identifier that merely starts so).
bool is_void(const lexer::Token& token);

// The index of the last keyword "endclass", scanning from the end.
std::optional<std::size_t> last_endclass(std::span<const lexer::Token> tokens);

// The first code point of the text that is not Unicode White_Space
// (`utf8::is_white_space`); invalid bytes read as U+FFFD.
std::optional<char32_t> first_non_space(std::string_view text);

// With `snippet`, the text with a backslash written before each "\", "$" and
// "}" (the snippet syntax's escapes; "{" needs none); without, a copy.
std::string snippet_text(std::string_view text, bool snippet);
// Appends the text with the snippet escapes to `out`.
void append_snippet_text(std::string& out, std::string_view text);

// The indentation that generated members of a class take from its existing
// ones: the text before the first of `members` (in order) that stands at
// the start of a line of its own after the class's first line, indented by
// spaces and tabs only and deeper than `class_indent`. Members of the
// parameter port list, and members outside `file` or not after the class's
// start, are passed over. `text` is the text of `file`; `class_line_start`
// the offset of the line on which the class begins. None when no member
// qualifies (the caller picks its own default).
std::optional<std::string> member_indent(const world::World& world, world::UnitId unit, ast::ItemId cls,
                                         FileId file, std::string_view text, std::uint32_t class_line_start,
                                         std::string_view class_indent, std::span<const ast::ItemId> members);

// ---- Override candidates ----
//
// Which inherited methods a class may still override or must still
// implement, and the source text of an overriding method. The code action
// "implement pure virtual methods" and completion's override items build on
// these. All are pure functions of one snapshot; the name resolution they
// call runs under the calling thread's resolve session.

// Parameter name -> the text that replaces it, as seen from the class being
// edited. An empty map replaces nothing.
using TypeParamMap = boost::unordered_flat_map<std::string, std::string, ast::NameHash, ast::NameEqual>;
// Method names gathered over a class hierarchy.
using NameSet = boost::unordered_flat_set<SmallStr, ast::NameHash, ast::NameEqual>;

// One inherited method, in the order `override_candidates` lists them.
struct OverrideCandidate {
  TypeParamMap params;            // for the parameters of `declaring_class`
  world::ItemRef method;          // the function or task; the base class itself for a default constructor
  world::ItemRef declaring_class;  // the base class or interface class declaring it
  SmallStr name;                  // "new" for the constructor
  bool pure = false;              // must be implemented: pure in its base, or of an interface class
  bool default_constructor = false;  // the nearest base declares no "new"
};

// The bases followed upward from a class, the nearest first; a chain ends at a
// base already met (by declaration key) or after this many.
inline constexpr std::size_t kMaxOverrideChain = 33;

// The candidates of a class: methods of its base chain that are virtual
// somewhere up the chain and not yet defined by the class or a nearer base,
// then the constructor, then the methods of the interface classes it (or a
// base) implements, directly or through interface-class inheritance. Empty
// when nothing is inherited.
std::vector<OverrideCandidate> override_candidates(const world::World& world, world::UnitId unit, ast::ItemId cls);

// The functions and tasks among a scope's members, in member order.
std::vector<world::ItemRef> methods_of(const world::World& world, world::UnitId unit, ast::ItemId scope);

// Adds to `names` the name of every function and task declared virtual or
// pure in any of `classes`.
void scope_member_candidates(const world::World& world, std::span<const world::ItemRef> classes, NameSet& names);

// The argument items of a method, in declaration order.
std::vector<world::ItemRef> method_arguments(const world::World& world, world::ItemRef method);
// Adds the name of each argument item of the method to `names`.
void argument_items(const world::World& world, world::ItemRef method, NameSet& names);

// ---- Parameter maps ----

// The values a specialisation gives the parameters of `base`: `type_text` is
// the written type ("B #(8, .T(int))"), whose values are in terms of the
// derived class and go through `outer` first. An ordered value goes by
// position, a named one by name; a missing value takes the parameter's
// default (with the earlier parameters already replaced in it), and a
// parameter without a default maps to its own name.
TypeParamMap type_param_map(const world::World& world, world::UnitId base_unit, ast::ItemId base,
                            std::string_view type_text, const TypeParamMap& outer);

// One value of a parameter value list: the parameter it names (none for an
// ordered value) and its text.
struct TypeParamValue {
  std::optional<std::string> name;
  std::string value;
  friend bool operator==(const TypeParamValue&, const TypeParamValue&) = default;
};
// The values after the first "#" + "(" of the text, split at depth-0 commas
// (strings and nested brackets kept whole); empty without such a list. A list
// that is never closed ends at the end of the text.
std::vector<TypeParamValue> split_type_params(std::string_view text);

// The text with each whole identifier that is a key of `map` replaced by its
// value; comments, white space and other tokens are kept as written.
std::string substitute_names(std::string_view text, const TypeParamMap& map);

// ---- Method skeletons ----

// The index of the first ";" outside parentheses: the end of a method's
// prototype.
std::optional<std::size_t> prototype_end(std::span<const lexer::Token> tokens);

// The text of a method overriding `candidate` in the class `scope` (names are
// looked up from there): the inherited header on one line, with parameters
// replaced and package names added where needed, a call through "super" when
// the inherited method does something, and the end keyword; no final line
// break. `step` goes before a body statement. In snippet mode the text is
// escaped for the snippet syntax and the final cursor stop "$0" closes the
// body. None when the inherited method's header cannot be read.
std::optional<std::string> method_skeleton(const world::World& world, const OverrideCandidate& candidate,
                                           world::UnitId scope_unit, ast::ItemId scope, std::string_view step,
                                           std::string_view line_break, bool snippet);

// ---- Implementing pure virtual methods ----

// The action that writes skeletons of every pure method a class still has to
// implement, just before its `endclass`.
struct ImplementAction {
  std::string title;
  std::vector<std::pair<Span, std::string>> edits;  // one insertion (an empty span) in the class's file
};

// The action for the class around `offset` of `file`; none when that is no
// class of this file, it has nothing to implement, or a skeleton cannot be
// written.
std::optional<ImplementAction> implement_actions(const world::World& world, FileId file, std::uint32_t offset);

}  // namespace zandrel::overrides

#endif  // ZANDREL_ANALYSIS_IDE_OVERRIDES_OVERRIDES_H
