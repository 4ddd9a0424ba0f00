#pragma once
// Small PDF files written in code, for tests and benchmarks: objects with a
// correct cross-reference table, pages with text in the standard Helvetica
// font, annotations and outlines written as plain object text. Header-only
// so that the benchmarks (which do not link the test support) can use it.
//
// Object bodies may name pages before they exist: "{page:N}" is replaced by
// a reference to page N (0-based) and "{obj:K}" by a reference to object K.

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {

// A PDF literal string: (text) with (, ) and \ escaped.
inline std::string pdf_string(const std::string& text) {
  std::string out = "(";
  for (char c : text) {
    if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + ")";
}

// A number as PDF text.
inline std::string pdf_num(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  std::string s(buf);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// One line of text at (x, y) in user space, font size `size`, Helvetica.
inline std::string text_line(double x, double y, double size, const std::string& text) {
  return "BT /F1 " + pdf_num(size) + " Tf " + pdf_num(x) + " " + pdf_num(y) + " Td " + pdf_string(text) + " Tj ET\n";
}

struct PageSpec {
  double width = 612;
  double height = 792;
  int rotate = 0;
  std::string content;      // the content stream
  std::string annots;       // the items of /Annots, e.g. "{obj:7} {obj:8}"
  std::string extra;        // more page dictionary entries
};

class MiniPdf {
 public:
  MiniPdf() {
    font_ = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  }

  // Adds an object; answers its number.
  int add(std::string body) {
    objects_.push_back(std::move(body));
    return static_cast<int>(objects_.size());
  }
  // Reserves a number whose body is set later.
  int reserve() { return add(""); }
  void set(int number, std::string body) { objects_[size_t(number - 1)] = std::move(body); }
  // A stream object body.
  static std::string stream(const std::string& data, const std::string& dict_entries = "") {
    return "<< /Length " + std::to_string(data.size()) + dict_entries + " >>\nstream\n" + data + "\nendstream";
  }

  int add_page(PageSpec page) {
    pages_.push_back(std::move(page));
    return static_cast<int>(pages_.size()) - 1;
  }

  std::string catalog_extra;             // more catalog entries (/Outlines, /AcroForm, ...)
  std::optional<std::string> info;       // the information dictionary's body
  std::string version = "1.7";

  std::vector<uint8_t> build() {
    std::vector<std::string> bodies = objects_;
    int next = static_cast<int>(bodies.size());
    int pages_obj = ++next;
    int catalog = ++next;
    std::vector<int> page_objs;
    std::vector<std::string> page_bodies;
    for (const auto& p : pages_) {
      int content = ++next;
      int page = ++next;
      page_objs.push_back(page);
      std::string dict = "<< /Type /Page /Parent " + std::to_string(pages_obj) + " 0 R /MediaBox [0 0 " +
                         pdf_num(p.width) + " " + pdf_num(p.height) + "] /Resources << /Font << /F1 " +
                         std::to_string(font_) + " 0 R >> >> /Contents " + std::to_string(content) + " 0 R";
      if (p.rotate) dict += " /Rotate " + std::to_string(p.rotate);
      if (!p.annots.empty()) dict += " /Annots [" + p.annots + "]";
      dict += p.extra + " >>";
      page_bodies.push_back(stream(p.content));
      page_bodies.push_back(dict);
    }
    for (auto& b : page_bodies) bodies.push_back(std::move(b));
    std::string kids;
    for (int n : page_objs) kids += std::to_string(n) + " 0 R ";
    // Catalog and page tree come after the user objects and before the pages.
    bodies.insert(bodies.begin() + pages_obj - 1,
                  "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(page_objs.size()) + " >>");
    bodies.insert(bodies.begin() + catalog - 1,
                  "<< /Type /Catalog /Pages " + std::to_string(pages_obj) + " 0 R" + catalog_extra + " >>");
    std::optional<int> info_obj;
    if (info) {
      bodies.push_back(*info);
      info_obj = static_cast<int>(bodies.size());
    }
    for (auto& b : bodies) b = resolve(b, page_objs);

    std::string out = "%PDF-" + version + "\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < bodies.size(); ++i) {
      offsets.push_back(out.size());
      out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
    }
    size_t xref = out.size();
    out += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
      char line[32];
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
      out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root " + std::to_string(catalog) + " 0 R";
    if (info_obj) out += " /Info " + std::to_string(*info_obj) + " 0 R";
    out += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return std::vector<uint8_t>(out.begin(), out.end());
  }

 private:
  static std::string resolve(const std::string& body, const std::vector<int>& page_objs) {
    std::string out;
    size_t i = 0;
    while (i < body.size()) {
      if (body.compare(i, 6, "{page:") == 0 || body.compare(i, 5, "{obj:") == 0) {
        bool page = body[i + 1] == 'p';
        size_t start = i + (page ? 6 : 5);
        size_t close = body.find('}', start);
        int n = std::stoi(body.substr(start, close - start));
        int target = page ? page_objs.at(size_t(n)) : n;
        out += std::to_string(target) + " 0 R";
        i = close + 1;
      } else {
        out.push_back(body[i++]);
      }
    }
    return out;
  }

  std::vector<std::string> objects_;
  std::vector<PageSpec> pages_;
  int font_ = 0;
};

// A document whose pages each hold the given lines of text (72 pt from the
// left, from the top down, 12 pt Helvetica, 14 pt apart).
inline std::vector<uint8_t> text_pdf(const std::vector<std::vector<std::string>>& pages, double width = 612,
                                     double height = 792) {
  MiniPdf pdf;
  for (const auto& lines : pages) {
    PageSpec spec;
    spec.width = width;
    spec.height = height;
    double y = height - 72;
    for (const auto& line : lines) {
      spec.content += text_line(72, y, 12, line);
      y -= 14;
    }
    pdf.add_page(std::move(spec));
  }
  return pdf.build();
}

}  // namespace qv::test
