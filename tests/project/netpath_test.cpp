#include "project/netpath.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zandrel::netpath
