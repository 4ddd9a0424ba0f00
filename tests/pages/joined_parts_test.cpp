// Merging files and inserting files keep what names the files' pages: named
// destinations (merged, a clashing name renamed with the links that use it),
// bookmarks (under an entry named after each file, or as they were for one
// inserted file) and page labels (per run of pages). Judged by other tools:
// qpdf's JSON (names, links, labels), mutool's outline and pdfinfo's list of
// destinations.

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>

#include "page_fixture.h"
#include "support/mini_pdf.h"

namespace qv::test {
namespace {

// A file of `pages` pages tagged `tag`: the name "shared" (in every file:
// the clash) leads to page `shared_page`, "<tag>-own" (in the name tree) to
// page 1, "<tag>-old" (in the old /Dests dictionary) to page 0. Page 0 links
// to "shared" by /Dest and by a GoTo action; page 1 to "<tag>-own" and, by
// a name, "<tag>-old". Bookmarks: "<tag> start" (to "shared"), "<tag> end"
// (an action to "<tag>-own") with the child "<tag> child" (page 0). Labels,
// where asked: roman from page 0, "<TAG>-5", "<TAG>-6"... from page 1.
std::vector<uint8_t> named_file(const std::string& tag, int pages, int shared_page, bool labels) {
  MiniPdf pdf;
  auto link = [&](int y, const std::string& target) {
    return pdf.add("<< /Type /Annot /Subtype /Link /Rect [10 " + std::to_string(y) + " 100 " +
                   std::to_string(y + 30) + "] /Border [0 0 0] " + target + " >>");
  };
  const int l1 = link(10, "/Dest (shared)");
  const int l2 = link(50, "/A << /S /GoTo /D (shared) >>");
  const int l3 = link(10, "/Dest (" + tag + "-own)");
  const int l4 = link(50, "/Dest /" + tag + "-old");
  const int own_dest = pdf.add("[{page:1} /XYZ 0 792 0]");
  const int leaf = pdf.add("<< /Limits [(" + tag + "-own) (shared)] /Names [(" + tag + "-own) {obj:" +
                           std::to_string(own_dest) + "} (shared) [{page:" + std::to_string(shared_page) +
                           "} /Fit]] >>");
  const int tree = pdf.add("<< /Kids [{obj:" + std::to_string(leaf) + "}] >>");
  const int root = pdf.reserve();
  const int start = pdf.reserve();
  const int end = pdf.reserve();
  const int child = pdf.reserve();
  auto ref = [](int n) { return "{obj:" + std::to_string(n) + "}"; };
  pdf.set(root, "<< /Type /Outlines /First " + ref(start) + " /Last " + ref(end) + " /Count 3 >>");
  pdf.set(start, "<< /Title (" + tag + " start) /Parent " + ref(root) + " /Next " + ref(end) + " /Dest (shared) >>");
  pdf.set(end, "<< /Title (" + tag + " end) /Parent " + ref(root) + " /Prev " + ref(start) + " /First " + ref(child) +
                   " /Last " + ref(child) + " /Count 1 /A << /S /GoTo /D (" + tag + "-own) >> >>");
  pdf.set(child, "<< /Title (" + tag + " child) /Parent " + ref(end) + " /Dest [{page:0} /Fit] >>");
  std::string upper = tag;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  pdf.catalog_extra = " /Names << /Dests " + ref(tree) + " >> /Dests << /" + tag + "-old [{page:0} /Fit] >> /Outlines " +
                      ref(root);
  if (labels) pdf.catalog_extra += " /PageLabels << /Nums [0 << /S /r >> 1 << /S /D /P (" + upper + "-) /St 5 >>] >>";
  for (int i = 0; i < pages; ++i) {
    PageSpec page;
    page.width = 300 + 10 * i;
    page.height = 400;
    page.content = text_line(20, 300, 12, tag + " page " + std::to_string(i + 1));
    if (i == 0) page.annots = ref(l1) + " " + ref(l2);
    if (i == 1) page.annots = ref(l3) + " " + ref(l4);
    pdf.add_page(std::move(page));
  }
  return pdf.build();
}

// The bytes of a qpdf JSON string or name: "u:text", "b:hex", "/Name".
std::string json_text(const Json& value) {
  if (!value.is_string()) return {};
  const std::string s = value.get<std::string>();
  if (s.starts_with("u:") || s.starts_with("/")) return s.substr(s.starts_with("/") ? 1 : 2);
  if (s.starts_with("b:")) {
    std::string out;
    for (size_t i = 2; i + 1 < s.size(); i += 2) out.push_back(static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
  }
  return {};
}

// What qpdf reads of a file's named destinations and of the names its links
// and bookmarks use.
struct NamedUse {
  std::set<std::string> names;  // the name tree's and the /Dests dictionary's
  std::multiset<std::string> used;
  int dead = 0;  // uses of names the file does not define
};

NamedUse named_use(const std::filesystem::path& file) {
  ProcessResult r = run_process({"qpdf", "--json=2", "--json-key=qpdf", file.string()});
  EXPECT_EQ(r.status, 0) << r.out;
  Json objects = Json::parse(r.out)["qpdf"][1];
  auto resolve = [&](const Json& v) -> Json {
    if (v.is_string() && v.get<std::string>().ends_with(" R")) {
      auto o = objects.find("obj:" + v.get<std::string>());
      if (o == objects.end()) return Json();
      return o->contains("value") ? (*o)["value"] : (*o)["stream"]["dict"];
    }
    return v;
  };
  NamedUse out;
  Json catalog = resolve(objects["trailer"]["value"]["/Root"]);
  std::vector<Json> nodes;
  if (catalog.contains("/Names")) {
    Json names = resolve(catalog["/Names"]);
    if (names.contains("/Dests")) nodes.push_back(resolve(names["/Dests"]));
  }
  while (!nodes.empty()) {
    Json node = nodes.back();
    nodes.pop_back();
    if (node.contains("/Names")) {
      Json pairs = resolve(node["/Names"]);
      for (size_t i = 0; i + 1 < pairs.size(); i += 2) out.names.insert(json_text(pairs[i]));
    }
    if (node.contains("/Kids")) {
      for (const Json& kid : resolve(node["/Kids"])) nodes.push_back(resolve(kid));
    }
  }
  if (catalog.contains("/Dests")) {
    const Json dests = resolve(catalog["/Dests"]);
    for (const auto& [key, value] : dests.items()) out.names.insert(key.substr(1));
  }
  auto use = [&](const Json& dest) {
    Json d = resolve(dest);
    if (!d.is_string() || d.get<std::string>().ends_with(" R")) return;  // an explicit destination
    const std::string name = json_text(d);
    out.used.insert(name);
    if (!out.names.contains(name)) out.dead += 1;
  };
  std::vector<Json> pending;
  for (const auto& [key, value] : objects.items()) {
    if (key.starts_with("obj:") && value.contains("value")) pending.push_back(value["value"]);
  }
  while (!pending.empty()) {
    Json v = pending.back();
    pending.pop_back();
    if (v.is_array()) {
      for (const Json& item : v) pending.push_back(item);
    } else if (v.is_object()) {
      if (v.contains("/Dest")) use(v["/Dest"]);
      if (v.value("/S", "") == "/GoTo" && v.contains("/D")) use(v["/D"]);
      for (const auto& [key, item] : v.items()) {
        if (key != "/Dest" && key != "/Parent" && key != "/Prev" && key != "/Next") pending.push_back(item);
      }
    }
  }
  return out;
}

// pdfinfo's destinations: name -> 1-based page.
std::map<std::string, int> destination_pages(const std::filesystem::path& file) {
  ProcessResult r = run_process({"pdfinfo", "-dests", file.string()});
  EXPECT_EQ(r.status, 0) << r.out;
  std::map<std::string, int> out;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t open = line.find('"');
    if (open == std::string::npos || line.back() != '"') continue;
    out[line.substr(open + 1, line.size() - open - 2)] = std::stoi(line);
  }
  return out;
}

// mutool's outline, one "depth title page" line per entry ("-" for the page
// of an entry that leads to a named destination: mutool looks names up only
// in the old /Dests dictionary where a file has one).
std::vector<std::string> outline_lines(const std::filesystem::path& file) {
  ProcessResult r = run_process({"mutool", "show", file.string(), "outline"}, {}, {.quiet_stderr = true});
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<std::string> out;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    // A mark of the entry's state, then a tab for each level and one more.
    const size_t open = line.find('"');
    const size_t depth = open == std::string::npos ? 0 : size_t(std::count(line.begin(), line.begin() + open, '\t')) - 1;
    const size_t close = line.find('"', open + 1);
    const size_t page = line.find("#page=");
    if (open == std::string::npos || close == std::string::npos) continue;
    out.push_back(std::to_string(depth) + " " + line.substr(open + 1, close - open - 1) + " " +
                  (page == std::string::npos ? "-" : std::to_string(std::stoi(line.substr(page + 6)))));
  }
  return out;
}

// qpdf's page labels: "index style prefix start" per range.
std::vector<std::string> label_ranges(const std::filesystem::path& file) {
  ProcessResult r = run_process({"qpdf", "--json=2", "--json-key=pagelabels", file.string()});
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<std::string> out;
  const Json parsed = Json::parse(r.out);
  for (const Json& range : parsed["pagelabels"]) {
    const Json& label = range["label"];
    out.push_back(std::to_string(range["index"].get<int>()) + " " + json_text(label.value("/S", Json(""))) + " " +
                  json_text(label.value("/P", Json(""))) + " " + std::to_string(label.value("/St", 1)));
  }
  return out;
}

void expect_clean(const std::filesystem::path& file) {
  ProcessResult check = run_process({"qpdf", "--check", file.string()});
  EXPECT_EQ(check.status, 0) << check.out;
}

class JoinedPartsTest : public PageCommandTest {
 protected:
  std::filesystem::path file(const std::string& name, std::vector<uint8_t> bytes) {
    write_file(dir_ / name, bytes);
    return dir_ / name;
  }
  // The file with its cross-reference offset spoilt: read only by repair,
  // which sends a merge through PDFium's import.
  std::filesystem::path damaged(const std::string& name, std::vector<uint8_t> bytes) {
    std::string text(bytes.begin(), bytes.end());
    const size_t at = text.rfind("startxref\n") + 10;
    text.replace(at, text.find('\n', at) - at, "1");
    return file(name, std::vector<uint8_t>(text.begin(), text.end()));
  }
};

TEST_F(JoinedPartsTest, MergeKeepsNamesBookmarksAndLabelsOfEveryFile) {
  // Both roads: pages copied from the bytes, and PDFium's import where a
  // file must be repaired.
  for (bool repaired : {false, true}) {
    SCOPED_TRACE(repaired ? "import" : "copy");
    auto a = file("a.pdf", named_file("a", 3, 2, true));
    auto b = repaired ? damaged("b.pdf", named_file("b", 2, 1, true)) : file("b.pdf", named_file("b", 2, 1, true));
    auto target = dir_ / "merged.pdf";
    Json s = ok("pdf_merge_files", {{"paths", {a.string(), b.string()}}, {"path", target.string()}});
    EXPECT_EQ(widths(s), (std::vector<int>{300, 310, 320, 300, 310}));
    expect_clean(target);

    const NamedUse use = named_use(target);
    EXPECT_EQ(use.names, (std::set<std::string>{"a-own", "a-old", "shared", "b-own", "b-old", "shared-2"}));
    EXPECT_EQ(use.dead, 0);
    // Each file's two links and one bookmark to "shared": b's now use its new name.
    EXPECT_EQ(use.used.count("shared"), 3u);
    EXPECT_EQ(use.used.count("shared-2"), 3u);
    EXPECT_EQ(use.used.count("b-own"), 2u);
    EXPECT_EQ(use.used.count("b-old"), 1u);

    // Every name leads to a page of its own file.
    EXPECT_EQ(destination_pages(target), (std::map<std::string, int>{{"a-own", 2},
                                                                      {"a-old", 1},
                                                                      {"shared", 3},
                                                                      {"b-own", 5},
                                                                      {"b-old", 4},
                                                                      {"shared-2", 5}}));
    EXPECT_EQ(outline_lines(target), (std::vector<std::string>{"0 a 1", "1 a start -", "1 a end -", "2 a child 1",
                                                                "0 b 4", "1 b start -", "1 b end -", "2 b child 4"}));
    EXPECT_EQ(label_ranges(target), (std::vector<std::string>{"0 r  1", "1 D A- 5", "3 r  1", "4 D B- 5"}));
  }
}

TEST_F(JoinedPartsTest, MergeLabelsAFileWithoutLabelsAsReadersNumberIt) {
  auto a = file("a.pdf", named_file("a", 3, 2, true));
  auto plain = write_pdf("plain.pdf", numbered_pages(2));
  auto b = file("b.pdf", named_file("b", 2, 1, false));
  auto target = dir_ / "merged.pdf";
  ok("pdf_merge_files", {{"paths", {plain.string(), a.string(), b.string()}}, {"path", target.string()}});
  expect_clean(target);
  EXPECT_EQ(label_ranges(target),
            (std::vector<std::string>{"0 D  1", "2 r  1", "3 D A- 5", "5 D  6"}));
  EXPECT_EQ(named_use(target).dead, 0);
  // A file without bookmarks adds no entry.
  EXPECT_EQ(outline_lines(target).front(), "0 a 3");
}

TEST_F(JoinedPartsTest, InsertKeepsTheDocumentsPartsAndAddsTheFiles) {
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> labels;
    std::vector<std::string> outline;
  };
  const std::vector<Case> cases = {
      // One file: its bookmarks stand as they were, among the document's by page.
      {{"b.pdf"},
       {"0 r  1", "1 r  1", "2 D B- 5", "3 D A- 5"},
       {"0 a start -", "0 b start -", "0 b end -", "1 b child 2", "0 a end -", "1 a child 1"}},
      // Two files: each under an entry named after it (a file without
      // bookmarks has none); the one without labels is numbered as readers
      // number its pages.
      {{"b.pdf", "plain.pdf"},
       {"0 r  1", "1 r  1", "2 D B- 5", "3 D  4", "4 D A- 5"},
       {"0 a start -", "0 b 2", "1 b start -", "1 b end -", "2 b child 2", "0 a end -", "1 a child 1"}},
  };
  file("b.pdf", named_file("b", 2, 1, true));
  write_pdf("plain.pdf", numbered_pages(1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files.size());
    auto a = file("a.pdf", named_file("a", 3, 0, true));
    const uint32_t doc = h().open(a);
    std::vector<std::string> paths;
    for (const auto& name : c.files) paths.push_back((dir_ / name).string());
    ok("pdf_pages_insert_files", {{"doc", doc}, {"at", 1}, {"paths", paths}});
    auto saved = dir_ / "saved.pdf";
    ok("pdf_save_as", {{"doc", doc}, {"path", saved.string()}});
    expect_clean(saved);
    const NamedUse use = named_use(saved);
    EXPECT_EQ(use.names, (std::set<std::string>{"a-own", "a-old", "shared", "b-own", "b-old", "shared-2"}));
    EXPECT_EQ(use.dead, 0);
    EXPECT_EQ(use.used.count("shared-2"), 3u);
    const auto pages = destination_pages(saved);
    EXPECT_EQ(pages.at("shared"), 1);
    EXPECT_EQ(pages.at("a-own"), static_cast<int>(2 + 1 + c.files.size()));
    EXPECT_EQ(pages.at("shared-2"), 3);
    EXPECT_EQ(pages.at("b-old"), 2);
    EXPECT_EQ(label_ranges(saved), c.labels);
    EXPECT_EQ(outline_lines(saved), c.outline);
    // Undo takes the whole insertion back, the document's parts as they were.
    ok("pdf_undo", {{"doc", doc}});
    ok("pdf_save_as", {{"doc", doc}, {"path", saved.string()}});
    EXPECT_EQ(label_ranges(saved), (std::vector<std::string>{"0 r  1", "1 D A- 5"}));
    ok("pdf_close", {{"doc", doc}});
  }
}

}  // namespace
}  // namespace qv::test
