#pragma once
// Object models of small generated PDFs, for the tests that work on the
// model without PDFium, and short readers of what the writers put there.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf/model/filters.h"
#include "pdf/model/helpers.h"
#include "pdf/model/model_io.h"
#include "support/mini_pdf.h"

namespace qv::test {

inline model::ObjectModel model_of(const std::vector<uint8_t>& bytes) {
  auto parsed = model::read_pdf(bytes, std::nullopt);
  if (!parsed) {
    ADD_FAILURE() << parsed.error();
    return {};
  }
  return std::move(*parsed);
}

// One page of the given size and rotation, with annotation objects
// (their bodies) listed in its /Annots in order.
inline model::ObjectModel page_model(const std::vector<std::string>& annots = {}, double width = 612,
                                     double height = 792, int rotate = 0, std::string extra = "") {
  MiniPdf pdf;
  std::string refs;
  for (const auto& body : annots) refs += "{obj:" + std::to_string(pdf.add(body)) + "} ";
  PageSpec page;
  page.width = width;
  page.height = height;
  page.rotate = rotate;
  page.annots = refs;
  page.extra = std::move(extra);
  pdf.add_page(page);
  return model_of(pdf.build());
}

inline const model::Dictionary& dict_of(const model::ObjectModel& m, model::ObjectId id) {
  static const model::Dictionary empty;
  const model::Object* o = m.get(id);
  if (!o || !o->dict_or_stream_dict()) {
    ADD_FAILURE() << "no dictionary " << id.number;
    return empty;
  }
  return *o->dict_or_stream_dict();
}

// The decoded content of a stream object, as text.
inline std::string stream_text(const model::ObjectModel& m, model::ObjectId id) {
  const model::Object* o = m.get(id);
  if (!o || !o->as_stream()) {
    ADD_FAILURE() << "no stream " << id.number;
    return {};
  }
  auto bytes = model::decoded_stream_content(*o->as_stream());
  return std::string(bytes.begin(), bytes.end());
}

inline std::vector<float> numbers(const model::ObjectModel& m, const model::Dictionary& d, std::string_view key) {
  return model::get_number_array(m, d, key);
}

inline std::vector<std::string> keys_of(const model::Dictionary& d) {
  std::vector<std::string> out;
  for (const auto& [k, v] : d) out.push_back(k);
  return out;
}

inline std::string string_value(const model::Dictionary& d, std::string_view key) {
  const model::Object* o = d.get(key);
  return o && o->as_string() ? o->as_string()->bytes : std::string("<none>");
}

inline std::string name_value(const model::Dictionary& d, std::string_view key) {
  const model::Object* o = d.get(key);
  return o && o->as_name() ? o->as_name()->bytes : std::string("<none>");
}

}  // namespace qv::test
