// The `uvm_config_db` features: the index of every set and get call of a
// snapshot, the matching of a set with a get, and the editor entry points
// over them. Hover, go-to-definition, references and completion ask the entry
// points first.
#ifndef ZANDREL_ANALYSIS_IDE_CONFIGDB_CONFIGDB_H
#define ZANDREL_ANALYSIS_IDE_CONFIGDB_CONFIGDB_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/ide/completion/completion.h"
#include "analysis/ide/hover/hover.h"

#include "analysis/ide/ide.h"
#include "syntax/span.h"

#include <array>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <variant>

#include <boost/unordered/unordered_flat_map.hpp>

#include "analysis/ide/brackets.h"
#include "analysis/lint/facts/facts.h"
#include "analysis/world/world.h"
#include "syntax/lexer.h"

namespace zandrel::world {
struct World;
}

namespace zandrel::configdb {

// ---- The call index (index.cpp) ----

enum class ConfigDbOp : std::uint8_t { Get = 0, Set = 1 };

// What the context argument of a call names: the calling component, the
// root of the hierarchy, or something the index does not follow.
enum class ConfigContext : std::uint8_t { This = 0, Root = 1, Other = 2 };

// The identity of a call's type parameter.
struct ConfigType {
  // A user type: what follows its name (a modport ".mp" or parameters
  // "#(8)", normalised by `type_key`) and the key of its declaration.
  struct Declared {
    std::string suffix;
    world::DeclKey key;
    friend bool operator==(const Declared&, const Declared&) = default;
  };
  // A type made only of keywords, numbers and packed ranges.
  struct Builtin {
    std::string key;
    friend bool operator==(const Builtin&, const Builtin&) = default;
  };
  // No type parameter, or one that does not resolve.
  struct Unresolved {
    friend bool operator==(const Unresolved&, const Unresolved&) = default;
  };
  std::variant<Unresolved, Declared, Builtin> kind;
  friend bool operator==(const ConfigType&, const ConfigType&) = default;
};

// One `uvm_config_db #(T)::set(...)` or `::get(...)` call of the sources.
struct ConfigDbCall {
  std::string type_text;  // the type parameter as written; empty without one
  std::string method;     // the function or task holding the call; empty when none
  std::optional<std::string> instance_name;  // a literal inst_name, decoded
  std::optional<std::string> field_name;     // a literal field_name, decoded
  ConfigType type;
  std::optional<Span> field_span;  // the field_name argument when it is one string token
  std::optional<world::ItemRef> enclosing_class;  // the class whose method holds the call
  Span op_span;    // the word "set" or "get"
  Span call_span;  // "uvm_config_db" up to the closing parenthesis
  ConfigDbOp op = ConfigDbOp::Get;
  ConfigContext context = ConfigContext::Other;
};

// Every call of one snapshot. A call is named by its position in `calls`;
// each position stands in exactly one of `unnamed` and `by_field`, and in
// the `by_file` list of its file; every list ascends.
struct ConfigDbIndex {
  std::vector<ConfigDbCall> calls;
  std::vector<std::uint32_t> unnamed;  // the calls without a literal field name
  std::map<std::string, std::vector<std::uint32_t>, std::less<>> by_field;
  boost::unordered_flat_map<FileId, std::vector<std::uint32_t>, ast::IdHash> by_file;
};

// The snapshot's index: the stored one, else a new build, stored when the
// cell is still empty and the snapshot was not cancelled meanwhile (a
// cancelled build is partial: it is answered but not kept).
std::shared_ptr<const ConfigDbIndex> calls(const world::World& world);

// The calls that may provide or read the field `field`: its `by_field` list
// followed by every unnamed call. Without a field, every call.
std::vector<std::uint32_t> candidates(const ConfigDbIndex& index, std::optional<std::string_view> field);

// The first call of `file` whose set/get word or field-name string covers
// `offset` (both ends included).
std::optional<std::uint32_t> call_at(const ConfigDbIndex& index, FileId file, std::uint32_t offset);

// The decoded contents of a string literal token; none for another token or
// an escape that is not one of the language's.
std::optional<std::string> string_literal(const lexer::Token& token);

// The normalised key of a type or a type suffix: the token texts joined,
// without the "signed" of int, byte, shortint, longint and integer and the
// "unsigned" of bit, reg and logic.
std::string type_key(std::span<const lexer::Token> tokens);

// The slots of a call's arguments, in the order of the method's signature.
enum ConfigArgument : std::size_t { kCntxt = 0, kInstName = 1, kFieldName = 2, kValue = 3 };
using ConfigArguments = std::array<std::optional<ide::ArgumentRange>, 4>;

// Which argument fills which slot: positional ones by their position (the
// fifth and later ignored), named ones ".name(value)" by their name (other
// names ignored); a later argument overwrites an earlier one. A named
// argument's range holds only its value.
ConfigArguments assign_arguments(std::span<const lexer::Token> tokens, std::span<const ide::ArgumentRange> arguments);

// ---- Matching a set with a get (match.cpp) ----

// The outcome of one comparison of a set with a get.
enum class MatchState : std::uint8_t { Matches = 0, Differs = 1, NotKnown = 2 };

// "matches", "differs" or "not known".
std::string_view match_state_word(MatchState state);

// Whether a set reaches a get: one state per comparison, the line that
// explains the path state (possibly empty), and the precedence the set has
// when it is made in build_phase.
struct ConfigMatch {
  std::string reason;
  bool precedence_known = false;  // `precedence` holds a value
  std::uint32_t precedence = 0;
  MatchState field = MatchState::NotKnown;
  MatchState type = MatchState::NotKnown;
  MatchState path = MatchState::NotKnown;
  friend bool operator==(const ConfigMatch&, const ConfigMatch&) = default;
};

// One component of a test: its full path, and `flag` when that path is
// exact (one instance, not one of a loop's).
using ComponentPath = facts::ClassPathEntry;

// One test: its root class's name, and for each class (by the declaration
// key of its prototype) the components of the test of that class or of one
// derived from it, in visiting order, at most facts::kMaxPathsPerClass.
struct TestPaths {
  std::string name;
  facts::ClassPathTable paths;
};

// The tests of a snapshot, one per root of the verification hierarchy, and
// whether the hierarchy was cut short somewhere or a class's list is full.
struct ConfigTests {
  std::vector<TestPaths> tests;
  bool incomplete = false;
};

// The snapshot's tests: the stored ones, else a new build of the
// configured test's hierarchy (of every test when that names none), stored
// when the cell is still empty and the snapshot was not cancelled meanwhile.
std::shared_ptr<const ConfigTests> test_paths(const world::World& world);

// Whether the set call `set` reaches the get call `get` (both records of the
// snapshot's index): field names, types and instance paths compared in each
// test of `test_paths`. Never fails: what the sources do not decide is
// `NotKnown`.
ConfigMatch match_path(const world::World& world, const ConfigDbCall& set, const ConfigDbCall& get);

// The paths that a call's context stands for in one test: a root context
// one empty exact path; a `this` context in a class that class's list
// (none when the test has no component of it); anything else none.
std::optional<std::vector<ComponentPath>> context_paths(const TestPaths& test, const world::World& world,
                                                        const ConfigDbCall& call);

// The hover line of the candidate call `call` of `index` under the verdict
// `verdict`: "- {file}:{line} {source}", then the type, scope and precedence
// remarks the verdict calls for. One line of Markdown.
std::string explain(const ConfigDbIndex& index, const world::World& world, std::uint32_t call,
                    const ConfigMatch& verdict);

// ---- Editor features (editor.cpp) ----
//
// Hover, go-to-definition, references and completion on a set or get call.
// Each answers none when the position is not its own, so that the ordinary
// feature runs; any other answer, an empty list included, is the whole
// response.

// Whether `offset` of `file` may stand on a call at all, read from the text
// and tokens only: the text names uvm_config_db, and a token covering the
// offset (both ends included) is a string or the word "get" or "set": the
// first token ending at or after the offset, or the one starting right at
// its end.
bool on_call_token(const world::World& world, FileId file, std::uint32_t offset);

// The hover of the call whose set/get word or field-name string covers
// `offset`: its header, the calls of the other side that may reach it with
// their explanation lines, those of the same field that do not match, and
// for a get the note on the sources that are not indexed.
std::optional<hover::HoverResult> hover(const world::World& world, FileId file, std::uint32_t offset);

// On the field-name string of a get: the sets that may provide it, else every
// set of the field and every set without a literal field name. None
// elsewhere.
std::optional<std::vector<ide::Location>> definitions(const world::World& world, FileId file,
                                                      std::uint32_t offset);

// On the field-name string of a set or get: every call with the same literal
// field name, the one under the cursor included. None elsewhere.
std::optional<std::vector<ide::Location>> references(const world::World& world, FileId file,
                                                     std::uint32_t offset);

// The field names to offer when the cursor line up to the cursor (`prefix`)
// ends inside the field-name string of a get or set call: those written with
// the call's type first. None when the line does not end there, so that the
// other completion places are tried.
std::optional<std::vector<completion::CompletionItem>> field_completions(const world::World& world,
                                                                        std::string_view prefix);

// The set calls among `calls`, in their order.
std::vector<std::uint32_t> only_sets(const ConfigDbIndex& index, std::span<const std::uint32_t> calls);

// The calls among `calls` whose match with the get call `get` differs in
// none of field, type and path, in their order.
std::vector<std::uint32_t> matching_sets(const world::World& world, const ConfigDbIndex& index,
                                         std::span<const std::uint32_t> calls, const ConfigDbCall& get);

// The location of each call's field-name string (of the whole call when it
// has none), in order; calls without a location are left out.
std::vector<ide::Location> call_locations(const world::World& world, const ConfigDbIndex& index,
                                          std::span<const std::uint32_t> calls);

// The most field names `field_completions` offers, and the most calls one
// hover explains on each side.
inline constexpr std::size_t kMaxFieldCompletions = 200;
inline constexpr std::size_t kMaxHoverCandidates = 20;
inline constexpr std::size_t kMaxHoverNotMatching = 10;

}  // namespace zandrel::configdb

// Text helpers of the configuration-database matching and its hover lines
// (text.cpp).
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

// The code points of a text; a maximal invalid UTF-8 part reads as one U+FFFD.
std::u32string code_points(std::string_view text);

// The source of a call as one hover line shows it: the bytes `start` to `end`
// of `file_text`, collapsed to one line, and cut to its first 119 characters
// followed by "…" when longer than 120 characters. Empty when the offsets are
// out of order, fall outside the text or split a character.
std::string call_excerpt(std::string_view file_text, std::uint32_t start, std::uint32_t end);

}  // namespace zandrel::configdb

#endif  // ZANDREL_ANALYSIS_IDE_CONFIGDB_CONFIGDB_H
