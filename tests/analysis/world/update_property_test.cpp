// Incremental analysis agrees with a full build: random edits of a small
// project (defines added, moved, changed and removed, conditional blocks,
// renamed and new design elements, library files appearing and vanishing,
// syntax errors, an open document outside the build), each followed by an
// update of the previous snapshot and by a full build of the same texts. The
// two snapshots must hold the same tokens for every file read, and, for
// every unit (matched by kind, invocation, root and library position), the
// same problems, items, references, macro tables, macro references and
// files, and the same global indexes, and every method prototype must find
// its body at the same place. Every macro definition that a snapshot refers
// to must be one that its own units or define tables made.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <tuple>

#include "analysis/resolve/session.h"
#include "analysis/world/update.h"

namespace zandrel::world {
namespace {

using project::BuildInvocation;

// ---- Describing a snapshot in comparable terms ----

struct UnitKey {
  int kind = 0;
  std::int64_t invocation = 0;
  std::string root;
  std::int64_t library_position = -1;
  auto operator<=>(const UnitKey&) const = default;
};

std::string show(const UnitKey& k) {
  std::ostringstream out;
  out << "unit(kind " << k.kind << ", inv " << k.invocation << ", " << k.root << ", lib " << k.library_position
      << ")";
  return out.str();
}

std::map<UnitId, UnitKey> unit_keys(const World& w) {
  std::map<UnitId, UnitKey> keys;
  std::map<UnitId, std::int64_t> positions;
  for (std::size_t i = 0; i < w.library_units->size(); ++i) positions[(*w.library_units)[i]] = std::int64_t(i);
  for (const SharedUnit& u : w.units) {
    if (!u) continue;
    UnitKey k{static_cast<int>(u->kind), u->invocation, *u->root_path, -1};
    if (auto it = positions.find(u->id); it != positions.end()) k.library_position = it->second;
    keys[u->id] = k;
  }
  return keys;
}

std::string show_def(const MacroDefPtr& d) {
  if (!d) return "undefined";
  std::ostringstream out;
  out << d->name.view() << "=" << d->text << "@" << d->site.file << ":" << d->site.start << "-" << d->site.end;
  if (d->params) {
    out << "(";
    for (const MacroParam& p : *d->params) out << p.name.view() << ",";
    out << ")";
  }
  out << "[";
  for (const lexer::Token& t : d->body) out << t.view() << " ";
  out << "]";
  return out.str();
}

std::string show_table(const MacroTable& t) {
  std::vector<std::string> defs;
  for (const MacroDefPtr& d : macro_table::definitions(t)) defs.push_back(show_def(d));
  std::sort(defs.begin(), defs.end());
  std::ostringstream out;
  out << t.size << "{";
  for (const std::string& d : defs) out << d << "; ";
  out << "}";
  return out.str();
}

std::string show_span(const Span& s) {
  return std::to_string(s.file) + ":" + std::to_string(s.start) + "-" + std::to_string(s.end);
}

std::string show_item(const ast::Item& it) {
  std::ostringstream out;
  out << static_cast<int>(it.kind) << " " << it.name.view() << " flags " << it.flags << " parent " << it.parent
      << " span " << show_span(it.span) << " name " << show_span(it.name_span) << " value '" << it.value_text().view()
      << "' dir " << static_cast<int>(it.direction) << " qual " << it.qualifier();
  if (it.declared_type)
    out << " type '" << it.declared_type->text.view() << "' " << it.declared_type->reference << "/"
        << it.declared_type->inline_type;
  if (it.base()) out << " base '" << it.base()->text.view() << "'";
  for (const ast::TypeRef& b : it.extra_bases()) out << " also '" << b.text.view() << "'";
  out << " children";
  for (ast::ItemId c : it.children) out << " " << c;
  for (const ast::Import& i : it.imports()) out << " import " << i.package.view() << "::" << (i.member ? i.member->view() : "*");
  for (const ast::Import& i : it.exports()) out << " export " << i.package.view() << "::" << (i.member ? i.member->view() : "*");
  return out.str();
}

std::string show_reference(const ast::ReferencePath& r) {
  std::ostringstream out;
  out << "ctx " << r.context << " owner " << r.owner << " scope " << r.scope << ":";
  for (const ast::Segment& s : r.segments)
    out << " " << s.text.view() << "@" << show_span(s.span) << "/" << int(s.selects) << int(s.separator) << s.called
        << s.from_macro;
  return out.str();
}

// Everything of one unit that must not depend on how the snapshot was made,
// as lines of text (so that a failure shows the first difference).
std::vector<std::string> describe_unit(const Unit& u) {
  std::vector<std::string> out;
  out.push_back("incoming " + show_table(u.incoming_macros));
  out.push_back("outgoing " + show_table(u.outgoing_macros));
  for (const Problem& p : u.problems) out.push_back("pp problem " + std::string(p.code) + " " + p.message + " " + show_span(p.span));
  for (const Problem& p : u.ast->problems)
    out.push_back("parse problem " + std::string(p.code) + " " + p.message + " " + show_span(p.span));
  for (std::size_t i = 0; i < u.ast->items.size(); ++i) out.push_back("item " + std::to_string(i) + " " + show_item(u.ast->items[i]));
  for (const ast::ReferencePath& r : u.ast->references) out.push_back("ref " + show_reference(r));
  for (const ast::BindTarget& b : u.ast->bind_targets) out.push_back("bind " + std::string(b.target.view()) + " " + std::to_string(b.instance));
  for (const preproc::MacroUse& m : u.macro_uses)
    out.push_back("use " + std::string(m.name.view()) + " " + show_span(m.span) + " " + show_span(m.use_span) + " -> " +
                  show_def(m.definition));
  for (const preproc::MacroRef& m : u.definition_refs)
    out.push_back("names " + std::string(m.name.view()) + " " + show_span(m.span) + " -> " + show_def(m.definition));
  for (const MacroDefPtr& d : u.macro_defs) out.push_back("defines " + show_def(d));
  for (const SmallStr& n : u.nested_macro_names) out.push_back("nested " + std::string(n.view()));
  for (FileId f : u.read_files) out.push_back("reads " + std::to_string(f));
  for (const Span& s : u.inactive_ranges) out.push_back("inactive " + show_span(s));
  for (const preproc::Include& inc : u.includes)
    out.push_back("include " + inc.name + " " + (inc.file ? std::to_string(*inc.file) : "-") + " " + show_span(inc.span) +
                  (inc.entered ? " entered" : ""));
  std::map<FileId, std::string> texts;
  for (const auto& [file, source] : *u.sources) texts[file] = source->text ? *source->text : "<none>";
  for (const auto& [file, text] : texts) out.push_back("source " + std::to_string(file) + " " + text);
  std::map<FileId, std::string> index;
  for (const auto& [file, fi] : *u.file_index) {
    std::ostringstream s;
    for (const RefSite& site : fi.sites) s << show_span(site.span_in(file)) << "/" << site.reference << "." << site.segment() << " ";
    s << "| named";
    for (ast::ItemId i : fi.named) s << " " << i;
    s << " | scopes";
    for (ast::ItemId i : fi.scopes) s << " " << i;
    index[file] = s.str();
  }
  for (const auto& [file, text] : index) out.push_back("file index " + std::to_string(file) + " " + text);
  return out;
}

// The order of units that does not depend on slots: the built-in unit,
// build units in compile order, library units in the order found, ad-hoc
// units by root. Lists that an index keeps in slot order are compared in
// this order (an update may give a library unit a slot after an ad-hoc one).
using Canonical = std::tuple<int, std::int64_t, std::string>;
std::map<UnitId, Canonical> canonical_order(const World& w) {
  std::map<UnitId, Canonical> out;
  const auto keys = unit_keys(w);
  for (const auto& [id, k] : keys) {
    if (k.kind == static_cast<int>(UnitKind::BuiltIn)) out[id] = {0, 0, ""};
    else if (k.library_position >= 0) out[id] = {2, k.library_position, ""};
    else if (k.kind == static_cast<int>(UnitKind::Build)) out[id] = {1, id, ""};
    else out[id] = {3, 0, k.root};
  }
  return out;
}

template <class T, class F>
void in_canonical_order(std::vector<T>& list, const std::map<UnitId, Canonical>& order, F unit_of) {
  std::stable_sort(list.begin(), list.end(),
                   [&](const T& a, const T& b) { return order.at(unit_of(a)) < order.at(unit_of(b)); });
}

std::vector<std::string> describe_indexes(const World& w) {
  const auto keys = unit_keys(w);
  const auto order = canonical_order(w);
  auto ref = [&](const ItemRef& r) { return show(keys.at(r.unit)) + "#" + std::to_string(r.item); };
  std::vector<std::string> out;
  auto map_lines = [&](const char* what, const ItemRefMap& map, bool slot_ordered) {
    std::vector<std::string> lines;
    for (const auto& [name, stored] : map) {
      std::vector<ItemRef> list = stored;
      if (slot_ordered) in_canonical_order(list, order, [](const ItemRef& r) { return r.unit; });
      std::string line = std::string(what) + " " + std::string(name.view()) + ":";
      for (const ItemRef& r : list) line += " " + ref(r);
      lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    out.insert(out.end(), lines.begin(), lines.end());
  };
  const GlobalIndexes& g = *w.indexes;
  map_lines("package", g.packages, false);
  map_lines("design element", g.design_elements, false);
  map_lines("unit scope", g.unit_scope_names, false);
  map_lines("bind", g.bind_instances, true);
  map_lines("subclass", g.subclasses, true);
  std::vector<UnitImport> imports = g.unit_imports;
  in_canonical_order(imports, order, [](const UnitImport& i) { return i.unit; });
  for (const UnitImport& i : imports)
    out.push_back("unit import " + std::string(i.package.view()) + "::" + (i.member ? std::string(i.member->view()) : "*") +
                  " inv " + std::to_string(i.invocation) + " " + show(keys.at(i.unit)));
  // A definition's unit: the unit that made it; define tables after all units.
  std::map<const MacroDef*, UnitId> maker;
  UnitId beyond = 0;
  for (const SharedUnit& u : w.units) {
    beyond = std::max<UnitId>(beyond, u ? u->id + 1 : 0);
    if (u)
      for (const MacroDefPtr& d : u->macro_defs) maker.emplace(d.get(), u->id);
  }
  auto def_order = order;
  def_order[beyond] = {9, 0, ""};
  std::vector<std::string> macros;
  for (const auto& [name, stored] : g.macros) {
    std::vector<MacroDefPtr> list = stored;
    in_canonical_order(list, def_order, [&](const MacroDefPtr& d) {
      auto it = maker.find(d.get());
      return it == maker.end() ? beyond : it->second;
    });
    std::string line = "macro " + std::string(name.view()) + ":";
    for (const MacroDefPtr& d : list) line += " " + show_def(d);
    macros.push_back(line);
  }
  std::sort(macros.begin(), macros.end());
  out.insert(out.end(), macros.begin(), macros.end());
  if (g.std_package) out.push_back("std " + ref(*g.std_package));
  std::map<FileId, std::string> readers;
  for (const auto& [file, stored] : *w.file_units) {
    std::vector<UnitId> ids = stored;
    in_canonical_order(ids, order, [](UnitId id) { return id; });
    std::string line;
    for (UnitId id : ids) line += " " + show(keys.at(id));
    readers[file] = line;
  }
  for (const auto& [file, line] : readers) out.push_back("file " + std::to_string(file) + " read by" + line);
  return out;
}

// Where each method prototype of each unit finds its out-of-block body.
std::vector<std::string> describe_bodies(const World& w) {
  const auto keys = unit_keys(w);
  std::vector<std::string> out;
  for (const SharedUnit& u : w.units) {
    if (!u || !u->ast || u->kind == UnitKind::BuiltIn) continue;
    const auto& items = u->ast->items;
    for (ast::ItemId id = 0; id < items.size(); ++id) {
      if ((items[id].flags & ast::ItemFlags::kPrototype) == 0) continue;
      const resolve::OptRef body = resolve::body_of_prototype(w, u->id, id);
      out.push_back(show(keys.at(u->id)) + " " + std::string(items[id].name.view()) + "@" +
                    show_span(items[id].name_span) + " body " +
                    (body ? show_span(item(w, body->unit, body->item).name_span) : std::string("none")));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Every definition that the snapshot's tables and references hold must be
// one of its own: made by one of its units or in a define table.
void expect_own_definitions(const World& w, const std::string& label) {
  boost::unordered_flat_set<const MacroDef*> own;
  for (const SharedUnit& u : w.units)
    if (u)
      for (const MacroDefPtr& d : u->macro_defs) own.insert(d.get());
  for (const MacroTable& t : w.project->define_tables)
    for (const MacroDefPtr& d : macro_table::definitions(t)) own.insert(d.get());
  for (const SharedUnit& u : w.units) {
    if (!u) continue;
    auto check = [&](const MacroDefPtr& d, const char* where) {
      if (d && !own.contains(d.get()))
        ADD_FAILURE() << label << ": " << *u->root_path << " " << where << " holds a foreign definition " << show_def(d);
    };
    for (const MacroDefPtr& d : macro_table::definitions(u->incoming_macros)) check(d, "incoming table");
    for (const MacroDefPtr& d : macro_table::definitions(u->outgoing_macros)) check(d, "outgoing table");
    for (const preproc::MacroUse& m : u->macro_uses) check(m.definition, "macro use");
    for (const preproc::MacroRef& m : u->definition_refs) check(m.definition, "definition reference");
  }
}

// Reports the first difference of two line lists.
bool same_lines(const std::vector<std::string>& a, const std::vector<std::string>& b, const std::string& label) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) {
      ADD_FAILURE() << label << " line " << i << "\n  update: " << a[i] << "\n  full:   " << b[i];
      return false;
    }
  if (a.size() != b.size()) {
    ADD_FAILURE() << label << ": " << a.size() << " lines after the update, " << b.size() << " in the full build; first extra: "
                  << (a.size() > b.size() ? a[n] : b[n]);
    return false;
  }
  return true;
}

bool agree(const World& incremental, const World& full, const std::string& label) {
  bool ok = true;
  const auto ka = unit_keys(incremental);
  const auto kb = unit_keys(full);
  std::map<UnitKey, UnitId> by_key_a, by_key_b;
  for (const auto& [id, k] : ka) by_key_a[k] = id;
  for (const auto& [id, k] : kb) by_key_b[k] = id;
  std::vector<std::string> keys_a, keys_b;
  for (const auto& [k, id] : by_key_a) keys_a.push_back(show(k));
  for (const auto& [k, id] : by_key_b) keys_b.push_back(show(k));
  if (!same_lines(keys_a, keys_b, label + " units")) return false;
  for (const auto& [k, id] : by_key_a) {
    const Unit& a = unit(incremental, id);
    const Unit& b = unit(full, by_key_b.at(k));
    EXPECT_EQ(a.id, id) << label;
    EXPECT_EQ(a.library, b.library) << label << " " << show(k);
    ok &= same_lines(describe_unit(a), describe_unit(b), label + " " + show(k));
  }
  ok &= same_lines(describe_indexes(incremental), describe_indexes(full), label + " indexes");
  ok &= same_lines(describe_bodies(incremental), describe_bodies(full), label + " method bodies");

  std::vector<FileId> files = compiled_files(incremental);
  std::vector<FileId> files_full = compiled_files(full);
  std::sort(files.begin(), files.end());
  std::sort(files_full.begin(), files_full.end());
  EXPECT_EQ(files, files_full) << label;
  for (FileId f : files) {
    auto ta = file_tokens(incremental, f);
    auto tb = file_tokens(full, f);
    if (!ta || !tb) {
      EXPECT_EQ(ta == nullptr, tb == nullptr) << label << " tokens of file " << f;
      continue;
    }
    std::vector<std::string> la, lb;
    for (const lexer::Token& t : *ta) la.push_back(std::string(t.view()) + " " + show_span(t.span) + " " + std::to_string(int(t.kind)) + " " + std::to_string(t.flags));
    for (const lexer::Token& t : *tb) lb.push_back(std::string(t.view()) + " " + show_span(t.span) + " " + std::to_string(int(t.kind)) + " " + std::to_string(t.flags));
    ok &= same_lines(la, lb, label + " tokens of file " + std::to_string(f));
  }
  expect_own_definitions(incremental, label + " (update)");
  expect_own_definitions(full, label + " (full build)");
  return ok;
}

// ---- The project and its edits ----

struct EditedProject {
  std::shared_ptr<vfs::Vfs> store = std::make_shared<vfs::Vfs>();
  std::map<std::string, std::string> texts;  // the current editor texts; absent: deleted
  std::shared_ptr<const LoadedProject> loaded;
  std::vector<std::string> open_outside = {"/ws/scratch.sv", "/ws/inc/extra.sv"};
  int version = 1;

  EditedProject() {
    set("/ws/inc/defs.svh",
        "`ifndef DEFS_SVH\n`define DEFS_SVH\n`define WIDTH 8\n`define ADD(a, b) ((a) + (b))\n`endif\n");
    set("/ws/pkg.sv",
        "`include \"defs.svh\"\npackage pkg;\n  typedef logic [`WIDTH-1:0] word_t;\n  class item;\n"
        "    rand word_t data;\n    function int twice(); return `ADD(data, data); endfunction\n  endclass\n"
        "endpackage\n");
    set("/ws/a.sv",
        "`define A_ON\nmodule a import pkg::*; (input logic clk);\n  word_t w;\n`ifdef A_ON\n  logic on;\n"
        "`endif\n  sub u_sub();\nendmodule\n");
    set("/ws/b.sv",
        "module b;\n`ifdef EXTRA\n  logic e;\n`endif\n  a u_a(.clk(1'b0));\n  initial $display(`ADD(1, 2));\n"
        "endmodule\n");
    set("/ws/c.sv", "`undef A_ON\nmodule c;\n  localparam int W = `WIDTH;\nendmodule\n");
    set("/ws/top.sv", "module top;\n  b u_b();\n  c u_c();\n  andcell u_cell();\nendmodule\n");
    set("/lib/sub.v", "module sub;\n  localparam int L = `WIDTH;\nendmodule\n");
    set("/v/cells.v", "module andcell;\nendmodule\nmodule orcell;\nendmodule\n");
    set("/other/x.sv", "`define X_ONLY 1\nmodule x;\n`ifdef WIDTH\n  logic bad;\n`endif\nendmodule\n");
    set("/other/y.sv", "module y;\n  logic [`X_ONLY:0] v;\nendmodule\n");
    set("/ws/scratch.sv", "module scratch;\n  logic [`WIDTH-1:0] s;\nendmodule\n");
    // Open outside the build, and reads the header that build units read.
    set("/ws/inc/extra.sv", "`include \"defs.svh\"\nmodule extra;\n  logic [`WIDTH:0] e;\nendmodule\n");

    project::Project p;
    p.root = "/ws";
    BuildInvocation main;
    main.files = {"/ws/pkg.sv", "/ws/a.sv", "/ws/b.sv", "/ws/c.sv", "/ws/top.sv"};
    main.include_dirs = {"/ws/inc"};
    main.library_dirs = {"/lib"};
    main.library_files = {"/v/cells.v"};
    BuildInvocation other;
    other.files = {"/other/x.sv", "/other/y.sv"};
    p.invocations = {main, other};
    loaded = std::make_shared<const LoadedProject>(build_define_tables("/ws", std::move(p), {}));
  }

  FileId set(const std::string& path, std::string text) {
    texts[path] = text;
    return store->set_text(path, std::make_shared<const std::string>(std::move(text)), ++version);
  }
  FileId remove(const std::string& path) {
    texts.erase(path);
    store->close(path);
    return store->file_id(path);
  }
};

// Offsets at the start of each line of a text (the end included).
std::vector<std::size_t> line_starts(const std::string& text) {
  std::vector<std::size_t> out{0};
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') out.push_back(i + 1);
  return out;
}

// One random edit; answers the files it touched.
std::vector<FileId> random_edit(EditedProject& p, std::mt19937& rng, std::string& what) {
  static const std::vector<std::string> kEditable = {"/ws/inc/defs.svh", "/ws/pkg.sv", "/ws/a.sv", "/ws/b.sv",
                                                     "/ws/c.sv", "/ws/top.sv", "/lib/sub.v", "/other/x.sv",
                                                     "/ws/scratch.sv", "/ws/inc/extra.sv"};
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  std::vector<std::string> present;
  for (const std::string& f : kEditable)
    if (p.texts.contains(f)) present.push_back(f);
  const std::string file = present[pick(present.size())];
  std::string text = p.texts[file];
  const auto starts = line_starts(text);
  const std::size_t at = starts[pick(starts.size())];
  auto insert = [&](const std::string& s) {
    text.insert(at, s);
    what = "insert '" + s + "' into " + file + " at " + std::to_string(at);
  };
  auto replace_first = [&](const std::string& from, const std::string& to) {
    const auto pos = text.find(from);
    if (pos == std::string::npos) return false;
    text.replace(pos, from.size(), to);
    what = "replace '" + from + "' by '" + to + "' in " + file;
    return true;
  };

  switch (pick(13)) {
    case 0:
      insert("\n");
      break;
    case 1:
      insert("`define M" + std::to_string(pick(3)) + " " + std::to_string(pick(2)) + "\n");
      break;
    case 2:
      insert("`undef M" + std::to_string(pick(3)) + "\n");
      break;
    case 3:
      if (!replace_first("`define WIDTH 8", "`define WIDTH 16") && !replace_first("`define WIDTH 16", "`define WIDTH 8"))
        insert("`define WIDTH 4\n");
      break;
    case 4: {
      // Remove a random line that holds a directive.
      std::vector<std::size_t> candidates;
      for (std::size_t i = 0; i + 1 < starts.size(); ++i)
        if (text.compare(starts[i], 1, "`") == 0) candidates.push_back(i);
      if (candidates.empty()) {
        insert("\n\n");
        break;
      }
      const std::size_t line = candidates[pick(candidates.size())];
      what = "remove line '" + text.substr(starts[line], starts[line + 1] - starts[line] - 1) + "' of " + file;
      text.erase(starts[line], starts[line + 1] - starts[line]);
      break;
    }
    case 5:
      insert(pick(2) ? "`define EXTRA\n" : "`ifdef EXTRA\nlogic e2;\n`endif\n");
      break;
    case 6:
      if (!replace_first("module c;", "module c2;") && !replace_first("module c2;", "module c;")) insert("\n");
      break;
    case 7: {
      // A new instantiation (sometimes of a design element only a library has).
      static const std::vector<std::string> kNames = {"sub", "orcell", "fifo", "ram", "a"};
      const std::string name = kNames[pick(kNames.size())];
      if (!replace_first("endmodule", "  " + name + " u_" + name + std::to_string(pick(100)) + "();\nendmodule"))
        insert("\n");
      break;
    }
    case 8: {
      // A library file appears or vanishes.
      static const std::vector<std::string> kLibrary = {"/lib/fifo.v", "/lib/ram.sv", "/lib/sub.v", "/v/cells.v"};
      const std::string lib = kLibrary[pick(kLibrary.size())];
      if (p.texts.contains(lib)) {
        what = "delete " + lib;
        return {p.remove(lib)};
      }
      what = "create " + lib;
      const std::string stem = lib.substr(lib.rfind('/') + 1, lib.rfind('.') - lib.rfind('/') - 1);
      const std::string body = stem == "cells" ? "module andcell;\nendmodule\nmodule orcell;\nendmodule\n"
                                               : "`define LIB_" + stem + "\nmodule " + stem + ";\n  sub s();\nendmodule\n";
      return {p.set(lib, body)};
    }
    case 9:
      insert(pick(2) ? "logic ;\n" : "module broken(\n");
      break;
    case 10:
      // (Not into the header itself: a self-including header tests the
      // preprocessor's include limits, not the update.)
      if (file == "/ws/inc/defs.svh")
        insert("\n");
      else
        insert("`include \"defs.svh\"\n");
      break;
    case 11:
      // The formals of a function-like macro: renamed, or dropped.
      if (!replace_first("`define ADD(a, b) ((a) + (b))", "`define ADD(a, c) ((a) + (b))") &&
          !replace_first("`define ADD(a, c) ((a) + (b))", "`define ADD ((a) + (b))") &&
          !replace_first("`define ADD ((a) + (b))", "`define ADD(a, b) ((a) + (b))"))
        insert("`define ADD(a, b) ((a) + (b))\n");
      break;
    default:
      // Move a define: remove and re-insert the same line elsewhere.
      if (auto pos = text.find("`define "); pos != std::string::npos) {
        const auto end = text.find('\n', pos);
        const std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos + 1);
        text.erase(pos, line.size());
        const auto again = line_starts(text);
        text.insert(again[pick(again.size())], line.back() == '\n' ? line : line + "\n");
        what = "move '" + line.substr(0, line.size() - 1) + "' within " + file;
      } else {
        insert("\n");
      }
      break;
  }
  return {p.set(file, text)};
}

std::vector<FileId> open_ids(EditedProject& p) {
  std::vector<FileId> out;
  for (const std::string& f : p.open_outside)
    if (p.texts.contains(f)) out.push_back(p.store->file_id(f));
  return out;
}

World synced(const World& w, EditedProject& p) {
  project::BuildProgress progress;
  auto s = sync_open_files(w, open_ids(p), progress);
  if (!s) ADD_FAILURE() << "an open-files pass that nothing cancels yields a snapshot";
  return s ? std::move(*s) : plain_copy(w);
}

TEST(UpdateMatchesFullBuild, RandomEditsOfASmallProject) {
  constexpr int kSeeds = 8;
  constexpr int kSteps = 12;
  for (int seed = 1; seed <= kSeeds; ++seed) {
    EditedProject p;
    std::mt19937 rng(static_cast<std::uint32_t>(seed));
    World current = synced(build_uncancellable(p.store, p.loaded), p);
    ASSERT_TRUE(agree(current, current, "seed " + std::to_string(seed) + " start"));
    // The fixture has what the edits are meant to reach: library units from
    // both kinds of library path, and an ad-hoc unit that reads a header of
    // the build.
    ASSERT_EQ(current.library_units->size(), 2u);
    const FileId header = p.store->file_id("/ws/inc/defs.svh");
    const auto& readers = units_reading_file(current, header);
    ASSERT_TRUE(std::any_of(readers.begin(), readers.end(),
                            [&](UnitId id) { return unit(current, id).kind == UnitKind::AdHoc; }));
    std::vector<std::string> history;
    for (int step = 0; step < kSteps; ++step) {
      std::vector<FileId> changed;
      const int edits = 1 + static_cast<int>(rng() % 2);
      for (int e = 0; e < edits; ++e) {
        std::string what;
        for (FileId f : random_edit(p, rng, what)) changed.push_back(f);
        history.push_back(what);
      }
      // Every other update reads the editor texts through an overlay taken
      // now, as the server's update worker does.
      current.overlay = step % 2 ? p.store->open_files() : nullptr;
      project::BuildProgress progress;
      std::optional<World> next = update(current, changed, progress);
      ASSERT_TRUE(next.has_value());
      World incremental = synced(*next, p);
      World full = synced(build_uncancellable(p.store, p.loaded), p);
      std::string label = "seed " + std::to_string(seed) + " step " + std::to_string(step) + " after:";
      for (const std::string& h : history) label += "\n    " + h;
      if (!agree(incremental, full, label)) FAIL() << "stopped at the first disagreement";
      current = std::move(incremental);
    }
  }
}

// A package that includes, in order, a map class, a model class whose
// methods are declared extern with their bodies after the class, and a
// sequence that calls them; edits insert lines, members and `ifdef`-wrapped
// regions into the first two files, one or both per update.
struct BodiesProject {
  std::shared_ptr<vfs::Vfs> store = std::make_shared<vfs::Vfs>();
  std::map<std::string, std::string> texts;
  std::shared_ptr<const LoadedProject> loaded;
  int version = 1;

  BodiesProject() {
    set("/ws/tb/mem_pkg.sv",
        "`define MEM_ADDR_W 16\n`define mem_info(MSG) $display(\"[mem] %s\", MSG)\npackage mem_pkg;\n"
        "  typedef bit [`MEM_ADDR_W-1:0] mem_addr_t;\n  `include \"mem_map.svh\"\n  `include \"mem_model.svh\"\n"
        "  `include \"mem_seq.svh\"\nendpackage : mem_pkg\n");
    set("/ws/tb/mem_map.svh",
        "class mem_map;\n  string name;\n  mem_addr_t base;\n  function new(string name);\n    this.name = name;\n"
        "  endfunction\n  function bit find(mem_addr_t addr);\n    return addr >= base;\n  endfunction\n"
        "  function string convert2string();\n    return name;\n  endfunction\nendclass : mem_map\n");
    set("/ws/tb/mem_model.svh",
        "class mem_model;\n  int unsigned size;\n  mem_map map;\n"
        "  extern virtual task write(input mem_addr_t offset, input int value, output bit ok);\n"
        "  extern function int unsigned get_size();\nendclass : mem_model\n\n"
        "task mem_model::write(input mem_addr_t offset, input int value, output bit ok);\n  ok = offset < size;\n"
        "  if (!ok) `mem_info(\"out of range\");\nendtask\n\n"
        "function int unsigned mem_model::get_size();\n  return size;\nendfunction\n");
    set("/ws/tb/mem_seq.svh",
        "class mem_seq;\n  mem_model mem;\n  task body();\n    bit ok;\n    mem.write(0, 1, ok);\n"
        "    if (mem.get_size() == 0) `mem_info(\"empty\");\n  endtask\nendclass : mem_seq\n");
    project::Project p;
    p.root = "/ws";
    BuildInvocation main;
    main.files = {"/ws/tb/mem_pkg.sv"};
    main.include_dirs = {"/ws/tb"};
    p.invocations = {main};
    loaded = std::make_shared<const LoadedProject>(build_define_tables("/ws", std::move(p), {}));
  }

  FileId set(const std::string& path, std::string text) {
    texts[path] = text;
    return store->set_text(path, std::make_shared<const std::string>(std::move(text)), ++version);
  }
};

// One edit of the map or the model file; answers the file it changed.
FileId bodies_edit(BodiesProject& p, std::mt19937& rng, std::string& what) {
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const std::string file = pick(2) ? "/ws/tb/mem_map.svh" : "/ws/tb/mem_model.svh";
  std::string text = p.texts[file];
  const auto starts = line_starts(text);
  const std::size_t line = pick(starts.size() - 1);
  const std::size_t at = starts[line];
  const std::size_t header = text.find(";\n") + 2;  // after the class header
  switch (pick(5)) {
    case 0:
      text.insert(at, "\n\n");
      what = "blank lines into " + file + " at " + std::to_string(at);
      break;
    case 1:
      text.insert(0, "int fuzz_v" + std::to_string(pick(1000)) + " = 1;\n");
      what = "a variable before the class of " + file;
      break;
    case 2:
      text.insert(header, "  typedef enum {S_IDLE, S_BUSY} state_e;\n  state_e state;\n  localparam int P = `MEM_ADDR_W;\n");
      what = "members at the top of the class of " + file;
      break;
    case 3: {
      // Wrap a run of whole lines in a conditional that is never defined.
      const std::size_t end = starts[std::min(line + 1 + pick(3), starts.size() - 1)];
      text.insert(end, "`endif\n");
      text.insert(at, "`ifdef FUZZ_OFF\n");
      what = "lines from offset " + std::to_string(at) + " of " + file + " wrapped in `ifdef";
      break;
    }
    default:
      text.insert(header, "  int unsigned hits_" + std::to_string(pick(1000)) + ";\n");
      what = "a member at the top of the class of " + file;
      break;
  }
  return p.set(file, text);
}

TEST(UpdateMatchesFullBuild, EditsAboveOutOfBlockBodiesOfAnIncludedClass) {
  constexpr int kSeeds = 12;
  constexpr int kSteps = 10;
  for (int seed = 1; seed <= kSeeds; ++seed) {
    BodiesProject p;
    std::mt19937 rng(static_cast<std::uint32_t>(seed));
    World current = build_uncancellable(p.store, p.loaded);
    std::vector<std::string> history;
    for (int step = 0; step < kSteps; ++step) {
      std::vector<FileId> changed;
      const int edits = 1 + static_cast<int>(rng() % 2);
      for (int e = 0; e < edits; ++e) {
        std::string what;
        changed.push_back(bodies_edit(p, rng, what));
        history.push_back(what);
      }
      project::BuildProgress progress;
      std::optional<World> next = update(current, changed, progress);
      ASSERT_TRUE(next.has_value());
      World full = build_uncancellable(p.store, p.loaded);
      std::string label = "seed " + std::to_string(seed) + " step " + std::to_string(step) + " after:";
      for (const std::string& h : history) label += "\n    " + h;
      if (!agree(*next, full, label)) FAIL() << "stopped at the first disagreement";
      // The bodies index places every body where the full build does.
      auto bodies = [](const World& w) {
        std::vector<std::string> out;
        for (const auto& [name, refs] : init_method_body_index(w)->bodies)
          for (const ItemRef& r : refs)
            out.push_back(std::string(name.view()) + "@" + show_span(item(w, r.unit, r.item).name_span));
        std::sort(out.begin(), out.end());
        return out;
      };
      EXPECT_EQ(bodies(*next), bodies(full)) << label;
      current = std::move(*next);
    }
  }
}

#ifdef ZANDREL_CORPORA

// The UVM 1.2 library cut short by a syntax error while three of its files
// are open in the editor: the open files fall into units of their own, and
// one of them holds an unfinished copy of a method body's header. The steps
// are an update fuzzer's find, reduced; each is an editor text, and each
// update starts from the snapshot the previous one made. The snapshot is
// compared with a full build once, after all four (each full build of the
// library is long, and the difference needs every step), whose open
// documents are given in another order.
TEST(UpdateMatchesFullBuild, AnOpenCopyOfABodyHeaderWhileTheUvmPackageIsCutShort) {
  const std::string root = std::string(ZANDREL_CORPORA) + "/uvm-1.2";
  const std::string src = root + "/src/";
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  // `text` with `insert` placed after the line where `anchor` ends.
  auto after_line = [](std::string text, std::string_view anchor, std::string_view insert) {
    const std::size_t at = text.find(anchor);
    EXPECT_NE(at, std::string::npos) << anchor;
    if (at != std::string::npos) text.insert(text.find('\n', at + anchor.size()) + 1, insert);
    return text;
  };
  auto store = std::make_shared<vfs::Vfs>();
  project::Project p;
  p.root = root;
  BuildInvocation main;
  main.files = {src + "uvm_pkg.sv"};
  main.include_dirs = {root + "/src"};
  p.invocations = {main};
  const auto loaded = std::make_shared<const LoadedProject>(build_define_tables(root, std::move(p), {}));

  const std::string mem = src + "reg/uvm_mem.svh", indirect = src + "reg/uvm_reg_indirect.svh",
                    phase = src + "base/uvm_phase.svh", seq = src + "reg/sequences/uvm_mem_access_seq.svh";
  std::string phase_text = read(phase);
  const std::string cut = "      m_state.name(), \"). The jump will not happen";
  ASSERT_NE(phase_text.find(cut), std::string::npos);
  phase_text.replace(phase_text.find(cut), 6, "      ( ");
  const std::vector<std::pair<std::string, std::string>> steps = {
      {mem, read(mem)},
      {indirect, after_line(read(indirect), "Cannot poke() an indirect data access register\");\n      status = UVM_NOT_OK;",
                            "// read\n\ntask uvm_mem::read(output uvm_status_e       status,\n"
                            "                   input  uvm_reg_addr_t     offset,\n"
                            "                   output uvm_reg_data_t     value,\n"
                            "                   input  uvm_path_e         path = UVM_DEFAULT_PATH,\n"
                            "                   input  uvm_reg_map        map = null,\n")},
      {phase, phase_text},
      {seq, after_line(after_line(read(seq), "class uvm_mem_single_access_seq", "  int fuzz_m278;\n"),
                       "\"NO_MEM_ACCESS_TEST\", 0) != null )\n         return;", "  localparam int FUZZ_P618 = `UVM_MEM_MAM__SV;\n")},
  };

  World current = build_uncancellable(store, loaded);
  std::vector<FileId> open;
  int version = 1;
  for (std::size_t step = 0; step < steps.size(); ++step) {
    const auto& [path, text] = steps[step];
    const FileId file = store->set_text(path, std::make_shared<const std::string>(text), ++version);
    open.push_back(file);
    project::BuildProgress progress;
    std::optional<World> next = update(current, std::vector<FileId>{file}, progress);
    ASSERT_TRUE(next.has_value());
    std::optional<World> incremental = sync_open_files(*next, open, progress);
    ASSERT_TRUE(incremental);
    current = std::move(*incremental);
  }
  {
    project::BuildProgress progress;
    // The documents in another order: which slot an open file's unit gets
    // must not change an answer.
    const std::vector<FileId> reopened(open.rbegin(), open.rend());
    std::optional<World> full = sync_open_files(build_uncancellable(store, loaded), reopened, progress);
    ASSERT_TRUE(full);
    if (!agree(current, *full, "after the four steps")) FAIL() << "stopped at the first disagreement";
  }
  // The last step found what the fuzzer saw: the package unit ends early in
  // the phase file, and the other open files are units of their own.
  for (const std::string& path : {mem, indirect, seq}) EXPECT_TRUE(has_adhoc_unit(current, *store->lookup(path))) << path;
  EXPECT_FALSE(has_adhoc_unit(current, *store->lookup(phase)));
}

#endif  // ZANDREL_CORPORA

}  // namespace
}  // namespace zandrel::world
