// The TCP transport over real loopback sockets: listening, the token
// handshake, serving one client and ending the transport.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "server/protocol/transport.h"
#include "transport_test_support.h"

namespace zandrel::transport {
namespace {

using namespace std::chrono_literals;
using message::Message;
using message::Notification;
using message::Request;
using message::RequestId;

// Clients in these tests prove themselves with this token by sending the line "ZANDREL-TOKEN
// s3cret-token"; changing it here means changing the literal lines in the tests too.
const std::optional<std::string> kToken = std::string("s3cret-token");

// Gives the framed bytes as a string, so a test can append a message to the token line and send
// both at once.
std::string framed(const Message& m) { return frame(m); }

// Reads one line (up to LF) from `fd`, waiting at most 10 s.
std::string read_line_from(int fd) {
  std::string line;
  char c;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The 10000 ms start anew for each byte. A timeout or error returns what has come so far, so
    // the caller gets an empty or cut line instead of hanging.
    if (::poll(&p, 1, 10000) <= 0) return line;
    if (::read(fd, &c, 1) != 1 || c == '\n') return line;
    line += c;
  }
}

// open_tcp running on its own thread, with the announcement read from a pipe.
struct Listening {
  // This future comes from std::async, so destroying it before get() blocks until open_tcp has
  // returned.
  std::future<Result<Transport>> result;
  std::string line;  // the LISTENING line, without LF
  // Stays 0 when no line with a colon was announced, which is why tests check it before they
  // connect.
  int port = 0;
};

// Starts open_tcp in the background and returns once its announcement line has been read. Callers
// pass port 0, so the system picks a free port and only that line tells which one.
Listening listen_on(std::string address, std::optional<std::string> token,
                    std::chrono::milliseconds handshake = 10s) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd announce_read(fds[0]);
  std::FILE* announce = ::fdopen(fds[1], "w");
  Listening l;
  // Captures by value, because the thread goes on running after this function and its parameters
  // are gone.
  l.result = std::async(std::launch::async, [=] {
    TcpOptions options;
    options.announce = announce;
    options.handshake_deadline = handshake;
    auto r = open_tcp(address, token, options);
    // Closes the pipe's only write end. If open_tcp fails without announcing anything,
    // read_line_from sees the end of the pipe at once instead of waiting out its timeout.
    std::fclose(announce);
    return r;
  });
  l.line = read_line_from(announce_read.get());
  // Searches from the end because an IPv6 address has colons of its own: in "[::1]:40001" only the
  // last one precedes the port.
  auto colon = l.line.rfind(':');
  if (colon != std::string::npos) l.port = std::atoi(l.line.c_str() + colon + 1);
  return l;
}

UniqueFd connect_to(int port, int family = AF_INET) {
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_TRUE(fd);
  int rc;
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    a.sin6_addr = in6addr_loopback;
    rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  EXPECT_EQ(rc, 0) << std::strerror(errno);
  // Limits each blocking read to 10 s, so a server that fails to answer or close makes the test
  // fail rather than hang.
  timeval tv{10, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// "127.0.0.1:port" of the client's own end, as the server logs it.
std::string local_name(int fd) {
  // The client's local address is the peer address the server sees, which lets a test find the log
  // line of one particular client. Handles IPv4 only, and the socket must still be open.
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return fmt::format("127.0.0.1:{}", ntohs(a.sin_port));
}

void send_text(int fd, std::string_view text) {
  // MSG_NOSIGNAL turns a send on a closed connection into an error instead of a SIGPIPE that would
  // end the test program. The assertion leaves only this helper, not the calling test.
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// True when the server closed the connection: the next read sees its end, or
// a reset when the connection was still waiting in the closed listener's queue.
bool closed_by_server(int fd) {
  char c;
  // A receive timeout gives -1 with another errno and so counts as still open. Unread data also
  // gives false, so a test must first read whatever it expects from the server.
  ssize_t r = ::recv(fd, &c, 1, 0);
  return r == 0 || (r < 0 && errno == ECONNRESET);
}

Message read_from(int fd) {
  // The reader owns a duplicate, so its end leaves the caller's descriptor open. With a buffer of
  // one byte, whatever follows the message stays in the socket for the next read.
  BufferedReader reader(std::make_unique<FdSource>(UniqueFd(::dup(fd))), 1);  // never reads ahead
  auto r = read_message(reader);
  EXPECT_TRUE(r && *r);
  // A failed read or an ended stream gives Malformed, so the caller's comparison fails instead of
  // dereferencing an empty result.
  return r && *r ? std::move(**r) : Message(message::Malformed{});
}

// With the default wait of 0 ms this only polls; a longer wait returns as soon as open_tcp is
// done.
bool ready(std::future<Result<Transport>>& f, std::chrono::milliseconds wait = 0ms) {
  return f.wait_for(wait) == std::future_status::ready;
}

// ---------------------------------------------------------------------------

TEST(TcpSetupTest, RefusesWithoutATokenBeforeBinding) {
  // An unset token and an empty one must be refused alike.
  for (const auto& token : {std::optional<std::string>(), std::optional<std::string>("")}) {
    // The temporary file takes the place of the announcement stream; a position still at 0
    // afterwards shows that nothing was written to it.
    std::FILE* out = std::tmpfile();
    TcpOptions options;
    options.announce = out;
    auto r = open(std::string("127.0.0.1:0"), token, options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "refusing to listen on 127.0.0.1:0 without a token: set ZANDREL_TOKEN");
    EXPECT_EQ(std::ftell(out), 0) << "a LISTENING line was printed";
    std::fclose(out);
  }
}

TEST(TcpSetupTest, ReportsAddressesThatCannotBeBound) {
  // Occupies a port for the first case: binding with port 0 lets the system choose one, and
  // getsockname then tells its number.
  UniqueFd taken(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(taken.get(), 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(taken.get(), reinterpret_cast<sockaddr*>(&a), &len);
  const std::string busy = fmt::format("127.0.0.1:{}", ntohs(a.sin_port));

  std::FILE* out = std::tmpfile();
  TcpOptions options;
  options.announce = out;
  // The three cases are a port in use, an address without a port, and a port above the largest
  // possible one, 65535.
  const std::pair<std::string, std::string> cases[] = {
      {busy, "cannot listen on " + busy + ": Address already in use"},
      {"127.0.0.1", "cannot listen on 127.0.0.1: invalid socket address"},
      {"127.0.0.1:99999", "cannot listen on 127.0.0.1:99999: invalid socket address"},
  };
  for (const auto& [address, text] : cases) {
    auto r = open_tcp(address, kToken, options);
    ASSERT_FALSE(r) << address;
    EXPECT_EQ(r.error(), text);
  }
  // All cases share one file, so this single check covers each of them.
  EXPECT_EQ(std::ftell(out), 0);
  std::fclose(out);
}

TEST(TcpHandshakeTest, ReadFirstLineStopsAtTheLineFeed) {
  int sv[2];
  // A connected local pair is enough here, since read_first_line needs only a descriptor.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  UniqueFd server(sv[0]), client(sv[1]);
  // The token line and a whole message arrive together, so reading past the line feed would take
  // bytes that belong to the message reader.
  send_text(client.get(), "ZANDREL-TOKEN abc\r\nContent-Length: 2\r\n\r\n{}");
  EXPECT_EQ(read_first_line(server.get()), "ZANDREL-TOKEN abc");
  char rest[64] = {};
  // The message is left untouched: 17 bytes of header, 4 of CR LF CR LF and 2 of body make 23. The
  // CR before the first line feed was consumed but is not part of the returned line.
  EXPECT_EQ(::recv(server.get(), rest, sizeof rest, 0), 23);
  EXPECT_STREQ(rest, "Content-Length: 2\r\n\r\n{}");

  // 511 bytes before the LF are accepted; 512 without an LF fail at once.
  send_text(client.get(), std::string(511, 'x') + "\n");
  EXPECT_EQ(read_first_line(server.get())->size(), 511u);
  send_text(client.get(), std::string(512, 'x'));
  auto start = std::chrono::steady_clock::now();
  // The deadline is 5 s, so failing within 2 s shows that the length ended the read and not the
  // clock.
  EXPECT_FALSE(read_first_line(server.get(), 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(TcpHandshakeTest, ReadFirstLineFailsOnSilenceAndOnEnd) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  UniqueFd server(sv[0]), client(sv[1]);
  send_text(client.get(), "ZANDREL-TO");
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(read_first_line(server.get(), 150ms));
  // An unfinished line must use up the whole deadline, as the rest of it could still come.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
  send_text(client.get(), "partial");
  client.reset();
  // The stream ends before a line feed, so the bytes received do not count as a line.
  EXPECT_FALSE(read_first_line(server.get(), 5s));
}

TEST(TcpHandshakeTest, TokenComparison) {
  // The wrong lines differ in the last letter's case, by one character too many, by one too few,
  // and in the prefix; the last one is empty.
  const std::string expected = "ZANDREL-TOKEN s3cret";
  const std::pair<std::string, bool> cases[] = {
      {"ZANDREL-TOKEN s3cret", true},   {"ZANDREL-TOKEN s3creT", false}, {"ZANDREL-TOKEN s3crett", false},
      {"ZANDREL-TOKEN s3cre", false},   {"zANDREL-TOKEN s3cret", false}, {"", false},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(token_matches(line, expected), want) << line;
}

TEST(TcpHandshakeTest, CheckTokenReleasesThePendingCountAndClosesUntakenSockets) {
  ATTACH_LOG_RECORDER();
  auto expected = std::make_shared<const std::string>("ZANDREL-TOKEN t");
  // Stands for two running handshakes. Each check_token call below must lower it by one, from 2 to
  // 1 to 0, whether the token was right or wrong.
  auto pending = std::make_shared<std::atomic<int>>(2);
  {  // verified, but the main thread no longer takes clients
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    UniqueFd client(sv[1]);
    auto [tx, rx] = channel::bounded<Handshake>(16);
    // With the receiver gone, the verified socket cannot be handed on, and check_token has to
    // close it itself.
    rx.reset();
    send_text(client.get(), "ZANDREL-TOKEN t\n");
    // Runs on this thread and returns without waiting, because the line is already in the socket.
    check_token(UniqueFd(sv[0]), "peer-a", expected, tx, pending, 5s);
    EXPECT_EQ(pending->load(), 1);
    EXPECT_TRUE(closed_by_server(client.get()));
  }
  {  // a wrong token
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    UniqueFd client(sv[1]);
    auto [tx, rx] = channel::bounded<Handshake>(16);
    send_text(client.get(), "ZANDREL-TOKEN u\n");
    check_token(UniqueFd(sv[0]), "peer-b", expected, tx, pending, 5s);
    EXPECT_EQ(pending->load(), 0);
    EXPECT_TRUE(closed_by_server(client.get()));
    // Timeout here means the channel is open but empty: tx is still alive, so a closed channel is
    // ruled out and no client was handed on.
    EXPECT_EQ(rx.try_recv().status, channel::RecvStatus::Timeout);
    EXPECT_EQ(logs->count("rejected client peer-b: bad token"), 1u);
  }
}

TEST(TcpTransportTest, ServesTheRightTokenAfterRejectingOthers) {
  ATTACH_LOG_RECORDER();
  auto l = listen_on("127.0.0.1:0", kToken);
  ASSERT_GT(l.port, 0) << l.line;
  EXPECT_EQ(l.line, fmt::format("ZANDREL-LISTENING 127.0.0.1:{}", l.port));
  EXPECT_TRUE(logs->wait_for(fmt::format("listening on 127.0.0.1:{}", l.port)));

  // One line differs only in the case of its last letter, the other adds a character and ends in
  // CR LF.
  const std::string bad_lines[] = {"ZANDREL-TOKEN s3cret-tokeN\n", "ZANDREL-TOKEN s3cret-token!\r\n"};
  for (const auto& line : bad_lines) {
    UniqueFd bad = connect_to(l.port);
    send_text(bad.get(), line);
    // The log line is written on another thread, so the test waits for it. The client's name is
    // read while its socket is still open.
    EXPECT_TRUE(logs->wait_for(fmt::format("rejected client {}: bad token", local_name(bad.get()))));
    EXPECT_TRUE(closed_by_server(bad.get()));
  }
  {  // 512 bytes without LF: rejected at once, long before the 10 s deadline
    UniqueFd bad = connect_to(l.port);
    auto start = std::chrono::steady_clock::now();
    send_text(bad.get(), std::string(512, 'Z'));
    EXPECT_TRUE(logs->wait_for(fmt::format("rejected client {}: bad token", local_name(bad.get())), 1, 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
  EXPECT_FALSE(ready(l.result)) << "a rejected client was served";

  // The right line with CR LF, and the initialize request in the same packet.
  UniqueFd good = connect_to(l.port);
  // The padding makes the request far longer than the 512 bytes a first line may take, and the
  // comparison with the received message below shows that none of it was lost in the handshake.
  Message init = Request{RequestId(1), "initialize", boost::json::object{{"rootUri", "file:///w"}, {"pad", std::string(3000, 'p')}}};
  send_text(good.get(), "ZANDREL-TOKEN s3cret-token\r\n" + framed(init));
  ASSERT_TRUE(ready(l.result, 20s));
  auto r = l.result.get();
  ASSERT_TRUE(r) << r.error();
  Transport t = std::move(*r);
  EXPECT_EQ(logs->count(fmt::format("client connected from {}", local_name(good.get()))), 1u);

  auto got = t.connection.receiver.recv_timeout(10s);
  ASSERT_EQ(got.status, channel::RecvStatus::Ok);
  EXPECT_EQ(message::encode(*got.value), message::encode(init));
  ASSERT_TRUE(t.connection.sender.send(message::Response::ok(RequestId(1), boost::json::object{})));
  EXPECT_EQ(message::encode(read_from(good.get())), R"({"jsonrpc":"2.0","id":1,"result":{}})");

  // The listener is closed: nobody else can connect.
  UniqueFd late(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(l.port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_NE(::connect(late.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

  // `exit`: the reader passes it on and ends; then the transport ends in order
  // and the client sees its connection closed.
  send_text(good.get(), framed(Notification{"exit", nullptr}));
  got = t.connection.receiver.recv_timeout(10s);
  ASSERT_EQ(got.status, channel::RecvStatus::Ok);
  EXPECT_TRUE(message::is_notification(*got.value, "exit"));
  // After `exit` the reader ends and drops its sender, which closes the channel.
  EXPECT_EQ(t.connection.receiver.recv_timeout(10s).status, channel::RecvStatus::Closed);
  finish(std::move(t));
  EXPECT_TRUE(closed_by_server(good.get()));
}

// A job still holding a clone of the sender keeps the writer, and so the
// socket, alive: the end of the transport waits for its last message.
TEST(TcpTransportTest, FinishWaitsForTheLastSenderBeforeShuttingTheSocketDown) {
  auto l = listen_on("127.0.0.1:0", kToken);
  UniqueFd client = connect_to(l.port);
  send_text(client.get(), "ZANDREL-TOKEN s3cret-token\n");
  ASSERT_TRUE(ready(l.result, 20s));
  auto r = l.result.get();
  ASSERT_TRUE(r) << r.error();
  std::atomic<bool> sent{false};
  // The sender is copied on this thread before finish is called, so the writer has a second sender
  // from the start and no race decides whether it lives on.
  std::thread job([&sent, tx = r->connection.sender] {
    std::this_thread::sleep_for(200ms);
    sent = tx.send(Notification{"last", nullptr});
  });
  finish(std::move(*r));
  job.join();
  EXPECT_TRUE(sent.load()) << "the writer ended while a sender was alive";
  // What was written before the shutdown can still be read, so the message comes first and the end
  // of the connection after it.
  EXPECT_TRUE(message::is_notification(read_from(client.get()), "last"));
  EXPECT_TRUE(closed_by_server(client.get()));
}

TEST(TcpTransportTest, TheSeventeenthSilentClientIsTurnedAway) {
  ATTACH_LOG_RECORDER();
  // The 8 s deadline outlasts the 6 s wait below, so the first 16 handshakes are still pending
  // while the seventeenth client is judged.
  auto l = listen_on("127.0.0.1:0", kToken, 8s);
  ASSERT_GT(l.port, 0) << l.line;
  std::vector<UniqueFd> silent;
  for (int i = 0; i < 17; ++i) silent.push_back(connect_to(l.port));
  const std::string seventeenth = local_name(silent[16].get());
  EXPECT_TRUE(logs->wait_for(fmt::format("rejected client {}: too many handshakes", seventeenth), 1, 6s));
  EXPECT_TRUE(closed_by_server(silent[16].get()));
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(logs->count(fmt::format("rejected client {}: too many handshakes", local_name(silent[i].get()))), 0u);

  // Once the silent ones leave, their handshakes end and a client gets in.
  for (int i = 0; i < 16; ++i) {
    // The name must be taken before the reset, since a closed socket has no address to ask for.
    const std::string name = local_name(silent[i].get());
    silent[i].reset();
    // A client that leaves without sending a line is logged as a bad token too. Waiting for each
    // of these lines makes sure there is room again before the next client connects.
    EXPECT_TRUE(logs->wait_for(fmt::format("rejected client {}: bad token", name)));
  }
  UniqueFd good = connect_to(l.port);
  send_text(good.get(), "ZANDREL-TOKEN s3cret-token\n");
  ASSERT_TRUE(ready(l.result, 20s));
  auto r = l.result.get();
  ASSERT_TRUE(r) << r.error();
  finish(std::move(*r));
}

TEST(TcpTransportTest, OfTwoVerifiedClientsTheFirstIsServedAndTheOtherClosed) {
  ATTACH_LOG_RECORDER();
  {  // both verified at about the same time
    auto l = listen_on("127.0.0.1:0", kToken);
    UniqueFd a = connect_to(l.port);
    UniqueFd b = connect_to(l.port);
    send_text(a.get(), "ZANDREL-TOKEN s3cret-token\n");
    send_text(b.get(), "ZANDREL-TOKEN s3cret-token\n");
    ASSERT_TRUE(ready(l.result, 20s));
    auto r = l.result.get();
    ASSERT_TRUE(r) << r.error();
    // Thread timing decides which of the two wins, so the test learns it from the log and requires
    // exactly one.
    const bool a_served = logs->count(fmt::format("client connected from {}", local_name(a.get()))) == 1;
    const bool b_served = logs->count(fmt::format("client connected from {}", local_name(b.get()))) == 1;
    ASSERT_NE(a_served, b_served);
    int served = a_served ? a.get() : b.get();
    int other = a_served ? b.get() : a.get();
    EXPECT_TRUE(closed_by_server(other));
    ASSERT_TRUE(r->connection.sender.send(Notification{"hello", nullptr}));
    EXPECT_TRUE(message::is_notification(read_from(served), "hello"));
    finish(std::move(*r));
  }
  {  // the second one is verified only after the first was taken
    auto l = listen_on("127.0.0.1:0", kToken);
    UniqueFd slow = connect_to(l.port);
    // Gives the server time to accept this client, so that its handshake is running, not merely
    // queued, when the other one is served.
    std::this_thread::sleep_for(200ms);  // accepted, handshake running
    UniqueFd fast = connect_to(l.port);
    send_text(fast.get(), "ZANDREL-TOKEN s3cret-token\n");
    ASSERT_TRUE(ready(l.result, 20s));
    auto r = l.result.get();
    ASSERT_TRUE(r) << r.error();
    // Even the right token comes too late here: open_tcp has already returned with the other
    // client.
    send_text(slow.get(), "ZANDREL-TOKEN s3cret-token\n");
    EXPECT_TRUE(closed_by_server(slow.get()));
    finish(std::move(*r));
  }
}

TEST(TcpTransportTest, AnyAddressWithATokenListensWithAWarning) {
  ATTACH_LOG_RECORDER();
  auto l = listen_on("0.0.0.0:0", kToken);
  ASSERT_GT(l.port, 0) << l.line;
  EXPECT_EQ(l.line, fmt::format("ZANDREL-LISTENING 0.0.0.0:{}", l.port));
  // The warning follows the LISTENING line.
  bool warned = false;
  // The warning may come after listen_on has returned, so the log is polled up to 1000 times at 10
  // ms, about 10 s in all.
  for (int wait = 0; wait < 1000 && !warned; ++wait) {
    for (const auto& line : logs->lines())
      warned |= line.find(fmt::format("listening on 0.0.0.0:{}, which is not a loopback address", l.port)) == 0 &&
                line.find("unencrypted") != std::string::npos;
    if (!warned) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(warned);
  UniqueFd c = connect_to(l.port);
  send_text(c.get(), "ZANDREL-TOKEN s3cret-token\n");
  ASSERT_TRUE(ready(l.result, 20s));
  auto r = l.result.get();
  ASSERT_TRUE(r) << r.error();
  finish(std::move(*r));
}

TEST(TcpTransportTest, ListensOnIpv6Loopback) {
  {
    // Tries a bind to the IPv6 loopback first, so a machine without it skips the test instead of
    // failing. The block closes the probe before the server starts.
    UniqueFd probe(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    if (!probe || ::bind(probe.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      GTEST_SKIP() << "no IPv6 loopback on this machine";
  }
  auto l = listen_on("[::1]:0", kToken);
  ASSERT_GT(l.port, 0) << l.line;
  EXPECT_EQ(l.line, fmt::format("ZANDREL-LISTENING [::1]:{}", l.port));
  UniqueFd c = connect_to(l.port, AF_INET6);
  send_text(c.get(), "ZANDREL-TOKEN s3cret-token\n" + framed(Notification{"initialized", nullptr}));
  ASSERT_TRUE(ready(l.result, 20s));
  auto r = l.result.get();
  ASSERT_TRUE(r) << r.error();
  auto got = r->connection.receiver.recv_timeout(10s);
  ASSERT_EQ(got.status, channel::RecvStatus::Ok);
  EXPECT_TRUE(message::is_notification(*got.value, "initialized"));
  finish(std::move(*r));
}

TEST(TcpTransportTest, CarriesTenThousandMessagesBothWays) {
  constexpr std::size_t kCount = 10000;
  auto l = listen_on("127.0.0.1:0", kToken);
  UniqueFd client = connect_to(l.port);
  // A zero time removes the 10 s receive limit set by connect_to, so a slow stretch of the bulk
  // exchange does not look like a failed read. The option belongs to the socket and so holds for
  // the duplicates below.
  timeval none{};
  ::setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
  send_text(client.get(), "ZANDREL-TOKEN s3cret-token\n");
  ASSERT_TRUE(ready(l.result, 20s));
  auto r = l.result.get();
  ASSERT_TRUE(r) << r.error();
  Transport t = std::move(*r);

  // Sink and reader each own a duplicate, and the original descriptor stays available for the
  // shutdown.
  FdSink client_sink(UniqueFd(::dup(client.get())), true);
  BufferedReader client_reader(std::make_unique<FdSource>(UniqueFd(::dup(client.get()))));
  // Closing one descriptor would not end the stream while duplicates exist; shutdown acts on the
  // socket itself. SHUT_WR ends only the client's sending, so it can still read what the server
  // has left to send.
  testing::exchange_bulk(std::move(t), client_sink, client_reader, kCount,
                         [&] { ::shutdown(client.get(), SHUT_WR); });  // end of the client's stream
}

}  // namespace
}  // namespace zandrel::transport
