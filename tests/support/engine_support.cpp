/*
 * Gives tests an engine context without a queue or a second thread: the constructor loads PDFium,
 * and the open calls register documents in that context and hand back their ids.
 */
#include "support/engine_support.h"

#include <gtest/gtest.h>

#include "pdf/engine/doc_state.h"
#include "support/test_support.h"

namespace qv::test {

TestEngine::TestEngine() {
  ctx.pdfium = pdfium::load_pdfium(std::nullopt);
  if (!ctx.pdfium) ADD_FAILURE() << "PDFium did not load: " << ctx.pdfium.error();
}

uint32_t TestEngine::open(std::vector<uint8_t> bytes, const std::string& password, const std::string& path) {
  // An empty password is passed on as no password at all. The path is not read here; it only
  // supplies a name, as "/tmp/test.pdf" gives "test.pdf".
  std::optional<std::string> pw;
  if (!password.empty()) pw = password;
  auto state = open_document(ctx, std::move(bytes), path, std::filesystem::path(path).filename().string(), pw);
  if (!state) {
    ADD_FAILURE() << "open failed: " << state.error().code << " " << state.error().message;
    return 0;
  }
  return state->id;
}

uint32_t TestEngine::open_file(const std::filesystem::path& path, const std::string& password) {
  return open(read_file(path), password, path.string());
}

}  // namespace qv::test
