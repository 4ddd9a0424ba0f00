// The small records of redaction: marks and their grouping, view to PDF
// boxes, the statistics, and the readers of every command argument.

#include <gtest/gtest.h>

#include "app/commands/records.h"
#include "base/json.h"
#include "pdf/model/content_writer.h"
#include "pdf/redact/apply_options.h"
#include "pdf/redact/marks.h"

namespace qv {
namespace {

// Text and source stay empty; tests that need them set them afterwards.
Mark mark(uint32_t page, std::vector<Area> rects) { return Mark{page, std::move(rects), std::nullopt, std::nullopt}; }

TEST(GroupMarksByPage, GroupsAndRefuses) {
  EXPECT_EQ(group_marks_by_page({}, 3).error().code, "NO_MARKS");
  // A mark without rectangles on a valid page leaves nothing to redact, which is the same error as
  // an empty list.
  std::vector<Mark> empty_rects = {mark(2, {})};
  EXPECT_EQ(group_marks_by_page(empty_rects, 3).error().code, "NO_MARKS");
  // Pages count from 0, so page 3 of 3 is out of range. The page is checked even when the mark has
  // no rectangles, and this error wins over NO_MARKS.
  std::vector<Mark> beyond = {mark(3, {})};
  EXPECT_EQ(group_marks_by_page(beyond, 3).error().code, "PAGE_OUT_OF_RANGE");
  // One bad page refuses the whole list, although the first mark could be used.
  std::vector<Mark> later_bad = {mark(0, {{1, 1, 5, 5}}), mark(9, {{1, 1, 5, 5}})};
  EXPECT_EQ(group_marks_by_page(later_bad, 5).error().code, "PAGE_OUT_OF_RANGE");
  EXPECT_EQ(group_marks_by_page(later_bad, 5).error().message, "PAGE_OUT_OF_RANGE");
  // Zero or negative width, zero height, NaN and infinity each make a rectangle unusable. With all
  // five dropped, nothing is left to redact.
  std::vector<Mark> unusable = {
      mark(1, {{0, 0, 0, 5}, {0, 0, 5, 0}, {0, 0, -1, 5}, {0, 0, NAN, 5}, {0, 0, INFINITY, 2}})};
  EXPECT_EQ(group_marks_by_page(unusable, 3).error().code, "NO_MARKS");

  // The two marks on page 2 merge in the order given and lose the rectangle of zero width. Page 0
  // comes first in the result though it was given second, and text and source play no part.
  std::vector<Mark> two = {mark(2, {{1, 2, 3, 4}}), mark(0, {{9, 9, 1, 1}}), mark(2, {{5, 6, 7, 8}, {0, 0, 0, 1}})};
  two[0].text = "secret";
  two[0].source = "email";
  auto grouped = group_marks_by_page(two, 3);
  ASSERT_TRUE(grouped);
  ASSERT_EQ(grouped->size(), 2u);
  EXPECT_EQ(grouped->begin()->first, 0u);
  EXPECT_EQ(grouped->at(2), (std::vector<Area>{{1, 2, 3, 4}, {5, 6, 7, 8}}));
}

TEST(ViewRectsToPdf, RotationsAndCropBox) {
  // View boxes are x, y, width and height, measured from the top left with y downwards.
  const Area r{10, 20, 100, 50};
  struct Case {
    PageBox box;
    PdfRect want;
  };
  // Without rotation the top edge is 792 - 20 = 772 and the bottom 772 - 50 = 722. At 90 degrees
  // the axes swap, so view y 20..70 becomes PDF x. At 180, x starts at 612 - 10 - 100 = 502; at
  // 270, at 612 - 20 - 50 = 542. The last box starts at 50, so x is 50 + 10 = 60 and the top 742 -
  // 20 = 722.
  const Case cases[] = {
      {{0, 0, 612, 792, 0}, {10, 722, 110, 772}},   {{0, 0, 612, 792, 90}, {20, 10, 70, 110}},
      {{0, 0, 612, 792, 180}, {502, 20, 602, 70}},  {{0, 0, 612, 792, 270}, {542, 682, 592, 782}},
      {{50, 50, 562, 742, 0}, {60, 672, 160, 722}},
  };
  for (const Case& c : cases) {
    auto out = view_rects_to_pdf(std::vector<Area>{r}, c.box);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], c.want) << c.box.rotation;
  }
  // Beyond the page: not clipped. Without size: skipped.
  auto out = view_rects_to_pdf(std::vector<Area>{{-10, -10, 2000, 20}, {0, 0, 0, 10}, {0, 0, NAN, 10}},
                               PageBox{0, 0, 612, 792, 0});
  ASSERT_EQ(out.size(), 1u);
  // The top is 792 + 10 = 802 and the bottom 802 - 20 = 782, both above the page, and x runs from
  // -10 to 1990.
  EXPECT_EQ(out[0], (PdfRect{-10, 782, 1990, 802}));
}

TEST(ApplyStats, JsonAndSum) {
  // Counters at zero are still written, in this fixed order.
  EXPECT_EQ(dump_json(apply_stats_json({})),
            R"({"glyphs":0,"textOps":0,"imagesPainted":0,"imagesRemoved":0,"paths":0})");
  // Each field has its own value, so a sum that mixed up two fields would show.
  ApplyStats a{1, 2, 3, 4, 5};
  a += ApplyStats{10, 20, 30, 40, 50};
  EXPECT_EQ(a, (ApplyStats{11, 22, 33, 44, 55}));
}

TEST(RedactArgs, Marks) {
  // A mark is read from an object by key or from an array by position, and so is each rectangle
  // inside it. Unknown keys are ignored, and a null text counts as absent.
  auto m = decode<Mark>(
      Json::parse(R"({"page":2,"rects":[{"x":1,"y":2,"w":3,"h":4,"z":9},[5,6,7,8]],"text":null,"extra":1})"));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->page, 2u);
  EXPECT_EQ(m->rects, (std::vector<Area>{{1, 2, 3, 4}, {5, 6, 7, 8}}));
  EXPECT_FALSE(m->text);
  // By position the order is page, rects, text, source; the last two may be left out.
  m = decode<Mark>(Json::parse(R"([1, [], "found", "email"])"));
  ASSERT_TRUE(m);
  EXPECT_EQ(*m->text, "found");
  EXPECT_EQ(*m->source, "email");
  // Page and rects are required, a page must be a whole number from 0 up, and a rectangle needs
  // all four values. The array of five is refused because a mark has only four fields.
  for (const char* bad : {R"([1])", R"([1, [], "a", "b", "c"])", R"({"rects":[]})", R"({"page":1})",
                          R"({"page":-1,"rects":[]})", R"({"page":1.5,"rects":[]})", R"({"page":1,"rects":[[1,2,3]]})",
                          R"({"page":1,"rects":[{"x":1,"y":2,"w":3}]})", R"({"page":1,"rects":[],"text":5})", R"(7)"}) {
    EXPECT_FALSE(decode<Mark>(Json::parse(bad))) << bad;
  }
}

TEST(RedactArgs, ApplyOptions) {
  auto o = decode<ApplyOptions>(Json::object());
  ASSERT_TRUE(o);
  EXPECT_EQ(o->fill, "#000000");
  EXPECT_FALSE(o->overlay_text);
  EXPECT_TRUE(o->rasterize.empty());
  EXPECT_FALSE(o->touched_paths);
  EXPECT_FALSE(o->raster_dpi);
  // Null leaves an optional field unset, and presets is no key of these options, so its value is
  // not looked at.
  o = decode<ApplyOptions>(Json::parse(R"({"overlayText":null,"rasterDpi":null,"presets":1})"));
  ASSERT_TRUE(o);
  EXPECT_FALSE(o->overlay_text);
  // A short array fills the fields from the front and leaves the rest at their defaults.
  o = decode<ApplyOptions>(Json::parse(R"(["#ff0000"])"));
  ASSERT_TRUE(o);
  EXPECT_EQ(o->fill, "#ff0000");
  o = decode<ApplyOptions>(Json::parse(R"(["#ff0000","X",[1,2],true,300])"));
  ASSERT_TRUE(o);
  EXPECT_EQ(*o->overlay_text, "X");
  EXPECT_EQ(o->rasterize, (std::vector<uint32_t>{1, 2}));
  EXPECT_TRUE(o->touched_paths);
  EXPECT_EQ(*o->raster_dpi, 300u);
  // A text that is no colour passes the reader; the start call refuses it.
  EXPECT_TRUE(decode<ApplyOptions>(Json::parse(R"({"fill":"#12345"})")));
  for (const char* bad : {R"(["a",null,[],false,null,1])", R"({"fill":3})", R"({"rasterize":[-1]})",
                          R"({"touchedPaths":"yes"})", R"({"rasterDpi":1.5})", R"("x")"}) {
    EXPECT_FALSE(decode<ApplyOptions>(Json::parse(bad))) << bad;
  }
  // A key given twice is refused where the argument text is read.
  EXPECT_FALSE(parse_json(R"({"fill":"#000000","fill":"#ffffff"})", DuplicateKeys::refused));
}

TEST(RedactArgs, FindQueryAndSanitizeOptionsAndRanges) {
  auto q = decode<FindQuery>(Json::parse(R"({"text":"a","presets":["email","card"],"matchCase":true,"pages":null})"));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->presets, (std::vector<RedactPreset>{RedactPreset::email, RedactPreset::card}));
  EXPECT_TRUE(q->match_case);
  EXPECT_FALSE(q->pages);
  // By position the pattern is second, the whole-word switch fifth and the pages sixth; null skips
  // a field.
  q = decode<FindQuery>(Json::parse(R"([null,"x+",[],false,true,[3]])"));
  ASSERT_TRUE(q);
  EXPECT_EQ(*q->pattern, "x+");
  EXPECT_TRUE(q->whole_word);
  EXPECT_EQ(*q->pages, std::vector<uint32_t>{3});
  // Page numbers must be written as integers, so 1.0 and 1e3 fail although their values are whole,
  // and 4294967296 is one more than 32 bits hold. An unknown preset name refuses the query, unlike
  // an unknown key.
  for (const char* bad : {R"({"presets":["ssn"]})", R"({"pages":[-1]})", R"({"pages":[1.0]})", R"({"pages":[1e3]})",
                          R"({"pages":[4294967296]})", R"({"text":3})", R"([null,null,[],false,false,null,1])"}) {
    EXPECT_FALSE(decode<FindQuery>(Json::parse(bad))) << bad;
  }

  auto s = decode<SanitizeOptions>(Json::parse(R"([true])"));
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->metadata);
  EXPECT_FALSE(s->attachments);
  // Keys are matched with their case: Metadata with a capital is just another unknown key, so the
  // metadata option stays off.
  s = decode<SanitizeOptions>(Json::parse(R"({"scripts":true,"Metadata":true,"other":1})"));
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->scripts);
  EXPECT_FALSE(s->metadata);
  EXPECT_FALSE(decode<SanitizeOptions>(Json::parse(R"([true,true,true,true,true,true])")));
  EXPECT_FALSE(decode<SanitizeOptions>(Json::parse(R"([1])")));
  // An empty array is valid and switches nothing on.
  EXPECT_FALSE(decode<SanitizeOptions>(Json::parse(R"([])"))->any());

  auto r = decode<RedactRange>(Json::parse("[5, 9]"));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (RedactRange{5, 9}));
  // A range needs exactly two integers from 0 up. The empty object, which the apply options
  // accept, is refused here.
  for (const char* bad : {"[1]", "[1,2,3]", "[-1,2]", "[1.0,2]", "[1e2,2]", R"(["1",2])", "{}"}) {
    EXPECT_FALSE(decode<RedactRange>(Json::parse(bad))) << bad;
  }
}

}  // namespace
}  // namespace qv
