// Type0 embedding: the five objects, widths, ToUnicode, tags and the fallback.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "fonts/font_builder.h"
#include "fonts/font_fixtures.h"
#include "pdf/fonts/subset.h"
#include "pdf/fonts/type0.h"
#include "pdf/model/filters.h"
#include "pdf/model/model_io.h"

namespace qv {
namespace {

using model::Object;
using model::ObjectId;
using test::build_test_font;
using test::simple_font_spec;

// Embeds small fonts built in memory into a PDF object model, then reads the objects back and
// compares their keys, numbers and decoded text with expected values. The tests that name fixed
// object numbers start from a model without a catalog: there 1 is the font file, 2 the descriptor,
// 3 the CID font, 4 the ToUnicode map and 5 the Type0 font whose id embed_type0_font returns. The
// tests at the end add a catalog and embed one face several times, so the order of their calls
// matters: a later call may extend what an earlier one wrote.
std::vector<char32_t> chars_of(const std::u32string& s) { return std::vector<char32_t>(s.begin(), s.end()); }

std::string stream_text(const model::Stream& stream) {
  auto decoded = model::decode_stream(stream);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
  // return void. The empty string returned on failure then makes the caller's own comparison fail
  // as well.
  EXPECT_TRUE(decoded.has_value());
  return decoded ? std::string(decoded->begin(), decoded->end()) : std::string();
}

// The id must name a dictionary or a stream, since the result is dereferenced even after the null
// check has reported a failure. The reference points into the model, so read from it before
// changing that object.
const model::Dictionary& dict_at(const model::ObjectModel& doc, ObjectId id) {
  const Object* o = doc.get(id);
  EXPECT_NE(o, nullptr);
  return *o->dict_or_stream_dict();
}

// Keeps the order in which the dictionary yields its keys, so comparing the result with a list
// checks the order of the entries as well as their presence.
std::vector<std::string> keys_of(const model::Dictionary& d) {
  std::vector<std::string> out;
  for (const auto& [k, v] : d) out.push_back(k);
  return out;
}

TEST(Type0, SubsetTagAndScaling) {
  EXPECT_EQ(subset_tag(chars_of(U"abc")), "HQBGTE");
  // The empty set has a fixed tag of its own. EmptySetAndUnnamedFont meets it again as the prefix
  // of a font name.
  EXPECT_EQ(subset_tag({}), "DIDBGL");
  // The result is units * 1000 / units per em, rounded to the nearest integer: 1229 gives 600.1
  // and so 600, 1025 gives 500.49 and so 500, 1026 gives 500.98 and so 501.
  EXPECT_EQ(scale_font_units(1229, 2048), 600);
  EXPECT_EQ(scale_font_units(1025, 2048), 500);
  EXPECT_EQ(scale_font_units(1026, 2048), 501);
  EXPECT_EQ(scale_font_units(-434, 2048), -212);
  EXPECT_EQ(scale_font_units(1, 2000), 1);  // 0.5 rounds away from zero
  EXPECT_EQ(scale_font_units(-1, 2000), -1);
  // Inputs with no usable result still give a defined integer: NaN becomes 0, and a product beyond
  // the int64_t range stops at the largest value instead of overflowing in the conversion.
  EXPECT_EQ(scale_font_units(std::numeric_limits<float>::quiet_NaN(), 1000), 0);
  EXPECT_EQ(scale_font_units(3e38f, 1), std::numeric_limits<int64_t>::max());
}

TEST(Type0, EmbedsFiveObjectsInOrder) {
  // Glyphs are numbered in the order of the characters, after glyph 0: a is 1, b is 2 and U+1F600
  // is 3. The codes in /W and in the ToUnicode map below rest on this numbering.
  auto spec = simple_font_spec(U"ab\U0001F600");
  spec.units_per_em = 2048;
  spec.glyphs[1].advance = 1229;
  spec.glyphs[2].advance = 1025;
  spec.descender = -434;
  spec.os2->cap_height = 1400;
  spec.names = {test::windows_name(6, "Fixture-Sans")};
  auto font = build_loaded_font("f.ttf", 0, build_test_font(spec));
  ASSERT_TRUE(font);
  auto doc = model::new_pdf_object_model();
  const auto chars = chars_of(U"ab\U0001F600");
  auto id = embed_type0_font(doc, *font, chars);
  ASSERT_TRUE(id);
  // The Type0 font is added last, after everything it refers to, so its number equals the count of
  // objects in a model that began empty.
  EXPECT_EQ(id->number, 5u);
  EXPECT_EQ(doc.objects.size(), 5u);
  const std::string name = subset_tag(chars) + "+Fixture-Sans";

  const Object* file = doc.get({1, 0});
  ASSERT_TRUE(file && file->as_stream());
  // The expected bytes come from the same subsetting function, so this checks that the embedder
  // stores the subset unchanged and that Length1 is its size before compression. It does not judge
  // the subset itself.
  auto subset = subset_truetype_font(font->data, 0, chars);
  EXPECT_EQ(keys_of(file->as_stream()->dict), (std::vector<std::string>{"Length1", "Length", "Filter"}));
  EXPECT_EQ(file->as_stream()->dict.get("Length1")->as_integer(), int64_t(subset->size()));
  auto decoded = model::decode_stream(*file->as_stream());
  EXPECT_EQ(*decoded, *subset);

  const auto& descriptor = dict_at(doc, {2, 0});
  EXPECT_EQ(keys_of(descriptor), (std::vector<std::string>{"Type", "FontName", "Flags", "FontBBox", "ItalicAngle",
                                                            "Ascent", "Descent", "CapHeight", "StemV", "FontFile2"}));
  EXPECT_TRUE(descriptor.get("FontName")->is_name(name));
  EXPECT_EQ(descriptor.get("Flags")->as_integer(), 4);
  EXPECT_EQ(descriptor.get("Descent")->as_integer(), -212);
  EXPECT_EQ(descriptor.get("Ascent")->as_integer(), 391);  // 800 * 1000 / 2048
  // 1400 * 1000 / 2048 is 683.6, which rounds to 684.
  EXPECT_EQ(descriptor.get("CapHeight")->as_integer(), 684);
  EXPECT_EQ(*descriptor.get("FontBBox"), Object(model::Array{{Object::integer(0), Object::integer(-98),
                                                                Object::integer(488), Object::integer(391)}}));
  EXPECT_EQ(descriptor.get("FontFile2")->as_reference(), (ObjectId{1, 0}));

  const auto& cid = dict_at(doc, {3, 0});
  EXPECT_EQ(keys_of(cid), (std::vector<std::string>{"Type", "Subtype", "BaseFont", "CIDSystemInfo", "FontDescriptor",
                                                     "DW", "W", "CIDToGIDMap"}));
  EXPECT_TRUE(cid.get("Subtype")->is_name("CIDFontType2"));
  // Identity here and Identity-H in the Type0 font together make the two-byte code in the page
  // text equal to the glyph number. That is why /W and the ToUnicode map can both be keyed by
  // glyph.
  EXPECT_TRUE(cid.get("CIDToGIDMap")->is_name("Identity"));
  const auto* info = cid.get("CIDSystemInfo")->as_dict();
  EXPECT_EQ(info->get("Registry")->as_string()->bytes, "Adobe");
  EXPECT_EQ(info->get("Ordering")->as_string()->bytes, "Identity");
  auto i = [](int64_t v) { return Object::integer(v); };
  auto a = [](int64_t v) { return Object(model::Array{{Object::integer(v)}}); };
  // Glyph 3 (U+1F600) has advance 402: 196 at 2048 units per em.
  EXPECT_EQ(*cid.get("W"), Object(model::Array{{i(1), a(600), i(2), a(500), i(3), a(196)}}));

  const Object* to_unicode = doc.get({4, 0});
  ASSERT_TRUE(to_unicode && to_unicode->as_stream());
  const std::string cmap = stream_text(*to_unicode->as_stream());
  // A character above U+FFFF is written as a UTF-16 surrogate pair. For U+1F600 the offset is
  // 0xF600: its upper bits 0x3D give D83D and its lower ten bits 0x200 give DE00.
  EXPECT_NE(cmap.find("3 beginbfchar\n<0001> <0061>\n<0002> <0062>\n<0003> <D83DDE00>\nendbfchar\n"),
            std::string::npos);

  const auto& type0 = dict_at(doc, *id);
  EXPECT_EQ(keys_of(type0), (std::vector<std::string>{"Type", "Subtype", "BaseFont", "Encoding", "DescendantFonts",
                                                       "ToUnicode"}));
  EXPECT_TRUE(type0.get("BaseFont")->is_name(name));
  EXPECT_TRUE(type0.get("Encoding")->is_name("Identity-H"));
  EXPECT_EQ(*type0.get("DescendantFonts"), Object(model::Array{{Object::reference(3, 0)}}));
  EXPECT_EQ(type0.get("ToUnicode")->as_reference(), (ObjectId{4, 0}));

  // Again: the same name, new objects.
  auto again = embed_type0_font(doc, *font, chars);
  ASSERT_TRUE(again);
  // Five more objects, 6 to 10, with the Type0 font last again. This model has no catalog; in one
  // that has, the second call extends the first font instead, as
  // SecondEmbeddingOfAFaceGrowsTheFirst shows.
  EXPECT_EQ(again->number, 10u);
  EXPECT_TRUE(dict_at(doc, *again).get("BaseFont")->is_name(name));
}

TEST(Type0, EmptySetAndUnnamedFont) {
  auto spec = simple_font_spec(U"ab");
  spec.names.clear();
  // A name made only of dots leaves nothing usable for a PostScript name, so the loaded font
  // reports an empty one. The embedder then puts "Font" after the tag, which keeps BaseFont from
  // ending at the plus sign.
  spec.names.push_back(test::windows_name(6, "..."));
  auto font = build_loaded_font("f.ttf", 0, build_test_font(spec));
  ASSERT_TRUE(font);
  ASSERT_EQ(font->postscript_name, "");
  auto doc = model::new_pdf_object_model();
  auto id = embed_type0_font(doc, *font, {});
  ASSERT_TRUE(id);
  EXPECT_TRUE(dict_at(doc, *id).get("BaseFont")->is_name("DIDBGL+Font"));
  EXPECT_EQ(*dict_at(doc, {3, 0}).get("W"), Object(model::Array{}));
  // With no characters the map has its fixed head and tail but no bfchar block at all, not a block
  // with a count of 0.
  EXPECT_EQ(tounicode_cmap_text(*font, {}),
            "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
            "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
            "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n1 begincodespacerange\n<0000> <FFFF>\n"
            "endcodespacerange\nendcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n");
}

TEST(Type0, ToUnicodeBlocksOfAHundredAndSharedGlyphs) {
  std::u32string chars;
  for (char32_t c = 0x100; c < 0x100 + 250; ++c) chars.push_back(c);
  auto spec = simple_font_spec(chars);
  // Two characters on one glyph test the two tables differently: the ToUnicode map lists both
  // under code 0001, while /W has room for one width per glyph.
  spec.cmaps[0].map[U'A'] = 1;  // shares glyph 1 with U+0100
  auto font = build_loaded_font("f.ttf", 0, build_test_font(spec));
  ASSERT_TRUE(font);
  std::u32string with_a = U"A" + chars;
  const std::string text = tounicode_cmap_text(*font, chars_of(with_a));
  EXPECT_NE(text.find("100 beginbfchar\n<0001> <0041>\n<0001> <0100>\n"), std::string::npos);
  size_t first = text.find(" beginbfchar");
  size_t second = text.find(" beginbfchar", first + 1);
  size_t third = text.find(" beginbfchar", second + 1);
  ASSERT_NE(third, std::string::npos);
  // A block holds at most 100 entries, so 251 characters split into 100, 100 and 51. The substring
  // is what stands between the start of the line and " beginbfchar", which is the count of the
  // third block.
  EXPECT_EQ(text.substr(text.rfind('\n', third) + 1, third - text.rfind('\n', third) - 1), "51");
  EXPECT_EQ(text.find(" beginbfchar", third + 1), std::string::npos);
  // /W keeps one pair per glyph.
  auto doc = model::new_pdf_object_model();
  auto sorted = chars_of(with_a);
  std::sort(sorted.begin(), sorted.end());
  ASSERT_TRUE(embed_type0_font(doc, *font, sorted));
  // 250 glyphs with two items each, the code and its width array, make 500. The added A brings no
  // item because its glyph is already there.
  EXPECT_EQ(dict_at(doc, {3, 0}).get("W")->as_array()->items.size(), 500u);
}

TEST(Type0, SubsetFailureAddsNothing) {
  auto good = test::latin_font();
  LoadedFont broken = *good;
  // Only the copy is cut to 40 bytes, too few for the tables of the font, while its already parsed
  // fields stay intact. The failure therefore comes from subsetting the bytes and not from
  // loading.
  broken.data.resize(40);
  auto doc = model::new_pdf_object_model();
  auto id = embed_type0_font(doc, broken, chars_of(U"a"));
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().code, "FONT_INVALID");
  // A failed call must leave the model as it was, with no font objects that nothing refers to.
  EXPECT_TRUE(doc.objects.empty());
}

TEST(Type0, HelveticaFallback) {
  // The fallback is a plain dictionary returned with its resource name. It needs no model and no
  // font file, because Helvetica is one of the standard PDF fonts that viewers supply.
  auto [name, object] = helvetica_fallback();
  EXPECT_EQ(name, "Helv");
  ASSERT_TRUE(object.as_dict());
  EXPECT_EQ(keys_of(*object.as_dict()), (std::vector<std::string>{"Type", "Subtype", "BaseFont", "Encoding"}));
  EXPECT_TRUE(object.as_dict()->get("BaseFont")->is_name("Helvetica"));
  EXPECT_TRUE(object.as_dict()->get("Encoding")->is_name("WinAnsiEncoding"));
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// A document with a catalog: the one this program's edits meet.
model::ObjectModel grow_doc_with_catalog() {
  auto doc = model::new_pdf_object_model();
  const ObjectId catalog = doc.add_object(Object(model::Dictionary{{"Type", Object::name("Catalog")}}));
  // The trailer's Root entry is what makes the added dictionary the catalog; adding the object
  // alone would not.
  doc.trailer.set("Root", Object::reference(catalog));
  return doc;
}

// The id must name an existing stream. A stream that can't be decoded gives an empty string, which
// then fails the caller's search.
std::string grow_decoded_text(const model::ObjectModel& doc, ObjectId id) {
  auto decoded = model::decode_stream(*doc.get(id)->as_stream());
  return decoded ? std::string(decoded->begin(), decoded->end()) : std::string();
}

// A second embedding of the same face grows the first font: the same
// objects, every code it had with the same width and text, the new ones
// added, and a subset that still holds the first glyphs under their ids.
TEST(Type0, SecondEmbeddingOfAFaceGrowsTheFirst) {
  // The face has a to d as glyphs 1 to 4. The two calls ask for a and c, then b and c, so c is
  // requested twice, b falls between existing codes, and d is never asked for.
  auto spec = test::simple_font_spec(U"abcd");
  spec.names = {test::windows_name(6, "Fixture-Sans")};
  auto font = build_loaded_font("f.ttf", 0, test::build_test_font(spec));
  ASSERT_TRUE(font);
  auto doc = grow_doc_with_catalog();
  auto first = embed_type0_font(doc, *font, std::vector<char32_t>{U'a', U'c'});
  ASSERT_TRUE(first);
  const size_t objects = doc.objects.size();
  // A copy, not a reference, because the next call may change the object in place. Since the whole
  // dictionary must stay equal, BaseFont keeps the tag made for the first set even after b joins.
  const model::Dictionary type0 = *doc.get(*first)->as_dict();
  auto grown = embed_type0_font(doc, *font, std::vector<char32_t>{U'b', U'c'});
  ASSERT_TRUE(grown);
  EXPECT_EQ(*grown, *first);
  EXPECT_EQ(doc.objects.size(), objects);
  EXPECT_EQ(*doc.get(*first)->as_dict(), type0);

  const ObjectId cid_id = *type0.get("DescendantFonts")->as_array()->items[0].as_reference();
  const auto& cid = *doc.get(cid_id)->as_dict();
  auto i = [](int64_t v) { return Object::integer(v); };
  auto a = [](int64_t v) { return Object(model::Array{{Object::integer(v)}}); };
  auto wide = [&](char32_t ch) { return a(glyph_width_entry(*font, float(font->units_per_em), ch)->second); };
  EXPECT_EQ(*cid.get("W"), Object(model::Array{{i(1), wide(U'a'), i(2), wide(U'b'), i(3), wide(U'c')}}));
  const std::string cmap = grow_decoded_text(doc, *type0.get("ToUnicode")->as_reference());
  EXPECT_NE(cmap.find("3 beginbfchar\n<0001> <0061>\n<0002> <0062>\n<0003> <0063>\nendbfchar\n"), std::string::npos)
      << cmap;
  const ObjectId descriptor = *cid.get("FontDescriptor")->as_reference();
  const ObjectId file = *doc.get(descriptor)->as_dict()->get("FontFile2")->as_reference();
  // The grown file must equal a subset made in one go from the union of both sets, so the result
  // does not depend on how the characters were split between calls.
  auto expected = subset_truetype_font(font->data, 0, chars_of(U"abc"));
  ASSERT_TRUE(expected);
  EXPECT_EQ(model::decode_stream(*doc.get(file)->as_stream()).value_or(std::vector<uint8_t>{}), *expected);

  // Another face (other bytes) gets a font of its own.
  spec.glyphs[1].advance += 10;
  auto other = build_loaded_font("g.ttf", 0, test::build_test_font(spec));
  ASSERT_TRUE(other);
  auto second = embed_type0_font(doc, *other, std::vector<char32_t>{U'a'});
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  // The second face can be grown in its turn, so both faces are remembered side by side. value_or
  // turns an error into a default id, which fails the comparison instead of throwing.
  EXPECT_EQ(embed_type0_font(doc, *other, std::vector<char32_t>{U'd'}).value_or(ObjectId{}), *second);
}

// A registry entry that no longer points at a font of the face is passed
// over: the face is embedded anew.
TEST(Type0, StaleRegistryEntryEmbedsAnew) {
  auto spec = test::simple_font_spec(U"ab");
  auto font = build_loaded_font("f.ttf", 0, test::build_test_font(spec));
  ASSERT_TRUE(font);
  auto doc = grow_doc_with_catalog();
  auto first = embed_type0_font(doc, *font, std::vector<char32_t>{U'a'});
  ASSERT_TRUE(first);
  // The id still resolves, but to a Type1 dictionary. Finding an object under the remembered id is
  // therefore not enough: it must also be checked to be the expected kind of font.
  doc.set_object(*first, Object(model::Dictionary{{"Type", Object::name("Font")}, {"Subtype", Object::name("Type1")}}));
  auto again = embed_type0_font(doc, *font, std::vector<char32_t>{U'b'});
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *first);
  // The third call finds the replacement and not the stale entry, so the new embedding was
  // registered and the document does not gain another font with each call.
  EXPECT_EQ(embed_type0_font(doc, *font, std::vector<char32_t>{U'a'}).value_or(ObjectId{}), *again);
}

}  // namespace
}  // namespace qv
