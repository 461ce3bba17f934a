#include "written_corpus.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "project/project.h"

namespace zandrel::bench {
namespace {

// The class tree of the library that the corpus's agents extend.
constexpr const char* kUvmStandIn = R"(// A stand-in of the UVM base classes for the benchmarks.
package uvm_pkg;
  class uvm_phase;
  endclass
  virtual class uvm_void;
  endclass
  virtual class uvm_object extends uvm_void;
    function new(string name = "");
    endfunction
    virtual function string get_type_name();
      return "uvm_object";
    endfunction
  endclass
  class uvm_transaction extends uvm_object;
  endclass
  class uvm_sequence_item extends uvm_transaction;
    virtual function string convert2string();
      return "";
    endfunction
  endclass
  virtual class uvm_sequence_base extends uvm_sequence_item;
    virtual task body();
    endtask
  endclass
  class uvm_sequence #(type REQ = uvm_sequence_item, type RSP = REQ) extends uvm_sequence_base;
    REQ req;
  endclass
  virtual class uvm_report_object extends uvm_object;
  endclass
  class uvm_component extends uvm_report_object;
    virtual function void build_phase(uvm_phase phase);
    endfunction
    virtual task run_phase(uvm_phase phase);
    endtask
  endclass
  class uvm_driver #(type REQ = uvm_sequence_item, type RSP = REQ) extends uvm_component;
  endclass
  class uvm_monitor extends uvm_component;
  endclass
  class uvm_agent extends uvm_component;
  endclass
  class uvm_env extends uvm_component;
  endclass
  class uvm_test extends uvm_component;
  endclass
endpackage
)";

// The map's key is the folder alone: a later call with the same folder gets the first corpus,
// whatever its min_lines or with_uvm. The returned reference stays valid as other folders are
// added, because std::map does not move its elements. The lock is held for the whole build, so a
// second thread waits for a finished corpus.
const WrittenCorpus& write_corpus(const std::string& folder, std::size_t min_lines, bool with_uvm) {
  static std::mutex lock;
  static std::map<std::string, WrittenCorpus> made;
  std::lock_guard guard(lock);
  auto [it, fresh] = made.try_emplace(folder);
  if (!fresh) return it->second;
  WrittenCorpus& out = it->second;
  out.root = (std::filesystem::temp_directory_path() / folder).string();
  std::error_code ec;
  // Clears what an earlier run left, so that stale files cannot mix with the new ones. A folder
  // that does not exist is no error here.
  std::filesystem::remove_all(out.root, ec);
  SyntheticOptions options;
  options.min_lines = min_lines;
  SyntheticProject generated = generate_project(options);
  if (with_uvm) {
    generated.files.insert(generated.files.begin(), SyntheticFile{"uvm/uvm_pkg.sv", kUvmStandIn});
    // The package's line must come ahead of the sources that use its classes. The searched text is
    // 10 characters long with its newline, so at + 10 is the start of the next line.
    const std::size_t at = generated.build_file.find("+incdir+.\n");
    if (at == std::string::npos) std::abort();
    generated.build_file.insert(at + 10, "uvm/uvm_pkg.sv\n");
  }
  if (!write_project(generated, out.root)) std::abort();
  // Moved only now, since write_project still needed the files.
  out.files = std::move(generated.files);
  project::BuildProgress progress;
  project::Project p = project::load_project(out.root, std::nullopt, {}, progress);
  if (p.invocations.empty()) std::abort();
  out.project = std::make_shared<const world::LoadedProject>(world::build_define_tables(out.root, std::move(p), {}));
  return out;
}

}  // namespace

const WrittenCorpus& written_corpus(const std::string& folder, std::size_t min_lines) {
  return write_corpus(folder, min_lines, false);
}

const WrittenCorpus& written_corpus_with_uvm(const std::string& folder) { return write_corpus(folder, 200000, true); }

// This map is separate from the one in write_corpus, so the two must not be given the same folder
// name: the later build would empty the folder of the earlier one.
const WrittenCorpus& written_uvm_testbench(const std::string& folder, std::size_t agents,
                                           const std::string& tb_extra) {
  static std::mutex lock;
  static std::map<std::string, WrittenCorpus> made;
  std::lock_guard guard(lock);
  auto [it, fresh] = made.try_emplace(folder);
  if (!fresh) return it->second;
  WrittenCorpus& out = it->second;
  out.root = (std::filesystem::temp_directory_path() / folder).string();
  std::error_code ec;
  std::filesystem::remove_all(out.root, ec);
  SyntheticProject generated = generate_uvm_testbench(agents);
  if (!tb_extra.empty()) {
    const auto tb = std::find_if(generated.files.begin(), generated.files.end(),
                                 [](const SyntheticFile& f) { return f.path == "tb/bench_tb_pkg.sv"; });
    if (tb == generated.files.end()) std::abort();
    // The last endpackage closes the package, so text put before it becomes its final
    // declarations.
    const std::size_t at = tb->text.rfind("endpackage");
    if (at == std::string::npos) std::abort();
    tb->text.insert(at, tb_extra);
  }
  // Works on a copy, as write_corpus uses the constant without these classes. They go in at the
  // end of the package, after uvm_component and the other classes they refer to.
  std::string uvm = kUvmStandIn;
  const std::size_t end = uvm.rfind("endpackage");
  if (end == std::string::npos) std::abort();
  uvm.insert(end,
             "  class uvm_sequencer_base extends uvm_component;\n  endclass\n"
             "  class uvm_sequencer #(type REQ = uvm_sequence_item, type RSP = REQ) extends uvm_sequencer_base;\n"
             "  endclass\n"
             "  class uvm_port_base #(type IF = uvm_void);\n  endclass\n"
             "  class uvm_analysis_port #(type T = int) extends uvm_port_base #(T);\n  endclass\n");
  generated.files.insert(generated.files.begin(), SyntheticFile{"uvm/uvm_pkg.sv", std::move(uvm)});
  const std::size_t at = generated.build_file.find("+incdir+.\n");
  if (at == std::string::npos) std::abort();
  generated.build_file.insert(at + 10, "uvm/uvm_pkg.sv\n");
  if (!write_project(generated, out.root)) std::abort();
  out.files = std::move(generated.files);
  project::BuildProgress progress;
  project::Project p = project::load_project(out.root, std::nullopt, {}, progress);
  if (p.invocations.empty()) std::abort();
  out.project = std::make_shared<const world::LoadedProject>(world::build_define_tables(out.root, std::move(p), {}));
  return out;
}

// Of files of equal size the first in compiled order wins, as only a larger one replaces it. Empty
// files are never chosen, so bytes still being 0 after the loop means that none was found; file
// cannot tell this, because 0 is also its default.
LargestFile largest_compiled_file(const world::World& w) {
  LargestFile out;
  for (FileId file : world::compiled_files(w)) {
    const auto source = world::source_file(w, file);
    if (!source || !source->text || world::is_builtin_path(w.vfs->path(file))) continue;
    if (source->text->size() > out.bytes) {
      out.bytes = source->text->size();
      out.file = file;
    }
  }
  if (out.bytes == 0) std::abort();
  return out;
}

}  // namespace zandrel::bench
