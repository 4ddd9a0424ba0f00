// pdf_annotate_update and pdf_annotate_delete through the router, on
// documents whose annotation objects the tests number themselves.

#include <algorithm>

#include "annotate/command_fixture.h"
#include "pdf/annotate/base64.h"
#include "support/image_files.h"
#include "support/pdf_fixture.h"

namespace qv::test {
namespace {

class AnnotateEdit : public AnnotateCommandTest {
 protected:
  // Objects: 1 the font, then the given annotation bodies from 2 on; page 0
  // lists `on_page` of them (by their position in `bodies`).
  uint32_t open_annotated(const std::vector<std::string>& bodies, const std::vector<std::vector<int>>& pages) {
    MiniPdf pdf;
    std::vector<int> numbers;
    for (const auto& b : bodies) numbers.push_back(pdf.add(b));
    for (const auto& listed : pages) {
      PageSpec page;
      for (int i : listed) page.annots += "{obj:" + std::to_string(numbers[size_t(i)]) + "} ";
      pdf.add_page(page);
    }
    return open_bytes(pdf.build());
  }
  Json by_id(uint32_t doc, const std::string& id) {
    for (const auto& a : list(doc)) {
      if (a["id"] == id) return a;
    }
    return Json();
  }
  Json update(uint32_t doc, const std::string& id, Json spec) {
    return ok("pdf_annotate_update", {{"doc", doc}, {"id", id}, {"spec", std::move(spec)}});
  }
};

const char* kSquare =
    "<< /Type /Annot /Subtype /Square /Rect [100 500 200 600] /C [1 0 0] /IC [0 0 1] "
    "/BS << /W 2 >> /NM (keep) /T (Ann) /CreationDate (D:20000101000000Z) /F 4 "
    "/M (D:20000101000000Z) /Popup {obj:3} >>";
const char* kPopup = "<< /Type /Annot /Subtype /Popup /Rect [200 500 300 600] /Parent {obj:2} >>";
const char* kHighlight =
    "<< /Type /Annot /Subtype /Highlight /Rect [10 762 110 782] "
    "/QuadPoints [10 782 110 782 10 772 110 772 10 772 60 772 10 762 60 762] /C [1 1 0] >>";
const char* kLink = "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] >>";
const char* kFreeText =
    "<< /Type /Annot /Subtype /FreeText /Rect [300 300 400 350] /DA (/Helv 12 Tf 0 0 1 rg) "
    "/C [1 1 0] /Contents (old) >>";
const char* kStamp = "<< /Type /Annot /Subtype /Stamp /Rect [300 100 400 150] /Name /Draft >>";

TEST_F(AnnotateEdit, IdFormsAndUnknownIds) {
  uint32_t doc = open_annotated({kSquare, kPopup, kLink}, {{0, 1, 2}});
  for (const char* id : {"2 0", "2", "+2 0", " 2 \t 0 ", "2 x"}) {
    Json s = update(doc, id, Json::object());
    EXPECT_EQ(s["undoLabel"], "edit_annotation") << id;
  }
  const int64_t rev = revision(doc);
  EXPECT_EQ(code("pdf_annotate_update", {{"doc", doc}, {"id", "abc"}, {"spec", Json::object()}}),
            "ANNOTATION_NOT_FOUND");
  EXPECT_EQ(revision(doc), rev);  // refused before the document is looked at
  // Object 1 (the font) exists, but no page lists it.
  EXPECT_EQ(code("pdf_annotate_update", {{"doc", doc}, {"id", "1 0"}, {"spec", Json::object()}}),
            "ANNOTATION_NOT_FOUND");
  EXPECT_EQ(revision(doc), rev);  // a refused edit changes nothing
  DocLook before = look_at(h(), doc);
  EXPECT_EQ(code("pdf_annotate_update", {{"doc", doc}, {"id", "4 0"}, {"spec", Json::object()}}),
            "ANNOTATION_READ_ONLY");
  EXPECT_EQ(code("pdf_annotate_update", {{"doc", doc}, {"id", "3 0"}, {"spec", Json::object()}}),
            "ANNOTATION_READ_ONLY");
  EXPECT_EQ(look_at(h(), doc), before);
  Json s = state(doc);
  EXPECT_EQ(s["revision"], rev);
  EXPECT_EQ(s["undoLabel"], "edit_annotation");
  EXPECT_EQ(code("pdf_annotate_update", {{"doc", 4242}, {"id", "2 0"}, {"spec", Json::object()}}),
            "DOCUMENT_NOT_FOUND");
}

TEST_F(AnnotateEdit, EmptySpecRewritesWithANewDateAndAppearance) {
  uint32_t doc = open_annotated({kSquare, kPopup}, {{0, 1}});
  update(doc, "2 0", Json::object());
  auto m = model_now(doc);
  const model::Dictionary& d = dict_of(m, {2, 0});
  EXPECT_NE(string_value(d, "M"), "D:20000101000000Z");
  EXPECT_EQ(string_value(d, "CreationDate"), "D:20000101000000Z");
  EXPECT_EQ(string_value(d, "NM"), "keep");
  EXPECT_EQ(string_value(d, "T"), "Ann");
  EXPECT_EQ(d.get("Popup")->as_reference(), (model::ObjectId{3, 0}));
  const model::Dictionary* ap = model::get_dictionary(m, d, "AP");
  ASSERT_TRUE(ap);
  EXPECT_TRUE(is_own_appearance(m, *ap->get("N")->as_reference()));
  Json a = by_id(doc, "2 0");
  EXPECT_EQ(a["color"], "#ff0000");
  EXPECT_EQ(a["fill"], "#0000ff");
  EXPECT_FLOAT_EQ(a["width"].get<float>(), 2);
  // The own appearance is replaced, not piled up.
  update(doc, "2 0", Json::object());
  auto m2 = model_now(doc);
  const auto old_n = *ap->get("N")->as_reference();
  const model::Dictionary* ap2 = model::get_dictionary(m2, dict_of(m2, {2, 0}), "AP");
  EXPECT_NE(*ap2->get("N")->as_reference(), old_n);
  EXPECT_FALSE(m2.get(old_n) && m2.get(old_n)->as_stream() && m2.get(old_n)->as_stream()->dict.has("QVAP"));
}

TEST_F(AnnotateEdit, FieldRules) {
  uint32_t doc = open_annotated({kSquare, kPopup, kFreeText, kStamp}, {{0, 1, 2, 3}});
  auto value = [&](const std::string& id, Json spec, const char* key) {
    update(doc, id, std::move(spec));
    return by_id(doc, id)[key];
  };
  EXPECT_FLOAT_EQ(value("2 0", {{"opacity", 0}}, "opacity").get<float>(), 0.05f);
  EXPECT_FLOAT_EQ(value("2 0", {{"opacity", 3}}, "opacity").get<float>(), 1.0f);
  EXPECT_FLOAT_EQ(value("2 0", {{"width", 100}}, "width").get<float>(), 48.0f);
  EXPECT_FLOAT_EQ(value("2 0", {{"width", -2}}, "width").get<float>(), 0.0f);
  EXPECT_EQ(value("2 0", {{"color", "zz"}}, "color"), "#ff0000");
  EXPECT_EQ(value("2 0", {{"color", "00ff00"}}, "color"), "#00ff00");
  EXPECT_TRUE(value("2 0", {{"fill", ""}}, "fill").is_null());
  EXPECT_FLOAT_EQ(value("4 0", {{"fontSize", 200}}, "fontSize").get<float>(), 12.0f);
  EXPECT_FLOAT_EQ(value("4 0", {{"fontSize", 3}}, "fontSize").get<float>(), 12.0f);
  EXPECT_FLOAT_EQ(value("4 0", {{"fontSize", 20}}, "fontSize").get<float>(), 20.0f);
  EXPECT_EQ(value("4 0", {{"contents", "new text"}}, "contents"), "new text");
  EXPECT_EQ(value("4 0", {{"color", "#ff0000"}}, "color"), "#ff0000");
  EXPECT_TRUE(value("4 0", {{"fill", ""}}, "fill").is_null());
  EXPECT_EQ(value("4 0", {{"contents", ""}}, "contents"), "");
  EXPECT_EQ(value("5 0", {{"stamp", "Custom"}}, "stamp"), "Draft");
  EXPECT_EQ(value("5 0", {{"stamp", "Expired"}}, "stamp"), "Expired");
  // Kind, quads and image are read but ignored.
  EXPECT_EQ(value("5 0", {{"kind", "note"}, {"image", {{"path", "x.png"}}}}, "kind"), "stamp");
  // An unusable box is dropped; an unreadable spec rejects the call.
  Json rect = value("2 0", {{"rect", {1, 2, -3, 4}}}, "rect");
  EXPECT_FLOAT_EQ(rect["w"].get<float>(), 100);
  Answer bad = h().call("pdf_annotate_update", {{"doc", doc}, {"id", "2 0"}, {"spec", {{"rect", "x"}}}});
  EXPECT_TRUE(bad.value.is_string());
}

TEST_F(AnnotateEdit, NewBoxMovesTheGeometry) {
  uint32_t doc = open_annotated({kHighlight}, {{0}});
  Json before = by_id(doc, "2 0");
  EXPECT_EQ(before["rect"], (Json{{"x", 10.0}, {"y", 10.0}, {"w", 100.0}, {"h", 20.0}}));
  update(doc, "2 0", {{"rect", {10, 10, 200, 40}}});
  Json after = by_id(doc, "2 0");
  ASSERT_EQ(after["quads"].size(), 2u);
  EXPECT_EQ(after["quads"][0], (Json{{"x", 10.0}, {"y", 10.0}, {"w", 200.0}, {"h", 20.0}}));
  EXPECT_EQ(after["quads"][1], (Json{{"x", 10.0}, {"y", 30.0}, {"w", 100.0}, {"h", 20.0}}));
  EXPECT_EQ(after["rect"], (Json{{"x", 10.0}, {"y", 10.0}, {"w", 200.0}, {"h", 40.0}}));

  // A line with a box of zero height: the ends shift without stretching.
  uint32_t flat =
      open_annotated({"<< /Subtype /Line /Rect [10 700 110 700] /L [10 700 110 700] /BS << /W 0 >> >>"}, {{0}});
  Json l = by_id(flat, "2 0");
  ASSERT_FLOAT_EQ(l["rect"]["h"].get<float>(), 0);
  update(flat, "2 0", {{"rect", {10, 100, 200, 50}}});
  Json moved = by_id(flat, "2 0");
  EXPECT_EQ(moved["line"], (Json{10.0, 100.0, 210.0, 100.0}));

  // A note keeps a box thinner than one point on update.
  uint32_t notes = open_annotated({"<< /Subtype /Text /Rect [10 10 30 30] >>"}, {{0}});
  update(notes, "2 0", {{"rect", {10, 10, 0.5, 20}}});
  EXPECT_FLOAT_EQ(by_id(notes, "2 0")["rect"]["w"].get<float>(), 0.5f);
}

TEST_F(AnnotateEdit, InvalidResultKeepsThePreviousUndoStep) {
  uint32_t doc = open_annotated({"<< /Subtype /Line /Rect [10 10 20 20] /L [10 10 20 20] >>"}, {{0}});
  update(doc, "2 0", {{"width", 1}});
  EXPECT_EQ(code("pdf_annotate_update", {{"doc", doc}, {"id", "2 0"}, {"spec", {{"line", {0, 0, 100000, 0}}}}}),
            "INVALID_ANNOTATION");
  Json s = state(doc);
  EXPECT_EQ(s["undoLabel"], "edit_annotation");
  EXPECT_EQ(s["revision"], 2);
  ok("pdf_undo", {{"doc", doc}});
  EXPECT_EQ(state(doc)["canUndo"], false);
}

TEST_F(AnnotateEdit, ImageStampAppearances) {
  const char* foreign = "<< /Subtype /Stamp /Rect [100 100 200 150] /AP << /N {obj:3} >> >>";
  const char* foreign_ap = "<< /Type /XObject /Subtype /Form /BBox [0 0 100 50] /Length 0 >>\nstream\n\nendstream";
  uint32_t doc = open_annotated({foreign, foreign_ap}, {{0}});
  update(doc, "2 0", {{"rect", {10, 10, 50, 25}}, {"color", "#ff0000"}, {"opacity", 0.5}});
  auto m = model_now(doc);
  const model::Dictionary& d = dict_of(m, {2, 0});
  EXPECT_EQ(model::get_dictionary(m, d, "AP")->get("N")->as_reference(), (model::ObjectId{3, 0}));
  EXPECT_EQ(numbers(m, d, "C"), (std::vector<float>{1, 0, 0}));
  EXPECT_FLOAT_EQ(numbers(m, d, "Rect")[2], 60);

  // An image stamp of the program's own is drawn again around the same image.
  uint32_t own = open_bytes(text_pdf({{"x"}}), "own.pdf");
  const std::string picture = base64_encode(make_png(2, 2, PngKind::Rgba));
  const std::string id = add(own, {{"kind", "stamp"}, {"rect", {10, 10, 40, 20}}, {"image", {{"base64", picture}}}});
  ASSERT_FALSE(id.empty());
  auto m1 = model_now(own);
  auto image_of = [](const model::ObjectModel& mm, model::ObjectId annot) {
    const model::Dictionary* ap = model::get_dictionary(mm, dict_of(mm, annot), "AP");
    const model::Object* n = model::get_resolved(mm, *ap, "N");
    const model::Dictionary* res = model::get_dictionary(mm, n->as_stream()->dict, "Resources");
    return *model::get_dictionary(mm, *res, "XObject")->get("Im0")->as_reference();
  };
  const auto image = image_of(m1, id_of(id));
  update(own, id, {{"rect", {20, 20, 80, 40}}});
  auto m2 = model_now(own);
  EXPECT_EQ(image_of(m2, id_of(id)), image);
  EXPECT_FLOAT_EQ(by_id(own, id)["rect"]["w"].get<float>(), 80);
}

TEST_F(AnnotateEdit, InkKeepsItsSegmentsWhenOnlyTheColourChanges) {
  // A zigzag whose middle vertex stands at (200, 300) in user space. Drawn
  // with straight segments the stroke reaches it; smoothed, the curve turns
  // 50 points below it. poppler's render judges which one the page shows.
  const char* foreign =
      "<< /Type /Annot /Subtype /Ink /Rect [90 90 310 310] /C [0 0 1] /BS << /W 3 >> "
      "/InkList [[100 100 200 300 300 100]] >>";
  struct Case {
    const char* name;
    bool own;      // added here (smoothed) rather than stored by another program
    int edits;     // colour changes, one after another
    bool reaches;  // the stroke reaches the vertex
  };
  const Case cases[] = {
      {"another program's", false, 1, true},
      {"another program's, twice", false, 2, true},
      {"our own", true, 1, false},
      {"our own, twice", true, 2, false},
  };
  for (const Case& c : cases) {
    uint32_t doc = open_annotated(c.own ? std::vector<std::string>{} : std::vector<std::string>{foreign},
                                  {c.own ? std::vector<int>{} : std::vector<int>{0}});
    std::string id = "2 0";
    if (c.own) {
      id = add(doc, {{"kind", "ink"}, {"width", 3}, {"ink", {{{100, 692}, {200, 492}, {300, 692}}}}});
    }
    for (int i = 0; i < c.edits; ++i) update(doc, id, {{"color", i % 2 ? "#0000ff" : "#ff0000"}});
    auto path = dir_ / "ink.pdf";
    ok("pdf_save_as", {{"doc", doc}, {"path", path.string()}});
    auto pages = render_grey_pages(path.string(), Renderer::poppler, 72);
    ASSERT_EQ(pages.size(), 1u) << c.name;
    const GreyPage& page = pages[0];
    auto darkest_near = [&](uint32_t x, uint32_t y) {
      uint8_t dark = 255;
      for (uint32_t v = y - 2; v <= y + 2; ++v) {
        for (uint32_t u = x - 2; u <= x + 2; ++u) dark = std::min(dark, page.pixels[size_t(v) * page.width + u]);
      }
      return dark;
    };
    // Just below the vertex (user y 296), and on both strokes' common path
    // halfway down the first leg (user 150, 200), which both ways draw.
    EXPECT_EQ(darkest_near(200, 792 - 296) < 160, c.reaches) << c.name;
    EXPECT_LT(darkest_near(150, 792 - 200), 160) << c.name;
    ok("pdf_close", {{"doc", doc}});
  }
}

TEST_F(AnnotateEdit, DeleteTakesPopupsAndOwnAppearances) {
  const char* reply = "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /IRT {obj:2} >>";
  uint32_t doc = open_annotated({kSquare, kPopup, reply}, {{}, {}, {0, 1, 2}});
  update(doc, "2 0", Json::object());  // an own appearance
  auto m = model_now(doc);
  const auto own = *model::get_dictionary(m, dict_of(m, {2, 0}), "AP")->get("N")->as_reference();
  Json s = ok("pdf_annotate_delete", {{"doc", doc}, {"ids", {"2 0", "2", "+2 0"}}});
  EXPECT_EQ(s["undoLabel"], "delete_annotation");
  auto after = model_now(doc);
  // Gone: absent, or null where something still refers to it. The square
  // itself stays off every page for its reply (see DeleteKeepsRepliesAnswering).
  for (const model::ObjectId gone : {model::ObjectId{3, 0}, own}) {
    EXPECT_TRUE(!after.get(gone) || after.get(gone)->is_null()) << gone.number;
  }
  auto items = model::page_annots(after, model::page_ids(after)[2]);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].as_reference(), (model::ObjectId{4, 0}));
  ok("pdf_undo", {{"doc", doc}});
  EXPECT_EQ(list(doc).size(), 2u);  // the square and the reply (the popup is never listed)
}

TEST_F(AnnotateEdit, DeleteKeepsRepliesAnswering) {
  // 2 a square with its pop-up 3, 4 a reply to it, 5 a reply to the reply,
  // 6 a circle nobody answers. Replies stay and keep their /IRT: what they
  // answer stays as an object that no page lists, without appearance or
  // pop-up; what nothing answers any more goes.
  const char* reply = "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Contents (r1) /IRT {obj:2} >>";
  const char* reply2 = "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Contents (r2) /IRT {obj:4} >>";
  const char* circle = "<< /Type /Annot /Subtype /Circle /Rect [10 10 50 50] >>";
  struct Case {
    std::vector<std::string> ids;
    std::vector<uint32_t> hidden;   // kept, listed nowhere
    std::vector<uint32_t> removed;  // absent or null
    size_t listed;                  // items left on the page
  };
  const Case cases[] = {
      {{"2 0"}, {2}, {3}, 3},
      {{"2 0", "4 0"}, {4}, {2, 3}, 2},
      {{"4 0"}, {4}, {}, 4},
      {{"5 0", "6 0"}, {}, {5, 6}, 3},
      {{"2 0", "4 0", "5 0"}, {}, {2, 3, 4, 5}, 1},
  };
  for (const Case& c : cases) {
    const std::string label = c.ids.front() + " +" + std::to_string(c.ids.size() - 1);
    uint32_t doc = open_annotated({kSquare, kPopup, reply, reply2, circle}, {{0, 1, 2, 3, 4}});
    update(doc, "2 0", Json::object());  // the square gets an own appearance
    ok("pdf_annotate_delete", {{"doc", doc}, {"ids", c.ids}});
    auto m = model_now(doc);
    const auto page = model::page_ids(m)[0];
    const auto items = model::page_annots(m, page);
    EXPECT_EQ(items.size(), c.listed) << label;
    for (uint32_t n : c.hidden) {
      const model::Object* kept = m.get({n, 0});
      ASSERT_TRUE(kept && kept->as_dict()) << label << " " << n;
      EXPECT_FALSE(kept->as_dict()->has("AP")) << label << " " << n;
      EXPECT_FALSE(kept->as_dict()->has("Popup")) << label << " " << n;
      for (const auto& item : items) EXPECT_NE(item.as_reference(), (model::ObjectId{n, 0})) << label;
    }
    for (uint32_t n : c.removed) EXPECT_TRUE(!m.get({n, 0}) || m.get({n, 0})->is_null()) << label << " " << n;
    // The list shows what a user sees: the kept objects are not in it.
    for (const auto& a : list(doc)) {
      for (uint32_t n : c.hidden) EXPECT_NE(a["id"], std::to_string(n) + " 0") << label;
    }
    // Judged in the saved file by other tools: every remaining reply's /IRT
    // still names an annotation dictionary, and the page draws as before
    // the hidden object existed (nothing of it is painted).
    auto path = dir_ / "replies.pdf";
    ok("pdf_save_as", {{"doc", doc}, {"path", path.string()}});
    EXPECT_EQ(run_process({"qpdf", "--check", path.string()}).status, 0) << label;
    for (size_t i = 0; i < items.size(); ++i) {
      const std::string at = "trailer/Root/Pages/Kids/0/Annots/" + std::to_string(i);
      auto contents = run_process({"mutool", "show", path.string(), at + "/Contents"});
      if (contents.out.find("(r") == std::string::npos) continue;  // not a reply
      auto answered = run_process({"mutool", "show", path.string(), at + "/IRT/Type"});
      EXPECT_NE(answered.out.find("/Annot"), std::string::npos) << label << " " << i << ": " << answered.out;
    }
    ok("pdf_close", {{"doc", doc}});
  }
}

TEST_F(AnnotateEdit, DeleteTakesOnlyItsOwnPopup) {
  // /Popup entries that do not name a pop-up of this annotation: a circle
  // listed on the page, the font the page draws with, a pop-up of another.
  const char* circle = "<< /Type /Annot /Subtype /Circle /Rect [10 10 50 50] >>";
  const char* other_popup = "<< /Type /Annot /Subtype /Popup /Rect [0 0 9 9] /Parent {obj:2} >>";
  const char* to_circle = "<< /Type /Annot /Subtype /Square /Rect [60 60 90 90] /Popup {obj:2} >>";
  const char* to_font = "<< /Type /Annot /Subtype /Square /Rect [60 60 90 90] /Popup 1 0 R >>";
  const char* to_other = "<< /Type /Annot /Subtype /Square /Rect [60 60 90 90] /Popup {obj:3} >>";
  uint32_t doc = open_annotated({circle, other_popup, to_circle, to_font, to_other}, {{0, 1, 2, 3, 4}});
  ok("pdf_annotate_delete", {{"doc", doc}, {"ids", {"4 0", "5 0", "6 0"}}});
  auto m = model_now(doc);
  for (uint32_t kept : {1u, 2u, 3u}) EXPECT_TRUE(m.get({kept, 0})) << kept;
  EXPECT_EQ(model::page_annots(m, model::page_ids(m)[0]).size(), 2u);
  auto path = dir_ / "popups.pdf";
  ok("pdf_save_as", {{"doc", doc}, {"path", path.string()}});
  EXPECT_EQ(run_process({"qpdf", "--check", path.string()}).status, 0);
  EXPECT_EQ(run_process({"mutool", "draw", "-o", (dir_ / "p.png").string(), path.string()}).status, 0);
}

TEST_F(AnnotateEdit, DeleteAcrossPagesAndTheLastAnnotation) {
  uint32_t doc = open_annotated({kLink, kStamp}, {{0, 1}, {1}});
  ok("pdf_annotate_delete", {{"doc", doc}, {"ids", {"3 0"}}});
  auto m = model_now(doc);
  EXPECT_EQ(model::page_annots(m, model::page_ids(m)[0]).size(), 1u);
  // The second page's only annotation went: its /Annots with it.
  EXPECT_FALSE(dict_of(m, model::page_ids(m)[1]).has("Annots"));
}

TEST_F(AnnotateEdit, DeleteRefusals) {
  uint32_t doc = open_annotated({kSquare, kPopup}, {{0, 1}});
  EXPECT_EQ(code("pdf_annotate_delete", {{"doc", 4242}, {"ids", {"abc"}}}), "ANNOTATION_NOT_FOUND");
  EXPECT_EQ(code("pdf_annotate_delete", {{"doc", 4242}, {"ids", {""}}}), "ANNOTATION_NOT_FOUND");
  EXPECT_EQ(code("pdf_annotate_delete", {{"doc", 4242}, {"ids", {"2 0"}}}), "DOCUMENT_NOT_FOUND");
  EXPECT_EQ(revision(doc), 1);
  EXPECT_EQ(code("pdf_annotate_delete", {{"doc", doc}, {"ids", Json::array()}}), "ANNOTATION_NOT_FOUND");
  EXPECT_EQ(code("pdf_annotate_delete", {{"doc", doc}, {"ids", {"1 0", "2 7"}}}), "ANNOTATION_NOT_FOUND");
  Json s = state(doc);
  EXPECT_EQ(s["revision"], 1);
  EXPECT_EQ(s["canUndo"], false);
  // An unlisted id beside a listed one: the listed one goes, the other object stays.
  ok("pdf_annotate_delete", {{"doc", doc}, {"ids", {"2 0", "1 0"}}});
  auto m = model_now(doc);
  EXPECT_TRUE(m.get({1, 0}));
  EXPECT_FALSE(m.get({2, 0}));
}

}  // namespace
}  // namespace qv::test
