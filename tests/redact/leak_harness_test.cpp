// The redaction leak harness: marks content, applies, saves, and then tries
// to get the content back as an attacker would, with tools that are not
// ours: pdftotext (its words and its laid-out text), mutool's text device, a search of
// every decoded stream and string after qpdf --qdf, pdfimages with a look
// at the pixels, and a render of the page with our overlay taken off. It
// also checks that text and pixels away from the marks did not change.
// The secrets are drawn in pure red, which nothing else on the pages uses.

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "pdf/geometry/page_box.h"
#include "pdf/model/helpers.h"
#include "pdf/model/model_io.h"
#include "redact_env.h"
#include "redact_fixture.h"

namespace qv::test {
namespace {

constexpr const char* kSecret = "SECRETWORD";

struct Pixmap {
  int w = 0, h = 0, channels = 0;
  std::vector<uint8_t> data;
  std::array<int, 3> at(int x, int y) const {
    const uint8_t* p = data.data() + (size_t(y) * size_t(w) + size_t(x)) * size_t(channels);
    return channels == 3 ? std::array<int, 3>{p[0], p[1], p[2]} : std::array<int, 3>{p[0], p[0], p[0]};
  }
};

// PPM (P6) and PGM (P5) with 8-bit samples; PBM and others give nothing.
Pixmap read_pnm(const std::filesystem::path& path) {
  std::vector<uint8_t> bytes = read_file(path);
  Pixmap out;
  std::string text(bytes.begin(), bytes.end());
  if (text.size() < 2 || text[0] != 'P' || (text[1] != '6' && text[1] != '5')) return out;
  out.channels = text[1] == '6' ? 3 : 1;
  size_t at = 2;
  int fields[3] = {0, 0, 0};
  for (int f = 0; f < 3; ++f) {
    while (at < text.size() && (isspace(uint8_t(text[at])) || text[at] == '#')) {
      if (text[at] == '#') {
        while (at < text.size() && text[at] != '\n') ++at;
      }
      ++at;
    }
    while (at < text.size() && isdigit(uint8_t(text[at]))) fields[f] = fields[f] * 10 + (text[at++] - '0');
  }
  ++at;
  out.w = fields[0];
  out.h = fields[1];
  if (fields[2] != 255 || text.size() < at + size_t(out.w) * out.h * out.channels) return Pixmap{};
  out.data.assign(bytes.begin() + long(at), bytes.begin() + long(at + size_t(out.w) * out.h * out.channels));
  return out;
}

bool secret_red(const std::array<int, 3>& p) { return p[0] > 180 && p[1] < 90 && p[2] < 90; }

size_t red_pixels(const Pixmap& p) {
  size_t n = 0;
  for (int y = 0; y < p.h; ++y) {
    for (int x = 0; x < p.w; ++x) n += secret_red(p.at(x, y)) ? 1 : 0;
  }
  return n;
}

struct LeakCase {
  std::string name;
  std::vector<uint8_t> bytes;
  Json query;  // a find query, or null when `marks` is given
  Json marks;
  Json options = Json::object();
  std::string secret = kSecret;
  std::vector<std::string> kept;  // words away from the marks that must stay
  std::string password;
  // Real files: the decoded search covers the pages' content streams (their
  // other strings may name the word for reasons of their own: links, fonts).
  bool page_streams_only = false;
  // The secret is drawn in pure red (generated files): images and the bare
  // render must hold no such pixel.
  bool red = true;
  // Red ink stays outside the marks (a drawing cut at a mark's edge): only
  // the marked areas of the bare render must hold none.
  bool red_outside_marks = false;
  // Areas (page, view rectangle) where the bare render must show no ink at
  // all: where the secret is drawn though the page text puts it elsewhere.
  std::vector<std::pair<uint32_t, Area>> clean_areas;
};

struct BoxedWord {
  uint32_t page = 0;
  Area box;
  std::string text;
};

// The words of `pdftotext -bbox` output, page by page (view coordinates of
// an unturned page).
std::vector<BoxedWord> bbox_words(const std::string& html) {
  std::vector<BoxedWord> out;
  uint32_t page = 0;
  bool seen_page = false;
  auto number = [&](size_t from, const char* key) {
    const size_t at = html.find(key, from);
    return at == std::string::npos ? 0.0f : std::strtof(html.c_str() + at + std::strlen(key), nullptr);
  };
  for (size_t at = 0; at < html.size();) {
    const size_t next_page = html.find("<page ", at);
    const size_t next_word = html.find("<word ", at);
    if (next_word == std::string::npos) break;
    if (next_page != std::string::npos && next_page < next_word) {
      page += seen_page ? 1 : 0;
      seen_page = true;
      at = next_page + 6;
      continue;
    }
    const size_t close = html.find('>', next_word);
    const size_t end = html.find("</word>", close);
    if (close == std::string::npos || end == std::string::npos) break;
    BoxedWord w;
    w.page = page;
    const float x0 = number(next_word, "xMin=\""), y0 = number(next_word, "yMin=\"");
    w.box = Area{x0, y0, number(next_word, "xMax=\"") - x0, number(next_word, "yMax=\"") - y0};
    w.text = html.substr(close + 1, end - close - 1);
    out.push_back(std::move(w));
    at = end;
  }
  return out;
}

// The page content streams of a qpdf --qdf file.
std::string qdf_page_contents(const std::string& qdf) {
  std::string out;
  for (size_t at = qdf.find("%% Contents for page"); at != std::string::npos;
       at = qdf.find("%% Contents for page", at + 1)) {
    const size_t start = qdf.find("stream", at);
    const size_t end = qdf.find("endstream", start);
    if (start == std::string::npos || end == std::string::npos) break;
    out += qdf.substr(start, end - start);
  }
  return out;
}

// The pages that show turned: pdftotext's boxes are then not in view
// coordinates.
std::set<uint32_t> turned_pages(const std::vector<uint8_t>& bytes, const std::string& password) {
  std::set<uint32_t> out;
  auto loaded = model::load_object_model(bytes, password.empty() ? std::nullopt : std::optional(password));
  if (!loaded) return out;
  const auto ids = model::page_ids(*loaded);
  for (uint32_t i = 0; i < ids.size(); ++i) {
    if (page_box(*loaded, ids[i]).rotation != 0) out.insert(i);
  }
  return out;
}

class LeakHarness : public RedactCommandTest {
 protected:
  // A judge started alone, without a shell: starting programs is most of
  // what the harness costs. Its standard output.
  static std::string tool(const std::vector<std::string>& argv) {
    return run_process(argv, {}, {.quiet_stderr = true}).out;
  }
  static std::vector<std::string> with(std::vector<std::string> argv, const std::vector<std::string>& more) {
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
  }

  // The file with our overlay streams taken off every page.
  std::filesystem::path without_overlays(const std::filesystem::path& work, const std::filesystem::path& path,
                                         const std::string& password) {
    auto loaded = model::load_object_model(read_file(path), password.empty() ? std::nullopt : std::optional(password));
    EXPECT_TRUE(loaded.has_value());
    if (!loaded) return path;
    for (model::ObjectId page : model::page_ids(*loaded)) {
      auto ids = model::page_content_ids(*loaded, page);
      if (!ids) continue;
      std::vector<model::ObjectId> kept;
      for (size_t k = 0; k < ids->size(); ++k) {
        const model::ObjectId id = (*ids)[k];
        const model::Object* o = loaded->get(id);
        const model::Stream* s = o ? o->as_stream() : nullptr;
        std::vector<uint8_t> bytes = s ? model::decoded_stream_content(*s) : std::vector<uint8_t>{};
        const std::string text(bytes.begin(), bytes.end());
        // The overlay draws the boxes and their labels in fonts named QvRdF.
        const bool overlay = text.find("/QvRdF") != std::string::npos ||
                             (text.find(" re") != std::string::npos && text.find("BT") == std::string::npos &&
                              text.find("Do") == std::string::npos && k + 1 == ids->size());
        if (!overlay) kept.push_back(id);
      }
      (void)model::set_page_contents(*loaded, page, kept);
    }
    auto written = model::write_object_model(*loaded);
    EXPECT_TRUE(written.has_value());
    auto out = work / "no-overlay.pdf";
    if (written) write_file(out, *written);
    return out;
  }

  // Answers false when there was nothing to redact (a find without hits).
  bool run(const LeakCase& c) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path work = dir_ / ("case-" + std::to_string(++cases_run_));
    std::filesystem::create_directories(work);
    const auto original = work / "original.pdf";
    write_file(original, c.bytes);
    uint32_t id = open_bytes(c.bytes, c.password);
    Json marks = c.marks;
    if (!c.query.is_null()) {
      auto events = run_job("pdf_redact_find_start", {{"doc", id}, {"query", c.query}});
      EXPECT_EQ(final_event(events)["type"], "done") << final_event(events).dump();
      marks = final_event(events)["result"];
    }
    if (marks.empty() && c.query.is_null()) ADD_FAILURE() << "no marks";
    if (marks.empty()) return false;
    // The pages as the save road writes them before redacting: the
    // reference for what must not change.
    const auto baseline = save(id, "baseline-" + std::to_string(cases_run_) + ".pdf");
    auto events = run_job("pdf_redact_apply_start", {{"doc", id}, {"marks", marks}, {"options", c.options}});
    EXPECT_EQ(final_event(events)["type"], "done") << final_event(events).dump();
    if (final_event(events)["type"] != "done") return true;
    const Json result = final_event(events)["result"];
    const auto saved = save(id, "redacted-" + std::to_string(cases_run_) + ".pdf");
    // The password as each judge takes it.
    const std::vector<std::string> upw = c.password.empty() ? std::vector<std::string>{}
                                                             : std::vector<std::string>{"-upw", c.password};
    const std::vector<std::string> mpw = c.password.empty() ? std::vector<std::string>{}
                                                             : std::vector<std::string>{"-p", c.password};
    const std::string secret_lower = lower(c.secret);
    // A rasterised page keeps its looks, not its text.
    std::set<uint32_t> rasterized;
    for (const auto& p : result["rasterized"]) rasterized.insert(p.get<uint32_t>());

    // Text tools: poppler's words (the same words its plain text gives, read
    // with their boxes for the check of the words kept below), its text laid
    // out as on the page, mupdf's text.
    const std::vector<BoxedWord> after_words =
        bbox_words(tool(with(with({"pdftotext", "-q", "-bbox"}, upw), {saved.string(), "-"})));
    std::string words;
    for (const BoxedWord& w : after_words) words += w.text + " ";
    const std::string layout = tool(with(with({"pdftotext", "-q", "-layout"}, upw), {saved.string(), "-"}));
    const std::string mutool = tool(with(with({"mutool", "draw", "-q", "-F", "txt", "-o", "-"}, mpw), {saved.string()}));
    for (const auto& [judge, text] : {std::pair{"pdftotext", words}, {"pdftotext -layout", layout}, {"mutool", mutool}}) {
      EXPECT_EQ(lower(text).find(secret_lower), std::string::npos) << judge << ": " << text;
      if (!rasterized.empty()) continue;
      for (const std::string& word : c.kept) EXPECT_NE(text.find(word), std::string::npos) << judge << " lost " << word;
    }

    // Every decoded stream and string.
    const auto qdf = work / "redacted.qdf";
    tool(with(with({"qpdf", "--qdf", "--object-streams=disable", "--decode-level=all"},
                   c.password.empty() ? std::vector<std::string>{}
                                      : std::vector<std::string>{"--password=" + c.password, "--decrypt"}),
              {saved.string(), qdf.string()}));
    const std::vector<uint8_t> qdf_bytes = read_file(qdf);
    EXPECT_FALSE(qdf_bytes.empty());
    std::string decoded = lower(std::string(qdf_bytes.begin(), qdf_bytes.end()));
    if (c.page_streams_only) decoded = qdf_page_contents(decoded);
    const size_t leak = decoded.find(secret_lower);
    EXPECT_EQ(leak, std::string::npos) << "a decoded stream or string: "
                                       << (leak == std::string::npos ? "" : decoded.substr(leak < 160 ? 0 : leak - 160, 240));
    EXPECT_EQ(decoded.find(utf16_hex(secret_lower)), std::string::npos) << "a UTF-16 string";

    // Images: no secret pixel left in any image of the file (only a
    // secret drawn in red is told apart so).
    if (c.red) {
      const auto images = work / "images";
      std::filesystem::create_directories(images);
      tool(with({"pdfimages"}, with(upw, {saved.string(), (images / "i").string()})));
      for (const auto& entry : std::filesystem::directory_iterator(images)) {
        EXPECT_EQ(red_pixels(read_pnm(entry.path())), 0u) << entry.path().filename();
      }
    }

    // The pages without our overlay: no secret pixel shows, and no ink
    // where the secret was drawn (what only a red secret or such an area
    // can tell: the others' pages are not drawn bare).
    std::map<uint32_t, std::vector<Area>> by_page;
    for (const auto& m : marks) {
      for (const auto& r : m["rects"]) {
        by_page[m["page"].get<uint32_t>()].push_back(
            Area{r["x"].get<float>(), r["y"].get<float>(), r["w"].get<float>(), r["h"].get<float>()});
      }
    }
    if (c.red || !c.clean_areas.empty()) {
      const auto bare = without_overlays(work, saved, c.password);
      tool(with(with({"mutool", "draw", "-q", "-r", "72"}, mpw), {"-o", (work / "bare-%d.ppm").string(), bare.string()}));
    }
    for (int page = 1; c.red; ++page) {
      const auto file = work / ("bare-" + std::to_string(page) + ".ppm");
      if (!std::filesystem::exists(file)) {
        EXPECT_GT(page, 1) << "mutool rendered nothing";
        break;
      }
      if (c.red && !c.red_outside_marks) {
        EXPECT_EQ(red_pixels(read_pnm(file)), 0u) << "page " << page << " rendered without the overlay";
      } else if (c.red) {
        // Inside the marks, a pixel clear of their edges' smoothing.
        const Pixmap p = read_pnm(file);
        size_t under = 0;
        for (const Area& r : by_page[uint32_t(page - 1)]) {
          for (int y = int(r.y) + 2; y < int(r.y + r.h) - 1 && y < p.h; ++y) {
            for (int x = int(r.x) + 2; x < int(r.x + r.w) - 1 && x < p.w; ++x) under += secret_red(p.at(x, y)) ? 1 : 0;
          }
        }
        EXPECT_EQ(under, 0u) << "page " << page << " rendered without the overlay, under the marks";
      }
    }

    for (const auto& [page, area] : c.clean_areas) {
      const Pixmap p = read_pnm(work / ("bare-" + std::to_string(page + 1) + ".ppm"));
      size_t ink = 0;
      for (int y = int(area.y) + 1; y < int(area.y + area.h) && y < p.h; ++y) {
        for (int x = int(area.x) + 1; x < int(area.x + area.w) && x < p.w; ++x) {
          const auto px = p.at(x, y);
          ink += std::min({px[0], px[1], px[2]}) < 160 ? 1 : 0;
        }
      }
      EXPECT_EQ(ink, 0u) << "ink left where the secret is drawn, page " << page + 1;
    }

    // Every word away from the marks is still there, where it was (pages
    // turned or replaced by pictures apart).
    {
      const std::vector<BoxedWord> before_words =
          bbox_words(tool(with(with({"pdftotext", "-q", "-bbox"}, upw), {baseline.string(), "-"})));
      const std::set<uint32_t> turned = turned_pages(c.bytes, c.password);
      size_t lost = 0, checked = 0;
      std::string first_lost;
      for (const BoxedWord& w : before_words) {
        if (rasterized.contains(w.page) || turned.contains(w.page)) continue;
        bool near_mark = false;
        for (const Area& r : by_page[w.page]) {
          near_mark = near_mark || (w.box.x < r.x + r.w + 2 && r.x - 2 < w.box.x + w.box.w && w.box.y < r.y + r.h + 2 &&
                                    r.y - 2 < w.box.y + w.box.h);
        }
        if (near_mark) continue;
        checked += 1;
        const bool kept = std::any_of(after_words.begin(), after_words.end(), [&](const BoxedWord& a) {
          return a.page == w.page && a.text == w.text && std::abs(a.box.x - w.box.x) < 1 && std::abs(a.box.y - w.box.y) < 1;
        });
        if (!kept) {
          lost += 1;
          if (first_lost.empty()) first_lost = w.text;
        }
      }
      EXPECT_EQ(lost, 0u) << lost << " of " << checked << " words away from the marks lost, first " << first_lost;
    }

    // Away from the marks, the pages look as before (rasterised pages within
    // the picture's precision).
    // Annotations a mark touched are removed whole, icons and all, so where
    // any went the comparison is of the page content alone.
    std::vector<std::string> draw = with({"pdftoppm", "-r", "72"}, upw);
    if (result.value("annotations", 0) > 0) draw.push_back("-hide-annotations");
    tool(with(draw, {baseline.string(), (work / "before").string()}));
    tool(with(draw, {saved.string(), (work / "after").string()}));
    for (const auto& entry : std::filesystem::directory_iterator(work)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("before-", 0) != 0) continue;
      const Pixmap before = read_pnm(entry.path());
      const Pixmap after = read_pnm(work / ("after-" + name.substr(7)));
      const uint32_t page = uint32_t(std::stoi(name.substr(7, name.find('.') - 7))) - 1;
      EXPECT_EQ(before.w, after.w);
      EXPECT_EQ(before.h, after.h);
      if (before.w != after.w || before.h != after.h) continue;
      const int margin = 3;
      size_t changed = 0, total = 0;
      for (int y = 0; y < before.h; ++y) {
        for (int x = 0; x < before.w; ++x) {
          bool near_mark = false;
          for (const Area& r : by_page[page]) {
            if (x >= r.x - margin && x <= r.x + r.w + margin && y >= r.y - margin && y <= r.y + r.h + margin) {
              near_mark = true;
            }
          }
          if (near_mark) continue;
          total += 1;
          const auto a = before.at(x, y), b = after.at(x, y);
          const int d = std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
          if (d > (rasterized.contains(page) ? 96 : 8)) changed += 1;
        }
      }
      EXPECT_LE(changed, total / 1000) << "page " << page + 1 << ": " << changed << " pixels changed away from the marks";
    }
    return true;
  }

  int cases_run_ = 0;
};



// A line of red text in Helvetica.
std::string red_line(double x, double y, const std::string& text) {
  return "q 1 0 0 rg " + helvetica_line(x, y, 14, text) + "Q\n";
}

std::string form_object(const std::string& content, const std::string& resources, const std::string& extra = "") {
  return "<< /Type /XObject /Subtype /Form /BBox [0 0 400 60] /Resources << " + resources + " >>" + extra +
         " /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
}

Json mark_at(uint32_t page, float x, float y, float w, float h) {
  return Json::array({{{"page", page}, {"rects", Json::array({{{"x", x}, {"y", y}, {"w", w}, {"h", h}}})}}});
}

// The generated structures, each with the secret in red under a mark and
// plain words elsewhere.
std::vector<LeakCase> generated_cases() {
  std::vector<LeakCase> cases;
  const std::string other = helvetica_line(72, 500, 12, "Outside words stay");
  const std::vector<std::string> kept = {"Outside", "stay"};

  {  // An annotation written straight into /Annots.
    RedactDoc doc;
    const std::string ap = red_line(0, 5, kSecret);
    int appearance = doc.add(form_object(ap, "/Font << /F1 3 0 R >>"));
    doc.add_page(other, "",
                 " /Annots [<< /Type /Annot /Subtype /FreeText /Rect [100 690 400 720] /Contents (" + std::string(kSecret) +
                     ") /T (" + kSecret + ") /DA (/Helv 12 Tf 1 0 0 rg) /AP << /N " + std::to_string(appearance) +
                     " 0 R >> >>]");
    cases.push_back({"direct annotation", doc.build(), nullptr, mark_at(0, 90, 60, 330, 50), Json::object(), kSecret, kept});
  }
  {  // Forms nested fourteen deep, the last with text, a red image and a red path.
    RedactDoc doc;
    const int first = 4;
    const int image = first + 14;
    for (int level = 1; level <= 14; ++level) {
      std::string content = level < 14 ? "/N Do"
                                       : red_line(0, 30, kSecret) + "q 1 0 0 rg 200 5 40 20 re f Q q 40 0 0 20 300 5 cm /Im Do Q";
      std::string res = "/Font << /F1 3 0 R >>";
      res += level < 14 ? " /XObject << /N " + std::to_string(first + level) + " 0 R >>"
                        : " /XObject << /Im " + std::to_string(image) + " 0 R >>";
      doc.add(form_object(content, res));
    }
    std::string px;
    for (int i = 0; i < 16; ++i) px += std::string("\xFF\x00\x00", 3);
    doc.add("<< /Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length 48 >>\nstream\n" +
            px + "\nendstream");
    doc.add_page("q 1 0 0 1 72 650 cm /N Do Q " + other, "/XObject << /N " + std::to_string(first) + " 0 R >>");
    cases.push_back({"forms nested 14 deep", doc.build(), nullptr, mark_at(0, 60, 70, 360, 80), Json::object(), kSecret, kept});
  }
  {  // A form that draws itself.
    RedactDoc doc;
    doc.add(form_object(red_line(0, 30, kSecret) + "q 0.5 0 0 0.5 0 0 cm /Me Do Q", "/Font << /F1 3 0 R >> /XObject << /Me 4 0 R >>"));
    doc.add_page("q 1 0 0 1 72 650 cm /Fx Do Q " + other, "/XObject << /Fx 4 0 R >>");
    cases.push_back({"self-drawing form", doc.build(), nullptr, mark_at(0, 60, 70, 360, 80), Json::object(), kSecret, kept});
  }
  {  // Text in a tiling pattern's cell.
    RedactDoc doc;
    // One cell covers the page; its text lands under the mark, the shape
    // it fills reaches past the mark.
    const std::string cell = red_line(100, 690, kSecret);
    doc.add("<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 612 792] /XStep 612 /YStep 792 "
            "/Resources << /Font << /F1 3 0 R >> >> /Length " + std::to_string(cell.size()) + " >>\nstream\n" + cell +
            "\nendstream");
    doc.add_page("q /Pattern cs /P1 scn 72 680 300 30 re f Q " + other, "/Pattern << /P1 4 0 R >>");
    cases.push_back({"tiling pattern", doc.build(), nullptr, mark_at(0, 95, 80, 110, 30), Json::object(), kSecret, kept});
  }
  {  // Text in a soft mask's group.
    RedactDoc doc;
    doc.add(form_object("q 1 1 1 rg 0 0 400 60 re f Q " + helvetica_line(0, 20, 14, kSecret), "/Font << /F1 3 0 R >>",
                        " /Group << /S /Transparency /CS /DeviceGray >>"));
    doc.add_page("q 1 0 0 1 72 650 cm /G1 gs 0 0 1 rg 0 0 400 60 re f Q " + other,
                 "/ExtGState << /G1 << /SMask << /S /Luminosity /G 4 0 R >> >> >>");
    cases.push_back({"soft-mask group", doc.build(), nullptr, mark_at(0, 60, 70, 360, 80), Json::object(), kSecret, kept});
  }
  {  // A word broken by a hyphen at a line end.
    RedactDoc doc;
    doc.add_page("BT /F1 14 Tf 72 700 Td (This is ) Tj 1 0 0 rg (SECRET-) Tj 0 g ET "
                 "BT /F1 14 Tf 72 684 Td 1 0 0 rg (WORD) Tj 0 g ( here.) Tj ET " +
                 other);
    cases.push_back({"hyphenated word", doc.build(), Json{{"text", kSecret}}, nullptr, Json::object(), kSecret, kept});
  }
  {  // A named property list with ActualText over what it draws.
    RedactDoc doc;
    doc.add("<< /ActualText (" + std::string(kSecret) + ") /MCID 0 >>");
    doc.add_page("/Span /MC1 BDC " + red_line(72, 700, "XXXXXXXXXX") + "EMC " + other, "/Properties << /MC1 4 0 R >>");
    cases.push_back({"named ActualText", doc.build(), nullptr, mark_at(0, 60, 80, 200, 20), Json::object(), kSecret, kept});
  }
  {  // A structure tree with Alt for the marked content.
    RedactDoc doc;
    doc.add("<< /Type /StructTreeRoot /K [5 0 R] >>");
    doc.add("<< /S /Figure /P 4 0 R /Pg 7 0 R /Alt (" + std::string(kSecret) + ") /ActualText (" + kSecret + ") /K 0 >>");
    doc.catalog_extra = " /StructTreeRoot 4 0 R /MarkInfo << /Marked true >>";
    doc.add_page("/Figure << /MCID 0 >> BDC q 1 0 0 rg 72 680 200 30 re f Q EMC " + other);
    cases.push_back({"structure Alt", doc.build(), nullptr, mark_at(0, 60, 70, 230, 50), Json::object(), kSecret, kept});
    cases.push_back({"structure Alt, page rasterised", doc.build(), nullptr, mark_at(0, 60, 70, 230, 50),
                     Json{{"rasterize", {0}}}, kSecret, kept});
  }
  {  // Helvetica-Bold without /Widths: only the marked word goes.
    RedactDoc doc;
    doc.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>");
    doc.add_page("BT /F2 14 Tf 72 700 Td (Before ) Tj 1 0 0 rg (" + std::string(kSecret) + ") Tj 0 g ( After words) Tj ET " +
                     other,
                 "/Font << /F1 3 0 R /F2 4 0 R >>");
    std::vector<std::string> more = kept;
    more.push_back("Before");
    more.push_back("After words");
    cases.push_back({"Helvetica-Bold without widths", doc.build(), Json{{"text", kSecret}}, nullptr, Json::object(), kSecret, more});
  }
  {  // The term in outline, information and XMP.
    RedactDoc doc;
    const std::string xmp = std::string("<x:xmpmeta><dc:title>") + kSecret + "</dc:title></x:xmpmeta>";
    doc.add("<< /Type /Outlines /First 5 0 R /Last 5 0 R /Count 1 >>");
    doc.add("<< /Title (Chapter " + std::string(kSecret) + ") /Parent 4 0 R >>");
    doc.add("<< /Title (" + std::string(kSecret) + " file) /Subject (about " + kSecret + ") >>");
    doc.add_stream(xmp, " /Type /Metadata /Subtype /XML");
    doc.catalog_extra = " /Outlines 4 0 R /Metadata 7 0 R";
    doc.trailer_extra = " /Info 6 0 R";
    doc.add_page(red_line(72, 700, kSecret) + other);
    cases.push_back({"outline, info and XMP", doc.build(), Json{{"text", kSecret}}, nullptr, Json{{"documentText", true}},
                     kSecret, kept});
  }
  {  // An XFA form: its datasets hold the value of the field under the mark.
    RedactDoc doc;
    const int xfa = doc.add_stream(std::string("<xdp:xdp><template><field name=\"name\"><value><text>") + kSecret +
                                   "</text></value></field></template><xfa:datasets><xfa:data><form><name>" + kSecret +
                                   "</name></form></xfa:data></xfa:datasets></xdp:xdp>");
    const int widget = doc.add("<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (" + std::string(kSecret) +
                               ") /Rect [100 690 300 720] >>");
    doc.catalog_extra = " /AcroForm << /Fields [" + std::to_string(widget) + " 0 R] /XFA [(datasets) " +
                        std::to_string(xfa) + " 0 R] >> /NeedsRendering false";
    doc.add_page(red_line(100, 700, kSecret) + other, "", " /Annots [" + std::to_string(widget) + " 0 R]");
    cases.push_back({"XFA datasets", doc.build(), nullptr, mark_at(0, 90, 60, 330, 50), Json::object(), kSecret, kept});
  }
  {  // A parent field whose /Kids is an array of its own, with one widget.
    RedactDoc doc;
    const int parent = doc.add("<< /FT /Tx /T (parent) /V (" + std::string(kSecret) + ") /Kids 5 0 R >>");
    doc.add("[6 0 R]");
    const int widget = doc.add("<< /Type /Annot /Subtype /Widget /Parent 4 0 R /Rect [100 690 300 720] >>");
    doc.catalog_extra = " /AcroForm << /Fields [" + std::to_string(parent) + " 0 R] >>";
    doc.add_page(red_line(100, 700, kSecret) + other, "", " /Annots [" + std::to_string(widget) + " 0 R]");
    cases.push_back({"indirect /Kids", doc.build(), nullptr, mark_at(0, 90, 60, 330, 50), Json::object(), kSecret, kept});
  }
  {  // The term in the document's own places: named destinations (tree and
     // old dictionary), an attachment's names, a page label, a layer, web
     // links of an outline item and a link, a structure element's title.
    RedactDoc doc;
    const std::string s = kSecret;
    doc.add("<< /Type /OCG /Name (" + s + " layer) >>");                                    // 4
    doc.add_stream("attachment body", " /Type /EmbeddedFile");                              // 5
    doc.add("<< /Type /Filespec /F (" + s + ".txt) /UF (" + s + ".txt) /Desc (About " + s + ") /EF << /F 5 0 R >> >>");  // 6
    doc.add("<< /Type /Outlines /First 8 0 R /Last 8 0 R /Count 1 >>");                     // 7
    doc.add("<< /Title (Chapter) /Parent 7 0 R /A << /S /URI /URI (http://example.com/" + s + ") >> >>");  // 8
    doc.add("<< /Type /StructTreeRoot /K [10 0 R] >>");                                      // 9
    doc.add("<< /S /P /P 9 0 R /T (" + s + " title) >>");                                   // 10
    doc.add("<< /Type /Annot /Subtype /Link /Rect [72 400 200 420] /Border [0 0 0] /A << /S /URI /URI (http://example.com/" +
            s + ") >> >>");                                                                  // 11
    doc.add("<< /Type /Annot /Subtype /Link /Rect [72 370 200 390] /Border [0 0 0] /Dest (" + s + "-dest) >>");  // 12
    doc.add("<< /Type /Annot /Subtype /Link /Rect [72 340 200 360] /Border [0 0 0] /A << /S /GoTo /D /" + s +
            "old >> >>");                                                                    // 13
    doc.catalog_extra = " /OCProperties << /OCGs [4 0 R] /D << /Name (" + s + " view) /Order [4 0 R] >> >>"
                        " /Names << /Dests << /Names [(" + s + "-dest) [15 0 R /Fit]] >> /EmbeddedFiles << /Names [(" + s +
                        ".txt) 6 0 R] >> >> /Dests << /" + s + "old [15 0 R /Fit] >> /PageLabels << /Nums [0 << /S /D /P (" +
                        s + "-) >>] >> /Outlines 7 0 R /StructTreeRoot 9 0 R";
    doc.add_page(red_line(72, 700, kSecret) + other, "", " /Annots [11 0 R 12 0 R 13 0 R]");  // 14, 15
    cases.push_back({"document places", doc.build(), Json{{"text", kSecret}}, nullptr, Json{{"documentText", true}},
                     kSecret, kept});
  }
  {  // Greek: the query in capitals, the page's words in small letters with
     // a final sigma.
    RedactDoc doc;
    doc.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 /LastChar 73 /Widths [600 600 600 600 "
            "600 600 600 600 600] /Encoding << /Type /Encoding /Differences [65 /Lambda /Omicron /Gamma /Sigma /lambda "
            "/omicron /gamma /sigma1 /sigma] >> >>");
    doc.add_page("q 1 0 0 rg BT /F2 14 Tf 72 700 Td (ABCBD) Tj ET BT /F2 14 Tf 72 660 Td (EFGFH) Tj ET "
                 "BT /F2 14 Tf 72 620 Td (EFGFI) Tj ET Q " + other,
                 "/Font << /F1 3 0 R /F2 4 0 R >>");
    cases.push_back({"Greek final sigma", doc.build(), Json{{"text", "ΛΟΓΟΣ"}}, nullptr, Json::object(),
                     "λογος", kept});
  }
  {  // Block letters drawn as one red path reaching 1 pt past the mark on
     // every side, and a red curve stroked across the mark's edges.
    RedactDoc doc;
    const std::string letters =
        "q 1 0 0 rg 100 690 12 40 re 100 690 40 10 re 160 690 12 40 re 160 720 40 10 re 160 705 30 10 re "
        "220 690 40 40 re 235 700 10 20 re f* Q ";
    const std::string curve = "q 1 0 0 RG 2 w 60 710 m 150 780 250 640 340 712 c S Q ";
    doc.add_page(letters + curve + other);
    // The mark: PDF x 101..299, y 691..729.
    LeakCase c{"paths across the mark's edges", doc.build(), nullptr, mark_at(0, 101, 63, 198, 38), Json::object(),
               kSecret, kept};
    c.red_outside_marks = true;
    cases.push_back(std::move(c));
  }
  return cases;
}

TEST_F(LeakHarness, GeneratedStructures) {
  for (const LeakCase& c : generated_cases()) EXPECT_TRUE(run(c)) << c.name;
}

// A font whose text map gives an Arabic word's glyphs no text and puts the
// word on a Latin glyph elsewhere: the word is found where its glyphs are
// drawn, the Latin word beside it stays, and the map loses the word.
TEST_F(LeakHarness, WrongTextMap) {
  LeakCase c{"habibi.pdf", read_file(real_fixture("habibi.pdf")), Json{{"text", "يبيبَح"}}, nullptr, Json::object(),
             "يبيبَح", {"habibi"}};
  c.red = false;
  c.clean_areas = {{0, Area{100.5f, 62.5f, 24.5f, 13.5f}}};
  EXPECT_TRUE(run(c));
}

// The real files: the longest plain word of the first page's text is found
// and redacted everywhere, with the outline, information and XMP.
TEST_F(LeakHarness, RealFiles) {
  const std::map<std::string, std::string> passwords = {{"libreoffice-writer-password.pdf", "openpassword"},
                                                        {"Fpdf_SetProtection.pdf", "123"}};
  size_t tried = 0;
  for (const auto& entry : std::filesystem::directory_iterator(real_fixture("."))) {
    if (entry.path().extension() != ".pdf") continue;
    const std::string name = entry.path().filename().string();
    const std::string password = passwords.contains(name) ? passwords.at(name) : "";
    std::vector<std::string> first_page = {"pdftotext", "-q", "-f", "1", "-l", "1"};
    if (!password.empty()) first_page.insert(first_page.end(), {"-upw", password});
    first_page.insert(first_page.end(), {entry.path().string(), "-"});
    const std::string text = tool(first_page);
    std::string word, best;
    for (char c : text + " ") {
      if (isalpha(uint8_t(c))) {
        word += c;
        continue;
      }
      // Ligatures read differently in each tool; such words are passed over.
      const std::string l = lower(word);
      if (word.size() > best.size() && l.find("fi") == std::string::npos && l.find("fl") == std::string::npos &&
          l.find("ff") == std::string::npos) {
        best = word;
      }
      word.clear();
    }
    if (best.size() < 5) continue;  // pictures of text, or nothing to find
    LeakCase c{name + " (" + best + ")", read_file(entry.path()), Json{{"text", best}}, nullptr,
               Json{{"documentText", true}}, best, {}, password, true, false};
    if (run(c)) tried += 1;
  }
  EXPECT_GE(tried, 12u);
}

}  // namespace
}  // namespace qv::test
