// The views of a rebuilt register model: the block tree, the registers an
// address reaches and the fields of one register.
#include <algorithm>
#include <functional>

#include <boost/unordered/unordered_flat_set.hpp>

#include "analysis/ide/registers/registers.h"

namespace zandrel::registers {

namespace {

// Bounds the recursion in walk_map_registers, so a map that contains itself, directly or through
// others, still ends.
constexpr std::uint32_t kViewsMaxMapDepth = 16;

}  // namespace

// Looks at the entries of all maps, also those not reachable from the top block, and does not test
// the `unmapped` flag. The set folds a register entered in several maps into one index.
boost::unordered_flat_set<std::uint32_t> mapped_registers(const RegisterModel& model) {
  boost::unordered_flat_set<std::uint32_t> out;
  for (const ModelMap& m : model.maps)
    for (const MapEntry& e : m.entries)
      if (const auto* r = std::get_if<RegisterEntry>(&e)) out.insert(r->index);
  return out;
}

BlockTree block_tree(const world::World& world, const RegisterModel& model, std::uint64_t budget) {
  BlockTree out;
  if (model.blocks.empty()) return out;
  const ModelBlock& top = model.blocks[0];
  out.root = node_location(world, top.name, "block", top.location, top.class_ref);
  out.root.notes = top.notes;
  if (model.stop_reason) out.root.notes.push_back("construction followed only in part (" + *model.stop_reason + " limit)");
  for (const std::uint32_t map : top.maps)
    out.root.children.push_back(address_map_layout(world, model, map, budget, out.truncated, 0));
  const auto mapped = mapped_registers(model);
  std::optional<ide::ViewNode> group;
  // Only the top block's own registers are looked at here. The group is made on the first register
  // without a map entry, so a model without such registers shows no empty group.
  for (const std::uint32_t r : top.registers) {
    if (mapped.contains(r)) continue;
    if (!group) group = ide::ViewNode("not in a map", "group");
    // The test comes after the group exists, so a spent budget still leaves a group marked as
    // truncated. With 2 left and 3 registers to show, two nodes are added and the third sets both
    // flags.
    if (budget == 0) {
      out.truncated = true;
      group->truncated = true;
      break;
    }
    --budget;
    group->children.push_back(register_node(world, model.registers, r, std::nullopt, std::nullopt, std::nullopt));
  }
  if (group) out.root.children.push_back(std::move(*group));
  return out;
}

// Goes depth first in entry order. The visitor gets the names from the top down to the register,
// and the map that directly holds the entry.
void walk_map_registers(const RegisterModel& model, std::uint32_t map, const std::vector<std::string>& path,
                        std::uint32_t depth, const MapRegisterVisitor& visit) {
  if (depth > kViewsMaxMapDepth || map >= model.maps.size()) return;
  for (const MapEntry& entry : model.maps[map].entries) {
    if (const auto* sub = std::get_if<SubmapEntry>(&entry)) {
      // A copy per submap keeps its segment out of the paths of the entries that follow.
      std::vector<std::string> below = path;
      below.push_back(submap_segment(model, map, sub->map));
      walk_map_registers(model, sub->map, below, depth + 1, visit);
      continue;
    }
    const auto& reg = std::get<RegisterEntry>(entry);
    // The range check lets a visitor index `model.registers` without testing again.
    if (reg.unmapped || reg.index >= model.registers.size()) continue;
    std::vector<std::string> full = path;
    full.push_back(model.registers[reg.index].name);
    visit(full, map, reg.index, reg);
  }
}

// `map` must be a valid index, which holds for maps handed out by walk_map_registers.
RegisterHit register_hit(const std::vector<std::string>& path, const RegisterModel& model, std::uint32_t map, U128 low,
                         U128 high, std::optional<std::string> note) {
  return RegisterHit{path, model.maps[map].name, offset_range_text(low, high), std::move(note)};
}

void RegisterAtClosure::operator()(const std::vector<std::string>& path, std::uint32_t map, std::uint32_t reg,
                                   const RegisterEntry& entry) {
  const auto p = register_placement(model, map, reg, entry);
  if (!p) return;
  // The placement's offsets count from its root map, which may differ from `map`, so the root's
  // base is added: base 0x1000 and low 0x10 give 0x1010. A base that is not a number, or a sum
  // that overflows, yields no hit.
  const ModelValue& base = model.maps[p->root].base_addr;
  if (!base.is_number()) return;
  const auto low = wide::checked_add(base.number, p->low);
  const auto high = wide::checked_add(base.number, p->high);
  if (!low || !high) return;
  if (!model.registers[reg].is_memory) {
    // Word starts are all tried before any byte match, and the first match returns, so one visit
    // adds at most one hit.
    for (const U128 w : p->word_addresses) {
      const auto at = wide::checked_add(base.number, w);
      if (at && *at == address) {
        exact.push_back(register_hit(path, model, map, *low, *high, std::nullopt));
        return;
      }
    }
    if (!p->byte_granular) return;
    for (const U128 w : p->word_addresses) {
      const auto at = wide::checked_add(base.number, w);
      // The first comparison keeps the unsigned subtraction from wrapping. With a word at 0x1010
      // of 4 bytes, address 0x1012 is byte 2, while 0x1014 is outside.
      if (at && *at < address && address - *at < p->word_bytes) {
        bytes.push_back(register_hit(path, model, map, *low, *high,
                                     "byte " + wide::decimal_text(address - *at) + " of the word at " +
                                         wide::hex_text(*at)));
        return;
      }
    }
    return;
  }
  U128 last = *high;
  // Extends the range to the final byte of the last word: a high of 0x10fc with 4-byte words ends
  // at 0x10ff. If that sum overflows, the high address itself is the end.
  if (p->byte_granular && p->word_bytes > 0) last = wide::checked_add(*high, p->word_bytes - 1).value_or(*high);
  if (address >= *low && address <= last)
    exact.push_back(register_hit(path, model, map, *low, *high, std::string("in this memory")));
}

std::vector<RegisterHit> register_at(const world::World&, const RegisterModel& model, U128 address) {
  if (model.blocks.empty()) return {};
  RegisterAtClosure closure{model, address, {}, {}};
  const ModelBlock& top = model.blocks[0];
  // std::ref makes the visitor write into this closure; hits gathered in a copy would be lost to
  // the return below.
  for (const std::uint32_t map : top.maps)
    walk_map_registers(model, map, {top.name, model.maps[map].name}, 0, std::ref(closure));
  // Byte hits are given only when no register starts a word at the address and no memory covers
  // it.
  return closure.exact.empty() ? std::move(closure.bytes) : std::move(closure.exact);
}

std::optional<std::string> field_range_text(const ModelField& field) {
  if (!field.size || !field.lsb_pos) return std::nullopt;
  if (*field.size < 2) return "[" + wide::decimal_text(*field.lsb_pos) + "]";
  // The upper bit is lsb + size - 1: lsb 8 and size 4 give [11:8]. Sizes below 2 were handled
  // above, so the subtraction cannot wrap.
  const auto top = wide::checked_add(*field.lsb_pos, *field.size - 1);
  if (!top) return std::nullopt;
  return "[" + wide::decimal_text(*top) + ":" + wide::decimal_text(*field.lsb_pos) + "]";
}

// Tells a caller that an empty field list means "not worked out" and not "no fields". An index out
// of range counts as skipped too.
bool fields_skipped(const RegisterModel& model, std::uint32_t index) {
  if (index >= model.registers.size()) return true;
  const ModelRegister& r = model.registers[index];
  return r.is_memory || !r.class_ref || !r.built;
}

// Fields are not read from the model: the register's "build" is walked again in a fresh builder
// that holds only this register, with the arguments recorded for it.
std::vector<ModelField> register_fields(const world::World& world, const RegisterModel& model, std::uint32_t index) {
  if (index >= model.registers.size()) return {};
  const ModelRegister& source = model.registers[index];
  if (!source.class_ref || !source.built) return {};
  const world::ItemRef cls = *source.class_ref;
  ModelBuilder b(world, cls, std::string(world::item(world, cls.unit, cls.item).name.view()));
  b.registers.push_back(source);
  const auto method = find_method(world, cls, "build");
  if (!method) return {};
  const std::vector<ArgValue> args = source.build_args.value_or(std::vector<ArgValue>{});
  walk_build(b, *method, args, {}, ScopeKind::Register, 0, 0);

  struct Interval {
    U128 start = 0;
    U128 end = 0;
    std::size_t field = 0;
  };
  std::vector<Interval> intervals;
  const bool width_known = source.n_bits.is_number();
  const U128 width = width_known ? source.n_bits.number : 0;
  for (std::size_t i = 0; i < b.fields.size(); ++i) {
    ModelField& f = b.fields[i];
    // A field of unknown size or position stays in the result but takes no part in the width and
    // overlap checks.
    if (!f.size || !f.lsb_pos) continue;
    if (*f.size == 0) {
      f.notes.emplace_back("zero width");
      continue;
    }
    // Intervals are half open, so lsb 4 and size 4 end at 8 and a field starting at 8 only touches
    // it.
    const auto end = wide::checked_add(*f.lsb_pos, *f.size);
    if (!end) {
      f.notes.emplace_back("beyond the register's width");
      continue;
    }
    // Such a field still enters the overlap check. In a 32-bit register, lsb 28 with size 8 ends
    // at 36 and gets the note; an end of exactly 32 fits.
    if (width_known && *end > width) f.notes.emplace_back("beyond the register's width");
    intervals.push_back({*f.lsb_pos, *end, i});
  }
  std::sort(intervals.begin(), intervals.end(), [](const Interval& a, const Interval& c) {
    if (a.start != c.start) return a.start < c.start;
    if (a.end != c.end) return a.end < c.end;
    return a.field < c.field;
  });
  std::vector<bool> marked(b.fields.size(), false);
  U128 greatest = 0;
  for (std::size_t i = 0; i < intervals.size(); ++i) {
    // `greatest` is the furthest end so far, not the previous one. For [0,16), [2,4), [8,12) the
    // third starts after the second ends, yet 8 < 16 marks it.
    const bool after_earlier = i > 0 && intervals[i].start < greatest;
    // Sorted by start, the next interval is enough to test: if it begins at or after this end, so
    // do all later ones.
    const bool before_next = i + 1 < intervals.size() && intervals[i + 1].start < intervals[i].end;
    if (after_earlier || before_next) marked[intervals[i].field] = true;
    greatest = i == 0 ? intervals[i].end : std::max(greatest, intervals[i].end);
  }
  // Marks are collected first so that a field with several overlaps gets the note once.
  for (std::size_t i = 0; i < b.fields.size(); ++i)
    if (marked[i]) b.fields[i].notes.emplace_back("overlaps another field");
  return std::move(b.fields);
}

}  // namespace zandrel::registers
