#pragma once
// The fixture of the annotation command tests: the shared application of
// the page tests, documents generated in code, and a look at an open
// document's objects as the object model reads them.

#include <gtest/gtest.h>

#include "annotate/model_fixture.h"
#include "pages/page_fixture.h"
#include "pdf/engine/commit.h"
#include "support/engine_probe.h"

namespace qv::test {

class AnnotateCommandTest : public PageCommandTest {
 protected:
  uint32_t open_bytes(const std::vector<uint8_t>& bytes, const std::string& name = "doc.pdf") {
    auto path = dir_ / name;
    write_file(path, bytes);
    return h().open(path);
  }
  // The open document's current content in the object model.
  model::ObjectModel model_now(uint32_t doc) {
    auto bytes = on_engine(h(), [doc](EngineContext& ctx) -> std::vector<uint8_t> {
      auto found = find_document(ctx, doc);
      if (!found) return {};
      auto saved = save_pdfium_bytes(**found);
      return saved ? std::move(*saved) : std::vector<uint8_t>();
    });
    return model_of(bytes);
  }
  Json list(uint32_t doc) { return ok("pdf_annotate_list", {{"doc", doc}}); }
  // Adds and answers the new id ("" on failure).
  std::string add(uint32_t doc, Json spec, uint32_t page = 0) {
    Json a = ok("pdf_annotate_add", {{"doc", doc}, {"page", page}, {"spec", std::move(spec)}});
    return a.contains("id") ? a["id"].get<std::string>() : std::string();
  }
  static model::ObjectId id_of(const std::string& text) { return *model::parse_u32(text); }
  int64_t revision(uint32_t doc) { return state(doc)["revision"].get<int64_t>(); }
};

}  // namespace qv::test
