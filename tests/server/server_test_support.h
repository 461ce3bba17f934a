// Helpers of the server tests: an in-process connection whose two channels
// queue without limit (a test can queue a whole client session, run the
// server on its own thread, then read every answer), the initialize messages
// and a guard that restores the process-wide network-host list.
#ifndef ZANDREL_TESTS_SERVER_SERVER_TEST_SUPPORT_H
#define ZANDREL_TESTS_SERVER_SERVER_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "project/netpath.h"
#include "server/background.h"
#include "server/server.h"
#include "server/protocol/transport.h"

namespace zandrel::server::testing {

using message::Message;
using message::Notification;
using message::Request;
using message::RequestId;
using message::Response;

// Both directions of a connection, each an unbounded queue.
struct Wire {
  transport::Connection server;
  transport::MessageSender client_tx;    // client → server
  transport::MessageReceiver client_rx;  // server → client

  Wire() {
    auto [to_server_tx, to_server_rx] = channel::unbounded<Message>();
    auto [to_client_tx, to_client_rx] = channel::unbounded<Message>();
    server.sender = std::move(to_client_tx);
    server.receiver = std::move(to_server_rx);
    client_tx = std::move(to_server_tx);
    client_rx = std::move(to_client_rx);
  }

  void send(Message m) { ASSERT_TRUE(client_tx.send(std::move(m))); }

  // The initialize request with `params`, then `initialized`.
  void handshake(boost::json::value params, RequestId id = RequestId(1)) {
    send(Request{std::move(id), "initialize", std::move(params)});
    send(Notification{"initialized", boost::json::object{}});
  }

  // Everything the server has sent so far, in order.
  std::vector<Message> drain() {
    std::vector<Message> out;
    for (;;) {
      auto got = client_rx.try_recv();
      if (got.status != channel::RecvStatus::Ok) return out;
      out.push_back(std::move(*got.value));
    }
  }
  // The same as JSON texts.
  std::vector<std::string> drain_text() {
    std::vector<std::string> out;
    for (const auto& m : drain()) out.push_back(message::encode(m));
    return out;
  }
};

// Reads what the server sends until a message matches (a minute at most),
// keeping every message read in `seen` and answering the server's own
// requests at once.
struct SessionReader {
  Wire& wire;
  std::vector<boost::json::object> seen;

  template <class Pred>
  std::optional<boost::json::object> until(Pred matches) {
    using namespace std::chrono_literals;
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < give_up) {
      auto got = wire.client_rx.recv_timeout(1s);
      if (!got.value) continue;
      boost::json::object m = boost::json::parse(message::encode(*got.value)).as_object();
      seen.push_back(m);
      if (m.contains("id") && m.contains("method")) {
        if (auto id = RequestId::from_json(m.at("id"))) wire.send(Response::ok(*id, nullptr));
      }
      if (matches(m)) return m;
    }
    return std::nullopt;
  }
};

// Whether a message is a request or notification of that method.
inline bool is_method(const boost::json::object& m, std::string_view method) {
  return m.contains("method") && m.at("method").is_string() && m.at("method").get_string() == method;
}

// Initialize parameters with the given capabilities and options (null: none).
inline boost::json::object init_params(boost::json::value options = nullptr,
                                       boost::json::value capabilities = boost::json::object{}) {
  boost::json::object p{{"processId", nullptr}, {"capabilities", std::move(capabilities)}};
  if (!options.is_null()) p["initializationOptions"] = std::move(options);
  return p;
}

// Puts back an unrestricted host list when the test ends.
struct HostListGuard {
  HostListGuard() { netpath::set_allowed_hosts(std::nullopt); }
  ~HostListGuard() { netpath::set_allowed_hosts(std::nullopt); }
};

// A state for the pure parts of the loop: no connection, a client sender
// whose messages the test reads from `client_rx`.
struct LoopFixture {
  ServerState state;
  transport::MessageReceiver client_rx;
  LoopFixture() {
    auto [tx, rx] = channel::unbounded<Message>();
    state.client = std::move(tx);
    client_rx = std::move(rx);
  }
  // A finished build starts a detached file scan, and checks and requests
  // run on the pool, over the file system the test set up; none may outlive
  // the test.
  ~LoopFixture() { EXPECT_TRUE(wait_for_background_work(std::chrono::seconds(30))); }
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (;;) {
      auto got = client_rx.try_recv();
      if (got.status != channel::RecvStatus::Ok) return out;
      out.push_back(message::encode(*got.value));
    }
  }
};

}  // namespace zandrel::server::testing

#endif  // ZANDREL_TESTS_SERVER_SERVER_TEST_SUPPORT_H
