// The status record of a snapshot as JSON.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <limits>

#include "server/reports/reports.h"

namespace zandrel::reports {
namespace {

namespace json = boost::json;

// Each count gets a value of its own, 1 to 10, so a writer that put one field under another's key
// would change the expected text. The build file is set here; the test for automatic configuration
// resets it on its own copy.
world::WorldStatistics sample() {
  world::WorldStatistics s;
  s.build_ms = 1234;
  s.root = "/p";
  s.build_file = "/p/.zandrel/default.build";
  s.invocations = 1;
  s.top_files = 2;
  s.files = 3;
  s.units = 4;
  s.declarations = 5;
  s.macros = 6;
  s.packages = 7;
  s.classes = 8;
  s.modules = 9;
  s.problems_in_build_file = 10;
  return s;
}

TEST(StatusToJsonTest, ThirteenKeysInAscendingOrder) {
  auto status = status_to_json(sample());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(json::serialize(*status),
            R"({"build_file":"/p/.zandrel/default.build","build_ms":1234,"classes":8,"declarations":5,"files":3,)"
            R"("invocations":1,"macros":6,"modules":9,"packages":7,"problems_in_build_file":10,"root":"/p",)"
            R"("top_files":2,"units":4})");
}

TEST(StatusToJsonTest, AutomaticConfigurationWritesANullBuildFile) {
  world::WorldStatistics s = sample();
  s.build_file.reset();
  auto status = status_to_json(s);
  ASSERT_TRUE(status);
  ASSERT_TRUE(status->contains("build_file"));
  EXPECT_TRUE(status->at("build_file").is_null());
  // A null build file still counts as one of the thirteen keys: the member turns null and is not
  // dropped.
  EXPECT_EQ(status->size(), 13u);
}

TEST(StatusToJsonTest, BuildTimeMustFitSixtyFourBits) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // The second argument takes the place of the record's build_ms: the sample holds 1234, yet the
  // key reads back as kMax.
  auto largest = status_to_json(sample(), kMax);
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->at("build_ms").to_number<std::uint64_t>(), kMax);

  // The cast comes before the addition, so the sum is taken in 128 bits. In 64 bits kMax + 1 would
  // wrap to 0, which fits, and the error path would not be reached.
  auto beyond = status_to_json(sample(), static_cast<unsigned __int128>(kMax) + 1);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error(), "number out of range");
}

}  // namespace
}  // namespace zandrel::reports
