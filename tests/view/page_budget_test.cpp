// Pages that would make PDFium work without end (forms that draw themselves,
// exponential nesting) are refused before PDFium loads them, and the engine
// goes on answering; normal nesting and pathological form-field trees still
// render.

#include <gtest/gtest.h>

#include "support/harness.h"
#include "pdf/engine/work_estimate.h"
#include "support/hostile_pdf.h"

namespace qv {
namespace {

struct PageBudget : ::testing::Test {
  test::Harness h;
  test::TempDir dir;
  uint32_t open(const std::string& name, const std::vector<uint8_t>& bytes) {
    test::write_file(dir / name, bytes);
    return h.open(dir / name);
  }
  Json page(uint32_t doc, Json extra = Json::object()) {
    Json a = {{"doc", doc}, {"page", 0}};
    for (auto& [k, v] : extra.items()) a[k] = v;
    return a;
  }
};

TEST_F(PageBudget, RefusesPagesWhoseFormsMultiplyAndDrawsTheRest) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"draws-itself-4", test::self_drawing_form_pdf(4), true},
      {"draws-itself-2", test::self_drawing_form_pdf(2), true},
      {"nested-40-by-2", test::nested_forms_pdf(40, 2), true},
      {"in-a-pattern", test::hidden_self_drawing_form_pdf("pattern"), true},
      {"in-a-soft-mask", test::hidden_self_drawing_form_pdf("mask"), true},
      {"in-a-type3-glyph", test::hidden_self_drawing_form_pdf("type3"), true},
      {"draws-itself-once", test::self_drawing_form_pdf(1), false},
      {"nested-8-by-2", test::nested_forms_pdf(8, 2), false},
      {"nested-200-by-1", test::nested_forms_pdf(200, 1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t doc = open(std::string(c.name) + ".pdf", c.bytes);
    for (const char* cmd : {"pdf_render", "pdf_page_text", "pdf_page_plain_text", "pdf_links", "pdf_content_objects"}) {
      test::Answer a = h.call(cmd, page(doc, std::string(cmd) == "pdf_render" ? Json{{"scale", 1.0}} : Json::object()));
      if (c.refused) {
        EXPECT_EQ(a.code(), "PAGE_TOO_COMPLEX") << cmd;
        EXPECT_EQ(a.value["message"].get<std::string>().find('\n'), std::string::npos);
      } else {
        EXPECT_TRUE(a.ok()) << cmd << ": " << a.value.dump();
      }
    }
    // A hidden tab's document lets go of its estimate; the verdict stands.
    ASSERT_TRUE(h.call("pdf_render_release", {{"doc", doc}}).ok());
    EXPECT_EQ(h.call("pdf_render", page(doc, {{"scale", 1.0}})).code(), c.refused ? "PAGE_TOO_COMPLEX" : "");
    test::Answer rotated = h.call("pdf_pages_rotate", {{"doc", doc}, {"pages", {0}}, {"degrees", 90}});
    EXPECT_EQ(rotated.ok(), !c.refused) << rotated.value.dump();
    // The engine is free: the next command is answered.
    EXPECT_TRUE(h.call("pdf_state", {{"doc", doc}}).ok());
  }
}

TEST_F(PageBudget, RefusesPagesThatDecodeTooMuchAndAnswersTheRest) {
  // A few hundred kilobytes of Flate standing for more than a page may
  // decode: refused before PDFium decodes any of it, while commands sent
  // behind it are answered and the document's other page draws.
  struct Case {
    const char* where;
    uint64_t decoded;
    bool refused;
  };
  const Case cases[] = {
      {"content", kMaxScannedContent + (1 << 20), true},
      {"form", kMaxScannedContent + (1 << 20), true},
      {"image", kMaxPageDecodedBytes + (1 << 20), true},
      {"font", kMaxPageDecodedBytes + (1 << 20), true},
      {"content", 4 << 20, false},
      {"image", 4 << 20, false},
      // PDFium reads only the rows the image declares.
      {"image-stream", 400ull << 20, false},
  };
  for (const auto& c : cases) {
    const std::string name = std::string(c.where) + "-" + std::to_string(c.decoded >> 20) + ".pdf";
    SCOPED_TRACE(name);
    uint32_t doc = open(name, test::flate_bomb_pdf(c.where, c.decoded));
    auto render = h.start("pdf_render", page(doc, {{"scale", 1.0}}));
    auto state = h.start("pdf_state", {{"doc", doc}});
    test::Answer rendered = render->wait();
    EXPECT_TRUE(state->wait().ok());
    if (c.refused) {
      EXPECT_EQ(rendered.code(), "PAGE_TOO_COMPLEX");
      EXPECT_EQ(h.call("pdf_page_text", page(doc)).code(), "PAGE_TOO_COMPLEX");
    } else {
      EXPECT_TRUE(rendered.ok()) << rendered.value.dump();
    }
    EXPECT_TRUE(h.call("pdf_render", {{"doc", doc}, {"page", 1}, {"scale", 1.0}}).ok());
    EXPECT_TRUE(h.call("pdf_close", {{"doc", doc}}).ok());
  }
}

TEST_F(PageBudget, ThePageIsMeasuredWhileTheEngineAnswersOtherCommands) {
  // Measuring a content that inflates past what is scanned takes a good
  // part of a second: the engine answers the state asked behind the render
  // meanwhile, and the render is refused as before, then at once.
  const uint32_t doc = open("content-bomb.pdf", test::flate_bomb_pdf("content", kMaxScannedContent + (1 << 20)));
  auto render = h.start("pdf_render", page(doc, {{"scale", 1.0}}));
  auto state = h.start("pdf_state", {{"doc", doc}});
  EXPECT_TRUE(state->wait().ok());
  EXPECT_FALSE(render->answered()) << "the state waited for the page's estimate";
  const test::Answer rendered = render->wait();
  EXPECT_EQ(rendered.code(), "PAGE_TOO_COMPLEX");
  EXPECT_EQ(rendered.value["message"], "This page nests, repeats or packs its drawings too much to be drawn safely.");
  EXPECT_EQ(h.call("pdf_render", page(doc, {{"scale", 0.5}})).code(), "PAGE_TOO_COMPLEX");
  EXPECT_TRUE(h.call("pdf_render", {{"doc", doc}, {"page", 1}, {"scale", 1.0}}).ok());
  // Asked together, a page of another document answers while the first
  // page of this one is still measured.
  const uint32_t again = open("content-bomb-2.pdf", test::flate_bomb_pdf("content", kMaxScannedContent + (1 << 20)));
  auto bomb = h.start("pdf_render", page(again, {{"scale", 1.0}}));
  auto plain = h.start("pdf_render", {{"doc", doc}, {"page", 1}, {"scale", 2.0}});
  EXPECT_TRUE(plain->wait().ok());
  EXPECT_FALSE(bomb->answered()) << "the other document's page waited for the estimate";
  EXPECT_EQ(bomb->wait().code(), "PAGE_TOO_COMPLEX");
}

TEST_F(PageBudget, RefusesImagesWhoseCodecDeclaresTooMuchWhileOtherDocumentsAnswer) {
  // Under a kilobyte of JPEG 2000, JBIG2 or CCITT data declaring 65535 ×
  // 65535 samples behind a dictionary that says 1 × 1: the decoder would
  // take gigabytes and minutes. The page is refused before PDFium decodes
  // any of it, and another document's state is answered meanwhile.
  const std::vector<uint8_t> huge_jpx = test::huge_jpx_pdf();
  EXPECT_LT(huge_jpx.size(), 1024u);
  const std::string mask = "/Width 1 /Height 1 /ImageMask true ";
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"jpx", huge_jpx, true},
      {"jp2", test::image_page_pdf("/Width 1 /Height 1 /Filter /JPXDecode",
                                   test::jp2_file(test::jpx_codestream(65535, 65535), 1, 1)),
       true},
      {"jbig2", test::image_page_pdf(mask + "/Filter /JBIG2Decode", test::jbig2_segments(65535, 65535)), true},
      {"ccitt", test::image_page_pdf(mask + "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 65535 /Rows 65535 >>",
                                     std::string(16, '\0')),
       true},
      {"small jpx", test::image_page_pdf("/Width 64 /Height 64 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                                         "/Filter /JPXDecode", test::jpx_codestream(64, 64)),
       false},
  };
  const uint32_t other = open("other.pdf", test::self_drawing_form_pdf(1));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t doc = open(std::string(c.name) + ".pdf", c.bytes);
    auto render = h.start("pdf_render", page(doc, {{"scale", 1.0}}));
    auto state = h.start("pdf_state", {{"doc", other}});
    test::Answer rendered = render->wait();
    EXPECT_TRUE(state->wait().ok());
    if (c.refused) {
      EXPECT_EQ(rendered.code(), "PAGE_TOO_COMPLEX");
      EXPECT_EQ(h.call("pdf_render", page(doc, {{"scale", 0.25}, {"priority", "prefetch"}})).code(), "PAGE_TOO_COMPLEX");
      EXPECT_EQ(h.call("pdf_page_text", page(doc)).code(), "PAGE_TOO_COMPLEX");
    } else {
      EXPECT_TRUE(rendered.ok()) << rendered.value.dump();
    }
    EXPECT_TRUE(h.call("pdf_close", {{"doc", doc}}).ok());
  }
}

TEST_F(PageBudget, RefusedPageCanBeDeleted) {
  // The user's way out: the refused page goes, the other stays usable. The
  // blank page is an in-place edit, so the estimate reads the saved content.
  uint32_t doc = open("mixed.pdf", test::self_drawing_form_pdf(4));
  ASSERT_TRUE(h.call("pdf_pages_insert_blank", {{"doc", doc}, {"at", 1}, {"width", 200}, {"height", 200}}).ok());
  EXPECT_EQ(h.call("pdf_render", page(doc, {{"scale", 1.0}})).code(), "PAGE_TOO_COMPLEX");
  ASSERT_TRUE(h.call("pdf_pages_delete", {{"doc", doc}, {"pages", {0}}}).ok());
  EXPECT_TRUE(h.call("pdf_render", page(doc, {{"scale", 1.0}})).ok());
}

TEST_F(PageBudget, VerdictsFollowTheirPagesThroughPageEditsUndoAndRedo) {
  // Rotations, crops, deletions and reorders keep what is known of each
  // page's work; it must stay with the page it was reached for, wherever
  // that page goes.
  uint32_t doc = open("moving.pdf", test::self_drawing_form_pdf(4));
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(h.call("pdf_pages_insert_blank", {{"doc", doc}, {"at", 0}, {"width", 200}, {"height", 200}}).ok());
  }
  struct Step {
    const char* cmd;
    Json args;
    int refused;  // the index of the page that draws itself
  };
  const Step steps[] = {
      {"pdf_state", Json::object(), 2},
      {"pdf_pages_rotate", {{"pages", {1}}, {"degrees", 90}}, 2},
      {"pdf_pages_delete", {{"pages", {0}}}, 1},
      {"pdf_pages_crop", {{"pages", {0}}, {"margins", {10, 10, 10, 10}}}, 1},
      {"pdf_pages_reorder", {{"order", {1, 0}}}, 0},
      {"pdf_undo", Json::object(), 1},
      {"pdf_undo", Json::object(), 1},
      {"pdf_undo", Json::object(), 2},
      {"pdf_redo", Json::object(), 1},
      {"pdf_pages_delete", {{"pages", {0}}}, 0},
      {"pdf_undo", Json::object(), 1},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.cmd) + " " + step.args.dump());
    Json args = step.args;
    args["doc"] = doc;
    ASSERT_TRUE(h.call(step.cmd, args).ok());
    const int pages = h.call("pdf_state", {{"doc", doc}}).value["pageCount"].get<int>();
    for (int p = 0; p < pages; ++p) {
      test::Answer a = h.call("pdf_render", {{"doc", doc}, {"page", p}, {"scale", 0.5}});
      if (p == step.refused) {
        EXPECT_EQ(a.code(), "PAGE_TOO_COMPLEX") << p;
      } else {
        EXPECT_TRUE(a.ok()) << p << ": " << a.value.dump();
      }
    }
  }
}

TEST_F(PageBudget, FieldTreeListingKidsTwiceRendersWithoutTheFormLayer) {
  uint32_t doc = open("kids.pdf", test::duplicate_kid_fields_pdf(25));
  EXPECT_TRUE(h.call("pdf_render", page(doc, {{"scale", 1.0}})).ok());
  EXPECT_TRUE(h.call("pdf_page_text", page(doc)).ok());
  // A small tree of the same shape keeps its form layer and draws the same.
  uint32_t small = open("kids-small.pdf", test::duplicate_kid_fields_pdf(3));
  EXPECT_TRUE(h.call("pdf_render", page(small, {{"scale", 1.0}})).ok());
}

}  // namespace
}  // namespace qv
