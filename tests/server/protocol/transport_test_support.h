// Helpers shared by the transport tests: a log recorder, scripted byte
// sources, and the deterministic message stream of the bulk tests.
#ifndef ZANDREL_TESTS_SERVER_PROTOCOL_TRANSPORT_TEST_SUPPORT_H
#define ZANDREL_TESTS_SERVER_PROTOCOL_TRANSPORT_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/logging.h"
#include "server/protocol/transport.h"

namespace zandrel::transport::testing {

// Records every log line (target and message) while attached to a test. One
// recorder lives for the whole process and is never destroyed, because
// transport threads may still log after the test that attached it ended.
class LogRecorder : public logging::Backend {
 public:
  static LogRecorder* get() {
    static LogRecorder* instance = new LogRecorder;
    return instance;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

  bool enabled(logging::Level, std::string_view) const override { return true; }
  void log(const logging::Record& r) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::string(r.message));
  }
  void flush() override {}

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::size_t count(std::string_view text) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& l : lines_) n += l == text;
    return n;
  }
  // Waits until `text` was logged at least `times` times.
  bool wait_for(std::string_view text, std::size_t times = 1,
                std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (count(text) >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Routes the log to the recorder, emptied, until the end of the enclosing
// scope; `logs` names it.
#define ATTACH_LOG_RECORDER()                                                                  \
  auto* logs = ::zandrel::transport::testing::LogRecorder::get();                             \
  logs->clear();                                                                              \
  ::zandrel::logging::testing::ScopedBackend log_recorder_scope_(logs, ::zandrel::logging::Level::Debug)

// Hands out scripted chunks, one per read (a chunk larger than the read is
// split), then the end of the stream (or an error when `fail_at_end`).
class ChunkSource : public ByteSource {
 public:
  explicit ChunkSource(std::vector<std::string> chunks, bool fail_at_end = false)
      : chunks_(chunks.begin(), chunks.end()), fail_(fail_at_end) {}
  long read_some(char* buf, std::size_t n) override {
    while (!chunks_.empty() && chunks_.front().empty()) chunks_.pop_front();
    if (chunks_.empty()) return fail_ ? -1 : 0;
    std::string& c = chunks_.front();
    std::size_t k = std::min(n, c.size());
    std::memcpy(buf, c.data(), k);
    c.erase(0, k);
    return static_cast<long>(k);
  }

 private:
  std::deque<std::string> chunks_;
  bool fail_;
};

inline BufferedReader reader_of(std::vector<std::string> chunks, std::size_t capacity = kReadBufferSize) {
  return BufferedReader(std::make_unique<ChunkSource>(std::move(chunks)), capacity);
}

// Collects what the writer writes.
class StringSink : public ByteSink {
 public:
  explicit StringSink(std::string* out) : out_(out) {}
  bool write_all(std::string_view head, std::string_view body, std::string_view tail) override {
    out_->append(head);
    out_->append(body);
    out_->append(tail);
    return true;
  }

 private:
  std::string* out_;
};

// The bulk message stream: message i carries a text whose size runs from
// 1 byte to 8 MiB, with quotes, backslashes, control and non-ASCII characters.
inline std::size_t bulk_size(std::size_t i) {
  if (i == 0) return 1;
  if (i == 4000 || i == 9999) return 8u << 20;
  if (i % 1000 == 500) return 1u << 20;
  return (i * 7919) % 700 + 1;
}

inline std::string bulk_text(std::size_t i) {
  static const char* const pieces[] = {"a", "\"", "\\", "\n", "\xC3\xA9", "z", "\xE2\x82\xAC", "0", "\x01", " "};
  std::string s;
  const std::size_t size = bulk_size(i);
  s.reserve(size + 4);
  std::size_t k = i;
  while (s.size() < size) {
    const char* p = pieces[k++ % 10];
    if (s.size() + std::strlen(p) > size) p = "x";
    s += p;
  }
  return s;
}

inline message::Message bulk_message(std::size_t i) {
  boost::json::object params;
  params["i"] = i;
  params["text"] = bulk_text(i);
  if (i % 3 == 0) return message::Request{static_cast<std::int64_t>(i), "bulk/request", std::move(params)};
  if (i % 3 == 1) return message::Notification{"bulk/notify", std::move(params)};
  return message::Response::ok(message::RequestId("r-" + std::to_string(i)), std::move(params));
}

// Checks that `m` is exactly bulk message `i`.
inline void expect_bulk(const message::Message& m, std::size_t i) {
  const message::Message want = bulk_message(i);
  ASSERT_EQ(m.index(), want.index()) << "message " << i;
  ASSERT_EQ(message::encode(m), message::encode(want)) << "message " << i;
}


// Sends `count` bulk messages each way at once: the client writes through
// `client_sink` and reads through `client_reader`, the server through its
// connection. `end_client_input` closes the client's stream once it has written
// everything. Checks every message, then finishes the transport and checks that
// the server's output was closed.
template <class EndClientInput>
void exchange_bulk(Transport t, ByteSink& client_sink, BufferedReader& client_reader, std::size_t count,
                   EndClientInput end_client_input) {
  std::thread client_writer([&] {
    for (std::size_t i = 0; i < count; ++i) ASSERT_TRUE(write_message(client_sink, bulk_message(i)));
    end_client_input();
  });
  std::thread server_writer([&, tx = t.connection.sender]() mutable {
    for (std::size_t i = 0; i < count; ++i) ASSERT_TRUE(tx.send(bulk_message(i)));
  });
  std::size_t to_client = 0;
  std::thread client_reader_thread([&] {
    for (; to_client < count; ++to_client) {
      auto m = read_message(client_reader);
      ASSERT_TRUE(m && *m) << "message " << to_client;
      expect_bulk(**m, to_client);
    }
  });
  for (std::size_t to_server = 0; to_server < count; ++to_server) {
    auto m = t.connection.receiver.recv();
    ASSERT_TRUE(m) << "message " << to_server;
    expect_bulk(*m, to_server);
  }
  EXPECT_FALSE(t.connection.receiver.recv()) << "more than the messages sent arrived";
  client_writer.join();
  server_writer.join();
  client_reader_thread.join();
  EXPECT_EQ(to_client, count);
  finish(std::move(t));
  auto end = read_message(client_reader);
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->has_value()) << "the server's output was not closed";
}

}  // namespace zandrel::transport::testing

#endif  // ZANDREL_TESTS_SERVER_PROTOCOL_TRANSPORT_TEST_SUPPORT_H
