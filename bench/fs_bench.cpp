// Reading a 100 MB file for the client: the read, the Base64 encoding and the
// JSON result of `zandrel/fs/readFile`.
#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "server/editor/fs.h"

namespace {

// This is 104,857,600 bytes, exactly 100 of the 1 MiB blocks written below. A size that is no
// multiple of the block would make the file larger than the figure used for the throughput.
constexpr std::size_t kFileBytes = 100ull * 1024 * 1024;

const std::string& big_file() {
  static const std::string path = [] {
    const std::string p = (std::filesystem::temp_directory_path() / "zandrel-fs-bench.bin").string();
    std::string block(1 << 20, '\0');
    // Keeps the low 8 bits of the shifted product, so the bytes vary: index 0 gives 0 and index 1
    // gives 187.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    for (std::size_t written = 0; written < kFileBytes; written += block.size()) out.write(block.data(), block.size());
    if (!out) std::abort();
    return p;
  }();
  return path;
}

void BM_ReadFile(benchmark::State& state) {
  const std::string& path = big_file();
  const boost::json::object params{{"path", path}};
  for (auto _ : state) {
    auto result = zandrel::fs::handle_request("readFile", params);
    if (!result.ok()) std::abort();
    benchmark::DoNotOptimize(result.value().as_object().at("content").as_string().data());
  }
  // Counts the bytes of the file, not the Base64 text, which is a third longer at about 139.8
  // million characters.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_ReadFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
