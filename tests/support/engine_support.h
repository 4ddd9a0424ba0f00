#pragma once
// An engine context on the test's own thread, with PDFium loaded, for
// testing engine jobs as plain functions without the router.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pdf/engine/context.h"

namespace qv::test {

struct TestEngine {
  TestEngine();
  EngineContext ctx;
  // Opens bytes as a document; fails the test and answers 0 when it cannot.
  uint32_t open(std::vector<uint8_t> bytes, const std::string& password = "", const std::string& path = "/tmp/test.pdf");
  // Opens a file.
  uint32_t open_file(const std::filesystem::path& path, const std::string& password = "");
};

}  // namespace qv::test
