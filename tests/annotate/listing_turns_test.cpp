// pdf_annotate_list on a long document: read in turns of a few pages in the
// engine's background class, so that what the reader asks for meanwhile
// goes first, and a listing that an edit interrupts answers the document as
// the edit left it.

#include <future>

#include "annotate/command_fixture.h"
#include "pdf/annotate/read.h"
#include "support/mini_pdf.h"

namespace qv::test {
namespace {

class ListingTurns : public AnnotateCommandTest {
 protected:
  // `pages` pages, a square on every tenth (named by its page in /NM):
  // several turns of a listing.
  uint32_t open_long(int pages) {
    MiniPdf pdf;
    for (int i = 0; i < pages; ++i) {
      PageSpec page;
      page.content = text_line(72, 700, 12, "Page " + std::to_string(i + 1));
      if (i % 10 == 0) {
        page.annots = "{obj:" +
                      std::to_string(pdf.add("<< /Type /Annot /Subtype /Square /Rect [100 100 200 200] /C [1 0 0] "
                                             "/NM (p" + std::to_string(i) + ") >>")) +
                      "}";
      }
      pdf.add_page(page);
    }
    return open_bytes(pdf.build(), "long.pdf");
  }
  static std::vector<std::string> ids(const Json& list) {
    std::vector<std::string> out;
    for (const auto& a : list) out.push_back(a["id"].get<std::string>() + "@" + std::to_string(a["page"].get<int>()));
    return out;
  }
  const Json kSquare = {{"kind", "square"}, {"rect", {10, 10, 60, 60}}, {"color", "#0000ff"}};
};

// The engine is held while a listing and then an edit are asked for: the
// edit, a document command, runs first, and the listing asked before it
// answers the document with the edit in it. (Listed in the document class,
// the listing ran first and missed the new annotation.)
TEST_F(ListingTurns, AListingYieldsToACommandAskedAfterIt) {
  const uint32_t doc = open_long(3 * static_cast<int>(kAnnotationPagesPerTurn));
  const size_t before = list(doc).size();
  ASSERT_EQ(before, 20u);

  std::promise<void> release;
  std::promise<void> holding;
  submit_engine_job(*h().app().engine->shared, priority::kDocument, std::nullopt,
                    [go = release.get_future().share(), &holding](EngineContext&) {
                      holding.set_value();
                      go.wait();
                    });
  holding.get_future().wait();
  auto listing = h().start("pdf_annotate_list", {{"doc", doc}});
  auto added = h().start("pdf_annotate_add", {{"doc", doc}, {"page", 1}, {"spec", kSquare}});
  release.set_value();

  Answer add = added->wait();
  ASSERT_TRUE(add.ok()) << add.value.dump();
  Answer listed = listing->wait();
  ASSERT_TRUE(listed.ok()) << listed.value.dump();
  EXPECT_EQ(listed.value.size(), before + 1);
  EXPECT_EQ(listed.value, list(doc)) << "the listing answers the document as it stands after the edit";
}

// A listing read in turns gives what one reading of every page gives; an
// edit between two turns (an annotation added on a page already read) makes
// it start over on the new content, so that nothing of the content before
// the edit is mixed in.
TEST_F(ListingTurns, TurnsGiveTheWholeListingAndStartOverAfterAnEdit) {
  const uint32_t doc = open_long(3 * static_cast<int>(kAnnotationPagesPerTurn) + 5);
  auto turn = [&](AnnotationListing& listing) {
    return on_engine(h(), [&listing](EngineContext& ctx) { return list_annotations_turn(ctx, listing); });
  };

  AnnotationListing quiet;
  quiet.doc = doc;
  int turns = 0;
  for (;;) {
    auto done = turn(quiet);
    ASSERT_TRUE(done.has_value()) << done.error().code;
    ++turns;
    if (*done) break;
  }
  EXPECT_EQ(turns, 4);
  EXPECT_EQ(annotation_list_to_json(quiet.found), list(doc));

  AnnotationListing interrupted;
  interrupted.doc = doc;
  auto first = turn(interrupted);
  ASSERT_TRUE(first.has_value() && !*first);
  const std::string id = add(doc, kSquare, 0);
  ASSERT_FALSE(id.empty());
  for (;;) {
    auto done = turn(interrupted);
    ASSERT_TRUE(done.has_value()) << done.error().code;
    if (*done) break;
  }
  const Json after = list(doc);
  EXPECT_EQ(annotation_list_to_json(interrupted.found), after);
  EXPECT_EQ(ids(after).size(), 21u);
  EXPECT_EQ(ids(after)[1], id + "@0") << "the square added on the first page, after its own square";

  // A document closed between turns ends the listing with its error.
  ASSERT_TRUE(h().call("pdf_close", {{"doc", doc}}).ok());
  auto closed = turn(interrupted);
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().code, "DOCUMENT_NOT_FOUND");
}

}  // namespace
}  // namespace qv::test
