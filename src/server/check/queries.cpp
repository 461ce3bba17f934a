// The query runner of the check command: the header line, the dispatch on the
// option, the position "F:L:C" of the position queries, and the navigation,
// hover, signature, completion and expansion answers.
#include <fmt/core.h>

#include <algorithm>
#include <cstdlib>

#include "analysis/ide/completion/completion.h"
#include "analysis/ide/hover/hover.h"
#include "analysis/ide/ide.h"
#include "analysis/ide/nav/nav.h"
#include "analysis/vfs/vfs.h"
#include "analysis/world/world.h"
#include "base/logging.h"
#include "server/check/check.h"

namespace zandrel::check {

namespace {

// A query that takes no position: the snapshot, the value, the node limit,
// the result stream and the stream of timing lines.
using WholeQuery = void (*)(const world::World& world, std::string_view value, std::uint64_t max_nodes,
                            std::FILE* out, std::FILE* err);
// A query at a byte offset of a file.
using PositionQuery = void (*)(const world::World& world, FileId file, std::uint32_t offset, std::FILE* out);

void write(std::FILE* out, std::string_view text) { std::fwrite(text.data(), 1, text.size(), out); }

// One location text per line, in the analysis's order.
void write_locations(std::FILE* out, const std::vector<ide::Location>& locations) {
  for (const ide::Location& location : locations) write(out, location_text(location) + "\n");
}

void goto_query(const world::World& world, FileId file, std::uint32_t offset, std::FILE* out) {
  write_locations(out, nav::definition(world, file, offset));
}

void implementations_query(const world::World& world, FileId file, std::uint32_t offset, std::FILE* out) {
  write_locations(out, nav::implementations(world, file, offset));
}

void references_query(const world::World& world, FileId file, std::uint32_t offset, std::FILE* out) {
  write_locations(out, nav::references(world, file, offset, true));
}

template <class F>
struct Entry {
  std::string_view option;
  F run;  // null while the query has no answer in this build
};

void hierarchy_query(const world::World& world, std::string_view value, std::uint64_t max_nodes, std::FILE* out,
                     std::FILE*) {
  print_hierarchy(world, value, max_nodes, out);
}

void uvm_query(const world::World& world, std::string_view value, std::uint64_t, std::FILE* out, std::FILE* err) {
  print_uvm(world, value, out, err);
}

void uvm_tests_query(const world::World& world, std::string_view value, std::uint64_t, std::FILE* out,
                     std::FILE* err) {
  print_uvm_tests(world, value, out, err);
}

void registers_query(const world::World& world, std::string_view value, std::uint64_t, std::FILE* out, std::FILE*) {
  print_registers(world, value, out);
}

void register_tree_query(const world::World& world, std::string_view value, std::uint64_t, std::FILE* out,
                         std::FILE*) {
  print_register_tree(world, value, out);
}

void outline_query(const world::World& world, std::string_view value, std::uint64_t, std::FILE* out, std::FILE*) {
  print_outline(world, value, out);
}

void structure_query(const world::World& world, std::string_view value, std::uint64_t, std::FILE* out,
                     std::FILE* err) {
  print_structure(world, value, out, err);
}

void fixes_query(const world::World& world, std::string_view value, std::uint64_t, std::FILE* out, std::FILE*) {
  print_fixes(world, value, out);
}

void symbols_query(const world::World& world, std::string_view value, std::uint64_t, std::FILE* out, std::FILE*) {
  print_symbols(world, value, out);
}

void files_query(const world::World& world, std::string_view, std::uint64_t, std::FILE* out, std::FILE*) {
  print_files(world, out);
}

void context_query(const world::World& world, std::string_view value, std::uint64_t, std::FILE* out,
                   std::FILE* err) {
  print_context(world, value, out, err);
}

void format_query(const world::World& world, std::string_view value, std::uint64_t, std::FILE* out, std::FILE*) {
  print_format(world, value, out);
}

void format_twice_query(const world::World& world, std::string_view value, std::uint64_t, std::FILE* out,
                        std::FILE*) {
  print_format_twice(world, value, out);
}

// The value is not read; the sample count comes from the environment.
void format_check_query(const world::World& world, std::string_view, std::uint64_t, std::FILE* out, std::FILE*) {
  print_format_check(world, format_samples(std::getenv("ZANDREL_FORMAT_SAMPLES")), out);
}

// The value is not read.
void census_query(const world::World& world, std::string_view, std::uint64_t, std::FILE* out, std::FILE*) {
  print_census(world, out);
}

// The queries that take no position. A null entry is recognised but answers
// nothing yet: its call prints only the header.
constexpr Entry<WholeQuery> kWholeQueries[] = {
    {"--uvm", uvm_query},        {"--hier", hierarchy_query},   {"--uvm-tests", uvm_tests_query},
    {"--registers", registers_query}, {"--regtree", register_tree_query}, {"--outline", outline_query},
    {"--structure", structure_query}, {"--fixes", fixes_query}, {"--symbols", symbols_query},
    {"--files", files_query},    {"--context", context_query},  {"--format", format_query},
    {"--format-twice", format_twice_query}, {"--format-check", format_check_query},
    {"--census", census_query},
};

// `--hover`: the hover text as it stands, then a line feed.
void print_hover(const world::World& world, FileId file, std::uint32_t offset, std::FILE* out) {
  if (auto answer = hover::hover(world, file, offset)) {
    std::fwrite(answer->text.data(), 1, answer->text.size(), out);
    std::fputc('\n', out);
  }
}

// `--expand` and `--expandall`: the laid-out expansion of the macro use at
// the offset, then a line feed; nothing outside a macro use.
void print_expansion(const world::World& world, FileId file, std::uint32_t offset, std::int64_t depth,
                     std::FILE* out) {
  if (auto text = hover::expand_macro(world, file, offset, depth)) {
    std::fwrite(text->data(), 1, text->size(), out);
    std::fputc('\n', out);
  }
}

void expand_one_level(const world::World& world, FileId file, std::uint32_t offset, std::FILE* out) {
  print_expansion(world, file, offset, 1, out);
}

void expand_every_level(const world::World& world, FileId file, std::uint32_t offset, std::FILE* out) {
  print_expansion(world, file, offset, -1, out);
}

// "Some(KIND)", "Some(CompletionItemKind(n))" outside the protocol's table,
// or "None".
std::string completion_item_kind_form(std::optional<std::uint32_t> kind) {
  return kind ? fmt::format("Some({})", completion_kind_name(*kind)) : std::string("None");
}

// How many items `--complete` prints.
constexpr std::size_t kPrintedCompletions = 40;

// `--complete`: "{label} [{kind}] {detail}" per item; a snippet item that
// sorts first ("0...") adds its insert text, indented by four spaces on
// every line.
void print_completions(const world::World& world, FileId file, std::uint32_t offset, std::FILE* out) {
  const std::vector<completion::CompletionItem> items = completion::complete(world, file, offset);
  for (std::size_t i = 0; i < items.size() && i < kPrintedCompletions; ++i) {
    const completion::CompletionItem& item = items[i];
    write(out, fmt::format("{} [{}] {}\n", item.label, completion_item_kind_form(item.kind), item.detail.value_or("")));
    if (item.insert_text_format != completion::kSnippetFormat || !item.sort_text || !item.sort_text->starts_with('0'))
      continue;
    std::string text = "    ";
    for (const char c : item.insert_text.value_or("")) {
      text += c;
      if (c == '\n') text += "    ";
    }
    write(out, text + "\n");
  }
}

// `--sig`: the first signature's label and the active parameter.
void print_signature(const world::World& world, FileId file, std::uint32_t offset, std::FILE* out) {
  const std::optional<completion::SignatureHelp> help = completion::signature_help(world, file, offset);
  if (!help || help->signatures.empty()) return;
  write(out, fmt::format("{} (active {})\n", help->signatures.front().label,
                         optional_form(std::optional<std::uint64_t>(help->active_parameter))));
}

// The queries at a position; any other option (`--tokens`, a misspelt
// option from a queries file) prints nothing after a valid position.
constexpr Entry<PositionQuery> kPositionQueries[] = {
    {"--goto", goto_query},          {"--impl", implementations_query},   {"--refs", references_query},
    {"--hover", print_hover},        {"--sig", print_signature},          {"--complete", print_completions},
    {"--expand", expand_one_level},  {"--expandall", expand_every_level}, {"--calls", print_calls},
    {"--drivers", print_drivers},    {"--loads", print_loads},            {"--checks", print_checks},
};

template <class F, std::size_t N>
const Entry<F>* find_entry(const Entry<F> (&table)[N], std::string_view option) {
  for (const auto& e : table)
    if (e.option == option) return &e;
  return nullptr;
}

// A decimal number of at most 32 bits with one optional leading "+".
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  auto n = parse_number(text);
  if (!n || *n > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

}  // namespace

std::optional<QueryPosition> parse_position(std::string_view value) {
  const std::size_t last = value.rfind(':');
  if (last == std::string_view::npos || last == 0) return std::nullopt;
  const std::size_t middle = value.rfind(':', last - 1);
  if (middle == std::string_view::npos) return std::nullopt;
  auto line = parse_u32(value.substr(middle + 1, last - middle - 1));
  auto column = parse_u32(value.substr(last + 1));
  if (!line || !column) return std::nullopt;
  return QueryPosition{std::string(value.substr(0, middle)), *line, *column};
}

void run_queries(const world::World& world, std::string_view option, std::string_view value, std::uint64_t max_nodes,
                 std::FILE* out, std::FILE* err) {
  write(out, fmt::format("== {} {}\n", option, value));

  if (const auto* whole = find_entry(kWholeQueries, option)) {
    if (whole->run) whole->run(world, value, max_nodes, out, err);
    else ZLOG_DEBUG("{} has no answer in this build", option);
    return;
  }

  auto position = parse_position(value);
  if (!position) {
    write(out, "bad location\n");
    return;
  }
  // A file outside the build can still be asked about: the store adds it.
  const std::string path = strip_verbatim_prefix(position->file);
  vfs::Vfs& store = *world.vfs;
  const std::optional<FileId> known = store.lookup(path);
  const FileId file = known ? *known : store.file_id(path);
  const std::uint32_t line = std::max<std::uint32_t>(position->line, 1) - 1;
  const std::uint32_t column = std::max<std::uint32_t>(position->column, 1) - 1;
  auto offset = ide::position_offset(world, file, line, column);
  if (!offset) {
    write(out, "bad location\n");
    return;
  }

  if (const auto* at = find_entry(kPositionQueries, option)) {
    if (at->run) at->run(world, file, *offset, out);
    else ZLOG_DEBUG("{} has no answer in this build", option);
  }
}

}  // namespace zandrel::check
