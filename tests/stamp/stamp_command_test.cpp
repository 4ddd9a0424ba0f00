// The stamp commands through the router: listing, adding and removing by
// kind, undo, what PDFium and the poppler tools see of the result, refusals.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <sstream>

#include "base/utf8.h"
#include "pdf/engine/content.h"
#include "pdf/model/model_io.h"
#include "pdf/model/text.h"
#include "support/engine_probe.h"
#include "support/harness.h"
#include "support/image_files.h"
#include "support/mini_pdf.h"
#include "support/pdf_fixture.h"
#include "support/test_support.h"

namespace qv::test {
namespace {

using StampHarness = SharedHarness;
::testing::Environment* const kStampHarness = ::testing::AddGlobalTestEnvironment(new StampHarness);

// The harness is shared by the tests of the program, while the folder is new for each test. A test
// therefore opens its own documents and must not count on a particular document number.
class StampCommandTest : public ::testing::Test {
 protected:
  Harness& h() { return StampHarness::get(); }
  // Page texts count from 1 while the commands count pages from 0, so page index 2 holds "Body 3".
  // The rotation applies to each page alike.
  uint32_t open_text_pages(int pages, const std::string& name = "doc.pdf", int rotate = 0) {
    std::vector<std::vector<std::string>> texts;
    for (int i = 0; i < pages; ++i) texts.push_back({"Body " + std::to_string(i + 1)});
    MiniPdf pdf;
    for (const auto& lines : texts) {
      PageSpec spec;
      spec.rotate = rotate;
      spec.content = text_line(72, 720, 12, lines[0]);
      pdf.add_page(spec);
    }
    auto path = dir_ / name;
    write_file(path, pdf.build());
    return h().open(path);
  }
  // A failure is recorded without stopping the test, and the answer's value is returned even then,
  // so later lines may work on an error value.
  Json ok(const std::string& cmd, Json args) {
    Answer a = h().call(cmd, std::move(args));
    EXPECT_TRUE(a.ok()) << cmd << ": " << a.value.dump();
    return a.value;
  }
  // The counterpart for commands that must fail: it records a failure if the command succeeds and
  // hands back the error code for comparison.
  std::string code(const std::string& cmd, Json args) {
    Answer a = h().call(cmd, std::move(args));
    EXPECT_FALSE(a.ok()) << cmd << " answered " << a.value.dump();
    return a.code();
  }
  Json state(uint32_t doc) { return ok("pdf_state", {{"doc", doc}}); }
  std::string page_text(uint32_t doc, uint32_t page) {
    return ok("pdf_page_plain_text", {{"doc", doc}, {"page", page}}).get<std::string>();
  }
  // Saves a copy of the document and answers its path.
  std::filesystem::path save_copy(uint32_t doc, const std::string& name) {
    auto path = dir_ / name;
    ok("pdf_save_as", {{"doc", doc}, {"path", path.string()}});
    return path;
  }
  TempDir dir_;
};

// An "items" array of one slot text.
Json one_item(const char* slot, const char* text) { return Json::array({Json{{"slot", slot}, {"text", text}}}); }

// Text stamp options of the kind with one item and further keys.
Json text_options(const char* kind, Json items, Json extra = Json::object()) {
  // The extra keys are copied last, so one named "kind" or "items" would replace the value set
  // here.
  Json out = {{"kind", kind}, {"items", std::move(items)}};
  for (auto& [key, value] : extra.items()) out[key] = value;
  return out;
}

Json page_numbers_options() { return text_options("pageNumber", one_item("bottomCenter", "Page {n} of {total}")); }

// Numbers are counted in 64 bits, and a run that would pass the largest one is refused as a whole
// instead of starting again at zero.
TEST_F(StampCommandTest, BatesNumbersPastTwoToThe32AndNeverWrapping) {
  uint32_t doc = open_text_pages(10, "bates.pdf");
  Json bates = text_options("bates", one_item("topRight", "B{n}"), {{"start", 4294967290ull}});
  ok("pdf_stamp_text", {{"doc", doc}, {"options", bates}});
  const auto path = save_copy(doc, "bates-out.pdf");
  // Page p gets start + p - 1. Page 6 gets 4294967295, the last 32-bit value, page 7 gets
  // 4294967296, the first beyond it, and page 10 gets 4294967299. A counter cut to 32 bits would
  // pass on page 6 and fail on page 7.
  for (int page : {6, 7, 10}) {
    const std::string text = run_process({"pdftotext", "-f", std::to_string(page), "-l", std::to_string(page),
                                          path.string(), "-"}).out;
    EXPECT_NE(text.find("B" + std::to_string(4294967290ull + page - 1)), std::string::npos) << text;
  }
  const Json before = state(doc);
  // The tenth page would need this start plus 9, which is 18446744073709551616, one more than 64
  // bits hold. The first nine would fit, yet none may be stamped.
  Json last = text_options("bates", one_item("topRight", "B{n}"), {{"start", 18446744073709551607ull}});
  EXPECT_EQ(code("pdf_stamp_text", {{"doc", doc}, {"options", last}}), "NUMBER_OVERFLOW");
  // The same label as before shows that the refused run left no undo step of its own.
  EXPECT_EQ(state(doc)["undoLabel"], before["undoLabel"]);
  last["start"] = 18446744073709551606ull;  // the tenth page gets the largest number
  ok("pdf_stamp_text", {{"doc", doc}, {"options", last}});
  // Page index 9 is the tenth page, as this command counts from 0 where pdftotext counts from 1.
  EXPECT_NE(page_text(doc, 9).find("B18446744073709551615"), std::string::npos);
}

// The three contents leave the graphics state in disorder: a scale by 3 never restored, the same
// with a balanced pair inside it, and a restore with nothing saved followed by a scale by 2. A
// stamp simply appended to them would inherit the scale, in size and in position.
TEST_F(StampCommandTest, FrontStampsStartFromTheInitialStateWhateverTheContentLeftOpen) {
  struct Case {
    std::string content;
  } cases[] = {
      {"q 3 0 0 3 0 0 cm BT /F1 12 Tf 10 10 Td (Body) Tj ET\n"},
      {"q 3 0 0 3 0 0 cm q 1 0 0 1 5 5 cm BT /F1 12 Tf 10 10 Td (Body) Tj ET Q\n"},
      {"Q 2 0 0 2 0 0 cm BT /F1 12 Tf 10 10 Td (Body) Tj ET\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    MiniPdf pdf;
    PageSpec spec;
    spec.content = c.content;
    pdf.add_page(spec);
    auto path = dir_ / ("open" + std::to_string(n) + ".pdf");
    write_file(path, pdf.build());
    uint32_t doc = h().open(path);
    ok("pdf_stamp_text", {{"doc", doc}, {"options", text_options("header", one_item("topLeft", "HEAD"))}});
    auto out = save_copy(doc, "open-out" + std::to_string(n++) + ".pdf");
    // The exit status of qpdf is 0 only without errors and warnings, so this also covers
    // unbalanced save and restore operators it would warn about.
    EXPECT_EQ(run_process({"qpdf", "--check", out.string()}).status, 0);
    // The header sits in the page's top left corner, at its own size.
    const std::string boxes = run_process({"pdftotext", "-bbox", out.string(), "-"}).out;
    // Finds the word by its text between the tags, then goes back to the start of its own element,
    // where the coordinates stand.
    const size_t at = boxes.find(">HEAD<");
    ASSERT_NE(at, std::string::npos) << boxes;
    const size_t line = boxes.rfind("<word", at);
    float x_min = 0, y_min = 0, x_max = 0, y_max = 0;
    ASSERT_EQ(std::sscanf(boxes.c_str() + line, "<word xMin=\"%f\" yMin=\"%f\" xMax=\"%f\" yMax=\"%f\"", &x_min, &y_min,
                          &x_max, &y_max),
              4)
        << boxes.substr(line, 100);
    // Under the page's own scale by 3 the left edge would land near 84 instead of 28. The y values
    // grow downwards from the top of the page, so a small yMax means the header is at the top.
    EXPECT_NEAR(x_min, 28, 1) << c.content;
    EXPECT_LT(y_max, 50) << c.content;
    EXPECT_LT(x_max - x_min, 40) << c.content;
  }
}

// Stamps bring fonts, images and graphics states with them. Taking the stamps away has to take
// these along, or each round of adding and removing would make the file grow.
TEST_F(StampCommandTest, RemovingStampsRemovesWhatOnlyTheyUsed) {
  write_file(dir_ / "mark.png", make_png(16, 16, PngKind::Rgba));
  uint32_t doc = open_text_pages(3, "clean.pdf");
  // Saved through the same command as the later copy, so the size comparison at the end measures
  // what the stamps left behind and not how the writer differs from the fixture's builder.
  const auto before = save_copy(doc, "before.pdf");
  ok("pdf_stamp_text", {{"doc", doc}, {"options", page_numbers_options()}});
  ok("pdf_stamp_watermark", {{"doc", doc}, {"options", {{"text", "DRAFT"}, {"opacity", 0.3}}}});
  ok("pdf_stamp_watermark", {{"doc", doc}, {"options", {{"image", (dir_ / "mark.png").string()}}}});
  // An empty list of kinds stands for every kind of stamp, not for none.
  ok("pdf_stamp_remove", {{"doc", doc}, {"kinds", Json::array()}});
  const auto after = save_copy(doc, "after.pdf");
  EXPECT_EQ(run_process({"qpdf", "--check", after.string()}).status, 0);
  // Names inside compressed object streams would escape a plain text search, so qpdf first writes
  // the file uncompressed, with each object in the open.
  const std::string objects = run_process({"qpdf", "--qdf", "--object-streams=disable", after.string(), "-"}).out;
  // The first three are the beginnings of resource names the stamps use. An embedded font would
  // show as /FontFile, and the alpha channel of the RGBA image as /SMask.
  for (const char* prefix : {"/QvF", "/QvIm", "/QvGS", "/FontFile", "/SMask"}) {
    EXPECT_EQ(objects.find(prefix), std::string::npos) << prefix;
  }
  EXPECT_LT(std::filesystem::file_size(after), std::filesystem::file_size(before) + 200);
}

// A page whose content streams cut an operation (legal: they are one stream
// joined by white space) is read as that one stream when stamps go: what
// only the stamps used goes with them, and the page's own words stay.
TEST_F(StampCommandTest, RemovingStampsReadsStreamsThatCutOperationsAsOne) {
  // The first stream ends after the operand array, and its TJ operator opens the second. Read
  // alone, one has operands without an operator and the other an operator without operands.
  const std::vector<std::string> streams = {"BT /F1 12 Tf 72 720 Td [(Body of the)]",
                                            "TJ ET BT /F1 12 Tf 72 700 Td (page) Tj ET"};
  // Objects are numbered by their position, from 1: catalog, page tree, font and page are 1 to 4,
  // and the two streams added below become 5 and 6. A body put in between would break the
  // references written in these texts.
  std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
      "/Contents [5 0 R 6 0 R] >>",
  };
  for (const std::string& data : streams) bodies.push_back(MiniPdf::stream(data));
  auto path = dir_ / "split.pdf";
  write_file(path, pdf_from_bodies(bodies));
  uint32_t doc = h().open(path);
  ok("pdf_stamp_text", {{"doc", doc}, {"options", text_options("header", one_item("topLeft", "HEAD"))}});
  ok("pdf_stamp_watermark", {{"doc", doc}, {"options", {{"text", "DRAFT"}, {"opacity", 0.3}}}});
  ok("pdf_stamp_remove", {{"doc", doc}, {"kinds", Json::array()}});
  const auto after = save_copy(doc, "split-out.pdf");
  EXPECT_EQ(run_process({"qpdf", "--check", after.string()}).status, 0);
  const std::string objects = run_process({"qpdf", "--qdf", "--object-streams=disable", after.string(), "-"}).out;
  // Shorter than the list in the test before, since no image is stamped here.
  for (const char* prefix : {"/QvF", "/QvGS", "/FontFile"}) {
    EXPECT_EQ(objects.find(prefix), std::string::npos) << prefix;
  }
  const std::string text = run_command("pdftotext '" + after.string() + "' - 2>&1").output;
  // Comparing the whole output proves both halves at once: the two body lines are intact and no
  // stamp text is left. Messages on the error stream are joined in, so a complaint from pdftotext
  // fails the test as well.
  EXPECT_EQ(text, "Body of the\npage\n\n\f") << text;
}

TEST_F(StampCommandTest, LineFeedsBreakLinesAndOtherControlsAreDropped) {
  uint32_t doc = open_text_pages(1, "controls.pdf");
  // The literal is split after \x07 because a hex escape takes in every hex digit that follows;
  // the "e" of "er" would otherwise become part of the escape.
  ok("pdf_stamp_text", {{"doc", doc}, {"options", text_options("header", one_item("topLeft", "Upper\nLow\x07" "er"))}});
  // The carriage return has to vanish as a control character while the line feed after it breaks
  // the line.
  ok("pdf_stamp_watermark", {{"doc", doc}, {"options", {{"text", "WATER\r\nMARK\x01"}}}});
  const auto out = save_copy(doc, "controls-out.pdf");
  const std::string boxes = run_process({"pdftotext", "-bbox", out.string(), "-"}).out;
  // Answers the top edge of a word, or -1 after recording a failure if it is missing. Since y
  // grows downwards, a word on a lower line has the greater value.
  auto top_of = [&](const std::string& word) {
    const size_t at = boxes.find(">" + word + "<");
    EXPECT_NE(at, std::string::npos) << word << "\n" << boxes;
    if (at == std::string::npos) return -1.0f;
    float x = 0, y = 0;
    std::sscanf(boxes.c_str() + boxes.rfind("<word", at), "<word xMin=\"%f\" yMin=\"%f\"", &x, &y);
    return y;
  };
  // "Lower" is found as one word only if the control character inside it was dropped and not
  // turned into a space.
  EXPECT_GT(top_of("Lower"), top_of("Upper") + 5);
  EXPECT_GT(top_of("MARK"), top_of("WATER") + 20);
  EXPECT_EQ(boxes.find('\x07'), std::string::npos);
  EXPECT_EQ(boxes.find('\x01'), std::string::npos);
}

// Follows one document through its stamps: each kind is added, listed, partly removed, brought
// back by undo and finally removed completely, with the body text checked along the way.
TEST_F(StampCommandTest, AddListRemoveAndUndo) {
  uint32_t doc = open_text_pages(5);
  EXPECT_EQ(ok("pdf_stamp_list", {{"doc", doc}}), Json::array());
  // Removing everything from a document without stamps is an error, not a success that does
  // nothing.
  EXPECT_EQ(code("pdf_stamp_remove", {{"doc", doc}, {"kinds", Json::array()}}), "NOTHING_TO_REMOVE");

  Json s = ok("pdf_stamp_text", {{"doc", doc}, {"options", page_numbers_options()}});
  EXPECT_EQ(s["undoLabel"], "add_page_numbers");
  EXPECT_EQ(s["revision"], 2);
  EXPECT_NE(page_text(doc, 2).find("Page 3 of 5"), std::string::npos) << page_text(doc, 2);
  EXPECT_NE(page_text(doc, 2).find("Body 3"), std::string::npos);

  // Numbers follow the order of the pages, not of the list: index 2 gets 100 and index 4 gets 101,
  // padded to six digits. Index 3 is not chosen and uses up no number.
  Json bates = text_options("bates", one_item("topRight", "ABC{n}"),
                            {{"start", 100}, {"digits", 6}, {"pages", {4, 2}}, {"font", "mono"}});
  s = ok("pdf_stamp_text", {{"doc", doc}, {"options", bates}});
  EXPECT_EQ(s["undoLabel"], "add_bates");
  EXPECT_NE(page_text(doc, 2).find("ABC000100"), std::string::npos);
  EXPECT_NE(page_text(doc, 4).find("ABC000101"), std::string::npos);
  EXPECT_EQ(page_text(doc, 3).find("ABC"), std::string::npos);

  s = ok("pdf_stamp_watermark", {{"doc", doc}, {"options", {{"text", "DRAFT"}, {"rotation", 45}, {"behind", true}}}});
  EXPECT_EQ(s["undoLabel"], "add_watermark");
  s = ok("pdf_stamp_background", {{"doc", doc}, {"color", "#ffff00"}, {"pages", {0}}});
  EXPECT_EQ(s["undoLabel"], "add_background");
  // JSON arrays compare in order, so the listing must give the kinds in just this sequence.
  const Json all = {"pageNumber", "bates", "watermark", "background"};
  EXPECT_EQ(ok("pdf_stamp_list", {{"doc", doc}}), all);
  const Json before = state(doc);
  // The listing read the model of this content, which the next one reuses.
  auto cached = [&] {
    // The document's inner state is read through on_engine, which runs the function with the
    // engine's context; an unknown document gives null.
    return on_engine(h(), [doc](EngineContext& ctx) {
      auto found = find_document(ctx, doc);
      return found ? (*found)->content->model : nullptr;
    });
  };
  const auto read = cached();
  EXPECT_TRUE(read);
  EXPECT_EQ(ok("pdf_stamp_list", {{"doc", doc}}), all);  // listing changes nothing
  // An equal pointer means the second listing took the model already there instead of reading the
  // content again.
  EXPECT_EQ(cached(), read);
  EXPECT_EQ(state(doc), before);

  // Naming a kind the document lacks is refused, and the state compared below shows that nothing
  // moved.
  EXPECT_EQ(code("pdf_stamp_remove", {{"doc", doc}, {"kinds", {"header"}}}), "NOTHING_TO_REMOVE");
  EXPECT_EQ(state(doc), before);
  // A kind named twice counts once, and the kinds not named stay.
  s = ok("pdf_stamp_remove", {{"doc", doc}, {"kinds", {"watermark", "watermark", "bates"}}});
  EXPECT_EQ(s["undoLabel"], "remove_stamps");
  EXPECT_EQ(ok("pdf_stamp_list", {{"doc", doc}}), Json({"pageNumber", "background"}));
  EXPECT_EQ(page_text(doc, 2).find("ABC"), std::string::npos);

  // One undo brings back both removed kinds, so the whole removal is a single step.
  ok("pdf_undo", {{"doc", doc}});
  EXPECT_EQ(ok("pdf_stamp_list", {{"doc", doc}}), all);
  EXPECT_NE(page_text(doc, 4).find("ABC000101"), std::string::npos);
  // The file written with them lists them on its first listing, which reads
  // its pages' content dictionaries and no model.
  const uint32_t reopened = h().open(save_copy(doc, "stamped.pdf"));
  EXPECT_EQ(ok("pdf_stamp_list", {{"doc", reopened}}), all);
  // A missing model together with the set listing_objects shows which way the listing went; its
  // result alone would look the same either way.
  EXPECT_TRUE(on_engine(h(), [reopened](EngineContext& ctx) {
    auto found = find_document(ctx, reopened);
    return found && !(*found)->content->model && (*found)->content->listing_objects;
  }));
  // After the undo the document has all four kinds again, so this removal starts from the full
  // set.
  s = ok("pdf_stamp_remove", {{"doc", doc}, {"kinds", Json::array()}});
  EXPECT_EQ(ok("pdf_stamp_list", {{"doc", doc}}), Json::array());
  EXPECT_EQ(page_text(doc, 2).find("Page 3"), std::string::npos);
  EXPECT_NE(page_text(doc, 2).find("Body 3"), std::string::npos);

  // The rewritten file keeps no stamp or wrap stream at all.
  auto bytes = read_file(save_copy(doc, "clean.pdf"));
  auto model = model::load_object_model(bytes, std::nullopt);
  ASSERT_TRUE(model);
  // Looks through every object of the file, not just those the pages refer to, so a stamp stream
  // left behind without a reference would be found too.
  for (const auto& [id, object] : model->objects) {
    if (const auto* stream = object.as_stream()) {
      EXPECT_FALSE(stream->dict.has("QvStamp")) << id.number;
    }
  }
}

TEST_F(StampCommandTest, WhatOtherReadersSee) {
  // The pages are rotated by 90 degrees, so the stamps have to be placed for the view and not for
  // the unrotated page.
  uint32_t doc = open_text_pages(3, "readers.pdf", 90);
  const Json items = Json::array({Json{{"slot", "topLeft"}, {"text", "Left {n}"}},
                                  Json{{"slot", "bottomRight"}, {"text", "Right"}}});
  // Counting starts at 0 here, so the third page reads "Left 2".
  ok("pdf_stamp_text", {{"doc", doc}, {"options", {{"kind", "header"}, {"items", items}, {"start", 0}}}});
  // The options may also come as an array, with the text first; here the remaining values are
  // simply left out.
  ok("pdf_stamp_watermark", {{"doc", doc}, {"options", Json::array({"COPY stamp COPY"})}});
  auto path = save_copy(doc, "readers-out.pdf");
  auto check = run_command("qpdf --check '" + path.string() + "' 2>&1");
  EXPECT_EQ(check.status, 0) << check.output;
  auto text = run_command("pdftotext -f 3 -l 3 '" + path.string() + "' - 2>/dev/null");
  EXPECT_NE(text.output.find("Left 2"), std::string::npos) << text.output;
  EXPECT_NE(text.output.find("COPY stamp COPY"), std::string::npos);
  // Stamp text is written with embedded TrueType fonts addressed by glyph, which pdffonts reports
  // under this type.
  auto fonts = run_command("pdffonts '" + path.string() + "' 2>/dev/null");
  EXPECT_NE(fonts.output.find("CID TrueType"), std::string::npos) << fonts.output;
}

// A box in top-left page coordinates, as pdftotext -bbox and mutool's
// structured text give them.
struct TextBox {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::string text;
};

// The value of attribute `name` in the XML element starting at `at`.
std::string xml_attribute(const std::string& xml, size_t at, const std::string& name) {
  // The element's closing bracket bounds the search, so an attribute missing here is not taken
  // from a later element; the answer is then empty.
  const size_t end = xml.find('>', at);
  const size_t found = xml.find(" " + name + "=\"", at);
  if (found == std::string::npos || found > end) return {};
  // Skips the space, the name, the equals sign and the quote: for xMin that is 4 + 3 characters
  // from the match to the value's first digit.
  const size_t start = found + name.size() + 3;
  return xml.substr(start, xml.find('"', start) - start);
}

// An element lacking a coordinate makes std::stof throw, which fails the test loudly. The text
// keeps its XML escapes, which does no harm as it serves only for messages.
std::vector<TextBox> pdftotext_words(const std::string& xml) {
  std::vector<TextBox> out;
  for (size_t at = xml.find("<word "); at != std::string::npos; at = xml.find("<word ", at + 1)) {
    TextBox box;
    box.x0 = std::stof(xml_attribute(xml, at, "xMin"));
    box.y0 = std::stof(xml_attribute(xml, at, "yMin"));
    box.x1 = std::stof(xml_attribute(xml, at, "xMax"));
    box.y1 = std::stof(xml_attribute(xml, at, "yMax"));
    const size_t start = xml.find('>', at) + 1;
    box.text = xml.substr(start, xml.find("</word>", start) - start);
    out.push_back(box);
  }
  return out;
}

// The box around every glyph mutool draws (its quads), those that read as
// spaces too: pieces of a cluster (a vowel drawn before its consonant) read
// so and are drawn all the same.
std::optional<TextBox> mutool_glyph_area(const std::string& xml) {
  // Stays empty if the page draws no glyph, so callers can tell that from a box of no size.
  std::optional<TextBox> area;
  for (size_t at = xml.find("<char "); at != std::string::npos; at = xml.find("<char ", at + 1)) {
    std::istringstream quad(xml_attribute(xml, at, "quad"));
    // A quad lists four corners as x and y pairs. Taking the extremes of all four works for turned
    // glyphs too, whichever corner comes first.
    for (int i = 0; i < 4; ++i) {
      float x = 0, y = 0;
      if (!(quad >> x >> y)) return std::nullopt;
      // The first corner starts the box; starting from zeros would stretch it to the page's
      // origin.
      if (!area) area = TextBox{x, y, x, y, {}};
      area->x0 = std::min(area->x0, x);
      area->y0 = std::min(area->y0, y);
      area->x1 = std::max(area->x1, x);
      area->y1 = std::max(area->y1, y);
    }
  }
  return area;
}

// The text without white space and without the directional marks pdftotext
// puts around right-to-left words (U+200E, U+200F, U+202A to U+202E).
std::string without_white_space(const std::string& text) {
  std::u32string out;
  // Works on code points, since the directional marks take several bytes each in UTF-8.
  for (char32_t c : model::decode_utf8(text)) {
    if (c == U' ' || c == U'\n' || c == U'\t' || c == U'\f' || c == U'\r') continue;
    if (c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E)) continue;
    out.push_back(c);
  }
  return to_utf8(out);
}

// Every kind of text stamp in every script, with glyphs that are not the
// characters' own (ligatures, conjuncts, reordered vowels) and text read
// right to left: readers that place text by position find each word where
// mutool says its glyphs are drawn, at a size, and read it as typed.
TEST_F(StampCommandTest, EveryScriptIsFoundWhereItIsDrawn) {
  struct Script {
    const char* name;
    const char* text;
  } scripts[] = {
      {"latin", "Quarterly Report"},
      {"arabic", "\u062a\u0642\u0631\u064a\u0631 \u0633\u0646\u0648\u064a"},
      {"hebrew", "\u05d3\u05d5\u05d7 \u05e9\u05e0\u05ea\u05d9"},
      {"devanagari", "\u0915\u093f\u0924\u093e\u092c \u0915\u094d\u0937\u0924\u094d\u0930\u093f\u092f"},
      {"thai", "\u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22"},
      {"cjk", "\u5e74\u5ea6\u62a5\u544a"},
      {"mixed", "Report \u05d3\u05d5\u05d7 \u0915\u093f\u0924\u093e\u092c \u5e74\u5ea6 \u0e20\u0e32\u0e29\u0e32"},
  };
  // The kinds differ in slot and size, so the scripts are tried at several places on the page.
  // Bates and page numbers get " {n}" after the text, which leaves the text itself in one piece
  // for the search below.
  struct Kind {
    const char* name;
    std::function<void(uint32_t doc, const std::string& text)> add;
  } kinds[] = {
      {"header",
       [&](uint32_t doc, const std::string& text) {
         ok("pdf_stamp_text", {{"doc", doc}, {"options", text_options("header", one_item("topCenter", text.c_str()),
                                                                      {{"size", 14}})}});
       }},
      {"watermark",
       [&](uint32_t doc, const std::string& text) {
         ok("pdf_stamp_watermark", {{"doc", doc}, {"options", {{"text", text}, {"rotation", 0}, {"size", 40}}}});
       }},
      {"bates",
       [&](uint32_t doc, const std::string& text) {
         ok("pdf_stamp_text", {{"doc", doc}, {"options", text_options("bates", one_item("bottomRight", (text + " {n}").c_str()),
                                                                      {{"size", 10}})}});
       }},
      {"pageNumber",
       [&](uint32_t doc, const std::string& text) {
         ok("pdf_stamp_text",
            {{"doc", doc}, {"options", text_options("pageNumber", one_item("bottomLeft", (text + " {n}").c_str()))}});
       }},
  };
  int n = 0;
  for (const Kind& kind : kinds) {
    // Four kinds by seven scripts make 28 cases, each with a new file and document, so no case
    // sees the stamps of another.
    for (const Script& script : scripts) {
      const std::string label = std::string(kind.name) + " x " + script.name;
      MiniPdf pdf;
      pdf.add_page(PageSpec{});
      const auto path = dir_ / ("scripts" + std::to_string(n) + ".pdf");
      write_file(path, pdf.build());
      const uint32_t doc = h().open(path);
      kind.add(doc, script.text);
      const auto out = save_copy(doc, "scripts-out" + std::to_string(n++) + ".pdf");

      const auto area = mutool_glyph_area(run_process({"mutool", "draw", "-q", "-F", "stext", "-o", "-", out.string()}).out);
      ASSERT_TRUE(area) << label;
      const std::vector<TextBox> words = pdftotext_words(run_process({"pdftotext", "-bbox", out.string(), "-"}).out);
      ASSERT_FALSE(words.empty()) << label;
      // The two tools measure differently, one by words and the other by glyph quads, so their
      // boxes may differ by a few points.
      constexpr float kTolerance = 4;
      for (const TextBox& word : words) {
        // A word squeezed to a line or a point would still lie inside the area, so its size is
        // checked separately.
        EXPECT_GT(word.x1 - word.x0, 1) << label << ": " << word.text;
        EXPECT_GT(word.y1 - word.y0, 1) << label << ": " << word.text;
        EXPECT_GE(word.x0, area->x0 - kTolerance) << label << ": " << word.text;
        EXPECT_LE(word.x1, area->x1 + kTolerance) << label << ": " << word.text;
        EXPECT_GE(word.y0, area->y0 - kTolerance) << label << ": " << word.text;
        EXPECT_LE(word.y1, area->y1 + kTolerance) << label << ": " << word.text;
      }
      // Read as a whole, the text comes out as typed (in logical order).
      const std::string read = run_process({"pdftotext", out.string(), "-"}).out;
      // A search and not a comparison, because a number may follow the text. White space is left
      // out on both sides, as readers place it differently.
      EXPECT_NE(without_white_space(read).find(without_white_space(script.text)), std::string::npos)
          << label << ": " << read;
    }
  }
}

TEST_F(StampCommandTest, BackgroundPixels) {
  uint32_t doc = open_text_pages(2, "bg.pdf");
  // Blue goes on the second page only, then red on all pages, because no list of pages means every
  // page. The colour is accepted with and without its leading sign.
  ok("pdf_stamp_background", {{"doc", doc}, {"color", "0000FF"}, {"pages", {1}}});
  ok("pdf_stamp_background", {{"doc", doc}, {"color", "#ff0000"}});
  DocLook look = look_at(h(), doc);
  ASSERT_EQ(look.pages.size(), 2u);
  for (const auto& page : look.pages) {
    // BGRA of the top-left pixel: red, the later background replacing the blue one.
    EXPECT_EQ(page.bgra[0], 0);
    EXPECT_EQ(page.bgra[1], 0);
    EXPECT_EQ(page.bgra[2], 255);
  }
  // One entry, although two backgrounds were added and the document has two pages.
  EXPECT_EQ(ok("pdf_stamp_list", {{"doc", doc}}), Json({"background"}));
}

// Adding and removing both rewrite the content, and neither may drop the encryption the file was
// opened with.
TEST_F(StampCommandTest, EncryptedDocumentStaysEncrypted) {
  uint32_t doc = h().open(real_fixture("libreoffice-writer-password.pdf"), "openpassword");
  Json s = ok("pdf_stamp_text", {{"doc", doc}, {"options", page_numbers_options()}});
  EXPECT_TRUE(s["encrypted"].get<bool>());
  EXPECT_NE(page_text(doc, 0).find("Page 1 of 1"), std::string::npos);
  EXPECT_EQ(ok("pdf_stamp_list", {{"doc", doc}}), Json({"pageNumber"}));
  s = ok("pdf_stamp_remove", {{"doc", doc}, {"kinds", {"pageNumber"}}});
  EXPECT_TRUE(s["encrypted"].get<bool>());
  EXPECT_EQ(ok("pdf_stamp_list", {{"doc", doc}}), Json::array());
}

// Some cases hold two mistakes and so fix the order of the checks: an unknown document is reported
// before a wrong kind, and a wrong colour before an empty list of pages. Page index 2 is the first
// one out of range in a document of two pages.
TEST_F(StampCommandTest, FailuresChangeNothing) {
  uint32_t doc = open_text_pages(2, "fail.pdf");
  const Json before = state(doc);
  struct Case {
    const char* cmd;
    Json args;
    const char* code;
  } cases[] = {
      {"pdf_stamp_list", {{"doc", 99}}, "DOCUMENT_NOT_FOUND"},
      {"pdf_stamp_remove", {{"doc", 99}, {"kinds", {"bates"}}}, "DOCUMENT_NOT_FOUND"},
      {"pdf_stamp_text", {{"doc", 99}, {"options", text_options("watermark", Json::array())}}, "DOCUMENT_NOT_FOUND"},
      {"pdf_stamp_text", {{"doc", doc}, {"options", text_options("watermark", Json::array())}}, "INVALID_STAMP"},
      {"pdf_stamp_text", {{"doc", doc}, {"options", text_options("header", one_item("topLeft", " "))}}, "EMPTY_TEXT"},
      {"pdf_stamp_text", {{"doc", doc}, {"options", text_options("header", one_item("topLeft", "x"), {{"pages", {2}}})}},
       "PAGE_OUT_OF_RANGE"},
      {"pdf_stamp_watermark", {{"doc", doc}, {"options", Json::object()}}, "EMPTY_WATERMARK"},
      {"pdf_stamp_watermark", {{"doc", doc}, {"options", {{"image", (dir_ / "none.png").string()}}}},
       "FILE_NOT_FOUND"},
      {"pdf_stamp_watermark", {{"doc", doc}, {"options", {{"text", "x"}, {"pages", Json::array()}}}}, "NO_PAGES"},
      {"pdf_stamp_background", {{"doc", doc}, {"color", "white"}, {"pages", Json::array()}}, "INVALID_COLOR"},
      {"pdf_stamp_background", {{"doc", doc}, {"color", "#ffffff"}, {"pages", {2}}}, "PAGE_OUT_OF_RANGE"},
      {"pdf_stamp_remove", {{"doc", doc}, {"kinds", {"bates"}}}, "NOTHING_TO_REMOVE"},
  };
  for (const auto& c : cases) EXPECT_EQ(code(c.cmd, c.args), c.code) << c.cmd << " " << c.args.dump();
  // Compared once after all the cases, so a change made by any of them would show here.
  EXPECT_EQ(state(doc), before);
}

// Arguments that cannot be read at all are rejected with a plain string, unlike the coded errors
// for readable but unusable values. Names are matched by case, so "Header" and "Sans" are refused.
TEST_F(StampCommandTest, UnreadableArgumentsAreRejected) {
  uint32_t doc = open_text_pages(1, "args.pdf");
  const Json item = one_item("topLeft", "x");
  Json no_kind = Json::object();
  no_kind["items"] = item;
  const Json cases[] = {
      {{"doc", doc}},
      {{"doc", doc}, {"kinds", "header"}},
      {{"doc", doc}, {"kinds", {"Header"}}},
      {{"doc", doc}, {"options", no_kind}},
      {{"doc", doc}, {"options", {{"kind", "header"}}}},
      {{"doc", doc}, {"options", text_options("header", one_item("middle", "x"))}},
      {{"doc", doc}, {"options", text_options("header", item, {{"font", "Sans"}})}},
      {{"doc", doc}, {"options", text_options("header", item, {{"start", -1}})}},
      {{"doc", doc}, {"options", text_options("header", item, {{"size", "10"}})}},
      {{"doc", doc}, {"options", Json::array({"a", nullptr, "sans", 1, "#000000", 1, 0, 1, false, nullptr, 0})}},
      {{"doc", doc}, {"options", {{"color", nullptr}}}},
      {{"doc", doc}, {"options", {{"behind", 1}}}},
      {{"doc", doc}, {"options", {{"pages", {-1}}}}},
  };
  // Paired with the cases by index: three removals, six text stamps, four watermarks. The loop
  // runs over the cases, so a new case needs its command here at the same place, or the read goes
  // past the end.
  const char* cmds[] = {"pdf_stamp_remove", "pdf_stamp_remove", "pdf_stamp_remove", "pdf_stamp_text",
                        "pdf_stamp_text",   "pdf_stamp_text",   "pdf_stamp_text",   "pdf_stamp_text",
                        "pdf_stamp_text",   "pdf_stamp_watermark", "pdf_stamp_watermark", "pdf_stamp_watermark",
                        "pdf_stamp_watermark"};
  for (size_t i = 0; i < std::size(cases); ++i) {
    Answer a = h().call(cmds[i], cases[i]);
    EXPECT_EQ(a.kind, Answer::Kind::Rejected) << cmds[i] << " " << cases[i].dump();
    EXPECT_TRUE(a.value.is_string()) << a.value.dump();
  }
  // The object form of a family name is read like the name itself.
  Json serif = Json::object();
  serif["serif"] = nullptr;
  Json s = ok("pdf_stamp_text", {{"doc", doc}, {"options", text_options("header", item, {{"font", serif}})}});
  EXPECT_EQ(s["undoLabel"], "add_header_footer");
}

// Later requests name document 1, the number the first request's open gives in a fresh process.
// They must run one after another, hence --sequential; otherwise a stamp could be asked for before
// the file is open.
TEST(QvInvokeStamps, RealFileThroughAnotherProcess) {
  TempDir dir;
  std::vector<std::string> requests = {
      Json{{"id", 1}, {"cmd", "pdf_open"}, {"args", {{"path", real_fixture("pdflatex-4-pages.pdf").string()}}}}.dump(),
      Json{{"id", 2}, {"cmd", "pdf_stamp_text"}, {"args", {{"doc", 1}, {"options", page_numbers_options()}}}}.dump(),
      Json{{"id", 3}, {"cmd", "pdf_stamp_watermark"}, {"args", {{"doc", 1}, {"options", {{"text", "DRAFT"}}}}}}.dump(),
      Json{{"id", 4}, {"cmd", "pdf_stamp_list"}, {"args", {{"doc", 1}}}}.dump(),
      Json{{"id", 5}, {"cmd", "pdf_page_plain_text"}, {"args", {{"doc", 1}, {"page", 3}}}}.dump(),
  };
  auto r = run_qv_invoke(requests, {"--sequential", "--data-dir", (dir / "data").string()});
  ASSERT_EQ(r.status, 0) << r.out;
  // The answer is searched as compact JSON text, so the order of the kinds and the lack of spaces
  // both count.
  EXPECT_NE(r.out.find("[\"pageNumber\",\"watermark\"]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Page 4 of 4"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace qv::test
