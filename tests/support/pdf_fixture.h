#pragma once
// Small PDF files built in code for tests, and a runner for the command-line
// PDF tools the tests compare against (poppler, qpdf).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qv::test {

struct PdfObjectText {
  uint32_t number = 0;
  uint16_t generation = 0;
  std::string body;  // the text between "N G obj" and "endobj"
};

// A one-page document whose object numbers leave gaps, with a page of
// generation 2 and an object nothing refers to; its trailer wants
// "/Root 1 0 R".
extern const std::vector<PdfObjectText> kSparseObjects;

// A classic PDF: the objects in the order given, a correct cross-reference
// table and a trailer holding /Size and the given entries (for example
// "/Root 1 0 R").
std::vector<uint8_t> pdf_from_objects(const std::vector<PdfObjectText>& objects, const std::string& trailer_entries,
                              const std::string& version = "1.7");
// Objects numbered 1, 2, … in order, generation 0, with /Root 1 0 R.
std::vector<uint8_t> pdf_from_bodies(const std::vector<std::string>& bodies);
// A document of `pages` pages, each showing "Page N" in Helvetica, under a
// flat page tree: catalog 1, pages 2, font 3, then page and content pairs.
std::vector<uint8_t> pdf_with_text_pages(int pages);

// A file that packs all its objects into object stream 1: 3 (catalog), 4
// (page tree), 5 (a page of 200 by 100, turned a quarter) and then fillers
// up to `packed` objects; the cross-reference stream is object 2. With `scrambled`, the stream lists its objects last to first
// while the cross-reference gives each the index of the natural order, as
// some writers do.
// `filler`, where given, gives the body of each filler from its place
// (else "<< /Filler N >>").
std::vector<uint8_t> pdf_packed_in_one_stream(int packed, bool scrambled,
                                              const std::function<std::string(int)>& filler = {});

struct CommandResult {
  int status = -1;
  std::string output;  // standard output
};
// Runs a shell command line and collects its standard output.
CommandResult run_command(const std::string& command);

// One page rendered in grey by a renderer that is not ours.
struct GreyPage {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
  // Pixels darker than mid-grey: the ink that text and drawings leave.
  uint64_t ink() const;
};
enum class Renderer { poppler, mupdf };
// Every page of the file at `dpi`, by poppler's pdftoppm or mupdf's mutool
// draw; empty when the tool fails.
std::vector<GreyPage> render_grey_pages(const std::string& pdf, Renderer renderer, int dpi = 36);
// The ink of each page.
std::vector<uint64_t> page_ink(const std::string& pdf, Renderer renderer, int dpi = 36);

std::string to_text(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> to_bytes(const std::string& text);

}  // namespace qv::test
