#include <gtest/gtest.h>

#include "updater/failure.h"
#include "updater/text.h"
#include "updater/version.h"

namespace qv {
namespace {

TEST(ParseVersion, ReadsTheTripleLeniently) {
  struct Case {
    const char* text;
    VersionTriple expected;
  };
  const Case cases[] = {
      {"1.4.2", {1, 4, 2}},
      {" v2.0 ", {2, 0, 0}},
      {"\t\n v2.0\xE3\x80\x80", {2, 0, 0}},  // Unicode white space (U+3000) at the end
      {"\xC2\xA0" "3.1.4", {3, 1, 4}},        // no-break space in front
      {"1.2.3-beta.1", {1, 2, 3}},
      {"1.2.3+build.7", {1, 2, 3}},
      {"1.2.3.4", {1, 2, 3}},
      {"V1.2.3", {0, 2, 3}},
      {"vv1.2.3", {1, 2, 3}},
      {"", {0, 0, 0}},
      {"latest", {0, 0, 0}},
      {"1", {1, 0, 0}},
      {"1.", {1, 0, 0}},
      {"1..3", {1, 0, 3}},
      {"1.x.3", {1, 0, 3}},
      {"1.+2.3", {1, 0, 0}},  // cut at the "+"
      {"1. 2.3", {1, 0, 3}},  // inner blanks are not digits
      {"18446744073709551615.0.1", {18446744073709551615ull, 0, 1}},
      {"18446744073709551616.2.3", {0, 2, 3}},  // past 2^64 - 1
      {"007.08.0009", {7, 8, 9}},
      {"2.0.0-", {2, 0, 0}},
      {"-1.2.3", {0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_version(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(IsNewerVersion, ComparesMajorMinorPatchOnly) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  const Case cases[] = {
      {"0.1.1", "0.1.1", false},      {"v0.1.1", "0.1.1", false},     {"0.1.1-hotfix", "0.1.1", false},
      {"0.1.2", "0.1.1", true},       {"v0.2", "0.1.1", true},        {"1.0.0", "0.9.9", true},
      {"0.9.9", "1.0.0", false},      {"1.2.3-rc.1", "1.2.3", false}, {"1.2.3", "1.2.3-rc.1", false},
      {"1.10.0", "1.9.0", true},      {"latest", "0.1.1", false},     {"V9.0.0", "0.1.1", false},  // "V9" is no number
      {"2.0.0", "latest", true},      {"0.1.10", "0.1.9", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_newer_version(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
  }
}

TEST(CurrentVersion, IsTheProductVersion) { EXPECT_EQ(current_version_text(), "0.1.1"); }

// Texts a server chooses reach the front end valid and without control
// characters, whatever bytes it sent.
TEST(DisplayableText, InvalidBytesAndControlsBecomeReplacementCharacters) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"Short And Stout", "Short And Stout"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"a\r\nb\tc\x7F", "a" + r + r + "b" + r + "c" + r},
      {"\xC2\x85", r},                 // a C1 control
      {"\xE2\x82x", r + "x"},           // a cut sequence: one replacement
      {"\xFF\xFE", r + r},
      {"\xED\xA0\x80", r + r + r},      // a surrogate: each byte its own
  };
  for (const Case& c : cases) EXPECT_EQ(displayable_text(c.text), c.shown) << testing::PrintToString(c.text);
}

// A failure that names a code reads "CODE: detail"; one that names none, its detail.
TEST(UpdateFailure, TextAtTheCommandEdge) {
  EXPECT_EQ(update_failure_text(app_error("UPDATE_CHECK_FAILED", "")), "UPDATE_CHECK_FAILED: ");
  EXPECT_EQ(update_failure_text(app_error("UPDATE_NOT_AVAILABLE", "Already on the latest version")),
            "UPDATE_NOT_AVAILABLE: Already on the latest version");
  EXPECT_EQ(update_failure_text(uncoded_failure("Bad update URL")), "Bad update URL");
}

}  // namespace
}  // namespace qv
