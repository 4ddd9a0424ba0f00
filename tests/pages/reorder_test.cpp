// Reordering pages by rewriting the page tree in the object model.

#include <gtest/gtest.h>

#include "pdf/geometry/page_box.h"
#include "pdf/model/helpers.h"
#include "pdf/model/model_io.h"
#include "pdf/pages/reorder.h"
#include "pages/nested_pages.h"
#include "support/pdf_fixture.h"
#include "support/pdfium_probe.h"
#include "support/test_support.h"

namespace qv::pages {
namespace {

using model::Object;
using model::ObjectId;
using model::ObjectModel;
using test::run_command;

// ASSERT macros cannot be used in a function that returns a value, so a failed load is recorded
// with EXPECT and the caller gets an empty model.
ObjectModel load(const std::vector<uint8_t>& bytes, const std::optional<std::string>& password = std::nullopt) {
  auto model = model::load_object_model(bytes, password);
  EXPECT_TRUE(model) << (model ? "" : model.error().message);
  return model ? std::move(*model) : ObjectModel();
}

// Widening char by char is enough because the text is ASCII. Numbers start at 1, so the page at
// index 0 is "Page 1".
std::u16string label(int n) {
  std::string text = "Page " + std::to_string(n);
  return std::u16string(text.begin(), text.end());
}

test::PdfiumView pdfium(const std::vector<uint8_t>& bytes, const std::optional<std::string>& password = std::nullopt) {
  auto view = test::pdfium_view(bytes, password);
  EXPECT_TRUE(view);
  return view ? std::move(*view) : test::PdfiumView();
}

TEST(PageOrder, OnlyPermutationsPass) {
  EXPECT_TRUE(check_page_order({1, 0}, 2));
  EXPECT_TRUE(check_page_order({2, 0, 1}, 3));
  EXPECT_TRUE(check_page_order({}, 0));
  // Against three pages, in turn: a duplicate, one entry too few, an index past the last page (2),
  // and one entry too many.
  for (const std::vector<uint32_t>& bad : {std::vector<uint32_t>{0, 0, 2}, {0, 1}, {0, 1, 3}, {0, 1, 2, 3}}) {
    auto checked = check_page_order(bad, 3);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().code, "INVALID_ORDER");
    EXPECT_EQ(checked.error().message, "INVALID_ORDER");
  }
  EXPECT_TRUE(is_identity_order({0, 1, 2}));
  EXPECT_FALSE(is_identity_order({1, 0}));
}

TEST(Reorder, NestedTreeBecomesFlatAndPagesKeepWhatTheyInherited) {
  const auto original = test::nested_pages_document();
  ObjectModel model = load(original);
  const auto before = model::page_ids(model);
  // Page ids come in reading order, not by object number; the indices in the order below point
  // into this list.
  ASSERT_EQ(before, (std::vector<ObjectId>{{10, 0}, {4, 0}, {6, 0}, {7, 0}, {11, 0}}));
  std::vector<PageBox> boxes;
  // Taken before the reorder, which changes the model in place, so that inherited values are still
  // resolved through the old inner nodes.
  for (ObjectId id : before) boxes.push_back(page_box(model, id));
  EXPECT_EQ(boxes[1].rotation, 90);
  EXPECT_EQ(boxes[2].rotation, 270);
  EXPECT_EQ(boxes[3].rotation, 0);

  // Each entry is the old index of the page that ends up at that position: objects 11, 6, 10, 7, 4
  // from the original 10, 4, 6, 7, 11.
  const std::vector<uint32_t> order = {4, 2, 0, 3, 1};
  ASSERT_TRUE(reorder_page_tree(model, order));
  auto written = model::write_object_model(model);
  ASSERT_TRUE(written);
  // Checks run on the written bytes loaded again, so they cover the writer as well as the change
  // in memory.
  ObjectModel again = load(*written);

  const auto after = model::page_ids(again);
  ASSERT_EQ(after.size(), 5u);
  for (size_t i = 0; i < order.size(); ++i) {
    // Pages keep their object ids when they move, so references to a page still lead to the same
    // one.
    EXPECT_EQ(after[i], before[order[i]]);
    EXPECT_EQ(page_box(again, after[i]), boxes[order[i]]) << i;
    const model::Dictionary& page = *again.get(after[i])->as_dict();
    // Every page hangs directly from the root, object 2. What it used to inherit through inner
    // nodes must now be reachable without them, which the box comparison above checks.
    EXPECT_EQ(*page.get("Parent"), Object::reference(2));
    EXPECT_TRUE(page.has("Resources"));
    EXPECT_EQ(*page.get("Resources"), *again.get({2, 0})->as_dict()->get("Resources"));
  }
  const model::Dictionary& root = *again.get({2, 0})->as_dict();
  EXPECT_FALSE(root.has("Parent"));
  EXPECT_EQ(*root.get("Count"), Object::integer(5));
  // The old intermediate nodes stay, unreferenced.
  EXPECT_TRUE(again.get({3, 0}));
  EXPECT_TRUE(again.get({5, 0}));
  // A page's own /Rotate is kept.
  EXPECT_EQ(*again.get({7, 0})->as_dict()->get("Rotate"), Object::integer(0));

  // PDFium sees the new order with the same text, sizes and rotations.
  const test::PdfiumView a = pdfium(original);
  const test::PdfiumView b = pdfium(*written);
  ASSERT_EQ(a.pages, 5);
  ASSERT_EQ(b.pages, 5);
  for (size_t i = 0; i < order.size(); ++i) {
    // The label carries the page's original number: order[0] is 4, so the first page now reads
    // "Page 5".
    EXPECT_EQ(b.text[i], label(static_cast<int>(order[i]) + 1)) << i;
    EXPECT_EQ(b.sizes[i], a.sizes[order[i]]) << i;
    EXPECT_EQ(b.rotations[i], a.rotations[order[i]]) << i;
  }
  // PDFium counts rotation in quarter turns, so 1 and 3 match the 90 and 270 degrees read from the
  // model above.
  EXPECT_EQ(a.rotations, (std::vector<int>{0, 1, 3, 0, 0}));
}

TEST(Reorder, EncryptedDocumentStaysEncrypted) {
  test::TempDir dir;
  test::write_file(dir / "plain.pdf", test::nested_pages_document());
  auto made = run_command("qpdf --encrypt user owner 256 -- '" + (dir / "plain.pdf").string() + "' '" +
                          (dir / "enc.pdf").string() + "' 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;
  ObjectModel model = load(test::read_file(dir / "enc.pdf"), std::string("user"));
  // Shows that the input really was encrypted; with a plain model the checks after writing would
  // prove nothing about keeping encryption.
  ASSERT_TRUE(model.security);
  ASSERT_TRUE(reorder_page_tree(model, {1, 0, 2, 3, 4}));
  auto written = model::write_object_model(model);
  ASSERT_TRUE(written);
  // Loading without a password has to fail, which shows that the writer encrypted its output
  // again. The same user password then opens it in PDFium.
  EXPECT_FALSE(model::load_object_model(*written, std::nullopt));
  const test::PdfiumView view = pdfium(*written, std::string("user"));
  ASSERT_EQ(view.pages, 5);
  EXPECT_EQ(view.text[0], label(2));
  EXPECT_EQ(view.text[1], label(1));
  EXPECT_EQ(view.text[2], label(3));
}

TEST(Reorder, RefusesWhatItCannotDo) {
  ObjectModel model = load(test::nested_pages_document());
  // Three entries for a document of five pages: a wrong order gets INVALID_ORDER, while the broken
  // page trees below get PDF_REWRITE_FAILED.
  EXPECT_EQ(reorder_page_tree(model, {0, 1, 2}).error().code, "INVALID_ORDER");

  ObjectModel no_reference = load(test::nested_pages_document());
  no_reference.get_mut({1, 0})->as_dict()->set("Pages", Object(model::Dictionary{}));
  auto refused = reorder_page_tree(no_reference, {});
  // With a direct /Pages the page list is empty, so an empty order passes
  // the count and the root check fails.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "PDF_REWRITE_FAILED");
  EXPECT_EQ(refused.error().message, "invalid object type: expected Reference, found Dictionary");

  ObjectModel missing_page = load(test::nested_pages_document());
  missing_page.objects.erase({6, 0});  // a missing kid still counts as a page
  // All five entries are needed to pass the order check, so that the failure comes from looking up
  // the erased page.
  auto failed = reorder_page_tree(missing_page, {0, 1, 2, 3, 4});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "PDF_REWRITE_FAILED");
  EXPECT_EQ(failed.error().message, "object 6 0 not found");
}

}  // namespace
}  // namespace qv::pages
