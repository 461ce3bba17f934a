// The protocol connection with the editor and the two transports that carry
// it: the process's standard streams, or one TCP client that must first pass
// a token handshake. Messages are framed by the base protocol: a header with
// Content-Length, an empty line, then the JSON body.
#ifndef ZANDREL_SERVER_PROTOCOL_TRANSPORT_H
#define ZANDREL_SERVER_PROTOCOL_TRANSPORT_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "base/threads.h"
#include "server/crash.h"
#include "server/protocol/channel.h"
#include "server/protocol/message.h"

namespace zandrel::transport {

constexpr std::string_view kLogTarget = "zandrel_server::transport";

// Limits of the TCP handshake and of the base protocol.
inline constexpr std::size_t kMaxHandshakeLine = 511;  // bytes before the LF
inline constexpr int kMaxPendingHandshakes = 16;
inline constexpr std::size_t kReadBufferSize = 8192;
// The capacity asked of the pipes of a standard-streams connection (the
// most the system grants without privileges).
inline constexpr int kPipeBytes = 1 << 20;
inline constexpr std::size_t kMaxContentLength = std::size_t{2} << 30;  // 2 GiB
// A message body is given room for the length it announces up to this size
// (256 MiB) before any of it arrives.
inline constexpr std::size_t kReservedBodyBytes = std::size_t{256} << 20;
inline constexpr std::size_t kMaxHeaderLine = 64 * 1024;
inline constexpr std::chrono::milliseconds kHandshakeDeadline{10'000};
inline constexpr std::chrono::milliseconds kHandshakePoll{50};
inline constexpr std::chrono::milliseconds kShutdownWait{30'000};

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// ---------------------------------------------------------------------------
// Byte streams and the base protocol

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `n` bytes: the count read, 0 at the end of the stream, -1 on
  // an error.
  virtual long read_some(char* buf, std::size_t n) = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes `head`, `body` and `tail` completely, in that order; false on
  // any failure.
  virtual bool write_all(std::string_view head, std::string_view body, std::string_view tail) = 0;
};

// Reads a file descriptor (pipe, terminal or socket), retrying interrupted
// reads. With a stop descriptor, a read also ends (as the end of the stream)
// once that descriptor becomes readable or is closed at its other end.
class FdSource : public ByteSource {
 public:
  explicit FdSource(UniqueFd fd, UniqueFd stop = UniqueFd()) : fd_(std::move(fd)), stop_(std::move(stop)) {}
  long read_some(char* buf, std::size_t n) override;

 private:
  UniqueFd fd_;
  UniqueFd stop_;
};

// Writes a file descriptor; sockets are written without raising SIGPIPE.
class FdSink : public ByteSink {
 public:
  FdSink(UniqueFd fd, bool is_socket) : fd_(std::move(fd)), socket_(is_socket) {}
  bool write_all(std::string_view head, std::string_view body, std::string_view tail) override;

 private:
  UniqueFd fd_;
  bool socket_;
};

// A read buffer over a byte source.
class BufferedReader {
 public:
  explicit BufferedReader(std::unique_ptr<ByteSource> source, std::size_t capacity = kReadBufferSize);

  enum class LineStatus { Ok, End, Error, TooLong };
  // Reads up to and including the next LF; `line` gets the bytes before it
  // (a CR before the LF is dropped). End: the stream ended before any byte
  // of the line; a stream that ends inside a line is an Error.
  LineStatus read_line(std::string& line, std::size_t max_length);
  // Appends exactly `n` bytes to `out`; false when the stream ends or fails
  // first.
  bool read_exact(std::string& out, std::size_t n);

 private:
  bool fill();

  std::unique_ptr<ByteSource> source_;
  std::unique_ptr<char[]> buf_;
  std::size_t capacity_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool failed_ = false;  // the source reported an error (not just its end)
};

// Reads one message: none at a clean end of the stream (before the first
// header byte), an error when the framing is broken (no or non-numeric
// Content-Length, a Content-Length above 2 GiB, a header line over 64 KiB, the
// stream ending inside a header or a body, a read error). Headers other than
// Content-Length are ignored. A well-framed body that is not a valid message
// gives a Malformed record.
Result<std::optional<message::Message>> read_message(BufferedReader& reader);

// The framed form: "Content-Length: N\r\n\r\n" followed by the JSON body.
std::string frame(const message::Message& message);
Result<void> write_message(ByteSink& sink, const message::Message& message);

// ---------------------------------------------------------------------------
// The connection

using MessageSender = channel::Sender<message::Message>;
using MessageReceiver = channel::Receiver<message::Message>;

// The protocol connection: what the server sends goes through `sender` to the
// writer thread; what the client sends arrives on `receiver`. Both channels
// are rendezvous channels.
struct Connection {
  MessageSender sender;
  MessageReceiver receiver;
  // How long the shutdown handling waits for `exit` after answering `shutdown`.
  std::chrono::milliseconds shutdown_wait = kShutdownWait;

  // Waits for the client's `initialize` request and returns its id and
  // parameters. Until then every other request is answered -32002 "server
  // not initialized", notifications and responses are dropped, and malformed
  // bodies are answered -32700/-32600. Fails when the client sends `exit` or
  // disconnects.
  struct Initialize {
    message::RequestId id;
    boost::json::value params;
  };
  Result<Initialize> initialize_start();

  // Sends `result` as the response to the initialize request `id`, then
  // requires the next message to be the `initialized` notification.
  Result<void> initialize_finish(const message::RequestId& id, boost::json::value result);

  // False when `request` is not `shutdown`. For `shutdown`: answers it with a
  // null result, then waits up to `shutdown_wait` for the `exit`
  // notification, passing over the client's responses: true when it comes;
  // an error when a request or another notification arrives, the time runs
  // out or the client disconnects.
  Result<bool> handle_shutdown(const message::Request& request);
};

// Passes the messages of `reader` on to `to_server` until the stream ends,
// the framing breaks, the receiving side is gone, or the `exit` notification
// has been passed on. Malformed bodies are passed on and reading goes on.
void reader_loop(BufferedReader reader, MessageSender to_server);

// Writes every message taken from `from_server` until all its senders are
// gone or a write fails; the sink is closed on return.
void writer_loop(MessageReceiver from_server, std::unique_ptr<ByteSink> sink);

// The transport threads and the handles the end of the transport needs.
struct IoThreads {
  threads::Thread reader;
  threads::Thread writer;
  UniqueFd socket;       // TCP: the main thread's handle of the client socket
  UniqueFd stop_reader;  // streams: closing it ends the reader's wait for input
};

struct Transport {
  Connection connection;
  IoThreads threads;
};

// The connection over the process's standard input and output.
Transport open_stdio();
// The same over two given descriptors (input read, output written), which the
// transport takes over. Used by open_stdio and by tests over pipes.
Transport open_streams(UniqueFd input, UniqueFd output);

struct TcpOptions {
  // Where the "ZANDREL-LISTENING {}" line goes.
  std::FILE* announce = stderr;
  // Time a client has to send its token line.
  std::chrono::milliseconds handshake_deadline = kHandshakeDeadline;
};

// Listens on `address` (HOST:PORT; an IPv6 host may be bracketed), waits for
// the first client whose token line matches and serves it. Without a token it
// refuses before binding. The error text is what the program prints after
// "zandrel-server: ".
Result<Transport> open_tcp(std::string_view address, const std::optional<std::string>& token,
                           const TcpOptions& options = {});

// The transport the command line asks for: TCP when a listen address is
// given, else the standard streams.
Result<Transport> open(const std::optional<std::string>& listen, const std::optional<std::string>& token,
                       const TcpOptions& options = {});

// Ends the transport after the server has returned: drops the connection,
// joins the writer (it ends once the last clone of the sender is gone), then
// stops the reader (TCP: shuts the socket down both ways; streams: wakes its
// wait for input) and joins it, and closes the remaining handles.
void finish(Transport&& transport);

// The crash guard's reports sent to the client as notifications through a
// clone of the connection's sender. A failed send (the client is gone) is
// ignored.
class ConnectionSink : public crash::NotificationSink {
 public:
  explicit ConnectionSink(MessageSender sender) : sender_(std::move(sender)) {}
  void send_notification(std::string_view method, const boost::json::object& params) override;

 private:
  MessageSender sender_;
};

// ---------------------------------------------------------------------------
// TCP handshake pieces

// A verified client socket on its way from a handshake thread to the main
// thread. Dropping it closes the socket.
struct Handshake {
  UniqueFd socket;
  std::string peer;
};

// The first line a client sends, without its LF and one CR before it; none
// when it does not arrive within `deadline`, when 512 bytes come without an
// LF, or the connection ends or fails first. Reads one byte per receive and
// never consumes a byte after the LF.
std::optional<std::string> read_first_line(int socket, std::chrono::milliseconds deadline = kHandshakeDeadline);

// Compares a received line with the expected one. Only a length difference
// ends early; the bytes are all compared, whatever differs.
bool token_matches(std::string_view line, std::string_view expected);

// Body of a handshake thread: reads the token line, passes a verified socket
// on (closing it when the main thread no longer takes it), rejects the others
// with "rejected client {}: bad token", and lowers `pending` on every way out.
void check_token(UniqueFd socket, std::string peer, std::shared_ptr<const std::string> expected,
                 channel::Sender<Handshake> verified, std::shared_ptr<std::atomic<int>> pending,
                 std::chrono::milliseconds deadline = kHandshakeDeadline);

}  // namespace zandrel::transport

#endif  // ZANDREL_SERVER_PROTOCOL_TRANSPORT_H
