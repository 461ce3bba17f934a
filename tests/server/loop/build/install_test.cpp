// Installing snapshots: the revision stamp, the semantic-token refresh when
// chosen compile contexts change, and the watchers of the build inputs.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "server/loop/build/build.h"
#include "server/server_test_support.h"

namespace zandrel::server {
namespace {

namespace json = boost::json;
using namespace testing;

// A snapshot of a project whose build inputs are given.
std::shared_ptr<const world::World> world_with_inputs(std::vector<std::string> inputs) {
  project::Project p;
  p.root = "/w";
  // One default stamp for each input, counted before the inputs are moved out on the next line.
  p.input_stamps.resize(inputs.size());
  p.inputs = std::move(inputs);
  auto loaded = std::make_shared<const world::LoadedProject>(world::build_define_tables("/w", std::move(p), {}));
  return std::make_shared<world::World>(world::build_uncancellable(std::make_shared<vfs::Vfs>(), loaded));
}

// The method of each message sent.
std::vector<std::string> install_methods(const std::vector<std::string>& sent) {
  std::vector<std::string> out;
  // Throws on a message without a method, so these tests expect requests and notifications but no
  // responses.
  for (const auto& text : sent) out.emplace_back(json::parse(text).at("method").as_string());
  return out;
}

// Sets up just what install_snapshot touches here. Watcher registration is on by default, and
// tests that look at other messages switch it off to keep the sent list free of it.
struct InstallFixture : LoopFixture {
  InstallFixture() {
    state.register_top_cache = std::make_shared<RegisterTopCache<registers::RegisterModel>>();
    state.client_flags.watch_registration = true;
  }
};

TEST(GlobEscapeTest, GlobCharactersBecomeQuestionMarks) {
  // A question mark matches any single character, so the pattern still matches the real file, at
  // the price of also matching names that differ in that one place.
  EXPECT_EQ(escape_glob("a*b?c[d]e{f}g\\h"), "a?b?c?d?e?f?g?h");
  EXPECT_EQ(escape_glob_keep_backslash("a*b{c}\\d"), "a?b?c?\\d");
  // Bytes outside ASCII pass through unchanged, so the two-byte characters stay valid UTF-8.
  EXPECT_EQ(escape_glob("\xc3\xa9t\xc3\xa9.f"), "\xc3\xa9t\xc3\xa9.f");
}

TEST(BuildInputWatcherTest, PatternsWithoutRelativeSupport) {
  // The Windows cases lose the long-path prefix and get forward slashes. This happens before
  // escaping, or each backslash would become a question mark.
  struct Case {
    const char* path;
    const char* want;
  } const cases[] = {
      {"\\\\?\\C:\\work\\proj\\.zandrel\\default.build", "C:/work/proj/.zandrel/default.build"},
      {"C:\\p\\a[1].f", "C:/p/a?1?.f"},
      {"/w/x{y}/lists/*.f", "/w/x?y?/lists/?.f"},
  };
  for (const Case& c : cases) {
    auto watcher = build_input_watcher(c.path, false);
    ASSERT_TRUE(watcher) << c.path;
    EXPECT_EQ(json::serialize(*watcher), json::serialize(json::object{{"globPattern", c.want}})) << c.path;
  }
}

TEST(BuildInputWatcherTest, RelativePatternsNameTheFolderByUrl) {
  auto watcher = build_input_watcher("/w/my dir/a{1}.f", true);
  ASSERT_TRUE(watcher);
  // The two parts are escaped differently: the folder is a URL, where the space becomes %20, and
  // the file name is a glob, where the braces become question marks.
  EXPECT_EQ(json::serialize(*watcher), R"({"globPattern":{"baseUri":"file:///w/my%20dir","pattern":"a?1?.f"}})");
}

TEST(BuildInputWatcherTest, NoWatcherWithoutFolderOrValidName) {
  // The root has no file name, ".." does not name a file, and the byte ff is not valid UTF-8 and
  // could not be sent as JSON text.
  EXPECT_FALSE(build_input_watcher("/", true));
  EXPECT_FALSE(build_input_watcher("/w/..", false));
  EXPECT_FALSE(build_input_watcher("/w/\xff.f", false));
}

TEST(InstallSnapshotTest, StampsTheRevisionAndDropsThePreviousWorld) {
  InstallFixture f;
  f.state.client_flags.watch_registration = false;
  f.state.revision = 4;
  f.state.previous_world = world_with_inputs({});
  // A cached entry from before the install, which has to be gone afterwards because it was not
  // made from the new snapshot.
  f.state.register_top_cache->store("blk", 3, nullptr);
  auto snapshot = world_with_inputs({});

  // The returned list holds the files whose chosen compile context changed; neither world has any
  // choice, so it is empty.
  EXPECT_TRUE(install_snapshot(f.state, snapshot).empty());
  EXPECT_EQ(f.state.revision, 5u);
  ASSERT_TRUE(f.state.world);
  EXPECT_EQ(snapshot_revision(*f.state.world), 5u);
  EXPECT_EQ(f.state.previous_world, nullptr);
  EXPECT_FALSE(f.state.register_top_cache->entry().has_value());
  // The revision is stamped on the object passed in, not on a copy, so pointers to the snapshot
  // held elsewhere see the stamp too.
  EXPECT_EQ(f.state.world, snapshot) << "the snapshot itself becomes current";

  install_snapshot(f.state, world_with_inputs({}));
  EXPECT_EQ(snapshot_revision(*f.state.world), 6u);
  EXPECT_TRUE(f.sent().empty()) << "no choices changed, nothing is watched, no refresh support";
}

TEST(InstallSnapshotTest, AChoiceGoneFromTheNewSnapshotAsksForFreshTokens) {
  for (const bool support : {false, true}) {
    InstallFixture f;
    f.state.client_flags.watch_registration = false;
    f.state.client_flags.semantic_tokens_refresh = support;
    // The current snapshot has a choice for file 7 that nothing restores.
    auto current = std::make_shared<world::World>(world::plain_copy(*world_with_inputs({})));
    // The contexts sit behind a shared pointer, so a fresh object is put in before the choice is
    // added; the write then cannot reach another world.
    current->contexts = std::make_shared<world::CompileContexts>();
    current->contexts->chosen.emplace(FileId(7), world::UnitId(0));
    f.state.world = current;

    // The changed files are returned with or without the client's support. Support decides only
    // whether the refresh request is sent.
    EXPECT_EQ(install_snapshot(f.state, world_with_inputs({})), std::vector<FileId>{7});
    const auto sent = install_methods(f.sent());
    if (support) {
      EXPECT_EQ(sent, std::vector<std::string>{"workspace/semanticTokens/refresh"});
    } else {
      EXPECT_TRUE(sent.empty());
    }
  }
}

TEST(InstallSnapshotTest, WatchersFollowTheBuildInputsAsExactLists) {
  InstallFixture f;
  ServerState& s = f.state;

  install_snapshot(s, world_with_inputs({"/w/.zandrel/default.build"}));
  auto sent = f.sent();
  ASSERT_EQ(install_methods(sent), std::vector<std::string>{"client/registerCapability"});
  EXPECT_EQ(json::parse(sent[0]).at("params"),
            json::parse(R"({"registrations":[{"id":"zandrel-build-inputs","method":"workspace/didChangeWatchedFiles",)"
                        R"("registerOptions":{"watchers":[{"globPattern":"/w/.zandrel/default.build"}]}}]})"));
  // This is the id of the request, numbered by the counter, and not the fixed registration id
  // zandrel-build-inputs in its parameters.
  EXPECT_EQ(s.watch_registration_id, RequestId("zandrel-1"));

  // The same inputs again: nothing is sent.
  install_snapshot(s, world_with_inputs({"/w/.zandrel/default.build"}));
  EXPECT_TRUE(f.sent().empty());

  // One input becomes two: unregistration first, then the new registration.
  install_snapshot(s, world_with_inputs({"/w/.zandrel/default.build", "/w/list.f"}));
  // Both registrations use the same id, so the old one has to be removed before the new one is
  // made.
  sent = f.sent();
  ASSERT_EQ(install_methods(sent), (std::vector<std::string>{"client/unregisterCapability", "client/registerCapability"}));
  EXPECT_EQ(json::parse(sent[0]).at("params"),
            json::parse(R"({"unregisterations":[{"id":"zandrel-build-inputs","method":"workspace/didChangeWatchedFiles"}]})"));
  EXPECT_EQ(json::parse(sent[1]).at("params").at("registrations").at(0).at("registerOptions").at("watchers").as_array().size(),
            2u);
  // The first registration took number 1, the unregistration 2 and this registration 3.
  EXPECT_EQ(s.watch_registration_id, RequestId("zandrel-3"));
  EXPECT_EQ(s.registered_watchers, (std::vector<std::string>{"/w/.zandrel/default.build", "/w/list.f"}));

  // No inputs: only the unregistration; the registration id stays.
  install_snapshot(s, world_with_inputs({}));
  EXPECT_EQ(install_methods(f.sent()), std::vector<std::string>{"client/unregisterCapability"});
  EXPECT_TRUE(s.registered_watchers.empty());
  EXPECT_EQ(s.watch_registration_id, RequestId("zandrel-3"));
}

TEST(InstallSnapshotTest, NoWatchersWithoutTheClientsSupport) {
  InstallFixture f;
  f.state.client_flags.watch_registration = false;
  install_snapshot(f.state, world_with_inputs({"/w/a.f"}));
  EXPECT_TRUE(f.sent().empty());
  // Without support the inputs are not recorded either, so the list does not claim watchers that
  // were never requested.
  EXPECT_TRUE(f.state.registered_watchers.empty());
}

TEST(InstallSnapshotTest, AnInputOnARefusedHostIsRecordedButNotWatched) {
  HostListGuard hosts;
  // An empty list allows no host at all, so the network path in the input below is refused. The
  // guard is taken first because the list is not part of the fixture.
  netpath::set_allowed_hosts(std::vector<std::string>{});
  InstallFixture f;
  install_snapshot(f.state, world_with_inputs({"//farhost/share/p/a.f"}));
  EXPECT_TRUE(f.sent().empty()) << "no watcher could be made, so nothing is registered";
  // The list records the inputs that were handled, not the watchers that exist. The request id
  // stays empty because no registration was sent.
  EXPECT_EQ(f.state.registered_watchers, std::vector<std::string>{"//farhost/share/p/a.f"});
  EXPECT_EQ(f.state.watch_registration_id, std::nullopt);
}

TEST(InstallSnapshotTest, TheLogFileIsNeverWatched) {
  project::Project p;
  p.inputs = {"/w/a.f", "/var/log/z.build", "/w/b.f"};
  // The log file is taken out by its path, and the other inputs keep their order. With no log file
  // set, the same path is an ordinary input.
  EXPECT_EQ(watched_inputs(p, std::string("/var/log/z.build")), (std::vector<std::string>{"/w/a.f", "/w/b.f"}));
  EXPECT_EQ(watched_inputs(p, std::nullopt), p.inputs);
}

TEST(InstallSnapshotTest, AsksForAnInlayRefreshAtMostOnceASecond) {
  InstallFixture f;
  f.state.client_flags.watch_registration = false;
  f.state.client_flags.inlay_hint_refresh = true;
  install_snapshot(f.state, world_with_inputs({}));
  // Comes well within a second of the first install, so its refresh is put off, not dropped: it is
  // due exactly one second after the one already sent.
  install_snapshot(f.state, world_with_inputs({}));
  EXPECT_EQ(install_methods(f.sent()), std::vector<std::string>{"workspace/inlayHint/refresh"});
  ASSERT_TRUE(f.state.inlay_refresh_sent_at);
  EXPECT_EQ(f.state.inlay_refresh_at, *f.state.inlay_refresh_sent_at + std::chrono::seconds(1));
}

}  // namespace
}  // namespace zandrel::server
