#include "project/fsx.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "base/paths.h"
#include "fs_fixture.h"
#include "project/netpath.h"

namespace zandrel::fsx {
namespace {

using zandrel::testing::AllowedHosts;
using zandrel::testing::FakeFileSystem;
using zandrel::testing::TempDir;

const std::string kLinkMessageTail =
    " may lead to a network host that is not allowed (security.allowedUNCHosts): through a link that leads there or "
    "that cannot be read";

TEST(FsxTest, UnrestrictedChecksTouchNoFile) {
  FakeFileSystem fake;
  fsx::testing::ScopedFileSystem use(&fake);
  EXPECT_EQ(forbidden_host(R"(\\srv\share\a.sv)", kMaxLinkHops, true), std::nullopt);
  EXPECT_EQ(forbidden_host("/some/where/a.sv", kMaxLinkHops, true), std::nullopt);
  EXPECT_EQ(fake.calls.load(), 0);
}

TEST(FsxTest, HostRefusalsAndTheirMessage) {
  FakeFileSystem fake;
  fsx::testing::ScopedFileSystem use(&fake);
  AllowedHosts guard(std::vector<std::string>{});
  EXPECT_EQ(forbidden_host(R"(\\WSL$\distro\x)", kMaxLinkHops, true), std::nullopt);
  EXPECT_EQ(forbidden_host(R"(\\srv\share\a.sv)", kMaxLinkHops, true), "srv");
  EXPECT_EQ(forbidden_host(R"(\\.\pipe\x)", kMaxLinkHops, false), "pipe");
  EXPECT_EQ(forbidden_host(R"(\\?\GLOBALROOT\x)", kMaxLinkHops, false), "globalroot");

  auto refused = metadata(R"(\\srv\share\a.sv)");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, ErrorKind::PermissionDenied);
  EXPECT_EQ(refused.error().message,
            "the network host srv is not among your allowed hosts (security.allowedUNCHosts)");
  EXPECT_EQ(forbidden_host_error("/p/l", "").message, "/p/l" + kLinkMessageTail);
  EXPECT_FALSE(read_dir(R"(\\.\pipe\x)").ok());
  EXPECT_FALSE(canonicalize(R"(\\?\GLOBALROOT\x)").ok());
}

TEST(FsxTest, MissingFoldersPassAndTheOperationFailsItself) {
  TempDir t;
  AllowedHosts guard(std::vector<std::string>{});
  std::string missing = t / "no/such/dir/a.sv";
  EXPECT_EQ(forbidden_host(missing, kMaxLinkHops, true), std::nullopt);
  auto m = metadata(missing);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().kind, ErrorKind::NotFound);
  // A file used as a folder counts as no link, too.
  std::string file = t.file("f.sv");
  EXPECT_EQ(forbidden_host(file + "/x", kMaxLinkHops, true), std::nullopt);
}

// A chain of n links l0 -> l1 -> ... -> l(n-1) -> real, with relative targets.
std::string link_chain(const TempDir& t, int n) {
  t.dir("real");
  t.file("real/a.sv", "x");
  for (int i = 0; i < n; ++i) {
    std::string target = i + 1 < n ? "l" + std::to_string(i + 1) : "real";
    t.link("l" + std::to_string(i), target);
  }
  return t / "l0/a.sv";
}

// Which prefix paths a check looks at: a verbatim path as written, any other
// after lexical normalisation, with leading ".." of a relative path kept.
TEST(FsxTest, ExaminedPrefixPaths) {
  FakeFileSystem fake;
  std::vector<std::string> seen;
  fake.fail = [&](std::string_view op, const std::string& p) -> std::optional<IoError> {
    if (op == "symlink_metadata") seen.push_back(p);
    return IoError{ErrorKind::NotFound, "missing"};
  };
  fsx::testing::ScopedFileSystem use(&fake);
  AllowedHosts guard(std::vector<std::string>{});
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {R"(\\?\C:\a\..\b)", {R"(\\?\C:\a)", R"(\\?\C:\a\..\b)"}},
      {R"(C:\a\..\b)", {R"(C:\b)"}},
      {R"(C:\..\x)", {R"(C:\x)"}},
      {R"(..\..\x\y)", {R"(..\..\x)", R"(..\..\x\y)"}},
      {"/p/./q/", {"/p", "/p/q"}},
  };
  for (const auto& [path, want] : cases) {
    seen.clear();
    EXPECT_EQ(forbidden_host(path, kMaxLinkHops, true), std::nullopt) << path;
    EXPECT_EQ(seen, want) << path;
  }
  seen.clear();
  EXPECT_EQ(forbidden_host("/p/q", kMaxLinkHops, false), std::nullopt);
  EXPECT_EQ(seen, std::vector<std::string>{"/p"});
}

TEST(FsxTest, SixtyThreeLinksAreFollowedAndTheSixtyFourthRefused) {
  AllowedHosts guard(std::vector<std::string>{});
  {
    TempDir t;
    std::string path = link_chain(t, 63);
    EXPECT_EQ(forbidden_host(path, kMaxLinkHops, true), std::nullopt);
    // (Linux itself resolves at most 40 links in one call, so the file cannot
    // be opened through this chain; only the check is of interest.)
  }
  {
    TempDir t;
    std::string path = link_chain(t, 64);
    EXPECT_EQ(forbidden_host(path, kMaxLinkHops, true), std::string());
    auto m = metadata(path);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().message, path + kLinkMessageTail);
    EXPECT_FALSE(is_file(path));
  }
}

TEST(FsxTest, UnreadableLinkIsRefused) {
  TempDir t;
  t.file("real/a.sv");
  std::string link = t.link("lnk", "real");
  FakeFileSystem fake;
  fake.fail = [&](std::string_view op, const std::string& p) -> std::optional<IoError> {
    if (op == "read_link" && p == link) return IoError{ErrorKind::Other, "I/O error"};
    return std::nullopt;
  };
  fsx::testing::ScopedFileSystem use(&fake);
  AllowedHosts guard(std::vector<std::string>{});
  EXPECT_EQ(forbidden_host(link + "/a.sv", kMaxLinkHops, true), std::string());
  EXPECT_EQ(forbidden_host(link, kMaxLinkHops, true), std::string());
  EXPECT_EQ(forbidden_host(link, kMaxLinkHops, false), std::nullopt);
  auto m = metadata(link + "/a.sv");
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().message, link + "/a.sv" + kLinkMessageTail);
}

TEST(FsxTest, OtherMetadataErrorsRefuseWithTheEmptyHost) {
  TempDir t;
  std::string dir = t.dir("d");
  FakeFileSystem fake;
  fake.fail = [&](std::string_view op, const std::string& p) -> std::optional<IoError> {
    if (op == "symlink_metadata" && p == dir) return IoError{ErrorKind::PermissionDenied, "denied"};
    return std::nullopt;
  };
  fsx::testing::ScopedFileSystem use(&fake);
  AllowedHosts guard(std::vector<std::string>{});
  EXPECT_EQ(forbidden_host(dir + "/a.sv", kMaxLinkHops, true), std::string());
}

TEST(FsxTest, LinkToANetworkHost) {
  TempDir t;
  std::string link = t.link("share", R"(\\srv\share\x)");
  std::string linked_dir = t.link("via", R"(\\srv\share)");
  AllowedHosts guard(std::vector<std::string>{});
  // The path itself passes without its last link, but nothing can be read through it.
  EXPECT_EQ(forbidden_host(link, kMaxLinkHops, false), std::nullopt);
  EXPECT_EQ(forbidden_host(link, kMaxLinkHops, true), "srv");
  auto m = metadata(link);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().message, "the network host srv is not among your allowed hosts (security.allowedUNCHosts)");
  // A link in the middle of a path is followed whatever follow_last says.
  EXPECT_EQ(forbidden_host(linked_dir + "/a.sv", kMaxLinkHops, false), "srv");
  // An allowed host lets the same path through.
  netpath::set_allowed_hosts(std::vector<std::string>{"SRV"});
  EXPECT_EQ(forbidden_host(link, kMaxLinkHops, true), std::nullopt);
}

TEST(FsxTest, RelativeLinkTargetIsResolvedAgainstTheLinkFolder) {
  TempDir t;
  t.link("sub/up", "../net");
  t.link("net", R"(\\srv\s)");
  AllowedHosts guard(std::vector<std::string>{});
  // sub/up -> sub/../net -> \\srv\s; the process's working folder plays no part.
  EXPECT_EQ(forbidden_host(t / "sub/up/a.sv", kMaxLinkHops, true), "srv");
}

TEST(FsxTest, LexicalNormalisationBeforeTheWalk) {
  TempDir t;
  t.link("net", R"(\\srv\s)");
  t.dir("d");
  AllowedHosts guard(std::vector<std::string>{});
  // "net/.." is removed without looking at the link.
  EXPECT_EQ(forbidden_host(t / "net/../d/a.sv", kMaxLinkHops, true), std::nullopt);
  EXPECT_EQ(forbidden_host(t / "d/../net/a.sv", kMaxLinkHops, true), "srv");
}

TEST(FsxTest, CacheHoldsIntermediateFoldersOnly) {
  TempDir t;
  std::string dir = t.dir("d");
  std::string link = t.link("l", "d");
  AllowedHosts guard(std::vector<std::string>{});
  EXPECT_EQ(forbidden_host(link + "/a.sv", kMaxLinkHops, true), std::nullopt);
  auto cached = cached_link_check(t.path() + "//l");  // keyed by components
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(cached->kind, LinkCheck::Link);
  EXPECT_EQ(cached->target, dir);
  EXPECT_EQ(cached_link_check(dir + "/a.sv"), std::nullopt);   // last component, and missing
  EXPECT_EQ(cached_link_check(t.path() + "/missing"), std::nullopt);

  // A changed link is seen once the cache is emptied.
  std::filesystem::remove(link);
  t.link("l", R"(\\srv\s)");
  EXPECT_EQ(forbidden_host(link + "/a.sv", kMaxLinkHops, true), std::nullopt);
  clear_link_cache();
  EXPECT_EQ(forbidden_host(link + "/a.sv", kMaxLinkHops, true), "srv");
  // Replacing the host list empties the cache too.
  netpath::set_allowed_hosts(std::vector<std::string>{});
  EXPECT_EQ(cached_link_check(link), std::nullopt);
}

TEST(FsxTest, GuardedOperationsAnswerAsThePlainOnes) {
  TempDir t;
  std::string file = t.file("d/a.sv", "abc");
  std::string dir = t / "d";
  std::string file_link = t.link("fl", file);
  for (bool restricted : {false, true}) {
    SCOPED_TRACE(restricted);
    AllowedHosts guard(restricted ? std::optional<std::vector<std::string>>(std::vector<std::string>{})
                                  : std::nullopt);
    EXPECT_TRUE(is_file(file));
    EXPECT_TRUE(is_file(file_link));  // links are followed
    EXPECT_FALSE(is_file(dir));
    EXPECT_FALSE(is_file(t / "missing"));
    EXPECT_TRUE(is_dir(dir));
    EXPECT_FALSE(is_dir(file));
    auto m = metadata(file_link);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->size, 3u);
    auto listing = read_dir(t.path());
    ASSERT_TRUE(listing.ok());
    ASSERT_EQ(listing->size(), 2u);
    EXPECT_EQ((*listing)[0].name, "d");
    EXPECT_FALSE((*listing)[0].is_link);
    EXPECT_EQ((*listing)[1].name, "fl");
    EXPECT_TRUE((*listing)[1].is_link);
    EXPECT_EQ((*listing)[1].path, file_link);
    auto c = canonicalize(t / "d/../d/./a.sv");
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(*c, canonicalize(file).value());
  }
  EXPECT_FALSE(is_file(R"(\\srv\share\a.sv)"));
}

// A folder is listed alike whether it is named directly, through a link or
// by a path that is not in its normal form; a link that leads to a
// forbidden host is refused whichever way.
TEST(FsxTest, FolderListingsByEveryWay) {
  TempDir t;
  t.file("d/a.sv", "abc");
  t.dir("d/sub");
  t.link("d/to_a", t / "d/a.sv");
  ASSERT_EQ(::mkfifo((t / "d/pipe").c_str(), 0600), 0);
  for (int i = 0; i < 300; ++i) t.file("d/many/f" + std::to_string(i) + ".sv");  // more than one batch of names
  t.link("to_d", t / "d");
  // Here the link's target text also names a real folder beside it.
  t.link("net", R"(\\srv\share)");
  t.dir(R"(\\srv\share)");
  for (bool restricted : {false, true}) {
    SCOPED_TRACE(restricted);
    AllowedHosts guard(restricted ? std::optional<std::vector<std::string>>(std::vector<std::string>{})
                                  : std::nullopt);
    for (const std::string& folder : {t / "d", t / "to_d", t / "d/sub/..", t / "d/"}) {
      SCOPED_TRACE(folder);
      auto listing = read_dir(folder);
      ASSERT_TRUE(listing.ok());
      std::vector<std::string> seen;
      for (const DirEntry& e : *listing) {
        seen.push_back(e.name + (e.is_link ? "@" : "") + (e.is_dir ? "/" : "") + (e.is_file ? "" : "?"));
        EXPECT_EQ(e.path, paths::join_name(folder, e.name));
      }
      EXPECT_EQ(seen, (std::vector<std::string>{"a.sv", "many/?", "pipe?", "sub/?", "to_a@?"}));
    }
    auto many = read_dir(t / "d/many");
    ASSERT_TRUE(many.ok());
    EXPECT_EQ(many->size(), 300u);
    EXPECT_TRUE(std::is_sorted(many->begin(), many->end(),
                               [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; }));
    EXPECT_FALSE(read_dir(t / "d/a.sv").ok());
    EXPECT_FALSE(read_dir(t / "missing").ok());
    auto net = read_dir(t / "net");
    EXPECT_EQ(net.ok(), !restricted);
    if (restricted) {
      EXPECT_EQ(net.error().kind, ErrorKind::PermissionDenied);
    }
  }
}

// `check_host` hands on the status it read only where that status is what
// `metadata` answers: the path as written, allowed, and no link.
TEST(FsxTest, HostCheckHandsOnTheStatusOfThePathItself) {
  TempDir t;
  const std::string file = t.file("d/a.sv", "abc");
  const std::string dir = t / "d";
  const std::string file_link = t.link("fl", file);
  struct Case {
    std::string path;
    bool status_when_restricted;
  };
  const Case cases[] = {
      {file, true},
      {dir, true},
      {file_link, false},           // the link's own status is not the file's
      {t / "d/../d/a.sv", false},   // examined after normalisation
      {t / "missing.sv", false},
  };
  for (bool restricted : {false, true}) {
    AllowedHosts guard(restricted ? std::optional<std::vector<std::string>>(std::vector<std::string>{})
                                  : std::nullopt);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path + (restricted ? " restricted" : ""));
      const HostCheck check = check_host(c.path);
      EXPECT_EQ(check.forbidden, std::nullopt);
      EXPECT_EQ(check.status.has_value(), restricted && c.status_when_restricted);
      if (!check.status) continue;
      auto m = metadata(c.path);
      ASSERT_TRUE(m.ok());
      EXPECT_EQ(check.status->type, m->type);
      EXPECT_EQ(check.status->size, m->size);
      EXPECT_EQ(check.status->modified_ns, m->modified_ns);
    }
  }
  AllowedHosts guard(std::vector<std::string>{});
  const HostCheck refused = check_host(R"(\\srv\share\a.sv)");
  EXPECT_EQ(refused.forbidden, "srv");
  EXPECT_FALSE(refused.status.has_value());
}

TEST(FsxTest, MetadataWithoutFollowingLinks) {
  TempDir t;
  std::string file = t.file("d/a.sv", "abc");
  std::string file_link = t.link("fl", file);
  std::string dangling = t.link("gone", t / "nowhere");
  std::string net = t.link("net", R"(\\srv\share)");
  for (bool restricted : {false, true}) {
    SCOPED_TRACE(restricted);
    AllowedHosts guard(restricted ? std::optional<std::vector<std::string>>(std::vector<std::string>{})
                                  : std::nullopt);
    auto own = metadata(file_link, false);
    ASSERT_TRUE(own.ok());
    EXPECT_TRUE(own->is_link());
    EXPECT_TRUE(metadata(file_link, true)->is_file());
    EXPECT_TRUE(metadata(file, false)->is_file());
    // A link that leads nowhere still has metadata of its own.
    EXPECT_TRUE(metadata(dangling, false).ok());
    EXPECT_FALSE(metadata(dangling, true).ok());
    EXPECT_EQ(metadata(t / "missing", false).error().kind, ErrorKind::NotFound);
    // The final link is not followed, so only a link above the path reaches the host.
    EXPECT_TRUE(metadata(net, false).ok());
    auto through = metadata(net + "/a.sv", false);
    ASSERT_FALSE(through.ok());
    EXPECT_EQ(through.error().kind, restricted ? ErrorKind::PermissionDenied : ErrorKind::NotFound);
  }
  EXPECT_EQ(metadata(R"(\\srv\share\a.sv)", false).error().kind, ErrorKind::NotFound);
  AllowedHosts guard(std::vector<std::string>{});
  EXPECT_EQ(metadata(R"(\\srv\share\a.sv)", false).error().message,
            "the network host srv is not among your allowed hosts (security.allowedUNCHosts)");
}

TEST(FsxTest, ConcurrentChecksAgree) {
  TempDir t;
  t.file("a/b/c/x.sv");
  t.link("net", R"(\\srv\s)");
  AllowedHosts guard(std::vector<std::string>{});
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 200; ++k) {
        if (forbidden_host(t / "a/b/c/x.sv", kMaxLinkHops, true)) ++wrong;
        if (forbidden_host(t / "net/x.sv", kMaxLinkHops, true) != "srv") ++wrong;
        if (k % 50 == 0) clear_link_cache();
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Paths of a folder asked about often are answered from one listing of it,
// and the answers are those of the checks made one path at a time: what
// `check_host` refuses, and what `is_file` and `is_dir` say is there.
TEST(FsxTest, FolderChecksAnswerAsThePathsCheckedAlone) {
  TempDir t;
  std::vector<std::string> paths;
  for (int i = 0; i < 30; ++i) paths.push_back(t.file("rtl/core_" + std::to_string(i) + ".sv", "module m; endmodule"));
  paths.push_back(t.dir("rtl/sub"));
  paths.push_back(t.link("rtl/to_file.sv", t / "rtl/core_0.sv"));
  paths.push_back(t.link("rtl/to_sub", t / "rtl/sub"));
  paths.push_back(t.link("rtl/dangling.sv", t / "rtl/nowhere.sv"));
  paths.push_back(t.link("rtl/net.sv", R"(\\srv\share\net.sv)"));
  paths.push_back(t / "rtl/missing.sv");
  paths.push_back(t / "rtl/CORE_1.sv");  // another case: a case-blind file system would find it
  paths.push_back(t / "rtl/sub/deeper.sv");
  paths.push_back(t / "nofolder/x.sv");
  for (bool restricted : {false, true}) {
    SCOPED_TRACE(restricted ? "restricted" : "unrestricted");
    AllowedHosts guard(restricted ? std::optional<std::vector<std::string>>(std::vector<std::string>{})
                                  : std::nullopt);
    FolderChecks checks;
    for (int round = 0; round < 2; ++round)
      for (const std::string& p : paths) {
        SCOPED_TRACE(p);
        const FolderChecks::Answer a = checks.check(p);
        EXPECT_EQ(a.forbidden, check_host(p).forbidden);
        if (a.forbidden) continue;
        EXPECT_EQ(a.type ? *a.type == FileType::File : is_file(p), is_file(p));
        EXPECT_EQ(a.type ? *a.type == FileType::Directory : is_dir(p), is_dir(p));
      }
    EXPECT_EQ(checks.listed(), 1u);
  }
}

TEST(FsxTest, FolderChecksListOnlyWhereThatSavesStatusCalls) {
  TempDir t;
  for (int i = 0; i < 600; ++i) t.file("big/f" + std::to_string(i) + ".sv");
  for (int i = 0; i < 40; ++i) t.file("small/f" + std::to_string(i) + ".sv");
  AllowedHosts guard(std::vector<std::string>{});
  FakeFileSystem fake;
  testing::ScopedFileSystem scope(&fake);

  // A few questions about a large folder are answered one by one.
  FolderChecks checks;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(checks.check(t / ("big/f" + std::to_string(i) + ".sv")).type, FileType::File);
  EXPECT_EQ(checks.listed(), 0u);

  // Forty paths of a small folder cost a listing and a few calls of their own.
  const int before = fake.calls.load();
  for (int i = 0; i < 40; ++i) EXPECT_EQ(checks.check(t / ("small/f" + std::to_string(i) + ".sv")).type, FileType::File);
  EXPECT_EQ(checks.check(t / "small/gone.sv").type, FileType::Other);
  EXPECT_EQ(checks.listed(), 1u);
  EXPECT_LT(fake.calls.load() - before, 20);

  // A folder that cannot be listed keeps answering path by path.
  for (int i = 0; i < 30; ++i) t.file("locked/f" + std::to_string(i) + ".sv");
  fake.fail = [&](std::string_view op, const std::string& p) -> std::optional<IoError> {
    if (op == "read_dir" && p == t / "locked") return IoError{ErrorKind::PermissionDenied, "denied"};
    return std::nullopt;
  };
  for (int i = 0; i < 30; ++i) EXPECT_EQ(checks.check(t / ("locked/f" + std::to_string(i) + ".sv")).type, FileType::File);
  EXPECT_EQ(checks.check(t / "locked/gone.sv").type, std::nullopt);
  EXPECT_EQ(checks.listed(), 1u);
}

}  // namespace
}  // namespace zandrel::fsx
