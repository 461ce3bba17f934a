#include "base/allocator.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zandrel::allocator {
namespace {

// The restart adds the huge-page tunable to what the user set and takes
// exactly that addition out again in the restarted process.
TEST(HugePageTunablesTest, AddedAndTakenBackOut) {
  struct Case {
    std::optional<std::string> user;
    std::optional<std::string> restarted;
  };
  const Case cases[] = {
      {std::nullopt, "glibc.malloc.hugetlb=1"},
      {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
      {"glibc.malloc.trim_threshold=0:glibc.pthread.rseq=0",
       "glibc.malloc.trim_threshold=0:glibc.pthread.rseq=0:glibc.malloc.hugetlb=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user.value_or("(unset)"));
    const auto made = huge_page_tunables(c.user ? std::optional<std::string_view>(*c.user) : std::nullopt);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(*made, *c.restarted);
    EXPECT_EQ(tunables_before_restart(*made), c.user);
  }
}

// A user who chose the tunable (on or off) keeps the choice: no restart.
TEST(HugePageTunablesTest, UserChoiceStands) {
  EXPECT_EQ(huge_page_tunables(std::string_view("glibc.malloc.hugetlb=0")), std::nullopt);
  EXPECT_EQ(huge_page_tunables(std::string_view("glibc.malloc.arena_max=2:glibc.malloc.hugetlb=2")), std::nullopt);
  // An empty variable counts as unset.
  EXPECT_EQ(huge_page_tunables(std::string_view("")), "glibc.malloc.hugetlb=1");
}

}  // namespace
}  // namespace zandrel::allocator
