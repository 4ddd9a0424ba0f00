#pragma once
// The one place that talks to qpdf (C++17, see qpdf_reader.cpp).

#include <cstddef>
#include <cstdint>
#include <string>

#include "pdf/model/object_model.h"

namespace qv::model {

// Reads the bytes into `model` (see read_pdf); on failure answers false and
// leaves the loader's text in `error`.
bool read_with_qpdf(const uint8_t* data, size_t size, const std::string* password, ObjectModel& model,
                    std::string& error);

}  // namespace qv::model
