/*
 * Pins down which documents parse_manifest accepts and where manifest_address takes its answer
 * from. The accepting cases compare the fields that were read, while the refusing ones run through
 * a table of bad documents. The address cases set one environment variable in separate scopes, so
 * that one setting ends before the next begins.
 */
#include <gtest/gtest.h>

#include "harness.h"
#include "updater/manifest.h"

namespace qv {
namespace {

// Parsing hands this back as plain text: other cases here succeed with "h", so neither the length
// nor the alphabet is checked at this step.
const std::string kManifestSha(88, 'A');

TEST(ParseManifest, AcceptsTheObjectAndArrayForms) {
  // The unknown key "notes" and the white space after the object must not cause a refusal.
  auto m = parse_manifest(R"({"version":" v0.2.0","url":"https://x/Setup.exe","size":12,"sha512":")" + kManifestSha +
                          R"(","debUrl":"https://x/a.deb","notes":{"a":1}} )" "\n");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->version, " v0.2.0");  // verbatim
  EXPECT_EQ(m->url, "https://x/Setup.exe");
  EXPECT_EQ(m->size, 12u);
  EXPECT_EQ(m->sha512, kManifestSha);
  EXPECT_EQ(m->deb_url, "https://x/a.deb");

  // The array form goes by position: version, url, size, sha512, debUrl. The size here is 2^64 -
  // 1, the largest that 64 unsigned bits hold.
  auto array = parse_manifest(R"(["0.2.0","https://x/S.exe",18446744073709551615,"h",null])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->size, 18446744073709551615ull);
  EXPECT_FALSE(array->deb_url);

  // Key order is free, and a missing debUrl reads the same as a null one.
  auto no_deb = parse_manifest(R"({"sha512":"h","size":0,"url":"u","version":"1"})");
  ASSERT_TRUE(no_deb);
  EXPECT_FALSE(no_deb->deb_url);
  auto null_deb = parse_manifest(R"({"version":"1","url":"u","size":0,"sha512":"h","debUrl":null})");
  ASSERT_TRUE(null_deb);
  EXPECT_FALSE(null_deb->deb_url);
}

TEST(ParseManifest, RefusesDocumentsThatAreNotAManifest) {
  const char* cases[] = {
      "",
      "   ",
      "not json",
      "null",
      "\"text\"",
      "42",
      R"({"version":"1","url":"u","sha512":"h"})",                         // size missing
      R"({"version":"1","url":"u","size":5})",                             // sha512 missing
      R"({"url":"u","size":5,"sha512":"h"})",                              // version missing
      R"({"version":"1","size":5,"sha512":"h"})",                          // url missing
      R"({"version":"1","url":"u","size":-5,"sha512":"h"})",               // negative
      R"({"version":"1","url":"u","size":5.5,"sha512":"h"})",              // fractional
      R"({"version":"1","url":"u","size":5.0,"sha512":"h"})",              // written as a fraction
      R"({"version":"1","url":"u","size":"5","sha512":"h"})",              // text
      R"({"version":"1","url":"u","size":18446744073709551616,"sha512":"h"})",  // past 2^64 - 1
      R"({"version":1,"url":"u","size":5,"sha512":"h"})",                  // version not text
      R"({"version":"1","url":null,"size":5,"sha512":"h"})",               // url null
      R"({"version":"1","url":"u","size":5,"sha512":"h","debUrl":7})",     // debUrl neither text nor null
      R"({"version":"1","version":"2","url":"u","size":5,"sha512":"h"})",  // duplicate key
      R"({"version":"1","url":"u","size":5,"sha512":"h","x":1,"x":2})",    // duplicate extra key
      R"({"version":"1","url":"u","size":5,"sha512":"h"} trailing)",       // trailing text
      R"({"version":"1","url":"u","size":5,"sha512":"h"}{})",              // two documents
      R"(["1","u",5,"h"])",                                                // array of four
      R"(["1","u",5,"h",null,null])",                                      // array of six
      R"(["1","u","5","h",null])",                                         // array with a text size
  };
  for (const char* doc : cases) {
    // EXPECT rather than ASSERT lets the loop go on past a failure, and the printed document tells
    // which case it was.
    EXPECT_FALSE(parse_manifest(doc)) << doc;
  }
}

TEST(ManifestAddress, ComesFromTheEnvironmentVerbatimElseTheBuiltInOne) {
  {
    test::ScopedEnv env("PDF_UPDATE_MANIFEST_URL", nullptr);
    const std::string builtin = manifest_address();
    // Only the two ends are compared, so the part between them can change without touching this
    // test.
    EXPECT_TRUE(builtin.starts_with("https://")) << builtin;
    EXPECT_TRUE(builtin.ends_with("/dev/releases/pdf/latest.json")) << builtin;
  }
  {
    test::ScopedEnv env("PDF_UPDATE_MANIFEST_URL", " http://127.0.0.1:9/m.json ");
    EXPECT_EQ(manifest_address(), " http://127.0.0.1:9/m.json ");
  }
  {
    test::ScopedEnv env("PDF_UPDATE_MANIFEST_URL", "");
    EXPECT_EQ(manifest_address(), "");
  }
  {
    // The byte 0xFF never occurs in UTF-8, so the value is passed over and the built-in address is
    // used instead.
    test::ScopedEnv env("PDF_UPDATE_MANIFEST_URL", "https://x/\xFF.json");  // not UTF-8
    EXPECT_TRUE(manifest_address().ends_with("/dev/releases/pdf/latest.json"));
  }
}

}  // namespace
}  // namespace qv
