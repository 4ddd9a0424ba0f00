// The one reader of cross-reference tables, over the inputs its former
// copies read each their own way, and the one walk of a page tree, over a
// store of objects built in the test.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "pdf/model/content.h"
#include "pdf/model/lazy_file.h"
#include "pdf/model/model_io.h"
#include "pdf/model/page_tree.h"
#include "pdf/model/repair.h"
#include "pdf/model/update_section.h"
#include "pdf/model/xref_table.h"
#include "support/mini_pdf.h"
#include "support/pdf_fixture.h"
#include "support/test_support.h"

namespace qv::model {
namespace {

std::vector<uint8_t> bytes_of(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }
std::string string_of(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(XrefTable, ReadsWhatTolerantReadersRead) {
  struct Case {
    const char* what;
    std::string table;  // "xref" … up to the trailer's dictionary
    // The entries as "number offset generation n|f", or none when the
    // table does not read.
    std::optional<std::vector<std::string>> entries;
    uint64_t listed = 0;
  };
  const std::string trailer = "trailer\n<< /Size 3 >>\n";
  const std::vector<Case> cases = {
      {"20-byte entries, space LF", "xref\n0 2\n0000000000 65535 f \n0000000009 00000 n \n" + trailer,
       std::vector<std::string>{"0 0 65535 f", "1 9 0 n"}, 2},
      {"20-byte entries, CR LF", "xref\r\n0 2\r\n0000000000 65535 f\r\n0000000009 00000 n\r\n" + trailer,
       std::vector<std::string>{"0 0 65535 f", "1 9 0 n"}, 2},
      {"19-byte entries, LF alone", "xref\n0 2\n0000000000 65535 f\n0000000009 00000 n\n" + trailer,
       std::vector<std::string>{"0 0 65535 f", "1 9 0 n"}, 2},
      {"21-byte entries, space CR LF", "xref\n0 2\n0000000000 65535 f \r\n0000000009 00000 n \r\n" + trailer,
       std::vector<std::string>{"0 0 65535 f", "1 9 0 n"}, 2},
      {"short fields and odd spacing", "xref\n0 2\n0 65535 f\n  9   0  n\n" + trailer,
       std::vector<std::string>{"0 0 65535 f", "1 9 0 n"}, 2},
      {"comments between tokens", "xref % made by hand\n0 2 % two\n0000000000 65535 f % head\n0000000009 00000 n\n" +
                                      trailer,
       std::vector<std::string>{"0 0 65535 f", "1 9 0 n"}, 2},
      {"white space before the keyword", "\r\n  xref\n1 1\n0000000009 00000 n \n" + trailer,
       std::vector<std::string>{"1 9 0 n"}, 2},
      {"subsections, an empty one among them",
       "xref\n0 1\n0000000000 65535 f \n7 0\n4 2\n0000000009 00000 n \n0000000030 00002 n \n" + trailer,
       std::vector<std::string>{"0 0 65535 f", "4 9 0 n", "5 30 2 n"}, 6},
      {"no entries at all", "xref\n" + trailer, std::vector<std::string>{}, 0},
      {"trailer against its dictionary", "xref\n1 1\n0000000009 00000 n \ntrailer<</Size 2>>",
       std::vector<std::string>{"1 9 0 n"}, 2},
      {"an offset past 2^40 (read; the object is missing)", "xref\n1 1\n9999999999999 00000 n \n" + trailer,
       std::vector<std::string>{"1 9999999999999 0 n"}, 2},
      {"the highest object number", "xref\n4294967295 1\n0000000009 00000 n \n" + trailer,
       std::vector<std::string>{"4294967295 9 0 n"}, 4294967296},
      {"an offset beyond 64 bits", "xref\n1 1\n99999999999999999999999 00000 n \n" + trailer, std::nullopt},
      {"a generation above 65535", "xref\n1 1\n0000000009 65536 n \n" + trailer, std::nullopt},
      {"numbers past 2^32 - 1", "xref\n4294967295 2\n0000000009 00000 n \n0000000009 00000 n \n" + trailer,
       std::nullopt},
      {"an entry of another kind", "xref\n1 1\n0000000009 00000 x \n" + trailer, std::nullopt},
      {"a negative offset", "xref\n1 1\n-000000009 00000 n \n" + trailer, std::nullopt},
      {"more entries claimed than follow", "xref\n0 1000\n0000000000 65535 f \n" + trailer, std::nullopt},
      {"an entry cut short", "xref\n1 1\n0000000009 00000", std::nullopt},
      {"no trailer", "xref\n1 1\n0000000009 00000 n \nstartxref\n", std::nullopt},
      {"a trailer without a dictionary", "xref\n1 1\n0000000009 00000 n \ntrailer\n[1]\n", std::nullopt},
      {"a longer word than trailer", "xref\n1 1\n0000000009 00000 n \ntrailers\n<< >>\n", std::nullopt},
      {"not a table", "1 0 obj << /Type /XRef >>", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string text = "%PDF-1.4\n" + c.table;
    const std::optional<XrefTable> table = read_xref_table(text, 9);
    ASSERT_EQ(table.has_value(), c.entries.has_value()) << c.what;
    if (!table) continue;
    std::vector<std::string> entries;
    for (const XrefTableEntry& e : table->entries) {
      entries.push_back(std::to_string(e.number) + " " + std::to_string(e.offset) + " " +
                        std::to_string(e.generation) + (e.in_use ? " n" : " f"));
    }
    EXPECT_EQ(entries, *c.entries) << c.what;
    EXPECT_EQ(table->listed_size, c.listed) << c.what;
    EXPECT_EQ(text.substr(table->trailer_at, 7), "trailer") << c.what;
    EXPECT_EQ(text.substr(table->dictionary_at, 2), "<<") << c.what;
  }
}

// Every reader of a file's sections reads a table alike: a file whose table
// has 19-byte entries is read object by object, its /Size put right after a
// complete save, and its tail read, as qpdf reads it.
TEST(XrefTable, EveryReaderTakesTheSameTables) {
  test::MiniPdf pdf;
  pdf.add_page({.content = test::text_line(72, 720, 12, "Table")});
  std::string text = string_of(pdf.build());
  const size_t xref = text.rfind("xref\n0 ");
  // Entries of 19 bytes (LF alone): the table only shrinks, so no object
  // moves, and startxref still names it.
  std::string table = text.substr(xref, text.find("trailer", xref) - xref);
  for (size_t at = table.find(" \n"); at != std::string::npos; at = table.find(" \n", at)) table.erase(at, 1);
  text.replace(xref, text.find("trailer", xref) - xref, table);
  const size_t size_at = text.rfind("/Size ") + 6;
  const std::string size = text.substr(size_at, text.find_first_of(" />", size_at) - size_at);

  test::TempDir dir;
  auto qpdf_check = [&](const std::vector<uint8_t>& file) {
    test::write_file(dir / "f.pdf", file);
    return test::run_command("qpdf --check '" + (dir / "f.pdf").string() + "' 2>&1").output;
  };
  ASSERT_NE(qpdf_check(bytes_of(text)).find("No syntax or stream encoding errors"), std::string::npos)
      << qpdf_check(bytes_of(text));

  std::vector<uint8_t> file = bytes_of(text);
  EXPECT_TRUE(LazyFile::open(file).has_value());
  const std::optional<FileTail> tail = read_file_tail(file);
  ASSERT_TRUE(tail.has_value());
  EXPECT_EQ(std::to_string(tail->xref_size), size);

  // A complete save that kept a larger /Size: put right over the short entries.
  std::string claimed = text;
  claimed.replace(size_at, size.size(), "12");
  file = bytes_of(claimed);
  EXPECT_NE(qpdf_check(file).find("WARNING"), std::string::npos);
  correct_trailer_size(file);
  EXPECT_EQ(string_of(file), text);
  EXPECT_EQ(qpdf_check(file).find("WARNING"), std::string::npos) << qpdf_check(file);
}

// The rows of a cross-reference stream, which the object-by-object reader
// and the reader of another writer's update both read through one reader
// (each then takes the rows its policy takes). A layout or data that does
// not add up reads as nothing, never as part of the rows.
TEST(XrefStream, RowsReadAsTheLayoutGivesThem) {
  struct Case {
    const char* what;
    std::string dict;
    std::vector<uint8_t> data;
    // "number type second third" for each row, or none when nothing reads.
    std::optional<std::vector<std::string>> rows;
  };
  const std::vector<Case> cases = {
      {"rows of 0 to /Size", "<< /W [1 2 1] /Size 2 >>", {0, 0, 0, 255, 1, 0x01, 0x02, 0},
       std::vector<std::string>{"0 0 0 255", "1 1 258 0"}},
      {"/Index runs, a type of no width read as 1", "<< /W [0 2 0] /Index [5 1 9 1] /Size 10 >>", {0, 7, 1, 0},
       std::vector<std::string>{"5 1 7 0", "9 1 256 0"}},
      {"packed objects", "<< /W [1 1 2] /Size 1 >>", {2, 4, 0, 3}, std::vector<std::string>{"0 2 4 3"}},
      {"data one byte short", "<< /W [1 2 1] /Size 2 >>", {0, 0, 0, 255, 1, 1, 2}, std::nullopt},
      {"a count far past the data", "<< /W [1 2 1] /Index [0 1000000000000] >>", {1, 0, 9, 0}, std::nullopt},
      {"a number past 2^32 - 1", "<< /W [1 1 0] /Index [4294967295 2] >>", {1, 9, 1, 9}, std::nullopt},
      {"a field wider than 8 bytes", "<< /W [1 9 1] /Size 0 >>", {}, std::nullopt},
      {"no width at all", "<< /W [0 0 0] /Size 0 >>", {}, std::nullopt},
      {"an odd /Index", "<< /W [1 1 1] /Index [3] >>", {1, 2, 0}, std::nullopt},
      {"a negative count", "<< /W [1 1 1] /Index [3 -1] >>", {}, std::nullopt},
      {"neither /Index nor /Size", "<< /W [1 1 1] >>", {1, 2, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> text = bytes_of(c.dict);
    size_t pos = 0;
    auto dict = parse_file_object(text, pos);
    ASSERT_TRUE(dict && dict->as_dict());
    std::optional<std::vector<std::string>> read;
    if (auto layout = xref_stream_layout(*dict->as_dict())) {
      if (auto rows = read_xref_stream_rows(c.data, *layout)) {
        read.emplace();
        for (const XrefStreamRow& r : *rows) {
          read->push_back(std::to_string(r.number) + " " + std::to_string(r.type) + " " + std::to_string(r.second) +
                          " " + std::to_string(r.third));
        }
      }
    }
    EXPECT_EQ(read, c.rows);
  }
}

// A store of the walk for tests: node n's kids are kids[n]; a number with
// no entry in kids is a page, a negative one neither page nor node.
struct TestTree {
  using Kid = int;
  using Id = int;
  using Node = int;
  std::map<int, std::vector<int>> kids;
  std::pair<PageKid, int> open(int kid) const {
    if (kid < 0) return {PageKid::passed, kid};
    return {kids.contains(kid) ? PageKid::node : PageKid::page, kid};
  }
  static std::optional<int> id(int kid) { return kid; }
  size_t kid_count(int node) const { return kids.at(node).size(); }
  int kid(int node, size_t index) const { return kids.at(node)[index]; }
};

struct Recorder {
  std::string seen;
  int stop_at = -1;
  bool page(int kid, int) {
    seen += "p" + std::to_string(kid) + " ";
    return kid != stop_at;
  }
  bool passed(int kid, PassedKid why) {
    const char* reason = why == PassedKid::again ? "again" : why == PassedKid::too_deep ? "deep" : "neither";
    seen += std::string(reason) + std::to_string(kid) + " ";
    return true;
  }
  bool enter(const int* kid, int node) {
    seen += (kid ? "[" : "root[") + std::to_string(node) + " ";
    return true;
  }
  bool leave(int node) {
    seen += "]" + std::to_string(node) + " ";
    return true;
  }
};

TEST(PageTreeWalk, OneOrderAndOneGuard) {
  struct Case {
    const char* what;
    std::map<int, std::vector<int>> kids;
    int stop_at;
    std::string seen;
    bool finished;
  };
  const std::vector<Case> cases = {
      {"pages in order, depth first", {{1, {10, 2, 13}}, {2, {11, 12}}}, -1,
       "root[1 p10 [2 p11 p12 ]2 p13 ]1 ", true},
      {"a node met again is passed, its pages counted once", {{1, {2, 2}}, {2, {10}}}, -1,
       "root[1 [2 p10 ]2 again2 ]1 ", true},
      {"a tree that loops back to its root ends", {{1, {2}}, {2, {1, 10}}}, -1, "root[1 [2 again1 p10 ]2 ]1 ", true},
      {"a kid the store makes neither", {{1, {-5, 10}}}, -1, "root[1 neither-5 p10 ]1 ", true},
      {"the visitor stops the walk", {{1, {10, 11}}}, 10, "root[1 p10 ", false},
  };
  for (const Case& c : cases) {
    TestTree tree{c.kids};
    Recorder recorder{{}, c.stop_at};
    EXPECT_EQ(walk_page_tree_nodes(tree, 1, std::optional<int>(1), recorder), c.finished) << c.what;
    EXPECT_EQ(recorder.seen, c.seen) << c.what;
  }

  // Nodes nest no deeper than kMaxPageTreeLevels: a chain of nodes far
  // deeper ends there, without recursion, the rest passed over.
  TestTree chain;
  for (int n = 1; n <= 100000; ++n) chain.kids[n] = {n + 1};
  struct Depth {
    size_t levels = 0, deepest = 0, too_deep = 0;
    static bool page(int, int) { return true; }
    bool passed(int, PassedKid why) {
      if (why == PassedKid::too_deep) ++too_deep;
      return true;
    }
    bool enter(const int*, int) {
      deepest = std::max(deepest, ++levels);
      return true;
    }
    bool leave(int) {
      --levels;
      return true;
    }
  } depth;
  EXPECT_TRUE(walk_page_tree_nodes(chain, 1, std::optional<int>(1), depth));
  EXPECT_EQ(depth.deepest, kMaxPageTreeLevels);
  EXPECT_EQ(depth.too_deep, 1u);
}

}  // namespace
}  // namespace qv::model
