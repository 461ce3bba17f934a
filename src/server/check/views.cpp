// The view queries of the check command: the design hierarchy as JSON
// (`--hier`), the UVM testbench of the configured test or of every test as an
// indented tree (`--uvm`, `--uvm-tests`), and the register models, as one
// summary line per block class (`--registers`) or as the JSON tree of one
// block (`--regtree`). They call the builders of the editor's tree views
// with limits of their own.
#include <fmt/core.h>

#include <boost/json/value.hpp>

#include <iterator>

#include "analysis/ide/registers/registers.h"
#include "analysis/ide/view_tree.h"
#include "analysis/ide/views/views.h"
#include "analysis/ide/views/components.h"
#include "analysis/world/world.h"
#include "server/check/check.h"
#include "server/reports/reports.h"

namespace zandrel::check {

namespace {

// `--uvm-tests` shows the objects only for exactly this value.
constexpr std::string_view kObjectsValue = "objects";
// `--regtree` asks the tree builder for at most this many nodes and prints
// at most this many lines of its JSON, counted after the location lines are
// left out.
constexpr std::uint64_t kRegisterTreeNodes = 2000;
constexpr std::size_t kRegisterTreeLines = 60;

void views_write(std::FILE* out, std::string_view text) { std::fwrite(text.data(), 1, text.size(), out); }

// "" and "-" ask for the default: every design top, or the configured test.
std::optional<std::string_view> views_selector(std::string_view value) {
  if (value.empty() || value == "-") return std::nullopt;
  return value;
}

std::shared_ptr<const views::ViewQuery> views_query(views::WalkLimits limits, bool objects) {
  views::ViewQuery query = views::query_with(limits);
  query.objects = objects;
  return std::make_shared<const views::ViewQuery>(std::move(query));
}

void append_component_lines(std::string& out, const std::vector<views::ComponentNode>& nodes, std::size_t depth) {
  for (const views::ComponentNode& node : nodes) {
    out.append(2 * depth, ' ');
    fmt::format_to(std::back_inserter(out), "{} : {} [{}]", node.name, node.class_name, node.kind);
    // A node whose children were cut (the node budget of all tests spent,
    // for one) is marked as `--uvm-tests` marks it.
    if (node.truncated) out += " ...";
    if (node.connection) {
      out += ' ';
      out += *node.connection;
    }
    out += '\n';
    append_component_lines(out, node.children, depth + 1);
  }
}

void append_test_tree_lines(std::string& out, const std::vector<views::ComponentNode>& nodes, std::size_t depth) {
  for (const views::ComponentNode& node : nodes) {
    out.append(2 * depth, ' ');
    out += node.name;
    if (node.dup) fmt::format_to(std::back_inserter(out), "#{}", *node.dup);
    fmt::format_to(std::back_inserter(out), " : {} [{}]", node.class_name, node.kind);
    if (node.truncated) out += " ...";
    out += '\n';
    append_test_tree_lines(out, node.children, depth + 1);
  }
}

// The register and memory nodes of a register tree, and those among them
// that show an address.
void count_register_entries(const ide::ViewNode& node, RegisterEntryCounts& counts) {
  if (node.kind == "register" || node.kind == "memory") {
    ++counts.entries;
    if (node.address) ++counts.addressed;
  }
  for (const ide::ViewNode& child : node.children) count_register_entries(child, counts);
}

std::string block_class_name(const world::World& world, world::ItemRef cls) {
  return std::string(world::item(world, cls.unit, cls.item).name.view());
}

}  // namespace

std::string duration_text(std::chrono::nanoseconds span) {
  struct Unit {
    std::uint64_t ns;
    int digits;  // of the remainder, down to the nanosecond
    std::string_view symbol;
  };
  // The largest unit first; nanoseconds take every span shorter than 1 µs.
  static constexpr Unit kUnits[] = {
      {1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "\u00B5s"}, {1, 0, "ns"}};
  const std::uint64_t ns = span.count() < 0 ? 0 : static_cast<std::uint64_t>(span.count());
  const Unit* unit = std::begin(kUnits);
  while (ns < unit->ns && unit->ns != 1) ++unit;
  std::string out = fmt::format("{}", ns / unit->ns);
  if (const std::uint64_t rest = ns % unit->ns; rest != 0) {
    std::string digits = fmt::format("{:0{}}", rest, unit->digits);
    digits.erase(digits.find_last_not_of('0') + 1);
    out += '.';
    out += digits;
  }
  out += unit->symbol;
  return out;
}

std::string component_tree_text(const std::vector<views::ComponentNode>& nodes, std::size_t depth) {
  std::string out;
  append_component_lines(out, nodes, depth);
  return out;
}

std::string test_tree_text(const std::vector<views::ComponentNode>& nodes, std::size_t depth) {
  std::string out;
  append_test_tree_lines(out, nodes, depth);
  return out;
}

std::string verification_text(const views::VerificationHierarchy& hierarchy) {
  std::string out = "tests: ";
  for (std::size_t i = 0; i < hierarchy.tests.size(); ++i) {
    if (i > 0) out += ' ';
    out += hierarchy.tests[i];
  }
  fmt::format_to(std::back_inserter(out), " (configured: {})\n", hierarchy.configured.value_or("-"));
  if (hierarchy.hint) out += *hierarchy.hint + "\n";
  append_component_lines(out, hierarchy.roots, 0);
  return out;
}

RegisterEntryCounts register_entry_counts(const ide::ViewNode& root) {
  RegisterEntryCounts counts;
  count_register_entries(root, counts);
  return counts;
}

std::string register_summary_line(std::string_view class_name, const registers::RegisterModel& model,
                                  const RegisterEntryCounts& entries, std::uint64_t fields,
                                  std::chrono::nanoseconds build_time) {
  std::string out = fmt::format("{}: {} blocks, {} maps, {} registers ({} entries in maps, {} with an address), {} "
                                "fields; {}",
                                class_name, model.blocks.size(), model.maps.size(), model.registers.size(),
                                entries.entries, entries.addressed, fields, duration_text(build_time));
  if (model.stop_reason) fmt::format_to(std::back_inserter(out), ", cut at the {} limit", *model.stop_reason);
  out += '\n';
  return out;
}

std::string register_tree_lines(std::string_view json) {
  std::string out;
  std::size_t printed = 0;
  while (!json.empty() && printed < kRegisterTreeLines) {
    const std::size_t feed = json.find('\n');
    std::string_view line = json.substr(0, feed);
    json = feed == std::string_view::npos ? std::string_view{} : json.substr(feed + 1);
    if (line.ends_with('\r') && feed != std::string_view::npos) line.remove_suffix(1);
    if (line.find("\"uri\"") != std::string_view::npos || line.find("def_uri") != std::string_view::npos) continue;
    out += line;
    out += '\n';
    ++printed;
  }
  return out;
}

void print_hierarchy(const world::World& world, std::string_view value, std::uint64_t max_nodes, std::FILE* out) {
  const views::ViewQuery query = views::query_with(views::check_hierarchy_limits(max_nodes));
  const views::DesignTree tree = views::design_hierarchy(world, views_selector(value), query);
  reports::TextWriter writer;
  reports::symbol_entry(writer, tree.tops);
  // Written in two pieces: the text of a whole SoC runs to tens of megabytes.
  views_write(out, writer.text());
  views_write(out, "\n");
}

void print_uvm(const world::World& world, std::string_view value, std::FILE* out, std::FILE* err) {
  const std::optional<std::string_view> test = views_selector(value);
  const auto start = std::chrono::steady_clock::now();
  const views::VerificationHierarchy hierarchy = views::verification_hierarchy(
      world, test ? std::optional<std::string>(*test) : std::nullopt, views_query(views::kCheckUvmLimits, false));
  views_write(err, fmt::format("uvm: {} ms\n", elapsed_ms(start)));
  views_write(out, verification_text(hierarchy));
}

void print_uvm_tests(const world::World& world, std::string_view value, std::FILE* out, std::FILE* err) {
  const std::shared_ptr<const views::ViewQuery> query =
      views_query(views::kCheckUvmTestsLimits, value == kObjectsValue);
  const std::vector<world::ItemRef> tests = views::test_classes(world);
  for (const std::string& name : views::item_names(world, tests)) {
    const auto start = std::chrono::steady_clock::now();
    const views::VerificationHierarchy hierarchy = views::verification_hierarchy(world, name, query);
    const std::uint64_t ms = elapsed_ms(start);
    views_write(out, test_tree_text(hierarchy.roots, 0));
    views_write(err, fmt::format("uvm-tests: {} {} ms\n", name, ms));
  }
}

void print_registers(const world::World& world, std::string_view value, std::FILE* out) {
  const bool every = value.empty() || value == "*";
  for (const world::ItemRef cls : registers::model_classes(world).classes) {
    const std::string name = block_class_name(world, cls);
    if (!every && name != value) continue;
    const auto start = std::chrono::steady_clock::now();
    const registers::RegisterModel model = registers::build_model(world, cls);
    const auto build_time = std::chrono::steady_clock::now() - start;
    std::uint64_t fields = 0;
    for (std::uint32_t index = 0; index < model.registers.size(); ++index)
      if (!registers::fields_skipped(model, index)) fields += registers::register_fields(world, model, index).size();
    const registers::BlockTree tree = registers::block_tree(world, model, views::kNoLimit);
    views_write(out, register_summary_line(name, model, register_entry_counts(tree.root), fields,
                                           std::chrono::duration_cast<std::chrono::nanoseconds>(build_time)));
  }
}

void print_register_tree(const world::World& world, std::string_view value, std::FILE* out) {
  const registers::BlockChoice choice = registers::find_block(world, value);
  if (!choice.block) return;
  const registers::RegisterModel model = registers::build_model(world, *choice.block);
  const registers::BlockTree tree = registers::block_tree(world, model, kRegisterTreeNodes);
  const boost::json::value json(reports::register_node_to_json(tree.root));
  views_write(out, register_tree_lines(reports::value_text(json)));
}

}  // namespace zandrel::check
