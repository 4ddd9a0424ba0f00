// libFuzzer target: load -> write -> load through the object model, with the
// helpers that walk what was loaded (and what the listings' reader of single
// objects reads of the same bytes). The written file must load again with
// every object under the same number (but those the writer leaves out by design);
// so must a save's packed file with every object its trailer reaches.

#include <cstdio>
#include <cstdlib>

#include "pdf/geometry/page_box.h"
#include "pdf/model/content.h"
#include "pdf/model/filters.h"
#include "pdf/model/helpers.h"
#include "pdf/model/lazy_file.h"
#include "pdf/model/model_io.h"
#include "pdf/model/prune.h"
#include "pdf/model/repair.h"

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

// A save's packing: every object the trailer reaches is there again (but
// null ones and those the writer leaves out), each stream holding the same
// data, however its filters were rewritten.
void check_save_packing(const ObjectModel& model) {
  auto packed = pack_into_object_streams(model);
  if (!packed) return;
  auto again = read_pdf(*packed, std::nullopt);
  if (!again) {
    std::fprintf(stderr, "packed file does not load: %s\n", again.error().c_str());
    std::abort();
  }
  for (const ObjectId& id : reachable_objects(model)) {
    const Object* before = model.get(id);
    if (!before || before->is_null() || left_out_by_writer(*before)) continue;
    const Object* after = again->get(id);
    if (!after) {
      std::fprintf(stderr, "packed object %s lost\n", object_id_text(id).c_str());
      std::abort();
    }
    const Stream* was = before->as_stream();
    const Stream* is = after->as_stream();
    if (!was) continue;
    auto data = decode_stream(*was, kDecodeLimit);
    if (!data) continue;
    auto now = is ? decode_stream(*is, kDecodeLimit) : std::unexpected(std::string("not a stream"));
    if (!now || *now != *data) {
      std::fprintf(stderr, "packed stream %s changed\n", object_id_text(id).c_str());
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The listings' reader of single objects reads the same bytes on its own.
  if (auto listed = read_listing_objects(std::span<const uint8_t>(data, size))) walk(*listed);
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
  check_save_packing(*model);
  return 0;
}
