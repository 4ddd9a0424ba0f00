/*
 * Drives the page-rendering commands and their neighbours through the command interface, with JSON
 * arguments in and JSON or byte answers out. The fixture opens one two-page document, and tests
 * compare buffer addresses to tell a cached answer from a fresh drawing. Tests about queueing hold
 * an engine gate shut while calls are started, read the classes of the queued work, and open the
 * gate only then, so waiting for a queued answer earlier would hang.
 */
#include <gtest/gtest.h>

#include "pdf/engine/engine.h"
#include "pdf/engine/content.h"
#include "pdf/engine/document.h"
#include "support/engine_gate.h"
#include "support/engine_probe.h"
#include "support/harness.h"
#include "support/mini_pdf.h"

namespace qv {
namespace {

struct RenderCommand : ::testing::Test {
  test::Harness h;
  test::TempDir dir;
  uint32_t doc = 0;
  void SetUp() override {
    // Pages of 100 × 50 points come out as 100 × 50 pixels at scale 1, which the byte counts and
    // tile edges below rely on.
    test::write_file(dir / "r.pdf", test::text_pdf({{"Hello"}, {"World"}}, 100, 50));
    doc = h.open(dir / "r.pdf");
  }
  // Starts from a valid request for page 0 at scale 1 and lets extra overwrite or add keys, so a
  // test names only what it varies. A required key can't be removed this way.
  Json args(Json extra = Json::object()) {
    Json a = {{"doc", doc}, {"page", 0}, {"scale", 1.0}};
    for (auto& [k, v] : extra.items()) a[k] = v;
    return a;
  }
};

TEST_F(RenderCommand, RawAndPngAnswersAndTheirSharedCacheEntries) {
  auto raw = h.call("pdf_render", args());
  ASSERT_EQ(raw.kind, test::Answer::Kind::Bytes);
  // A raw answer is an 8-byte header, width then height as 32-bit little-endian numbers, followed
  // by four bytes per pixel: 8 + 20000 = 20008 here. Both sizes fit in their low byte, so bytes 0
  // and 4 are enough to check.
  ASSERT_EQ(raw.bytes->size(), 8u + 100 * 50 * 4);
  EXPECT_EQ((*raw.bytes)[0], 100);
  EXPECT_EQ((*raw.bytes)[4], 50);
  // "rgba" and null mean the same answer: the very same cached buffer comes back, uncopied.
  auto rgba = h.call("pdf_render", args({{"format", "rgba"}, {"tile", nullptr}, {"ticket", nullptr}, {"priority", nullptr}}));
  ASSERT_TRUE(rgba.ok());
  EXPECT_EQ(rgba.bytes.get(), raw.bytes.get());
  auto png = h.call("pdf_render", args({{"format", "png"}, {"priority", "prefetch"}}));
  ASSERT_EQ(png.kind, test::Answer::Kind::Bytes);
  EXPECT_EQ((*png.bytes)[1], 'P');
  // A tile may be an object or an array in the order x, y, w, h. The unknown key is ignored, and
  // both spellings must reach the same cache entry.
  auto tile = h.call("pdf_render", args({{"tile", {{"x", 10}, {"y", 0}, {"w", 20}, {"h", 5}, {"extra", true}}}}));
  auto tile_array = h.call("pdf_render", args({{"tile", {10, 0, 20, 5}}}));
  ASSERT_TRUE(tile.ok() && tile_array.ok());
  EXPECT_EQ(tile.bytes->size(), 8u + 20 * 5 * 4);
  EXPECT_EQ(tile.bytes.get(), tile_array.bytes.get());
}

// A document whose tab is hidden lets go of its rendered pages; the others keep theirs.
TEST_F(RenderCommand, ReleaseDropsOnlyThatDocumentsCachedPages) {
  test::write_file(dir / "other.pdf", test::text_pdf({{"Other"}}, 60, 40));
  uint32_t other = h.open(dir / "other.pdf");
  auto mine = h.call("pdf_render", args());
  auto tile = h.call("pdf_render", args({{"tile", {0, 0, 10, 10}}}));
  auto theirs = h.call("pdf_render", {{"doc", other}, {"page", 0}, {"scale", 1.0}});
  ASSERT_TRUE(mine.ok() && tile.ok() && theirs.ok());

  auto released = h.call("pdf_render_release", {{"doc", doc}});
  ASSERT_TRUE(released.ok()) << released.value.dump();
  // The answer is the number of bytes let go: 20008 for the page plus 8 + 10 × 10 × 4 = 408 for
  // the tile, 20416 in all.
  EXPECT_EQ(released.value, Json(mine.bytes->size() + tile.bytes->size()));
  EXPECT_EQ(h.call("pdf_render_release", {{"doc", doc}}).value, Json(0)) << "nothing left to let go of";
  // Drawn again, not answered from the cache; the other document's page still is.
  auto again = h.call("pdf_render", args());
  ASSERT_TRUE(again.ok());
  // The old answer still holds its buffer, so a new one can't reuse that address and differing
  // pointers do prove a fresh drawing.
  EXPECT_NE(again.bytes.get(), mine.bytes.get());
  EXPECT_EQ(*again.bytes, *mine.bytes);
  EXPECT_EQ(h.call("pdf_render", {{"doc", other}, {"page", 0}, {"scale", 1.0}}).bytes.get(), theirs.bytes.get());

  EXPECT_EQ(h.call("pdf_render_release", {{"doc", other + 7}}).code(), "DOCUMENT_NOT_FOUND");
  // A missing key is answered with plain text, not with a record that carries a code.
  EXPECT_EQ(h.call("pdf_render_release", Json::object()).value, "command pdf_render_release missing required key doc");
}

// A hidden tab's document also lets go of its page text and of the views its
// listings read; pages drawn, listed and searched afterwards answer as before.
TEST_F(RenderCommand, ReleaseDropsTextAndListingViewsAndEverythingAnswersAsBefore) {
  ASSERT_TRUE(h.call("pdf_render", args()).ok());
  auto text = h.call("pdf_page_text", {{"doc", doc}, {"page", 1}});
  auto annots = h.call("pdf_annotate_list", {{"doc", doc}});
  ASSERT_TRUE(text.ok() && annots.ok());
  // Gives the number of cached page texts, and 1 if either the content model or the listing
  // objects are held, else 0; the conditional applies to the whole "or".
  auto held = [&] {
    return test::on_engine(h, [this](EngineContext& ctx) {
      const Document& d = **find_document(ctx, doc);
      return std::pair<size_t, size_t>{d.text_cache.size(), d.content->model || d.content->listing_objects ? 1 : 0};
    });
  };
  EXPECT_EQ(held(), (std::pair<size_t, size_t>{1, 1}));
  ASSERT_TRUE(h.call("pdf_render_release", {{"doc", doc}}).ok());
  EXPECT_EQ(held(), (std::pair<size_t, size_t>{0, 0}));
  // Page 0 was judged before; page 1 is judged after the estimate was let go.
  EXPECT_TRUE(h.call("pdf_render", args()).ok());
  EXPECT_TRUE(h.call("pdf_render", args({{"page", 1}})).ok());
  EXPECT_EQ(h.call("pdf_page_text", {{"doc", doc}, {"page", 1}}).value, text.value);
  EXPECT_EQ(h.call("pdf_annotate_list", {{"doc", doc}}).value, annots.value);
}

TEST_F(RenderCommand, ErrorCodes) {
  // The document has two pages, so index 2 is the first one outside.
  EXPECT_EQ(h.call("pdf_render", args({{"page", 2}})).code(), "PAGE_OUT_OF_RANGE");
  EXPECT_EQ(h.call("pdf_render", args({{"doc", doc + 1}})).code(), "DOCUMENT_NOT_FOUND");
  EXPECT_EQ(h.call("pdf_render", args({{"scale", 256.5}})).code(), "INVALID_SCALE");
  EXPECT_EQ(h.call("pdf_render", args({{"scale", 0}})).code(), "INVALID_SCALE");
  // Too large for a float, yet still reported as a bad scale and not as an unreadable argument.
  EXPECT_EQ(h.call("pdf_render", args({{"scale", 1e300}})).code(), "INVALID_SCALE");
  // Columns run from 0 to 99, so a tile starting at 100 has no pixel on the page.
  EXPECT_EQ(h.call("pdf_render", args({{"tile", {100, 0, 1, 1}}})).code(), "INVALID_TILE");
  auto err = h.call("pdf_render", args({{"scale", -1}}));
  EXPECT_EQ(err.value.dump(), R"({"code":"INVALID_SCALE","message":"INVALID_SCALE"})");
}

TEST_F(RenderCommand, UnreadableArgumentsAreRejectedBeforeAnythingIsQueued) {
  // Each extra is laid over valid arguments, so the one bad value alone decides the text.
  struct Case {
    Json extra;
    std::string text;
  } cases[] = {
      {{{"tile", {1, 2, 3}}}, "invalid args `tile` for command `pdf_render`: invalid length 3, expected struct Tile with 4 elements"},
      {{{"tile", {{"x", 1}, {"y", 2}, {"w", 3}}}}, "invalid args `tile` for command `pdf_render`: missing field `h`"},
      {{{"tile", {1, 2, 3, 4.5}}}, "invalid args `tile` for command `pdf_render`: invalid type: floating point `4.5`, expected i32"},
      {{{"tile", "all"}}, "invalid args `tile` for command `pdf_render`: invalid type: string \"all\", expected struct Tile"},
      {{{"format", "jpeg"}}, "invalid args `format` for command `pdf_render`: unknown variant `jpeg`, expected `rgba` or `png`"},
      {{{"priority", "now"}}, "invalid args `priority` for command `pdf_render`: unknown variant `now`, expected `visible` or `prefetch`"},
      {{{"ticket", -1}}, "invalid args `ticket` for command `pdf_render`: invalid value: integer `-1`, expected u64"},
      {{{"scale", "2"}}, "invalid args `scale` for command `pdf_render`: invalid type: string \"2\", expected f32"},
  };
  // With the gate shut, a call that got as far as the queue would not be answered, so these
  // rejections must come before it.
  test::EngineGate gate(*h.app().engine->shared);
  for (const auto& c : cases) {
    auto a = h.call("pdf_render", args(c.extra));
    EXPECT_EQ(a.kind, test::Answer::Kind::Rejected);
    EXPECT_EQ(a.value, c.text);
  }
  // Written out by hand because args() would supply the scale.
  auto missing = h.call("pdf_render", {{"doc", doc}, {"page", 0}});
  EXPECT_EQ(missing.value, "command pdf_render missing required key scale");
  EXPECT_TRUE(gate.queued_classes().empty());
}

TEST_F(RenderCommand, WithdrawnByTicketAnswersCancelled) {
  test::EngineGate gate(*h.app().engine->shared);
  auto withdrawn = h.start("pdf_render", args({{"ticket", 5}}));
  auto kept = h.start("pdf_render", args({{"ticket", 6}, {"priority", "prefetch"}}));
  // A render without a priority queues at class 1, like a visible one; a prefetch queues at 2.
  EXPECT_EQ(gate.queued_classes(), (std::vector<int>{1, 2}));
  // Ticket 7 belongs to no request, so only ticket 5 counts. Its answer arrives while the gate is
  // still shut, and ticket 6 stays queued.
  EXPECT_EQ(h.call("pdf_render_cancel", {{"tickets", {5, 7}}}).value, 1);
  EXPECT_EQ(withdrawn->wait().value.dump(), R"({"code":"CANCELLED","message":"CANCELLED"})");
  gate.open();
  EXPECT_EQ(kept->wait().kind, test::Answer::Kind::Bytes);
}

TEST_F(RenderCommand, ReadingCommandsQueueAtTheirClasses) {
  test::EngineGate gate(*h.app().engine->shared);
  auto a = h.start("pdf_outline", {{"doc", doc}});
  auto b = h.start("pdf_page_text", {{"doc", doc}, {"page", 0}});
  auto c = h.start("pdf_links", {{"doc", doc}, {"page", 0}});
  auto d = h.start("pdf_render", args({{"priority", "prefetch"}}));
  auto e = h.start("pdf_render", args({{"priority", "visible"}}));
  auto f = h.start("pdf_search_start", {{"doc", doc}, {"query", "o"}}, true);
  auto g = h.start("pdf_info", {{"doc", doc}});
  auto i = h.start("pdf_page_plain_text", {{"doc", doc}, {"page", 0}});
  // Letting go of a hidden tab's pages waits behind the pages being shown.
  auto j = h.start("pdf_render_release", {{"doc", doc}});
  // Listed in the order the calls were started, not sorted by class: the search is the lone 3,
  // while the prefetch and the release share 2.
  EXPECT_EQ(gate.queued_classes(), (std::vector<int>{0, 1, 1, 2, 1, 3, 0, 0, 2}));
  gate.open();
  // The search is left out here and judged by its events instead, the last of which must be
  // "done".
  for (auto* r : {&a, &b, &c, &d, &e, &g, &i, &j}) EXPECT_TRUE((*r)->wait().ok());
  auto events = f->wait_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["type"], "done");
}

}  // namespace
}  // namespace qv
