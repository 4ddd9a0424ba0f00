/*
 * Gives the command tests two views of a document: the open one, read and drawn by the engine, and
 * the saved file, read by poppler and qpdf. A test runs its commands, looks at the page through
 * the engine, then saves and passes the path to the tools. Engine work goes through on_engine, and
 * a failure there is recorded while an empty value is returned, so the test can go on.
 */
#include "redact_env.h"

#include "pdf/model/text.h"

// Ends the shared application once every test has run.
static ::testing::Environment* const kRedactHarness = ::testing::AddGlobalTestEnvironment(new qv::test::RedactHarness);

namespace qv::test {

std::string RedactCommandTest::pdfium_text(uint32_t doc, uint32_t page) {
  return on_engine(h(), [doc, page](EngineContext& ctx) {
    auto text = page_text(ctx, doc, page);
    EXPECT_TRUE(text.has_value());
    std::string out;
    if (text) {
      for (uint32_t c : (*text)->chars) model::append_utf8(out, static_cast<char32_t>(c));
    }
    return out;
  });
}

BgraImage RedactCommandTest::render(uint32_t doc, uint32_t page, float scale) {
  return on_engine(h(), [doc, page, scale](EngineContext& ctx) {
    auto image = render_page_bgra(ctx, doc, page, scale);
    EXPECT_TRUE(image.has_value());
    return image ? std::move(*image) : BgraImage{};
  });
}

std::filesystem::path RedactCommandTest::save(uint32_t doc, const std::string& name) {
  auto path = dir_ / name;
  ok("pdf_save_as", {{"doc", doc}, {"path", path.string()}});
  return path;
}

std::array<int, 3> pixel_rgb(const BgraImage& image, int x, int y) {
  // Outside the image the answer is -1 in each channel, which no real pixel can have; an empty
  // image from a failed render ends here too.
  if (x < 0 || y < 0 || uint32_t(x) >= image.width || uint32_t(y) >= image.height) return {-1, -1, -1};
  const uint8_t* p = image.pixels.data() + (size_t(y) * image.width + size_t(x)) * 4;
  return {p[2], p[1], p[0]};
}

std::string pdftotext(const std::filesystem::path& path) {
  return run_command("pdftotext -q -raw '" + path.string() + "' - 2>/dev/null").output;
}

std::string qdf_text(const std::filesystem::path& path, const std::string& password) {
  // Without a password the decrypt option is left out as well.
  std::string pw = password.empty() ? "" : " --password='" + password + "' --decrypt";
  auto out = path.string() + ".qdf";
  run_command("qpdf --qdf --object-streams=disable" + pw + " '" + path.string() + "' '" + out + "' 2>/dev/null");
  auto bytes = read_file(out);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace qv::test
