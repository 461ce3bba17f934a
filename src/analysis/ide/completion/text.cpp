// Text helpers shared by completion, signature help and snippets: the label
// filter, snippet escaping, item kinds, signature records, shortening and
// the child selections of subroutines and elements.
#include "analysis/ide/completion/completion.h"
#include "analysis/ide/overrides/overrides.h"
#include "base/panic.h"
#include "base/utf8.h"

namespace zandrel::completion {

namespace {

// Changes only "A" to "Z". The bytes of multi-byte characters pass through unchanged, so folding
// never damages UTF-8 text.
char completion_lower_byte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the two texts are equal with ASCII letters folded.
bool completion_folded_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (completion_lower_byte(a[i]) != completion_lower_byte(b[i])) return false;
  return true;
}

// Whether the label's initials (the first character of each non-empty piece
// between "_", a multi-byte character taken whole) start with `typed`,
// letters folded.
bool completion_initials_start_with(std::string_view label, std::string_view typed) {
  // Counts the bytes of `typed` matched so far. For label "axi_read_data" and typed "ar", "a" and
  // "r" match, and the third piece returns true because nothing is left to match; typed "arx"
  // fails there on "d" against "x".
  std::size_t matched = 0;
  std::size_t at = 0;
  while (at < label.size()) {
    if (label[at] == '_') {
      ++at;
      continue;
    }
    // At least one byte is taken even if decoding reports length 0, so the loop below always
    // compares something.
    const std::size_t length = std::max<std::size_t>(utf8::decode_at(label, at).length, 1);
    for (std::size_t i = 0; i < length && at + i < label.size(); ++i) {
      // Tested before typed[matched] is read, so the index stays in range.
      if (matched == typed.size()) return true;
      if (completion_lower_byte(label[at + i]) != completion_lower_byte(typed[matched])) return false;
      ++matched;
    }
    // Skips the rest of the piece. `at` then stands on the "_", which the top of the loop steps
    // over, so runs of "_" add no empty initials.
    const std::size_t next = label.find('_', at);
    if (next == std::string_view::npos) break;
    at = next;
  }
  // The label ran out of pieces: this is a match only if all of `typed` was used up, so "ab" does
  // not match the single-piece label "abc" by initials.
  return matched == typed.size();
}

// Whether the label contains `typed` anywhere, letters folded.
bool completion_folded_contains(std::string_view label, std::string_view typed) {
  // Also keeps the substr below from being asked for more than the label holds. An empty `typed`
  // is found at once.
  if (typed.size() > label.size()) return false;
  for (std::size_t at = 0; at + typed.size() <= label.size(); ++at)
    if (completion_folded_equal(label.substr(at, typed.size()), typed)) return true;
  return false;
}

// Length in UTF-16 code units, the unit in which `signature_help_of` gives its parameter ranges. A
// code point above 0xFFFF takes a surrogate pair and counts 2, any other counts 1.
std::uint32_t completion_utf16_length(std::string_view text) {
  std::uint32_t units = 0;
  for (std::size_t at = 0; at < text.size();) {
    const utf8::Decoded d = utf8::decode_at(text, at);
    units += d.code_point > 0xFFFF ? 2 : 1;
    // A step of at least one byte guarantees that the loop ends.
    at += std::max<std::size_t>(d.length, 1);
  }
  return units;
}

// Returns the ids that `keep` accepts, in their original order. Callers rely on that order, since
// arguments, parameters and ports are shown as declared.
template <class Keep>
std::vector<ast::ItemId> completion_select_items(const ast::Ast& ast, std::span<const ast::ItemId> items, Keep keep) {
  std::vector<ast::ItemId> out;
  for (const ast::ItemId id : items)
    if (keep(checked_at(ast.items, id))) out.push_back(id);
  return out;
}

}  // namespace

// Called for every name of the project's indexes while listing: it folds
// letters while comparing instead of lowering copies.
bool label_matches(std::string_view label, std::string_view typed) {
  if (typed.empty()) return true;
  // The tests run from cheap to costly: prefix, then initials, then a search at every position of
  // the label.
  if (label.size() >= typed.size() && completion_folded_equal(label.substr(0, typed.size()), typed)) return true;
  if (completion_initials_start_with(label, typed)) return true;
  // The limit counts bytes, not characters, and must be exceeded: text of exactly
  // kContainmentMinBytes bytes is matched by prefix and initials only.
  return typed.size() > kContainmentMinBytes && completion_folded_contains(label, typed);
}

std::string escape_snippet(std::string_view text) { return overrides::snippet_text(text, true); }

// The numbers are the CompletionItemKind values of the Language Server Protocol, so they must not
// be renumbered. `is_member` matters only for functions, tasks and variables.
std::uint32_t item_kind(const ast::Item& item, bool is_member) {
  using ast::ItemKind;
  switch (item.kind) {
    case ItemKind::Module:
    case ItemKind::Program:
    case ItemKind::Package:
    case ItemKind::Checker:
    case ItemKind::Primitive: return 9;  // Module
    case ItemKind::Interface:
    case ItemKind::InterfaceClass:
    case ItemKind::Modport: return 8;  // Interface
    case ItemKind::Class:
    case ItemKind::Covergroup: return 7;  // Class
    case ItemKind::Function:
    case ItemKind::Task:
      // Tested before `is_member`, so a constructor is not reported as a method.
      if (item.name == "new") return 4;  // Constructor
      return is_member ? 2 : 3;          // Method, Function
    case ItemKind::Variable: return is_member ? 5 : 6;  // Field, Variable
    case ItemKind::Field: return 5;
    case ItemKind::Net:
    case ItemKind::Port:
    case ItemKind::Argument:
    case ItemKind::Instance:
    case ItemKind::Genvar: return 6;  // Variable
    case ItemKind::Parameter:
    case ItemKind::Localparam: return 21;  // Constant
    case ItemKind::TypeParameter:
    case ItemKind::Typedef:
    case ItemKind::Struct: return 22;  // Struct
    case ItemKind::Enum: return 13;
    case ItemKind::EnumItem: return 20;    // EnumMember
    case ItemKind::Constraint: return 10;  // Property
    case ItemKind::Property:
    case ItemKind::Sequence: return 23;  // Event
    default: return 1;                   // Text
  }
}

// Builds the label and the parameter ranges side by side. For "f" with "int a" and "int b" the
// label is "f(int a, int b)": "f(" takes 2 units, the first range is 2 to 7, ", " moves on to 9,
// and the second is 9 to 14. Each end is exclusive.
SignatureHelp signature_help_of(std::string_view name, std::span<const std::string> parameters,
                                std::uint32_t active, std::optional<std::string> documentation) {
  SignatureInformation signature;
  signature.label = std::string(name) + "(";
  // `units` has to grow with every piece added to the label, or the later ranges would point at
  // the wrong text.
  std::uint32_t units = completion_utf16_length(signature.label);
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    if (i > 0) {
      signature.label += ", ";
      units += 2;
    }
    const std::uint32_t start = units;
    signature.label += parameters[i];
    units += completion_utf16_length(parameters[i]);
    signature.parameters.push_back({{start, units}});
  }
  signature.label += ")";
  signature.documentation = std::move(documentation);
  // The index is passed on as counted, even when it lies beyond the last parameter, and is set on
  // both the signature and the help.
  signature.active_parameter = active;
  SignatureHelp help;
  help.signatures.push_back(std::move(signature));
  help.active_parameter = active;
  return help;
}

// `limit` counts characters, not bytes, and leaves out the added dots: "abcdef" with limit 4 gives
// "abcd...", up to 7 characters in all.
std::string shorten(std::string_view text, std::size_t limit) {
  std::size_t at = 0;
  for (std::size_t chars = 0; at < text.size(); ++chars) {
    // Reached only while text remains, so a text of exactly `limit` characters is returned whole.
    if (chars == limit) return std::string(text.substr(0, at)) + "...";
    at += std::max<std::size_t>(utf8::decode_at(text, at).length, 1);
  }
  return std::string(text);
}

std::vector<ast::ItemId> argument_items(const ast::Ast& ast, std::span<const ast::ItemId> items) {
  return completion_select_items(ast, items, [](const ast::Item& item) { return item.kind == ast::ItemKind::Argument; });
}

// Parameters that an instantiation may set: value and type parameters, without those flagged as
// local parameter ports. Items of kind Localparam are left out by their kind.
std::vector<ast::ItemId> collect_parameters(const ast::Ast& ast, std::span<const ast::ItemId> items) {
  return completion_select_items(ast, items, [](const ast::Item& item) {
    return (item.kind == ast::ItemKind::Parameter || item.kind == ast::ItemKind::TypeParameter) &&
           !(item.flags & ast::ItemFlags::kLocalParameterPort);
  });
}

std::vector<ast::ItemId> port_items(const ast::Ast& ast, std::span<const ast::ItemId> items) {
  return completion_select_items(ast, items, [](const ast::Item& item) { return item.kind == ast::ItemKind::Port; });
}

}  // namespace zandrel::completion
