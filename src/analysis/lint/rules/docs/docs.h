// The long documentation of the lint rules: one static Markdown text per rule
// ID, and the rendering of its example blocks into the form a rule page
// shows.
//
// Every text has the sections "## What it finds", "## Why" and "## Example"
// in that order, optionally followed by "## Fix" and "## Not reported". The
// example section holds a block opened by "```systemverilog bad" and one
// opened by "```systemverilog good", each closed by "```". The bad block is
// code the rule reports, the good block code it does not report.
//
// Inside an example block:
//   - a line whose trimmed text starts with "//@ file:" begins a new file
//     named by the trimmed rest of the line; lines before the first such line
//     belong to a file named "ex.sv";
//   - a line whose trimmed text is "@@EOF" marks a file that ends without a
//     newline after its last line; the page does not show it;
//   - "@@" at the end of a line stands for a trailing space; the page shows
//     it as written;
//   - every other line is example text as written, spaces included.
// Prose lines are wrapped at `kDocLineWidth` characters; example lines never.
#ifndef ZANDREL_ANALYSIS_LINT_RULES_DOCS_DOCS_H
#define ZANDREL_ANALYSIS_LINT_RULES_DOCS_DOCS_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zandrel::docs {

inline constexpr std::size_t kDocLineWidth = 99;

// One file of an example.
struct ExampleFile {
  std::string name;
  std::string content;  // every line ended by a line feed
  friend bool operator==(const ExampleFile&, const ExampleFile&) = default;
};

enum class ExampleKind { Bad, Good };

// One example block of a documentation text, fences excluded.
struct ExampleBlock {
  ExampleKind kind = ExampleKind::Bad;
  std::string text;  // its lines, each ended by a line feed
};

// The documentation text of a registry rule, looked up by its exact ID; none
// for any other text.
std::optional<std::string_view> rule_doc(std::string_view id);

// The IDs that have a documentation text, in registry order.
std::vector<std::string_view> documented_rules();

// The documentation with its example blocks rendered: each block becomes
// its files, named when there are several or the one file is not "ex.sv",
// with "@@EOF" lines replaced by a note after the file. Every other line is
// copied. The empty text renders to the empty text.
std::string rule_examples(std::string_view text);

// The files of one example block, in order.
std::vector<ExampleFile> split_example_files(std::string_view block);

// The example blocks of a documentation text, in order. A block without a
// closing fence runs to the end of the text.
std::vector<ExampleBlock> example_blocks(std::string_view text);

}  // namespace zandrel::docs

#endif  // ZANDREL_ANALYSIS_LINT_RULES_DOCS_DOCS_H
