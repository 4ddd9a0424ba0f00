// Stamp streams, wrap streams, the classes of a page's content streams and
// the order in which a page's /Contents is rebuilt.

#include <gtest/gtest.h>

#include "pdf/model/prune.h"
#include "stamp/stamp_model_util.h"

namespace qv::test {
namespace {

using model::Dictionary;
using model::Object;
using model::ObjectId;

// A page number uses the same artifact line as a header, so only QvStamp tells the two apart. The
// operators sit inside a q/Q pair, which keeps the red fill set here from leaking into whatever is
// drawn after the stamp.
TEST(StampStream, ShortContentStaysPlainWithItsMarkers) {
  model::Stream s = add_stamp_stream(StampKind::page_number, false, "1 0 0 rg\n");
  EXPECT_EQ(std::string(s.content.begin(), s.content.end()),
            "/Artifact <</Type /Pagination /Subtype /Header>> BDC\nq\n1 0 0 rg\nQ\nEMC\n");
  // Two entries and no more: a stamp in front of the content carries no layer key, and a short
  // body no filter.
  ASSERT_EQ(s.dict.size(), 2u);
  EXPECT_EQ(s.dict.begin()->first, "QvStamp");
  EXPECT_TRUE(s.dict.get("QvStamp")->is_name("PageNumber"));
  EXPECT_EQ(s.dict.get("Length")->as_integer(), int64_t(s.content.size()));
  EXPECT_FALSE(s.dict.has("Filter"));
  EXPECT_FALSE(s.dict.has("QvLayer"));
}

// Empty operators leave just the fixed frame, so each row compares the whole stream. Bates shares
// the header's artifact line, while a background has neither the Pagination type nor a subtype.
TEST(StampStream, FirstLinesByKindAndTheBehindMarker) {
  struct Case {
    StampKind kind;
    const char* marker;
    const char* first;
  } cases[] = {
      {StampKind::header, "Header", "/Artifact <</Type /Pagination /Subtype /Header>> BDC"},
      {StampKind::bates, "Bates", "/Artifact <</Type /Pagination /Subtype /Header>> BDC"},
      {StampKind::watermark, "Watermark", "/Artifact <</Type /Pagination /Subtype /Watermark>> BDC"},
      {StampKind::background, "Background", "/Artifact <</Type /Background>> BDC"},
  };
  for (const auto& c : cases) {
    model::Stream s = add_stamp_stream(c.kind, true, "");
    std::string text(s.content.begin(), s.content.end());
    EXPECT_EQ(text, std::string(c.first) + "\nq\nQ\nEMC\n");
    std::vector<std::string> keys;
    for (const auto& [key, value] : s.dict) keys.push_back(key);
    // The comparison is ordered: the marker comes first, then the layer, then the length.
    EXPECT_EQ(keys, (std::vector<std::string>{"QvStamp", "QvLayer", "Length"}));
    EXPECT_TRUE(s.dict.get("QvStamp")->is_name(c.marker));
    EXPECT_TRUE(s.dict.get("QvLayer")->is_name("Behind"));
  }
}

TEST(StampStream, LongContentIsCompressedWhenItPays) {
  std::string ops;
  // Fifty copies of one line deflate to far less than their plain size, which makes the compressed
  // form certain to win.
  for (int i = 0; i < 50; ++i) ops += "q 1 0 0 1 100 742 cm BT /QvF1 10 Tf 0 0 Td <0011> Tj ET Q\n";
  model::Stream s = add_stamp_stream(StampKind::header, false, ops);
  std::vector<std::string> keys;
  for (const auto& [key, value] : s.dict) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"QvStamp", "Length", "Filter"}));
  EXPECT_TRUE(s.dict.get("Filter")->is_name("FlateDecode"));
  // With a filter in place, content holds the encoded bytes, and /Length has to count those rather
  // than the decoded text. The frame is compressed along with the operators, as the decoded
  // comparison below shows.
  EXPECT_EQ(s.dict.get("Length")->as_integer(), int64_t(s.content.size()));
  auto decoded = model::decoded_stream_content(s);
  EXPECT_EQ(std::string(decoded.begin(), decoded.end()),
            "/Artifact <</Type /Pagination /Subtype /Header>> BDC\nq\n" + ops + "Q\nEMC\n");
}

// A wrap pair saves the graphics state before the page's own content and restores it after, so
// front stamps start from a clean state. Each body is one operator and a newline, hence a /Length
// of 2.
TEST(StampStream, WrapStreams) {
  auto doc = stamp_doc({});
  ObjectId q = make_wrap_stream(doc, "q");
  ObjectId close = make_wrap_stream(doc, "Q");
  EXPECT_EQ(stream_text(doc, q), "q\n");
  EXPECT_EQ(stream_text(doc, close), "Q\n");
  const Dictionary& dict = doc.get(q)->as_stream()->dict;
  EXPECT_TRUE(dict.get("QvStamp")->is_name("Wrap"));
  EXPECT_EQ(dict.get("Length")->as_integer(), 2);
  EXPECT_EQ(dict.size(), 2u);
}

// A stream counts as a stamp only if it is a real stream, its QvStamp is a name rather than a
// string, and that name matches a known marker in exact case. Wrap is a marker of ours but no
// stamp kind, so it gives no kind, and neither does the absent object 99.
TEST(StampStream, KindOfStream) {
  auto doc = stamp_doc({});
  doc.set_object({10, 0}, marked_stream("Header"));
  doc.set_object({11, 0}, marked_stream("Watermark", "Behind"));
  doc.set_object({12, 0}, marked_stream("header"));
  doc.set_object({13, 0}, marked_stream("Footer"));
  doc.set_object({14, 0}, marked_stream("Wrap"));
  doc.set_object({15, 0}, Object(Dictionary{{"QvStamp", Object::name("Header")}}));  // no stream body
  doc.set_object({16, 0}, plain_stream("x", Dictionary{{"QvStamp", Object::string("Header")}}));
  doc.set_object({17, 0}, plain_stream("x"));
  doc.set_object({18, 0}, marked_stream("Background"));
  struct Case {
    uint32_t number;
    std::optional<StampKind> kind;
  } cases[] = {{10, StampKind::header},    {11, StampKind::watermark}, {12, std::nullopt}, {13, std::nullopt},
               {14, std::nullopt},         {15, std::nullopt},         {16, std::nullopt}, {17, std::nullopt},
               {18, StampKind::background}, {99, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(stamp_kind_of_stream(doc, {c.number, 0}), c.kind) << c.number;
}

TEST(StampStream, KindNames) {
  // Going from kind to marker and back must be lossless, because the marker in the stream is how a
  // later run recognises its stamps. The JSON name differs from the marker in its first letter and
  // is not accepted in its place.
  for (StampKind kind : kAllStampKinds) {
    EXPECT_EQ(stamp_kind_from_marker(stamp_kind_marker(kind)), kind);
  }
  EXPECT_EQ(stamp_kind_json_name(StampKind::page_number), "pageNumber");
  EXPECT_FALSE(stamp_kind_from_marker("pageNumber"));
}

// Adds the stream as an object but links it to no page; that takes a call to
// rebuild_page_contents. Pass the same kind and layer there, since later rebuilds sort the stamp
// by the markers written here.
ObjectId add_stamp(model::ObjectModel& doc, StampKind kind, bool behind) {
  return doc.add_object(Object(add_stamp_stream(kind, behind, "0 0 m\n")));
}

// Each rebuild starts from the /Contents that the one before it left, so the steps depend on their
// order. The third argument lists stamps to add, the fourth the kinds to take off.
TEST(RebuildPageContents, WorkedSequence) {
  auto doc = stamp_doc({Object::reference(10)});
  doc.set_object({10, 0}, plain_stream("0 0 612 792 re f\n"));
  const ObjectId page{3, 0};

  ObjectId h = add_stamp(doc, StampKind::header, false);
  ASSERT_TRUE(rebuild_page_contents(doc, page, {{h, StampKind::header, false}}, {}));
  auto first = content_numbers(doc, 3);
  EXPECT_EQ(content_markers(doc, 3), (std::vector<std::string>{"q", "own", "Q", "Header"}));
  EXPECT_EQ(first[1], 10u);
  EXPECT_EQ(first[3], h.number);

  ObjectId w = add_stamp(doc, StampKind::watermark, true);
  // The header is not passed again, yet it stays in front: stamps already on the page are found by
  // their markers.
  ASSERT_TRUE(rebuild_page_contents(doc, page, {{w, StampKind::watermark, true}}, {}));
  auto second = content_numbers(doc, 3);
  EXPECT_EQ(content_markers(doc, 3), (std::vector<std::string>{"Watermark", "q", "own", "Q", "Header"}));
  EXPECT_NE(second[1], first[0]);  // the wraps are made anew
  EXPECT_NE(second[3], first[2]);

  ObjectId b = add_stamp(doc, StampKind::background, true);
  ASSERT_TRUE(rebuild_page_contents(doc, page, {{b, StampKind::background, true}}, {}));
  // The background was added last but lies at the bottom. Position follows the class of a stream
  // first, and the order of adding does not lift a background above a watermark.
  EXPECT_EQ(content_markers(doc, 3), (std::vector<std::string>{"Background", "Watermark", "q", "own", "Q", "Header"}));

  // Once the header is gone nothing is drawn after the own content, so the wraps go as well and
  // only the background and object 10 remain.
  ASSERT_TRUE(rebuild_page_contents(doc, page, {}, {StampKind::header, StampKind::watermark}));
  EXPECT_EQ(content_numbers(doc, 3), (std::vector<uint32_t>{b.number, 10}));
  // Dropped streams are only unlinked.
  EXPECT_NE(doc.get(h), nullptr);
  // This is the q wrap of the first rebuild, which the second one replaced. Such leftovers stay in
  // the model until something like prune_unreachable_objects deletes them.
  EXPECT_NE(doc.get({first[0], 0}), nullptr);
}

TEST(RebuildPageContents, EdgeCases) {
  {  // No /Contents: the wraps are made around nothing.
    auto doc = stamp_doc({std::nullopt});
    ObjectId h = add_stamp(doc, StampKind::header, false);
    ASSERT_TRUE(rebuild_page_contents(doc, {3, 0}, {{h, StampKind::header, false}}, {}));
    EXPECT_EQ(content_markers(doc, 3), (std::vector<std::string>{"q", "Q", "Header"}));
  }
  {  // Only a background: no wraps; a single reference becomes an array.
    auto doc = stamp_doc({Object::reference(10)});
    doc.set_object({10, 0}, plain_stream("x\n"));
    ObjectId b = add_stamp(doc, StampKind::background, true);
    // The same kind is added and removed in one call. Removal applies to what the page already
    // had, not to the new stamp, so this combination replaces a background.
    ASSERT_TRUE(rebuild_page_contents(doc, {3, 0}, {{b, StampKind::background, true}}, {StampKind::background}));
    EXPECT_EQ(content_numbers(doc, 3), (std::vector<uint32_t>{b.number, 10}));
  }
  {  // A direct stream becomes an object of its own.
    auto doc = stamp_doc({plain_stream("direct\n")});
    ObjectId w = add_stamp(doc, StampKind::watermark, true);
    // PDF streams must be indirect objects, so a direct one needs a number before the /Contents
    // array can refer to it. Its bytes stay the same.
    ASSERT_TRUE(rebuild_page_contents(doc, {3, 0}, {{w, StampKind::watermark, true}}, {}));
    auto numbers = content_numbers(doc, 3);
    ASSERT_EQ(numbers.size(), 2u);
    EXPECT_EQ(numbers[0], w.number);
    EXPECT_EQ(stream_text(doc, {numbers[1], 0}), "direct\n");
  }
  {  // Foreign markers: Footer stays own content, a Wrap is dropped, a
     // malformed layer counts as front, both backgrounds stay backgrounds, a
     // missing object (9) and a repeated stream keep their places.
    auto doc = stamp_doc({Object(model::Array{{Object::reference(10), Object::reference(11), Object::reference(12),
                                               Object::reference(13), Object::reference(14), Object::reference(10),
                                               Object::reference(15), Object::reference(9)}})});
    doc.set_object({10, 0}, plain_stream("own\n"));
    doc.set_object({11, 0}, marked_stream("Footer"));
    doc.set_object({12, 0}, marked_stream("Wrap"));
    doc.set_object({13, 0}, plain_stream("x", Dictionary{{"QvStamp", Object::name("Header")},
                                                         {"QvLayer", Object::string("Behind")}}));
    doc.set_object({14, 0}, marked_stream("Background", "Behind"));
    doc.set_object({15, 0}, marked_stream("Background"));
    // Even with nothing to add or remove, the rebuild sorts the streams and renews the wraps.
    ASSERT_TRUE(rebuild_page_contents(doc, {3, 0}, {}, {}));
    auto numbers = content_numbers(doc, 3);
    // Eight entries, less the old Wrap, plus a new q and Q make nine.
    ASSERT_EQ(numbers.size(), 9u);
    EXPECT_EQ(numbers[0], 14u);
    // Object 15 has no layer key but still goes beneath the content, and the two backgrounds keep
    // their order.
    EXPECT_EQ(numbers[1], 15u);
    EXPECT_EQ(content_markers(doc, 3)[2], "q");
    EXPECT_EQ((std::vector<uint32_t>(numbers.begin() + 3, numbers.begin() + 7)),
              (std::vector<uint32_t>{10, 11, 10, 9}));
    EXPECT_EQ(content_markers(doc, 3)[7], "Q");
    EXPECT_EQ(numbers[8], 13u);
    // Removing every kind leaves the Footer stream and the own content, unwrapped.
    ASSERT_TRUE(rebuild_page_contents(doc, {3, 0}, {}, std::vector<StampKind>(kAllStampKinds.begin(), kAllStampKinds.end())));
    EXPECT_EQ(content_numbers(doc, 3), (std::vector<uint32_t>{10, 11, 10, 9}));
  }
  {  // A page of stamps only ends with an empty array.
    auto doc = stamp_doc({Object(model::Array{{Object::reference(10), Object::reference(11)}})});
    doc.set_object({10, 0}, marked_stream("Header"));
    doc.set_object({11, 0}, marked_stream("Bates"));
    // Naming a kind twice does no harm.
    ASSERT_TRUE(rebuild_page_contents(doc, {3, 0}, {}, {StampKind::header, StampKind::bates, StampKind::bates}));
    EXPECT_TRUE(content_numbers(doc, 3).empty());
  }
}

// A missing object inside a /Contents array is kept in place, as tested above, but a /Contents
// that as a whole leads to a missing object makes the rebuild fail.
TEST(RebuildPageContents, Failures) {
  auto doc = stamp_doc({Object::reference(40)});  // /Contents names a missing object
  auto rebuilt = rebuild_page_contents(doc, {3, 0}, {}, {});
  ASSERT_FALSE(rebuilt);
  EXPECT_EQ(rebuilt.error().code, "PDF_REWRITE_FAILED");
  doc.set_object({3, 0}, Object::integer(5));  // the page is no dictionary
  rebuilt = rebuild_page_contents(doc, {3, 0}, {}, {});
  ASSERT_FALSE(rebuilt);
  EXPECT_EQ(rebuilt.error().code, "PDF_REWRITE_FAILED");
}

// Objects 10, 11 and 12 refer to one another in a ring, so the walk has to remember what it has
// visited in order to end.
TEST(PruneUnreachable, KeepsWhatTheTrailerReaches) {
  auto doc = stamp_doc({Object::reference(10)});
  doc.set_object({10, 0}, plain_stream("x", Dictionary{{"Res", Object::reference(11)}}));
  doc.set_object({11, 0}, Object(model::Array{{Object::reference(12)}}));
  doc.set_object({12, 0}, Object(Dictionary{{"Back", Object::reference(10)}}));  // a cycle
  doc.set_object({20, 0}, Object(Dictionary{{"Next", Object::reference(21)}}));
  doc.set_object({21, 0}, Object::integer(1));
  doc.set_object({22, 0}, Object::reference(12));  // points in, but nothing points at it
  // The three are 20, 21 and 22. Object 21 is referred to, but only by 20, which the trailer does
  // not reach either, so having a reference is not enough to survive.
  EXPECT_EQ(model::prune_unreachable_objects(doc), 3u);
  for (uint32_t n : {1u, 2u, 3u, 10u, 11u, 12u}) EXPECT_NE(doc.get({n, 0}), nullptr) << n;
  for (uint32_t n : {20u, 21u, 22u}) EXPECT_EQ(doc.get({n, 0}), nullptr) << n;
}

}  // namespace
}  // namespace qv::test
