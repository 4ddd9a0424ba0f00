/*
 * Runs command-line PDF and font tools and turns what they print into vectors that tests can
 * compare. The page readers find tags and attributes by plain string search, with no XML parser,
 * and undo the character references in the text. They do not look at the tool's exit status, so a
 * tool that prints nothing gives an empty list of pages. The shaping reader does check the status,
 * and also that it got one result for each line. Names of faces are remembered for the life of the
 * process.
 */
#include "support/reader_output.h"

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "pdf/model/text.h"
#include "support/test_support.h"

namespace qv::test {
namespace {

// The value of the attribute `name` of the element starting at `at`, or none.
std::optional<std::string> attribute(const std::string& xml, size_t at, const std::string& name) {
  // The end of the tag bounds the search, so an attribute missing here is not taken from a later
  // element.
  const size_t end = xml.find('>', at);
  // The space in front and the =" behind make the whole name match: "c" does not match the end of
  // a longer name.
  const size_t found = xml.find(" " + name + "=\"", at);
  if (found == std::string::npos || found > end) return std::nullopt;
  // The 3 counts the space, the equals sign and the opening quote: for "font" the value starts 7
  // characters after the match.
  const size_t start = found + name.size() + 3;
  return xml.substr(start, xml.find('"', start) - start);
}

// XML text with mupdf's and poppler's character references and entities
// turned back into characters.
std::string xml_text(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '&') {
      out.push_back(text[i++]);
      continue;
    }
    const size_t end = text.find(';', i);
    // An ampersand with no semicolon after it starts no reference, so the rest of the text is kept
    // as it stands.
    if (end == std::string::npos) {
      out.append(text, i);
      break;
    }
    const std::string entity = text.substr(i + 1, end - i - 1);
    // Hexadecimal is tried first because "#x" also starts with "#". "&#x41;" leaves "#x41", whose
    // digits "41" read in base 16 give 65, the letter A.
    if (entity.starts_with("#x")) {
      model::append_utf8(out, static_cast<char32_t>(std::stoul(entity.substr(2), nullptr, 16)));
    } else if (entity.starts_with("#")) {
      model::append_utf8(out, static_cast<char32_t>(std::stoul(entity.substr(1))));
    } else {
      static const std::map<std::string, std::string> named = {
          {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}};
      auto it = named.find(entity);
      // An unknown entity goes back in with its ampersand and semicolon, so nothing is lost from
      // the text.
      out += it != named.end() ? it->second : "&" + entity + ";";
    }
    i = end + 1;
  }
  return out;
}

// The text of each page of the output, split where `page_tag` begins.
std::vector<std::string> split_pages(const std::string& xml, const std::string& page_tag) {
  std::vector<std::string> pages;
  // Whatever comes before the first tag is dropped; the last page runs to the end of the output.
  for (size_t at = xml.find(page_tag); at != std::string::npos;) {
    const size_t next = xml.find(page_tag, at + 1);
    pages.push_back(xml.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  return pages;
}

}  // namespace

std::vector<std::vector<TracedGlyph>> traced_page_glyphs(const std::filesystem::path& pdf) {
  const std::string trace = run_process({"mutool", "trace", pdf.string()}, {}, {.quiet_stderr = true}).out;
  std::vector<std::vector<TracedGlyph>> pages;
  bool drawn = false;  // inside fill_text or stroke_text (not ignore_text or clip_text)
  std::string face;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find('<');
    if (at == std::string::npos) continue;
    // The trailing space is part of each opening tag compared here, so "<g " does not match a
    // longer tag name that begins with g.
    if (line.compare(at, 6, "<page ") == 0) {
      pages.emplace_back();
    } else if (line.compare(at, 11, "<fill_text ") == 0 || line.compare(at, 13, "<stroke_text ") == 0) {
      drawn = true;
    } else if (line.compare(at, 12, "</fill_text>") == 0 || line.compare(at, 14, "</stroke_text>") == 0) {
      drawn = false;
    } else if (line.compare(at, 6, "<span ") == 0) {
      face = attribute(line, at, "font").value_or("");
      // A subset's tag is six letters and a plus sign: "ABCDEF+Lato" becomes "Lato". The size test
      // leaves a name alone if nothing would remain of it.
      if (face.size() > 7 && face[6] == '+') face.erase(0, 7);
    } else if (line.compare(at, 3, "<g ") == 0 && drawn && !pages.empty()) {
      const std::string chars = xml_text(attribute(line, at, "unicode").value_or(""));
      // An entry without a glyph id adds its characters to the glyph before it; at the start of a
      // page there is none, and the entry is dropped.
      if (auto glyph = attribute(line, at, "glyph")) {
        pages.back().push_back(TracedGlyph{face, std::stoi(*glyph), chars});
      } else if (!pages.back().empty()) {
        pages.back().back().chars += chars;
      }
    }
  }
  return pages;
}

std::vector<std::vector<ReadBox>> stext_page_chars(const std::filesystem::path& pdf) {
  const std::string xml =
      run_process({"mutool", "draw", "-q", "-F", "stext", "-o", "-", pdf.string()}, {}, {.quiet_stderr = true}).out;
  std::vector<std::vector<ReadBox>> pages;
  for (const std::string& page : split_pages(xml, "<page ")) {
    auto& chars = pages.emplace_back();
    for (size_t at = page.find("<char "); at != std::string::npos; at = page.find("<char ", at + 1)) {
      std::istringstream quad(attribute(page, at, "quad").value_or(""));
      // The box starts inside out, so the first corner sets all four sides. Without a quad it
      // stays that way, and area_of knows it by x0 > x1.
      ReadBox box{1e9f, 1e9f, -1e9f, -1e9f, xml_text(attribute(page, at, "c").value_or(""))};
      // The quad is a list of corner points, and their extremes give an upright box even for
      // slanted text: "10 20 16 20 10 32 16 32" becomes 10, 20 to 16, 32.
      for (float x = 0, y = 0; quad >> x >> y;) {
        box.x0 = std::min(box.x0, x), box.y0 = std::min(box.y0, y);
        box.x1 = std::max(box.x1, x), box.y1 = std::max(box.y1, y);
      }
      chars.push_back(box);
    }
  }
  return pages;
}

std::optional<ReadBox> area_of(const std::vector<ReadBox>& chars) {
  std::optional<ReadBox> area;
  for (const ReadBox& c : chars) {
    if (c.x0 > c.x1) continue;  // no quad
    // The first usable box seeds the area, so a page whose characters all lack a quad gives no
    // area instead of a false one at the origin.
    if (!area) area = ReadBox{c.x0, c.y0, c.x1, c.y1, {}};
    area->x0 = std::min(area->x0, c.x0), area->y0 = std::min(area->y0, c.y0);
    area->x1 = std::max(area->x1, c.x1), area->y1 = std::max(area->y1, c.y1);
  }
  return area;
}

std::vector<std::vector<ReadBox>> pdftotext_page_words(const std::filesystem::path& pdf) {
  const std::string xml = run_process({"pdftotext", "-bbox", pdf.string(), "-"}, {}, {.quiet_stderr = true}).out;
  std::vector<std::vector<ReadBox>> pages;
  for (const std::string& page : split_pages(xml, "<page ")) {
    auto& words = pages.emplace_back();
    for (size_t at = page.find("<word "); at != std::string::npos; at = page.find("<word ", at + 1)) {
      ReadBox box;
      box.x0 = std::stof(attribute(page, at, "xMin").value_or("0"));
      box.y0 = std::stof(attribute(page, at, "yMin").value_or("0"));
      box.x1 = std::stof(attribute(page, at, "xMax").value_or("0"));
      box.y1 = std::stof(attribute(page, at, "yMax").value_or("0"));
      // The word's text lies between the end of its opening tag and the next closing tag.
      const size_t start = page.find('>', at) + 1;
      box.text = xml_text(page.substr(start, page.find("</word>", start) - start));
      words.push_back(box);
    }
  }
  return pages;
}

std::vector<std::vector<HbGlyph>> hb_shaped_glyphs(const std::filesystem::path& font_file,
                                                   const std::vector<std::string>& lines) {
  TempDir dir;
  const auto text_file = dir.path() / "lines.txt";
  {
    // The inner block closes the file, and so flushes it, before hb-shape reads it. Entries must
    // hold no line break: one would become two lines of output and shift the pairing by index
    // below.
    std::ofstream out(text_file);
    for (const std::string& line : lines) out << line << '\n';
  }
  const ProcessResult shaped = run_process({"hb-shape", "--no-glyph-names", "--no-positions",
                                            "--font-file=" + font_file.string(), "--text-file=" + text_file.string()},
                                           {}, {.quiet_stderr = true});
  if (shaped.status != 0) return {};
  // One line of output per line of text: [gid=cluster|gid=cluster|...],
  // the cluster being the index of the glyph's first character.
  std::vector<std::vector<HbGlyph>> out;
  std::istringstream in(shaped.out);
  for (std::string line; std::getline(in, line) && out.size() < lines.size();) {
    // Clusters count characters, not bytes, so the line is decoded first; an index into UTF-8
    // would drift after the first character outside ASCII.
    const std::u32string text = model::decode_utf8(lines[out.size()]);
    auto& glyphs = out.emplace_back();
    // For "[68=0|3=1]" the items are "68=0" and "3=1". With the text "a b", the second has cluster
    // 1, which is the space, so glyph 3 is marked as one.
    std::istringstream items(line.substr(line.find('[') + 1, line.rfind(']') - line.find('[') - 1));
    for (std::string item; std::getline(items, item, '|');) {
      const size_t eq = item.find('=');
      if (eq == std::string::npos) continue;
      const size_t cluster = std::stoul(item.substr(eq + 1));
      glyphs.push_back(HbGlyph{std::stoi(item.substr(0, eq)),
                               cluster < text.size() && model::is_unicode_space(text[cluster])});
    }
  }
  // Too few lines of output means that results cannot be matched to texts, so it counts as a
  // failure.
  if (out.size() != lines.size()) return {};
  return out;
}

std::string face_postscript_name(const std::filesystem::path& font_file) {
  static std::mutex mu;
  static std::map<std::filesystem::path, std::string> known;
  // The lock is held while fc-query runs, so two threads asking for the same file start it once.
  std::lock_guard lock(mu);
  auto it = known.find(font_file);
  if (it != known.end()) return it->second;
  std::string name =
      run_process({"fc-query", "-f", "%{postscriptname}\\n", font_file.string()}, {}, {.quiet_stderr = true}).out;
  // A failed query is remembered too, as an empty name, and a file replaced under the same path
  // keeps its first answer.
  return known[font_file] = name.substr(0, name.find('\n'));
}

}  // namespace qv::test
