// The language server (`zandrel-server` over standard input and output) run
// from a benchmark as a child process: started, spoken to over two pipes,
// and its build waited for as an editor waits for it.
#ifndef ZANDREL_BENCH_SERVER_PROCESS_H
#define ZANDREL_BENCH_SERVER_PROCESS_H

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace zandrel::bench {

struct ServerChild {
  pid_t pid = -1;
  int to_server = -1;
  int from_server = -1;
  std::string buffer;
};

// Starts `server` with its standard error written to `err_path`.
ServerChild start_server(const std::string& server, const std::string& err_path);

// Sends one framed message body.
void send_message(const ServerChild& child, const std::string& body);

// The next message body, or none when nothing came within `wait_ms` (or the
// server closed its output).
std::optional<std::string> next_message(ServerChild& child, int wait_ms);

// A field of /proc/<pid>/status in bytes (its value is given in kB).
double proc_status_bytes(pid_t pid, const std::string& field);
// Resets the process's VmHWM to its VmRSS; false where the kernel refuses.
bool reset_peak(pid_t pid);

// What one load of a project folder by the server cost.
struct ServerLoad {
  bool ready = false;     // the build's status notification came
  double ready_ms = 0;    // from `initialize` to that notification
  double peak_bytes = 0;  // VmHWM once the work after the build settled
  double resident_bytes = 0;  // VmRSS then
  // With a first hover: the time from opening the file to the hover's
  // answer (negative when none came), and VmHWM once that settled.
  double first_hover_ms = -1;
  double open_peak_bytes = 0;
  double open_resident_bytes = 0;  // VmRSS then
  // For each of the hover's `then` requests, in order: the time from its
  // sending to its answer (negative when none came), the request's own peak
  // (VmHWM right after the answer, the mark reset as it was sent, where the
  // kernel lets it be) and VmRSS then; and the peak since the start once the
  // last settled.
  std::vector<double> then_ms;
  std::vector<double> then_peaks;
  std::vector<double> then_resident_bytes;
  double then_peak_bytes = 0;
};

// A file the editor opens once the build is done, and the place of a hover
// in it (zero-based line and character).
struct FirstHover {
  std::string path;
  unsigned line = 0;
  unsigned character = 0;
  // Requests on the whole document that an editor sends once it shows the
  // file ("textDocument/semanticTokens/full", ...), asked one after another
  // after the hover.
  std::vector<std::string> then;
};

// Starts the server on `root`, answers its requests with null, waits for the
// build status and then for two quiet seconds, reads its memory figures,
// opens the file of `hover` and asks for the hover when one is given, and
// shuts it down.
ServerLoad load_in_server(const std::string& server, const std::string& root, const std::string& err_path,
                          const std::optional<FirstHover>& hover = std::nullopt);

}  // namespace zandrel::bench

#endif  // ZANDREL_BENCH_SERVER_PROCESS_H
