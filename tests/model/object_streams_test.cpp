// Writing with object streams, the cross-reference form kept from the source,
// and pruning what the trailer no longer reaches.

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include "pdf/model/filters.h"
#include "pdf/model/helpers.h"
#include "pdf/model/repair.h"
#include "pdf/model/model_io.h"
#include "pdf/model/prune.h"
#include "support/pdf_fixture.h"
#include "support/test_support.h"

namespace qv::model {
namespace {

// A catalog listing object 5 as /Extra, a page tree with one page and its
// content stream: objects 1 to 4.
std::vector<test::PdfObjectText> one_page_objects() {
  // The catalog already names object 5, so each caller adds it. /Length 8 counts the trailing
  // space of the content but not the line break before endstream.
  return {
      {1, 0, "<< /Type /Catalog /Pages 2 0 R /Extra 5 0 R >>"},
      {2, 0, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {3, 0, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>"},
      {4, 0, "<< /Length 8 >>\nstream\n0 0 m S \nendstream"},
  };
}

// One page and `extra` small dictionaries that the catalog lists.
ObjectModel model_with(int extra, const std::string& version = "1.4") {
  // The model comes out with 5 + extra objects, numbered without a gap: the four of the page, the
  // list as 5, and the dictionaries from 6 on, where object n holds /N n - 6.
  std::vector<test::PdfObjectText> objects = one_page_objects();
  std::string list = "[";
  for (int i = 0; i < extra; ++i) list += std::to_string(6 + i) + " 0 R ";
  // With extra at 0 this is an empty array, so /Extra still resolves.
  objects.push_back({5, 0, list + "]"});
  for (int i = 0; i < extra; ++i) objects.push_back({uint32_t(6 + i), 0, "<< /N " + std::to_string(i) + " >>"});
  auto model = load_object_model(test::pdf_from_objects(objects, "/Root 1 0 R", version), std::nullopt);
  EXPECT_TRUE(model);
  return std::move(*model);
}

// QPDF reads from the caller's memory without copying it, so the view keeps the bytes beside the
// reader for as long as it is used. Moving the view leaves both heap blocks where they are, and
// the reader's pointer stays good.
struct QpdfView {
  std::unique_ptr<QPDF> q = std::make_unique<QPDF>();
  std::vector<uint8_t> bytes;
};

QpdfView read_back(std::vector<uint8_t> bytes) {
  QpdfView v;
  // The bytes go into the view before QPDF is given their address; a pointer into a buffer that
  // dies with this call would dangle.
  v.bytes = std::move(bytes);
  v.q->processMemoryFile("out", reinterpret_cast<const char*>(v.bytes.data()), v.bytes.size());
  return v;
}

TEST(ObjectStreams, PacksInHundredsNumberedOnFromTheHighest) {
  ObjectModel model = model_with(245);  // 250 objects fit a stream: 1, 2, 3, 5 and 6..250, the stream 4 does not
  ASSERT_EQ(model.objects.size(), 250u);
  auto bytes = write_pdf(model, WriteOptions{true});
  ASSERT_TRUE(bytes) << bytes.error();
  QpdfView v = read_back(*bytes);
  // The model says 1.4; object streams came with PDF 1.5, so the writer raises the version.
  EXPECT_EQ(v.q->getPDFVersion(), "1.5");
  std::map<int, int> per_stream;
  int top = 0;
  for (const auto& [og, entry] : v.q->getXRefTable()) {
    // Type 2 entries name an object stream and a place in it, type 1 entries a byte offset in the
    // file; free entries count in neither sum.
    if (entry.getType() == 2) {
      ++per_stream[entry.getObjStreamNumber()];
    } else if (entry.getType() == 1) {
      ++top;
    }
  }
  // The 249 objects that can be packed fill two streams of 100 and leave 49 for the third. The
  // streams take the numbers right after 250, the highest in the model.
  EXPECT_EQ(per_stream, (std::map<int, int>{{251, 100}, {252, 100}, {253, 49}}));
  EXPECT_EQ(top, 1 + 3 + 1);  // the content stream, three object streams, the cross-reference stream
  EXPECT_TRUE(v.q->getTrailer().getKey("/Type").isNameAndEquals("/XRef"));
  // /Size is one more than the highest number, and the cross-reference stream itself is 254.
  EXPECT_EQ(v.q->getTrailer().getKey("/Size").getIntValue(), 255);
  EXPECT_EQ(v.q->getObjectByID(254, 0).getDict().getKey("/Type").getName(), "/XRef");

  test::TempDir dir;
  test::write_file(dir / "p.pdf", *bytes);
  auto check = test::run_command("qpdf --check '" + (dir / "p.pdf").string() + "' 2>&1");
  EXPECT_EQ(check.status, 0) << check.output;

  auto again = load_object_model(*bytes, std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->objects.size(), 250u);
  // Object 100 carries /N 100 - 6 = 94, which shows that packing did not shift numbers against
  // contents.
  EXPECT_EQ(again->get({100, 0})->as_dict()->get("N")->as_integer(), 94);
  EXPECT_EQ(again->xref_form, XrefForm::stream);
}

// Within a window of a thousand objects, those of one shape stand together
// in the object streams (numbers and places as the cross-reference gives
// them, the objects read back unchanged); a quick write keeps number order.
TEST(ObjectStreams, ObjectsOfOneShapeArePackedTogether) {
  // One page, then links and their actions alternating, listed by object 5.
  std::vector<test::PdfObjectText> objects = one_page_objects();
  std::string list = "[";
  // Even numbers from 6 to 204 are links and the odd number after each is its action, 100 of each
  // kind, so in number order the two shapes alternate at every step.
  for (uint32_t n = 6; n < 206; n += 2) {
    list += std::to_string(n) + " 0 R ";
    objects.push_back({n, 0, "<< /Type /Annot /Subtype /Link /Rect [0 " + std::to_string(n) + " 9 9] /A " +
                                 std::to_string(n + 1) + " 0 R >>"});
    objects.push_back({n + 1, 0, "<< /S /URI /URI (https://example.org/" + std::to_string(n) + ") >>"});
  }
  objects.push_back({5, 0, list + "]"});
  auto model = load_object_model(test::pdf_from_objects(objects, "/Root 1 0 R"), std::nullopt);
  ASSERT_TRUE(model);
  for (bool quick : {false, true}) {
    auto bytes = write_pdf(*model, WriteOptions{.object_streams = true, .quick_compression = quick});
    ASSERT_TRUE(bytes) << bytes.error();
    QpdfView v = read_back(*bytes);
    // The kinds in the order the object streams hold them.
    std::map<std::pair<int, int>, char> at;
    for (const auto& [og, entry] : v.q->getXRefTable()) {
      // Numbers below 6 belong to the page and the list. The streams the writer adds have higher
      // numbers but are not type 2, so the first test drops them.
      if (entry.getType() != 2 || og.getObj() < 6) continue;
      // The map sorts by stream number and then by index, so walking it gives the order in which
      // the objects are stored, whatever order the table lists them in.
      at[{entry.getObjStreamNumber(), entry.getObjStreamIndex()}] = og.getObj() % 2 == 0 ? 'L' : 'A';
    }
    std::string kinds;
    for (const auto& [place, kind] : at) kinds.push_back(kind);
    ASSERT_EQ(kinds.size(), 200u);
    size_t changes = 0;
    // Counts the neighbours that differ in kind. Alternating objects give 199 changes among 200;
    // two solid blocks give one, whichever kind comes first.
    for (size_t i = 1; i < kinds.size(); ++i) changes += kinds[i] != kinds[i - 1];
    if (quick) {
      EXPECT_EQ(changes, 199u);
    } else {
      EXPECT_EQ(changes, 1u) << kinds;
    }
    auto again = load_object_model(*bytes, std::nullopt);
    ASSERT_TRUE(again);
    for (const auto& [id, object] : model->objects) {
      if (id.number == 4) continue;  // the content stream, compressed by the write
      // Grouping may change only where an object is stored. Its id and value must stay, or the
      // references between links and actions would break.
      EXPECT_EQ(*again->get(id), object) << id.number;
    }
  }
}

// The cross-reference stream takes no more room than its values need, so a
// packed file is no larger than qpdf's own packing of the same objects.
TEST(ObjectStreams, TheCrossReferenceStreamIsAsNarrowAsItsValues) {
  // A small and a larger file, the second with three object streams, must both come out with the
  // same field widths.
  for (int extra : {2, 245}) {
    auto bytes = write_pdf(model_with(extra), WriteOptions{true});
    ASSERT_TRUE(bytes) << bytes.error();
    QpdfView v = read_back(*bytes);
    QPDFObjectHandle trailer = v.q->getTrailer();
    // One byte holds the entry type, two hold an offset or an object stream's number, and one
    // holds a generation or an index in a stream. With at most 100 objects in a stream the index
    // ends at 99, so one byte is enough.
    EXPECT_EQ(trailer.getKey("/W").unparse(), "[ 1 2 1 ]") << extra;
    // Without /Index a reader assumes the rows run from 0 to /Size - 1, which holds here because
    // the numbers have no gaps.
    EXPECT_FALSE(trailer.hasKey("/Index"));
    test::TempDir dir;
    test::write_file(dir / "ours.pdf", *bytes);
    auto check = test::run_command("qpdf --check '" + (dir / "ours.pdf").string() + "' 2>&1");
    EXPECT_EQ(check.status, 0) << check.output;
    // qpdf gets our own output and recompresses it at the highest level, so the size is measured
    // against a strong packing of the same objects.
    test::run_command("qpdf --object-streams=generate --recompress-flate --compression-level=9 '" +
                      (dir / "ours.pdf").string() + "' '" + (dir / "qpdf.pdf").string() + "'");
    EXPECT_LE(bytes->size(), std::filesystem::file_size(dir / "qpdf.pdf")) << extra;
  }
}

TEST(ObjectStreams, VersionsAndTopLevelObjects) {
  ObjectModel seventeen = model_with(1, "1.7");
  // The version is only ever raised to what the form needs: 1.4 became 1.5 above, while 1.7 stays
  // as it is.
  QpdfView v17 = read_back(*write_pdf(seventeen, WriteOptions{true}));
  EXPECT_EQ(v17.q->getPDFVersion(), "1.7");

  // A linearised file keeps its catalog top-level; the linearisation
  // dictionary itself may be packed.
  ObjectModel lin = model_with(1);
  // Takes the place of the one extra dictionary, so the catalog's list now leads to it.
  lin.objects[ObjectId{6, 0}] = Object(Dictionary{{"Linearized", Object::integer(1)}});
  // An entry for a packed object has no room for a generation and implies 0, so an object of
  // generation 3 has to stand at the top level.
  lin.objects[ObjectId{7, 3}] = Object(Dictionary{{"Gen", Object::integer(3)}});
  QpdfView v = read_back(*write_pdf(lin, WriteOptions{true}));
  auto table = v.q->getXRefTable();
  EXPECT_EQ(table[QPDFObjGen(1, 0)].getType(), 1);
  EXPECT_EQ(table[QPDFObjGen(6, 0)].getType(), 2);
  EXPECT_EQ(table[QPDFObjGen(7, 3)].getType(), 1);
  // Only the catalog is held back; the page tree root is packed as usual.
  EXPECT_EQ(table[QPDFObjGen(2, 0)].getType(), 2);
}

TEST(PlainWriter, LeavesOutLinearisationAndStructuralDictionaries) {
  ObjectModel m = model_with(1);
  // The writer lays the file out anew, so the offsets and lengths of an old linearisation would no
  // longer be true, and the dictionary is left out even though the catalog's list names it.
  m.objects[ObjectId{6, 0}] = Object(Dictionary{{"Linearized", Object::integer(1)}, {"L", Object::integer(99)}});
  m.add_object(Object(Dictionary{{"Type", Object::name("XRef")}}));
  ObjectId stream = m.add_object(Object(Stream{Dictionary{{"Type", Object::name("ObjStm")}}, {}}));
  // /Linearized alone does not condemn a dictionary: this one has a /Type of its own and is kept.
  // Nothing refers to it either, so a plain write does not prune.
  ObjectId typed =
      m.add_object(Object(Dictionary{{"Type", Object::name("Thing")}, {"Linearized", Object::integer(1)}}));
  auto back = load_object_model(*write_pdf(m), std::nullopt);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->get({6, 0}));
  EXPECT_FALSE(back->get(stream));
  EXPECT_TRUE(back->get(typed));
  // The three left out are object 6, the /XRef dictionary and the /ObjStm stream.
  EXPECT_EQ(back->objects.size(), m.objects.size() - 3);
}

TEST(ObjectStreams, EncryptedModelsAreWrittenWithoutThem) {
  auto bytes = test::read_file(test::real_fixture("libreoffice-writer-password.pdf"));
  auto model = load_object_model(bytes, std::string("openpassword"));
  // Reading with the password leaves the security data in the model, and the write uses it to
  // encrypt the file again.
  ASSERT_TRUE(model && model->security);
  QpdfView v;
  v.bytes = *write_pdf(*model, WriteOptions{true});
  // read_back passes no password, so this view is filled by hand, again with the bytes in place
  // before QPDF sees them.
  v.q->processMemoryFile("enc", reinterpret_cast<const char*>(v.bytes.data()), v.bytes.size(), "openpassword");
  // Object streams were asked for, yet the table must hold no packed entry.
  for (const auto& [og, entry] : v.q->getXRefTable()) EXPECT_NE(entry.getType(), 2);
  EXPECT_TRUE(v.q->isEncrypted());
}

TEST(XrefForm, TrailerEntriesNeverReplaceTheStreamsOwn) {
  ObjectModel m = model_with(1);
  // A cross-reference stream's dictionary doubles as the trailer, so these keys clash with ones it
  // needs for itself. With /W 9 in place of the field widths, for instance, a reader could not
  // split the rows.
  m.trailer.set("Type", Object::name("Annot"));
  m.trailer.set("W", Object::integer(9));
  m.trailer.set("Length", Object::integer(1));
  for (bool packed : {true, false}) {
    // Without packing it is this form that makes the writer emit a cross-reference stream, so both
    // rounds put the trailer's keys to the test.
    m.xref_form = XrefForm::stream;
    auto bytes = write_pdf(m, WriteOptions{packed});
    ASSERT_TRUE(bytes);
    auto back = load_object_model(*bytes, std::nullopt);
    ASSERT_TRUE(back) << back.error().message;
    // Equal counts also show that the object streams and the cross-reference stream are not taken
    // in as objects of the model.
    EXPECT_EQ(back->objects.size(), m.objects.size());
  }
}

TEST(XrefForm, KeptFromTheSource) {
  ObjectModel table = model_with(2);
  EXPECT_EQ(table.xref_form, XrefForm::table);
  auto plain = write_pdf(table);
  ASSERT_TRUE(plain);
  // A table needs nothing newer, so the header keeps the source's 1.4.
  EXPECT_EQ(std::string(plain->begin(), plain->begin() + 8), "%PDF-1.4");
  EXPECT_EQ(load_object_model(*plain, std::nullopt)->xref_form, XrefForm::table);

  // Packed objects can only be listed in a cross-reference stream, so this write changes the form
  // although the model came from a table.
  auto packed = write_pdf(table, WriteOptions{true});
  auto from_stream = load_object_model(*packed, std::nullopt);
  ASSERT_TRUE(from_stream);
  ASSERT_EQ(from_stream->xref_form, XrefForm::stream);
  // Set back by hand to show that the kept form alone, with no object streams requested, lifts the
  // header to 1.5.
  from_stream->version = "1.4";
  auto rewritten = write_pdf(*from_stream);
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(std::string(rewritten->begin(), rewritten->begin() + 8), "%PDF-1.5");
  EXPECT_EQ(load_object_model(*rewritten, std::nullopt)->xref_form, XrefForm::stream);
}

TEST(Prune, DropsWhatTheTrailerDoesNotReach) {
  ObjectModel model = model_with(3);
  model.add_object(Object::string("orphan"));
  // A reference counts only when its holder is reached, so pointing at object 6 does not save this
  // stream; object 6 stays because of the catalog's list.
  ObjectId orphan_stream = model.add_object(Object(Stream{Dictionary{{"Next", Object::reference(6)}}, {}}));
  (void)orphan_stream;
  EXPECT_EQ(prune_unreachable_objects(model), 2u);
  // Five objects of the base file and three extras remain.
  EXPECT_EQ(model.objects.size(), 8u);
  model.get_mut({1, 0})->as_dict()->remove("Extra");
  EXPECT_EQ(prune_unreachable_objects(model), 4u);  // the list and its three dictionaries
  EXPECT_EQ(prune_unreachable_objects(model), 0u);
  // A cycle that nothing reaches goes too.
  ObjectId a = model.add_object(Object());
  ObjectId b = model.add_object(Object(Array{{Object(a)}}));
  model.set_object(a, Object(Array{{Object(b)}}));
  // Each is referred to by the other, so counting references would keep both; walking from the
  // trailer finds neither.
  EXPECT_EQ(prune_unreachable_objects(model), 2u);
}

// Ids the walk keeps apart from its marks by number: another generation,
// numbers far past the count of objects held, and numbers the model does
// not hold at all; a generation the trailer does not name is not reached.
TEST(Prune, ReachesOtherGenerationsAndSparseNumbers) {
  ObjectModel model;
  // Four billion fits an unsigned 32-bit number but not a signed one, and an array with a slot for
  // each number up to it would be enormous.
  const ObjectId far{4'000'000'000u, 0}, old_generation{3, 2}, same_number_other_generation{3, 0};
  model.set_object({1, 0}, Object(Dictionary{{"Kids", Object(Array{{Object(old_generation), Object(far)}})},
                                             {"Missing", Object::reference(5'000'000)}}));
  // Points back to the root, so the walk has to stop at ids it has already marked.
  model.set_object(old_generation, Object(Dictionary{{"Back", Object::reference(1)}}));
  model.set_object(same_number_other_generation, Object::string("not named"));
  // The highest number leads to a low one, so a single pass in number order would miss object 2.
  model.set_object(far, Object(Dictionary{{"Next", Object::reference(2)}}));
  model.set_object({2, 0}, Object::integer(7));
  model.set_object({4, 0}, Object::string("orphan"));
  model.trailer.set("Root", Object::reference(1));

  const ObjectIdSet reached = reachable_objects(model);
  const std::vector<ObjectId> ids(reached.begin(), reached.end());
  // The set holds every id that was named, in order of number and then generation, so 5,000,000 is
  // in it although the model has no such object.
  EXPECT_EQ(ids, (std::vector<ObjectId>{{1, 0}, {2, 0}, old_generation, {5'000'000, 0}, far}));
  EXPECT_TRUE(reached.contains(far));
  EXPECT_FALSE(reached.contains(same_number_other_generation));
  // Generation 0 of number 3 is not in the set, so the search moves on to generation 2 of the same
  // number.
  EXPECT_EQ(reached.lower_bound({3, 0})->generation, 2);
  // Object 4 and generation 0 of number 3 go. The missing 5,000,000 was never held and does not
  // add to the count, and four of six objects remain.
  EXPECT_EQ(prune_unreachable_objects(model), 2u);
  EXPECT_EQ(model.objects.size(), 4u);
}

// A save's packing: streams re-encoded where that makes them shorter, the
// same data under each, and only what the trailer reaches written.
TEST(SavePacking, ReencodesStreamsAndWritesOnlyWhatTheTrailerReaches) {
  ObjectModel model = model_with(0);
  std::string text;
  // Sixty nearly equal lines compress well, so Flate is sure to be shorter than both the raw text
  // and its hex form.
  for (int i = 0; i < 60; ++i) text += "BT /F1 12 Tf 72 " + std::to_string(700 - i * 10) + " Td (line) Tj ET\n";
  const std::vector<uint8_t> raw(text.begin(), text.end());
  auto hex = [](std::span<const uint8_t> data) {
    static const char* digits = "0123456789ABCDEF";
    std::vector<uint8_t> out;
    // Each byte becomes two digits, the high half first, so 0xD8 is written as D8; the closing >
    // marks the end of the hex data.
    for (uint8_t b : data) out.insert(out.end(), {uint8_t(digits[b >> 4]), uint8_t(digits[b & 15])});
    out.push_back('>');
    return out;
  };
  auto name = [](const char* n) { return Object::name(n); };
  auto list = [](std::vector<Object> items) { return Object(Array{std::move(items)}); };
  // The test compares these bytes and does not decode them, so they need not form a whole picture.
  const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0xFF, 0xD9};
  struct Case {
    const char* what;
    Dictionary dict;
    std::vector<uint8_t> content;
    std::optional<Object> filter;  // after the save; none: no /Filter
  };
  // Hex layers go, and raw or hex data ends up under Flate alone. An image codec keeps its own
  // data and loses only the hex around it, while XML metadata stays without a filter, readable as
  // plain text.
  std::vector<Case> cases = {
      {"hex over flate", Dictionary{{"Filter", list({name("AHx"), name("FlateDecode")})}}, hex(flate_encode(raw)),
       name("FlateDecode")},
      {"hex alone", Dictionary{{"Filter", name("ASCIIHexDecode")}}, hex(raw), name("FlateDecode")},
      {"no filter", Dictionary{}, raw, name("FlateDecode")},
      {"hex over an image codec", Dictionary{{"Filter", list({name("AHx"), name("DCTDecode")})},
                                             {"DecodeParms", list({Object(), Object(Dictionary{{"ColorTransform", Object::integer(0)}})})}},
       hex(jpeg), name("DCTDecode")},
      {"flate", Dictionary{{"Filter", name("FlateDecode")}}, flate_encode(raw), name("FlateDecode")},
      {"metadata", Dictionary{{"Type", name("Metadata")}, {"Subtype", name("XML")}}, raw, std::nullopt},
  };
  Array extra;
  std::vector<ObjectId> ids;
  for (const Case& c : cases) {
    ids.push_back(model.add_object(Object(Stream{c.dict, c.content})));
    // Each stream is listed in the array that becomes object 5, which the catalog names as /Extra;
    // otherwise the save would drop them all as unreachable.
    extra.items.push_back(Object(ids.back()));
  }
  model.set_object({5, 0}, Object(std::move(extra)));
  // Neither this string nor the null object after it is entered in the list, so both must be
  // absent from the saved file.
  const ObjectId orphan = model.add_object(Object::string("left behind"));
  const ObjectId removed = model.add_object(Object());

  auto written = pack_into_object_streams(model);
  ASSERT_TRUE(written) << written.error();
  test::TempDir dir;
  test::write_file(dir / "saved.pdf", *written);
  const std::string check = test::run_command("qpdf --check '" + (dir / "saved.pdf").string() + "' 2>&1").output;
  EXPECT_NE(check.find("No syntax or stream encoding errors"), std::string::npos) << check;
  auto again = load_object_model(*written, std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->get(orphan));
  EXPECT_FALSE(again->get(removed));
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const Stream* stream = again->get(ids[i]) ? again->get(ids[i])->as_stream() : nullptr;
    ASSERT_TRUE(stream);
    const Object* filter = stream->dict.get("Filter");
    // Compares the whole value, so a filter array left with a single entry would not match the
    // plain name expected.
    EXPECT_EQ(filter ? std::optional<Object>(*filter) : std::nullopt, cases[i].filter);
    if (cases[i].content == jpeg || (filter && filter->is_name("DCTDecode"))) {
      EXPECT_EQ(stream->content, jpeg);
      const Object* parms = stream->dict.get("DecodeParms");
      // The parameters went in as an array of null and a dictionary, one for each filter. When the
      // hex filter goes its null must go too, or the remaining entry would be matched with the
      // wrong filter.
      ASSERT_TRUE(parms && parms->as_dict());
      EXPECT_EQ(parms->as_dict()->get("ColorTransform")->as_integer(), 0);
    } else {
      // The encoded bytes may differ after a save, so it is the decoded data that has to match;
      // for the metadata, which has no filter, that is the content itself.
      EXPECT_EQ(decoded_stream_content(*stream), raw);
    }
  }
}

}  // namespace
}  // namespace qv::model
