// Build progress as the editor shows it: the begin report once the client
// accepted the token, a report whenever the text or percentage changes, the
// end report when the build finishes, and a log line every five seconds.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "base/logging.h"
#include "server/loop/build/build.h"
#include "server/server.h"

namespace zandrel::server {

namespace {

constexpr std::string_view kProgressTitle = "Zandrel: building project";
constexpr auto kProgressLogInterval = std::chrono::seconds(5);

// The part of the whole progress bar that one build phase fills.
struct Band {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
};

// The bands join without gaps, so the bar does not jump back when one phase follows another. The
// last ends at 99: the end report, not a percentage, marks completion. A phase not listed gives 0.
Band band_of(std::uint8_t phase) {
  using project::BuildPhase;
  switch (static_cast<BuildPhase>(phase)) {
    case BuildPhase::Examining:
      return {0, 15};
    case BuildPhase::Reading:
      return {15, 30};
    case BuildPhase::Preprocessing:
      return {30, 65};
    case BuildPhase::Parsing:
      return {65, 95};
    case BuildPhase::Indexing:
      return {95, 99};
    default:
      return {0, 0};
  }
}

}  // namespace

// Scales the phase's own progress into its band and rounds down. Preprocessing with 50 of 200 done
// gives 30 + 50 * 35 / 200 = 30 + 8 = 38.
std::uint32_t progress_percentage(std::uint8_t phase, std::uint64_t done, std::uint64_t total) {
  const Band band = band_of(phase);
  // Before the total is known the bar stands at the start of the band; this also avoids a division
  // by zero.
  if (total == 0) return band.low;
  // Counters read at two moments may show more done than total.
  const unsigned __int128 part = static_cast<unsigned __int128>(std::min(done, total)) * (band.high - band.low);
  return band.low + static_cast<std::uint32_t>(part / total);
}

void progress_created(ServerState& state, message::Response response) {
  state.build.progress_create_id.reset();
  // If the client refused the token or the build is already over, `progress_begun` stays false,
  // which also holds back later reports and the end report.
  if (response.error || !state.build.running) return;
  state.build.progress_begun = true;
  send_progress(state.client, ProgressParams{state.build.progress_token,
                                             WorkDoneProgressBegin{std::string(kProgressTitle), false, {}, {}}});
}

void report_build_progress(ServerState& state) {
  const std::shared_ptr<project::BuildProgress> progress = state.build.progress;
  if (!progress) return;
  std::string text = project::describe_progress(*progress);
  const std::uint32_t percent =
      progress_percentage(progress->phase.load(), progress->done.load(), progress->total.load());
  if (state.build.progress_begun &&
      (text != state.build.last_progress_message || percent != state.build.last_progress_percent)) {
    send_progress(state.client,
                  ProgressParams{state.build.progress_token, WorkDoneProgressReport{false, text, percent}});
    // Stored only when sent, so what changed before the client accepted the token still goes out
    // with the first report after it.
    state.build.last_progress_message = text;
    state.build.last_progress_percent = percent;
  }
  const Instant now = Clock::now();
  // Runs whether or not the client shows progress.
  if (now - state.build.progress_logged_at >= kProgressLogInterval) {
    state.build.progress_logged_at = now;
    const auto elapsed = now > state.build.started_at ? now - state.build.started_at : Clock::duration::zero();
    ZLOG_INFO("building ({} s): {}", std::chrono::duration_cast<std::chrono::seconds>(elapsed).count(), text);
  }
}

// Sends the end report only if a begin report went out, and only once: the flag is cleared first,
// so a repeated call sends nothing.
void end_build_progress(ServerState& state) {
  state.build.progress_create_id.reset();
  if (!state.build.progress_begun) return;
  state.build.progress_begun = false;
  send_progress(state.client, ProgressParams{state.build.progress_token, WorkDoneProgressEnd{}});
}

}  // namespace zandrel::server
