// The file queries of the check command: a file's outline, its structure
// with compile status, its quick fixes, the workspace symbols matching a
// text, the compiled files and a file's compile-context report. Unlike the
// position queries, these never add a file to the store.
#include <fmt/core.h>

#include <algorithm>
#include <iterator>

#include "analysis/ide/actions.h"
#include "analysis/ide/context/context.h"
#include "analysis/ide/ide.h"
#include "analysis/ide/structure/structure.h"
#include "analysis/ide/symbols.h"
#include "analysis/vfs/vfs.h"
#include "analysis/world/world.h"
#include "server/check/check.h"
#include "server/reports/reports.h"

namespace zandrel::check {

namespace {

// `--structure` lists at most this many nodes.
constexpr std::size_t kStructureNodeLimit = 20000;
// `--symbols` lists at most this many declarations and macros.
constexpr std::size_t kSymbolLimit = 50;
// `--fixes` asks about the whole file.
constexpr std::uint32_t kWholeFileEnd = 4294967295u;

void files_write(std::FILE* out, std::string_view text) { std::fwrite(text.data(), 1, text.size(), out); }

// The file the store already holds under the normalised value; none for any
// other (the store does not grow).
std::optional<FileId> known_file(const world::World& world, std::string_view value) {
  return world.vfs->lookup(strip_verbatim_prefix(value));
}

// Writes each symbol before its children, two spaces deeper per level, so a symbol at depth 2
// starts after four spaces. A missing detail still leaves the space after the bracket.
void append_outline(std::string& out, const std::vector<symbols::DocumentSymbol>& symbols, std::size_t depth) {
  for (const symbols::DocumentSymbol& symbol : symbols) {
    out.append(2 * depth, ' ');
    fmt::format_to(std::back_inserter(out), "{} [{}] {}\n", symbol.name, symbol_kind_name(symbol.kind),
                   symbol.detail.value_or(""));
    if (symbol.children) append_outline(out, *symbol.children, depth + 1);
  }
}

// Appends to one shared string through the whole recursion, parents before children, instead of
// joining a string per level.
void append_structure_nodes(std::string& out, const std::vector<structure::StructureNode>& nodes,
                            std::size_t depth) {
  for (const structure::StructureNode& node : nodes) {
    out.append(2 * depth, ' ');
    fmt::format_to(std::back_inserter(out), "{} [{}] ", node.name, node.kind);
    bool first = true;
    // Skips absent texts and puts the separator only between those present, which is why the flag
    // is shared by reference across the calls. With no detail, the mark "m" and the origin "base",
    // the line ends in "m · from base".
    const auto part = [&](std::string_view prefix, const std::optional<std::string>& text) {
      if (!text) return;
      if (!first) out += " \u00B7 ";
      first = false;
      out += prefix;
      out += *text;
    };
    part("", node.detail);
    part("", node.mark);
    part("from ", node.inherited_from);
    out += '\n';
    append_structure_nodes(out, node.children, depth + 1);
  }
}

// "{line}: {title} -> {edits}", the line that of the fixed problem's start
// (0 without a range), each edit "{path}@{start} {new text quoted}".
std::string fix_line(const world::World& world, const actions::QuickFix& fix) {
  // A span without a range prints 0, which cannot be mistaken for a real line because those start
  // at 1.
  const std::optional<ide::Range> range = ide::span_range(world, fix.diagnostic.span);
  std::string out = fmt::format("{}: {} -> ", range ? std::uint64_t{range->start.line} + 1 : 0, fix.title);
  for (std::size_t i = 0; i < fix.edits.size(); ++i) {
    const instances::SourceEdit& edit = fix.edits[i];
    if (i > 0) out += "; ";
    // The path is looked up per edit, since each edit carries its own file. The position is the
    // raw start of the span, not a line and column.
    fmt::format_to(std::back_inserter(out), "{}@{} ", plain_form(world.vfs->path(edit.span.file)), edit.span.start);
    append_quoted(out, edit.new_text);
  }
  out += '\n';
  return out;
}

}  // namespace

// The depth is the level of the outermost symbols, so a caller can indent a whole outline;
// print_outline passes 0.
std::string outline_text(const std::vector<symbols::DocumentSymbol>& symbols, std::size_t depth) {
  std::string out;
  append_outline(out, symbols, depth);
  return out;
}

std::string structure_nodes_text(const std::vector<structure::StructureNode>& nodes, std::size_t depth) {
  std::string out;
  append_structure_nodes(out, nodes, depth);
  return out;
}

// The status line comes first and the nodes follow at depth 0, so a file without nodes still gives
// one line.
std::string structure_text(const structure::FileStructure& structure) {
  std::string out = fmt::format("status {}, context {} (+{}), incomplete {}\n", structure.status,
                                optional_form(structure.context), structure.others, structure.incomplete);
  append_structure_nodes(out, structure.nodes, 0);
  return out;
}

void print_outline(const world::World& world, std::string_view value, std::FILE* out) {
  const std::optional<FileId> file = known_file(world, value);
  // A file the store does not hold prints nothing more; run_queries has already written the header
  // line.
  if (!file) return;
  files_write(out, outline_text(symbols::document_symbols(world, *file), 0));
}

void print_structure(const world::World& world, std::string_view value, std::FILE* out, std::FILE* err) {
  const std::optional<FileId> file = known_file(world, value);
  if (!file) return;
  const auto start = std::chrono::steady_clock::now();
  const structure::FileStructure structure = structure::file_structure(world, *file, std::nullopt, kStructureNodeLimit);
  // Read before the text is formatted, so the time covers the analysis alone. It goes to the error
  // stream, which keeps the result stream free of a value that changes from run to run.
  const std::uint64_t ms = elapsed_ms(start);
  files_write(out, structure_text(structure));
  files_write(err, fmt::format("structure: {} ms\n", ms));
}

void print_fixes(const world::World& world, std::string_view value, std::FILE* out) {
  const std::optional<FileId> file = known_file(world, value);
  if (!file) return;
  // The range runs from offset 0 to the largest 32-bit value, so no file length has to be known.
  // Each fix is written as soon as its line is built.
  for (const actions::QuickFix& fix : actions::quick_fixes(world, *file, 0, kWholeFileEnd))
    files_write(out, fix_line(world, fix));
}

// The value is a search text here, not a path, so it is passed on without normalising. No match
// writes nothing.
void print_symbols(const world::World& world, std::string_view value, std::FILE* out) {
  std::string text;
  for (const symbols::SymbolInformation& symbol : symbols::workspace_symbols(world, value, kSymbolLimit))
    fmt::format_to(std::back_inserter(text), "{} [{}] {}\n", symbol.name, symbol_kind_name(symbol.kind),
                   location_text(symbol.location));
  files_write(out, text);
}

void print_files(const world::World& world, std::FILE* out) {
  std::vector<std::string> paths;
  for (const FileId file : world::compiled_files(world)) paths.push_back(world.vfs->path(file));
  // Sorted by path components, the order report_problems also uses, and before plain_form is
  // applied, so the printed form has no influence on the order.
  std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) { return path_less(a, b); });
  std::string text;
  for (const std::string& path : paths) text += plain_form(path) + "\n";
  files_write(out, text);
}

// Unlike the other queries on a file here, this one goes on when the store does not hold the file:
// the report is then made from the path.
void print_context(const world::World& world, std::string_view value, std::FILE* out, std::FILE* err) {
  const std::string path = strip_verbatim_prefix(value);
  const std::optional<FileId> file = world.vfs->lookup(path);
  const auto start = std::chrono::steady_clock::now();
  // The flag says whether the id counts. The 0 passed for an unknown file only fills the argument
  // and must not be read as a file id.
  const context::ContextReport report = context::compile_contexts(world, path, file.has_value(), file.value_or(0));
  const std::uint64_t ms = elapsed_ms(start);
  reports::TextWriter writer;
  reports::context_choice_to_json(writer, report);
  files_write(out, writer.text() + "\n");
  files_write(err, fmt::format("context: {} ms\n", ms));
}

}  // namespace zandrel::check
