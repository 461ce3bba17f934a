// JSON forms of the analysis records that reach the editor: the statistics of
// a snapshot as the `zandrel/status` notification and the status request
// carry them, the structure outline of a file, and the compile contexts of a
// file (a page of the list, and the report with its explanation); and the
// pretty text in which the command-line tools print such values.
//
// Each record has one description: a JSON value whose objects hold their
// keys in the record's own order. A protocol answer puts every object's keys
// in byte order (`server::write_result`); the check command prints the value
// as it stands (`write_value`); the lint reports and schema print a sorted
// copy (`sorted_text`).
//
// Layout: reports.cpp (statistics), structure.cpp,
// contexts.cpp, text.cpp (the text writer, key sorting),
// rules.cpp (rule metadata pieces), checks.cpp (the checks
// tree of a declaration), signals.cpp (the target of a signal query
// and the accesses tree), registers.cpp (register trees, hits and
// fields), baseline.cpp (the lint baseline file), uvm.cpp
// (the UVM views: component lookups and trees, the compiled files).
#ifndef ZANDREL_SERVER_REPORTS_REPORTS_H
#define ZANDREL_SERVER_REPORTS_REPORTS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "analysis/world/world.h"
#include "base/result.h"

namespace zandrel::structure {
struct StructureNode;
}
namespace zandrel::checks {
struct CheckNode;
}
namespace zandrel::drivers {
struct SignalTarget;
struct AccessSite;
}  // namespace zandrel::drivers
namespace zandrel::ide {
struct ViewNode;
}
namespace zandrel::registers {
struct RegisterHit;
}
namespace zandrel::select {
struct ContextPage;
}
namespace zandrel::context {
struct ContextReport;
struct LineLocation;
}  // namespace zandrel::context
namespace zandrel::views {
struct FileNode;
struct ComponentNode;
struct StartEntry;
struct OverrideEntry;
struct ClassRef;
struct VerificationHierarchy;
struct ComponentLookup;
}  // namespace zandrel::views

namespace zandrel::rules {
enum class Ruleset : std::uint8_t;
struct RuleParam;
}  // namespace zandrel::rules
namespace zandrel::lint {
enum class LintLevel : std::uint8_t;
}

namespace zandrel::baseline {
struct BaselineFile;
struct Entry;
}  // namespace zandrel::baseline
namespace zandrel::server {
// Puts the members of every object in the value in ascending byte order of
// their keys ("_" before the lower-case letters, a prefix before its
// extensions).
void sort_json_keys(boost::json::value& value);
}  // namespace zandrel::server

namespace zandrel::reports {

// ---- Pretty text ----
// A buffer of pretty JSON text: "{" or "[" opens a level; each member or
// element stands on a line of its own, indented two spaces per level; ","
// ends a line before the next one; ": " follows a key; the closing bracket
// stands on its own line at the enclosing indentation; an empty object or
// array is "{}" or "[]". Strings are escaped as Boost.JSON's serializer
// escapes them (the quote, the backslash and the characters below U+0020;
// DEL and non-ASCII bytes raw). The writer adds no final line feed.
//
// Open containers nest: a member writer writes into the innermost open
// object, `element` starts the next element of the innermost open array. A
// fresh writer is at level 0 with nothing open; its first value stands at the
// start of the buffer.
class TextWriter {
 public:
  void open_object();
  void close_object();
  void open_array();
  void close_array();

  // The line of the next member of the open object: the separator, the
  // indentation, the key and ": "; the member's value follows.
  void key(std::string_view key);
  // The line of the next element of the open array; the element follows.
  void element();

  // One scalar value at the current place.
  void string(std::string_view text);
  void null();
  void boolean(bool flag);
  void integer(std::uint64_t number);
  void integer(std::int64_t number);
  // The records hold integers only; a fraction in a value is written as
  // Boost.JSON writes it.
  void real(double number);

  // Members of the open object, one per kind of value in a record. An absent
  // optional value is written as null; a record that leaves such a key out
  // does not call its writer.
  void text_member(std::string_view key, std::string_view text);
  void optional_text_member(std::string_view key, const std::optional<std::string>& text);
  void optional_fixed_text_member(std::string_view key, std::optional<std::string_view> text);
  void count_member(std::string_view key, std::uint64_t count);
  void number_member(std::string_view key, std::uint32_t number);
  void optional_number_member(std::string_view key, std::optional<std::uint32_t> number);
  void flag_member(std::string_view key, bool flag);
  void texts_member(std::string_view key, const std::vector<std::string>& texts);
  // An array of {uri, line} objects.
  void places_member(std::string_view key, const std::vector<context::LineLocation>& places);
  // The array [number, text].
  void pair_member(std::string_view key, std::uint64_t number, std::string_view text);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }
  // The text written so far; the writer goes on with an empty text inside
  // the same open containers (a report written piece by piece).
  std::string drain() {
    std::string piece;
    piece.swap(out_);
    return piece;
  }
  // The indentation level of the innermost open container (0 when none).
  std::size_t level() const { return open_.size(); }

 private:
  void open(char bracket);
  void close(char bracket);
  void next_line();

  std::string out_;
  // One entry per open container: whether nothing has been written into it.
  std::vector<bool> open_;
};

// Writes the whole value at the current place, each object's members in
// their stored order.
void write_value(TextWriter& writer, const boost::json::value& value);

// The pretty text of the value as it stands.
std::string value_text(const boost::json::value& value);
// The pretty text of a copy of the value with every object's keys sorted
// (`server::sort_json_keys`): the form of the lint reports, the schema and
// the rule list.
std::string sorted_text(const boost::json::value& value);

// The statistics as an object with its 13 keys in ascending order:
// build_file (null when configured automatically), build_ms, classes,
// declarations, files, invocations, macros, modules, packages,
// problems_in_build_file, root, top_files, units.
Result<boost::json::object> status_to_json(const world::WorldStatistics& statistics);

// The same with the build time given as a 128-bit count of milliseconds; a
// count beyond 64 bits fails with "number out of range".
Result<boost::json::object> status_to_json(const world::WorldStatistics& statistics, unsigned __int128 build_ms);

// ---- Lint baseline file ----
// The file at the writer's current place, members in their declared order:
// version, fingerprint, tool, findings (one object per entry, in the order
// given; "[]" when there are none).
void baseline_file_to_json(TextWriter& writer, const baseline::BaselineFile& file);
// One entry: rule, subcheck (left out when empty), path, symbol (left out
// when empty), text, around, count.
void baseline_entry_to_json(TextWriter& writer, const baseline::Entry& entry);

// ---- Structure outline ----
// A node: id, name, kind and children always ("[]" for a leaf); detail,
// extent, target, body, inherited_from and mark only when present; inactive
// and collapsed only when set. Locations are protocol locations.
boost::json::object structure_node_to_value(const structure::StructureNode& node);
// The nodes in order.
boost::json::array structure_to_json(const std::vector<structure::StructureNode>& nodes);

// ---- Compile contexts ----
// Every key of these records is written, in the record's order; absent
// values are null. A pair
// (the `order` of a report entry, an include directory, a define, a skip
// match, a problem count) is a two-element array, a saved choice the array
// [root, invocation_key, nth].

// {total, matched, offset, state, chosen, default, unavailable, items}; each
// entry {root, invocation_key, nth, before, ordinal, invocation, mode,
// root_role, includer, chosen}. The caller adds the snapshot's `revision`.
boost::json::object page_to_json(const select::ContextPage& page);
// {uri, known, auto, build_file, contexts, contexts_total, choice,
// chosen_context, unavailable, skip_matches, detail}, with the explanation
// of the context in use as `detail`.
boost::json::object context_choice_to_json(const context::ContextReport& report);
// The same choice as pretty text at the writer's current place, with the
// members in the record's order at every level.
void context_choice_to_json(TextWriter& writer, const context::ContextReport& report);

// ---- Checks of a declaration ----
// A node of the checks tree, keys in the record's order: kind, group, form
// (only when present), roles (always, "[]" when none), label (only when
// present), detail, uri, line and character (each null on its own when
// absent), children (always), notes (only when not empty). The merge key of
// the node is not written. Children are written depth first in the order the
// query sorted them. Nothing in a node can fail to convert: every number is
// 32 bits.
boost::json::object check_item_to_json(const checks::CheckNode& item);
// The roots of a checks tree, in order.
boost::json::array checks_to_json(const std::vector<checks::CheckNode>& items);

// A list of texts as a JSON array of strings, in order.
boost::json::array text_array(const std::vector<std::string>& texts);

// ---- Signal queries ----
// The declaration a checks or accesses answer is about: name, kind, uri,
// line, character, each always present (the last three null when unknown).
boost::json::object target_to_json(const drivers::SignalTarget& target);
// A node of the accesses tree, keys in the record's order: kind, group,
// process (only when present), label, detail (always, "" when empty),
// context (only when not empty), uri, line and character (each null on its
// own when absent), children (always), notes (only when not empty). Children
// are written depth first in the query's order.
boost::json::object access_item_to_json(const drivers::AccessSite& item);
// The roots of an accesses tree, in order.
boost::json::array accesses_to_json(const std::vector<drivers::AccessSite>& items);

// ---- Register views ----
// A node of a register tree, keys in the record's order (the order of the
// check command's text): name, kind, class, offset, address, rights, bits,
// range, access, reset, notes, register, uri, line, character, def_uri,
// def_line, children, truncated. Only name, kind and children are always
// there; an absent value leaves its key out (never null), notes are left out
// when empty and truncated is written only as true.
boost::json::object register_node_to_json(const ide::ViewNode& node);
// A register found at an address: path, map, address, and note only when
// present.
boost::json::object register_hit_to_json(const registers::RegisterHit& hit);
// The hits in order.
boost::json::array register_hits_to_json(const std::vector<registers::RegisterHit>& hits);

// ---- Rule metadata ----
// Pieces of a lint rule's JSON object (the rule list, the editor's rule list,
// the schema of lint.json).

// One string per text, in order.
boost::json::array str_list_to_json(std::span<const std::string_view> texts);
// The same, under the name the signal answers use for their lists of fixed
// texts (roles, limits).
inline boost::json::array strings_to_json(std::span<const std::string_view> texts) { return str_list_to_json(texts); }
// One name per ruleset, in order.
boost::json::array rulesets_to_json(std::span<const rules::Ruleset> rulesets);
// One object {default, doc, max, min, name} per parameter, in order.
boost::json::array rule_params_to_json(std::span<const rules::RuleParam> params);
// The level's name; "off" for a number that names no level.
boost::json::value level_to_json(lint::LintLevel level);

// ---- UVM views ----
// The records of the verification views and of the compiled-files listing.
// Each object holds its keys in the record's order (listed below); a key
// said to be "left out" is not inserted at all in that case, every other key
// is always there, an absent location text as null. Nested records and lists
// are converted first, in order. None of these records holds a number that
// can fail to convert; a failure would still come back as the error, with
// nothing of the partial object kept.
//
// A list of condition lists (`conditions`) is an array of arrays of strings,
// an empty inner list "[]".

// test, names, matched, segments, class, uri (null when none), line,
// unknown_test (null when the test was known), incomplete.
Result<boost::json::object> component_lookup_to_json(const views::ComponentLookup& lookup);

// path, uri, kind, children (always, "[]" for a leaf), problems, truncated,
// dup (left out for a URI's first root).
Result<boost::json::object> compiled_file_to_json(const views::FileNode& node);
// The nodes in order: the compiled-files answer itself.
Result<boost::json::array> compiled_files_to_json(const std::vector<views::FileNode>& nodes);

// name, path, class, kind, uri, line, character, def_uri, def_line,
// children (always), truncated; then, each left out when absent or empty:
// dup, conditions, count, loops, alternatives, ports_hidden (left out when
// 0), connection, overrides, object (written only as true), starts,
// allocated, notes. The server's own fields of the node are not written.
Result<boost::json::object> component_node_to_json(const views::ComponentNode& node);
// The nodes in order, as the tree view and the hierarchy's roots hold them.
Result<boost::json::array> component_nodes_to_json(const std::vector<views::ComponentNode>& nodes);

// on, path, phase, conditions (left out when empty).
Result<boost::json::object> start_entry_to_json(const views::StartEntry& entry);
Result<boost::json::array> start_entries_to_json(const std::vector<views::StartEntry>& entries);

// from, to, instance, path (left out when absent), set_in, uri (null when
// none), line, conditions (left out when empty), applied. The call's span is
// not written.
Result<boost::json::object> override_entry_to_json(const views::OverrideEntry& entry);
Result<boost::json::array> override_entries_to_json(const std::vector<views::OverrideEntry>& entries);

// class, uri, line, character, def_uri, def_line, conditions: every key
// always, conditions "[]" when empty (unlike the three records above).
Result<boost::json::object> class_ref_to_json(const views::ClassRef& entry);
Result<boost::json::array> class_refs_to_json(const std::vector<views::ClassRef>& entries);

// test and configured (each null when absent), tests, roots, hint (left out
// when absent: the tree view writes its own null instead). The callers'
// stop reason and match count are not written.
Result<boost::json::object> verification_hierarchy_to_json(const views::VerificationHierarchy& hierarchy);

}  // namespace zandrel::reports

// ---- Design views ----
// The design hierarchy's nodes with the parameter values of each instance,
// and the design element or class found at a position (design.cpp).
// Each value serializer answers a Result as every record serializer does;
// these records hold only texts, flags and 32-bit numbers, so none fails.

namespace zandrel::elab {
struct BoundParameter;
}
namespace zandrel::views {
struct DesignNode;
struct UvmClassInfo;
}  // namespace zandrel::views

namespace zandrel::reports {

// One parameter value, keys in the record's order: name, value (only when
// the evaluation gave one), state ("evaluated", else why not: "unresolved",
// "unsupported", "invalid", "incomplete"), why (only when a reason is
// held), origin ("default", "override", "defparam", "local"), kind
// ("parameter", "localparam", "type"). Neither value nor why is ever null.
Result<boost::json::object> parameter_value_to_value(const elab::BoundParameter& parameter);

// A node of the design hierarchy, keys in the record's order: name,
// definition, kind, uri, line, character, def_uri, def_line, children,
// truncated, dup, params, presence, array, bound, cut. The first ten are
// always there (uri and def_uri null when the node has no file, children
// "[]" for a leaf); the last six only when the node holds them (params when
// not empty). The walk's `deferred` placeholder is never written.
Result<boost::json::object> symbol_node_to_value(const views::DesignNode& node);
// The nodes in order: the answer of the design-hierarchy request and the
// tree view's design tree.
Result<boost::json::array> symbol_node_to_value(const std::vector<views::DesignNode>& nodes);

// The node as pretty text at the writer's current place: the value above
// as it stands, so the text has the same keys in the record's order.
void symbol_node_to_json(TextWriter& writer, const views::DesignNode& node);
// The nodes as an array at the writer's current place, each through
// `symbol_node_to_json` ("[]" when there are none): the check command's
// design-hierarchy output.
void symbol_entry(TextWriter& writer, const std::vector<views::DesignNode>& nodes);
// A member of the open object: the key and the parameter values as an array
// of the objects of `parameter_value_to_value`.
void params_member(TextWriter& writer, std::string_view key, const std::vector<elab::BoundParameter>& params);

// The design element or class found at a position: name, uri (null when
// the item has no file), kind only when the class has one ("component",
// "object").
Result<boost::json::object> located_to_json(const views::UvmClassInfo& info);

}  // namespace zandrel::reports

#endif  // ZANDREL_SERVER_REPORTS_REPORTS_H
