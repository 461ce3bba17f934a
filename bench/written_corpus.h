// The generated corpus written to a folder below the system's temporary
// folder and loaded as a project, once per process and folder name.
#ifndef ZANDREL_BENCH_WRITTEN_CORPUS_H
#define ZANDREL_BENCH_WRITTEN_CORPUS_H

#include <memory>
#include <string>
#include <vector>

#include "analysis/world/world.h"
#include "synthetic_project.h"

namespace zandrel::bench {

struct WrittenCorpus {
  std::string root;
  std::vector<SyntheticFile> files;
  std::shared_ptr<const world::LoadedProject> project;
};

// Writes the corpus (at least `min_lines` lines) below the temporary folder
// `folder` (emptied first) and loads it; aborts when it cannot.
const WrittenCorpus& written_corpus(const std::string& folder, std::size_t min_lines = 200000);

// The same corpus with a small stand-in of the UVM base classes compiled
// first, so that the corpus's classes have bases and its method calls resolve.
const WrittenCorpus& written_corpus_with_uvm(const std::string& folder);

// The generated UVM testbench of `agents` agents (generate_uvm_testbench)
// over the UVM stand-in, which then also declares the sequencer and port
// classes. `tb_extra` is added at the end of the environment-and-tests
// package (the same folder always gives the corpus first made there).
const WrittenCorpus& written_uvm_testbench(const std::string& folder, std::size_t agents,
                                           const std::string& tb_extra = {});

// The largest compiled file of a snapshot outside the built-in package, with
// its size in bytes; aborts when there is none.
struct LargestFile {
  FileId file = 0;
  std::size_t bytes = 0;
};
LargestFile largest_compiled_file(const world::World& w);

}  // namespace zandrel::bench

#endif  // ZANDREL_BENCH_WRITTEN_CORPUS_H
