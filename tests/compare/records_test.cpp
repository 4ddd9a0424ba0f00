// The JSON forms of the compare records, written and read back.

#include "pdf/compare/records.h"

#include <gtest/gtest.h>

#include "app/commands/records.h"
#include "base/json.h"

namespace qv {
namespace {

// The text must be valid JSON, because the result is dereferenced without a check. Use it for
// literals only.
Json parse(const std::string& text) { return *parse_json(text); }

// Page B and its rectangles stay unset, so one record covers both an absent page and an empty
// rectangle list. 1.5 has an exact binary form and prints without extra digits.
Change sample_change() {
  Change c;
  c.id = 3;
  c.kind = "changed";
  c.page_a = 1;
  c.page_b = std::nullopt;
  c.rects_a = {Area{1.5f, 2, 3, 4}};
  c.text_a = "cat";
  c.text_b = "dog";
  return c;
}

// Comparing the dumped text rather than JSON values also pins the key order, null for an absent
// page, and the decimal point on whole coordinates (2 is written as 2.0).
TEST(CompareRecords, WritesKeysInOrder) {
  CompareResult r;
  r.pages_a = 2;
  r.pages_b = 1;
  r.pairs = {PagePair{0, 0}, PagePair{1, std::nullopt}};
  r.changes = {sample_change()};
  EXPECT_EQ(dump_json(compare_result_to_json(r)),
            R"({"pagesA":2,"pagesB":1,"pairs":[[0,0],[1,null]],"changes":[{"id":3,"kind":"changed","pageA":1,)"
            R"("pageB":null,"rectsA":[{"x":1.5,"y":2.0,"w":3.0,"h":4.0}],"rectsB":[],"textA":"cat","textB":"dog"}]})");
}

// One pair lacks page B and the other lacks page A. Page 7 is read back although pages_b is 0, so
// the reader does not hold page numbers against the page counts.
TEST(CompareRecords, ResultReadsBackUnchanged) {
  CompareResult r;
  r.pages_a = 3;
  r.pages_b = 0;
  r.pairs = {PagePair{0, std::nullopt}, PagePair{std::nullopt, 7}};
  // This initialises by position: id, kind, the two pages, the two rectangle lists, the two texts.
  // A field added in the middle of Change would shift the values.
  r.changes = {sample_change(), Change{9, "visual", 0, 0, {Area{0, 0, 8, 8}}, {Area{0, 0, 8, 8}}, "", ""}};
  auto back = decode<CompareResult>(compare_result_to_json(r));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, r);
}

// A record can be read from an object or from an array with the fields in order. Unknown object
// keys are skipped, but an array that is too short is refused. The same holds inside: changes and
// rectangles can be arrays too.
TEST(CompareRecords, ResultReaderForms) {
  struct Case {
    const char* json;
    bool ok;
    // Part of the expected message. It stays empty for accepted forms, where it is not looked at.
    const char* error_part;
  };
  const Case cases[] = {
      {R"([1, 2, [], []])", true, ""},
      {R"({"pagesA":1,"pagesB":1,"pairs":[],"changes":[],"extra":true})", true, ""},
      {R"({"pagesA":1,"pagesB":1,"changes":[]})", false, "missing field `pairs`"},
      {R"([1, 2, []])", false, "struct CompareResult with 4 elements"},
      {R"("x")", false, "struct CompareResult"},
      {R"({"pagesA":1,"pagesB":1,"pairs":[[1]],"changes":[]})", false, "a tuple of size 2"},
      {R"({"pagesA":1,"pagesB":1,"pairs":[[null, 0]],"changes":[]})", true, ""},
      {R"({"pagesA":-1,"pagesB":1,"pairs":[],"changes":[]})", false, "u32"},
      {R"({"pagesA":1,"pagesB":1,"pairs":[],"changes":[[1,"k",null,null,[],[],"a"]]})", false,
       "struct Change with 8 elements"},
      {R"({"pagesA":1,"pagesB":1,"pairs":[],"changes":[[1,"k",null,2,[[1,2,3,4]],[],"a","b"]]})", true, ""},
      {R"({"pagesA":1,"pagesB":1,"pairs":[],"changes":[5]})", false, "struct Change"},
  };
  for (const Case& c : cases) {
    auto r = decode<CompareResult>(parse(c.json));
    EXPECT_EQ(r.has_value(), c.ok) << c.json;
    // The second condition keeps error() from being called on a reader that accepted a form it
    // should refuse; the expectation above has already reported that.
    if (!c.ok && !r.has_value()) {
      EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
    }
  }
  // The table only shows that this form is accepted. Here the values count: null becomes no page,
  // while 0 stays the first page.
  auto pair = decode<CompareResult>(parse(R"({"pagesA":1,"pagesB":1,"pairs":[[null, 0]],"changes":[]})"));
  EXPECT_EQ(pair->pairs[0], (PagePair{std::nullopt, 0}));
}

// Absent pages read as none, yet the texts are required even when empty. The kind is free text, so
// a word such as "odd" passes the reader.
TEST(CompareRecords, ChangeReaderFields) {
  auto without_page = decode<Change>(parse(R"({"id":1,"kind":"odd","rectsA":[],"rectsB":[],"textA":"","textB":"",)"
                                           R"("unknown":5})"));
  ASSERT_TRUE(without_page) << without_page.error();
  EXPECT_FALSE(without_page->page_a);
  EXPECT_FALSE(without_page->page_b);
  EXPECT_EQ(without_page->kind, "odd");
  // The pages are missing here too, but the error names textA, because a missing page is no error.
  auto without_text = decode<Change>(parse(R"({"id":1,"kind":"added","rectsA":[],"rectsB":[],"textB":""})"));
  ASSERT_FALSE(without_text);
  EXPECT_EQ(without_text.error(), "missing field `textA`");
}

// Only "kinds" may be left out, which gives an empty map. Leaving it out differs from writing
// null, which is refused below.
TEST(CompareRecords, LabelsReader) {
  const std::string full = R"({"title":"T","original":"O","revised":"R","summary":"S","page":"p {n}",)"
                           R"("nameA":"a.pdf","nameB":"b.pdf","other":1})";
  auto labels = decode<ReportLabels>(parse(full));
  ASSERT_TRUE(labels) << labels.error();
  EXPECT_TRUE(labels->kinds.empty());
  EXPECT_EQ(labels->name_b, "b.pdf");

  auto with_kinds = decode<ReportLabels>(
      parse(R"({"title":"T","original":"O","revised":"R","summary":"S","page":"p","kinds":{"added":"Added"},)"
            R"("nameA":"a","nameB":"b"})"));
  ASSERT_TRUE(with_kinds);
  EXPECT_EQ(with_kinds->kinds.at("added"), "Added");

  // Each form breaks one rule: no nameB, a null page, null kinds, a kind label that is not a
  // string, and an array of seven where eight are needed.
  const char* refused[] = {
      R"({"title":"T","original":"O","revised":"R","summary":"S","page":"p","nameA":"a"})",
      R"({"title":"T","original":"O","revised":"R","summary":"S","page":null,"nameA":"a","nameB":"b"})",
      R"({"title":"T","original":"O","revised":"R","summary":"S","page":"p","kinds":null,"nameA":"a","nameB":"b"})",
      R"({"title":"T","original":"O","revised":"R","summary":"S","page":"p","kinds":{"x":1},"nameA":"a","nameB":"b"})",
      R"(["T","O","R","S","p",{},"a"])",
  };
  for (const char* json : refused) EXPECT_FALSE(decode<ReportLabels>(parse(json))) << json;
  auto array = decode<ReportLabels>(parse(R"(["T","O","R","S","p",{},"a","b"])"));
  ASSERT_TRUE(array);
  EXPECT_EQ(array->title, "T");
  EXPECT_EQ(array->name_b, "b");
}

// An omitted option means visual comparison is on, in the object form and in the array form.
TEST(CompareRecords, OptionsReader) {
  struct Case {
    const char* json;
    std::optional<bool> visual;  // none: refused
  };
  // The number 1 is not taken for true. One element too many refuses the array, whereas an unknown
  // key in an object is ignored and leaves the default.
  const Case cases[] = {{"{}", true},
                        {"[]", true},
                        {R"({"visual":false})", false},
                        {"[false]", false},
                        {"[true]", true},
                        {R"({"visual":1})", std::nullopt},
                        {"[true, false]", std::nullopt},
                        {"5", std::nullopt},
                        {R"({"other":false})", true}};
  for (const Case& c : cases) {
    auto o = decode<CompareOptions>(parse(c.json));
    // Both sides ask only whether a value is present, so the row with false counts as accepted.
    // The value itself is compared below.
    EXPECT_EQ(o.has_value(), c.visual.has_value()) << c.json;
    if (o && c.visual) {
      EXPECT_EQ(o->visual, *c.visual) << c.json;
    }
  }
}

}  // namespace
}  // namespace qv
