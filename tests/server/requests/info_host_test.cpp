// The host name reported to the client: the first of its sources that gives
// a valid text.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "server/editor/fs.h"

namespace zandrel::fs {
namespace {

TEST(HostNameTest, FirstSourceWithAValue) {
  struct Case {
    std::optional<std::string_view> file, hostname, computername;
    std::string want;
  };
  const Case cases[] = {
      {"\t box-1 \n", "env", "win", "box-1"},
      {"box\u00a0\u2003", std::nullopt, std::nullopt, "box"},  // Unicode white space trimmed
      {std::nullopt, "env-host", "win", "env-host"},
      {std::nullopt, "", "win", ""},  // set but empty still counts
      {"bad\xff", "env-host", "win", "env-host"},
      {std::nullopt, "bad\xff", "win", "win"},
      {std::nullopt, std::nullopt, std::nullopt, "localhost"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host_name_from(c.file, c.hostname, c.computername), c.want) << c.want;
  }
  EXPECT_FALSE(host_name().empty());
}

}  // namespace
}  // namespace zandrel::fs
