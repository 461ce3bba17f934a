// The signal and call queries of the check command: `--calls` (callers and
// callees of a function or task), `--drivers` and `--loads` (where a signal
// is written or read) and `--checks` (the assertions that use it), each as
// indented text.
#include <fmt/core.h>

#include <iterator>

#include "analysis/ide/calls.h"
#include "analysis/ide/checks/query.h"
#include "analysis/ide/drivers/drivers.h"
#include "analysis/resolve/session.h"
#include "analysis/world/world.h"
#include "server/check/check.h"

namespace zandrel::check {

namespace {

void signals_write(std::FILE* out, std::string_view text) { std::fwrite(text.data(), 1, text.size(), out); }

// The start lines of call ranges, counted from 1, joined by ",".
std::string call_site_lines(const std::vector<ide::Range>& ranges) {
  std::string out;
  for (const ide::Range& range : ranges) {
    if (!out.empty()) out += ',';
    fmt::format_to(std::back_inserter(out), "{}", std::uint64_t{range.start.line} + 1);
  }
  return out;
}

// The tail every tree line shares: " (notes)" when there are notes, then
// " | ", the file name of the URL and ":{line}" when there is a line.
void append_place(std::string& out, const std::vector<std::string>& notes, const std::optional<std::string>& uri,
                  std::optional<std::uint32_t> line) {
  if (!notes.empty()) {
    out += " (";
    for (std::size_t i = 0; i < notes.size(); ++i) {
      if (i > 0) out += "; ";
      out += notes[i];
    }
    out += ')';
  }
  out += " | ";
  // The URL and the line are tested separately, so either may be missing; with neither, the line
  // ends right after the bar.
  if (uri) out += url_file_name(*uri);
  if (line) fmt::format_to(std::back_inserter(out), ":{}", std::uint64_t{*line} + 1);
  out += '\n';
}

// The detail is set four spaces further in than its own node, and so two further than the node's
// children. At depth 1 it starts after six spaces and a child after four, which keeps details
// apart from tree lines.
void append_detail(std::string& out, std::size_t depth, std::string_view detail) {
  out.append(2 * depth + 4, ' ');
  out += detail;
  out += '\n';
}

// Builds one line of group, label, optional process and optional context, then the detail line,
// then the children one level deeper. The site's own lines are complete before the recursion, so
// the tree reads from top to bottom.
void append_site(std::string& out, const drivers::AccessSite& site, std::size_t depth) {
  out.append(2 * depth, ' ');
  out += site.group;
  out += ' ';
  out += site.label;
  if (site.process) {
    out += " in ";
    out += *site.process;
  }
  if (!site.context.empty()) {
    out += " @";
    out += site.context;
  }
  // This call also writes the line feed, so everything that belongs on the site's line has to be
  // appended before it and the detail after it.
  append_place(out, site.notes, site.uri, site.line);
  append_detail(out, depth, site.detail);
  for (const drivers::AccessSite& child : site.children) append_site(out, child, depth + 1);
}

// Follows the layout of append_site, but keeps the places of missing values: no form gives "[]"
// and no label gives "-".
void append_check_node(std::string& out, const checks::CheckNode& node, std::size_t depth) {
  out.append(2 * depth, ' ');
  out += node.group;
  out += ' ';
  out += node.kind;
  out += " [";
  if (node.form) out += *node.form;
  out += "] ";
  out += node.label ? std::string_view(*node.label) : std::string_view("-");
  append_place(out, node.notes, node.uri, node.line);
  append_detail(out, depth, node.detail);
  for (const checks::CheckNode& child : node.children) append_check_node(out, child, depth + 1);
}

// Shared by the drivers and loads queries, which differ only in the flag. No result prints "no
// signal", whereas a signal without any site still gets its header line with a count of 0.
void print_accesses(const world::World& world, FileId file, std::uint32_t offset, bool writes, std::FILE* out) {
  const auto start = std::chrono::steady_clock::now();
  const std::optional<drivers::Accesses> result = drivers::accesses(world, file, offset, writes);
  // Stops the clock before formatting. The time becomes part of the header on the result stream,
  // so that line can differ between runs on the same input.
  const std::uint64_t ms = elapsed_ms(start);
  signals_write(out, result ? accesses_text(*result, ms) : std::string("no signal\n"));
}

}  // namespace

std::string access_site_text(const drivers::AccessSite& site, std::size_t depth) {
  std::string out;
  append_site(out, site, depth);
  return out;
}

// The count covers the top-level sites only. Two sites of which one has three children are
// reported as 2, although five sites are printed below.
std::string accesses_text(const drivers::Accesses& accesses, std::uint64_t ms) {
  std::string out = fmt::format("{} ({}) {}: {} sites, {} ms, limits {}, notes {}\n", accesses.target.name,
                                accesses.target.kind, accesses.mode, accesses.sites.size(), ms,
                                list_form(accesses.limits), list_form(accesses.notes));
  // Starting at depth 1 sets the sites two spaces in from the header.
  for (const drivers::AccessSite& site : accesses.sites) append_site(out, site, 1);
  return out;
}

std::string check_node_text(const checks::CheckNode& node, std::size_t depth) {
  std::string out;
  append_check_node(out, node, depth);
  return out;
}

// As in accesses_text, the number of hits leaves out nested nodes, and the hits start at depth 1
// under the header.
std::string checks_text(const checks::ChecksResult& result, std::uint64_t ms) {
  std::string out = fmt::format("{} ({}): {} hits, {} ms, limits {}, notes {}\n", result.target.name,
                                result.target.kind, result.hits.size(), ms, list_form(result.limits),
                                list_form(result.notes));
  for (const checks::CheckNode& node : result.hits) append_check_node(out, node, 1);
  return out;
}

void print_calls(const world::World& world, FileId file, std::uint32_t offset, std::FILE* out) {
  // The guard has a name so that it lasts until the function returns and spans the preparation and
  // both call lists. An unnamed temporary would be gone at the end of this statement.
  const resolve::session_guard session(world);
  const std::optional<world::ItemRef> callable = calls::prepare_call_hierarchy(world, file, offset);
  if (!callable) {
    signals_write(out, "not a function or task\n");
    return;
  }
  // The header names the callable itself. The unit and item found at the offset then serve both
  // lists, so callers and callees belong to the same declaration.
  std::string text = resolve::qualified_name(world, callable->unit, callable->item) + "\n";
  // Callers are printed with their path, then the lines of the calls. Callees below get only the
  // call lines, without a path. Either list may be empty, which leaves just the header or the
  // other list.
  for (const calls::IncomingCall& call : calls::incoming_calls(world, callable->unit, callable->item))
    fmt::format_to(std::back_inserter(text), "  <- {} ({}) {}:{}\n", call.from.name, call.from.detail,
                   url_path(call.from.uri), call_site_lines(call.from_ranges));
  for (const calls::OutgoingCall& call : calls::outgoing_calls(world, callable->unit, callable->item))
    fmt::format_to(std::back_inserter(text), "  -> {} ({}) at {}\n", call.to.name, call.to.detail,
                   call_site_lines(call.from_ranges));
  signals_write(out, text);
}

void print_drivers(const world::World& world, FileId file, std::uint32_t offset, std::FILE* out) {
  // The flag asks for the places that write the signal; print_loads passes false for those that
  // read it.
  print_accesses(world, file, offset, true, out);
}

void print_loads(const world::World& world, FileId file, std::uint32_t offset, std::FILE* out) {
  print_accesses(world, file, offset, false, out);
}

void print_checks(const world::World& world, FileId file, std::uint32_t offset, std::FILE* out) {
  const auto start = std::chrono::steady_clock::now();
  const std::optional<checks::ChecksResult> result = checks::checks_at(world, file, offset);
  // Measured before checks_text runs, so formatting is not counted. Without a result the time is
  // dropped and only the fixed message is printed.
  const std::uint64_t ms = elapsed_ms(start);
  signals_write(out, result ? checks_text(*result, ms) : std::string("no searchable declaration\n"));
}

}  // namespace zandrel::check
