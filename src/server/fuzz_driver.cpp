// The fuzz run: preparation, the turn loop, findings and resets.
#include "server/fuzz.h"

namespace zandrel::fuzz {

FuzzSummary fuzz_main(std::shared_ptr<const world::LoadedProject> project, const FuzzOptions& options,
                      const LineSink& sink, const ApplyHooks& hooks) {
  (void)project;
  (void)options;
  (void)sink;
  (void)hooks;
  return {};
}

}  // namespace zandrel::fuzz
