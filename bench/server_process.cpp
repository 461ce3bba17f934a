/*
 * Runs a language server as a child process and measures a project load over two pipes. Outgoing
 * bodies get a length header; incoming bytes gather in the child's buffer until a whole message
 * can be cut off. The load starts with the handshake and waits for the build status, then for
 * silence, before reading memory from /proc. An optional hover and its follow-up requests come
 * next, and shutdown is last because the figures need a live process.
 */
#include "server_process.h"

#include <boost/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zandrel::bench {

ServerChild start_server(const std::string& server, const std::string& err_path) {
  int in[2];
  int out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) std::abort();
  ServerChild child;
  child.pid = ::fork();
  if (child.pid == 0) {
    const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err_fd, 2);
    ::close(in[1]);
    ::close(out[0]);
    ::execl(server.c_str(), server.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // The parent keeps the write end of the child's input and the read end of its output; the caller
  // closes both and reaps the process.
  child.to_server = in[1];
  child.from_server = out[0];
  return child;
}

void send_message(const ServerChild& child, const std::string& body) {
  // The length counts the bytes of the body alone, not the header or the blank line.
  const std::string framed = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  std::size_t written = 0;
  // A write to a pipe may take only part of the data, so the rest is sent from where it stopped.
  while (written < framed.size()) {
    const ssize_t n = ::write(child.to_server, framed.data() + written, framed.size() - written);
    if (n <= 0) std::abort();
    written += static_cast<std::size_t>(n);
  }
}

// Whole messages already buffered are returned without touching the pipe. The wait applies to each
// poll, so a message arriving in pieces may take longer than `wait_ms`; on a timeout the partial
// bytes stay buffered for the next call.
std::optional<std::string> next_message(ServerChild& child, int wait_ms) {
  for (;;) {
    if (const std::size_t head_end = child.buffer.find("\r\n\r\n"); head_end != std::string::npos) {
      const std::size_t at = child.buffer.find("Content-Length:");
      if (at == std::string::npos || at > head_end) std::abort();
      // 15 is the length of "Content-Length:". For "Content-Length: 42" the blank line is found at
      // 18, the text " 42" parses to 42, the body starts at 22, and 64 bytes must be buffered
      // before it is cut out.
      const std::size_t length = std::stoul(child.buffer.substr(at + 15, head_end - at - 15));
      if (child.buffer.size() >= head_end + 4 + length) {
        std::string body = child.buffer.substr(head_end + 4, length);
        child.buffer.erase(0, head_end + 4 + length);
        return body;
      }
    }
    pollfd ready{child.from_server, POLLIN, 0};
    if (::poll(&ready, 1, wait_ms) <= 0) return std::nullopt;
    char chunk[65536];
    const ssize_t n = ::read(child.from_server, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    child.buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// The colon is part of the match, so a longer field name with the same beginning is not taken. A
// line "VmHWM: 2048 kB" gives 2097152; a missing field or process gives 0.
double proc_status_bytes(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) * 1024.0;
  return 0;
}

bool reset_peak(pid_t pid) {
  std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
  clear << "5";  // the peak resident size
  // Flushing makes the write happen now, so a refusal shows in the stream state returned below.
  clear.flush();
  return static_cast<bool>(clear);
}

namespace {

// Answers the server's own requests with null until the answer to request
// `id` comes; false when nothing came within `wait_ms` of the last message.
bool await_answer(ServerChild& child, int id, int wait_ms) {
  // The tag is matched with the comma or brace that follows it, so waiting for id 11 does not
  // accept an answer to 110.
  const std::string tag = R"("id":)" + std::to_string(id);
  for (;;) {
    const std::optional<std::string> body = next_message(child, wait_ms);
    if (!body) return false;
    // Both sides number their own requests, so a server request may carry the awaited id; the
    // presence of a method tells the two apart.
    const bool request = body->find(R"("method":)") != std::string::npos;
    if (!request && body->find(tag + ",") != std::string::npos) return true;
    if (!request && body->find(tag + "}") != std::string::npos) return true;
    const std::size_t id_at = body->find(R"("id":)");
    if (request && id_at != std::string::npos) {
      const std::size_t id_end = body->find_first_of(",}", id_at);
      // The id is copied as raw text, five characters past the start of `"id":`, so a string id
      // keeps its quotes. Notifications have no id and get no reply.
      send_message(child, R"({"jsonrpc":"2.0","id":)" + body->substr(id_at + 5, id_end - id_at - 5) +
                              R"(,"result":null})");
    }
  }
}

}  // namespace

ServerLoad load_in_server(const std::string& server, const std::string& root, const std::string& err_path,
                          const std::optional<FirstHover>& hover) {
  ServerLoad out;
  ServerChild child = start_server(server, err_path);
  const auto start = std::chrono::steady_clock::now();
  send_message(child, R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"processId":null,"rootUri":"file://)" +
                          root + R"(","capabilities":{}}})");
  send_message(child, R"({"jsonrpc":"2.0","method":"initialized","params":{}})");
  // The build ends with a status notification; requests of the server
  // (progress tokens, configuration) are answered with null.
  while (!out.ready) {
    // The two minutes restart with every message, so a slow build that keeps reporting is not cut
    // off. Silence or a closed output leaves `ready` false.
    const std::optional<std::string> body = next_message(child, 120'000);
    if (!body) break;
    if (body->find(R"("method":"zandrel/status")") != std::string::npos) out.ready = true;
    const std::size_t id_at = body->find(R"("id":)");
    if (id_at != std::string::npos && body->find(R"("method":)") != std::string::npos) {
      const std::size_t id_end = body->find_first_of(",}", id_at);
      send_message(child, R"({"jsonrpc":"2.0","id":)" + body->substr(id_at + 5, id_end - id_at - 5) +
                              R"(,"result":null})");
    }
  }
  // Also set when the wait failed, where it is the time until giving up; read it together with
  // `ready`.
  out.ready_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // What follows the build (diagnostics, background tables) is over when
  // the server has been quiet for two seconds.
  while (out.ready && next_message(child, 2000)) {
  }
  out.peak_bytes = proc_status_bytes(child.pid, "VmHWM");
  out.resident_bytes = proc_status_bytes(child.pid, "VmRSS");
  if (out.ready && hover) {
    std::stringstream text;
    text << std::ifstream(hover->path).rdbuf();
    const std::string uri = "file://" + hover->path;
    const boost::json::object open{
        {"jsonrpc", "2.0"},
        {"method", "textDocument/didOpen"},
        {"params",
         {{"textDocument", {{"uri", uri}, {"languageId", "systemverilog"}, {"version", 1}, {"text", text.str()}}}}}};
    const boost::json::object ask{
        {"jsonrpc", "2.0"},
        {"id", 3},
        {"method", "textDocument/hover"},
        {"params",
         {{"textDocument", {{"uri", uri}}}, {"position", {{"line", hover->line}, {"character", hover->character}}}}}};
    // The clock starts before the file is opened, so the first hover's time includes the server's
    // work on the opened text.
    const auto opened = std::chrono::steady_clock::now();
    send_message(child, boost::json::serialize(open));
    send_message(child, boost::json::serialize(ask));
    if (await_answer(child, 3, 120'000))
      out.first_hover_ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - opened).count();
    while (next_message(child, 2000)) {
    }
    out.open_peak_bytes = proc_status_bytes(child.pid, "VmHWM");
    out.open_resident_bytes = proc_status_bytes(child.pid, "VmRSS");
    // Resetting the mark before each request loses the earlier peak, so the overall maximum is
    // carried here. With 900 MB after opening, then 400 and 650 per request and 700 at the end,
    // the result stays 900.
    double peak = out.open_peak_bytes;
    // Incremented before use, so the follow-ups start at 11, clear of ids 1 to 3 used for
    // initialize, shutdown and hover.
    int id = 10;
    for (const std::string& method : hover->then) {
      (void)reset_peak(child.pid);
      const boost::json::object request{{"jsonrpc", "2.0"},
                                        {"id", ++id},
                                        {"method", method},
                                        {"params", {{"textDocument", {{"uri", uri}}}}}};
      const auto sent = std::chrono::steady_clock::now();
      send_message(child, boost::json::serialize(request));
      // A request without an answer still adds an entry, which keeps the three result vectors
      // aligned with `then`.
      out.then_ms.push_back(await_answer(child, id, 120'000) ? std::chrono::duration<double, std::milli>(
                                                                   std::chrono::steady_clock::now() - sent)
                                                                   .count()
                                                             : -1.0);
      out.then_peaks.push_back(proc_status_bytes(child.pid, "VmHWM"));
      out.then_resident_bytes.push_back(proc_status_bytes(child.pid, "VmRSS"));
      peak = std::max(peak, out.then_peaks.back());
    }
    if (!hover->then.empty()) {
      while (next_message(child, 2000)) {
      }
      // Read again after the quiet period, since work that goes on after the last answer can raise
      // the mark further.
      out.then_peak_bytes = std::max(peak, proc_status_bytes(child.pid, "VmHWM"));
    }
  }
  // Reached even when the build status never came, so the child is asked to stop in that case too.
  send_message(child, R"({"jsonrpc":"2.0","id":2,"method":"shutdown","params":null})");
  send_message(child, R"({"jsonrpc":"2.0","method":"exit","params":null})");
  ::close(child.to_server);
  // Reading on keeps the server from blocking on a full pipe while it finishes; this ends when it
  // closes its output or stays silent for five seconds.
  while (next_message(child, 5000)) {
  }
  ::close(child.from_server);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  return out;
}

}  // namespace zandrel::bench
