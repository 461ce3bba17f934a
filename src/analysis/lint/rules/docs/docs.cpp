/*
 * Finds the stored documentation of a lint rule by ID and extracts its examples or rewrites them
 * for display. Lookups search the family tables in order, and rule_doc and documented_rules let
 * through only IDs that the rule registry knows. example_blocks and rule_examples share one scan:
 * the text is cut into lines, an opening fence sets the kind, and the block is collected up to its
 * closing fence. The first returns the blocks as written; the second splits each into files and
 * renders them. No state is kept between calls.
 */
#include "analysis/lint/rules/docs/docs.h"

#include <array>
#include <span>

#include "analysis/lint/rules/docs/texts.h"
#include "analysis/lint/rules/rules.h"
#include "base/utf8.h"

namespace zandrel::docs {

namespace {

constexpr std::string_view kDocsBadFence = "```systemverilog bad";
constexpr std::string_view kDocsGoodFence = "```systemverilog good";
constexpr std::string_view kDocsCloseFence = "```";
constexpr std::string_view kDocsFileMarker = "//@ file:";
constexpr std::string_view kDocsEofMarker = "@@EOF";
constexpr std::string_view kDocsDefaultFile = "ex.sv";
constexpr std::string_view kDocsEofNote = "(The file ends without a newline after its last line.)";

// Every family's table; a family joins by adding its table here.
std::array<std::span<const DocText>, 8> docs_families() {
  // A new table also needs a larger array size, or this does not compile. The order matters if two
  // tables hold the same ID, because rule_doc returns the first match.
  return {comment_rule_docs(), statement_rule_docs(), factory_rule_docs(), layout_rule_docs(),
          time_coverage_rule_docs(), uvm_api_rule_docs(), override_rule_docs(),
          text_rule_docs()};
}

// The lines of a text: a line feed ends a line, a carriage return right
// before it is dropped, and a last line without a line feed still counts.
std::vector<std::string_view> docs_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    // next differs from end only when a line feed was found, so a carriage return at the very end
    // of the text stays.
    if (next != end && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    at = next;
  }
  return lines;
}

std::optional<ExampleKind> docs_opening_kind(std::string_view line) {
  const std::string_view trimmed = utf8::trim_white_space(line);
  // Other fences, including systemverilog without bad or good, are no examples; rule_examples
  // copies them like prose.
  if (trimmed == kDocsBadFence) return ExampleKind::Bad;
  if (trimmed == kDocsGoodFence) return ExampleKind::Good;
  return std::nullopt;
}

// Collects the block that opens after line `open`; answers the index of the
// closing fence, or the number of lines when the block is not closed.
std::size_t docs_collect_block(const std::vector<std::string_view>& lines, std::size_t open, std::string& block) {
  std::size_t i = open + 1;
  // An unclosed block takes all remaining lines. The answer is then the line count, which also
  // ends the caller's loop.
  for (; i < lines.size() && utf8::trim_white_space(lines[i]) != kDocsCloseFence; ++i) {
    block += lines[i];
    block += '\n';
  }
  return i;
}

bool docs_ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

void docs_render_block(ExampleKind kind, std::string_view block, std::string& out) {
  const std::vector<ExampleFile> files = split_example_files(block);
  // A single file under the default name gets no heading. An empty block yields no files and so
  // prints nothing, not even fences.
  const bool named = files.size() >= 2 || (files.size() == 1 && files[0].name != kDocsDefaultFile);
  const std::string_view kind_word = kind == ExampleKind::Bad ? "bad" : "good";
  for (std::size_t f = 0; f < files.size(); ++f) {
    const ExampleFile& file = files[f];
    if (f > 0) out += '\n';
    if (named) {
      out += '`';
      out += file.name;
      out += "`:\n\n";
    }
    out += "```";
    out += docs_ends_with(file.name, ".json") ? "json" : "systemverilog";
    out += ' ';
    out += kind_word;
    out += '\n';
    bool no_final_newline = false;
    for (std::string_view line : docs_lines(file.content)) {
      // The marker line is dropped and becomes a note below the fence, since the rendered block
      // always ends its last line with a newline.
      if (utf8::trim_white_space(line) == kDocsEofMarker) {
        no_final_newline = true;
        continue;
      }
      out += line;
      out += '\n';
    }
    out += kDocsCloseFence;
    out += '\n';
    if (no_final_newline) {
      out += '\n';
      out += kDocsEofNote;
      out += '\n';
    }
  }
}

}  // namespace

std::vector<std::string_view> stored_doc_ids() {
  std::vector<std::string_view> ids;
  for (std::span<const DocText> family : docs_families())
    for (const DocText& entry : family) ids.push_back(entry.id);
  return ids;
}

std::optional<std::string_view> rule_doc(std::string_view id) {
  if (rules::find_rule(id) == nullptr) return std::nullopt;
  for (std::span<const DocText> family : docs_families())
    for (const DocText& entry : family)
      if (entry.id == id) return entry.text;
  return std::nullopt;
}

std::vector<std::string_view> documented_rules() {
  std::vector<std::string_view> ids;
  // The result follows the registry's order, not that of the tables.
  for (const rules::RuleMeta& meta : rules::registry_meta())
    if (rule_doc(meta.id)) ids.push_back(meta.id);
  return ids;
}

std::vector<ExampleFile> split_example_files(std::string_view block) {
  std::vector<ExampleFile> files;
  std::size_t at = 0;
  while (at < block.size()) {
    std::size_t end = block.find('\n', at);
    if (end == std::string_view::npos) end = block.size();
    const std::string_view line = block.substr(at, end - at);
    at = end + 1;
    const std::string_view trimmed = utf8::trim_white_space(line);
    if (trimmed.starts_with(kDocsFileMarker)) {
      files.push_back({std::string(utf8::trim_white_space(trimmed.substr(kDocsFileMarker.size()))), {}});
      continue;
    }
    // Lines before the first marker, even blank ones, go to the default file, so a block without
    // markers becomes one ex.sv.
    if (files.empty()) files.push_back({std::string(kDocsDefaultFile), {}});
    files.back().content += line;
    files.back().content += '\n';
  }
  return files;
}

std::vector<ExampleBlock> example_blocks(std::string_view text) {
  std::vector<ExampleBlock> blocks;
  const std::vector<std::string_view> lines = docs_lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::optional<ExampleKind> kind = docs_opening_kind(lines[i]);
    if (!kind) continue;
    ExampleBlock block{*kind, {}};
    // i moves to the closing fence and the loop's increment steps past it, so the fence is not
    // read again.
    i = docs_collect_block(lines, i, block.text);
    blocks.push_back(std::move(block));
  }
  return blocks;
}

std::string rule_examples(std::string_view text) {
  std::string out;
  const std::vector<std::string_view> lines = docs_lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (const std::optional<ExampleKind> kind = docs_opening_kind(lines[i])) {
      std::string block;
      i = docs_collect_block(lines, i, block);
      docs_render_block(*kind, block, out);
      continue;
    }
    out += lines[i];
    out += '\n';
  }
  return out;
}

}  // namespace zandrel::docs
