// libFuzzer target: every optimiser pass over a hostile document (content
// walk, image re-encoding, font subsetting, de-duplication, compression,
// pruning), then the packed writer, whose output must load again with every
// object the passes kept (a null object aside). The TrueType subsetter also
// runs on the raw input.

#include <cstdio>
#include <cstdlib>

#include "pdf/model/model_io.h"
#include "pdf/optimize/glyphs/font_subset.h"
#include "pdf/optimize/passes.h"

namespace {

constexpr uint32_t kMaxWrittenNumber = 100000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)qv::subset_glyphs(std::span<const uint8_t>(data, size), {0, 3, 36, 200, 65535});

  auto model = qv::model::read_pdf(std::span<const uint8_t>(data, size), std::nullopt);
  if (!model || model->max_number > kMaxWrittenNumber) return 0;
  std::atomic<bool> cancel{false};
  qv::OptimizeOptions options;
  options.level = qv::OptimizeLevel::small;
  auto counts = qv::optimize_document(*model, options, {}, cancel);
  if (!counts) {
    std::fprintf(stderr, "the passes failed without a cancellation\n");
    std::abort();
  }
  auto bytes = qv::model::write_pdf(*model, qv::model::WriteOptions{true});
  if (!bytes) return 0;
  auto again = qv::model::read_pdf(*bytes, std::nullopt);
  if (!again) {
    std::fprintf(stderr, "packed file does not load: %s\n", again.error().c_str());
    std::abort();
  }
  for (const auto& [id, object] : model->objects) {
    // A null object is written as no object, which reads as null all the same.
    if (!again->get(id) && !object.is_null() &&
        !(object.as_stream() && object.as_stream()->dict.get("Type") &&
          object.as_stream()->dict.get("Type")->is_name("ObjStm"))) {
      std::fprintf(stderr, "object %s lost\n", qv::model::object_id_text(id).c_str());
      std::abort();
    }
  }
  return 0;
}
