// The writer keeps numbers and generations, gives new objects the next free
// number, keeps unreferenced objects and writes streams as they are held.

#include <gtest/gtest.h>

#include "pdf/model/content.h"
#include "pdf/model/filters.h"
#include "pdf/model/helpers.h"
#include "pdf/model/model_io.h"
#include "pdf/model/serialize.h"
#include "support/pdf_fixture.h"
#include "support/test_support.h"

namespace qv::model {
namespace {

using test::pdf_from_objects;
using test::PdfObjectText;
using test::run_command;

// A failed read is recorded as a test failure and answered with an empty model, because gtest's
// ASSERT macros cannot be used in a function that returns a value.
ObjectModel load(const std::vector<uint8_t>& bytes) {
  auto model = load_object_model(bytes, std::nullopt);
  EXPECT_TRUE(model) << (model ? "" : model.error().message);
  return model ? std::move(*model) : ObjectModel();
}

// Writes the model and reads the bytes back, so that a test judges what survived in the file and
// not what the model in memory still holds.
ObjectModel reload(ObjectModel& model) {
  auto bytes = write_object_model(model);
  EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error().message);
  return bytes ? load(*bytes) : ObjectModel();
}

// Answers what qpdf prints, with its error output merged in, and not its exit status. Callers look
// for the phrase qpdf prints for a sound file, so a run that fails to start fails the test too.
std::string qpdf_check(const std::vector<uint8_t>& bytes) {
  test::TempDir dir;
  test::write_file(dir / "f.pdf", bytes);
  return run_command("qpdf --check '" + (dir / "f.pdf").string() + "' 2>&1").output;
}

TEST(Writer, KeepsNumbersGenerationsAndUnreferencedObjects) {
  ObjectModel model = load(pdf_from_objects(test::kSparseObjects, "/Root 1 0 R"));
  ASSERT_EQ(model.objects.size(), 5u);
  ObjectModel again = reload(model);
  std::vector<ObjectId> ids;
  for (const auto& [id, object] : again.objects) ids.push_back(id);
  // The gaps between the numbers stay and 7 keeps its generation 2: nothing is renumbered. Object
  // 12 is there although no other object refers to it.
  EXPECT_EQ(ids, (std::vector<ObjectId>{{1, 0}, {3, 0}, {7, 2}, {9, 0}, {12, 0}}));
  EXPECT_EQ(page_ids(again), (std::vector<ObjectId>{{7, 2}}));
  ASSERT_TRUE(again.get({12, 0})->as_string());
  EXPECT_EQ(again.get({12, 0})->as_string()->bytes, "nobody refers to me");
}

TEST(Writer, NewObjectsTakeTheNextFreeNumberWithGenerationZero) {
  ObjectModel model = load(pdf_from_objects(test::kSparseObjects, "/Root 1 0 R"));
  // The highest number in the file is 12, so the first new object gets 13. The unused numbers
  // below it, such as 2 and 4, are not handed out.
  EXPECT_EQ(model.add_object(Object::integer(5)), (ObjectId{13, 0}));
  EXPECT_EQ(model.add_object(Object::integer(6)), (ObjectId{14, 0}));
  ObjectModel again = reload(model);
  EXPECT_EQ(again.get({13, 0})->as_integer(), 5);
  EXPECT_EQ(again.get({14, 0})->as_integer(), 6);
  // The count goes on from what the file holds: with 14 the highest number read back, the next is
  // 15.
  EXPECT_EQ(again.add_object(Object()), (ObjectId{15, 0}));
}

TEST(Writer, StreamsAreWrittenAsHeldWithTheirRealLength) {
  // A zero byte, a byte above ASCII and a newline would each expose a writer or reader that treats
  // stream data as text.
  const std::vector<uint8_t> data = {'q', 0, 0xFF, '\n', 'Q'};
  const auto compressed = flate_encode(data);
  ObjectModel model = load(pdf_from_objects(test::kSparseObjects, "/Root 1 0 R"));
  Stream stream;
  stream.dict.set("Length", Object::integer(999));  // a wrong length is corrected
  stream.dict.set("Filter", Object::name("FlateDecode"));
  stream.content = compressed;
  ObjectId id = model.add_object(Object(std::move(stream)));
  ObjectModel again = reload(model);
  const Stream* read = again.get(id)->as_stream();
  ASSERT_NE(read, nullptr);
  // The content is compared in its encoded form: neither writing nor reading may decode it or
  // deflate it again. Only the last check undoes the filter.
  EXPECT_EQ(read->content, compressed);
  EXPECT_EQ(read->dict.get("Length")->as_integer(), static_cast<int64_t>(compressed.size()));
  EXPECT_EQ(decoded_stream_content(*read), data);
}

// Reals a file wrote are written back digit for digit, in objects and in
// content streams; values the program makes get the shortest f32 text.
TEST(Writer, RealsKeepTheTextTheyWereReadFrom) {
  // The array holds spellings that a number alone could not give back: more digits than an f32
  // carries, a leading plus sign, no digit before the point and none after it.
  ObjectModel model = load(pdf_from_objects(
      {{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
       {2, 0, "<< /Type /Pages /Kids [] /Count 0 /Box [0 -0.5 771.688 600.123456789 +.25 12.] >>"}},
      "/Root 1 0 R"));
  // The nearest f32 to 771.688 is about 771.687988, which five decimals would show as 771.68799.
  // The shortest text that still reads back as the same f32 is 771.688.
  model.get_mut({2, 0})->as_dict()->set("Made", Object::real(771.688f));
  const std::string text = test::to_text(*write_pdf(model));
  EXPECT_NE(text.find("[0 -0.5 771.688 600.123456789 +.25 12.]"), std::string::npos) << text;
  EXPECT_NE(text.find("/Made 771.688"), std::string::npos);
  EXPECT_EQ(text.find("771.68799"), std::string::npos);
  auto content = parse_content(std::string_view("0.123456789 0 0 1 -.5 3.25 cm"));
  ASSERT_TRUE(content);
  const auto encoded = encode_content(*content);
  EXPECT_EQ(std::string(encoded.begin(), encoded.end()), "0.123456789 0 0 1 -.5 3.25 cm\n");
}

TEST(Writer, ValuesSurviveTheirTextForm) {
  ObjectModel model = load(pdf_from_objects(test::kSparseObjects, "/Root 1 0 R"));
  Dictionary dict;
  // This is -(2^53 + 1), which a double cannot hold: an integer that passed through floating point
  // on the way would come back changed by one.
  dict.set("Int", Object::integer(-9007199254740993));
  dict.set("Real", Object::real(0.1f));
  // PDF numbers have no exponent form, so this value and the next, which is close to the largest
  // f32, must be written out as plain decimals.
  dict.set("Small", Object::real(1e-7f));
  dict.set("Big", Object::real(3.4e38f));
  // The space, the number sign and the delimiters would end or alter a name if written raw, so
  // keys and name values must both be escaped.
  dict.set("Name With#Specials/()", Object::name("a b#c\x01\xff"));
  // The length is given because the text contains a zero byte, at which a plain C string would
  // end. The carriage return needs an escape, since a reader takes a raw line ending inside a
  // literal string as a single newline.
  dict.set("Literal", Object::string(std::string("(paren) \\ back\r\nline\x00\xff", 22), StringForm::literal));
  dict.set("Hex", Object::string(std::string("\x00\x01\xfe", 3), StringForm::hex));
  dict.set("Empty", Object::string(""));
  dict.set("Bool", Object::boolean(false));
  dict.set("Ref", Object::reference(3));
  dict.set("Array", Object(Array{{Object::integer(1), Object(Array{}), Object(Dictionary{})}}));
  // Neighbours of different kinds, so that a space left out wrongly would run two values together,
  // as with the 2 and the reference that follows it.
  dict.set("Names", Object(Array{{Object::name("a"), Object::name("b"), Object::integer(2), Object::reference(3),
                                  Object::integer(4), Object::boolean(true), Object::string("s")}}));
  ObjectId id = model.add_object(Object(dict));
  // Packed files, and files written to be small, leave out the spaces that
  // delimiters make unneeded: the values read back the same.
  const WriteOptions ways[] = {{}, {.compact = true}, {.object_streams = true}};
  for (const WriteOptions& way : ways) {
    const bool small = way.object_streams || way.compact;  // no "/Type /Catalog" to be seen
    auto bytes = write_pdf(model, way);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_NE(qpdf_check(*bytes).find("No syntax or stream encoding errors"), std::string::npos) << small;
    const std::string text(bytes->begin(), bytes->end());
    // Both sides are truth values: the spaced text must be present in the plain file and absent
    // from the other two, so an option without effect fails here.
    EXPECT_EQ(text.find("/Type /Catalog") == std::string::npos, small) << text.substr(0, 300);
    ObjectModel again = load(*bytes);
    const Dictionary* read = again.get(id)->as_dict();
    ASSERT_NE(read, nullptr);
    for (const auto& [key, value] : dict) {
      const Object* got = read->get(key);
      ASSERT_NE(got, nullptr) << key;
      EXPECT_TRUE(*got == value) << key << " small " << small;
    }
  }
}

// The same dictionary is written both ways. A space goes where a delimiter such as a slash,
// bracket or parenthesis follows, but stays between two regular tokens: "/b 1" and "/K null" keep
// theirs, while "true<<" needs none.
TEST(Writer, CompactTextLeavesOutOnlySpacesThatDelimitersMakeUnneeded) {
  SerializeContext compact;
  compact.compact = true;
  Dictionary dict;
  dict.set("Type", Object::name("Page"));
  dict.set("Kids", Object(Array{{Object::reference(3), Object::reference(4)}}));
  dict.set("N", Object::integer(5));
  dict.set("S", Object::string("x"));
  dict.set("A", Object(Array{{Object::name("a"), Object::name("b"), Object::integer(1), Object::real(2.5f),
                              Object::boolean(true), Object(Dictionary{{"K", Object()}})}}));
  struct Case {
    bool compact;
    const char* text;
  };
  const Case cases[] = {
      {false, "<</Type /Page /Kids [3 0 R 4 0 R] /N 5 /S (x) /A [/a /b 1 2.5 true <</K null>>]>>"},
      {true, "<</Type/Page/Kids[3 0 R 4 0 R]/N 5/S(x)/A[/a/b 1 2.5 true<</K null>>]>>"},
  };
  for (const Case& c : cases) {
    ByteBuffer out;
    append_dictionary(out, dict, c.compact ? compact : SerializeContext{});
    EXPECT_EQ(std::string(out.begin(), out.end()), c.text);
  }
}

// PDF allows a stream only as an indirect object. The writer therefore gives the one set directly
// in the page a number above the highest in use, 12, and leaves a reference in its place.
TEST(Writer, AStreamInsideAnotherObjectGetsAnObjectOfItsOwn) {
  ObjectModel model = load(pdf_from_objects(test::kSparseObjects, "/Root 1 0 R"));
  Stream inner;
  inner.content = {'1', ' ', '0', ' ', 'm'};
  model.get_mut({7, 2})->as_dict()->set("Thumb", Object(inner));
  ObjectModel again = reload(model);
  const Object* thumb = again.get({7, 2})->as_dict()->get("Thumb");
  ASSERT_NE(thumb, nullptr);
  ASSERT_TRUE(thumb->as_reference());
  EXPECT_GT(thumb->as_reference()->number, 12u);
  ASSERT_TRUE(again.get(*thumb->as_reference())->as_stream());
  EXPECT_EQ(again.get(*thumb->as_reference())->as_stream()->content, inner.content);
}

TEST(Writer, RefusesNumbersItCannotWrite) {
  ObjectModel model;
  // Number 0 heads the free list of a cross-reference table, so no object can bear it.
  model.objects.emplace(ObjectId{0, 0}, Object());
  EXPECT_EQ(write_object_model(model).error().code, "PDF_REWRITE_FAILED");
  model.objects.clear();
  // The model keys objects by number and generation and so holds both of these, but a
  // cross-reference table has one entry for each number.
  model.objects.emplace(ObjectId{5, 0}, Object());
  model.objects.emplace(ObjectId{5, 1}, Object());
  EXPECT_EQ(write_object_model(model).error().message, "object number 5 is used twice");
  model.objects.clear();
  model.objects.emplace(ObjectId{9'000'000, 0}, Object());
  EXPECT_FALSE(write_pdf(model));
}

TEST(Writer, ClassicTableIsWellFormed) {
  ObjectModel model = load(pdf_from_objects(test::kSparseObjects, "/Root 1 0 R"));
  auto bytes = write_object_model(model);
  ASSERT_TRUE(bytes);
  const std::string text = test::to_text(*bytes);
  EXPECT_TRUE(text.starts_with("%PDF-1.7\n%"));
  // One section covers 0 to 12, gaps included. The entry of object 0 gives the next free number,
  // here 2, the first gap, and bears generation 65535. The space before the newline makes up the
  // fixed 20 bytes of an entry.
  EXPECT_NE(text.find("\nxref\n0 13\n0000000002 65535 f \n"), std::string::npos);
  // Size is the highest number plus one, not the count of objects, which is five.
  EXPECT_NE(text.find("trailer\n<</Size 13 /Root 1 0 R>>"), std::string::npos);
  EXPECT_TRUE(text.ends_with("%%EOF\n"));
  EXPECT_NE(qpdf_check(*bytes).find("No syntax or stream encoding errors"), std::string::npos) << qpdf_check(*bytes);
}

TEST(NewModel, IsEmptyVersion17AndWrittenWithACrossReferenceStream) {
  ObjectModel model = new_pdf_object_model();
  EXPECT_TRUE(model.objects.empty());
  EXPECT_TRUE(model.trailer.empty());
  EXPECT_EQ(model.version, "1.7");
  EXPECT_FALSE(model.security);

  // Catalog and page tree are first added as nulls to claim their numbers: the page must name its
  // parent before the parent can list the page. Both are filled in by set_object below.
  const ObjectId catalog = model.add_object(Object());
  EXPECT_EQ(catalog, (ObjectId{1, 0}));
  const ObjectId pages = model.add_object(Object());
  const ObjectId font = model.add_object(Object(Dictionary{
      {"Type", Object::name("Font")}, {"Subtype", Object::name("Type1")}, {"BaseFont", Object::name("Helvetica")}}));
  Stream content;
  const std::string text = "BT /F1 20 Tf 10 50 Td (Hello xref stream) Tj ET";
  content.content.assign(text.begin(), text.end());
  const ObjectId content_id = model.add_object(Object(std::move(content)));
  const ObjectId page = model.add_object(Object(Dictionary{
      {"Type", Object::name("Page")},
      {"Parent", Object(pages)},
      {"MediaBox", Object(Array{{Object::integer(0), Object::integer(0), Object::integer(300), Object::integer(100)}})},
      {"Resources", Object(Dictionary{{"Font", Object(Dictionary{{"F1", Object(font)}})}})},
      {"Contents", Object(content_id)}}));
  model.set_object(pages, Object(Dictionary{
                              {"Type", Object::name("Pages")}, {"Kids", Object(Array{{Object(page)}})}, {"Count", Object::integer(1)}}));
  model.set_object(catalog, Object(Dictionary{{"Type", Object::name("Catalog")}, {"Pages", Object(pages)}}));
  model.trailer.set("Root", Object(catalog));

  auto bytes = write_object_model(model);
  ASSERT_TRUE(bytes);
  const std::string written = test::to_text(*bytes);
  EXPECT_TRUE(written.starts_with("%PDF-1.7\n"));
  // The newline in front matters: "startxref" also ends in "xref" and a newline, and would match
  // without it.
  EXPECT_EQ(written.find("\nxref\n"), std::string::npos);
  EXPECT_NE(written.find("/Type /XRef"), std::string::npos);
  // A cross-reference stream does not imply packing: the objects themselves are still written one
  // by one, outside object streams.
  EXPECT_EQ(written.find("/ObjStm"), std::string::npos);
  EXPECT_NE(qpdf_check(*bytes).find("No syntax or stream encoding errors"), std::string::npos) << qpdf_check(*bytes);

  test::TempDir dir;
  test::write_file(dir / "new.pdf", *bytes);
  EXPECT_NE(run_command("pdftotext '" + (dir / "new.pdf").string() + "' -").output.find("Hello xref stream"),
            std::string::npos);
  ObjectModel again = load(*bytes);
  EXPECT_EQ(again.objects.size(), 5u);  // the cross-reference stream is not an object of the document
  EXPECT_EQ(page_ids(again), (std::vector<ObjectId>{page}));
}

}  // namespace
}  // namespace qv::model
