// File operations for the client: the operation names and the job's
// answers, path resolution and the network-host rule, and each operation on
// a scratch folder with files, folders and links.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/panic.h"
#include "project/fs_fixture.h"
#include "server/dispatch/dispatch.h"
#include "server/editor/fs.h"

namespace zandrel::fs {
namespace {

namespace json = boost::json;
using zandrel::testing::AllowedHosts;
using zandrel::testing::TempDir;

// Sets HOME (none: unset) for one test and puts the old value back.
class HomeGuard {
 public:
  // The old value is copied into a string because the pointer from getenv may become invalid once
  // setenv runs. Null removes the variable while "" sets it to empty, and the home tests rely on
  // that difference. The environment belongs to the whole process, so guards must nest and not
  // overlap between threads.
  explicit HomeGuard(const char* value) {
    if (const char* old = std::getenv("HOME")) old_ = old;
    if (value) {
      ::setenv("HOME", value, 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  ~HomeGuard() {
    if (old_) {
      ::setenv("HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

 private:
  // Empty when HOME was not set before, in which case the destructor removes the variable again
  // instead of setting it to "".
  std::optional<std::string> old_;
};

// Gives an empty string for a file that cannot be opened, so a check against non-empty content
// also proves that the file is there.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// "ok <result>" or "<code>: <message>".
std::string run(std::string_view operation, json::value params, const FsOptions& options = {}) {
  // Calls the operation directly, without a channel or a request id, so the tests can compare one
  // short line instead of a whole response.
  auto got = handle_request(operation, std::move(params), options);
  if (got.ok()) return "ok " + json::serialize(got.value());
  return got.error().code + ": " + got.error().message;
}

// ---- Names and the job --------------------------------------------------------------------

struct FsJobTest : ::testing::Test {
  // The two ends of one channel: the job sends its answers into the first, and answer() reads them
  // back from the second.
  server::ClientSender client;
  channel::Receiver<message::Message> client_rx;
  FsJobTest() {
    // An unbounded channel, so a job run on this same thread can queue its answer with nobody
    // reading yet.
    auto [tx, rx] = channel::unbounded<message::Message>();
    client = std::move(tx);
    client_rx = std::move(rx);
  }
  // The hook outlives the fixture object, so one left in place would also panic in later tests of
  // the same process.
  ~FsJobTest() override { server::set_fs_test_hook({}); }
  std::string answer(std::string operation, json::value params) {
    // The id is fixed at 4, which is why the expected texts below contain "id":4.
    server::run_fs_job(client, std::move(operation), message::RequestId(4), std::move(params));
    std::string out;
    // Drains the channel without waiting, so the job must have queued its answer by the time it
    // returns. Responses are joined together: a second one would lengthen the text and fail the
    // exact comparisons, and no response gives an empty string.
    for (;;) {
      auto got = client_rx.try_recv();
      if (got.status != channel::RecvStatus::Ok) return out;
      const auto* response = std::get_if<message::Response>(&*got.value);
      if (response) out += message::encode(*got.value);
    }
  }
};

TEST_F(FsJobTest, UnknownNamesAndCrashes) {
  // Names match exactly: another letter case, an empty name and a known name with something
  // appended are unknown, and the answer repeats the name as sent.
  for (const char* name : {"Stat", "", "readfile", "home2"}) {
    EXPECT_EQ(answer(name, json::object{{"path", "/"}}),
              fmt::format(R"({{"jsonrpc":"2.0","id":4,"error":{{"code":-32803,"message":"unknown file system )"
                          R"(operation {}","data":{{"code":"Unavailable"}}}}}})",
                          name));
  }
  const std::string bad = answer("stat", json::value(5));
  // Only the start of the message is compared, as the rest is the converter's own wording.
  EXPECT_NE(bad.find(R"("code":-32803,"message":"bad parameters: )"), std::string::npos) << bad;
  EXPECT_NE(bad.find(R"("data":{"code":"Unavailable"})"), std::string::npos) << bad;

  // A panic inside the job must still produce an answer, or the client would wait for id 4
  // forever. It becomes JSON-RPC's internal error, -32603, naming the operation but not the
  // panic's text.
  server::set_fs_test_hook([] { ZPANIC("disk exploded"); });
  EXPECT_EQ(answer("stat", json::object{{"path", "/"}}),
            R"({"jsonrpc":"2.0","id":4,"error":{"code":-32603,"message":"remote file access (stat) failed"}})");
}

TEST_F(FsJobTest, HomeAnswersTheFolderAndHost) {
  {
    HomeGuard home(nullptr);
    // An unset HOME answers "/", while a HOME set to the empty string is passed on as it is in the
    // next block.
    const auto result = json::parse(answer("home", nullptr)).at("result");
    EXPECT_EQ(result.at("path"), "/");
    EXPECT_EQ(result.at("host"), json::value(host_name()));
  }
  {
    HomeGuard home("");
    // The params are ignored: an array that fits no path parameter still gets the normal answer.
    EXPECT_EQ(json::parse(answer("home", json::array{1, 2})).at("result").at("path"), "");
  }
  {
    HomeGuard home("/home/dev");
    EXPECT_EQ(json::parse(answer("home", nullptr)).at("result").at("path"), "/home/dev");
  }
}

// ---- Paths from the client ------------------------------------------------------------------

TEST(FsClientPathTest, TildeAndTheNetworkHostRule) {
  {
    HomeGuard home("/h/dev");
    // A leading tilde is replaced even when no slash follows, so "~a" is a name inside HOME and
    // not another user's folder. Extra slashes after it are dropped, and a lone "~" keeps the
    // joining slash. A rest that begins with a backslash replaces HOME altogether, and a tilde
    // further on is ordinary text.
    const std::pair<const char*, const char*> cases[] = {
        {"~/a", "/h/dev/a"}, {"~//a/b", "/h/dev/a/b"}, {"~", "/h/dev/"}, {"~\\x", "\\x"},
        {"a/~", "a/~"},      {"/abs", "/abs"},         {"~a", "/h/dev/a"},
    };
    for (const auto& [text, want] : cases) {
      auto got = client_path(text);
      ASSERT_TRUE(got.ok()) << text;
      EXPECT_EQ(got.value(), want) << text;
    }
  }
  {
    HomeGuard home(nullptr);
    // Without HOME the tilde stays in the path; the "/" that the home operation answers is not
    // used here.
    EXPECT_EQ(client_path("~/a").value(), "~/a");
  }

  TempDir d;
  // On this system the target is just text, and no such file exists. The rule must therefore read
  // the link's target, since following the link would merely report a missing file.
  d.link("share", R"(\\srv\share)");
  // With an empty list no network host is allowed while this object is in scope.
  AllowedHosts none(std::vector<std::string>{});
  const std::string through_link = d / "share/top.sv";
  for (const std::string& path : {std::string(R"(\\srv\share\top.sv)"), through_link}) {
    const auto got = client_path(path);
    ASSERT_FALSE(got.ok()) << path;
    // The message names the path as the client sent it, not the link's target.
    EXPECT_EQ(got.error(), (FsError{path + ": on a network host that is not allowed (security.allowedUNCHosts)",
                                    "NoPermissions"}));
  }
  // Every operation but `home` refuses it before touching anything.
  const std::pair<const char*, json::value> operations[] = {
      {"stat", json::object{{"path", through_link}}},
      {"readFile", json::object{{"path", through_link}}},
      {"writeFile", json::object{{"path", through_link}, {"content", ""}}},
      {"rename", json::object{{"from", through_link}, {"to", d / "x"}}},
      {"rename", json::object{{"from", d / "x"}, {"to", through_link}}},
      {"delete", json::object{{"path", through_link}}},
      {"readDirectory", json::object{{"path", through_link}}},
      {"createDirectory", json::object{{"path", through_link}}},
  };
  // Rename appears twice because both of its paths are checked. In the second case "x" does not
  // exist either, so FileNotFound instead of NoPermissions would mean the disk was consulted
  // before the rule.
  for (const auto& [operation, params] : operations) {
    EXPECT_TRUE(run(operation, params).starts_with("NoPermissions: ")) << operation << " " << params;
  }
  EXPECT_TRUE(run("home", nullptr).starts_with("ok "));
}

// ---- Types, times and metadata --------------------------------------------------------------

TEST(FsMetadataTest, TypesOfFilesFoldersAndLinks) {
  TempDir d;
  const std::string file = d.file("f", "12345");
  const std::string dir = d.dir("d");
  d.file("d/inner", "x");
  d.link("lf", file);
  d.link("ld", dir);
  // A link whose target does not exist. It has to appear in listings although stat on it fails.
  d.link("dangling", d / "missing");

  auto stat_of = [&](const std::string& rel) { return handle_request("stat", json::object{{"path", d / rel}}); };
  // The type is a sum: 1 for a file, 2 for a folder, plus 64 when reached through a link. A link
  // to a folder is thus 64 + 2 = 66.
  const std::pair<const char*, int> types[] = {{"f", 1}, {"d", 2}, {"lf", 65}, {"ld", 66}};
  for (const auto& [rel, type] : types) {
    auto got = stat_of(rel);
    ASSERT_TRUE(got.ok()) << rel;
    EXPECT_EQ(got.value().at("type"), type) << rel;
    EXPECT_EQ(file_type(d / rel), static_cast<std::uint32_t>(type)) << rel;
  }
  // The link bit alone says that something is there but its target is not; 0 means there is
  // nothing at that path.
  EXPECT_EQ(file_type(d / "dangling"), 64u);
  EXPECT_EQ(file_type(d / "missing"), 0u);

  // A link to a folder reports the folder's size and times.
  auto folder = stat_of("d");
  auto link = stat_of("ld");
  // The type is left out of the comparison because it differs, 2 against 66.
  for (const char* key : {"size", "mtime", "ctime", "readonly"})
    EXPECT_EQ(folder.value().at(key), link.value().at(key)) << key;
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  const auto f = stat_of("f");
  EXPECT_EQ(f.value().at("size"), 5);
  // Whole milliseconds, rounded down: 5 s and 7,999,999 ns give 5 * 1000 + 7 = 5007.
  EXPECT_EQ(f.value().at("mtime"),
            static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000);
  EXPECT_EQ(f.value().at("readonly"), false);
  // Mode 0444 has no write bit for anyone, and that is reported as read-only.
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  EXPECT_EQ(stat_of("f").value().at("readonly"), true);

  // stat follows the link and fails, but the error names the link the client asked about, not the
  // missing target.
  const std::string dangling = run("stat", json::object{{"path", d / "dangling"}});
  EXPECT_TRUE(dangling.starts_with("FileNotFound: " + d / "dangling" + ": ")) << dangling;

  // Links are listed with their link bit, the dangling one included, so a single broken link does
  // not make the whole listing fail. The order is by name.
  EXPECT_EQ(run("readDirectory", json::object{{"path", d.path()}}),
            R"(ok [["d",2],["dangling",64],["f",1],["ld",66],["lf",65]])");
}

TEST(FsMetadataTest, TimesSinceSixteenHundredOne) {
  // The input counts units of 100 ns since 1601, and the first value is the distance to 1970.
  // 10,000 units make one millisecond, so 9,999 round down to 0. Times before 1970 give 0 too,
  // where an unsigned subtraction would wrap to a huge number. In the last case 12,345,678,900,000
  // / 10,000 = 1,234,567,890.
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {116'444'736'000'000'000ull, 0},
      {116'444'736'000'010'000ull, 1},
      {116'444'736'000'009'999ull, 0},
      {116'444'735'999'999'999ull, 0},
      {0, 0},
      {116'444'736'000'000'000ull + 12'345'678'900'000ull, 1'234'567'890},
  };
  for (const auto& [units, ms] : cases) EXPECT_EQ(unix_millis_from_filetime(units), ms) << units;
}

// ---- Reading and writing --------------------------------------------------------------------

TEST(FsReadWriteTest, ReadFileLimitsAndContent) {
  TempDir d;
  const std::string folder = d.dir("sub");
  EXPECT_EQ(run("readFile", json::object{{"path", folder}}), "FileIsADirectory: " + folder);
  // A one-element array works as well as an object: its element is taken as the path.
  EXPECT_EQ(run("readFile", json::array{d.file("hello.txt", "hello")}), R"(ok {"content":"aGVsbG8="})");
  EXPECT_TRUE(run("readFile", json::object{{"path", d / "none"}}).starts_with("FileNotFound: " + d / "none" + ": "));

  FsOptions small;
  // The limit is 1,048,576 bytes and is inclusive: a file of exactly that size is read, and one
  // byte more is refused.
  small.read_limit = 1024 * 1024;
  const std::string at_limit = d.file("at", std::string(small.read_limit, 'a'));
  auto got = handle_request("readFile", json::object{{"path", at_limit}}, small);
  ASSERT_TRUE(got.ok());
  // The limit counts the file's bytes, not its Base64 text, which is a third longer. Decoding
  // first therefore gives the number to compare.
  EXPECT_EQ(base64_decode(got.value().at("content").as_string()).value().size(), small.read_limit);
  const std::string over = d.file("over", std::string(small.read_limit + 1, 'a'));
  EXPECT_EQ(run("readFile", json::object{{"path", over}}, small), "Unavailable: larger than 1 MB: " + over);
  // The same file passes with the default options. Three characters are enough to tell, and a
  // failure then does not print about 1.4 million characters of Base64.
  EXPECT_EQ(run("readFile", json::object{{"path", over}}).substr(0, 3), "ok ") << "the real limit is 512 MB";
}

TEST(FsReadWriteTest, WriteFileModes) {
  TempDir d;
  const std::string content = base64_encode("new");
  struct Case {
    bool create, overwrite, exists;
    const char* want;  // "created" / "truncated", or the failure code
  };
  // The eight combinations follow two rules: an existing file needs "overwrite", or the answer is
  // FileExists; a missing one needs "create", or it is FileNotFound. The flag that does not apply
  // has no effect, so overwrite without create still truncates an existing file.
  const Case cases[] = {
      {false, false, true, "FileExists"},  {false, false, false, "FileNotFound"},
      {true, false, true, "FileExists"},   {true, false, false, "created"},
      {false, true, true, "truncated"},    {false, true, false, "FileNotFound"},
      {true, true, true, "truncated"},     {true, true, false, "created"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Every case gets its own name, w0 to w7, so a file written by one case cannot count as
    // existing in the next.
    const std::string path = d / fmt::format("w{}", n++);
    // d.file takes a name relative to the scratch folder, so the folder and the slash after it are
    // cut off.
    if (c.exists) d.file(path.substr(d.path().size() + 1), "old content");
    auto got = handle_request(
        "writeFile", json::object{{"path", path}, {"content", content}, {"create", c.create}, {"overwrite", c.overwrite}});
    const std::string label = fmt::format("create {} overwrite {} exists {}", c.create, c.overwrite, c.exists);
    std::string shown;
    if (got.ok()) {
      shown = got.value().at("created").as_bool() ? "created" : "truncated";
      EXPECT_EQ(slurp(path), "new") << label;
    } else {
      shown = got.error().code;
      // Failures decided by the flags carry the bare path, without the system's text that other
      // errors append.
      EXPECT_EQ(got.error().message, path) << label;
      // A refused write must neither create the file nor touch the old content.
      EXPECT_EQ(std::filesystem::exists(path), c.exists) << label;
      if (c.exists) {
        EXPECT_EQ(slurp(path), "old content") << label;
      }
    }
    EXPECT_EQ(shown, c.want) << label;
  }

  // A missing parent with `create`: the system's own error.
  const std::string orphan = d / "no/such/file";
  // Neither flag is given and the write gets as far as the missing parent, so "create" defaults to
  // true. The system's text after the path sets this apart from the bare FileNotFound of a missing
  // file without "create".
  EXPECT_TRUE(run("writeFile", json::object{{"path", orphan}, {"content", content}})
                  .starts_with("FileNotFound: " + orphan + ": "));
  EXPECT_EQ(run("writeFile", json::object{{"path", d.path()}, {"content", content}}), "FileIsADirectory: " + d.path());

  // Content that is not canonical Base64 leaves the file as it was.
  const std::string kept = d.file("kept", "keep me");
  // Covers wrong lengths, a character outside the alphabet, and padding that is misplaced or too
  // long. "QR==" is subtler: R is 17, binary 010001, and its last four bits belong to no byte, so
  // they must be zero. The content has to be decoded before the file is opened for writing,
  // because opening truncates it.
  for (const char* bad : {"bmV", "bmV3=", "QR==", "Q!==", "QQ=A", "Q===", "===="}) {
    const std::string got = run("writeFile", json::object{{"path", kept}, {"content", bad}});
    EXPECT_TRUE(got.starts_with("Unavailable: bad content: ")) << bad << " → " << got;
    EXPECT_EQ(slurp(kept), "keep me") << bad;
  }

  // The array form: path and content, both flags true.
  EXPECT_EQ(run("writeFile", json::array{kept, base64_encode("\xff\xfe bytes")}), R"(ok {"created":false})");
  EXPECT_EQ(slurp(kept), "\xff\xfe bytes");
  EXPECT_EQ(run("writeFile", json::array{d / "fresh", content}), R"(ok {"created":true})");
}

TEST(FsReadWriteTest, Base64IsStandardAndStrict) {
  // Lengths 0 to 4 go through both amounts of padding and none. The last entry needs an explicit
  // length for its leading NUL, and its bits split into 0, 15, 63 and 62, which covers "/" and
  // "+".
  const std::pair<std::string, std::string> pairs[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {std::string("\x00\xff\xfe", 3), "AP/+"},
  };
  for (const auto& [bytes, text] : pairs) {
    EXPECT_EQ(base64_encode(bytes), text);
    auto back = base64_decode(text);
    ASSERT_TRUE(back.ok()) << text;
    EXPECT_EQ(back.value(), bytes) << text;
  }
  // "Zh==" and "Zm9=" have a valid length and alphabet but leftover bits that are not zero: h is
  // 100001 and 9 is 111101. A lenient decoder would accept several texts for the same bytes. The
  // "-" of the URL alphabet and a trailing newline are refused as well.
  for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Zm-v", "Zm9v\n", "Z===", "=Zg="}) {
    EXPECT_FALSE(base64_decode(bad).ok()) << bad;
  }
}

// ---- Renaming, deleting and folders ---------------------------------------------------------

bool has_aside_files(const std::string& dir) {
  // Looks for the marker that aside_name puts into its names. One still present after a rename
  // means that the replaced entry was set aside and not removed. Subfolders are not searched.
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().find(".zandrel-replaced-") != std::string::npos) return true;
  return false;
}

TEST(FsRenameTest, ReplacementOnlyWhenAskedFor) {
  TempDir d;
  const std::string a = d.file("a.sv", "A");
  const std::string b = d.file("b.sv", "B");
  // Without "overwrite" the target wins, and the error names the target rather than the source.
  EXPECT_EQ(run("rename", json::object{{"from", a}, {"to", b}}), "FileExists: " + b);
  EXPECT_EQ(slurp(a), "A");
  EXPECT_EQ(slurp(b), "B");

  EXPECT_EQ(run("rename", json::object{{"from", a}, {"to", b}, {"overwrite", true}}), "ok null");
  EXPECT_FALSE(std::filesystem::exists(a));
  EXPECT_EQ(slurp(b), "A");
  EXPECT_FALSE(has_aside_files(d.path()));

  // A folder replaced by a folder: the old one goes with its contents.
  d.file("old/x", "x");
  d.file("new/y", "y");
  // The system's plain rename refuses a target folder that is not empty, so the old folder has to
  // be out of the way before the new one can take its name.
  EXPECT_EQ(run("rename", json::object{{"from", d / "new"}, {"to", d / "old"}, {"overwrite", true}}), "ok null");
  EXPECT_TRUE(std::filesystem::exists(d / "old/y"));
  EXPECT_FALSE(std::filesystem::exists(d / "old/x"));
  EXPECT_FALSE(has_aside_files(d.path()));

  const std::string missing = run("rename", json::object{{"from", d / "gone.sv"}, {"to", d / "c.sv"}});
  EXPECT_TRUE(missing.starts_with("FileNotFound: " + d / "gone.sv" + ": ")) << missing;
  // By now b.sv holds "A" from the replacement above, which is why "A" is expected in c.sv.
  EXPECT_EQ(run("rename", json::object{{"from", b}, {"to", d / "c.sv"}}), "ok null");
  EXPECT_EQ(slurp(d / "c.sv"), "A");
}

TEST(FsRenameTest, LetterCaseChanges) {
  TempDir d;
  // Two different files whose names differ in case only: no silent replacement.
  const std::string upper = d.file("Foo.sv", "upper");
  const std::string lower = d.file("foo.sv", "lower");
  EXPECT_EQ(run("rename", json::object{{"from", upper}, {"to", lower}}), "FileExists: " + lower);
  EXPECT_EQ(slurp(upper), "upper");
  EXPECT_EQ(slurp(lower), "lower");

  // One file renamed to another case of its name.
  const std::string bar = d.file("Bar.sv", "bar");
  // Succeeds without "overwrite", as changing the case of a name is not a replacement.
  EXPECT_EQ(run("rename", json::object{{"from", bar}, {"to", d / "bar.sv"}}), "ok null");
  EXPECT_EQ(slurp(d / "bar.sv"), "bar");
  EXPECT_FALSE(std::filesystem::exists(bar));

  // A hard link to the same file under the other case counts as the same file.
  const std::string same = d.file("Same.sv", "same");
  // Both names exist, so a check by existence alone would answer FileExists as it does for Foo.sv
  // and foo.sv. What differs is that these two are one file. The system's rename does nothing for
  // two links to the same file, and the old name is not checked here.
  ASSERT_EQ(::link(same.c_str(), (d / "same.sv").c_str()), 0);
  EXPECT_EQ(run("rename", json::object{{"from", same}, {"to", d / "same.sv"}}), "ok null");
  EXPECT_EQ(slurp(d / "same.sv"), "same");
}

TEST(FsRenameTest, AsideNamesSkipTakenOnes) {
  TempDir d;
  const std::string to = d.file("top.sv", "t");
  // The aside name is a dot, the file's own name, the marker, the process id and a counter. It
  // lies in the same folder as the target, so moving there stays on one file system.
  const std::string first = d / fmt::format(".top.sv.zandrel-replaced-{}-0", ::getpid());
  EXPECT_EQ(aside_name(to), first);
  // With counter 0 taken, the next call must move on to 1 instead of handing out a name in use.
  d.file(first.substr(d.path().size() + 1), "taken");
  EXPECT_EQ(aside_name(to), d / fmt::format(".top.sv.zandrel-replaced-{}-1", ::getpid()));
  // The move itself also refuses a taken name. This matters because another process could create
  // the file between choosing the name and using it.
  EXPECT_EQ(rename_no_replace(to, first), std::errc::file_exists);
}

TEST(FsTreeTest, DeleteNeverFollowsLinks) {
  TempDir d;
  d.file("outside/keep.txt", "keep");
  d.file("tree/a/b.txt", "b");
  d.file("tree/c.txt", "c");
  // Links inside the tree, one to a folder and one to a file. A recursive delete has to remove the
  // links themselves; following them would destroy keep.txt.
  d.link("tree/a/to-outside", d / "outside");
  d.link("tree/to-file", d / "outside/keep.txt");

  // The refused attempt comes first, and the recursive one after it works on the same tree.
  const std::string refused = run("delete", json::object{{"path", d / "tree"}});
  EXPECT_TRUE(refused.starts_with("Unavailable: " + d / "tree" + ": ")) << refused;
  EXPECT_EQ(run("delete", json::object{{"path", d / "tree"}, {"recursive", true}}), "ok null");
  EXPECT_FALSE(std::filesystem::exists(d / "tree"));
  EXPECT_EQ(slurp(d / "outside/keep.txt"), "keep");

  d.link("alias", d / "outside");
  // No "recursive" is needed although the folder behind the link is not empty, because the link
  // itself is what gets deleted.
  EXPECT_EQ(run("delete", json::array{d / "alias"}), "ok null");
  // is_symlink looks at the link itself, whereas exists would follow it and say nothing about the
  // link.
  EXPECT_FALSE(std::filesystem::is_symlink(d / "alias"));
  EXPECT_EQ(slurp(d / "outside/keep.txt"), "keep");
  // The order matters: once its last file is gone the folder is empty, and a delete without
  // "recursive" accepts it.
  EXPECT_EQ(run("delete", json::array{d / "outside/keep.txt"}), "ok null");
  EXPECT_EQ(run("delete", json::array{d / "outside"}), "ok null");
  EXPECT_TRUE(run("delete", json::array{d / "outside"}).starts_with("FileNotFound: "));
}

TEST(FsTreeTest, FoldersAreListedAndCreated) {
  TempDir d;
  const std::string empty = d.dir("empty");
  EXPECT_EQ(run("readDirectory", json::object{{"path", empty}}), "ok []");
  d.file("list/a.sv");
  d.file("list/B.sv");
  d.file("list/_c.sv");
  d.dir("list/sub");
  // Names are sorted by byte value: B is 0x42, _ is 0x5F and a is 0x61. An order that ignored case
  // would put a.sv before B.sv.
  EXPECT_EQ(run("readDirectory", json::object{{"path", d / "list"}}),
            R"(ok [["B.sv",1],["_c.sv",1],["a.sv",1],["sub",2]])");
  EXPECT_TRUE(run("readDirectory", json::object{{"path", d / "list/a.sv"}}).starts_with("FileNotADirectory: "));

  EXPECT_EQ(run("createDirectory", json::object{{"path", d / "made"}}), "ok null");
  EXPECT_TRUE(std::filesystem::is_directory(d / "made"));
  // An existing folder is an error here, with the system's text after the path, unlike the bare
  // path in rename's FileExists.
  EXPECT_TRUE(run("createDirectory", json::object{{"path", d / "made"}}).starts_with("FileExists: " + d / "made" + ": "));
  // Missing parents are not created along the way.
  EXPECT_TRUE(run("createDirectory", json::object{{"path", d / "no/parent"}}).starts_with("FileNotFound: "));
}

TEST(FsErrorsTest, SystemErrorsByKind) {
  // Both permission errors share one code, and those without a kind of their own, such as
  // ENOTEMPTY, fall back to Unavailable. That is the code a delete of a folder with contents gets.
  const std::pair<int, const char*> cases[] = {
      {ENOENT, "FileNotFound"}, {EACCES, "NoPermissions"},     {EPERM, "NoPermissions"},
      {EEXIST, "FileExists"},   {ENOTDIR, "FileNotADirectory"}, {EISDIR, "FileIsADirectory"},
      {ENOTEMPTY, "Unavailable"}, {EIO, "Unavailable"},
  };
  for (const auto& [err, code] : cases) {
    // The path holds the byte 0xff, which is not valid UTF-8. JSON text must be, so the message
    // carries the replacement character U+FFFD, the bytes ef bf bd, in its place.
    const FsError e = io_error(std::error_code(err, std::generic_category()), "/p/\xff.sv");
    EXPECT_EQ(e.code, code) << err;
    EXPECT_EQ(e.message, "/p/\xef\xbf\xbd.sv: " + std::generic_category().message(err));
  }
  // The last argument changes what a missing file means. When false, the answer is the bare path,
  // as in writeFile without "create". When true, the file could have been created, so something
  // else on the path is missing and the system's text is kept.
  EXPECT_EQ(open_error(std::make_error_code(std::errc::file_exists), "/p/a", true), (FsError{"/p/a", "FileExists"}));
  EXPECT_EQ(open_error(std::make_error_code(std::errc::no_such_file_or_directory), "/p/a", false),
            (FsError{"/p/a", "FileNotFound"}));
  EXPECT_EQ(open_error(std::make_error_code(std::errc::no_such_file_or_directory), "/p/a", true).message,
            "/p/a: " + std::generic_category().message(ENOENT));
}

}  // namespace
}  // namespace zandrel::fs
