// Merging identical streams and rewriting the references to them.

#include "pdf/optimize/dedupe.h"

#include <gtest/gtest.h>

#include "optimize/optimize_fixture.h"

namespace qv {
namespace {

using namespace test;

// Each test builds a small object model by hand, runs merge_duplicate_streams on it, and checks
// the returned count of removed streams against which ids are still present. The stream helper
// turns a dictionary and text into a stream object, so equal arguments give equal streams that can
// be stored under different ids. The tests cover rewriting references to a removed copy, deciding
// which differences matter, and running the pass again on its own result.
Object stream(Dictionary dict, const std::string& data) {
  return Object(model::new_stream(std::move(dict), std::vector<uint8_t>(data.begin(), data.end())));
}

TEST(Dedupe, MergesIdenticalStreamsAndRewritesReferences) {
  ObjectModel m = optimize_empty_document();
  const Dictionary dict{{"Subtype", Object::name("Image")}, {"Width", Object::integer(1)}};
  m.set_object({12, 0}, stream(dict, "abc"));
  m.set_object({40, 0}, stream(dict, "abc"));
  // One reference sits directly in the dictionary and one two arrays deep, so a rewrite that stops
  // at the top level would leave the second pointing at the removed object 40.
  m.set_object({41, 0},
               Object(Dictionary{{"A", Object::reference(40)},
                                 {"B", Object(model::Array{{Object(model::Array{{Object::reference(40)}})}})}}));
  m.trailer.set("Extra", Object::reference(40));
  EXPECT_EQ(merge_duplicate_streams(m), 1u);
  EXPECT_FALSE(m.get({40, 0}));
  const Dictionary& d = *m.get({41, 0})->as_dict();
  EXPECT_EQ(d.get("A")->as_reference(), (ObjectId{12, 0}));
  EXPECT_EQ(d.get("B")->as_array()->items[0].as_array()->items[0].as_reference(), (ObjectId{12, 0}));
  EXPECT_EQ(m.trailer.get("Extra")->as_reference(), (ObjectId{12, 0}));
}

TEST(Dedupe, WhatCountsAsTheSame) {
  struct Case {
    const char* name;
    Dictionary second;
    std::string data;
    uint32_t merged;
  };
  const Dictionary first{{"Filter", Object::name("FlateDecode")}, {"Width", Object::integer(5)}};
  const Case cases[] = {
      {"key order", Dictionary{{"Width", Object::integer(5)}, {"Filter", Object::name("FlateDecode")}}, "xyz", 1},
      {"length by reference",
       Dictionary{
           {"Filter", Object::name("FlateDecode")}, {"Width", Object::integer(5)}, {"Length", Object::reference(99)}},
       "xyz", 1},
      {"other filter", Dictionary{{"Filter", Object::name("LZWDecode")}, {"Width", Object::integer(5)}}, "xyz", 0},
      {"other bytes", first, "xyw", 0},
      {"extra entry",
       Dictionary{{"Filter", Object::name("FlateDecode")}, {"Width", Object::integer(5)}, {"Q", Object::integer(1)}},
       "xyz", 0},
  };
  for (const Case& c : cases) {
    ObjectModel m = optimize_empty_document();
    ObjectId a = m.add_object(stream(first, "xyz"));
    // Built without new_stream so the dictionary reaches the pass as the case gives it. Object 99
    // is never added here, yet that case merges, so Length plays no part in the comparison.
    ObjectId b = m.add_object(Object(model::Stream{c.second, std::vector<uint8_t>(c.data.begin(), c.data.end())}));
    EXPECT_EQ(merge_duplicate_streams(m), c.merged) << c.name;
    EXPECT_TRUE(m.get(a));
    EXPECT_EQ(m.get(b) != nullptr, c.merged == 0) << c.name;
  }
}

TEST(Dedupe, ThreeCopiesAndDictionaries) {
  ObjectModel m = optimize_empty_document();
  m.set_object({5, 0}, stream({}, "same"));
  m.set_object({9, 0}, stream({}, "same"));
  m.set_object({20, 0}, stream({}, "same"));
  m.set_object({21, 0}, Object(Dictionary{{"K", Object::integer(1)}}));
  m.set_object({22, 0}, Object(Dictionary{{"K", Object::integer(1)}}));
  // Three equal streams count as two merges: 5 stays, 9 and 20 go.
  EXPECT_EQ(merge_duplicate_streams(m), 2u);
  EXPECT_TRUE(m.get({5, 0}));
  EXPECT_FALSE(m.get({9, 0}));
  EXPECT_FALSE(m.get({20, 0}));
  EXPECT_TRUE(m.get({22, 0}));  // dictionaries are not merged
  EXPECT_EQ(merge_duplicate_streams(m), 0u);
}

}  // namespace
}  // namespace qv
