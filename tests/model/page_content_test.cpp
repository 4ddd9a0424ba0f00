// A page's content streams read as the one stream they are: the joined
// bytes, the runs of streams that hold whole operations, and the page made
// to hold whole operations in each of its streams.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf/model/helpers.h"
#include "pdf/model/page_content.h"
#include "pdf/model/stream_compress.h"

namespace qv::model {
namespace {

// A page (3) whose /Contents lists one stream object (10, 11, ...) per text.
ObjectModel page_of_streams(const std::vector<std::string>& streams) {
  ObjectModel model;
  model.set_object({1, 0}, Object(Dictionary{{"Type", Object::name("Catalog")}, {"Pages", Object::reference(2)}}));
  model.set_object({2, 0}, Object(Dictionary{{"Type", Object::name("Pages")},
                                             {"Kids", Object(Array{{Object::reference(3)}})},
                                             {"Count", Object::integer(1)}}));
  Array contents;
  for (size_t i = 0; i < streams.size(); ++i) {
    const uint32_t number = static_cast<uint32_t>(10 + i);
    model.set_object({number, 0}, Object(new_stream({}, std::vector<uint8_t>(streams[i].begin(), streams[i].end()))));
    contents.items.push_back(Object::reference(number));
  }
  model.set_object({3, 0}, Object(Dictionary{{"Type", Object::name("Page")},
                                             {"Parent", Object::reference(2)},
                                             {"Contents", Object(std::move(contents))}}));
  model.trailer.set("Root", Object::reference(1));
  return model;
}

std::string text_of(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(PageContent, RunsEndOnlyBetweenWholeOperationsOutsideTextObjects) {
  struct Case {
    const char* name;
    std::vector<std::string> streams;
    std::vector<size_t> run_sizes;  // streams per run
    std::vector<size_t> run_operations;
  } cases[] = {
      {"cut between operations", {"q 1 0 0 1 5 5 cm", "0 0 10 10 re f Q"}, {1, 1}, {2, 3}},
      {"operands, then their operator", {"BT /F1 12 Tf [(a)]", "TJ ET"}, {2}, {4}},
      {"an array cut in two", {"BT /F1 12 Tf [(a) 5", "(b)] TJ ET"}, {2}, {4}},
      {"a text object across streams", {"BT /F1 12 Tf", "(a) Tj", "ET", "0 g"}, {3, 1}, {4, 1}},
      {"an inline image cut before its data",
       {"BI /W 1 /H 1 /CS /G /BPC 8 ID", std::string("\x80", 1) + " EI", "0 g"},
       {2, 1},
       {1, 1}},
      {"an empty stream between", {"0 g", "", "1 g"}, {1, 1, 1}, {1, 0, 1}},
      {"a cut that runs through several streams", {"1", "0", "0 rg", "0 g"}, {3, 1}, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectModel model = page_of_streams(c.streams);
    auto content = read_page_content(model, {3, 0});
    ASSERT_TRUE(content.has_value());
    EXPECT_TRUE(content->complete);
    ASSERT_EQ(content->parts.size(), c.streams.size());
    auto runs = content_runs(*content);
    ASSERT_TRUE(runs.has_value()) << runs.error();
    std::vector<size_t> sizes, operations;
    for (const ContentRun& run : *runs) {
      sizes.push_back(run.count);
      operations.push_back(run.operations.size());
    }
    EXPECT_EQ(sizes, c.run_sizes);
    EXPECT_EQ(operations, c.run_operations);
  }
}

TEST(PageContent, JoinedBytesAndWhatCannotBeRead) {
  ObjectModel model = page_of_streams({"BT /F1 12 Tf [(a)]", "TJ ET"});
  auto content = read_page_content(model, {3, 0});
  ASSERT_TRUE(content.has_value());
  EXPECT_EQ(text_of(content->bytes), "BT /F1 12 Tf [(a)]\nTJ ET\n");
  // Each stream on its own reads as nothing PDF allows; joined, it is a
  // text object.
  EXPECT_FALSE(parse_content(std::string_view("BT /F1 12 Tf [(a)]")).has_value());
  EXPECT_TRUE(parse_content(content->bytes).has_value());

  // A missing stream adds nothing and marks the content incomplete.
  Object* page = model.get_mut({3, 0});
  page->as_dict()->get_mut("Contents")->as_array()->items.push_back(Object::reference(99));
  content = read_page_content(model, {3, 0});
  ASSERT_TRUE(content.has_value());
  EXPECT_FALSE(content->complete);
  EXPECT_EQ(text_of(content->bytes), "BT /F1 12 Tf [(a)]\nTJ ET\n");

  // Content that does not parse has no runs.
  ObjectModel broken = page_of_streams({"BT (a", ") Tj ET [("});
  auto unreadable = read_page_content(broken, {3, 0});
  ASSERT_TRUE(unreadable.has_value());
  EXPECT_FALSE(content_runs(*unreadable).has_value());

  // A stream written directly in the page is read where it is, the model
  // unchanged.
  ObjectModel direct = page_of_streams({});
  direct.get_mut({3, 0})->as_dict()->set("Contents", Object(new_stream({}, {'0', ' ', 'g'})));
  const size_t objects = direct.objects.size();
  auto read = read_page_content(direct, {3, 0});
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(text_of(read->bytes), "0 g\n");
  EXPECT_EQ(direct.objects.size(), objects);
}

TEST(PageContent, MadeWholeEachStreamHoldsWholeOperations) {
  // Streams 10 and 11 cut a text object; 12 stands alone.
  ObjectModel model = page_of_streams({"BT /F1 12 Tf [(a)]", "TJ ET", "0 g 0 0 5 5 re f"});
  auto whole = make_page_content_whole(model, {3, 0});
  ASSERT_TRUE(whole.has_value());
  EXPECT_TRUE(whole->changed);
  ASSERT_EQ(whole->runs.size(), 2u);
  EXPECT_EQ(whole->runs[0].count, 1u);
  auto ids = page_content_ids(model, {3, 0});
  ASSERT_TRUE(ids.has_value());
  ASSERT_EQ(ids->size(), 2u);
  EXPECT_NE((*ids)[0], (ObjectId{10, 0}));  // a new object: another page may draw 10 and 11
  EXPECT_EQ((*ids)[1], (ObjectId{12, 0}));
  EXPECT_EQ(text_of(decoded_stream_content(*model.get((*ids)[0])->as_stream())), "BT /F1 12 Tf [(a)]\nTJ ET\n");
  // The streams that stood alone are left as they are.
  EXPECT_EQ(text_of(model.get({10, 0})->as_stream()->content), "BT /F1 12 Tf [(a)]");

  // Streams that already hold whole operations keep /Contents as it is.
  ObjectModel clean = page_of_streams({"0 g", "1 g"});
  const Object before = *clean.get({3, 0})->as_dict()->get("Contents");
  auto kept = make_page_content_whole(clean, {3, 0});
  ASSERT_TRUE(kept.has_value());
  EXPECT_FALSE(kept->changed);
  EXPECT_EQ(*clean.get({3, 0})->as_dict()->get("Contents"), before);

  // Content that does not parse is refused, nothing changed.
  ObjectModel broken = page_of_streams({"BT (a", ") Tj ET [("});
  auto refused = make_page_content_whole(broken, {3, 0});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "PDF_REWRITE_FAILED");
}

}  // namespace
}  // namespace qv::model
