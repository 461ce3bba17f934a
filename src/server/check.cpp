// The driver of the check command: parse, load, run one mode, exit code.
#include <fmt/core.h>

#include <exception>

#include "server/check.h"

namespace zandrel::check {

namespace {

int not_available(const Console& console, std::string_view what) {
  std::string line = fmt::format("check: {} is not available yet\n", what);
  std::fwrite(line.data(), 1, line.size(), console.err);
  return kExitNotAvailable;
}

}  // namespace

// Returns the mode's own exit code untouched; anything thrown, of whatever type, becomes a message
// and kExitInternalError.
int run_guarded(const Console& console, const std::function<int()>& mode) {
  try {
    return mode();
  } catch (...) {
    std::string line = fmt::format("zandrel check: internal error: {}\n", failure_text(std::current_exception()));
    // Results still buffered go out first, so that the error follows them when both streams share
    // a terminal.
    std::fflush(console.out);
    std::fwrite(line.data(), 1, line.size(), console.err);
    return kExitInternalError;
  }
}

int check_main(const std::vector<std::string>& args, const Console& console) {
  // Parsing and loading run inside the guard too, so an exception from either ends with the same
  // exit code as one from a mode.
  return run_guarded(console, [&] {
    Result<CheckOptions> parsed = parse_check_args(args);
    if (!parsed) {
      std::string line = parsed.error() + "\n";
      std::fwrite(line.data(), 1, line.size(), console.err);
      return kExitUsage;
    }
    const CheckOptions& options = *parsed;

    Result<ProjectLoad> load = load_project("check", options.folder, options.build, options.env, console.err);
    if (!load) return kExitUsage;

    // Exactly one mode runs; the self-test modes are answered, never replaced
    // by the normal check.
    if (options.fuzz_replay) return not_available(console, "the replay of a reproducer (--fuzz-replay)");
    // A count of 0 means not requested: `--write-check 0` falls through to the next test. When
    // several modes are given, the replay is answered first.
    if (options.write_check > 0) return not_available(console, "the write check (--write-check)");
    if (options.fuzz_edits > 0) return not_available(console, "the update fuzzer (--fuzz-edits)");
    return run_normal_check(*load, options, console);
  });
}

}  // namespace zandrel::check
