// The per-revision object view of open documents, and the signature store
// (its files and its three commands).

#include <fstream>

#include "annotate/command_fixture.h"
#include "pdf/annotate/base64.h"
#include "pdf/annotate/signatures.h"
#include "pdf/engine/content.h"
#include "pdf/engine/context.h"
#include "pdf/model/helpers.h"
#include "support/image_files.h"

namespace qv::test {
namespace {

using signatures::Entry;

class ViewCache : public AnnotateCommandTest {
 protected:
  // The application is shared by the suite's tests: the documents earlier
  // tests left open give up their models, so that only this test's count.
  void SetUp() override {
    AnnotateCommandTest::SetUp();
    on_engine(h(), [](EngineContext& ctx) {
      for (auto& [id, doc] : ctx.documents) drop_models(doc);
      ctx.model_holders.clear();
      return true;
    });
  }
  // The view of a document and the documents that hold a model afterwards,
  // on the engine.
  std::pair<ObjectView, std::vector<uint32_t>> view(uint32_t doc) {
    return on_engine(h(), [doc](EngineContext& ctx) {
      auto v = content_model(ctx, doc, "PDF_PARSE_FAILED");
      EXPECT_TRUE(v) << (v ? "" : v.error().code);
      return std::make_pair(v ? *v : nullptr, documents_with_models(ctx));
    });
  }
  // Whether the document's current content holds `view` as its model.
  bool content_holds(uint32_t doc, const ObjectView& view) {
    return on_engine(h(), [doc, view](EngineContext& ctx) {
      auto found = find_document(ctx, doc);
      return found && (*found)->content->model == view;
    });
  }
};

// A listing's view is the model of the content it read, kept with that
// content: an edit makes a new content with a model of its own, and an undo
// brings back the content read before with its view.
TEST_F(ViewCache, SharesOneViewPerContent) {
  uint32_t a = open_bytes(text_pdf({{"a"}}), "a.pdf");
  auto [first, holders1] = view(a);
  auto [second, holders2] = view(a);
  EXPECT_EQ(first, second);
  EXPECT_TRUE(content_holds(a, first));
  EXPECT_EQ(holders2, std::vector<uint32_t>{a});

  ok("pdf_annotate_add", {{"doc", a}, {"page", 0}, {"spec", {{"kind", "note"}, {"rect", {1, 1, 9, 9}}}}});
  EXPECT_FALSE(content_holds(a, first));
  auto [third, holders3] = view(a);
  EXPECT_NE(third, first);
  EXPECT_EQ(model::page_annots(*third, model::page_ids(*third)[0]).size(), 1u);
  EXPECT_TRUE(model::page_annots(*first, model::page_ids(*first)[0]).empty());
  EXPECT_EQ(holders3, std::vector<uint32_t>{a});

  ok("pdf_undo", {{"doc", a}});
  auto [back, holders4] = view(a);
  EXPECT_EQ(back, first);
  // The caller's reference outlives the content's hold on it.
  ok("pdf_close", {{"doc", a}});
  EXPECT_FALSE(model::page_ids(*third).empty());

  EXPECT_EQ(on_engine(h(), [](EngineContext& ctx) { return content_model(ctx, 4242, "PDF_PARSE_FAILED").error().code; }),
            "DOCUMENT_NOT_FOUND");
  EXPECT_TRUE(on_engine(h(), [](EngineContext& ctx) { return documents_with_models(ctx); }).empty());
}

// At most two documents hold models: the one that read one longest ago
// gives its up when a third reads one; a listing that finds its model does
// not move its document forward.
TEST_F(ViewCache, KeepsTheModelsOfTheTwoDocumentsReadLast) {
  uint32_t d1 = open_bytes(text_pdf({{"1"}}), "1.pdf");
  uint32_t d2 = open_bytes(text_pdf({{"2"}}), "2.pdf");
  uint32_t d3 = open_bytes(text_pdf({{"3"}}), "3.pdf");
  auto [v1, k1] = view(d1);
  view(d2);
  auto [v3, k3] = view(d3);
  EXPECT_EQ(k3, (std::vector<uint32_t>{d3, d2}));
  EXPECT_FALSE(content_holds(d1, v1));
  auto [v1b, k1b] = view(d1);
  EXPECT_NE(v1b, v1);  // read again
  // 1, 2, then 1 again as a hit, then 3: 3 and 2 stay (a hit does not move a document).
  view(d2);
  view(d1);
  auto [v1c, kc] = view(d1);
  EXPECT_EQ(kc, (std::vector<uint32_t>{d2, d1}));
  auto [v3b, kd] = view(d3);
  EXPECT_EQ(kd, (std::vector<uint32_t>{d3, d2}));
}

std::string png_url(uint32_t w, uint32_t h, const std::string& prefix = "data:image/png;base64,") {
  return prefix + base64_encode(make_png(w, h, PngKind::Rgba));
}

TEST(SignatureStore, SavesListsAndRemoves) {
  TempDir data;
  const auto dir = data.path() / "signatures";
  EXPECT_TRUE(signatures::list_signatures(dir).empty());
  EXPECT_FALSE(std::filesystem::exists(dir));  // listing creates nothing

  auto saved = signatures::save_signature(dir, "signature", png_url(30, 10));
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->size(), 1u);
  const auto& e = saved->front();
  EXPECT_EQ(e.kind, "signature");
  EXPECT_EQ(e.width, 30u);
  EXPECT_EQ(e.height, 10u);
  EXPECT_EQ(e.id, "s" + std::to_string(e.created_at));
  EXPECT_EQ(e.data_url, png_url(30, 10));
  EXPECT_TRUE(std::filesystem::exists(dir / (e.id + ".png")));

  // Without a comma, with a foreign media type, with white space around it.
  ASSERT_TRUE(signatures::save_signature(dir, "initials", base64_encode(make_png(2, 2, PngKind::Gray))));
  ASSERT_TRUE(signatures::save_signature(dir, "initials", "  " + png_url(3, 3, "data:image/jpeg;base64,") + "\n"));
  auto listed = signatures::list_signatures(dir);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].width, 3u);  // newest first
  std::set<std::string> ids;
  for (const auto& s : listed) ids.insert(s.id);
  EXPECT_EQ(ids.size(), 3u);  // saves within one millisecond still get their own ids

  auto removed = signatures::remove_signature(dir, listed[1].id);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(dir / (listed[1].id + ".png")));
  // Removing an unknown id rewrites the unchanged index.
  EXPECT_EQ(signatures::remove_signature(dir, "s1")->size(), 2u);
}

TEST(SignatureStore, Refusals) {
  TempDir data;
  const auto dir = data.path() / "signatures";
  struct Case {
    std::string kind;
    std::string png;
    const char* code;
  };
  auto three = base64_encode(std::vector<uint8_t>{0x89, 'P', 'N'});
  auto jpeg = base64_encode(make_jpeg(4, 4));
  std::vector<uint8_t> fake = {0x89, 'P', 'N', 'G', 1, 2, 3, 4};
  auto line_break = png_url(4, 4);
  line_break.insert(line_break.size() - 8, "\n");
  std::string unpadded = base64_encode(make_png(5, 5, PngKind::Gray));
  const std::vector<Case> cases = {
      {"Signature", png_url(2, 2), "INVALID_SIGNATURE"},
      {"initial", png_url(2, 2), "INVALID_SIGNATURE"},
      {"signature", "data:image/png;base64,@@@@", "INVALID_SIGNATURE"},
      {"signature", line_break, "INVALID_SIGNATURE"},
      {"signature", three, "INVALID_SIGNATURE"},
      {"signature", jpeg, "INVALID_SIGNATURE"},
      {"signature", base64_encode(fake), "IMAGE_INVALID"},
  };
  for (const auto& c : cases) {
    auto r = signatures::save_signature(dir, c.kind, c.png);
    ASSERT_FALSE(r) << c.kind;
    EXPECT_EQ(r.error().code, c.code) << c.kind << " " << c.png.substr(0, 40);
  }
  while (unpadded.back() == '=') unpadded.pop_back();
  if (unpadded.size() % 4 == 0) unpadded.pop_back();  // no padding to take: cut a character instead
  EXPECT_EQ(signatures::save_signature(dir, "signature", unpadded).error().code, "INVALID_SIGNATURE");
  EXPECT_FALSE(std::filesystem::exists(dir));

  // 4,194,304 decoded bytes pass the size check (then the header decides);
  // one more byte does not.
  std::vector<uint8_t> big(signatures::kMaxSignatureBytes, 0);
  auto header = make_png(1, 1, PngKind::Gray);
  std::copy(header.begin(), header.end(), big.begin());
  EXPECT_TRUE(signatures::save_signature(dir, "signature", base64_encode(big)));
  big.push_back(0);
  EXPECT_EQ(signatures::save_signature(dir, "signature", base64_encode(big)).error().code,
            "INVALID_SIGNATURE");

  for (std::string id : {std::string(), std::string(41, 'a'), std::string("a.b"), std::string("a/b"),
                         std::string("a\\b"), std::string("a b")}) {
    EXPECT_EQ(signatures::remove_signature(dir, id).error().code, "INVALID_SIGNATURE") << id;
  }
  EXPECT_TRUE(signatures::remove_signature(dir, std::string(40, 'a')));
}

TEST(SignatureStore, IndexLimitsAndDamage) {
  TempDir data;
  const auto dir = data.path() / "signatures";
  std::filesystem::create_directories(dir);
  // A hand-edited index of 26 entries, one with an id that would leave the folder.
  std::vector<Entry> entries;
  for (int i = 0; i < 25; ++i) entries.push_back(Entry{"s" + std::to_string(100 + i), "signature", 1, 1, 100u + i});
  entries.push_back(Entry{"../outside", "signature", 1, 1, 1});
  ASSERT_TRUE(signatures::write_signature_index(dir, entries));
  for (int i = 0; i < 25; ++i)
    write_file(dir / ("s" + std::to_string(100 + i) + ".png"), make_png(1, 1, PngKind::Gray));
  write_file(data.path() / "outside.png", std::string("keep"));
  ASSERT_TRUE(signatures::save_signature(dir, "initials", png_url(2, 2)));
  auto index = signatures::read_signature_index(dir);
  ASSERT_EQ(index.size(), 24u);
  EXPECT_EQ(index.back().id, "s122");
  EXPECT_FALSE(std::filesystem::exists(dir / "s123.png"));
  EXPECT_FALSE(std::filesystem::exists(dir / "s124.png"));
  EXPECT_TRUE(std::filesystem::exists(data.path() / "outside.png"));

  // An entry whose image went is kept but not answered; removing its id takes it out.
  std::filesystem::remove(dir / "s122.png");
  EXPECT_EQ(signatures::list_signatures(dir).size(), 23u);
  EXPECT_EQ(signatures::read_signature_index(dir).size(), 24u);
  EXPECT_EQ(signatures::remove_signature(dir, "s122")->size(), 23u);
  EXPECT_EQ(signatures::read_signature_index(dir).size(), 23u);

  // Two entries with one id go together.
  ASSERT_TRUE(signatures::write_signature_index(dir, {Entry{"s7", "a", 1, 1, 7}, Entry{"s7", "b", 1, 1, 7}}));
  ASSERT_TRUE(signatures::remove_signature(dir, "s7"));
  EXPECT_TRUE(signatures::read_signature_index(dir).empty());

  // Index text layout, and what the reader refuses or accepts.
  EXPECT_EQ(signatures::signature_index_text({}), "[]");
  EXPECT_EQ(signatures::signature_index_text({Entry{"s1", "signature", 2, 3, 1}}),
            "[\n  {\n    \"id\": \"s1\",\n    \"kind\": \"signature\",\n    \"width\": 2,\n    \"height\": 3,\n"
            "    \"createdAt\": 1\n  }\n]");
  struct Case {
    const char* text;
    size_t count;
  };
  const Case cases[] = {
      {"not json", 0},
      {R"([{"id":"s1","kind":"k","width":1,"height":1,"createdAt":1}])", 1},
      {R"( [["s1","k",1,1,1], {"id":"s2","kind":"k","width":1,"height":1,"createdAt":2,"extra":[1]}] )", 2},
      {R"([{"id":"s1","kind":"k","width":1,"height":1}])", 0},
      {R"([{"id":"s1","kind":"k","width":-1,"height":1,"createdAt":1}])", 0},
      {R"([{"id":"s1","kind":"k","width":4294967296,"height":1,"createdAt":1}])", 0},
      {R"([{"id":"s1","kind":"k","width":1.5,"height":1,"createdAt":1}])", 0},
      {R"([{"id":"s1","id":"s2","kind":"k","width":1,"height":1,"createdAt":1}])", 0},
      {R"({"id":"s1"})", 0},
      {R"([] x)", 0},
  };
  for (const auto& c : cases) {
    write_file(dir / "index.json", std::string(c.text));
    EXPECT_EQ(signatures::read_signature_index(dir).size(), c.count) << c.text;
  }
  // The next save after a damaged index holds only the new entry.
  write_file(dir / "index.json", std::string("{"));
  EXPECT_EQ(signatures::save_signature(dir, "signature", png_url(2, 2))->size(), 1u);
}

class SignatureCommands : public AnnotateCommandTest {};

TEST_F(SignatureCommands, ThroughTheRouter) {
  const auto dir = h().data_dir() / "signatures";
  std::filesystem::remove_all(dir);
  EXPECT_EQ(ok("signatures_list", Json::object()), Json::array());
  EXPECT_FALSE(std::filesystem::exists(dir));
  Json added = ok("signatures_add", {{"kind", "initials"}, {"png", png_url(6, 4)}});
  ASSERT_EQ(added.size(), 1u);
  std::vector<std::string> keys;
  for (auto it = added[0].begin(); it != added[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "width", "height", "createdAt", "dataUrl"}));
  EXPECT_EQ(ok("signatures_list", Json::object()), added);
  EXPECT_EQ(code("signatures_add", {{"kind", "x"}, {"png", png_url(6, 4)}}), "INVALID_SIGNATURE");
  EXPECT_EQ(code("signatures_remove", {{"id", "../x"}}), "INVALID_SIGNATURE");
  EXPECT_EQ(ok("signatures_remove", {{"id", added[0]["id"]}}), Json::array());
  Answer missing = h().call("signatures_add", {{"kind", "signature"}});
  EXPECT_TRUE(missing.value.is_string());
  Answer wrong = h().call("signatures_remove", {{"id", 5}});
  EXPECT_TRUE(wrong.value.is_string());
}

}  // namespace
}  // namespace qv::test
