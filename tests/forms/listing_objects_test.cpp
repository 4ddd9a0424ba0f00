// The annotation, form and stamp listings read a few objects of a file (the
// page tree, the pages' /Annots and content dictionaries, the form's field
// tree), not its whole model: what they list from those is what they list
// from the whole model, what pages draw is never read, and a file that does
// not read exactly as its cross-reference says is left to the whole model.

#include <gtest/gtest.h>

#include "base/json.h"
#include "forms/form_fixture.h"
#include "pdf/annotate/read.h"
#include "support/annotation_lists.h"
#include "pdf/engine/content.h"
#include "pdf/engine/context.h"
#include "pdf/engine/document.h"
#include "pdf/forms/fields.h"
#include "pdf/model/helpers.h"
#include "pdf/model/lazy_file.h"
#include "pdf/model/model_io.h"
#include "pdf/pdfium/library.h"

namespace qv {
namespace {

using test::FormSpec;
using test::kState;

// Two pages: fields of every kind the listing reads through references (an
// indirect value, an option list of indirect pairs, check box states), and
// annotations whose entries are indirect (an ink list, colours, an
// appearance), beside a link and a pop-up the listing passes over.
FormSpec listed_file() {
  FormSpec spec;
  spec.objects = {
      kState,                                                                                 // 1
      "(typed \\(value\\))",                                                                  // 2
      "[(a) (Apple)]",                                                                        // 3
      "[{obj:3} [(b) (Banana)]]",                                                             // 4
      "<< /FT /Tx /T (name) /V {obj:2} /Subtype /Widget /Rect [10 10 110 30] /P {page:0} >>",  // 5
      "<< /FT /Ch /Ff 131072 /T (fruit) /Opt {obj:4} /V (b) /Subtype /Widget /Rect [10 40 110 60] >>",  // 6
      "<< /FT /Btn /T (agree) /V /Yes /AS /Yes /Subtype /Widget /Rect [10 70 30 90] " + test::states("Yes") +
          " >>",                                                                               // 7
      "[[10 10 20 20 30 10]]",                                                                // 8
      "[1 0 0]",                                                                              // 9
      "<< /Type /Annot /Subtype /Ink /Rect [0 0 40 40] /InkList {obj:8} /C {obj:9} /T (me) >>",  // 10
      "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /URI /URI (https://example.org) >> >>",  // 11
      "<< /Type /Annot /Subtype /Text /Rect [50 50 60 60] /Contents (a note) /Popup {obj:13} "
      "/AP << /N {obj:1} >> >>",                                                              // 12
      "<< /Type /Annot /Subtype /Popup /Rect [60 60 160 120] /Parent {obj:12} >>",              // 13
  };
  spec.pages = {{5, 6, 10, 11}, {7, 12, 13}};
  spec.fields = std::vector<int>{5, 6, 7};
  spec.rotate = {0, 90};
  spec.page_content = "BT /F1 12 Tf 72 720 Td (text) Tj ET";
  return spec;
}

// The file with its objects packed in object streams, written by our writer.
std::vector<uint8_t> packed(const std::vector<uint8_t>& bytes) {
  auto model = model::read_pdf(bytes, std::nullopt);
  EXPECT_TRUE(model);
  model::WriteOptions options;
  options.object_streams = true;
  auto written = model::write_pdf(*model, options);
  EXPECT_TRUE(written);
  return written ? *written : std::vector<uint8_t>();
}

Json annotations_of(const model::ObjectModel& m) { return annotation_list_to_json(read_document_annotations(m)); }
Json fields_of(const model::ObjectModel& m) { return form_field_list_to_json(list_form_fields(m)); }

TEST(ListingObjects, ListAsTheWholeModelDoesAndReadNothingPagesDrawWith) {
  const std::vector<uint8_t> plain = test::form_pdf(listed_file());
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {{"cross-reference table", plain}, {"object streams", packed(plain)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model::ObjectModel whole = test::model_of(c.bytes);
    const std::optional<model::ObjectModel> few = model::read_listing_objects(c.bytes);
    ASSERT_TRUE(few);
    EXPECT_EQ(annotations_of(*few), annotations_of(whole));
    EXPECT_EQ(fields_of(*few), fields_of(whole));
    EXPECT_EQ(annotations_of(*few).size(), 2u);  // the ink and the note
    EXPECT_EQ(fields_of(*few).size(), 3u);
    // The pages' content streams are read with their dictionaries alone
    // (the stamp listing's marks), and the font they draw with not at all.
    for (model::ObjectId page : model::page_ids(whole)) {
      auto contents = model::page_content_ids(whole, page);
      ASSERT_TRUE(contents);
      for (model::ObjectId id : *contents) {
        const model::Object* stream = few->get(id);
        ASSERT_TRUE(stream && stream->as_stream()) << id.number;
        EXPECT_TRUE(stream->as_stream()->content.empty());
        EXPECT_FALSE(whole.get(id)->as_stream()->content.empty());
      }
    }
    EXPECT_FALSE(few->objects.count(model::ObjectId{1, 0}));  // the font
  }
}

TEST(ListingObjects, LeaveFilesThatDoNotReadAsTheyStandToTheWholeModel) {
  const std::vector<uint8_t> plain = test::form_pdf(listed_file());
  const std::string text = test::to_text(plain);
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string out = text;
    const size_t at = out.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) out.replace(at, from.size(), to);
    return test::to_bytes(out);
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      // Every offset after it two bytes off.
      {"objects moved", replaced("(typed", "  (typed")},
      {"an object under another number", replaced("5 0 obj", "55 0 obj")},
      {"a /Length past the stream's end", replaced("<< /Length 0 >>\nstream", "<< /Length 9 >>\nstream")},
      {"no cross-reference", replaced("startxref", "startxrex")},
      {"an encryption dictionary", replaced("/Root", "/Encrypt << /Filter /Standard >> /Root")},
      {"the end cut off", std::vector<uint8_t>(plain.begin(), plain.begin() + static_cast<long>(plain.size() / 2))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(model::read_listing_objects(c.bytes));
  }
}

TEST(ListingObjects, DamagedBytesAnswerWithoutReadingAstray) {
  // Every cut of the file, and every byte of it changed, in both forms:
  // each is read or refused, never read past its end.
  const std::vector<uint8_t> plain = test::form_pdf(listed_file());
  for (const std::vector<uint8_t>& bytes : {plain, packed(plain)}) {
    for (size_t cut = 0; cut < bytes.size(); cut += 7) {
      (void)model::read_listing_objects(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(cut)));
    }
    std::vector<uint8_t> changed = bytes;
    for (size_t at = 0; at < changed.size(); at += 3) {
      const uint8_t was = changed[at];
      for (uint8_t to : {uint8_t('0'), uint8_t('9'), uint8_t('<'), uint8_t('['), uint8_t(0xFF)}) {
        changed[at] = to;
        (void)model::read_listing_objects(changed);
      }
      changed[at] = was;
    }
  }
}

struct ListingView : ::testing::Test {
  EngineContext ctx;
  void SetUp() override {
    ctx.pdfium = pdfium::load_pdfium(std::nullopt);
    ASSERT_TRUE(ctx.pdfium) << ctx.pdfium.error();
  }
};

TEST_F(ListingView, AFirstListingKeepsTheObjectsItReadNotAModel) {
  const std::vector<uint8_t> bytes = packed(test::form_pdf(listed_file()));
  auto opened = open_document(ctx, bytes, "/t/form.pdf", "form.pdf", std::nullopt);
  ASSERT_TRUE(opened);
  Document& d = ctx.documents.at(opened->id);
  auto annotations = list_annotations(ctx, opened->id);
  auto fields = list_form_fields_job(ctx, opened->id);
  ASSERT_TRUE(annotations && fields);
  EXPECT_EQ(d.content->model, nullptr);
  ASSERT_NE(d.content->listing_objects, nullptr);
  EXPECT_LT(d.content->listing_objects->objects.size(), test::model_of(bytes).objects.size());
  // The same lists as the model gives, once a model is held.
  ASSERT_TRUE(content_model(ctx, opened->id, "PDF_PARSE_FAILED"));
  EXPECT_EQ(annotation_list_to_json(*list_annotations(ctx, opened->id)), annotation_list_to_json(*annotations));
  EXPECT_EQ(form_field_list_to_json(*list_form_fields_job(ctx, opened->id)), form_field_list_to_json(*fields));
}

}  // namespace
}  // namespace qv
