// The estimate's content scan reads operators and the names before them as
// qpdf's tokenizer does (the judge here): names with escapes, stray "#" and
// "#00", strings holding delimiters, comments, numbers and words that look
// like them, and inline images whose data holds "EI".

#include <gtest/gtest.h>
#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <string>
#include <utility>
#include <vector>

#include "pdf/engine/content_scanner.h"

namespace qv {
namespace {

using Operations = std::vector<std::pair<std::string, std::string>>;  // operator, the name before it

// Lists each operator with the last name read since the operator before it: "/F1 12 Tf" pairs Tf
// with F1, as the number between them leaves the name alone. The content is taken by value because
// Buffer wants a writable pointer; it does not own the bytes, so the copy must live as long as the
// reading.
Operations by_qpdf(std::string content) {
  Operations out;
  Buffer buffer(reinterpret_cast<unsigned char*>(content.data()), content.size());
  auto input = std::make_shared<BufferInputSource>("content", &buffer, false);
  QPDFTokenizer tokenizer;
  tokenizer.allowEOF();
  std::string name;
  for (;;) {
    const qpdf_offset_t before = input->tell();
    // True lets bad tokens come back as tokens instead of throwing, so damaged content is read on
    // to its end.
    const QPDFTokenizer::Token token = tokenizer.readToken(input, "content", true, 0);
    const auto type = token.getType();
    // A token that consumed nothing also ends the loop, which could otherwise run forever.
    if (type == QPDFTokenizer::tt_eof || input->tell() <= before) break;
    if (type == QPDFTokenizer::tt_name) {
      name = token.getValue();
      continue;
    }
    if (type != QPDFTokenizer::tt_word) continue;
    out.emplace_back(token.getValue(), name);
    // One byte separates ID from the image data. The tokenizer must be told to expect an image
    // before the next read, which takes the data as a single token, dropped here so that its bytes
    // are not listed as operators.
    if (token.getValue() == "ID") {
      char ch = 0;
      input->read(&ch, 1);
      tokenizer.expectInlineImage(input);
      tokenizer.readToken(input, "content", true, 0);
    }
    name.clear();
  }
  return out;
}

// Keeps the pairing rules of by_qpdf(), so that a difference between the lists comes from the
// tokenizing. A change to one loop needs the same change in the other.
Operations by_scanner(const std::string& content) {
  Operations out;
  ContentScanner scanner(content);
  std::string name;
  for (;;) {
    const auto token = scanner.next();
    if (token.kind == ContentScanner::Kind::end) break;
    if (token.kind == ContentScanner::Kind::name) {
      name = scanner.name();
      continue;
    }
    if (token.kind != ContentScanner::Kind::word) continue;
    out.emplace_back(std::string(token.text), name);
    if (token.text == "ID") scanner.skip_inline_image();
    name.clear();
  }
  return out;
}

TEST(ContentScanner, ReadsOperatorsAndNamesAsQpdf) {
  static constexpr char kBinary[] = "\x01\x02 EI\x7f\x80 EI";
  // The explicit length leaves out the literal's terminating zero.
  const std::string binary(kBinary, sizeof kBinary - 1);
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"plain text", "BT /F1 12 Tf 72 700 Td (Hello) Tj ET"},
      {"escaped and stray # in names",
       "/A#41B Do /Im#1 Do /Im# Do /Im#G1 Do /F#00x 1 Tf /#20 gs /A#4"},
      {"strings with delimiters and escapes", "(a (nested) \\) /N) Tj <41 42> Tj (unclosed \\( ) Tj /G gs"},
      {"hex string with a bad digit", "<4G> Tj /G2 gs"},
      {"comments", "% BT /X Do\n/F2 9 Tf % ET\rq Q"},
      {"numbers and words like them", "1 -2 +.5 3. . - + 1.2.3 1e5 -- true false null n* T* '"},
      {"arrays, dictionaries, braces and stray closers", "[(a) 1 /N] TJ << /K /V >> BDC ) > } { ] EMC"},
      {"inline image with EI in its data", "q BI /W 2 /H 2 /BPC 8 /CS /G ID " + binary + " Q /Im Do"},
      {"inline image whose EI is followed by binary", "BI /W 1 ID xx EI \x01\x02\x03 EI Q"},
      {"inline image without EI", "BI /W 1 ID abc def"},
      {"EI glued to a word before it", "BI ID dataEI Q"},
      {"empty", ""},
      {"a name at the end", "/Last"},
  };
  for (const auto& [what, content] : cases) {
    // No expected lists are written down: qpdf's reading is the expectation, so a new case needs
    // only its content.
    EXPECT_EQ(by_scanner(content), by_qpdf(content)) << what;
  }
}

}  // namespace
}  // namespace qv
