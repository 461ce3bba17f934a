#include "server/protocol/senders.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "base/logging.h"
#include "server/main/main.h"
#include "server/protocol/transport.h"

namespace zandrel::server {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// Splits base-protocol output into its bodies; fails the test on a frame whose
// header is not exactly "Content-Length: N\r\n\r\n". `complete` (when given)
// tells whether the text ended on a frame boundary.
std::vector<std::string> split_frames(std::string_view bytes, bool* complete = nullptr) {
  std::vector<std::string> bodies;
  static constexpr std::string_view kHead = "Content-Length: ";
  while (!bytes.empty()) {
    const auto end = bytes.find("\r\n\r\n");
    if (end == std::string_view::npos) break;
    EXPECT_EQ(bytes.substr(0, kHead.size()), kHead) << "frame header: " << bytes.substr(0, end);
    const std::size_t length = std::stoul(std::string(bytes.substr(kHead.size(), end - kHead.size())));
    if (bytes.size() < end + 4 + length) break;
    bodies.emplace_back(bytes.substr(end + 4, length));
    bytes.remove_prefix(end + 4 + length);
  }
  if (complete) *complete = bytes.empty();
  return bodies;
}

// The real writer thread over an in-memory sink: what the senders hand to the
// client sender comes out as framed bytes.
class SenderWire {
 public:
  SenderWire() {
    auto [tx, rx] = channel::rendezvous<message::Message>();
    client = std::move(tx);
    writer_ = std::thread([this, rx = std::move(rx)]() mutable {
      transport::writer_loop(std::move(rx), std::make_unique<Sink>(this));
    });
  }
  ~SenderWire() { close(); }

  // Drops the client sender, waits for the writer and returns the bodies written.
  std::vector<std::string> close() {
    client.reset();
    if (writer_.joinable()) writer_.join();
    bool complete = false;
    auto bodies = split_frames(bytes_, &complete);
    EXPECT_TRUE(complete) << "output ends inside a frame";
    return bodies;
  }

  ClientSender client;

 private:
  struct Sink : transport::ByteSink {
    explicit Sink(SenderWire* w) : wire(w) {}
    bool write_all(std::string_view head, std::string_view body, std::string_view tail) override {
      wire->bytes_.append(head);
      wire->bytes_.append(body);
      wire->bytes_.append(tail);
      return true;
    }
    SenderWire* wire;
  };
  std::string bytes_;  // written by the writer thread only, read after the join
  std::thread writer_;
};

// Records log lines while installed.
class SenderLogCapture : public logging::Backend {
 public:
  bool enabled(logging::Level, std::string_view) const override { return true; }
  void log(const logging::Record& r) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(fmt::format("{} {}", r.target, r.message));
  }
  void flush() override {}
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// One call of each of the four senders; what each sends is fixed.
void send_all_four(const ClientSender& client, std::uint64_t& counter, std::vector<std::string>* ids = nullptr) {
  auto id = send_request(client, counter, "workspace/semanticTokens/refresh", nullptr);
  if (ids) ids->push_back(id);
  send_notification(client, "zandrel/revision", json::object{{"revision", 3}});
  send_publish_diagnostics(client, {"file:///w/a.sv", {}, std::nullopt});
  send_progress(client, {"zandrel-build-1", WorkDoneProgressEnd{}});
}

const std::vector<std::string> kAllFourBodies = {
    R"({"jsonrpc":"2.0","id":"zandrel-1","method":"workspace/semanticTokens/refresh"})",
    R"({"jsonrpc":"2.0","method":"zandrel/revision","params":{"revision":3}})",
    R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"uri":"file:///w/a.sv","diagnostics":[]}})",
    R"({"jsonrpc":"2.0","method":"$/progress","params":{"token":"zandrel-build-1","value":{"kind":"end"}}})",
};

TEST(SendersTest, RequestIdsComeFromOneCounterAndTravelAsStrings) {
  SenderWire wire;
  std::uint64_t counter = 1;
  EXPECT_EQ(send_request(wire.client, counter, "workspace/semanticTokens/refresh", nullptr), "zandrel-1");
  // A progress-creation request composed elsewhere takes the next number, and
  // a later refresh the one after it.
  const std::string create_id = make_request_id(counter);
  EXPECT_EQ(create_id, "zandrel-2");
  EXPECT_EQ(send_request(wire.client, counter, "workspace/inlayHint/refresh", nullptr), "zandrel-3");
  EXPECT_EQ(send_request(wire.client, counter, "client/registerCapability",
                         json::object{{"registrations", json::array{}}}),
            "zandrel-4");
  EXPECT_EQ(counter, 5u);
  EXPECT_EQ(wire.close(), (std::vector<std::string>{
                              R"({"jsonrpc":"2.0","id":"zandrel-1","method":"workspace/semanticTokens/refresh"})",
                              R"({"jsonrpc":"2.0","id":"zandrel-3","method":"workspace/inlayHint/refresh"})",
                              R"({"jsonrpc":"2.0","id":"zandrel-4","method":"client/registerCapability","params":{"registrations":[]}})",
                          }));

  // Past 32 bits the count goes on.
  counter = 4294967295u;
  EXPECT_EQ(make_request_id(counter), "zandrel-4294967295");
  EXPECT_EQ(make_request_id(counter), "zandrel-4294967296");
  EXPECT_EQ(counter, 4294967297u);
}

TEST(SendersTest, PublishDiagnosticsMembersInOrderAndNoNullVersion) {
  json::array one{json::object{{"range", json::object{}}, {"message", "m"}}};
  struct Case {
    PublishDiagnosticsParams params;
    std::string body;
  } cases[] = {
      {{"file:///w/a.sv", {}, std::nullopt},
       R"({"uri":"file:///w/a.sv","diagnostics":[]})"},
      {{"file:///w/b.sv", one, 7},
       R"({"uri":"file:///w/b.sv","diagnostics":[{"range":{},"message":"m"}],"version":7})"},
      {{"file:///w/c.sv", {}, 0}, R"({"uri":"file:///w/c.sv","diagnostics":[],"version":0})"},
      {{"file:///w/d.sv", {}, -1}, R"({"uri":"file:///w/d.sv","diagnostics":[],"version":-1})"},
  };
  SenderWire wire;
  std::vector<std::string> want;
  for (auto& c : cases) {
    send_publish_diagnostics(wire.client, c.params);
    want.push_back(R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":)" + c.body + "}");
  }
  EXPECT_EQ(wire.close(), want);
}

TEST(SendersTest, ProgressFormsWriteKindFirstAndLeaveOutAbsentMembers) {
  struct Case {
    WorkDoneProgress value;
    std::string body;
  } cases[] = {
      {WorkDoneProgressBegin{"Zandrel: building project", false, std::nullopt, std::nullopt},
       R"({"kind":"begin","title":"Zandrel: building project","cancellable":false})"},
      {WorkDoneProgressBegin{"t", true, "m", 0u}, R"({"kind":"begin","title":"t","cancellable":true,"message":"m","percentage":0})"},
      {WorkDoneProgressBegin{"t", std::nullopt, std::nullopt, 5u}, R"({"kind":"begin","title":"t","percentage":5})"},
      {WorkDoneProgressReport{false, "parsing 3/10 files", 74u},
       R"({"kind":"report","cancellable":false,"message":"parsing 3/10 files","percentage":74})"},
      {WorkDoneProgressReport{false, "starting", std::nullopt}, R"({"kind":"report","cancellable":false,"message":"starting"})"},
      {WorkDoneProgressReport{std::nullopt, std::nullopt, 4294967295u}, R"({"kind":"report","percentage":4294967295})"},
      {WorkDoneProgressEnd{}, R"({"kind":"end"})"},
      {WorkDoneProgressEnd{"done"}, R"({"kind":"end","message":"done"})"},
  };
  SenderWire wire;
  std::vector<std::string> want;
  int n = 0;
  for (auto& c : cases) {
    const std::string token = fmt::format("zandrel-build-{}", ++n);
    send_progress(wire.client, {token, c.value});
    want.push_back(fmt::format(R"({{"jsonrpc":"2.0","method":"$/progress","params":{{"token":"{}","value":{}}}}})",
                               token, c.body));
  }
  EXPECT_EQ(wire.close(), want);
}

// The message is encoded only after the caller has changed its value and even
// freed the memory it lived on: what goes out is the value as it was at the call.
TEST(SendersTest, NotificationSendsTheValueAsItWasAtTheCall) {
  auto [client, rx] = channel::rendezvous<message::Message>();
  std::promise<void> caller_done;
  auto taken = std::async(std::launch::async, [&, rx = std::move(rx)]() mutable {
    std::vector<message::Message> got;
    for (int i = 0; i < 2; ++i) got.push_back(*rx.recv());
    caller_done.get_future().wait();
    std::vector<std::string> out;
    for (auto& m : got) out.push_back(message::encode(m));
    return out;
  });

  json::value kept = json::object{{"revision", 1}, {"list", json::array{1, 2}}};
  send_notification(client, "zandrel/revision", kept);
  EXPECT_EQ(kept, (json::object{{"revision", 1}, {"list", json::array{1, 2}}})) << "the caller's value was changed";
  kept.as_object()["revision"] = 2;
  kept.as_object()["list"].as_array().push_back(3);
  alignas(std::max_align_t) unsigned char caller_memory[4096];
  {
    json::static_resource arena(caller_memory, sizeof caller_memory);
    json::value on_arena(json::object{{"status", "ok"}}, &arena);
    send_notification(client, "zandrel/status", on_arena);
    on_arena.as_object()["status"] = "changed";
  }
  std::memset(caller_memory, 0xDD, sizeof caller_memory);  // the caller reuses its memory
  caller_done.set_value();
  EXPECT_EQ(taken.get(), (std::vector<std::string>{
                             R"({"jsonrpc":"2.0","method":"zandrel/revision","params":{"revision":1,"list":[1,2]}})",
                             R"({"jsonrpc":"2.0","method":"zandrel/status","params":{"status":"ok"}})",
                         }));
}

TEST(SendersTest, StoppedWriterDropsEveryMessageQuietlyAndIdsGoOn) {
  auto [client, rx] = channel::rendezvous<message::Message>();
  rx.reset();  // the writer has stopped
  SenderLogCapture logs;
  logging::testing::ScopedBackend scope(&logs, logging::Level::Trace);
  std::uint64_t counter = 3;
  std::vector<std::string> ids;
  send_all_four(client, counter, &ids);
  send_all_four(client, counter, &ids);
  EXPECT_EQ(ids, (std::vector<std::string>{"zandrel-3", "zandrel-4"}));
  EXPECT_EQ(counter, 5u);
  EXPECT_EQ(logs.lines(), std::vector<std::string>{});
}

// A sink whose first write waits until released and then fails, like a client
// that stops reading and then goes away.
class GatedFailingSink : public transport::ByteSink {
 public:
  GatedFailingSink(std::shared_future<void> gate, std::shared_ptr<std::atomic<int>> writes)
      : gate_(std::move(gate)), writes_(std::move(writes)) {}
  bool write_all(std::string_view, std::string_view, std::string_view) override {
    ++*writes_;
    gate_.wait();
    return false;
  }

 private:
  std::shared_future<void> gate_;
  std::shared_ptr<std::atomic<int>> writes_;
};

TEST(SendersTest, SenderWaitingWhenTheWriterStopsReturnsAndItsMessageIsDropped) {
  std::promise<void> release;
  auto writes = std::make_shared<std::atomic<int>>(0);
  auto [client, rx] = channel::rendezvous<message::Message>();
  std::thread writer([rx = std::move(rx), gate = release.get_future().share(), writes]() mutable {
    transport::writer_loop(std::move(rx), std::make_unique<GatedFailingSink>(gate, writes));
  });

  SenderLogCapture logs;
  logging::testing::ScopedBackend scope(&logs, logging::Level::Trace);
  // Taken by the writer, which then hangs in its write.
  send_notification(client, "zandrel/revision", json::object{{"revision", 1}});
  std::atomic<bool> returned{false};
  std::uint64_t counter = 1;
  std::string id;
  std::thread waiting([&] {
    id = send_request(client, counter, "workspace/inlayHint/refresh", nullptr);
    returned = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(returned.load()) << "a send returned before the writer took the message";
  release.set_value();
  waiting.join();
  writer.join();
  EXPECT_EQ(id, "zandrel-1");
  EXPECT_EQ(writes->load(), 1) << "the waiting sender's message was written";
  send_all_four(client, counter);
  EXPECT_EQ(counter, 3u);
  // Only the writer's own account of its failed write.
  for (const auto& line : logs.lines()) EXPECT_EQ(line.rfind(transport::kLogTarget, 0), 0u) << line;
}

// Reads from `fd` until `count` whole frames have arrived.
std::vector<std::string> read_frames(int fd, std::size_t count) {
  std::string bytes;
  char buf[4096];
  for (;;) {
    auto bodies = split_frames(bytes);
    if (bodies.size() >= count) return bodies;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ADD_FAILURE() << "the stream ended after " << bodies.size() << " of " << count << " frames";
      return bodies;
    }
    bytes.append(buf, static_cast<std::size_t>(n));
  }
}

// The standard-stream connection on real pipes: a reader at the far end sees
// what the four senders wrote; once it closes its end, writes fail with EPIPE
// (server mode ignores SIGPIPE), the writer stops and the senders drop quietly.
TEST(SendersTest, OverRealPipesUntilTheFarEndCloses) {
  main::ignore_sigpipe();
  int to_server[2];
  int to_client[2];
  ASSERT_EQ(::pipe2(to_server, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(to_client, O_CLOEXEC), 0);
  transport::UniqueFd client_writes(to_server[1]);
  transport::UniqueFd client_reads(to_client[0]);
  transport::Transport t =
      transport::open_streams(transport::UniqueFd(to_server[0]), transport::UniqueFd(to_client[1]));
  const ClientSender& client = t.connection.sender;

  std::uint64_t counter = 1;
  send_all_four(client, counter);
  send_progress(client, {"zandrel-build-1", WorkDoneProgressBegin{"Zandrel: building project", false, {}, {}}});
  EXPECT_EQ(send_request(client, counter, "window/workDoneProgress/create", json::object{{"token", "zandrel-build-2"}}),
            "zandrel-2");
  auto bodies = read_frames(client_reads.get(), 6);
  std::vector<std::string> want = kAllFourBodies;
  want.push_back(
      R"({"jsonrpc":"2.0","method":"$/progress","params":{"token":"zandrel-build-1","value":{"kind":"begin","title":"Zandrel: building project","cancellable":false}}})");
  want.push_back(
      R"({"jsonrpc":"2.0","id":"zandrel-2","method":"window/workDoneProgress/create","params":{"token":"zandrel-build-2"}})");
  EXPECT_EQ(bodies, want);
  // The far end's protocol reader accepts the same bytes.
  for (const auto& body : bodies) {
    auto m = message::decode(body);
    EXPECT_FALSE(std::holds_alternative<message::Malformed>(m)) << body;
  }

  client_reads.reset();
  SenderLogCapture logs;
  {
    logging::testing::ScopedBackend scope(&logs, logging::Level::Debug);
    // The writer takes this one, its write fails with EPIPE and it stops.
    send_notification(client, "zandrel/revision", json::object{{"revision", 9}});
    t.threads.writer.join();
  }
  // Only the writer's own account of its failed write.
  for (const auto& line : logs.lines()) EXPECT_EQ(line.rfind(transport::kLogTarget, 0), 0u) << line;

  SenderLogCapture quiet;
  {
    logging::testing::ScopedBackend scope(&quiet, logging::Level::Trace);
    std::vector<std::string> ids;
    send_all_four(client, counter, &ids);
    send_all_four(client, counter, &ids);
    EXPECT_EQ(ids, (std::vector<std::string>{"zandrel-3", "zandrel-4"}));
  }
  EXPECT_EQ(quiet.lines(), std::vector<std::string>{});

  client_writes.reset();
  transport::finish(std::move(t));
}

}  // namespace
}  // namespace zandrel::server
