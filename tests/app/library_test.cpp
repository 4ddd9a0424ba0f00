/*
 * Checks the stored list of recent files and bookmarks, first as text and files, then through the
 * router's commands. The reader and writer are called directly: damaged input must still give up
 * its readable entries while being reported as not clean. The command tests start a Harness, whose
 * optional callback prepares the data folder before the library loads, and compare the answers
 * with library.json read back from disk. After h.call the file is read at once, so a changing
 * command may not answer before its write is done; calls sent with h.start need
 * wait_for_library_writes first.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/library/library.h"
#include "base/json.h"
#include "support/harness.h"
#include "support/pdf_builder.h"

namespace qv {
namespace {

// For well-formed text. A reader that reports damage fails the test but does not end it, so the
// caller's checks on the data still run.
LibraryData read_text(const std::string& text) {
  LibraryRead read = read_library_text(text);
  EXPECT_TRUE(read.clean) << text;
  return read.data;
}

TEST(LibraryFile, ReaderAcceptsBothForms) {
  // The object form, with its members in any order and unknown ones ("extra", "x") ignored.
  // openedAt is 2^64 - 1, the largest value 64 bits hold. The second entry is positional; its
  // missing page count and last page become 0, as the comparison below shows.
  auto full = read_text(R"({"bookmarks":{"/b.pdf":[3,1]},"extra":[1,{}],
    "recent":[{"path":"/a.pdf","name":"a.pdf","openedAt":18446744073709551615,"pageCount":4,"lastPage":2,"x":1},
              ["/c.pdf","c.pdf",5]]})");
  ASSERT_EQ(full.recent.size(), 2u);
  EXPECT_EQ(full.recent[0].opened_at, 18446744073709551615ull);
  EXPECT_EQ(full.recent[0].last_page, 2u);
  EXPECT_EQ(full.recent[1], (RecentFile{"/c.pdf", "c.pdf", 5, 0, 0}));
  EXPECT_EQ(full.bookmarks.at("/b.pdf"), (std::vector<uint32_t>{3, 1}));  // taken as it stands

  // The array form of the whole file: first the recent list, then the bookmarks.
  auto arr = read_text(R"( [[{"path":"/a.pdf","name":"a","openedAt":1}], {"/x.pdf":[1]}] )");
  EXPECT_EQ(arr.recent.size(), 1u);
  EXPECT_EQ(arr.bookmarks.size(), 1u);
  // A path that appears twice among the bookmarks is no damage and the later list wins, whereas a
  // key repeated inside an entry or at the top level makes the file count as damaged.
  auto later_wins = read_text(R"({"bookmarks":{"/x.pdf":[1],"/x.pdf":[2]}})");
  EXPECT_EQ(later_wins.bookmarks.at("/x.pdf"), std::vector<uint32_t>{2});

}

// Whatever can be read is kept; the file counts as damaged.
TEST(LibraryFile, ReaderKeepsEveryEntryThatCanBeRead) {
  struct Case {
    const char* text;
    size_t recent;
    size_t bookmarks;
  };
  const char* a = R"({"path":"/a","name":"a","openedAt":1})";
  // Puts the bad entry between two good ones, so a count of 2 proves that the reader goes on after
  // the damage and still reaches the bookmarks. The good entries share one path, so the count also
  // shows that the reader does not merge duplicates.
  auto with = [&](std::string bad) {
    return R"({"recent":[)" + std::string(a) + "," + bad + "," + a + R"(],"bookmarks":{"/a":[1],"/b":[2]}})";
  };
  const std::string cases[] = {
      with(R"({"path":"/b","name":"b"})"),                                   // no openedAt
      with(R"({"path":"/b","path":"/c","name":"b","openedAt":1})"),          // key twice
      with(R"({"path":"/b","name":"b","openedAt":1,"pageCount":-3})"),       // negative page count
      with(R"({"path":"/b","name":"b","openedAt":1,"pageCount":4294967296})"),
      with(R"({"path":"/b","name":"b","openedAt":-1})"),
      with("7"),
  };
  for (const auto& text : cases) {
    LibraryRead read = read_library_text(text);
    EXPECT_FALSE(read.clean) << text;
    EXPECT_EQ(read.data.recent.size(), 2u) << text;
    EXPECT_EQ(read.data.bookmarks.size(), 2u) << text;
  }
  // Damage outside a single entry. One bad page number costs the whole list of its file, so "/a"
  // goes and "/b" stays. A third element in the array form and text after the closing brace are
  // damage too, even where the rest is well formed.
  for (const Case& c : std::initializer_list<Case>{
           {R"([{"path":"/a.pdf","name":"a","openedAt":1}])", 0, 0},  // bare array of entries
           {R"({"recent":[],"recent":[{"path":"/a","name":"a","openedAt":1}]})", 1, 0},  // member twice
           {R"({"recent":[{"path":"/a","name":"a","openedAt":1}],"bookmarks":{"/a":[1,-1],"/b":[2]}})", 1, 1},
           {R"({"recent":[{"path":"/a","name":"a","openedAt":1}],"bookmarks":[]})", 1, 0},
           {R"([[],{},1])", 0, 0},
           {R"({"recent":[]} x)", 0, 0},
           {"", 0, 0},
           {"nul", 0, 0},
           // Cut in half: the entries before the cut stay.
           {R"({"recent":[{"path":"/a","name":"a","openedAt":1},{"path":"/b","name":"b","openedAt":2},{"path":"/c","na)",
            2, 0},
       }) {
    LibraryRead read = read_library_text(c.text);
    EXPECT_FALSE(read.clean) << c.text;
    EXPECT_EQ(read.data.recent.size(), c.recent) << c.text;
    EXPECT_EQ(read.data.bookmarks.size(), c.bookmarks) << c.text;
  }
}

TEST(LibraryFile, OnlyASmallRegularFileIsRead) {
  test::TempDir dir;
  // A missing file is what a first start finds, so it counts as clean, unlike the empty text
  // tested above.
  EXPECT_TRUE(read_library_file(dir / "missing.json").clean);
  std::filesystem::create_directory(dir / "folder.json");
  // Opening a FIFO for reading normally blocks until a writer appears, so a reader that does not
  // guard against it would hang here instead of failing.
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  {
    // The inner block closes the stream, so the two bytes are on disk before the file is stretched
    // to one byte over the limit.
    std::ofstream big(dir / "big.json");
    big << "{}";
  }
  std::filesystem::resize_file(dir / "big.json", kMaxLibraryFileSize + 1);
  for (const char* name : {"folder.json", "fifo.json", "big.json"}) {
    LibraryRead read = read_library_file(dir / name);
    EXPECT_FALSE(read.clean) << name;
    EXPECT_TRUE(read.data.recent.empty()) << name;
  }
}

TEST(LibraryFile, WriterRoundTripsThroughTheReader) {
  LibraryData d;
  // The quotes in the path have to be escaped by the writer and restored by the reader. The empty
  // bookmark list below must also survive as "[]", or the comparison of the whole data would fail.
  d.recent.push_back(RecentFile{"/a \"q\".pdf", "a.pdf", 17, 3, 1});
  d.bookmarks["/B.pdf"] = {1, 2};
  d.bookmarks["/a.pdf"] = {};
  std::string text = write_library_text(d);
  EXPECT_EQ(text.back(), '}');
  EXPECT_NE(text.find("\"recent\": [\n    {\n      \"path\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"/a.pdf\": []"), std::string::npos);
  EXPECT_EQ(read_text(text), d);
  // The exact layout, with two spaces of indentation and no line break at the end.
  EXPECT_EQ(write_library_text(LibraryData{}), "{\n  \"recent\": [],\n  \"bookmarks\": {}\n}");
}

TEST(LibraryCommands, RecentFilesKeepTheLastPageAndAtMostThirty) {
  test::Harness h;
  EXPECT_EQ(h.call("library_touch", {{"path", "/d/a.pdf"}, {"name", "a.pdf"}, {"pageCount", 9}}).value, Json(0));
  EXPECT_EQ(h.call("library_last_page", {{"path", "/d/a.pdf"}, {"page", 7}}).value, Json(nullptr));
  EXPECT_EQ(h.call("library_last_page", {{"path", "/d/none.pdf"}, {"page", 7}}).value, Json(nullptr));
  // Touching a known file answers the page stored for it and keeps it; a path that is new to the
  // list answers 0.
  EXPECT_EQ(h.call("library_touch", {{"path", "/d/a.pdf"}, {"name", "a.pdf"}, {"pageCount", 9}}).value, Json(7));
  // Names differing in letter case are different files here.
  EXPECT_EQ(h.call("library_touch", {{"path", "/d/A.pdf"}, {"name", "A.pdf"}, {"pageCount", 1}}).value, Json(0));
  // With the two files above this makes 33 different paths, so the oldest three, a.pdf, A.pdf and
  // f0.pdf, have to give way to the limit of 30.
  for (int i = 0; i < 31; ++i) {
    h.call("library_touch", {{"path", "/d/f" + std::to_string(i) + ".pdf"}, {"name", "f"}, {"pageCount", 1}});
  }
  auto recent = h.call("library_recent").value;
  ASSERT_EQ(recent.size(), 30u);
  EXPECT_EQ(recent[0]["path"], "/d/f30.pdf");
  EXPECT_EQ(recent[0]["exists"], false);
  std::vector<std::string> keys;
  for (auto& [k, v] : recent[0].items()) keys.push_back(k);
  // The order matters as well: keys sorted by name would start with "exists".
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "name", "openedAt", "pageCount", "lastPage", "exists"}));

  h.call("library_forget", {{"path", "/d/f30.pdf"}});
  EXPECT_EQ(h.call("library_recent").value.size(), 29u);
  h.call("library_clear_recent");
  EXPECT_EQ(h.call("library_recent").value, Json::array());
  // Every change is in the file.
  auto saved = read_library_file(h.data_dir() / "data" / "library.json").data;
  EXPECT_TRUE(saved.recent.empty());
}

// A file opened (or saved) by a relative path is remembered by its absolute
// path, so that the list still finds it from any other working folder; the
// library keeps to that whoever touches it.
TEST(LibraryCommands, RelativePathsAreRememberedAbsolute) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "sub");
  test::write_file(dir / "sub" / "a.pdf", test::make_pdf());
  test::write_file(dir / "c.pdf", test::make_pdf());
  test::Harness h;
  std::filesystem::path here;
  {
    test::ScopedWorkingDir cwd(dir.path());
    // Asked for after the switch, because the system may report the folder with symbolic links
    // resolved, and the paths answered below are compared as text.
    here = std::filesystem::current_path();
    // As the front end does it: open, then touch with the path the state names.
    auto opened = h.call("pdf_open", {{"path", "sub/./a.pdf"}});
    ASSERT_TRUE(opened.ok()) << opened.value.dump();
    // The "." in the middle is removed as well, so one file does not end up under two spellings.
    EXPECT_EQ(opened.value["path"], (here / "sub" / "a.pdf").string());
    h.call("library_touch", {{"path", opened.value["path"]}, {"name", opened.value["name"]}, {"pageCount", 1}});
    auto saved = h.call("pdf_save_as", {{"doc", opened.value["id"]}, {"path", "b.pdf"}});
    ASSERT_TRUE(saved.ok()) << saved.value.dump();
    EXPECT_EQ(saved.value["path"], (here / "b.pdf").string());
    h.call("library_touch", {{"path", saved.value["path"]}, {"name", saved.value["name"]}, {"pageCount", 1}});
    // Any caller: the library stores the absolute path, and answers the
    // last page kept under it.
    h.call("library_touch", {{"path", "sub/../c.pdf"}, {"name", "c.pdf"}, {"pageCount", 1}});
    // Stored under the absolute path and then answered for "c.pdf", which proves that this path,
    // "sub/../c.pdf" and "c.pdf" all lead to one entry.
    h.call("library_last_page", {{"path", (here / "c.pdf").string()}, {"page", 4}});
    EXPECT_EQ(h.call("library_touch", {{"path", "c.pdf"}, {"name", "c.pdf"}, {"pageCount", 1}}).value, Json(4));
  }
  auto recent = h.call("library_recent").value;
  // Four touches but three entries, since c.pdf was touched twice. The newest comes first.
  ASSERT_EQ(recent.size(), 3u);
  const std::filesystem::path paths[] = {here / "c.pdf", here / "b.pdf", here / "sub" / "a.pdf"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(recent[i]["path"], paths[i].string()) << i;
    EXPECT_EQ(recent[i]["exists"], true) << i;  // found from another working folder
  }
}

TEST(LibraryCommands, BookmarksToggleInOrderAndStayWithinFiveHundredFiles) {
  test::Harness h;
  auto toggle = [&](const std::string& path, uint32_t page) {
    return h.call("bookmarks_toggle", {{"path", path}, {"page", page}}).value;
  };
  // Each new page is put in its sorted place, whatever the order of the toggles: 5, then 1, then 3
  // gives 1, 3, 5.
  EXPECT_EQ(toggle("/x.pdf", 5), Json({5}));
  EXPECT_EQ(toggle("/x.pdf", 1), Json({1, 5}));
  EXPECT_EQ(toggle("/x.pdf", 3), Json({1, 3, 5}));
  EXPECT_EQ(h.call("bookmarks_get", {{"path", "/x.pdf"}}).value, Json({1, 3, 5}));
  EXPECT_EQ(h.call("bookmarks_get", {{"path", "/X.pdf"}}).value, Json::array());
  // A second toggle removes the page. Once the last page is gone the file's entry must go too, or
  // empty lists would count towards the limit of 500 files.
  for (uint32_t p : {1u, 3u, 5u}) toggle("/x.pdf", p);
  auto file = read_library_file(h.data_dir() / "data" / "library.json").data;
  EXPECT_TRUE(file.bookmarks.empty());

  // One file more than the limit. The zero-padded names sort in the order they are added, and the
  // first of them, /p000.pdf, is the one that gives way.
  for (int i = 0; i < 501; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/p%03d.pdf", i);
    toggle(name, 1);
  }
  file = read_library_file(h.data_dir() / "data" / "library.json").data;
  EXPECT_EQ(file.bookmarks.size(), 500u);
  EXPECT_FALSE(file.bookmarks.contains("/p000.pdf"));
}

// The files moved aside beside "library.json", with their bytes.
std::vector<std::string> set_aside_texts(const std::filesystem::path& data) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(data)) {
    // Folders and FIFOs are skipped, because reading a FIFO could block for good. The order of a
    // directory listing is unspecified, so callers expect a single text or just count.
    if (e.path().filename().string().starts_with("library.json.bad-") && e.is_regular_file()) {
      auto bytes = test::read_file(e.path());
      out.emplace_back(bytes.begin(), bytes.end());
    }
  }
  return out;
}

// The file is written off the delivering thread; calls sent without waiting
// still change the library in the order they were sent, and once the writes
// are done (as the window waits for them when it closes) the file holds the
// last change.
TEST(LibraryCommands, ChangesKeepTheirOrderAndTheFileEndsWithTheLast) {
  test::Harness h;
  std::vector<std::shared_ptr<test::CallRecord>> sent;
  for (int i = 0; i < 8; ++i)
    sent.push_back(h.start("library_touch", {{"path", "/d/f" + std::to_string(i) + ".pdf"}, {"name", "f"}, {"pageCount", 1}}));
  // All 20 calls change the same entry. One that overtook a later one would leave a last page
  // other than 20, and one that ran before the touch of f7 would find no entry to change.
  for (uint32_t page = 1; page <= 20; ++page)
    sent.push_back(h.start("library_last_page", {{"path", "/d/f7.pdf"}, {"page", page}}));
  // The calls were only started, so the file may still be behind; reading it without this wait
  // would race with the writes.
  wait_for_library_writes(*h.app().library);
  auto file = read_library_file(h.data_dir() / "data" / "library.json").data;
  ASSERT_EQ(file.recent.size(), 8u);
  // The newest comes first, so f7 is at index 0 and f0 at index 7. Any other order means that the
  // touches changed places.
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(file.recent[i].path, "/d/f" + std::to_string(7 - i) + ".pdf");
  EXPECT_EQ(file.recent[0].last_page, 20u);
  for (auto& call : sent) EXPECT_TRUE(call->wait().ok());
}

TEST(LibraryCommands, MalformedFileStaysUntilTheFirstChangeAndIsThenMovedAside) {
  // The callback runs before the library loads, so the broken file is what start-up finds.
  test::Harness h({"prog"}, [](const std::filesystem::path& data) {
    test::write_file(data / "library.json", std::string("{broken"));
  });
  const auto data = h.data_dir() / "data";
  EXPECT_EQ(h.call("library_recent").value, Json::array());
  // Loading must leave the damaged bytes alone, so that they can still be recovered by hand.
  auto file = test::read_file(data / "library.json");
  EXPECT_EQ(std::string(file.begin(), file.end()), "{broken");
  h.call("bookmarks_get", {{"path", "/a.pdf"}});  // reading changes nothing
  // The first change writes a new file, and the broken one has to be renamed before that or its
  // content would be overwritten.
  h.call("library_touch", {{"path", "/a.pdf"}, {"name", "a.pdf"}, {"pageCount", 1}});
  EXPECT_EQ(read_library_file(data / "library.json").data.recent.size(), 1u);
  EXPECT_EQ(set_aside_texts(data), std::vector<std::string>{"{broken"});
  // Only the first save moves the file aside.
  h.call("library_touch", {{"path", "/b.pdf"}, {"name", "b.pdf"}, {"pageCount", 1}});
  // By now library.json is the program's own sound file; moving it aside again would leave a new
  // copy behind with every save.
  EXPECT_EQ(set_aside_texts(data).size(), 1u);
  EXPECT_EQ(read_library_file(data / "library.json").data.recent.size(), 2u);
}

TEST(LibraryCommands, OneDamagedEntryLosesNothingElse) {
  Json recent = Json::array();
  Json bookmarks = Json::object();
  for (int i = 0; i < 10; ++i) {
    std::string path = "/d/f" + std::to_string(i) + ".pdf";
    Json entry = {{"path", path}, {"name", "f"}, {"openedAt", 100 - i}, {"pageCount", 5}, {"lastPage", 2}};
    // Just this entry becomes unreadable. Its bookmarks are kept in a separate member and have to
    // survive, which the query for /d/f4.pdf checks.
    if (i == 4) entry.erase("openedAt");
    recent.push_back(entry);
    bookmarks[path] = Json::array({1, 2});
  }
  const std::string text = dump_json(Json{{"recent", recent}, {"bookmarks", bookmarks}});
  test::Harness h({"prog"}, [&](const std::filesystem::path& data) { test::write_file(data / "library.json", text); });
  const auto data = h.data_dir() / "data";
  EXPECT_EQ(h.call("library_recent").value.size(), 9u);
  EXPECT_EQ(h.call("bookmarks_get", {{"path", "/d/f4.pdf"}}).value, Json({1, 2}));
  // Answering 2 shows that the stored page was loaded. The touch is also the first change, so it
  // triggers the save; f7 is already listed, which keeps the count at 9.
  EXPECT_EQ(h.call("library_touch", {{"path", "/d/f7.pdf"}, {"name", "f"}, {"pageCount", 5}}).value, Json(2));
  LibraryData saved = read_library_file(data / "library.json").data;
  EXPECT_EQ(saved.recent.size(), 9u);
  EXPECT_EQ(saved.bookmarks.size(), 10u);
  // The damaged file is kept byte for byte, so the one entry the reader had to drop can still be
  // found there.
  EXPECT_EQ(set_aside_texts(data), std::vector<std::string>{text});
}

TEST(LibraryCommands, AFolderOrFifoInPlaceOfTheFileNeitherStopsNorHangsStartUp) {
  for (bool fifo : {false, true}) {
    test::Harness h({"prog"}, [&](const std::filesystem::path& data) {
      // The folder may not exist yet at this point, and neither mkfifo nor create_directory makes
      // missing parents.
      std::filesystem::create_directories(data);
      if (fifo) {
        ASSERT_EQ(::mkfifo((data / "library.json").c_str(), 0600), 0);
      } else {
        std::filesystem::create_directory(data / "library.json");
      }
    });
    const auto data = h.data_dir() / "data";
    EXPECT_EQ(h.call("library_recent").value, Json::array());
    // The first change has to rename whatever stands at the path, as it does with a broken file,
    // before a regular file can take its place.
    h.call("library_touch", {{"path", "/a.pdf"}, {"name", "a.pdf"}, {"pageCount", 1}});
    EXPECT_EQ(read_library_file(data / "library.json").data.recent.size(), 1u) << fifo;
    size_t aside = 0;
    // Counts by name alone, since set_aside_texts passes over what is not a regular file and would
    // find nothing here. The bool adds 1 for each match.
    for (const auto& e : std::filesystem::directory_iterator(data)) {
      aside += e.path().filename().string().starts_with("library.json.bad-");
    }
    EXPECT_EQ(aside, 1u) << fifo;
  }
}

}  // namespace
}  // namespace qv
