// An annotation or form edit of a file that reads as it stands reads only
// the objects it touches, not the whole model, and leaves the page tree's
// walk for damage to the first save: its update holds what it changed,
// which other readers read as the edit meant, right after the open as after
// a page edit of PDFium's.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <type_traits>

#include "pdf/annotate/add.h"
#include "pdf/annotate/delete.h"
#include "pdf/annotate/update.h"
#include "pdf/engine/commit.h"
#include "pdf/engine/context.h"
#include "pdf/engine/content.h"
#include "pdf/forms/fields.h"
#include "pdf/forms/set_value.h"
#include "pdf/pages/rotate.h"
#include "support/pdf_builder.h"
#include "support/pdf_fixture.h"
#include "support/test_support.h"

namespace qv {
namespace {

struct TouchedEdit : ::testing::Test {
  EngineContext ctx;
  test::TempDir dir;
  void SetUp() override {
    ctx.pdfium = pdfium::load_pdfium(std::nullopt);
    ASSERT_TRUE(ctx.pdfium) << ctx.pdfium.error();
  }
  // The bytes PDFium now reads, as a file.
  std::string handed(const Document& d) {
    const auto path = dir / "handed.pdf";
    test::write_file(path, d.pdf.source().join());
    return path.string();
  }
  std::string run(const std::string& command) { return test::run_command(command).output; }
  // A form after pages enough that an edit's update (a font subset for a
  // value's appearance among it) is a small share of the file, opened; the
  // id of its "First Name" field.
  std::pair<uint32_t, std::string> open_form_after_pages() {
    test::PdfSpec many;
    many.pages = 600;
    test::write_file(dir / "pages.pdf", test::make_pdf_bytes(many));
    const auto form = dir / "form.pdf";
    EXPECT_EQ(test::run_command("qpdf --empty --pages " + (dir / "pages.pdf").string() + " " +
                                test::real_fixture("libreoffice-form.pdf").string() + " -- " + form.string())
                  .status,
              0);
    auto opened = open_document(ctx, test::read_file(form), "/t/form.pdf", "form.pdf", std::nullopt);
    if (!opened) return {0, ""};
    auto fields = list_form_fields_job(ctx, opened->id);
    if (!fields) return {opened->id, ""};
    auto first = std::find_if(fields->begin(), fields->end(), [](const auto& f) { return f.name == "First Name"; });
    return {opened->id, first == fields->end() ? "" : first->id};
  }
};

// What add_annotation is given to add.
template <class R, class A, class B, class C, class D>
D added_annotation(R (*)(A, B, C, D));
using NewAnnotation = std::remove_cvref_t<decltype(added_annotation(&add_annotation))>;

NewAnnotation square() {
  NewAnnotation square;
  square.kind = AnnotationKind::square;
  square.rect = Area{100, 100, 80, 40};
  square.color = "#00ff00";
  return square;
}

TEST_F(TouchedEdit, AnAnnotationAddReadsOnlyWhatItTouches) {
  test::PdfSpec many;
  many.pages = 60;
  const auto bytes = test::make_pdf_bytes(many);
  auto opened = open_document(ctx, bytes, "/t/doc.pdf", "doc.pdf", std::nullopt);
  ASSERT_TRUE(opened);
  const uint32_t id = opened->id;
  Document& d = ctx.documents.at(id);
  const bool walk_pending = d.content->walk_pending;
  const std::string text = run("pdftotext " + handed(d) + " -");

  ASSERT_TRUE(add_annotation(ctx, id, 5, square()));
  // No whole model, no walk: the model of what the edit touched, which
  // holds the page and the new annotation (with its appearance).
  EXPECT_EQ(d.content->model, nullptr);
  ASSERT_NE(d.content->touched_model, nullptr);
  EXPECT_LE(d.content->touched_model->objects.size(), 4u);
  EXPECT_EQ(d.content->walk_pending, walk_pending);
  ASSERT_EQ(d.pdf.source().pieces().size(), 2u);
  EXPECT_LT(d.pdf.source().pieces().back()->size(), 2048u);
  const std::string file = handed(d);
  EXPECT_EQ(test::run_command("qpdf --check " + file + " >/dev/null").status, 0);
  // (mutool counts array items from 1.)
  EXPECT_EQ(run("mutool show " + file + " trailer/Root/Pages/Kids/6/Annots/1/Subtype"), "/Square\n");
  EXPECT_EQ(run("pdftotext " + file + " -"), text);

  // The next edit starts from that model, after a page edit of PDFium's
  // too (its update read into the model): each appends what it changed.
  ASSERT_TRUE(add_annotation(ctx, id, 7, square()));
  EXPECT_EQ(d.content->model, nullptr);
  ASSERT_TRUE(rotate_pages_job(ctx, id, {7}, 90));
  ASSERT_TRUE(add_annotation(ctx, id, 7, square()));
  EXPECT_EQ(d.content->model, nullptr);
  ASSERT_NE(d.content->touched_model, nullptr);
  ASSERT_EQ(d.pdf.source().pieces().size(), 5u);
  EXPECT_LT(d.pdf.source().pieces().back()->size(), 2048u);

  // Undone, the file is back as it was; the save walks the tree then.
  ASSERT_TRUE(apply_history_step(ctx, id, false).value());
  ASSERT_TRUE(apply_history_step(ctx, id, true).value());
  const auto saved = dir / "saved.pdf";
  ASSERT_TRUE(save_document(ctx, id, saved));
  EXPECT_FALSE(d.content->walk_pending);
  EXPECT_EQ(test::run_command("qpdf --check " + saved.string() + " >/dev/null").status, 0);
  EXPECT_EQ(run("mutool show " + saved.string() + " trailer/Root/Pages/Kids/8/Annots/2/Subtype"), "/Square\n");
  EXPECT_EQ(run("mutool show " + saved.string() + " trailer/Root/Pages/Kids/8/Rotate"), "90\n");
  EXPECT_EQ(run("pdftotext " + saved.string() + " -"), text);
}

// A file packed into object streams, as most large files come, gets a
// cross-reference stream in PDFium's update of a page edit, numbered past
// every object: the annotation added next takes a number past that one too,
// so the edit still appends only what it changed instead of reading the
// whole model.
TEST_F(TouchedEdit, AnAnnotationAddAfterAPageEditOfAPackedFile) {
  test::PdfSpec many;
  many.pages = 60;
  test::write_file(dir / "plain.pdf", test::make_pdf_bytes(many));
  const auto packed = dir / "packed.pdf";
  ASSERT_EQ(test::run_command("qpdf --object-streams=generate " + (dir / "plain.pdf").string() + " " + packed.string())
                .status,
            0);
  auto opened = open_document(ctx, test::read_file(packed), "/t/packed.pdf", "packed.pdf", std::nullopt);
  ASSERT_TRUE(opened);
  const uint32_t id = opened->id;
  Document& d = ctx.documents.at(id);
  const std::string text = run("pdftotext " + handed(d) + " -");

  ASSERT_TRUE(rotate_pages_job(ctx, id, {3}, 90));
  for (uint32_t page : {5u, 9u}) {
    ASSERT_TRUE(add_annotation(ctx, id, page, square()));
    EXPECT_EQ(d.content->model, nullptr) << "the whole model was read for the add on page " << page;
    ASSERT_NE(d.content->touched_model, nullptr);
    EXPECT_LT(d.pdf.source().pieces().back()->size(), 2048u);
    ASSERT_TRUE(rotate_pages_job(ctx, id, {page}, 90));
    // The page edit hands that model on: the next edit reads only its update.
    EXPECT_EQ(d.content->touched_base, d.history.undo.back().content->touched_model);
  }
  // PDFium's updates are not always well-formed for other readers; a save
  // writes the whole file, which is judged.
  const auto saved = dir / "saved.pdf";
  ASSERT_TRUE(save_document(ctx, id, saved));
  const std::string file = saved.string();
  EXPECT_EQ(test::run_command("qpdf --check " + file + " >/dev/null").status, 0);
  EXPECT_EQ(run("mutool show " + file + " trailer/Root/Pages/Kids/6/Annots/1/Subtype"), "/Square\n");
  EXPECT_EQ(run("mutool show " + file + " trailer/Root/Pages/Kids/10/Annots/1/Subtype"), "/Square\n");
  EXPECT_EQ(run("mutool show " + file + " trailer/Root/Pages/Kids/4/Rotate"), "90\n");
  EXPECT_EQ(run("mutool show " + file + " trailer/Root/Pages/Kids/10/Rotate"), "90\n");
  EXPECT_EQ(run("pdftotext " + file + " -"), text);
}

TEST_F(TouchedEdit, AFormSetReadsOnlyWhatItTouches) {
  const auto [id, field] = open_form_after_pages();
  ASSERT_FALSE(field.empty());
  Document& d = ctx.documents.at(id);
  FieldInput input;
  input.value = "Ada";
  ASSERT_TRUE(set_form_field_job(ctx, id, field, input));
  EXPECT_EQ(d.content->model, nullptr);
  ASSERT_NE(d.content->touched_model, nullptr);
  ASSERT_EQ(d.pdf.source().pieces().size(), 2u);
  const std::string file = handed(d);
  EXPECT_EQ(test::run_command("qpdf --check " + file + " >/dev/null").status, 0);
  const std::string number = field.substr(0, field.find(' '));
  EXPECT_NE(run("qpdf --show-object=" + number + " " + file).find("/V (Ada)"), std::string::npos);
}

// An update, a delete and a form fill each take away the appearance stream
// drawn before; that touches no page's size, so the sizes the document knows
// stand and PDFium is not asked every page's size again (thousands of page
// dictionaries loaded in a large file). Sizes planted that no page has show
// whether they were asked again; the edits' updates are judged by qpdf.
TEST_F(TouchedEdit, EditsThatTakeAnAppearanceAwayKeepThePagesSizes) {
  // Pages enough, as above, for the edits to take the road that reads only
  // what they touch.
  const auto [id, field] = open_form_after_pages();
  ASSERT_FALSE(field.empty());
  Document& d = ctx.documents.at(id);
  FieldInput input;
  input.value = "Ada";
  ASSERT_TRUE(set_form_field_job(ctx, id, field, input));  // draws the field's appearance of ours
  EXPECT_EQ(d.content->model, nullptr) << "the whole model was read for the first fill";
  auto added = add_annotation(ctx, id, 4, square());
  ASSERT_TRUE(added);
  EXPECT_EQ(d.content->model, nullptr) << "the whole model was read for the add";
  NewAnnotation moved = square();
  moved.rect = Area{120, 120, 80, 40};

  struct Case {
    const char* edit;
    std::function<bool()> run;
    std::string shows;  // in the object edited, as qpdf shows it
    std::string object;
  };
  const std::string annotation = added->id.substr(0, added->id.find(' '));
  const std::string field_number = field.substr(0, field.find(' '));
  const std::vector<Case> cases = {
      {"annotation update", [&] { return bool(update_annotation(ctx, id, added->id, moved)); }, "/Rect [ 120", annotation},
      {"form fill", [&] { input.value = "Grace"; return bool(set_form_field_job(ctx, id, field, input)); },
       "/V (Grace)", field_number},
      {"annotation delete", [&] { return bool(delete_annotations(ctx, id, {added->id})); }, "null", annotation},
  };
  const std::vector<PageSize> real = d.page_sizes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edit);
    d.page_sizes.assign(real.size(), PageSize{1, 1});
    ASSERT_TRUE(c.run());
    EXPECT_EQ(d.content->model, nullptr);
    EXPECT_EQ(d.page_sizes, std::vector<PageSize>(real.size(), PageSize{1, 1})) << "every page's size was read again";
    const std::string file = handed(d);
    EXPECT_EQ(test::run_command("qpdf --check " + file + " >/dev/null").status, 0);
    EXPECT_NE(run("qpdf --show-object=" + c.object + " " + file).find(c.shows), std::string::npos);
  }
  d.page_sizes = real;
}

}  // namespace
}  // namespace qv
