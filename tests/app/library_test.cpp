#include <gtest/gtest.h>

#include "app/library/library.h"
#include "support/harness.h"

namespace qv {
namespace {

LibraryData read_text(const std::string& text) { return read_library_text(text).value_or(LibraryData{}); }

TEST(LibraryFile, ReaderAcceptsBothFormsAndRefusesEverythingElse) {
  auto full = read_text(R"({"bookmarks":{"/b.pdf":[3,1]},"extra":[1,{}],
    "recent":[{"path":"/a.pdf","name":"a.pdf","openedAt":18446744073709551615,"pageCount":4,"lastPage":2,"x":1},
              ["/c.pdf","c.pdf",5]]})");
  ASSERT_EQ(full.recent.size(), 2u);
  EXPECT_EQ(full.recent[0].opened_at, 18446744073709551615ull);
  EXPECT_EQ(full.recent[0].last_page, 2u);
  EXPECT_EQ(full.recent[1], (RecentFile{"/c.pdf", "c.pdf", 5, 0, 0}));
  EXPECT_EQ(full.bookmarks.at("/b.pdf"), (std::vector<uint32_t>{3, 1}));  // taken as it stands

  auto arr = read_text(R"( [[{"path":"/a.pdf","name":"a","openedAt":1}], {"/x.pdf":[1]}] )");
  EXPECT_EQ(arr.recent.size(), 1u);
  EXPECT_EQ(arr.bookmarks.size(), 1u);
  auto later_wins = read_text(R"({"bookmarks":{"/x.pdf":[1],"/x.pdf":[2]}})");
  EXPECT_EQ(later_wins.bookmarks.at("/x.pdf"), std::vector<uint32_t>{2});

  for (const char* bad : {
           R"([{"path":"/a.pdf","name":"a","openedAt":1}])",          // bare array of entries
           R"({"recent":[{"path":"/a.pdf","name":"a"}]})",             // no openedAt
           R"({"recent":[],"recent":[]})",                             // member twice
           R"({"recent":[{"path":"/a","path":"/b","name":"a","openedAt":1}]})",
           R"({"recent":[{"path":"/a","name":"a","openedAt":1,"pageCount":4294967296}]})",
           R"({"recent":[{"path":"/a","name":"a","openedAt":-1}]})",
           R"([[],{},1])", R"({"recent":[]} x)", "", "nul",
       }) {
    EXPECT_FALSE(read_library_text(bad).has_value()) << bad;
  }
}

TEST(LibraryFile, WriterRoundTripsThroughTheReader) {
  LibraryData d;
  d.recent.push_back(RecentFile{"/a \"q\".pdf", "a.pdf", 17, 3, 1});
  d.bookmarks["/B.pdf"] = {1, 2};
  d.bookmarks["/a.pdf"] = {};
  std::string text = write_library_text(d);
  EXPECT_EQ(text.back(), '}');
  EXPECT_NE(text.find("\"recent\": [\n    {\n      \"path\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"/a.pdf\": []"), std::string::npos);
  EXPECT_EQ(read_library_text(text), d);
  EXPECT_EQ(write_library_text(LibraryData{}), "{\n  \"recent\": [],\n  \"bookmarks\": {}\n}");
}

TEST(LibraryCommands, RecentFilesKeepTheLastPageAndAtMostThirty) {
  test::Harness h;
  EXPECT_EQ(h.call("library_touch", {{"path", "/d/a.pdf"}, {"name", "a.pdf"}, {"pageCount", 9}}).value, Json(0));
  EXPECT_EQ(h.call("library_last_page", {{"path", "/d/a.pdf"}, {"page", 7}}).value, Json(nullptr));
  EXPECT_EQ(h.call("library_last_page", {{"path", "/d/none.pdf"}, {"page", 7}}).value, Json(nullptr));
  EXPECT_EQ(h.call("library_touch", {{"path", "/d/a.pdf"}, {"name", "a.pdf"}, {"pageCount", 9}}).value, Json(7));
  // Names differing in letter case are different files here.
  EXPECT_EQ(h.call("library_touch", {{"path", "/d/A.pdf"}, {"name", "A.pdf"}, {"pageCount", 1}}).value, Json(0));
  for (int i = 0; i < 31; ++i) {
    h.call("library_touch", {{"path", "/d/f" + std::to_string(i) + ".pdf"}, {"name", "f"}, {"pageCount", 1}});
  }
  auto recent = h.call("library_recent").value;
  ASSERT_EQ(recent.size(), 30u);
  EXPECT_EQ(recent[0]["path"], "/d/f30.pdf");
  EXPECT_EQ(recent[0]["exists"], false);
  std::vector<std::string> keys;
  for (auto& [k, v] : recent[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "name", "openedAt", "pageCount", "lastPage", "exists"}));

  h.call("library_forget", {{"path", "/d/f30.pdf"}});
  EXPECT_EQ(h.call("library_recent").value.size(), 29u);
  h.call("library_clear_recent");
  EXPECT_EQ(h.call("library_recent").value, Json::array());
  // Every change is in the file.
  auto saved = read_library_file(h.data_dir() / "data" / "library.json");
  EXPECT_TRUE(saved.recent.empty());
}

TEST(LibraryCommands, BookmarksToggleInOrderAndStayWithinFiveHundredFiles) {
  test::Harness h;
  auto toggle = [&](const std::string& path, uint32_t page) {
    return h.call("bookmarks_toggle", {{"path", path}, {"page", page}}).value;
  };
  EXPECT_EQ(toggle("/x.pdf", 5), Json({5}));
  EXPECT_EQ(toggle("/x.pdf", 1), Json({1, 5}));
  EXPECT_EQ(toggle("/x.pdf", 3), Json({1, 3, 5}));
  EXPECT_EQ(h.call("bookmarks_get", {{"path", "/x.pdf"}}).value, Json({1, 3, 5}));
  EXPECT_EQ(h.call("bookmarks_get", {{"path", "/X.pdf"}}).value, Json::array());
  for (uint32_t p : {1u, 3u, 5u}) toggle("/x.pdf", p);
  auto file = read_library_file(h.data_dir() / "data" / "library.json");
  EXPECT_TRUE(file.bookmarks.empty());

  for (int i = 0; i < 501; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/p%03d.pdf", i);
    toggle(name, 1);
  }
  file = read_library_file(h.data_dir() / "data" / "library.json");
  EXPECT_EQ(file.bookmarks.size(), 500u);
  EXPECT_FALSE(file.bookmarks.contains("/p000.pdf"));
}

TEST(LibraryCommands, MalformedFileGivesAnEmptyLibraryAndStaysUntilTheFirstChange) {
  test::Harness h({"prog"}, [](const std::filesystem::path& data) {
    test::write_file(data / "library.json", std::string("{broken"));
  });
  EXPECT_EQ(h.call("library_recent").value, Json::array());
  auto file = test::read_file(h.data_dir() / "data" / "library.json");
  EXPECT_EQ(std::string(file.begin(), file.end()), "{broken");
  h.call("bookmarks_get", {{"path", "/a.pdf"}});  // reading changes nothing
  h.call("library_touch", {{"path", "/a.pdf"}, {"name", "a.pdf"}, {"pageCount", 1}});
  EXPECT_EQ(read_library_file(h.data_dir() / "data" / "library.json").recent.size(), 1u);
}

}  // namespace
}  // namespace qv
