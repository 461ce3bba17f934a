// Address maps laid out: physical addresses through the parent maps, the
// placement of a register entry, address texts and the view node of a map
// with one row per entry.
#include <algorithm>

#include "analysis/ide/ide.h"
#include "analysis/ide/registers/registers.h"

namespace zandrel::registers {

namespace {

// Bounds the climb through parents in physical_addresses and the descent through sub-maps in
// address_map_layout, so a parent chain or sub-map nesting that loops back on itself still ends.
constexpr std::uint32_t kLayoutMaxParentDepth = 16;
constexpr std::uint64_t kLayoutAddressBudget = 4096;

std::optional<U128> layout_number(const ModelValue& v) {
  return v.is_number() ? std::optional(v.number) : std::nullopt;
}

}  // namespace

// Works in two stages: it lists the word addresses in the map's own space, then sends each of them
// up through the parent as an access of its own. The depth starts at 0 and grows by one per
// parent, while all branches draw on the one budget. A failure at any level empties the whole
// result; there are no partial lists.
std::optional<AddressList> physical_addresses(const RegisterModel& model, std::uint32_t map, U128 offset,
                                              U128 element, U128 size, std::uint32_t depth, std::uint64_t& budget) {
  if (map >= model.maps.size()) return std::nullopt;
  const ModelMap& m = model.maps[map];
  const auto n_bytes = layout_number(m.n_bytes);
  const auto byte_addressing = layout_number(m.byte_addressing);
  if (!n_bytes || *n_bytes == 0 || !byte_addressing) return std::nullopt;
  // With byte addressing, neighbouring words lie n_bytes apart; with word addressing they lie 1
  // apart.
  const U128 multiplier = *byte_addressing != 0 ? *n_bytes : 1;
  std::vector<U128> local;
  if (size <= *n_bytes) {
    const auto step = wide::checked_mul(element, multiplier);
    const auto at = step ? wide::checked_add(offset, *step) : std::nullopt;
    if (!at) return std::nullopt;
    local.push_back(*at);
  } else {
    // Rounds up without adding to size first, which could overflow: 6 bytes in 4-byte words give 5
    // / 4 + 1 = 2 words. This branch has size above n_bytes, so size - 1 cannot wrap.
    const U128 words = (size - 1) / *n_bytes + 1;
    if (words > budget) return std::nullopt;
    const auto span = wide::checked_mul(words, multiplier);
    const auto skip = span ? wide::checked_mul(element, *span) : std::nullopt;
    const auto first = skip ? wide::checked_add(offset, *skip) : std::nullopt;
    if (!first) return std::nullopt;
    // All words of one element share one address in a FIFO map, though the element spacing above
    // still counts every word.
    const U128 step = m.is_fifo ? 0 : multiplier;
    U128 at = *first;
    for (U128 w = 0; w < words; ++w) {
      if (w > 0) {
        const auto next = wide::checked_add(at, step);
        if (!next) return std::nullopt;
        at = *next;
      }
      local.push_back(at);
    }
  }
  if (budget < local.size()) return std::nullopt;
  budget -= local.size();
  if (!m.parent) return AddressList{std::move(local), map};
  if (depth > kLayoutMaxParentDepth) return std::nullopt;
  const auto& [parent, in_parent] = *m.parent;
  if (parent >= model.maps.size()) return std::nullopt;
  const auto parent_bytes = layout_number(model.maps[parent].n_bytes);
  const auto base = layout_number(in_parent);
  if (!parent_bytes || *parent_bytes == 0 || !base) return std::nullopt;
  // Parent words needed per word of this map, rounded up: 8 bytes over a 4-byte parent give 7 / 4
  // + 1 = 2, so local address 3 lands at the base plus 6.
  const U128 scale = *n_bytes < *parent_bytes ? 1 : (*n_bytes - 1) / *parent_bytes + 1;
  AddressList out;
  for (const U128 a : local) {
    const auto scaled = wide::checked_mul(a, scale);
    const auto at = scaled ? wide::checked_add(*base, *scaled) : std::nullopt;
    if (!at) return std::nullopt;
    // Passes a whole word of this map as the size, so a narrower parent splits it again: a 4-byte
    // word in a byte-addressed 2-byte parent that is no FIFO becomes two addresses, 2 apart.
    auto up = physical_addresses(model, parent, *at, 0, *n_bytes, depth + 1, budget);
    if (!up) return std::nullopt;
    out.addresses.insert(out.addresses.end(), up->addresses.begin(), up->addresses.end());
    // The same for each address, as they all climb one parent chain; local is never empty here, so
    // the root is always set.
    out.root = up->root;
  }
  return out;
}

std::optional<std::pair<U128, std::uint32_t>> map_start(const RegisterModel& model, std::uint32_t map) {
  std::uint64_t budget = kLayoutAddressBudget;
  const auto list = physical_addresses(model, map, 0, 0, 1, 0, budget);
  if (!list || list->addresses.empty()) return std::nullopt;
  return std::pair(list->addresses.front(), list->root);
}

std::optional<RegisterPlacement> register_placement(const RegisterModel& model, std::uint32_t map,
                                                    std::uint32_t reg, const RegisterEntry& entry) {
  const auto offset = layout_number(entry.offset);
  if (!offset || reg >= model.registers.size()) return std::nullopt;
  const ModelRegister& r = model.registers[reg];
  U128 size = 1;
  // Rounds up to whole bytes, so 12 bits give 1 + 1 = 2. A width of 0 or one that is not constant
  // counts as 1 byte.
  if (const auto bits = layout_number(r.n_bits)) size = std::max<U128>(1, *bits / 8 + (*bits % 8 != 0 ? 1 : 0));
  std::uint64_t budget = kLayoutAddressBudget;
  auto first = physical_addresses(model, map, *offset, 0, size, 0, budget);
  if (!first || first->addresses.empty()) return std::nullopt;
  std::optional<AddressList> last;
  // A memory's end comes from placing its last element, index size - 1, with a budget of its own.
  // A size that is not constant, or is below 2, leaves the first element to serve as both ends.
  if (r.is_memory && r.size && r.size->is_number() && r.size->number >= 2) {
    std::uint64_t again = kLayoutAddressBudget;
    last = physical_addresses(model, map, *offset, r.size->number - 1, size, 0, again);
    if (!last || last->addresses.empty()) return std::nullopt;
  }
  const AddressList& tail = last ? *last : *first;
  RegisterPlacement p;
  p.root = first->root;
  const ModelMap& root = model.maps[p.root];
  const auto root_bytes = layout_number(root.n_bytes);
  p.byte_granular = !(root.byte_addressing.is_number() && root.byte_addressing.number == 0) && root_bytes &&
                    *root_bytes >= 2;
  p.word_bytes = root_bytes.value_or(0);
  p.low = *std::min_element(first->addresses.begin(), first->addresses.end());
  // This is the address of the last word, not of its last byte: a 4-byte register placed directly
  // in a root map of 4-byte words has low equal to high.
  p.high = *std::max_element(tail.addresses.begin(), tail.addresses.end());
  // Must follow the two searches above, because tail refers to this same list when there is no
  // separate last element.
  p.word_addresses = std::move(first->addresses);
  return p;
}

std::string offset_range_text(U128 low, U128 high) {
  if (low == high) return wide::hex_text(low);
  return wide::hex_text(low) + "\u2013" + wide::hex_text(high);
}

std::string address_text(const RegisterModel& model, std::uint32_t root, U128 low, U128 high) {
  const ModelValue& base = model.maps[root].base_addr;
  if (!base.is_number()) return value_text(base) + " + " + offset_range_text(low, high);
  const auto from = wide::checked_add(base.number, low);
  const auto to = wide::checked_add(base.number, high);
  if (from && to) return offset_range_text(*from, *to);
  return wide::hex_text(base.number) + " + " + offset_range_text(low, high);
}

std::string submap_segment(const RegisterModel& model, std::uint32_t parent, std::uint32_t child) {
  const ModelMap& c = model.maps[child];
  const std::string& block = model.blocks[c.block].name;
  const auto count = model.submap_counts.find({parent, c.block});
  if (count != model.submap_counts.end() && count->second >= 2) return block + " (" + c.name + ")";
  return block;
}

std::optional<SpanPosition> span_position(const world::World& world, const Span& span) {
  const auto range = ide::span_range(world, span);
  if (!range) return std::nullopt;
  return SpanPosition{ide::file_url(world::store_path(world, span.file)), range->start.line, range->start.character};
}

ide::ViewNode node_location(const world::World& world, std::string name, std::string_view kind,
                            const std::optional<Span>& location, const std::optional<world::ItemRef>& cls) {
  ide::ViewNode node(std::move(name), kind);
  if (location) {
    if (auto at = span_position(world, *location)) {
      node.uri = std::move(at->uri);
      node.line = at->line;
      node.character = at->character;
    }
  }
  if (cls) {
    const ast::Item& item = world::item(world, cls->unit, cls->item);
    node.class_name = std::string(item.name.view());
    if (auto def = span_position(world, item.name_span)) {
      node.def_uri = std::move(def->uri);
      node.def_line = def->line;
    }
  }
  return node;
}

namespace {

std::string layout_decimal(const ModelValue& v) {
  return v.is_number() ? wide::decimal_text(v.number) : value_text(v);
}

void layout_set_position(const world::World& world, ide::ViewNode& node, const Span& span) {
  // Clearing first means a span without a range leaves the node with no position, rather than the
  // one node_location set earlier.
  node.uri.reset();
  node.line.reset();
  node.character.reset();
  if (auto at = span_position(world, span)) {
    node.uri = std::move(at->uri);
    node.line = at->line;
    node.character = at->character;
  }
}

}  // namespace

ide::ViewNode register_node(const world::World& world, std::span<const ModelRegister> registers, std::uint32_t index,
                            const std::optional<ModelValue>& offset, const std::optional<std::string>& rights,
                            const std::optional<std::pair<U128, U128>>& range) {
  const ModelRegister& r = registers[index];
  ide::ViewNode node = node_location(world, r.name, r.is_memory ? "memory" : "register", r.location, r.class_ref);
  if (offset) node.offset = value_text(*offset);
  if (range) node.address = offset_range_text(range->first, range->second);
  node.rights = rights;
  node.bits = r.size ? layout_decimal(*r.size) + " x " + layout_decimal(r.n_bits) + " bits"
                     : layout_decimal(r.n_bits) + " bits";
  node.notes = r.notes;
  if (r.regfile) node.notes.push_back("in register file " + *r.regfile);
  if (offset && !offset->is_number()) node.notes.emplace_back("offset not constant");
  if (!r.is_memory && r.class_ref) node.register_index = index;
  return node;
}

// Recurses once per sub-map entry. The budget is spent per entry rather than per map, and
// truncated is only set here, never cleared, so the caller must initialise both.
ide::ViewNode address_map_layout(const world::World& world, const RegisterModel& model, std::uint32_t map,
                                 std::uint64_t& budget, bool& truncated, std::uint32_t depth) {
  const ModelMap& m = model.maps[map];
  ide::ViewNode node = node_location(world, m.name, "map", m.location, std::nullopt);
  if (const auto start = map_start(model, map)) node.address = address_text(model, start->second, start->first, start->first);
  if (m.n_bytes.is_number()) node.bits = wide::decimal_text(m.n_bytes.number) + " bytes";
  if (!m.parent && !m.base_addr.is_number())
    node.notes.push_back("base " + value_text(m.base_addr) + " not constant: addresses relative to it");
  if (m.byte_addressing.is_number() && m.byte_addressing.number == 0) node.notes.emplace_back("word addressing");

  struct Row {
    ide::ViewNode node;
    std::optional<U128> key;
  };
  std::vector<Row> rows;
  for (const MapEntry& entry : m.entries) {
    // Tested before the decrement, since the unsigned counter would wrap at 0. The shared flag
    // marks the whole tree, the node's flag the map whose entries were cut off.
    if (budget == 0) {
      truncated = true;
      node.truncated = true;
      break;
    }
    --budget;
    if (const auto* sub = std::get_if<SubmapEntry>(&entry)) {
      const ModelMap& child = model.maps[sub->map];
      const ModelBlock& blk = model.blocks[child.block];
      const auto start = map_start(model, sub->map);
      Row row{node_location(world, blk.name, "block", blk.location, blk.class_ref), std::nullopt};
      row.node.notes = blk.notes;
      if (depth + 1 <= kLayoutMaxParentDepth) {
        // The block's row stands in for the map's own node, so just the children, the word
        // addressing notes and the truncated flag are kept from it.
        ide::ViewNode inner = address_map_layout(world, model, sub->map, budget, truncated, depth + 1);
        row.node.children = std::move(inner.children);
        keep_word_addressing_notes(row.node.notes, inner.notes);
        row.node.truncated = inner.truncated;
      }
      row.node.name = submap_segment(model, map, sub->map);
      row.node.offset = value_text(sub->offset);
      if (start) {
        row.node.address = address_text(model, start->second, start->first, start->first);
        row.key = start->first;
      }
      // Points the row at the entry's own span instead of the block's; the class definition
      // position stays as it was.
      layout_set_position(world, row.node, sub->location);
      rows.push_back(std::move(row));
    } else {
      const auto& reg = std::get<RegisterEntry>(entry);
      // An unmapped entry keeps its offset text but gets no address, so it sorts behind the placed
      // ones.
      const auto placed = reg.unmapped ? std::nullopt : register_placement(model, map, reg.index, reg);
      Row row{register_node(world, model.registers, reg.index, reg.offset, reg.rights, std::nullopt), std::nullopt};
      if (placed) {
        row.node.address = address_text(model, placed->root, placed->low, placed->high);
        row.key = placed->low;
      }
      row.node.notes.insert(row.node.notes.end(), reg.notes.begin(), reg.notes.end());
      if (reg.unmapped) row.node.notes.emplace_back("unmapped (reached by a front door only)");
      layout_set_position(world, row.node, reg.location);
      rows.push_back(std::move(row));
    }
  }
  // Placed rows come first in rising address order; the others follow in entry order, which the
  // stable sort keeps. Keys can be compared directly because all of them are relative to the same
  // root. Rows at 0x8, none and 0x4 end up as 0x4, 0x8, none.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.key && b.key) return *a.key < *b.key;
    return a.key.has_value() && !b.key.has_value();
  });
  for (Row& row : rows) node.children.push_back(std::move(row.node));
  return node;
}

// The text has to match the note address_map_layout writes, or nested maps would lose it without
// any error.
void keep_word_addressing_notes(std::vector<std::string>& target, const std::vector<std::string>& notes) {
  for (const std::string& note : notes)
    if (note == "word addressing") target.push_back(note);
}

}  // namespace zandrel::registers
