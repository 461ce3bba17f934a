// The file operations answered by the server program: over its standard
// streams a scripted client lists the example project, copies a file that is
// not UTF-8 through readFile and writeFile, renames over an existing file and
// deletes a scratch tree; over TCP the same requests sent without the token
// line are never carried out.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <boost/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "project/fs_fixture.h"
#include "server/scripted_client.h"
#include "server/protocol/transport.h"

namespace zandrel::server {
namespace {

namespace json = boost::json;
using message::Message;
using message::Notification;
using message::Request;
using message::RequestId;

// Null when the variable is unset, so the tests below check for that before they build a command
// line from it.
const char* fs_program() { return std::getenv("ZANDREL_TEST_BINARY"); }

// Reads the whole file as raw bytes: stream-buffer iterators skip no whitespace, and binary mode
// leaves line ends alone. A file that cannot be opened gives an empty string.
std::string fs_slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The result of request `id`, or its error as {"error": …}.
json::value fs_answer(testing::ScriptedClient& client, std::int64_t id) {
  // A missing answer becomes a plain JSON string, so a comparison with the expected value fails
  // and prints it. The message is encoded and parsed again, so the checks see the form that goes
  // over the wire.
  auto got = client.response(id);
  if (!got) return "no answer";
  const json::value whole = json::parse(message::encode(*got));
  if (whole.as_object().contains("error")) return json::object{{"error", whole.at("error")}};
  return whole.at("result");
}

TEST(FsProgramTest, FileOperationsOverStandardStreams) {
  // FAIL returns from the test body, so nothing after it runs with a null program name.
  if (fs_program() == nullptr) FAIL() << "ZANDREL_TEST_BINARY names no program (ctest sets it to the built zandrel-server)";
  // The canonical form removes the ".." parts and throws when the folder does not exist.
  const std::string examples =
      std::filesystem::canonical(std::filesystem::path(ZANDREL_FIXTURES) / ".." / ".." / "examples" / "fifo").string();
  zandrel::testing::TempDir scratch;
  // The explicit length is needed because of the NUL at the third byte, where a plain literal
  // would end. The 16 bytes are the 15 written ones plus the literal's own terminator.
  const std::string raw_bytes("\xff\xfe\x00 not text \x80\xc3", 16);
  const std::string raw = scratch.file("raw.bin", raw_bytes);
  const std::string copy = scratch / "copy.bin";

  testing::ScriptedClient client({fs_program()});
  client.send(Request{RequestId(1), "initialize",
                      json::object{{"processId", nullptr}, {"rootUri", nullptr}, {"capabilities", json::object{}}}});
  client.send(Notification{"initialized", json::object{}});
  // The answer to initialize is awaited before the first file request goes out.
  ASSERT_TRUE(client.response(1));

  client.send(Request{RequestId(2), "zandrel/fs/readDirectory", json::object{{"path", examples}}});
  // Each entry is a name and a type number, 2 for a folder, in name order. The comparison is
  // exact, so a new top-level entry in the example project breaks it.
  EXPECT_EQ(fs_answer(client, 2), json::parse(R"([[".zandrel",2],["lib",2],["rtl",2],["tb",2]])"));

  client.send(Request{RequestId(3), "zandrel/fs/readFile", json::object{{"path", raw}}});
  const json::value read = fs_answer(client, 3);
  // Stops here on an error answer, because at("content") below would throw on it.
  ASSERT_TRUE(read.is_object() && read.as_object().contains("content")) << read;
  // The params are positional here: path, then content. The content is the Base64 text just
  // received, passed on unchanged, so the bytes compared below went through both the encoder and
  // the decoder.
  client.send(Request{RequestId(4), "zandrel/fs/writeFile", json::array{copy, read.at("content")}});
  EXPECT_EQ(fs_answer(client, 4), json::parse(R"({"created":true})"));
  EXPECT_EQ(fs_slurp(copy), raw_bytes);

  // Over an existing file: refused, then replaced when asked to.
  ASSERT_TRUE(std::ofstream(raw, std::ios::trunc) << "changed");
  client.send(Request{RequestId(5), "zandrel/fs/rename", json::object{{"from", copy}, {"to", raw}}});
  // The message is the target path alone. It is spliced into the JSON text unescaped, which works
  // as long as the scratch path has no quote or backslash.
  EXPECT_EQ(fs_answer(client, 5),
            json::parse(R"({"error":{"code":-32803,"message":")" + raw + R"(","data":{"code":"FileExists"}}})"));
  client.send(Request{RequestId(6), "zandrel/fs/rename", json::object{{"from", copy}, {"to", raw}, {"overwrite", true}}});
  EXPECT_TRUE(fs_answer(client, 6).is_null());
  EXPECT_EQ(fs_slurp(raw), raw_bytes);
  // Together with the content check above, this tells a move from a copy: the source name must be
  // gone.
  EXPECT_FALSE(std::filesystem::exists(copy));

  const std::string tree = scratch / "tree";
  // Each request is a job of its own, run in no fixed order: the inner
  // folder is asked for once the outer one exists.
  client.send(Request{RequestId(7), "zandrel/fs/createDirectory", json::object{{"path", tree}}});
  EXPECT_TRUE(fs_answer(client, 7).is_null());
  client.send(Request{RequestId(8), "zandrel/fs/createDirectory", json::object{{"path", tree + "/inner"}}});
  EXPECT_TRUE(fs_answer(client, 8).is_null());
  client.send(Request{RequestId(9), "zandrel/fs/writeFile", json::object{{"path", tree + "/inner/a.sv"}, {"content", "bW9kdWxl"}}});
  EXPECT_EQ(fs_answer(client, 9), json::parse(R"({"created":true})"));
  client.send(Request{RequestId(10), "zandrel/fs/stat", json::object{{"path", tree + "/inner/a.sv"}}});
  const json::value stat = fs_answer(client, 10);
  // The content sent was eight Base64 characters without padding, and 8 / 4 * 3 gives 6 bytes. A
  // size of 8 would mean the text was stored undecoded.
  EXPECT_EQ(stat.at("size"), 6);
  EXPECT_EQ(stat.at("type"), 1);
  client.send(Request{RequestId(11), "zandrel/fs/delete", json::object{{"path", tree}}});
  // The tree still holds inner/a.sv, so a delete without "recursive" is refused. The refusal must
  // leave the tree in place for the next request.
  EXPECT_EQ(fs_answer(client, 11).at("error").at("data"), json::parse(R"({"code":"Unavailable"})"));
  client.send(Request{RequestId(12), "zandrel/fs/delete", json::object{{"path", tree}, {"recursive", true}}});
  EXPECT_TRUE(fs_answer(client, 12).is_null());
  EXPECT_FALSE(std::filesystem::exists(tree));

  // The language server protocol ends a session in two steps: shutdown is a request and gets an
  // answer, and exit is a notification sent after it.
  client.send(Request{RequestId(13), "shutdown", nullptr});
  ASSERT_TRUE(client.response(13));
  client.send(Notification{"exit", nullptr});
}

// Requests whose params are a number or a text: each answered under its own
// id, a file operation with its "bad parameters" error, any other request
// with Invalid Request; the server goes on answering.
TEST(FsProgramTest, ScalarParamsAreAnsweredUnderTheRequestId) {
  if (fs_program() == nullptr) FAIL() << "ZANDREL_TEST_BINARY names no program (ctest sets it to the built zandrel-server)";
  testing::ScriptedClient client({fs_program()});
  client.send(Request{RequestId(1), "initialize",
                      json::object{{"processId", nullptr}, {"rootUri", nullptr}, {"capabilities", json::object{}}}});
  client.send(Notification{"initialized", json::object{}});
  ASSERT_TRUE(client.response(1));

  // Four requests go out before an answer is read. Since jobs have no fixed order, the answers are
  // looked up by id and not by arrival.
  client.send(Request{RequestId(2), "zandrel/fs/stat", 5});
  client.send(Request{RequestId(3), "zandrel/fs/readFile", "/etc/hostname"});
  client.send(Request{RequestId(4), "textDocument/hover", 5});
  client.send(Request{RequestId(5), "zandrel/fs/home", nullptr});
  const json::value stat = fs_answer(client, 2);
  // Checked first, since the at() calls below throw when the key is missing.
  ASSERT_TRUE(stat.is_object() && stat.as_object().contains("error")) << stat;
  EXPECT_EQ(stat.at("error").at("code"), -32803);
  EXPECT_TRUE(std::string_view(stat.at("error").at("message").as_string()).starts_with("bad parameters: "))
      << stat;
  // The message also names the type the params failed to convert to, so renaming that struct
  // changes text a client can see.
  EXPECT_NE(std::string_view(stat.at("error").at("message").as_string()).find("struct PathParam"),
            std::string_view::npos)
      << stat;
  EXPECT_EQ(stat.at("error").at("data"), json::parse(R"({"code":"Unavailable"})"));
  const json::value read = fs_answer(client, 3);
  EXPECT_EQ(read.at("error").at("code"), -32803) << read;
  EXPECT_EQ(read.at("error").at("data"), json::parse(R"({"code":"Unavailable"})"));
  // -32600 is JSON-RPC's Invalid Request. It carries no "data", unlike the file operations' -32803
  // answers.
  EXPECT_EQ(fs_answer(client, 4), json::parse(R"({"error":{"code":-32600,"message":"Invalid Request"}})"));
  // A normal result for the last request shows that the three malformed ones did not stop the
  // server.
  EXPECT_TRUE(fs_answer(client, 5).is_object());

  client.send(Request{RequestId(6), "shutdown", nullptr});
  ASSERT_TRUE(client.response(6));
  client.send(Notification{"exit", nullptr});
}

TEST(FsProgramTest, NothingHappensOverTcpBeforeTheToken) {
  if (fs_program() == nullptr) FAIL() << "ZANDREL_TEST_BINARY names no program (ctest sets it to the built zandrel-server)";
  zandrel::testing::TempDir scratch;
  const std::string kept = scratch.file("kept.txt", "kept");
  const std::string tree = scratch.file("tree/a.sv", "module a; endmodule\n");

  // Port 0 lets the system pick a free port, so parallel runs do not collide; the real number has
  // to be read from the server's standard error.
  testing::Program server({fs_program(), "--listen", "127.0.0.1:0", "--token", "fs-session-token"});
  std::string line;
  char ch;
  pollfd p{server.err.get(), POLLIN, 0};
  // Reads one byte at a time up to the first newline. The loop also ends when nothing arrives for
  // 10 seconds or the stream closes, and the marker check below then fails with whatever was read.
  while (line.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0 && ::read(server.err.get(), &ch, 1) == 1)
    line += ch;
  const std::string marker = "ZANDREL-LISTENING 127.0.0.1:";
  const auto at = line.find(marker);
  ASSERT_NE(at, std::string::npos) << line;
  // stoi stops at the first character that is not a digit, so the trailing newline does no harm.
  const int port = std::stoi(line.substr(at + marker.size()));

  transport::UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The messages are framed into one buffer and sent in one go with no token line before them. The
  // write and the delete are aimed at files that exist, so carrying out either would show on disk.
  std::string session;
  for (const Message& m : std::vector<Message>{
           Request{RequestId(1), "initialize", json::object{{"processId", nullptr}, {"capabilities", json::object{}}}},
           Notification{"initialized", json::object{}},
           Request{RequestId(2), "zandrel/fs/writeFile", json::array{kept, "Z29uZQ=="}},
           Request{RequestId(3), "zandrel/fs/delete", json::object{{"path", scratch / "tree"}, {"recursive", true}}},
           Request{RequestId(4), "zandrel/fs/readDirectory", json::object{{"path", scratch.path()}}}})
    session += transport::frame(m);
  // MSG_NOSIGNAL turns a connection already closed by the server into a failed send instead of a
  // SIGPIPE that would kill the test program.
  ASSERT_EQ(::send(sock.get(), session.data(), session.size(), MSG_NOSIGNAL), static_cast<ssize_t>(session.size()));

  // The server closes the connection without an answer.
  std::string received;
  char buf[4096];
  pollfd s{sock.get(), POLLIN, 0};
  while (::poll(&s, 1, 10000) > 0) {
    const ssize_t n = ::recv(sock.get(), buf, sizeof buf, 0);
    // Zero is an orderly close. A negative value is an error such as a reset, which TCP may send
    // when a socket is closed with unread input.
    if (n <= 0) break;
    received.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(received, "");
  // Looked at after the connection has ended, so that the server has had its chance to act on the
  // requests.
  EXPECT_EQ(fs_slurp(kept), "kept");
  EXPECT_TRUE(std::filesystem::exists(tree));
}

}  // namespace
}  // namespace zandrel::server
