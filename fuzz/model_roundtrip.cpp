// libFuzzer target: load -> write -> load through the object model, with the
// helpers that walk what was loaded. The written file must load again with
// every object under the same number (but those the writer leaves out by design).

#include <cstdio>
#include <cstdlib>

#include "pdf/geometry/page_box.h"
#include "pdf/model/content.h"
#include "pdf/model/filters.h"
#include "pdf/model/helpers.h"
#include "pdf/model/model_io.h"

namespace {

using namespace qv::model;

// Keeps each input quick: decoding stops early and huge object numbers are
// not written out (the writer accepts them, but the table grows with them).
constexpr size_t kDecodeLimit = size_t{1} << 20;
constexpr uint32_t kMaxWrittenNumber = 100000;

void walk(ObjectModel& model) {
  const auto pages = page_ids(model);
  for (size_t i = 0; i < pages.size() && i < 16; ++i) {
    (void)qv::page_box(model, pages[i]);
    (void)page_annots(model, pages[i]);
    auto contents = page_content_ids(model, pages[i]);
    if (!contents) continue;
    for (ObjectId id : *contents) {
      const Object* object = model.get(id);
      const Stream* stream = object ? object->as_stream() : nullptr;
      if (!stream) continue;
      auto decoded = decode_stream(*stream, kDecodeLimit);
      if (!decoded) continue;
      auto content = parse_content(*decoded);
      if (content) {
        auto again = parse_content(encode_content(*content));
        if (!again || again->operations.size() != content->operations.size()) {
          std::fprintf(stderr, "content did not survive encoding\n");
          std::abort();
        }
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto model = read_pdf(std::span<const uint8_t>(data, size), std::nullopt);
  if (!model) return 0;
  walk(*model);
  if (model->max_number > kMaxWrittenNumber) return 0;
  auto bytes = write_pdf(*model);
  if (!bytes) return 0;
  auto again = read_pdf(*bytes, std::nullopt);
  if (!again) {
    std::fprintf(stderr, "written file does not load: %s\n", again.error().c_str());
    std::abort();
  }
  for (const auto& [id, object] : model->objects) {
    if (!again->get(id) && !left_out_by_writer(object)) {
      std::fprintf(stderr, "object %s lost\n", object_id_text(id).c_str());
      std::abort();
    }
  }
  return 0;
}
