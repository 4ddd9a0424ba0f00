#include "pdf/model/file_id.h"

#include <chrono>

#include "pdf/model/security_handler.h"
#include "pdf/model/siphash.h"

namespace qv {

namespace {

bool file_id_is_usable(const model::Object* id) {
  if (!id || !id->as_array() || id->as_array()->items.size() != 2) return false;
  for (const model::Object& item : id->as_array()->items) {
    if (!item.as_string() || item.as_string()->bytes.empty()) return false;
  }
  return true;
}

}  // namespace

void ensure_file_id(model::ObjectModel& document) {
  if (file_id_is_usable(document.trailer.get("ID"))) return;
  auto random = model::system_random_bytes(16);
  std::string bytes;
  if (random) {
    bytes = std::move(*random);
  } else {
    // The system's source does not fail on any kernel we run on; should it,
    // an identifier from the clock still tells files apart.
    const auto now = std::chrono::system_clock::now().time_since_epoch().count();
    for (int half = 0; half < 2; ++half) {
      model::SipHasher h = model::sip13();
      h.write_u64(uint64_t(now));
      h.write_u8(uint8_t(half));
      const uint64_t v = h.finish();
      for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(v >> (8 * i)));
    }
  }
  model::Array id;
  id.items = {model::Object::string(bytes, model::StringForm::hex),
              model::Object::string(bytes, model::StringForm::hex)};
  document.trailer.set("ID", model::Object(std::move(id)));
}

}  // namespace qv
