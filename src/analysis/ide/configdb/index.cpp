// The index of the `uvm_config_db` set and get calls of a snapshot: found in
// each file's tokens, placed in their method and class through the syntax
// tree, their type parameter resolved, kept in the snapshot's shared cell.
#include <algorithm>
#include <atomic>

#include <boost/unordered/unordered_flat_set.hpp>

#include "analysis/ide/configdb/configdb.h"
#include "analysis/ide/views/views.h"
#include "analysis/resolve/session.h"

namespace zandrel::configdb {
namespace {

// At most this many methods starting before a call are tried, innermost
// first, for the one whose body holds it.
constexpr std::size_t kConfigdbMethodLookBack = 64;

// The source offsets of a function or task with its item in the syntax tree, kept in a flat list
// so that calls can be placed by search and not by a walk of the tree.
struct ConfigdbMethodEntry {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  ast::ItemId item = 0;
};

// A snapshot without a flag cannot be cancelled. The relaxed load is enough because the flag is
// read alone and no other data is read on the strength of it.
bool configdb_cancelled(const world::World& world) {
  return world.cancel && world.cancel->load(std::memory_order_relaxed);
}

// Codes come from escapes: two hex digits reach 0xFF and three octal digits 0777 = 0x1FF, so no
// four-byte form is needed. A code from 0x80 up becomes a UTF-8 sequence, not one raw byte: \xE9
// gives 0xC3 0xA9.
void configdb_append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Gives -1 for a character that is no hex digit; the escape loop stops on the negative value.
int configdb_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool configdb_is_octal(char c) { return c >= '0' && c <= '7'; }

// Goes by the exact shape of the argument's tokens. `uvm_root::get()` is five tokens and `this` is
// one; a longer expression such as `this.parent`, or a missing argument, is `Other`.
ConfigContext configdb_context_of(std::span<const lexer::Token> tokens) {
  if (tokens.size() == 5 && tokens[0].text == "uvm_root" && ide::is_punct(tokens[1], "::") &&
      (tokens[2].text == "get" || tokens[2].text == "get_inst") && ide::is_punct(tokens[3], "(") &&
      tokens[4].kind == lexer::TokenKind::Punct && tokens[4].text.size() == 1)
    return tokens[4].text == ")" ? ConfigContext::Root : ConfigContext::Other;
  if (tokens.size() == 1) {
    const lexer::Token& t = tokens[0];
    if (t.kind == lexer::TokenKind::Keyword && t.text == "this") return ConfigContext::This;
    if (t.kind == lexer::TokenKind::Keyword && t.text == "null") return ConfigContext::Root;
    if (t.kind != lexer::TokenKind::Keyword && t.text == "uvm_top") return ConfigContext::Root;
  }
  return ConfigContext::Other;
}

// The slot's positions count from the start of the file's tokens, so `tokens` must be the same
// span the arguments were split from. A missing slot gives an empty span, which callers handle by
// its size.
std::span<const lexer::Token> configdb_slot_tokens(std::span<const lexer::Token> tokens,
                                                   const std::optional<ide::ArgumentRange>& slot) {
  if (!slot) return {};
  return tokens.subspan(slot->first, slot->end - slot->first);
}

// Gives an empty type whenever the tokens cannot be settled. A built-in type is known by its
// joined text; a declared one by the key of its declaration and the text written after its name.
ConfigType configdb_type_of(const world::World& world, world::UnitId unit, std::span<const lexer::Token> t) {
  using lexer::TokenKind;
  const std::size_t n = t.size();
  if (n == 0) return {};
  std::size_t name = 0;
  std::string suffix;
  if (t[0].kind == TokenKind::Keyword && t[0].text == "virtual") {
    std::size_t j = 1;
    if (j < n && t[j].kind == TokenKind::Keyword && t[j].text == "interface") ++j;
    if (j >= n || t[j].kind != TokenKind::Ident) return {};
    // Moves `j` to the last name of a scoped path: in `virtual pkg::bus_if` it goes from 1 to 3,
    // so the interface is resolved and not the package.
    while (j + 1 < n && ide::is_punct(t[j + 1], "::")) {
      j += 2;
      if (j >= n || t[j].kind != TokenKind::Ident) return {};
    }
    name = j;
    // What follows the name stays part of the identity: `virtual bus_if#(8)` has the suffix
    // "#(8)".
    suffix = type_key(t.subspan(j + 1));
  } else {
    // Keywords, numbers and range signs alone need no lookup: `logic [7:0]` becomes the key
    // "logic[7:0]".
    const bool builtin = std::all_of(t.begin(), t.end(), [](const lexer::Token& tok) {
      return tok.kind == TokenKind::Keyword || tok.kind == TokenKind::Number ||
             ide::is_punct(tok, "[") || ide::is_punct(tok, "]") || ide::is_punct(tok, ":") ||
             ide::is_punct(tok, "-");
    });
    if (builtin) return {ConfigType::Builtin{type_key(t)}};
    // Finds the parameter list, so that names inside it are not taken for the type. In
    // `pkg::item#(int)` it stops at 3, the last name before it is token 2, and the suffix is
    // "#(int)".
    std::size_t h = 0;
    while (h < n && !ide::is_punct(t[h], "#")) ++h;
    if (h == 0) return {};
    std::optional<std::size_t> last_ident;
    for (std::size_t k = 0; k < h; ++k)
      if (t[k].kind == TokenKind::Ident) last_ident = k;
    if (!last_ident) return {};
    name = *last_ident;
    suffix = type_key(t.subspan(h));
  }
  const std::optional<world::ItemRef> ref = views::resolve_reference_at(world, unit, t[name].span);
  if (!ref) return {};
  // The typedef is followed so that an alias and the type it stands for reach the same
  // declaration.
  const std::optional<world::ItemRef> target = resolve::follow_typedef(world, ref->unit, ref->item);
  if (!target) return {};
  // A type parameter stands for different types in different specializations, so it gets no
  // identity here.
  if (world::item(world, target->unit, target->item).kind == ast::ItemKind::TypeParameter) return {};
  const world::ItemRef proto = resolve::prototype_of(world, target->unit, target->item);
  return {ConfigType::Declared{std::move(suffix), resolve::declaration_key(world, proto.unit, proto.item)}};
}

// Climbs the parents of the method to the nearest class. The unit must have a syntax tree; the
// scan meets this, as it lists methods just when there is one.
std::optional<world::ItemRef> configdb_class_of_method(const world::World& world, world::UnitId unit,
                                                       ast::ItemId method) {
  const ast::Ast& tree = *world::unit(world, unit).ast;
  ast::ItemId at = tree.items[method].parent;
  while (at != ast::kNoItem) {
    const ast::Item& parent = tree.items[at];
    if (parent.kind == ast::ItemKind::Class) return world::ItemRef{unit, at};
    // A module or similar scope ends the climb, and so does the top of the tree.
    // `class_of_method_body` is then asked, for a body that is not nested in its class.
    if (resolve::is_design_element_kind(parent.kind)) break;
    at = parent.parent;
  }
  return resolve::class_of_method_body(world, unit, method);
}

// The calls of one file as one unit reads it, appended to `out`.
void configdb_scan_file(const world::World& world, world::UnitId unit_id, FileId file,
                        std::span<const lexer::Token> tokens, std::vector<ConfigDbCall>& out) {
  const world::Unit& unit = world::unit(world, unit_id);
  std::vector<Span> inactive;
  // The unit's ranges cover several files, and offsets mean something just within one file.
  for (const Span& s : unit.inactive_ranges)
    if (s.file == file) inactive.push_back(s);
  std::vector<ConfigdbMethodEntry> methods;
  // Without a syntax tree the list stays empty. The calls are still indexed, but without a method
  // or class.
  if (unit.ast) {
    const auto& items = unit.ast->items;
    for (std::size_t k = 0; k < items.size(); ++k) {
      const ast::Item& it = items[k];
      if ((it.kind == ast::ItemKind::Function || it.kind == ast::ItemKind::Task) && it.span.file == file)
        methods.push_back({it.span.start, it.span.end, static_cast<ast::ItemId>(k)});
    }
    // The search by start offset below needs this order.
    std::stable_sort(methods.begin(), methods.end(),
                     [](const ConfigdbMethodEntry& a, const ConfigdbMethodEntry& b) { return a.start < b.start; });
  }

  std::size_t i = 0;
  while (i < tokens.size()) {
    if (tokens[i].kind != lexer::TokenKind::Ident || tokens[i].text != "uvm_config_db") {
      ++i;
      continue;
    }
    // Equal ends make an empty type span, which is what a call without "#(...)" keeps.
    std::size_t first_type = i + 1;
    std::size_t end_type = i + 1;
    std::size_t p = i + 1;
    if (i + 2 < tokens.size() && ide::is_punct(tokens[i + 1], "#") && ide::is_punct(tokens[i + 2], "(")) {
      p = ide::skip_brackets(tokens, i + 2);
      first_type = i + 3;
      // In `uvm_config_db#(int)::set(` from token 0, `p` is 5 and the type is tokens 3 to 4, end
      // excluded. The max keeps the unsigned length from wrapping when the list breaks off: with
      // `p` at 3 the end would be 2, before the start.
      end_type = std::max(first_type, p - 1);
    }
    if (p + 2 >= tokens.size() || !ide::is_punct(tokens[p], "::") || !ide::is_punct(tokens[p + 2], "(") ||
        (tokens[p + 1].text != "set" && tokens[p + 1].text != "get")) {
      // No set or get call follows, as in a typedef of the class; the scan goes on behind the type
      // parameter.
      i = p;
      continue;
    }
    const lexer::Token& op = tokens[p + 1];
    const ide::ArgumentSplit split = ide::split_arguments(tokens, p + 2);
    // Taking the larger value keeps the scan from going back before the "::" whatever the split
    // gives.
    const std::size_t next = std::max(split.next, p);
    // The file's tokens include text that this unit's conditional directives leave out. A call
    // whose set/get word lies in such a range is not recorded.
    const bool dropped = std::any_of(inactive.begin(), inactive.end(), [&](const Span& r) {
      return r.start <= op.span.start && op.span.end <= r.end;
    });
    if (!dropped) {
      ConfigDbCall call;
      const auto type_tokens = tokens.subspan(first_type, end_type - first_type);
      call.type_text = views::tokens_text(type_tokens);
      call.op = op.text == "set" ? ConfigDbOp::Set : ConfigDbOp::Get;
      call.op_span = op.span;
      // Runs from the class name to the last token the split consumed. The max makes the class
      // name itself the least possible end, so the subtraction cannot fall below it.
      call.call_span = Span{tokens[i].span.file, tokens[i].span.start,
                            tokens[std::max(split.next, i + 1) - 1].span.end};
      const ConfigArguments slots = assign_arguments(tokens, split.arguments);
      call.context = configdb_context_of(configdb_slot_tokens(tokens, slots[kCntxt]));
      const auto inst = configdb_slot_tokens(tokens, slots[kInstName]);
      // A literal must be the whole argument. A concatenation has more tokens and leaves the name
      // unset, which marks it as computed.
      if (inst.size() == 1) call.instance_name = string_literal(inst[0]);
      const auto field = configdb_slot_tokens(tokens, slots[kFieldName]);
      if (field.size() == 1) {
        call.field_name = string_literal(field[0]);
        // Set for a string even when `string_literal` refused its escapes, so the cursor can still
        // find the call there.
        if (field[0].kind == lexer::TokenKind::String) call.field_span = field[0].span;
      }
      call.type = configdb_type_of(world, unit_id, type_tokens);

      const std::uint32_t offset = op.span.start;
      const auto upto = std::partition_point(methods.begin(), methods.end(), [&](const ConfigdbMethodEntry& m) {
        return m.start <= offset;
      });
      // The number of methods starting at or before the call, so `methods[count - 1]` is the
      // nearest one. With methods at 100 to 400 and 150 to 200 and a call at 300, the second is
      // tried first, ends too early, and the first is taken.
      std::size_t count = static_cast<std::size_t>(upto - methods.begin());
      for (std::size_t steps = 0; count > 0 && steps < kConfigdbMethodLookBack; ++steps, --count) {
        const ConfigdbMethodEntry& m = methods[count - 1];
        if (m.end < offset) continue;
        call.method = std::string(world::item(world, unit_id, m.item).name.view());
        call.enclosing_class = configdb_class_of_method(world, unit_id, m.item);
        break;
      }
      out.push_back(std::move(call));
    }
    // Reached for dropped calls too, so their arguments are passed over in the same way.
    i = next;
  }
}

// Whether the unit `current` is where `file` is scanned.
bool configdb_scans_here(const world::World& world, world::UnitId current, const world::Unit& unit, FileId file) {
  // A file can be read by several units. A chosen unit that is present settles the matter, even if
  // it is a library unit.
  if (world.contexts) {
    const auto chosen = world.contexts->chosen.find(file);
    if (chosen != world.contexts->chosen.end() && world::present_unit(world, chosen->second) != nullptr)
      return chosen->second == current;
  }
  // With no usable choice a library unit does not scan, and the first other unit that reads the
  // file does.
  return !unit.library;
}

// A fresh index; `cancelled` tells whether the walk was cut short.
std::shared_ptr<const ConfigDbIndex> configdb_build(const world::World& world, bool& cancelled) {
  auto index = std::make_shared<ConfigDbIndex>();
  boost::unordered_flat_set<FileId, ast::IdHash> scanned;
  cancelled = false;
  for (world::UnitId id = 0; id < world.units.size(); ++id) {
    const world::SharedUnit& slot = world.units[id];
    // Empty slots and the built-in unit have no user calls to offer.
    if (!slot || slot->kind == world::UnitKind::BuiltIn) continue;
    if (configdb_cancelled(world)) {
      cancelled = true;
      break;
    }
    for (const FileId file : slot->read_files) {
      if (scanned.contains(file) || !configdb_scans_here(world, id, *slot, file)) continue;
      // Marked after the test of the unit, so a file refused for one unit stays open to a later
      // one. Without the set, a header read by many units would be indexed many times.
      scanned.insert(file);
      const world::SharedSourceFile source = world::source_file(world, file);
      // A plain text search spares the tokens of files that do not mention the class.
      if (!source || !source->text || source->text->find("uvm_config_db") == std::string::npos) continue;
      const vfs::TokenList tokens = world::file_tokens(world, file);
      if (!tokens) continue;
      configdb_scan_file(world, id, file, *tokens, index->calls);
    }
  }
  // The lists hold positions in `calls` and are filled after the walk in rising order. Nothing may
  // reorder `calls` afterwards, or they would point at other calls.
  for (std::uint32_t k = 0; k < index->calls.size(); ++k) {
    const ConfigDbCall& call = index->calls[k];
    if (call.field_name)
      index->by_field[*call.field_name].push_back(k);
    else
      index->unnamed.push_back(k);
    index->by_file[call.op_span.file].push_back(k);
  }
  // Asked once more because the flag may have been raised after the last check in the loop, while
  // files were being read.
  if (configdb_cancelled(world)) cancelled = true;
  return index;
}

}  // namespace

std::shared_ptr<const ConfigDbIndex> calls(const world::World& world) {
  if (world.config_db_calls)
    if (std::shared_ptr<const ConfigDbIndex> stored = world.config_db_calls->get()) return stored;
  bool cancelled = false;
  std::shared_ptr<const ConfigDbIndex> built = configdb_build(world, cancelled);
  // An index cut short must not be stored, or later requests would read it as complete. The
  // present caller still receives it, with whatever was found.
  if (!cancelled && world.config_db_calls) world.config_db_calls->offer(built);
  return built;
}

std::vector<std::uint32_t> candidates(const ConfigDbIndex& index, std::optional<std::string_view> field) {
  std::vector<std::uint32_t> out;
  // No known name means that no call can be ruled out, so all positions are given.
  if (!field) {
    out.resize(index.calls.size());
    for (std::uint32_t k = 0; k < out.size(); ++k) out[k] = k;
    return out;
  }
  if (const auto it = index.by_field.find(*field); it != index.by_field.end()) out = it->second;
  // A computed name might equal the field at run time, so these calls join even when the name
  // itself is not found. They go at the end: {2, 5} with the unnamed {3} gives 2, 5, 3, which is
  // not sorted.
  out.insert(out.end(), index.unnamed.begin(), index.unnamed.end());
  return out;
}

// Gives the first call of the file, in scan order, whose set/get word or field string covers the
// offset, both ends included. Other parts of a call do not count.
std::optional<std::uint32_t> call_at(const ConfigDbIndex& index, FileId file, std::uint32_t offset) {
  const auto it = index.by_file.find(file);
  if (it == index.by_file.end()) return std::nullopt;
  const auto covers = [offset](const Span& s) { return s.start <= offset && offset <= s.end; };
  for (const std::uint32_t k : it->second) {
    const ConfigDbCall& call = index.calls[k];
    if (covers(call.op_span) || (call.field_span && covers(*call.field_span))) return k;
  }
  return std::nullopt;
}

std::optional<std::string> string_literal(const lexer::Token& token) {
  const std::string_view text = token.text.view();
  // The size test is needed because a lone quote is both the first and the last character.
  if (token.kind != lexer::TokenKind::String || text.size() < 2 || text.front() != '"' || text.back() != '"')
    return std::nullopt;
  const std::string_view body = text.substr(1, text.size() - 2);
  std::string out;
  out.reserve(body.size());
  // The header has no step; each branch moves `k` on itself.
  for (std::size_t k = 0; k < body.size();) {
    const char c = body[k];
    if (c != '\\') {
      out.push_back(c);
      ++k;
      continue;
    }
    if (k + 1 >= body.size()) return std::nullopt;
    const char e = body[k + 1];
    // Steps over the backslash and the letter, so the cases below read what comes after the
    // escape.
    k += 2;
    switch (e) {
      case 'n': out.push_back('\n'); continue;
      case 't': out.push_back('\t'); continue;
      case 'v': out.push_back('\v'); continue;
      case 'f': out.push_back('\f'); continue;
      case 'a': out.push_back('\a'); continue;
      case '\\': out.push_back('\\'); continue;
      case '"': out.push_back('"'); continue;
      // A backslash before a line break joins the lines and adds nothing to the value.
      case '\n': continue;
      case '\r':
        // Takes a carriage return and line feed as one line break.
        if (k < body.size() && body[k] == '\n') ++k;
        continue;
      case 'x': {
        std::uint32_t code = 0;
        std::size_t digits = 0;
        // Stops after two digits: \x41B is the code 0x41, "A", followed by a plain "B".
        while (digits < 2 && k < body.size() && configdb_hex_digit(body[k]) >= 0) {
          code = code * 16 + static_cast<std::uint32_t>(configdb_hex_digit(body[k]));
          ++k;
          ++digits;
        }
        if (digits == 0) return std::nullopt;
        configdb_append_utf8(out, code);
        continue;
      }
      default:
        break;
    }
    // An escape not known here makes the whole literal unreadable. Callers then treat the name as
    // computed instead of matching on a guess.
    if (!configdb_is_octal(e)) return std::nullopt;
    std::uint32_t code = static_cast<std::uint32_t>(e - '0');
    // The digit already read counts as the first of at most three: \101 goes 1, 8, 65 and gives
    // "A".
    for (std::size_t digits = 1; digits < 3 && k < body.size() && configdb_is_octal(body[k]); ++digits, ++k)
      code = code * 8 + static_cast<std::uint32_t>(body[k] - '0');
    configdb_append_utf8(out, code);
  }
  return out;
}

// Joins the tokens without spaces, so layout does not matter. A sign word that repeats the type's
// default is dropped: `int signed` gives "int" and `bit unsigned [3:0]` gives "bit[3:0]", while
// `int unsigned` keeps its word.
std::string type_key(std::span<const lexer::Token> tokens) {
  // The size is no valid position, so by default nothing is dropped.
  std::size_t dropped = tokens.size();
  if (tokens.size() >= 2) {
    const std::string_view first = tokens[0].text.view();
    const std::string_view second = tokens[1].text.view();
    const bool signed_int = (first == "int" || first == "byte" || first == "shortint" || first == "longint" ||
                             first == "integer") &&
                            second == "signed";
    const bool unsigned_bit = (first == "bit" || first == "reg" || first == "logic") && second == "unsigned";
    if (signed_int || unsigned_bit) dropped = 1;
  }
  std::string key;
  for (std::size_t k = 0; k < tokens.size(); ++k)
    if (k != dropped) key += tokens[k].text.view();
  return key;
}

// Puts each argument into its slot, by name for `.name(value)` and by position otherwise. Slots
// that get no argument stay unset.
ConfigArguments assign_arguments(std::span<const lexer::Token> tokens, std::span<const ide::ArgumentRange> arguments) {
  ConfigArguments slots;
  for (std::size_t k = 0; k < arguments.size(); ++k) {
    const ide::ArgumentRange& arg = arguments[k];
    const std::size_t length = arg.end - arg.first;
    // The length is tested first because the tokens after it must exist. Four tokens, as in
    // `.value()`, are enough and give an empty range.
    if (length > 3 && ide::is_punct(tokens[arg.first], ".") && ide::is_punct(tokens[arg.first + 2], "(") &&
        ide::is_punct(tokens[arg.end - 1], ")")) {
      const std::string_view name = tokens[arg.first + 1].text.view();
      // Cuts off the dot, the name and both parentheses: an argument from 10 to 15 has its value
      // from 13 to 14.
      const ide::ArgumentRange value{arg.first + 3, arg.end - 1};
      if (name == "cntxt") slots[kCntxt] = value;
      else if (name == "inst_name") slots[kInstName] = value;
      else if (name == "field_name") slots[kFieldName] = value;
      else if (name == "value") slots[kValue] = value;
      // An unknown name is passed over here, so that it does not land in a slot by its position.
      continue;
    }
    // The position is used as the slot itself, so the slot constants must follow the order of the
    // call's parameters. Arguments after the fourth are ignored.
    if (k <= 3) slots[k] = arg;
  }
  return slots;
}

}  // namespace zandrel::configdb
