// Writing the lint baseline: its text, the temporary file it goes through
// (so that no reader ever sees it half-written) and the run's step that
// writes it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "analysis/lint/baseline.h"
#include "base/utf8.h"
#include "server/lint_cmd/lint_cmd.h"
#include "server/lint_cmd/lint_out/lint_out.h"
#include "server/reports/reports.h"

namespace zandrel::lint_cmd {
namespace {

// Bounds the search for an unused temporary name, so that leftover files cannot make it run
// forever.
constexpr std::uint32_t kBaselineTempAttempts = 100;

// Writes by length because the view need not end in a NUL, and flushes so that the line is out at
// once.
void baseline_print(std::FILE* err, std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), err);
  std::fputc('\n', err);
  std::fflush(err);
}

Error baseline_errno_error(int code) { return make_error(std::strerror(code)); }

// Writes all bytes, flushes them to the disk and closes the file; the
// first failure's errno, else 0. The descriptor is closed either way.
int baseline_write_and_close(int fd, std::string_view bytes) {
  int failure = 0;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    // write may take only part of the bytes; the next round continues after them.
    done += static_cast<std::size_t>(n);
  }
  // The data must be on the disk before the caller renames the file, or a crash could leave the
  // final name on incomplete contents.
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  return failure;
}

}  // namespace

Result<void> create_parent_folder(std::string_view path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // A bare file name has no parent part and needs no folder.
  if (parent.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return make_error(ec.message());
  return {};
}

// Keeps the file in the target's own folder, because rename cannot cross file systems. For
// "out/base.json", process 42 and attempt 0 it gives "out/.base.json.42.0.tmp".
std::string temp_file_path(std::string_view target, std::uint64_t pid, std::uint32_t attempt) {
  const std::filesystem::path path(target);
  const std::string name =
      fmt::format(".{}.{}.{}.tmp", utf8::lossy(path.filename().native()), pid, attempt);
  return (path.parent_path() / name).string();
}

// Writes to a new temporary file and renames it over the target, which replaces an old baseline in
// one step. On failure the target keeps its former contents.
Result<void> create_temp_file(std::string_view target, std::string_view bytes, std::uint64_t pid) {
  for (std::uint32_t attempt = 0; attempt < kBaselineTempAttempts; ++attempt) {
    const std::string temp = temp_file_path(target, pid, attempt);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      // O_EXCL refuses a name that exists, so another file is never overwritten; the next attempt
      // number is tried. Other errors end the search.
      if (errno == EEXIST) continue;
      return baseline_errno_error(errno);
    }
    int failure = baseline_write_and_close(fd, bytes);
    if (failure == 0 && std::rename(temp.c_str(), std::string(target).c_str()) != 0) failure = errno;
    // The errno is already held in `failure`, so the unlink cannot disturb the message.
    if (failure != 0) {
      ::unlink(temp.c_str());
      return baseline_errno_error(failure);
    }
    return {};
  }
  return make_error("no free temporary name");
}

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(::getpid()); }

std::string baseline_text(const baseline::BaselineFile& file) {
  reports::TextWriter writer;
  reports::baseline_file_to_json(writer, file);
  return writer.take() + "\n";
}

// Returns the step's exit code: 0 when the baseline is written, not asked for or skipped as
// incomplete, and 3 when writing fails.
int write_baseline(const LintOptions& options, std::vector<baseline::Fingerprint> keys, bool complete,
                   std::uint64_t pid, std::FILE* err) {
  if (!options.write_baseline) return 0;
  const std::string& path = *options.write_baseline;
  if (!complete) {
    baseline_print(err, fmt::format("lint: the baseline {} is not written: the analysis is incomplete (see --stats)",
                                    lint_out::printable(path)));
    return 0;
  }
  const baseline::BaselineFile file = baseline::count_entries(std::move(keys), tool_version());
  // Entries carry counts, so two entries with counts 2 and 3 are reported as 5 findings.
  std::uint64_t total = 0;
  for (const baseline::Entry& entry : file.findings) total += entry.count;
  Result<void> written = create_parent_folder(path);
  // Runs only if the folder is there; otherwise the folder's error is the one reported.
  if (written) written = create_temp_file(path, baseline_text(file), pid);
  if (!written) {
    baseline_print(err, fmt::format("lint: cannot write the baseline {}: {}", lint_out::printable(path),
                                    lint_out::printable(written.error())));
    return 3;
  }
  baseline_print(err, fmt::format("zandrel lint: baseline of {} finding(s) written to {}", total,
                                  lint_out::printable(path)));
  return 0;
}

}  // namespace zandrel::lint_cmd
