/*
 * Writes PDF files as text, noting byte offsets as objects are appended, and measures how external
 * tools draw a PDF. pdf_from_bodies numbers its bodies and passes them to pdf_from_objects, which
 * adds a classic cross-reference table; pdf_packed_in_one_stream lays out its file itself, because
 * its objects sit inside an object stream. The rendering half runs pdftoppm or mutool through the
 * shell, reads the PGM files back from a temporary directory and counts dark pixels per page.
 */
#include "support/pdf_fixture.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sys/wait.h>

#include "support/test_support.h"

namespace qv::test {

// The numbers leave gaps (2, 4 to 6, 8, 10 and 11), object 7 has generation 2, and nothing refers
// to object 12. The content's trailing space belongs to its /Length of 8.
const std::vector<PdfObjectText> kSparseObjects = {
    {1, 0, "<< /Type /Catalog /Pages 3 0 R >>"},
    {3, 0, "<< /Type /Pages /Kids [7 2 R] /Count 1 >>"},
    {7, 2, "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 200 100] /Contents 9 0 R >>"},
    {9, 0, "<< /Length 8 >>\nstream\n0 0 m S \nendstream"},
    {12, 0, "(nobody refers to me)"},
};


std::vector<uint8_t> pdf_from_objects(const std::vector<PdfObjectText>& objects, const std::string& trailer_entries,
                              const std::string& version) {
  std::string out = "%PDF-" + version + "\n%\xE2\xE3\xCF\xD3\n";
  // Size is the highest object number plus one, and starts at 1 because entry 0 is always in the
  // table.
  uint32_t size = 1;
  std::vector<std::pair<uint32_t, std::pair<size_t, uint16_t>>> offsets;
  for (const auto& object : objects) {
    offsets.push_back({object.number, {out.size(), object.generation}});
    out += std::to_string(object.number) + " " + std::to_string(object.generation) + " obj\n" + object.body +
           "\nendobj\n";
    size = std::max(size, object.number + 1);
  }
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(size) + "\n";
  for (uint32_t n = 0; n < size; ++n) {
    char line[32];
    bool found = false;
    // Objects may come in any order. The loop does not stop at a match, so if a number is listed
    // twice the later object's offset wins.
    for (const auto& [number, where] : offsets) {
      if (number == n) {
        // Each entry must be exactly 20 bytes, the space before the newline included, because
        // readers may seek to an entry by its number.
        std::snprintf(line, sizeof line, "%010zu %05u n \n", where.first, static_cast<unsigned>(where.second));
        found = true;
      }
    }
    if (!found) std::snprintf(line, sizeof line, "0000000000 %05u f \n", n == 0 ? 65535u : 0u);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(size) + " " + trailer_entries + " >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return to_bytes(out);
}

std::vector<uint8_t> pdf_from_bodies(const std::vector<std::string>& bodies) {
  std::vector<PdfObjectText> objects;
  for (size_t i = 0; i < bodies.size(); ++i) objects.push_back({static_cast<uint32_t>(i + 1), 0, bodies[i]});
  // Body i becomes object i + 1 with generation 0, so the first body has to be the catalog.
  return pdf_from_objects(objects, "/Root 1 0 R");
}

std::vector<uint8_t> pdf_with_text_pages(int pages) {
  std::vector<std::string> bodies;
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  bodies.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  bodies.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) +
                   " /MediaBox [0 0 300 200] >>");
  bodies.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (int i = 0; i < pages; ++i) {
    bodies.push_back("<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                     std::to_string(5 + 2 * i) + " 0 R >>");
    std::string text = "BT /F1 24 Tf 40 100 Td (Page " + std::to_string(i + 1) + ") Tj ET";
    bodies.push_back("<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream");
  }
  return pdf_from_bodies(bodies);
}

std::vector<uint8_t> pdf_packed_in_one_stream(int packed, bool scrambled, const std::function<std::string(int)>& filler) {
  // Body i is object i + 3, since 1 is the object stream and 2 the cross-reference stream. The
  // catalog, page tree and page are always needed, so packed must be at least 3.
  std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 4 0 R >>",
                                     "<< /Type /Pages /Kids [5 0 R] /Count 1 >>",
                                     "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 200 100] /Rotate 90 >>"};
  for (int i = 3; i < packed; ++i) {
    bodies.push_back(filler ? filler(i) : "<< /Filler " + std::to_string(i) + " >>");
  }
  std::vector<int> order;
  // Scrambling reverses the order in the stream: with packed 4, object 6 comes first and object 3
  // last. The header pairs follow that order, while the cross-reference rows below still give
  // index i for object i + 3.
  for (int i = 0; i < packed; ++i) order.push_back(scrambled ? packed - 1 - i : i);
  std::string header, data;
  for (int i : order) {
    // Offsets count from /First, the end of this header, so they can be taken from data before the
    // header's length is known.
    header += std::to_string(i + 3) + " " + std::to_string(data.size()) + " ";
    data += bodies[size_t(i)] + "\n";
  }
  std::string file = "%PDF-1.7\n";
  const size_t stream_at = file.size();
  file += "1 0 obj\n<< /Type /ObjStm /N " + std::to_string(packed) + " /First " + std::to_string(header.size()) +
          " /Length " + std::to_string(header.size() + data.size()) + " >>\nstream\n" + header + data +
          "\nendstream\nendobj\n";
  const size_t xref_at = file.size();
  const int size = packed + 3;
  std::string rows;
  // A row is 7 bytes, matching /W [1 4 2]: the type, then the field and the index with their high
  // bytes first. An offset of 9 is stored as 0 0 0 9.
  auto row = [&](int type, uint32_t field, uint16_t index) {
    rows.push_back(char(type));
    for (int shift = 24; shift >= 0; shift -= 8) rows.push_back(char((field >> shift) & 0xFF));
    rows.push_back(char(index >> 8));
    rows.push_back(char(index & 0xFF));
  };
  // Row order is object number: the free entry 0, the object stream and this cross-reference
  // stream by file offset, then the packed objects as type 2, whose field is the containing
  // stream, object 1.
  row(0, 0, 0xFFFF);
  row(1, uint32_t(stream_at), 0);
  row(1, uint32_t(xref_at), 0);
  for (int i = 0; i < packed; ++i) row(2, 1, uint16_t(i));
  file += "2 0 obj\n<< /Type /XRef /W [1 4 2] /Size " + std::to_string(size) + " /Root 3 0 R /Length " +
          std::to_string(rows.size()) + " >>\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n" +
          std::to_string(xref_at) + "\n%%EOF\n";
  return std::vector<uint8_t>(file.begin(), file.end());
}

CommandResult run_command(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return result;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) result.output.append(buf, n);
  int status = ::pclose(pipe);
  // The pipe has been read to its end before pclose waits for the command. One ended by a signal
  // has no exit code and gives -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

uint64_t GreyPage::ink() const {
  return uint64_t(std::count_if(pixels.begin(), pixels.end(), [](uint8_t v) { return v < 128; }));
}

namespace {

// A binary PGM (P5, 8 bits); none when it is anything else.
std::optional<GreyPage> read_pgm(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  uint32_t w = 0, h = 0, max = 0;
  if (!(in >> magic >> w >> h >> max) || magic != "P5" || max != 255) return std::nullopt;
  // Exactly one whitespace byte separates the header from the pixels; left unread, it would shift
  // the image by one byte.
  in.get();
  GreyPage page{w, h, std::vector<uint8_t>(size_t(w) * h)};
  if (!in.read(reinterpret_cast<char*>(page.pixels.data()), std::streamsize(page.pixels.size()))) return std::nullopt;
  return page;
}

}  // namespace

std::vector<GreyPage> render_grey_pages(const std::string& pdf, Renderer renderer, int dpi) {
  TempDir dir;
  // Paths go into the command in single quotes, so spaces are fine but a single quote in the path
  // is not.
  const std::string prefix = (dir.path() / "page").string();
  const std::string command =
      renderer == Renderer::poppler
          ? "pdftoppm -q -gray -r " + std::to_string(dpi) + " '" + pdf + "' '" + prefix + "'"
          : "mutool draw -q -c gray -r " + std::to_string(dpi) + " -o '" + prefix + "-%06d.pgm' '" + pdf + "' 2>/dev/null";
  // Both tools answer non-zero for content they warn about yet draw.
  run_command(command);
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files.push_back(entry.path());
  // pdftoppm pads page numbers to the width of the last one; both sort by length then text.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    const std::string x = a.filename().string(), y = b.filename().string();
    return x.size() != y.size() ? x.size() < y.size() : x < y;
  });
  std::vector<GreyPage> pages;
  for (const auto& file : files) {
    auto page = read_pgm(file);
    // One unreadable file empties the whole result, so that the remaining pages do not move to
    // wrong indices. A tool that wrote no files gives an empty result too.
    if (!page) return {};
    pages.push_back(std::move(*page));
  }
  return pages;
}

std::vector<uint64_t> page_ink(const std::string& pdf, Renderer renderer, int dpi) {
  std::vector<uint64_t> ink;
  // Ink is a count of pixels darker than 128, so it grows with the square of dpi.
  for (const GreyPage& page : render_grey_pages(pdf, renderer, dpi)) ink.push_back(page.ink());
  return ink;
}

// Copying by range keeps zero bytes, which binary PDF data may contain.
std::string to_text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::vector<uint8_t> to_bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

}  // namespace qv::test
