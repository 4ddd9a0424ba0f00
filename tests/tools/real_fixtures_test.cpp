// Where the tests find their real-world sample files, and what a checkout
// without them is told.

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/test_support.h"

namespace qv {
namespace {

TEST(RealFixtures, AMissingFolderFailsWithOneLineNamingIt) {
  test::TempDir dir;
  const auto absent = dir / "shared" / "fixtures" / "real";
  try {
    test::real_fixture_in(absent, "minimal-document.pdf");
    FAIL() << "no error for a missing folder";
  } catch (const std::runtime_error& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("real-world sample files are missing"), std::string::npos) << text;
    EXPECT_NE(text.find(absent.string()), std::string::npos) << text;
    EXPECT_NE(text.find("../shared/fixtures/real"), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  }
}

TEST(RealFixtures, APresentFolderNamesTheFileInIt) {
  test::TempDir dir;
  EXPECT_EQ(test::real_fixture_in(dir.path(), "a.pdf"), dir / "a.pdf");
}

}  // namespace
}  // namespace qv
