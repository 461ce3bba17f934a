// A flat gate-level netlist as a synthesis tool writes it (rtl_designs.h:
// 200,000 cells in one module over escaped net names, cells connected by
// name and by position, `assign`s of constants, and a library of UDP-based
// cell models), loaded the two ways users load one:
//
// BM_NetlistCheck runs the whole `zandrel-server check` process on it
// (argument 0: all CPUs, 1: one) and reports the wall, user and system time,
// the peak resident size and that size per source byte.
//
// BM_NetlistServerLoad starts the language server on it, waits for its build
// and for the work that follows to settle (bench/server_process.h), and
// reports the time to the build status and the server's peak and resident
// size, also per source byte; then it opens the netlist as an editor does
// and asks for a hover in it, and reports the time from the open to the
// answer (first_hover_ms) and the peak and resident size after it
// (open_peak_mb, open_rss_mb). Last it asks what an editor asks of a file it
// shows (semantic tokens, document symbols, folding ranges), and reports the
// time of each answer, the peak while it was made and the resident size
// right after it (semantic_tokens_ms, _peak_mb, _rss_mb, ...) and the peak
// size since the start once they settled (editor_peak_mb).
//
// The program is looked up next to this benchmark, or named by
// ZANDREL_SERVER. ZANDREL_NETLIST_CELLS sets another number of cells (the
// netlists of whole chips are four times this one and more). Run with repetitions and read the medians: the machine
// may be shared.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "check_process.h"
#include "rtl_designs.h"
#include "server_process.h"

namespace {

struct WrittenNetlist {
  zandrel::bench::Netlist netlist;
  std::string root;
};

const WrittenNetlist& written_netlist() {
  static const WrittenNetlist w = [] {
    WrittenNetlist out;
    zandrel::bench::NetlistOptions options;
    if (const char* cells = std::getenv("ZANDREL_NETLIST_CELLS"); cells && std::atol(cells) > 0)
      options.cells = static_cast<std::size_t>(std::atol(cells));
    out.netlist = zandrel::bench::generate_netlist(options);
    out.root = (std::filesystem::temp_directory_path() / "zandrel-netlist-bench").string();
    std::error_code ec;
    std::filesystem::remove_all(out.root, ec);
    if (!zandrel::bench::write_project(out.netlist.project, out.root)) std::abort();
    return out;
  }();
  return w;
}

void set_netlist_counters(benchmark::State& state, const zandrel::bench::Netlist& netlist) {
  state.counters["cells"] = static_cast<double>(netlist.cells);
  state.counters["nets"] = static_cast<double>(netlist.nets);
  state.counters["source_mb"] = static_cast<double>(netlist.project.byte_count()) / 1e6;
}

void BM_NetlistCheck(benchmark::State& state) {
  const WrittenNetlist& w = written_netlist();
  const std::string err_path = w.root + ".stderr.txt";
  zandrel::bench::CheckRun last;
  for (auto _ : state) {
    last = zandrel::bench::run_check_process(zandrel::bench::server_path(), w.root, state.range(0) == 1 ? 1 : 0,
                                             err_path);
    if (const std::optional<std::string> failed = zandrel::bench::check_run_failure(last, err_path)) {
      state.SkipWithError(failed->c_str());
      return;
    }
    state.SetIterationTime(last.wall_s);
  }
  const double bytes = static_cast<double>(w.netlist.project.byte_count());
  set_netlist_counters(state, w.netlist);
  state.counters["exit_code"] = last.exit_code;
  state.counters["user_ms"] = last.user_s * 1e3;
  state.counters["sys_ms"] = last.system_s * 1e3;
  state.counters["peak_mb"] = last.peak_bytes / 1e6;
  state.counters["peak_per_byte"] = last.peak_bytes / bytes;
  state.SetLabel(state.range(0) == 1 ? "1 thread" : "all threads");
}

BENCHMARK(BM_NetlistCheck)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_NetlistServerLoad(benchmark::State& state) {
  const WrittenNetlist& w = written_netlist();
  const std::string err_path = w.root + ".server-stderr.txt";
  // The editor opens the netlist and hovers on the net of its first
  // `assign`.
  zandrel::bench::FirstHover hover;
  hover.path = (std::filesystem::path(w.root) / w.netlist.netlist_file).string();
  {
    std::ifstream in(hover.path);
    std::string line;
    for (unsigned n = 0; std::getline(in, line); ++n)
      if (line.starts_with("  assign ")) {
        hover.line = n;
        hover.character = 9;
        break;
      }
  }
  // Then what an editor asks of the whole file once it shows it.
  hover.then = {"textDocument/semanticTokens/full", "textDocument/documentSymbol", "textDocument/foldingRange"};
  zandrel::bench::ServerLoad load;
  for (auto _ : state) {
    load = zandrel::bench::load_in_server(zandrel::bench::server_path(), w.root, err_path, hover);
    if (!load.ready) {
      state.SkipWithError("the server sent no build status");
      return;
    }
    state.SetIterationTime(load.ready_ms / 1e3);
  }
  const double bytes = static_cast<double>(w.netlist.project.byte_count());
  set_netlist_counters(state, w.netlist);
  state.counters["ready_ms"] = load.ready_ms;
  state.counters["peak_mb"] = load.peak_bytes / 1e6;
  state.counters["rss_mb"] = load.resident_bytes / 1e6;
  state.counters["peak_per_byte"] = load.peak_bytes / bytes;
  state.counters["first_hover_ms"] = load.first_hover_ms;
  state.counters["open_peak_mb"] = load.open_peak_bytes / 1e6;
  state.counters["open_peak_per_byte"] = load.open_peak_bytes / bytes;
  state.counters["open_rss_mb"] = load.open_resident_bytes / 1e6;
  const char* const then_names[] = {"semantic_tokens", "document_symbols", "folding_ranges"};
  for (std::size_t i = 0; i < load.then_ms.size() && i < std::size(then_names); ++i) {
    const std::string name = then_names[i];
    state.counters[name + "_ms"] = load.then_ms[i];
    state.counters[name + "_peak_mb"] = load.then_peaks[i] / 1e6;
    state.counters[name + "_rss_mb"] = load.then_resident_bytes[i] / 1e6;
  }
  state.counters["editor_peak_mb"] = load.then_peak_bytes / 1e6;
  state.counters["editor_peak_per_byte"] = load.then_peak_bytes / bytes;
}

BENCHMARK(BM_NetlistServerLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
