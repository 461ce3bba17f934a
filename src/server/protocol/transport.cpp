/*
 * Moves framed JSON messages between one client and the server, over a pair of descriptors or a
 * TCP socket whose client has sent the right token line. Incoming bytes pass from FdSource through
 * BufferedReader to read_message on the reader thread, and the decoded message crosses a channel
 * to the Connection; outgoing messages cross a second channel to the writer thread, where
 * write_message frames them for FdSink. A transport is first opened, then initialize_start,
 * initialize_finish and handle_shutdown run the protocol's start and end on the server's side, and
 * finish takes the threads down. The threads share no message state: ends of channels and
 * descriptors are moved into them, and dropping such an end is how one side tells the other to
 * stop.
 */
#include "server/protocol/transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <boost/json/object.hpp>
#include <fmt/core.h>

#include "base/logging.h"
#include "base/panic.h"

namespace zandrel::transport {

using message::Malformed;
using message::Message;
using message::Notification;
using message::Request;
using message::RequestId;
using message::Response;

namespace {
// The text is copied into a string at once, because strerror may reuse its buffer on a later call.
std::string errno_text(int err) { return std::strerror(err); }
}  // namespace

// Closes the held descriptor before taking the new one, so `fd` must not be the descriptor already
// held. The close may change errno; callers that report an error save it before a UniqueFd goes
// away.
void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// ---------------------------------------------------------------------------
// Byte streams

long FdSource::read_some(char* buf, std::size_t n) {
  // Loops only for interrupted calls; after one the stop descriptor is polled again before
  // reading.
  for (;;) {
    // Without a stop descriptor the read simply blocks. The TCP transport works that way and
    // relies on finish shutting the socket down to end the read.
    if (stop_) {
      pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      // Tested before the input, so a stop wins over bytes that are still waiting. open_streams
      // never writes to the stop pipe: closing its write end raises POLLHUP, which poll reports
      // although only POLLIN was asked for.
      if (fds[1].revents != 0) return 0;
    }
    ssize_t r = ::read(fd_.get(), buf, n);
    if (r < 0 && errno == EINTR) continue;
    return r < 0 ? -1 : static_cast<long>(r);
  }
}

bool FdSink::write_all(std::string_view head, std::string_view body, std::string_view tail) {
  constexpr int kParts = 3;
  // iovec has no const form because reads use it too; the casts are sound since sending does not
  // modify the data.
  iovec iov[kParts] = {{const_cast<char*>(head.data()), head.size()},
                       {const_cast<char*>(body.data()), body.size()},
                       {const_cast<char*>(tail.data()), tail.size()}};
  int first = 0;
  while (first < kParts) {
    // Empty parts are stepped over before the system call, so it always has something to send.
    // Three empty parts return true without a call.
    if (iov[first].iov_len == 0) {
      ++first;
      continue;
    }
    ssize_t w;
    if (socket_) {
      msghdr msg{};
      msg.msg_iov = iov + first;
      msg.msg_iovlen = static_cast<std::size_t>(kParts - first);
      // MSG_NOSIGNAL turns a vanished peer into an EPIPE error, and so into a false return,
      // instead of a signal that could end the process.
      w = ::sendmsg(fd_.get(), &msg, MSG_NOSIGNAL);
    } else {
      w = ::writev(fd_.get(), iov + first, kParts - first);
    }
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    auto left = static_cast<std::size_t>(w);
    // A call may take fewer bytes than offered. With a head of 20 bytes, a body of 100 and 50
    // written, the head is used up, 30 remain for the body, and the next call starts 30 bytes into
    // it with 70 to go.
    while (first < kParts && left >= iov[first].iov_len) {
      left -= iov[first].iov_len;
      iov[first].iov_len = 0;
      ++first;
    }
    if (first < kParts) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
      iov[first].iov_len -= left;
    }
  }
  return true;
}

BufferedReader::BufferedReader(std::unique_ptr<ByteSource> source, std::size_t capacity)
    : source_(std::move(source)), buf_(new char[capacity]), capacity_(capacity) {}

bool BufferedReader::fill() {
  // Both callers drain the buffer before they ask for more, so the indexes go back to zero here
  // and the source is offered the full capacity.
  if (begin_ == end_) begin_ = end_ = 0;
  if (end_ == capacity_) {
    std::memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  long r = source_->read_some(buf_.get() + end_, capacity_ - end_);
  if (r <= 0) {
    // Keeps a read error apart from a plain end of the stream; read_line needs the difference to
    // choose between Error and End.
    failed_ = r < 0;
    return false;
  }
  end_ += static_cast<std::size_t>(r);
  return true;
}

BufferedReader::LineStatus BufferedReader::read_line(std::string& line, std::size_t max_length) {
  line.clear();
  for (;;) {
    // Recomputed on each pass, since fill may have moved begin_ and replaced the bytes. An LF
    // found here belongs to the current line; whatever follows it stays buffered for the next
    // call.
    const char* start = buf_.get() + begin_;
    const auto* lf = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
    if (lf) {
      auto n = static_cast<std::size_t>(lf - start);
      line.append(start, n);
      begin_ += n + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // The limit is applied after the CR is gone, so a line of exactly max_length bytes is
      // accepted with either line ending.
      return line.size() > max_length ? LineStatus::TooLong : LineStatus::Ok;
    }
    // No LF yet: the piece is kept in `line` and the buffer is emptied, which lets a line be
    // longer than the buffer. With a limit of 4, "abcd" and a CR make 5 bytes and may go on; a
    // sixth byte without an LF ends the call.
    line.append(start, end_ - begin_);
    begin_ = end_;
    // One more byte may be the CR before the LF.
    if (line.size() > max_length + 1) return LineStatus::TooLong;
    if (!fill()) return line.empty() && !failed_ ? LineStatus::End : LineStatus::Error;
  }
}

bool BufferedReader::read_exact(std::string& out, std::size_t n) {
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  while (n > 0) {
    // Buffered bytes come first. The read that delivered the header has often taken the start of
    // the body too, and skipping it would break the order.
    if (begin_ < end_) {
      std::size_t take = std::min(n, end_ - begin_);
      out.append(buf_.get() + begin_, take);
      begin_ += take;
      n -= take;
    } else if (n >= capacity_) {
      // Large remainders bypass the buffer; the text grows a chunk at a time
      // as bytes arrive, so a length that the stream does not honour costs
      // no more than a chunk. A chunk is filled by as many reads as it takes
      // (a pipe hands over its capacity at most), and sized once.
      const std::size_t old = out.size();
      // Of a 3 MiB body with 8000 bytes already buffered, 3137728 remain: two chunks of 1048576
      // and one of 1040576. A remainder smaller than the buffer goes through fill instead, which
      // may also pick up the start of the next message.
      const std::size_t chunk = std::min(n, kChunk);
      // Past the room made beforehand, the rest is made at once: one more
      // copy, not one per doubling.
      if (old + chunk > out.capacity()) out.reserve(old + n);
      out.resize(old + chunk);
      for (std::size_t got = 0; got < chunk;) {
        const long r = source_->read_some(out.data() + old + got, chunk - got);
        if (r <= 0) {
          // Cuts off the zero bytes that resize added beyond what arrived, so `out` holds received
          // bytes only, even on failure.
          out.resize(old + got);
          failed_ = r < 0;
          return false;
        }
        got += static_cast<std::size_t>(r);
      }
      n -= chunk;
    } else if (!fill()) {
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Base protocol

namespace {

// The result is a view into the caller's text and lives no longer than it does.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Folds ASCII letters only, independent of the locale, so "content-length" and "CONTENT-LENGTH"
// both match.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The Content-Length value; none when it is not a plain decimal number or
// exceeds the limit.
std::optional<std::size_t> parse_length(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(c - '0');
    // Checked after each digit, so the value never grows past the limit before the next
    // multiplication and a long run of digits cannot wrap a 64-bit size. 2147483648 is accepted,
    // 2147483649 is not. Signs and inner blanks have already failed the digit test.
    if (value > kMaxContentLength) return std::nullopt;
  }
  return value;
}

}  // namespace

// After an error the reader stands somewhere inside a message and the next boundary is unknown, so
// the caller must stop reading. A Malformed record is different: its body was consumed whole and
// the next header follows.
Result<std::optional<Message>> read_message(BufferedReader& reader) {
  std::optional<std::size_t> length;
  std::string line;
  bool first = true;
  for (;;) {
    switch (reader.read_line(line, kMaxHeaderLine)) {
      case BufferedReader::LineStatus::Ok:
        break;
      case BufferedReader::LineStatus::End:
        // An end of the stream is clean only between messages. Once a header line has been read,
        // the same status means a message was cut off.
        if (first) return std::optional<Message>();
        return make_error("the stream ended inside a message header");
      case BufferedReader::LineStatus::Error:
        return make_error("the stream failed or ended inside a message header");
      case BufferedReader::LineStatus::TooLong:
        return make_error("a header line is longer than 64 KiB");
    }
    first = false;
    // The empty line ends the header and leaves the loop; the break inside the switch above leaves
    // only the switch. An empty line that comes first ends up in the missing-length error below.
    if (line.empty()) break;
    auto colon = line.find(':');
    if (colon == std::string::npos) return make_error(fmt::format("not a header line: {:.80}", line));
    // Both views point into `line` and are valid until the next read_line clears it.
    std::string_view name = trim(std::string_view(line).substr(0, colon));
    if (!iequals(name, "Content-Length")) continue;
    std::string_view value = trim(std::string_view(line).substr(colon + 1));
    // A later Content-Length line replaces the value of an earlier one.
    length = parse_length(value);
    if (!length) return make_error(fmt::format("bad Content-Length: {:.80}", value));
  }
  if (!length) return make_error("a message header has no Content-Length");
  // The body is sized once for the length it announces, up to a bound, so
  // that a large text (a netlist opened in the editor) is not copied from
  // buffer to buffer as it grows: while one is copied both are held. Room
  // that the stream does not fill is never touched, so a length it does not
  // honour costs address space only.
  std::string body;
  body.reserve(std::min(*length, kReservedBodyBytes));
  if (!reader.read_exact(body, *length)) return make_error("the stream ended inside a message body");
  return std::optional<Message>(message::decode_owned(std::move(body)));
}

// Builds header and body in a single string, for callers without a sink. The length counts bytes
// of the encoded body, not characters.
std::string frame(const Message& m) {
  std::string body = message::encode(m);
  std::string out = fmt::format("Content-Length: {}\r\n\r\n", body.size());
  out += body;
  return out;
}

Result<void> write_message(ByteSink& sink, const Message& m) {
  // Malformed describes something received and has no outgoing form. write_from filters such
  // records out beforehand, because an error from here ends the writer.
  if (std::holds_alternative<Malformed>(m)) return make_error("a malformed-message record cannot be written");
  // A result written as text (a netlist's outline: a hundred megabytes) is
  // sent from where it lies rather than copied into the message's text.
  if (const std::optional<message::WrittenParts> parts = message::written_parts(m)) {
    std::string head = fmt::format("Content-Length: {}\r\n\r\n", parts->size());
    // The opening part of the body travels with the header, so the result can follow directly from
    // where it is stored. The announced size covers before, result and after together.
    head += parts->before;
    if (!parts->streamed) {
      if (!sink.write_all(head, parts->result, parts->after)) return make_error("writing a message failed");
      return {};
    }
    // Written while it is sent: a piece at a time, none of them kept.
    if (!sink.write_all(head, {}, {})) return make_error("writing a message failed");
    // Stays false if the producer throws, so an exception ends in the same error as a short
    // result.
    bool whole = false;
    std::size_t sent = 0;
    const std::size_t bytes = parts->streamed->bytes;
    try {
      whole = parts->streamed->write([&](std::string_view piece) {
        // Never more than the length announced.
        if (piece.size() > bytes - sent) return false;
        sent += piece.size();
        return sink.write_all(piece, {}, {});
      });
    } catch (const std::exception& e) {
      ZLOG_ERROR("writing a result while sending it failed: {}", e.what());
    }
    // Catches a producer that reports success but delivered too little; the client would otherwise
    // take the closing part, and then the next header, for missing body bytes.
    whole = whole && sent == bytes;
    // The length is sent already: a message broken off leaves the stream
    // unreadable, and the writer stops.
    if (!whole) return make_error("a result written while it was sent did not come out whole");
    if (!sink.write_all(parts->after, {}, {})) return make_error("writing a message failed");
    return {};
  }
  std::string body = message::encode(m);
  std::string head = fmt::format("Content-Length: {}\r\n\r\n", body.size());
  if (!sink.write_all(head, body, {})) return make_error("writing a message failed");
  return {};
}

// ---------------------------------------------------------------------------
// Connection

Result<Connection::Initialize> Connection::initialize_start() {
  // Each pass answers or drops one message. The loop ends with the initialize request, an exit
  // notification, or a channel that is closed in either direction.
  for (;;) {
    auto m = receiver.recv();
    if (!m) return make_error("the client disconnected before initialize");
    if (auto* r = std::get_if<Request>(&*m)) {
      // Id and parameters are moved out of the message, which is not used again.
      if (r->method == "initialize") return Initialize{std::move(r->id), std::move(r->params)};
      ZLOG_DEBUG("{} before initialize", message::describe(*m));
      if (!sender.send(Response::fail(r->id, message::kServerNotInitialized, "server not initialized")))
        return make_error("the client disconnected before initialize");
    } else if (auto* n = std::get_if<Notification>(&*m)) {
      if (n->method == "exit") return make_error("the client sent exit before initialize");
      ZLOG_DEBUG("dropped {} before initialize", message::describe(*m));
    } else if (auto* bad = std::get_if<Malformed>(&*m)) {
      ZLOG_DEBUG("{}", message::describe(*m));
      if (!sender.send(message::answer_malformed(*bad)))
        return make_error("the client disconnected before initialize");
    } else {
      ZLOG_DEBUG("dropped {} before initialize", message::describe(*m));
    }
  }
}

// Strict about order: whatever arrives next must be `initialized`, so even a request sent too
// early makes this fail, and it gets no answer.
Result<void> Connection::initialize_finish(const RequestId& id, boost::json::value result) {
  if (!sender.send(Response::ok(id, std::move(result))))
    return make_error("the client disconnected during initialize");
  auto m = receiver.recv();
  if (!m) return make_error("the client disconnected before initialized");
  if (!message::is_notification(*m, "initialized"))
    return make_error(fmt::format("expected the initialized notification, got {}", message::describe(*m)));
  return {};
}

Result<bool> Connection::handle_shutdown(const Request& request) {
  // Tested before anything is sent, so the caller can offer a request here and handle it elsewhere
  // when it gets false.
  if (request.method != "shutdown") return false;
  // A failed send means the client is gone; the wait below sees that.
  (void)sender.send(Response::ok(request.id, nullptr));
  // A fixed point in time, computed once. Responses that are passed over do not extend the wait:
  // with 30 seconds, one arriving after 20 leaves 10.
  const channel::Deadline deadline = channel::deadline_after(shutdown_wait);
  for (;;) {
    auto got = receiver.recv_until(deadline);
    switch (got.status) {
      case channel::RecvStatus::Timeout:
        return make_error(fmt::format("no exit notification within {} ms after shutdown", shutdown_wait.count()));
      case channel::RecvStatus::Closed:
        return make_error("the client disconnected after shutdown");
      case channel::RecvStatus::Ok:
        break;
    }
    if (message::is_notification(*got.value, "exit")) return true;
    // The client may still answer a request the server sent before the
    // shutdown (a progress token, a watcher registration).
    if (std::holds_alternative<Response>(*got.value)) {
      ZLOG_DEBUG("after shutdown: {}", message::describe(*got.value));
      continue;
    }
    return make_error(
        fmt::format("expected the exit notification after shutdown, got {}", message::describe(*got.value)));
  }
}

// ---------------------------------------------------------------------------
// Transport threads

namespace {
void read_into(BufferedReader& reader, const MessageSender& to_server);
void write_from(MessageReceiver& from_server, ByteSink& sink);
}  // namespace

// Owns both arguments, so returning closes the input and drops the sending end; the server then
// finds its receiver closed, which is how it learns that the client is gone.
void reader_loop(BufferedReader reader, MessageSender to_server) {
  try {
    read_into(reader, to_server);
  } catch (...) {
    // Stop like on a broken stream; the failure handler logs what happened.
    threads::report_failure(std::current_exception());
  }
}

void writer_loop(MessageReceiver from_server, std::unique_ptr<ByteSink> sink) {
  try {
    write_from(from_server, *sink);
  } catch (...) {
    // Stop like on a broken stream; the failure handler logs what happened.
    threads::report_failure(std::current_exception());
  }
  // Senders fail from now on; then the output is closed.
  from_server.reset();
  // On TCP this closes just one of several descriptors of the socket; the connection itself stays
  // up until finish shuts it down.
  sink.reset();
}

namespace {

void read_into(BufferedReader& reader, const MessageSender& to_server) {
  for (;;) {
    auto read = read_message(reader);
    // Two layers are unwrapped: the outer one is empty when the framing broke, the inner one when
    // the stream ended cleanly.
    if (!read) {
      ZLOG_DEBUG("reader stops: {}", read.error());
      break;
    }
    if (!*read) {
      ZLOG_DEBUG("the client closed its stream");
      break;
    }
    Message m = std::move(**read);
    // Must be determined before the message is moved into the channel.
    const bool exit = message::is_notification(m, "exit");
    if (!to_server.send(std::move(m))) break;
    // Nothing is expected after `exit`. Stopping here spares a further read that could block until
    // finish wakes it.
    if (exit) break;
  }
}

void write_from(MessageReceiver& from_server, ByteSink& sink) {
  while (auto m = from_server.recv()) {
    // Skipped rather than passed to write_message, whose error would stop the writer and lose the
    // messages that follow.
    if (std::holds_alternative<Malformed>(*m)) {
      ZLOG_ERROR("dropped a malformed-message record handed to the writer");
      continue;
    }
    // After a failed write part of a message may already be out, so no later message could be
    // framed correctly.
    if (!write_message(sink, *m)) {
      ZLOG_DEBUG("writer stops: writing to the client failed");
      return;
    }
  }
}

// Panics instead of returning an error, so callers can count on a running thread.
threads::Thread spawn_or_panic(std::string name, std::function<void()> body) {
  auto t = threads::spawn(name, 0, std::move(body));
  if (!t) ZPANIC("cannot start the thread {}", name);
  return std::move(*t);
}

// Starts the reader and writer threads over `reader` and `sink`.
Transport start_threads(BufferedReader reader, std::unique_ptr<ByteSink> sink) {
  // The first channel runs from the reader thread to the server, the second from the server to the
  // writer thread.
  auto [to_server_tx, to_server_rx] = channel::rendezvous<Message>();
  auto [to_client_tx, to_client_rx] = channel::rendezvous<Message>();

  struct ReaderJob {
    BufferedReader reader;
    MessageSender tx;
  };
  struct WriterJob {
    MessageReceiver rx;
    std::unique_ptr<ByteSink> sink;
  };
  // std::function needs a copyable callable, while the jobs hold move-only members. The shared
  // pointer makes the closure copyable without copying the job.
  auto rjob = std::make_shared<ReaderJob>(ReaderJob{std::move(reader), std::move(to_server_tx)});
  auto wjob = std::make_shared<WriterJob>(WriterJob{std::move(to_client_rx), std::move(sink)});

  Transport t;
  t.threads.reader = spawn_or_panic("zandrel-reader", [rjob]() mutable {
    // The job's members are moved on into the loop's parameters, so descriptor and channel end go
    // away when the loop returns, not when the thread object is destroyed.
    auto job = std::move(rjob);
    reader_loop(std::move(job->reader), std::move(job->tx));
  });
  t.threads.writer = spawn_or_panic("zandrel-writer", [wjob]() mutable {
    auto job = std::move(wjob);
    writer_loop(std::move(job->rx), std::move(job->sink));
  });
  // The threads may already be running. These ends were alive as locals all along, so neither
  // thread can have seen its channel closed.
  t.connection.sender = std::move(to_client_tx);
  t.connection.receiver = std::move(to_server_rx);
  return t;
}

// The lowest free number is used, and the copy is not inherited across exec. On failure the result
// holds -1 and tests false, with errno set.
UniqueFd dup_fd(int fd) { return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

}  // namespace

Transport open_streams(UniqueFd input, UniqueFd output) {
  int stop[2];
  if (::pipe2(stop, O_CLOEXEC) != 0) ZPANIC("cannot create the reader's stop pipe: {}", errno_text(errno));
  // Both ends get an owner straight away, so every later way out closes them.
  UniqueFd stop_read(stop[0]);
  UniqueFd stop_write(stop[1]);
  BufferedReader reader(std::make_unique<FdSource>(std::move(input), std::move(stop_read)));
  Transport t = start_threads(std::move(reader), std::make_unique<FdSink>(std::move(output), false));
  // Kept open for the life of the transport: dropping this handle is the stop signal for the
  // reader's poll.
  t.threads.stop_reader = std::move(stop_write);
  return t;
}

namespace {
// A pipe holds 64 KiB by default: a large document (the text of an opened
// netlist, the semantic tokens of one) then crosses in thousands of reads
// and wake-ups. Widened where the system lets it; nothing changes otherwise.
void widen_pipe(int fd) {
  struct stat st {};
  // Standard input or output may be a terminal, a file or a socket; the size request applies to
  // pipes alone.
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  (void)::fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
}
}  // namespace

Transport open_stdio() {
  // Works on copies, so ending the transport leaves descriptors 0 and 1 open and a file opened
  // later cannot land on those numbers. Only if copying fails are the originals taken over, and
  // then closed with the transport.
  UniqueFd in = dup_fd(STDIN_FILENO);
  UniqueFd out = dup_fd(STDOUT_FILENO);
  if (!in) in = UniqueFd(STDIN_FILENO);
  if (!out) out = UniqueFd(STDOUT_FILENO);
  widen_pipe(in.get());
  widen_pipe(out.get());
  return open_streams(std::move(in), std::move(out));
}

void finish(Transport&& transport) {
  // Dropping both ends releases both threads: the writer's receive ends when no sender is left,
  // and a reader waiting to hand over a message sees its send fail. A ConnectionSink still alive
  // holds a sender too, and the join below then waits for it unless a write fails.
  transport.connection = Connection{};
  IoThreads& t = transport.threads;
  t.writer.join();
  // Comes after the writer is joined, so the last answers are sent before the connection goes
  // down. Closing this handle would not be enough, because the reader blocks on its own copy;
  // shutdown acts on the socket itself. On standard streams there is no socket, and the next line
  // wakes the reader.
  if (t.socket) ::shutdown(t.socket.get(), SHUT_RDWR);
  t.stop_reader.reset();
  t.reader.join();
  t.socket.reset();
}

// Copies method and parameters, because the message is handed to another thread and must not refer
// to the caller's data.
void ConnectionSink::send_notification(std::string_view method, const boost::json::object& params) {
  (void)sender_.send(Notification{std::string(method), boost::json::value(params)});
}

// ---------------------------------------------------------------------------
// TCP

namespace {

// The usual text of a socket address: a.b.c.d:port or [v6]:port.
std::string format_address(const sockaddr_storage& ss) {
  // Sized for the longer IPv6 text, which leaves room for IPv4 as well.
  char host[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(ss);
    ::inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    return fmt::format("{}:{}", host, ntohs(a.sin_port));
  }
  if (ss.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(ss);
    ::inet_ntop(AF_INET6, &a.sin6_addr, host, sizeof host);
    // A scope id names the interface of a link-local address and is printed as a number, as in
    // [host%2]:8080.
    if (a.sin6_scope_id != 0) return fmt::format("[{}%{}]:{}", host, a.sin6_scope_id, ntohs(a.sin6_port));
    return fmt::format("[{}]:{}", host, ntohs(a.sin6_port));
  }
  return "(unknown address)";
}

bool is_loopback(const sockaddr_storage& ss) {
  if (ss.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(ss);
    // The whole 127 block is loopback, so only the first octet counts; ntohl brings it to the top
    // eight bits.
    return (ntohl(a.sin_addr.s_addr) >> 24) == 127;
  }
  if (ss.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(ss);
    if (IN6_IS_ADDR_LOOPBACK(&a.sin6_addr)) return true;
    // An IPv4 address mapped into IPv6 occupies the last four of the 16 bytes, so byte 12 is its
    // first octet.
    return IN6_IS_ADDR_V4MAPPED(&a.sin6_addr) && a.sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

// Reads the flags first and changes one bit, leaving the others as they were. The flag belongs to
// the open socket, so copies of a descriptor share it.
bool set_nonblocking(int fd, bool on) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, flags) == 0;
}

// Accept errors that concern one connection only; accepting goes on.
bool is_transient_accept_error(int err) {
  switch (err) {
    case ECONNRESET:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ECONNABORTED:
    case ENETDOWN:
    case ETIMEDOUT:
    case EINTR:
      return true;
    default:
      return false;
  }
}

Result<UniqueFd> bind_listener(std::string_view address) {
  auto fail = [&](std::string why) { return make_error(fmt::format("cannot listen on {}: {}", address, why)); };
  // The last colon separates the port, since an IPv6 host contains colons itself: "[v6]:7000"
  // gives "[v6]" and "7000", and the brackets are removed below.
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return fail("invalid socket address");
  std::string host(address.substr(0, colon));
  std::string port(address.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // The order of the tests matters: stoi throws on text without digits, and five digits at most
  // keep the number within an int. 65535 passes and 65536 fails. Port 0 is accepted and lets the
  // system choose one.
  if (host.empty() || port.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) || std::stoi(port) > 65535)
    return fail("invalid socket address");

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the lookup would list each address once per type. AI_NUMERICSERV skips
  // the search for service names.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list); rc != 0)
    return fail(rc == EAI_SYSTEM ? errno_text(errno) : ::gai_strerror(rc));
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> guard(list, ::freeaddrinfo);

  int last_error = EADDRNOTAVAIL;
  // A name can resolve to several addresses; the first that can be bound and listened on wins. If
  // none can, the error of the last attempt is reported.
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    UniqueFd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol));
    if (!fd) {
      last_error = errno;
      continue;
    }
    // Lets a restarted server bind again while connections of the previous run linger in
    // TIME_WAIT. A failure is ignored, as bind then decides.
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd.get(), 128) != 0) {
      // Saved before `continue` destroys `fd`, whose close could overwrite errno.
      last_error = errno;
      continue;
    }
    return fd;
  }
  return fail(errno_text(last_error));
}

// Hands a verified (or, for tests, any) client socket to the reader and
// writer threads and closes the listener.
Result<Transport> serve(Handshake client, UniqueFd& listener) {
  // The socket ends up with three descriptors: one for the reader, the original for the writer and
  // one kept for finish. Each owner can close its own without pulling it from under another. Both
  // copies are made before the original is moved into the sink.
  UniqueFd reader_fd = dup_fd(client.socket.get());
  if (!reader_fd) return make_error(errno_text(errno));
  UniqueFd main_fd = dup_fd(client.socket.get());
  if (!main_fd) return make_error(errno_text(errno));
  ZLOG_INFO("client connected from {}", client.peer);
  Transport t = start_threads(BufferedReader(std::make_unique<FdSource>(std::move(reader_fd)), kReadBufferSize),
                              std::make_unique<FdSink>(std::move(client.socket), true));
  // From here on new connections are refused; one transport serves one client.
  listener.reset();
  t.threads.socket = std::move(main_fd);
  return t;
}

}  // namespace

Result<Transport> open_tcp(std::string_view address, const std::optional<std::string>& token,
                           const TcpOptions& options) {
  if (!token || token->empty())
    return make_error(fmt::format("refusing to listen on {} without a token: set ZANDREL_TOKEN", address));

  auto bound_listener = bind_listener(address);
  if (!bound_listener) return make_error(bound_listener.error());
  UniqueFd listener = std::move(*bound_listener);

  // Asks the socket for its real address, which tells the port when the system picked it and the
  // address when a name was given.
  sockaddr_storage local{};
  socklen_t local_len = sizeof local;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&local), &local_len) != 0)
    return make_error(errno_text(errno));
  const std::string bound = format_address(local);

  std::string line = fmt::format("ZANDREL-LISTENING {}", bound);
  if (line.size() > kMaxHandshakeLine) line.resize(kMaxHandshakeLine);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), options.announce);
  // Flushed before waiting, since whoever started the server may need this line to learn where to
  // connect.
  std::fflush(options.announce);
  ZLOG_INFO("listening on {}", bound);
  if (!is_loopback(local))
    ZLOG_WARN(
        "listening on {}, which is not a loopback address: the token and all protocol traffic cross the network "
        "unencrypted; listening on 127.0.0.1 behind a tunnel is safer",
        bound);

  // Shared ownership, because handshake threads are detached and may still run after this function
  // has returned.
  auto expected = std::make_shared<const std::string>("ZANDREL-TOKEN " + *token);
  auto pending = std::make_shared<std::atomic<int>>(0);
  auto [verified_tx, verified_rx] = channel::bounded<Handshake>(kMaxPendingHandshakes);
  // The loop below does its waiting on the channel, so accepting must not block; otherwise a
  // verified client would wait until another one connects.
  if (!set_nonblocking(listener.get(), true)) return make_error(errno_text(errno));

  for (;;) {
    // This wait sets the loop's pace: a new connection is picked up within about 50 ms. Verified
    // clients are looked for before more are accepted.
    if (auto got = verified_rx.recv_timeout(kHandshakePoll); got.status == channel::RecvStatus::Ok) {
      (void)set_nonblocking(listener.get(), false);
      return serve(std::move(*got.value), listener);
    }

    sockaddr_storage peer{};
    socklen_t peer_len = sizeof peer;
    UniqueFd client(::accept4(listener.get(), reinterpret_cast<sockaddr*>(&peer), &peer_len, SOCK_CLOEXEC));
    if (client) {
      std::string peer_text = format_address(peer);
      // Only this thread raises the counter and the others just lower it, so testing first and
      // adding later cannot exceed the limit. With 16 handshakes running the next client is closed
      // when `client` goes out of scope.
      if (pending->load() >= kMaxPendingHandshakes) {
        ZLOG_WARN("rejected client {}: too many handshakes", peer_text);
        continue;
      }
      // Some systems let an accepted socket inherit the listener's mode. read_first_line needs a
      // blocking socket, or its first receive would fail at once when no byte is there yet.
      if (!set_nonblocking(client.get(), false)) continue;
      // Raised before the thread starts, and lowered by check_token on its way out.
      pending->fetch_add(1);
      struct Job {
        UniqueFd socket;
        std::string peer;
        std::shared_ptr<const std::string> expected;
        channel::Sender<Handshake> verified;
        std::shared_ptr<std::atomic<int>> pending;
        std::chrono::milliseconds deadline;
      };
      auto job = std::make_shared<Job>(
          Job{std::move(client), std::move(peer_text), expected, verified_tx, pending, options.handshake_deadline});
      // A thread per client keeps a slow or silent one from holding up the others.
      spawn_or_panic("zandrel-handshake", [job]() mutable {
        auto j = std::move(job);
        check_token(std::move(j->socket), std::move(j->peer), std::move(j->expected), std::move(j->verified),
                    std::move(j->pending), j->deadline);
      }).detach();
      continue;
    }

    const int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK || is_transient_accept_error(err)) continue;
    // Accepting has failed for good, but a client may have been verified since the last look; it
    // is served rather than lost. Clients in the middle of a handshake are given up.
    if (auto got = verified_rx.try_recv(); got.status == channel::RecvStatus::Ok) {
      (void)set_nonblocking(listener.get(), false);
      return serve(std::move(*got.value), listener);
    }
    return make_error(errno_text(err));
  }
}

Result<Transport> open(const std::optional<std::string>& listen, const std::optional<std::string>& token,
                       const TcpOptions& options) {
  // Without a listen address neither the token nor the options are looked at.
  if (listen) return open_tcp(*listen, token, options);
  return open_stdio();
}

std::optional<std::string> read_first_line(int socket, std::chrono::milliseconds deadline_after) {
  using namespace std::chrono;
  // One deadline covers the whole line. A timeout per receive alone would start afresh with every
  // byte and let a slow sender stretch the wait.
  const auto deadline = steady_clock::now() + deadline_after;
  std::string line;
  for (;;) {
    const auto now = steady_clock::now();
    if (now >= deadline) return std::nullopt;
    // Rounded up because a zero timeout means waiting without limit: 0.4 ms left becomes 1 ms, not
    // 0. For 1500 ms the fields below are 1 second and 500000 microseconds.
    auto left = static_cast<unsigned long long>(ceil<milliseconds>(deadline - now).count());
    left = std::min<unsigned long long>(left, 4'294'967'295ULL);
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(left / 1000);
    tv.tv_usec = static_cast<suseconds_t>((left % 1000) * 1000);
    if (::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return std::nullopt;
    // The client may send its first message right behind the token line. Bytes taken beyond the LF
    // would be missing later, since the reader thread starts with an empty buffer on the same
    // socket.
    char byte;
    ssize_t r = ::recv(socket, &byte, 1, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      // An expired timeout arrives here too, as EAGAIN.
      return std::nullopt;
    }
    if (r == 0) return std::nullopt;
    if (byte == '\n') {
      // Zero removes the timeout. It is a property of the socket, shared by its copies, and if
      // left in place would make the reader thread's reads fail whenever the client stays quiet.
      timeval none{};
      if (::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none) != 0) return std::nullopt;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    line.push_back(byte);
    // 511 bytes may wait for their LF, a CR included; the next byte that is not an LF ends the
    // attempt.
    if (line.size() > kMaxHandshakeLine) return std::nullopt;
  }
}

bool token_matches(std::string_view line, std::string_view expected) {
  if (line.size() != expected.size()) return false;
  // Every position is compared; the volatile accumulator keeps the compiler
  // from stopping at the first difference.
  volatile unsigned char diff = 0;
  // Equal bytes give zero under XOR, and OR keeps a bit once it is set. One pair such as 'a' and
  // 'b' leaves 3 behind, and later equal bytes cannot clear it.
  for (std::size_t i = 0; i < line.size(); ++i)
    diff = diff | static_cast<unsigned char>(static_cast<unsigned char>(line[i]) ^ static_cast<unsigned char>(expected[i]));
  return diff == 0;
}

void check_token(UniqueFd socket, std::string peer, std::shared_ptr<const std::string> expected,
                 channel::Sender<Handshake> verified, std::shared_ptr<std::atomic<int>> pending,
                 std::chrono::milliseconds deadline) {
  // A guard object, so the count drops on success, rejection and exception alike. Its reference
  // stays valid because the `pending` parameter outlives it.
  struct Release {
    std::atomic<int>& pending;
    ~Release() { pending.fetch_sub(1); }
  } release{*pending};
  // An exception leaving a thread's body would end the whole process; here it costs one client.
  try {
    auto line = read_first_line(socket.get(), deadline);
    if (line && token_matches(*line, *expected)) {
      ZLOG_DEBUG("client {} passed the token check", peer);
      // When the main thread has already chosen a client the send fails and
      // the socket is closed with the dropped message.
      verified.send(Handshake{std::move(socket), std::move(peer)});
      return;
    }
    // A timeout, an overlong line, a broken connection and a wrong token share this message. The
    // socket closes when the function returns.
    ZLOG_WARN("rejected client {}: bad token", peer);
  } catch (...) {
    threads::report_failure(std::current_exception());
  }
}

}  // namespace zandrel::transport
