// The report of a fuzz finding and its reproducer file.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/paths.h"
#include "base/utf8.h"
#include "server/check/fuzz/fuzz.h"

namespace zandrel::fuzz {

// Without an outcome the whole history is printed with the differences first seen; with one, the
// reduced steps are printed with the differences their own replay gave. The two must not be mixed.
std::string finding_report(std::string_view root, std::uint64_t seed, std::uint64_t turn, const OpenTexts& start_texts,
                           std::span<const FuzzEdit> history, std::span<const std::string> differences,
                           const std::optional<ShrunkReproducer>& outcome) {
  if (outcome) {
    std::string out = print_reproducer(root, seed, turn, outcome->start_texts, outcome->tail, outcome->differences);
    if (outcome->stopped_early) out += kStoppedEarlyNote;
    return out;
  }
  std::string out = print_reproducer(root, seed, turn, start_texts, history, differences);
  out += kUnreducedNote;
  return out;
}

// Makes the same choice between reduced and full finding as the report. The seed stored is that of
// the comparison; the run's seed appears only in the file name.
ReproducerFile finding_file(const OpenTexts& start_texts, std::span<const FuzzEdit> history,
                            const CompareParams& params, const std::optional<ShrunkReproducer>& outcome) {
  ReproducerFile file;
  file.start_texts = outcome ? outcome->start_texts : start_texts;
  if (outcome)
    file.edits = outcome->tail;
  else
    file.edits.assign(history.begin(), history.end());
  file.focus = params.focus;
  file.names = params.names;
  file.samples = params.samples;
  file.seed = params.seed;
  return file;
}

// Success and failure both come back as a message to show. Run seed 7 and turn 12 give
// fuzz-7-12.json, and a file already there under that name is overwritten.
std::string save_finding(std::string_view dir, std::uint64_t run_seed, std::uint64_t turn, const ReproducerFile& file) {
  std::string path = paths::join_name(dir, fmt::format("fuzz-{}-{}.json", run_seed, turn));
  auto cannot = [&](const std::string& reason) { return fmt::format("fuzz: cannot save {}: {}", path, reason); };
  // The reader takes only UTF-8 files; a file it would refuse is not written.
  if (!utf8::is_valid(path)) return cannot("the path is not valid UTF-8");
  std::string text = reproducer_text(file);
  if (!utf8::is_valid(text)) return cannot("the text is not valid UTF-8");
  // A bare file name has no folder to create. Folders that already exist are not an error.
  if (auto parent = paths::parent(path); parent && !parent->empty()) {
    std::error_code error;
    std::filesystem::create_directories(std::string(*parent), error);
    if (error) return cannot(error.message());
  }
  // Binary mode keeps the bytes as they are; text mode would change line ends on Windows.
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return cannot(std::generic_category().message(errno));
  bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  // Kept at once, because fclose may change errno.
  int write_error = errno;
  // Buffered bytes may reach the disk only on closing, so a failed close is a failed save. If the
  // write had already failed, its reason is the one reported.
  if (std::fclose(out) != 0 && written) {
    written = false;
    write_error = errno;
  }
  if (!written) return cannot(std::generic_category().message(write_error));
  return fmt::format("fuzz: reproducer saved to {} (replay with --fuzz-replay)", path);
}

}  // namespace zandrel::fuzz
