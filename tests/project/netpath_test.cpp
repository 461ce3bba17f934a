/*
 * Checks how a host is read from a path and how the list of allowed hosts decides on it. unc_host
 * and device_host split the prefix forms, and forbidden_host_of combines them with the list to
 * name the host that is refused, if there is one. The list is shared state, so tests that change
 * it hold an AllowedHosts guard, which puts the former setting back when its scope ends.
 */
#include "project/netpath.h"

#include <gtest/gtest.h>

#include "fs_fixture.h"

namespace zandrel::netpath {
namespace {

TEST(NetpathTest, HostsOfPrefixForms) {
  struct Case {
    const char* path;
    std::optional<std::string> unc;
    std::optional<std::string> device;
  };
  const Case cases[] = {
      {R"(\\srv\share\a.sv)", "srv", std::nullopt},
      {R"(\\SRV\share)", "srv", std::nullopt},
      {"//Srv/share/x", "srv", std::nullopt},
      {R"(\\?\UNC\Srv\share)", "srv", std::nullopt},
      {R"(\\?\unc\srv\x)", "srv", "unc"},
      {R"(\\.\UNC\srv\x)", "srv", "unc"},
      {R"(\\.\unc)", std::nullopt, "unc"},
      {R"(\\?\C:\a)", std::nullopt, std::nullopt},
      {R"(\\?\Volume{0-1}\a)", std::nullopt, std::nullopt},
      {R"(\\?\GLOBALROOT\x)", std::nullopt, "globalroot"},
      {R"(\\.\C:\a)", std::nullopt, std::nullopt},
      {R"(\\.\pipe\x)", std::nullopt, "pipe"},
      {R"(C:\a)", std::nullopt, std::nullopt},
      {"/home/a", std::nullopt, std::nullopt},
      {"\\\\\xC3\x84RGER\\share", "\xC3\xA4rger", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(unc_host(c.path), c.unc);
    EXPECT_EQ(device_host(c.path), c.device);
  }
  EXPECT_TRUE(is_wsl_host("wsl$"));
  EXPECT_TRUE(is_wsl_host("wsl.localhost"));
  EXPECT_FALSE(is_wsl_host("wsl"));
}


TEST(NetpathTest, AllowedHostList) {
  EXPECT_FALSE(hosts_restricted());
  EXPECT_EQ(forbidden_host_of(R"(\\srv\share\a.sv)"), std::nullopt);
  {
    zandrel::testing::AllowedHosts guard(std::vector<std::string>{"Build-Server", "nas"});
    EXPECT_TRUE(hosts_restricted());
    EXPECT_EQ(allowed_hosts(), (std::vector<std::string>{"build-server", "nas"}));
    struct Case {
      const char* path;
      std::optional<std::string> forbidden;
    };
    // The WSL hosts pass without being listed. Device names such as pipe are judged like hosts, so
    // they are refused here.
    const Case cases[] = {
        {R"(\\BUILD-SERVER\share\a.sv)", std::nullopt},  // both sides lower-cased
        {R"(\\?\UNC\nas\share\x)", std::nullopt},
        {R"(\\other\share\x)", "other"},
        {R"(\\?\UNC\Other\share\x)", "other"},
        {R"(\\WSL$\distro\x)", std::nullopt},
        {R"(\\wsl.localhost\distro\x)", std::nullopt},
        {R"(\\.\pipe\x)", "pipe"},
        {R"(\\?\GLOBALROOT\x)", "globalroot"},
        {R"(\\?\C:\x)", std::nullopt},
        {R"(\\.\C:\x)", std::nullopt},
        {R"(\\?\Volume{1-2}\x)", std::nullopt},
        {R"(C:\src\a.sv)", std::nullopt},
        {"/home/a.sv", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(forbidden_host_of(c.path), c.forbidden) << c.path;
  }
  EXPECT_FALSE(hosts_restricted());
}

TEST(NetpathTest, HostListOfEnvironmentText) {
  // Commas separate the entries; white space around them is cut and empty entries are dropped.
  EXPECT_EQ(parse_host_list(" a , b,,\tc\n,"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(parse_host_list("").empty());
  EXPECT_TRUE(parse_host_list(" , ").empty());
}

// Without a setting only the project's own host is allowed: other network
// hosts are refused, the WSL hosts stay allowed.
TEST(NetpathTest, ProjectHostsDenyOtherHostsByDefault) {
  const std::vector<std::string> own = {R"(\\Fileserver\proj\ws)", "relative/dir", "/local/dir"};
  EXPECT_EQ(project_hosts(std::nullopt, own), (std::vector<std::string>{"fileserver"}));
  // A configured host keeps its spelling at this stage, while the host taken from a project path
  // is already in lower case.
  EXPECT_EQ(project_hosts(std::vector<std::string>{"Extra"}, own), (std::vector<std::string>{"Extra", "fileserver"}));

  zandrel::testing::AllowedHosts guard(std::nullopt);
  EXPECT_EQ(restrict_to_project(std::nullopt, own), (std::vector<std::string>{"fileserver"}));
  EXPECT_TRUE(hosts_restricted());
  EXPECT_EQ(forbidden_host_of(R"(\\fileserver\proj\ws\a.sv)"), std::nullopt);
  EXPECT_EQ(forbidden_host_of(R"(\\elsewhere\x\a.sv)"), "elsewhere");
  EXPECT_EQ(forbidden_host_of(R"(\\wsl$\distro\a.sv)"), std::nullopt);

  // A local workspace restricts to no network host at all.
  const std::vector<std::string> local = {"/work/ws"};
  // The second call replaces the first list, so fileserver, allowed above, is now refused. An
  // empty list still restricts; only an unset one lets every host pass.
  EXPECT_TRUE(restrict_to_project(std::nullopt, local).empty());
  EXPECT_EQ(forbidden_host_of(R"(\\fileserver\proj\a.sv)"), "fileserver");
}

}  // namespace
}  // namespace zandrel::netpath
