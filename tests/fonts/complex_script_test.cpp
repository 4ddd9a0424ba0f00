// Every script an installed font covers, through the router, in every
// writer of text: added and edited page text, a header, a watermark, a Bates
// number's prefix and suffix, a page number's text, free text, a note, a
// single line, a multiline and a comb form field, and a redaction's label;
// each on a page of one document per script, saved once. Judged with tools
// that are not ours, each run once per document: qpdf --check; mutool trace
// for the glyphs drawn in drawing order, against hb-shape's glyphs of the
// same text in the same face (our subsets keep the face's glyph ids), and
// for .notdef; pdftotext and mutool for the text, pdftotext -bbox for where
// each word is (inside the area mutool draws glyphs in); and the shape of
// the ink poppler draws against HarfBuzz's own rendering. Each group of
// scripts prints its rows of the table of writers by scripts. What no font
// covers is refused by every writer, never drawn as '?' or an empty box.
//
// Readers and the text we write: poppler reads every script back as typed
// (by position, and by /ActualText where glyphs are not one for one with
// characters). mupdf 1.21 ignores /ActualText and takes glyphs in the order
// they are drawn: it reads left-to-right scripts with their characters in
// the order typed (glyphs drawn out of order or in pieces carry the text as
// invisible glyphs) but may break a word there, and reads right-to-left text
// reversed, as it is drawn left to right: drawn right to left, PDFium (our
// own text, search and listing) would take each text operation's glyphs
// backwards and break lines at every gap between letters.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <memory>
#include <set>

#include "base/unicode.h"
#include "base/utf8.h"
#include "pdf/model/text.h"
#include "support/harness.h"
#include "support/mini_pdf.h"
#include "support/pdf_fixture.h"
#include "support/reader_output.h"
#include "support/test_support.h"

namespace qv::test {
namespace {

struct ScriptCase {
  const char* name;
  const char* text;
  const char* font;  // the face the text is drawn with, for the reference rendering
  bool right_to_left;
  // hb-view shapes the whole text as one run in one direction, without the
  // bidirectional algorithm: no reference for text that mixes directions.
  bool reference;
  // poppler (22.12) takes characters above U+FFFF as left-to-right ones and
  // reads a right-to-left script there (Adlam) in the order drawn, as it
  // reads the same text that hb-view draws.
  bool poppler_drawn_order = false;
};

const ScriptCase kScriptCases[] = {
    {"arabic", "\u0633\u0631\u064a \u0644\u0644\u063a\u0627\u064a\u0629", "truetype/dejavu/DejaVuSans.ttf", true, true},
    // Lam and alef drawn as one glyph.
    {"ligature", "\u0644\u0627 \u0625\u0644\u0647", "truetype/dejavu/DejaVuSans.ttf", true, true},
    {"hebrew", "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd", "truetype/dejavu/DejaVuSans.ttf", true, true},
    {"farsi", "\u0633\u0644\u0627\u0645 \u062f\u0646\u06cc\u0627", "truetype/dejavu/DejaVuSans.ttf", true, true},
    {"urdu", "\u06c1\u06cc\u0644\u0648 \u062f\u0646\u06cc\u0627", "truetype/noto/NotoSansArabic-Regular.ttf", true, true},
    {"mixed", "\u062a\u0642\u0631\u064a\u0631 PDF 2024", "truetype/dejavu/DejaVuSans.ttf", false, false},
    {"devanagari", "\u0928\u092e\u0938\u094d\u0924\u0947 \u0926\u0941\u0928\u093f\u092f\u093e",
     "truetype/noto/NotoSansDevanagari-Regular.ttf", false, true},
    // Sara am is drawn in two pieces, after the tone mark over the consonant.
    {"thai", "\u0e17\u0e35\u0e48\u0e19\u0e35\u0e48 \u0e19\u0e49\u0e33", "truetype/noto/NotoSansThai-Regular.ttf",
     false, true},
    {"tamil", "\u0bb5\u0ba3\u0b95\u0bcd\u0b95\u0bae\u0bcd \u0b89\u0bb2\u0b95\u0bae\u0bcd",
     "truetype/noto/NotoSansTamil-Regular.ttf", false, true},
    {"bengali", "\u09b9\u09cd\u09af\u09be\u09b2\u09cb \u09ac\u09bf\u09b6\u09cd\u09ac",
     "truetype/noto/NotoSansBengali-Regular.ttf", false, true},
    {"khmer", "\u179f\u17bd\u179f\u17d2\u178f\u17b8 \u1796\u17b7\u1797\u1796\u179b\u17c4\u1780",
     "truetype/noto/NotoSansKhmer-Regular.ttf", false, true},
    {"myanmar", "\u1019\u1004\u103a\u1039\u1002\u101c\u102c\u1015\u102b \u1000\u1019\u1039\u1018\u102c",
     "truetype/noto/NotoSansMyanmar-Regular.ttf", false, true},
    {"emoji", "Go \U0001F600", "truetype/dejavu/DejaVuSans.ttf", false, true},
    // Above U+FFFF, joined and right to left.
    {"adlam", "\U0001E900\U0001E923\U0001E924\U0001E922\U0001E925 \U0001E906\U0001E935\U0001E924\U0001E922\U0001E92A",
     "truetype/noto/NotoSansAdlam-Regular.ttf", true, true, true},
};

constexpr float kTextSize = 24;
constexpr int kDpi = 144;

// The text without white space and bidirectional marks (the tools add
// embedding marks around right-to-left lines and space differently).
std::u32string script_letters(const std::string& text) {
  std::u32string out;
  for (char32_t c : model::decode_utf8(text)) {
    if (model::is_unicode_space(c) || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
        (c >= 0x2066 && c <= 0x2069)) {
      continue;
    }
    out.push_back(c);
  }
  return out;
}

// The page's ink cut to its bounding box and averaged into a coarse grid of
// darkness, with the number of column runs that hold ink (letters that join
// make fewer, wider runs).
struct InkShape {
  uint32_t width = 0, height = 0;
  uint32_t column_runs = 0;
  std::vector<double> grid;  // kGridW x kGridH
};
constexpr uint32_t kGridW = 48, kGridH = 12;

InkShape ink_shape(const GreyPage& page) {
  InkShape shape;
  uint32_t x0 = page.width, y0 = page.height, x1 = 0, y1 = 0;
  for (uint32_t y = 0; y < page.height; ++y) {
    for (uint32_t x = 0; x < page.width; ++x) {
      if (page.pixels[size_t(y) * page.width + x] < 128) {
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
    }
  }
  if (x0 > x1) return shape;
  shape.width = x1 - x0 + 1;
  shape.height = y1 - y0 + 1;
  bool inked_before = false;
  for (uint32_t x = x0; x <= x1; ++x) {
    bool inked = false;
    for (uint32_t y = y0; y <= y1 && !inked; ++y) inked = page.pixels[size_t(y) * page.width + x] < 128;
    if (inked && !inked_before) ++shape.column_runs;
    inked_before = inked;
  }
  shape.grid.assign(kGridW * kGridH, 0.0);
  for (uint32_t y = y0; y <= y1; ++y) {
    for (uint32_t x = x0; x <= x1; ++x) {
      const uint32_t gx = (x - x0) * kGridW / shape.width, gy = (y - y0) * kGridH / shape.height;
      shape.grid[gy * kGridW + gx] += (255.0 - page.pixels[size_t(y) * page.width + x]) / 255.0;
    }
  }
  return shape;
}

double ink_correlation(const std::vector<double>& a, const std::vector<double>& b) {
  double ma = 0, mb = 0;
  for (size_t i = 0; i < a.size(); ++i) ma += a[i], mb += b[i];
  ma /= double(a.size()), mb /= double(b.size());
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    ab += (a[i] - ma) * (b[i] - mb), aa += (a[i] - ma) * (a[i] - ma), bb += (b[i] - mb) * (b[i] - mb);
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

using ComplexScriptHarness = SharedHarness;
::testing::Environment* const kComplexScriptHarness =
    ::testing::AddGlobalTestEnvironment(new ComplexScriptHarness);

// The writers of text, each drawing the script on a page of its own, in
// page order; the columns of the table.
enum class Writer : uint8_t {
  add_text,
  edit_text,
  header,
  watermark,
  bates,
  page_number,
  free_text,
  note,
  field,
  multiline_field,
  comb_field,
  redaction_label,
  count
};
constexpr size_t kWriters = size_t(Writer::count);
constexpr const char* kWriterNames[kWriters] = {"add text", "edit text", "header",    "watermark",
                                                "bates",    "page no.",  "free text", "note",
                                                "field",    "multiline", "comb",      "redaction"};
size_t page_of(Writer w) { return size_t(w); }

// How many times the page shows the text (Bates numbers carry it as prefix
// and suffix), and the number the stamp adds (the first of the pages
// stamped: 1, as six digits for the Bates number).
struct Shown {
  int times = 1;
  const char* number = "";
};
Shown shown_on(Writer w) {
  if (w == Writer::bates) return {2, "000001"};
  if (w == Writer::page_number) return {1, "1"};
  return {};
}

// The ink of the line against hb-view's rendering of the text: the writers
// that draw it once, on one line, with nothing beside it.
bool ink_judged(Writer w) {
  return w == Writer::add_text || w == Writer::edit_text || w == Writer::header || w == Writer::watermark ||
         w == Writer::free_text || w == Writer::field || w == Writer::multiline_field || w == Writer::redaction_label;
}

// A blank document of pages 400 x 200, one per writer: the page the edit
// changes holds one line of Helvetica text, and the field pages a single
// line, a multiline and a comb text field.
uint32_t open_blank(Harness& h, const std::filesystem::path& path) {
  MiniPdf blank;
  const struct {
    Writer page;
    const char* name;
    const char* flags;
  } fields[] = {{Writer::field, "name", ""},
                {Writer::multiline_field, "lines", " /Ff 4096"},
                {Writer::comb_field, "comb", " /Ff 16777216 /MaxLen 40"}};
  std::map<size_t, int> field_on_page;
  std::string field_refs;
  for (const auto& f : fields) {
    const int field = blank.add(std::string("<< /Type /Annot /Subtype /Widget /FT /Tx /T (") + f.name + ")" + f.flags +
                                " /F 4 /Rect [20 60 380 120] /P {page:" + std::to_string(page_of(f.page)) +
                                "} /DA (/Helv " + (f.page == Writer::comb_field ? "12" : "24") + " Tf 0 g) >>");
    field_on_page[page_of(f.page)] = field;
    field_refs += std::to_string(field) + " 0 R ";
  }
  blank.catalog_extra = " /AcroForm << /Fields [" + field_refs + "] /DA (/Helv 0 Tf 0 g) >>";
  for (size_t i = 0; i < kWriters; ++i) {
    PageSpec spec;
    spec.width = 400;
    spec.height = 200;
    if (field_on_page.count(i)) spec.annots = std::to_string(field_on_page[i]) + " 0 R";
    if (i == page_of(Writer::edit_text)) spec.content = text_line(20, 40, kTextSize, "Z");
    blank.add_page(spec);
  }
  write_file(path, blank.build());
  return h.open(path);
}

// The document's text fields by their names.
std::map<std::string, Json> field_ids(Harness& h, uint32_t doc) {
  std::map<std::string, Json> out;
  for (const Json& f : h.call("pdf_forms_list", {{"doc", doc}}).value) out[f["name"].get<std::string>()] = f["id"];
  return out;
}

struct WriterCall {
  Writer writer;
  std::string cmd;
  Json args;
};

// Each writer's call for the text, in page order; the redaction's label is
// written by a long job (see write_redaction_label).
std::vector<WriterCall> writer_calls(uint32_t doc, const std::string& text, const std::map<std::string, Json>& fields) {
  auto page = [](Writer w) { return Json(page_of(w)); };
  auto stamp = [&](const char* kind, const std::string& item, Writer w) {
    return Json{{"doc", doc},
                {"options",
                 {{"kind", kind},
                  {"size", w == Writer::header ? kTextSize : 14.0f},
                  {"digits", w == Writer::bates ? 6 : 0},
                  {"items", Json::array({Json{{"slot", w == Writer::header ? "topLeft" : "bottomLeft"}, {"text", item}}})},
                  {"pages", Json::array({page(w)})}}}};
  };
  auto field = [&](const char* name) {
    auto it = fields.find(name);
    return Json{{"doc", doc}, {"field", it == fields.end() ? Json() : it->second}, {"input", {{"value", text}}}};
  };
  return {
      {Writer::add_text, "pdf_content_add_text",
       {{"doc", doc},
        {"page", page(Writer::add_text)},
        {"spec", {{"x", 20}, {"y", 40}, {"text", text}, {"size", kTextSize}, {"color", "#000000"}}}}},
      {Writer::edit_text, "pdf_content_edit_text",
       {{"doc", doc}, {"page", page(Writer::edit_text)}, {"index", 0}, {"change", {{"text", text}}}}},
      {Writer::header, "pdf_stamp_text", stamp("header", text, Writer::header)},
      {Writer::watermark, "pdf_stamp_watermark",
       {{"doc", doc},
        {"options", {{"text", text}, {"rotation", 0}, {"size", kTextSize}, {"opacity", 1}, {"pages", Json::array({page(Writer::watermark)})}}}}},
      {Writer::bates, "pdf_stamp_text", stamp("bates", text + " {n} " + text, Writer::bates)},
      {Writer::page_number, "pdf_stamp_text", stamp("pageNumber", text + " {n}", Writer::page_number)},
      {Writer::free_text, "pdf_annotate_add",
       {{"doc", doc},
        {"page", page(Writer::free_text)},
        {"spec", {{"kind", "freetext"}, {"rect", {20, 40, 360, 80}}, {"contents", text}, {"fontSize", kTextSize}}}}},
      {Writer::note, "pdf_annotate_add",
       {{"doc", doc}, {"page", page(Writer::note)}, {"spec", {{"kind", "note"}, {"rect", {20, 40, 44, 64}}, {"contents", text}}}}},
      {Writer::field, "pdf_forms_set", field("name")},
      {Writer::multiline_field, "pdf_forms_set", field("lines")},
      {Writer::comb_field, "pdf_forms_set", field("comb")},
  };
}

// The redaction's label over a box on its page, by the long job.
void write_redaction_label(Harness& h, uint32_t doc, const std::string& text) {
  const Json marks = Json::array(
      {{{"page", page_of(Writer::redaction_label)}, {"rects", {{20, 40, 360, 60}}}, {"source", "hand"}}});
  auto redaction = h.start("pdf_redact_apply_start",
                           {{"doc", doc}, {"marks", marks}, {"options", {{"fill", "#FFFFFF"}, {"overlayText", text}}}},
                           true);
  EXPECT_TRUE(redaction->wait().ok());
  EXPECT_EQ(redaction->wait_events().back()["type"], "done");
}

// The text of each page of a file as a reader gives it.
std::vector<std::string> pages_text(const std::string& command) {
  std::vector<std::string> pages;
  std::string all = run_command(command).output;
  for (size_t at = 0; at <= all.size();) {
    const size_t end = std::min(all.find('\f', at), all.size());
    pages.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return pages;
}

// How often `part` occurs in `text` without overlapping.
size_t occurrences(const std::u32string& text, const std::u32string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); !part.empty() && at != std::u32string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}
template <typename T>
size_t occurrences(const std::vector<T>& seq, const std::vector<T>& part) {
  size_t n = 0;
  for (auto at = seq.begin(); !part.empty();) {
    at = std::search(at, seq.end(), part.begin(), part.end());
    if (at == seq.end()) break;
    ++n, at += long(part.size());
  }
  return n;
}

// The letters a reader gives of a page that shows the text `times` times
// and a number: the text as often as shown, the number once.
bool reads_as_shown(const std::u32string& read, const std::u32string& text, const Shown& shown) {
  std::u32string rest = read;
  const std::u32string number = model::decode_utf8(shown.number);
  if (!number.empty()) {
    const size_t at = rest.rfind(number);
    if (at == std::u32string::npos) return false;
    rest.erase(at, number.size());
  }
  return occurrences(rest, text) == size_t(shown.times) && rest.size() == text.size() * size_t(shown.times);
}

// What is known of one script before its pages are judged.
struct ScriptReference {
  std::u32string typed;        // letters as typed
  std::u32string drawn_order;  // letters in the order mupdf reads them
  std::vector<int> glyphs;     // hb-shape's glyphs of the whole text, spaces left out
  std::vector<int> comb_cells; // hb-shape's glyphs of each grapheme cluster alone, cells in visual order
  std::set<int> spaces;        // the glyphs of spaces (mupdf reads pieces of clusters as spaces too)
};

// One cell of the table: "ok", or what failed; with the marks of known
// reader limits (see kLegend).
struct Cell {
  std::vector<std::string> faults;
  std::string marks;
  std::string text() const {
    if (faults.empty()) return marks.empty() ? "ok" : "ok " + marks;
    std::string out;
    for (const auto& f : faults) out += (out.empty() ? "" : ",") + f;
    return out;
  }
};
constexpr const char* kLegend =
    "ok: every judge agrees; r: mupdf reads right-to-left text in drawing order (compared reversed); "
    "p: so does poppler, for a right-to-left script above U+FFFF; "
    "s: glyphs compared as a set (hb-shape has no bidirectional ordering for mixed directions); "
    "c: nothing drawn (a note's icon), its contents read by qpdf";

// Faults of our own that the table shows and that are not mended yet: the
// cell shows them as open, and the test fails once one is gone, so that the
// list stays true.
struct OpenFault {
  const char* script;
  Writer writer;
  const char* judge;
};
const OpenFault kOpenFaults[] = {
    // A comb cell of লো (a vowel sign in two parts around its consonant)
    // shows the right part as the glyph of া with that text, and does not
    // carry ো as invisible text as a line does: mupdf reads লা (poppler
    // reads the cell's /ActualText, লো).
    {"bengali", Writer::comb_field, "mutool text"},
};
bool open_fault(const ScriptCase& c, Writer w, std::string_view judge) {
  return std::any_of(std::begin(kOpenFaults), std::end(kOpenFaults), [&](const OpenFault& f) {
    return f.script == std::string_view(c.name) && f.writer == w && f.judge == judge;
  });
}

// The glyphs mupdf draws on a page in the script's face against hb-shape's
// glyphs of the text in that face. The stamp's number may be drawn in
// another face; nothing else may.
void judge_glyphs(const std::vector<TracedGlyph>& drawn, Writer w, const ScriptCase& c, const ScriptReference& ref,
                  Cell& cell) {
  const std::string face = face_postscript_name("/usr/share/fonts/" + std::string(c.font));
  std::vector<int> glyphs;
  std::set<std::string> other_faces;
  size_t notdef = 0;
  for (const TracedGlyph& g : drawn) {
    notdef += g.glyph == 0;
    bool digits = !g.chars.empty();
    for (char32_t ch : model::decode_utf8(g.chars)) {
      digits = digits && ((ch >= U'0' && ch <= U'9') || model::is_unicode_space(ch));
    }
    if (g.face.empty() || !face.starts_with(g.face)) {
      if (!(digits && *shown_on(w).number != 0)) other_faces.insert(g.face);
      continue;
    }
    if (!ref.spaces.count(g.glyph)) glyphs.push_back(g.glyph);
  }
  if (notdef) cell.faults.push_back("notdef " + std::to_string(notdef));
  if (drawn.empty()) return cell.faults.push_back("no glyphs");
  if (!other_faces.empty()) {
    std::string names;
    for (const auto& f : other_faces) names += " " + f;
    cell.faults.push_back("faces" + names);
  }
  const Shown shown = shown_on(w);
  const std::vector<int>& want = w == Writer::comb_field ? ref.comb_cells : ref.glyphs;
  bool same = false;
  if (!c.reference) {
    // The text's glyphs, whatever their order.
    std::vector<int> sorted_want = want, sorted_got = glyphs;
    std::sort(sorted_want.begin(), sorted_want.end());
    std::sort(sorted_got.begin(), sorted_got.end());
    same = shown.times == 1 && *shown.number == 0
               ? sorted_got == sorted_want
                            : std::includes(sorted_got.begin(), sorted_got.end(), sorted_want.begin(), sorted_want.end());
    cell.marks += "s";
  } else if (*shown.number == 0) {
    same = glyphs == want;
  } else {
    // Number glyphs of the script's face apart, the text's runs whole.
    same = occurrences(glyphs, want) == size_t(shown.times);
  }
  if (!same) {
    std::string got, wanted;
    for (int g : glyphs) got += " " + std::to_string(g);
    for (int g : want) wanted += " " + std::to_string(g);
    ADD_FAILURE() << kWriterNames[size_t(w)] << ": mutool trace draws" << got << "; hb-shape gives" << wanted;
    cell.faults.push_back("glyph order");
  }
}

// The words poppler places, each inside the area mupdf draws glyphs in.
void judge_word_boxes(const std::vector<ReadBox>& words, const std::vector<ReadBox>& chars, Cell& cell) {
  const auto area = area_of(chars);
  if (!area) return cell.faults.push_back("no stext");
  if (words.empty()) return cell.faults.push_back("no words");
  constexpr float kTolerance = 4;
  for (const ReadBox& word : words) {
    if (word.x1 - word.x0 <= 1 || word.y1 - word.y0 <= 1 || word.x0 < area->x0 - kTolerance ||
        word.x1 > area->x1 + kTolerance || word.y0 < area->y0 - kTolerance || word.y1 > area->y1 + kTolerance) {
      ADD_FAILURE() << "pdftotext -bbox places " << word.text << " at " << word.x0 << " " << word.y0 << " " << word.x1
                    << " " << word.y1 << ", mutool draws in " << area->x0 << " " << area->y0 << " " << area->x1 << " "
                    << area->y1;
      return cell.faults.push_back("word box");
    }
  }
}

// The note's contents as qpdf decodes the saved string.
std::string note_contents(const std::filesystem::path& saved) {
  const Json json = Json::parse(run_process({"qpdf", "--json=2", "--json-key=qpdf", saved.string()}).out, nullptr,
                                false);
  // {"qpdf": [header, {"obj:N G R": {"value": ...}, ...}]}
  if (!json.is_object() || !json.contains("qpdf") || json.at("qpdf").size() < 2) return {};
  for (const auto& [key, object] : json.at("qpdf").at(1).items()) {
    if (!object.is_object() || !object.contains("value")) continue;
    const Json& value = object.at("value");
    if (value.is_object() && value.value("/Subtype", "") == "/Text" && value.contains("/Contents")) {
      const std::string s = value.at("/Contents").get<std::string>();
      return s.starts_with("u:") ? s.substr(2) : s;
    }
  }
  return {};
}

// Every writer with the script on a page of one document, saved once and
// each page judged by readers and shapers that are not ours; the row of
// the table for the script.
std::vector<Cell> check_every_writer(Harness& h, const std::filesystem::path& dir, const ScriptCase& c) {
  std::vector<Cell> row(kWriters);
  auto ok = [&](const std::string& cmd, Json args) {
    Answer a = h.call(cmd, std::move(args));
    EXPECT_TRUE(a.ok()) << cmd << ": " << a.value.dump();
    return a.ok();
  };
  const uint32_t doc = open_blank(h, dir / (std::string(c.name) + ".pdf"));
  for (const WriterCall& call : writer_calls(doc, c.text, field_ids(h, doc))) {
    if (!ok(call.cmd, call.args)) row[size_t(call.writer)].faults.push_back("refused");
  }
  write_redaction_label(h, doc, c.text);
  const auto saved = dir / (std::string(c.name) + "-out.pdf");
  EXPECT_TRUE(ok("pdf_save_as", {{"doc", doc}, {"path", saved.string()}}));
  EXPECT_EQ(run_process({"qpdf", "--check", saved.string()}).status, 0);

  ScriptReference ref;
  ref.typed = script_letters(c.text);
  ref.drawn_order = ref.typed;
  // mupdf takes right-to-left glyphs in the order drawn (see above).
  if (c.right_to_left) std::reverse(ref.drawn_order.begin(), ref.drawn_order.end());
  std::vector<std::string> lines = {c.text};
  std::vector<std::u32string> clusters = grapheme_clusters(model::decode_utf8(c.text));
  for (const auto& cluster : clusters) lines.push_back(to_utf8(cluster));
  const auto shaped = hb_shaped_glyphs("/usr/share/fonts/" + std::string(c.font), lines);
  EXPECT_EQ(shaped.size(), lines.size()) << "hb-shape";
  if (shaped.size() == lines.size()) {
    for (const auto& line : shaped) {
      for (const HbGlyph& g : line) {
        if (g.space) ref.spaces.insert(g.glyph);
      }
    }
    for (const HbGlyph& g : shaped[0]) {
      if (!g.space) ref.glyphs.push_back(g.glyph);
    }
    // The comb's cells run from the left in visual order.
    std::vector<std::vector<HbGlyph>> cells(shaped.begin() + 1, shaped.end());
    if (c.right_to_left) std::reverse(cells.begin(), cells.end());
    for (const auto& cell : cells) {
      for (const HbGlyph& g : cell) {
        if (!g.space) ref.comb_cells.push_back(g.glyph);
      }
    }
  }

  const auto poppler = pages_text("pdftotext -enc UTF-8 '" + saved.string() + "' -");
  const auto mupdf = pages_text("mutool draw -q -F txt -o - '" + saved.string() + "' 2>/dev/null");
  const auto traced = traced_page_glyphs(saved);
  const auto stext = stext_page_chars(saved);
  const auto words = pdftotext_page_words(saved);
  EXPECT_GE(poppler.size(), kWriters);
  EXPECT_GE(mupdf.size(), kWriters);
  EXPECT_EQ(traced.size(), kWriters);
  EXPECT_EQ(stext.size(), kWriters);
  EXPECT_EQ(words.size(), kWriters);
  if (poppler.size() < kWriters || mupdf.size() < kWriters || traced.size() < kWriters || stext.size() < kWriters ||
      words.size() < kWriters) {
    for (Cell& cell : row) cell.faults.push_back("unread");
    return row;
  }
  for (size_t page = 0; page < kWriters; ++page) {
    const Writer w = Writer(page);
    SCOPED_TRACE(kWriterNames[page]);
    Cell& cell = row[page];
    if (w == Writer::note) {
      // A note draws its icon; readers show its contents themselves.
      EXPECT_TRUE(traced[page].empty() && words[page].empty()) << "a note's text drawn on the page";
      if (!traced[page].empty() || !words[page].empty()) cell.faults.push_back("text drawn");
      const std::string contents = note_contents(saved);
      EXPECT_EQ(contents, c.text) << "qpdf";
      if (contents != c.text) cell.faults.push_back("contents");
      cell.marks += "c";
      continue;
    }
    const Shown shown = shown_on(w);
    const std::u32string by_poppler = script_letters(poppler[page]);
    if (c.poppler_drawn_order) cell.marks += "p";
    if (!reads_as_shown(by_poppler, c.poppler_drawn_order ? ref.drawn_order : ref.typed, shown)) {
      ADD_FAILURE() << "pdftotext reads " << poppler[page];
      cell.faults.push_back("pdftotext");
    }
    if (c.reference) {
      std::u32string by_mupdf = script_letters(mupdf[page]), by_stext;
      for (const ReadBox& ch : stext[page]) by_stext += script_letters(ch.text);
      const bool open = open_fault(c, w, "mutool text");
      const bool read_right =
          reads_as_shown(by_mupdf, ref.drawn_order, shown) && reads_as_shown(by_stext, ref.drawn_order, shown);
      if (!read_right && open) {
        cell.faults.push_back("mutool text (open)");
      } else if (!read_right) {
        ADD_FAILURE() << "mutool reads " << to_utf8(by_mupdf) << " and " << to_utf8(by_stext);
        cell.faults.push_back("mutool text");
      } else if (open) {
        ADD_FAILURE() << "mended: mutool reads " << to_utf8(by_mupdf) << "; take the cell off kOpenFaults";
      }
      if (c.right_to_left) cell.marks += "r";
    }
    judge_word_boxes(words[page], stext[page], cell);
    judge_glyphs(traced[page], w, c, ref, cell);
  }

  // Each writer's ink against HarfBuzz's rendering in the same face: the
  // shape of the line (its aspect and the darkness over a grid of it).
  if (!c.reference) return row;
  const auto reference = dir / (std::string(c.name) + "-hb.pdf");
  EXPECT_EQ(run_process({"hb-view", "--font-file=/usr/share/fonts/" + std::string(c.font),
                         "--font-size=" + std::to_string(int(kTextSize)), "--output-format=pdf",
                         "--output-file=" + reference.string(), "--text=" + std::string(c.text)})
                .status,
            0);
  const auto ours = render_grey_pages(saved.string(), Renderer::poppler, kDpi);
  const auto theirs = render_grey_pages(reference.string(), Renderer::poppler, kDpi);
  EXPECT_EQ(ours.size(), kWriters);
  EXPECT_EQ(theirs.size(), 1u);
  if (ours.size() != kWriters || theirs.size() != 1) return row;
  const InkShape b = ink_shape(theirs[0]);
  EXPECT_GT(b.width, 0u);
  for (size_t page = 0; page < kWriters; ++page) {
    const Writer w = Writer(page);
    if (!ink_judged(w) || b.width == 0) continue;
    SCOPED_TRACE(kWriterNames[page]);
    const InkShape a = ink_shape(ours[page]);
    EXPECT_GT(a.width, 0u);
    if (a.width == 0) {
      row[page].faults.push_back("no ink");
      continue;
    }
    // Smaller, or boxed in: the writers other than added and edited text a
    // little less alike. Drawn at the reference's size, those two match its
    // size too.
    const bool same_size = w == Writer::add_text || w == Writer::edit_text;
    const double aspect = double(a.width) / a.height, want_aspect = double(b.width) / b.height;
    const double correlation = ink_correlation(a.grid, b.grid);
    const bool alike = std::abs(aspect - want_aspect) <= 0.12 * want_aspect &&
                       std::abs(double(a.column_runs) - double(b.column_runs)) <= 1.0 &&
                       correlation > (same_size ? 0.9 : 0.85) &&
                       (!same_size || (std::abs(double(a.width) - b.width) <= 0.04 * b.width &&
                                       std::abs(double(a.height) - b.height) <= 0.08 * b.height));
    EXPECT_TRUE(alike) << "ink " << a.width << " x " << a.height << " in " << a.column_runs
                       << " column runs, correlation " << correlation << "; hb-view's " << b.width << " x "
                       << b.height << " in " << b.column_runs;
    if (!alike) row[page].faults.push_back("ink shape");
  }
  return row;
}

// The rows of the table, for the closing note of the work: one line per
// script, one column per writer.
void print_table(const std::vector<std::pair<std::string, std::vector<Cell>>>& rows) {
  std::string out = "| script |";
  for (const char* name : kWriterNames) out += std::string(" ") + name + " |";
  out += "\n|---|";
  for (size_t i = 0; i < kWriters; ++i) out += "---|";
  out += "\n";
  for (const auto& [script, cells] : rows) {
    out += "| " + script + " |";
    for (const Cell& cell : cells) out += " " + cell.text() + " |";
    out += "\n";
  }
  std::cout << out << kLegend << "\n";
}

// A few scripts per test, so that no test runs long and they run side by side.
struct ScriptGroup {
  const char* name;
  std::vector<std::string> scripts;
};
const ScriptGroup kScriptGroups[] = {
    {"arabic", {"arabic", "ligature", "farsi"}},
    {"urdu_hebrew_mixed", {"urdu", "hebrew", "mixed"}},
    {"devanagari_thai_emoji", {"devanagari", "thai", "emoji"}},
    {"tamil_bengali", {"tamil", "bengali"}},
    {"khmer_myanmar_adlam", {"khmer", "myanmar", "adlam"}},
};

class EveryWriter : public ::testing::TestWithParam<ScriptGroup> {};

TEST_P(EveryWriter, DrawsEveryScriptShapedAndExtractedAsTyped) {
  Harness& h = ComplexScriptHarness::get();
  TempDir dir;
  std::vector<std::pair<std::string, std::vector<Cell>>> rows;
  for (const std::string& name : GetParam().scripts) {
    SCOPED_TRACE(name);
    auto found = std::find_if(std::begin(kScriptCases), std::end(kScriptCases),
                              [&](const ScriptCase& c) { return c.name == name; });
    ASSERT_NE(found, std::end(kScriptCases));
    rows.emplace_back(name, check_every_writer(h, dir.path(), *found));
  }
  print_table(rows);
}

// Every script is in a group.
TEST(ComplexScripts, EveryScriptIsChecked) {
  for (const ScriptCase& c : kScriptCases) {
    size_t in = 0;
    for (const ScriptGroup& g : kScriptGroups) in += std::count(g.scripts.begin(), g.scripts.end(), c.name);
    EXPECT_EQ(in, 1u) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(ComplexScripts, EveryWriter, ::testing::ValuesIn(kScriptGroups),
                         [](const ::testing::TestParamInfo<ScriptGroup>& info) { return std::string(info.param.name); });

// What no installed font covers is refused by every writer with the first
// such character, and nothing is drawn: no '?' and no empty box.
TEST(ComplexScripts, WhatNoFontCoversIsRefusedByEveryWriter) {
  Harness& h = ComplexScriptHarness::get();
  TempDir dir;
  const uint32_t doc = open_blank(h, dir / "refused.pdf");
  const Json before = h.call("pdf_state", {{"doc", doc}}).value;
  for (const auto& [writer, cmd, args] : writer_calls(doc, "Tamil \u0ba4 and \u0378", field_ids(h, doc))) {
    if (writer == Writer::note) continue;  // its text is not drawn
    SCOPED_TRACE(kWriterNames[size_t(writer)]);
    Answer a = h.call(cmd, args);
    EXPECT_FALSE(a.ok()) << cmd;
    EXPECT_EQ(a.code(), "FONT_MISSING_GLYPHS") << cmd;
    EXPECT_EQ(a.value["message"], "U+0378") << cmd;
  }
  EXPECT_EQ(h.call("pdf_state", {{"doc", doc}}).value["undoLabel"], before["undoLabel"]);
}

// A right-to-left paragraph in free text and in a form field (left
// alignment, the default) starts at the right edge, as readers lay out a
// field they draw themselves; a left-to-right one at the left edge.
TEST(ComplexScripts, RightToLeftParagraphsAreRightAligned) {
  Harness& h = ComplexScriptHarness::get();
  TempDir dir;
  struct Case {
    const char* text;
    bool right;
  } cases[] = {{"\u0633\u0644\u0627\u0645", true}, {"\u05e9\u05dc\u05d5\u05dd", true}, {"Hello", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const uint32_t doc = open_blank(h, dir / "aligned.pdf");
    const std::vector<Writer> writers = {Writer::free_text, Writer::field, Writer::multiline_field};
    for (const auto& [writer, cmd, args] : writer_calls(doc, c.text, field_ids(h, doc))) {
      if (std::count(writers.begin(), writers.end(), writer)) {
        ASSERT_TRUE(h.call(cmd, args).ok()) << cmd;
      }
    }
    const auto saved = dir / "aligned-out.pdf";
    ASSERT_TRUE(h.call("pdf_save_as", {{"doc", doc}, {"path", saved.string()}}).ok());
    const auto pages = render_grey_pages(saved.string(), Renderer::poppler, 72);
    ASSERT_EQ(pages.size(), kWriters);
    // Free text in x 20 to 380, the fields in x 20 to 380 too (all 400 wide pages).
    for (Writer writer : writers) {
      const size_t page = page_of(writer);
      uint32_t x0 = pages[page].width, x1 = 0;
      for (uint32_t y = 0; y < pages[page].height; ++y) {
        for (uint32_t x = 30; x < 370; ++x) {  // inside the border
          if (pages[page].pixels[size_t(y) * pages[page].width + x] < 128) x0 = std::min(x0, x), x1 = std::max(x1, x);
        }
      }
      ASSERT_LT(x0, x1) << "page " << page + 1;
      if (c.right) {
        EXPECT_GT(x0, 200u) << "page " << page + 1;
        EXPECT_GT(x1, 350u) << "page " << page + 1;
      } else {
        EXPECT_LT(x0, 50u) << "page " << page + 1;
        EXPECT_LT(x1, 200u) << "page " << page + 1;
      }
    }
  }
}

}  // namespace
}  // namespace qv::test
