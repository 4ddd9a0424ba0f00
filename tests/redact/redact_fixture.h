#pragma once
// Small PDFs for the redaction tests, written as object text: a catalog, a
// flat page tree and pages whose resources and content the test chooses;
// and short ways to read pages back out of an object model.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "pdf/model/content.h"
#include "pdf/model/helpers.h"
#include "pdf/model/model_io.h"
#include "support/pdf_fixture.h"

namespace qv::test {

// "0053004500…": ASCII text as UTF-16BE in hexadecimal, as a dump shows a
// string written that way.
inline std::string utf16_hex(const std::string& ascii) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (char c : ascii) {
    out += "00";
    out += digits[(uint8_t(c) >> 4) & 15];
    out += digits[uint8_t(c) & 15];
  }
  return out;
}

// ASCII letters lowered, for case-blind searches of dumps.
inline std::string lower(std::string s) {
  for (char& c : s) c = char(tolower(uint8_t(c)));
  return s;
}

class RedactDoc {
 public:
  // Object 1 is the catalog, 2 the page tree, 3 the Helvetica font "/F1".
  RedactDoc() {
    bodies_.push_back("");
    bodies_.push_back("");
    bodies_.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  }
  int add(std::string body) {
    bodies_.push_back(std::move(body));
    return static_cast<int>(bodies_.size());
  }
  int add_stream(const std::string& data, const std::string& dict_entries = "") {
    return add("<< /Length " + std::to_string(data.size()) + dict_entries + " >>\nstream\n" + data + "\nendstream");
  }
  // A page drawing `content` with the resources' inner text (the Helvetica
  // font "/F1" is always there unless `resources` names /Font itself).
  int add_page(const std::string& content, const std::string& resources = "", const std::string& extra = "",
               const std::string& box = "[0 0 612 792]") {
    int stream = add_stream(content);
    std::string res = resources.find("/Font") == std::string::npos ? "/Font << /F1 3 0 R >> " + resources : resources;
    int page = add("<< /Type /Page /Parent 2 0 R /MediaBox " + box + " /Resources << " + res + " >> /Contents " +
                   std::to_string(stream) + " 0 R" + extra + " >>");
    pages_.push_back(page);
    return page;
  }
  // A page given whole (its dictionary text without << >>).
  int add_raw_page(const std::string& dict) {
    int page = add("<< /Type /Page /Parent 2 0 R " + dict + " >>");
    pages_.push_back(page);
    return page;
  }
  std::string catalog_extra;
  std::string pages_extra;
  std::string trailer_extra;

  std::vector<uint8_t> build() const {
    std::vector<PdfObjectText> objects;
    std::string kids;
    for (int p : pages_) kids += std::to_string(p) + " 0 R ";
    for (size_t i = 0; i < bodies_.size(); ++i) {
      std::string body = bodies_[i];
      if (i == 0) body = "<< /Type /Catalog /Pages 2 0 R" + catalog_extra + " >>";
      if (i == 1)
        body = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages_.size()) + pages_extra + " >>";
      objects.push_back({static_cast<uint32_t>(i + 1), 0, body});
    }
    return pdf_from_objects(objects, "/Root 1 0 R" + trailer_extra);
  }
  model::ObjectModel model() const {
    auto m = model::load_object_model(build(), std::nullopt);
    EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().message);
    return m ? std::move(*m) : model::ObjectModel{};
  }

 private:
  std::vector<std::string> bodies_;
  std::vector<int> pages_;
};

// A text line in Helvetica (/F1) at (x, y).
inline std::string helvetica_line(double x, double y, double size, const std::string& text) {
  return "BT /F1 " + std::to_string(size) + " Tf " + std::to_string(x) + " " + std::to_string(y) + " Td (" + text +
         ") Tj ET\n";
}

// The operations of a page's content streams, parsed, stream by stream.
inline std::vector<model::Content> page_contents(model::ObjectModel& m, model::ObjectId page) {
  std::vector<model::Content> out;
  auto ids = model::page_content_ids(m, page);
  EXPECT_TRUE(ids.has_value());
  if (!ids) return out;
  for (auto id : *ids) {
    const model::Object* o = m.get(id);
    EXPECT_TRUE(o && o->as_stream());
    if (!o || !o->as_stream()) continue;
    auto parsed = model::parse_content(model::decoded_stream_content(*o->as_stream()));
    EXPECT_TRUE(parsed.has_value());
    if (parsed) out.push_back(std::move(*parsed));
  }
  return out;
}

// All of a page's content as text, one operation per line.
inline std::string page_content_text(model::ObjectModel& m, model::ObjectId page) {
  std::string out;
  for (const auto& c : page_contents(m, page)) {
    auto bytes = model::encode_content(c);
    out.append(bytes.begin(), bytes.end());
  }
  return out;
}

}  // namespace qv::test
