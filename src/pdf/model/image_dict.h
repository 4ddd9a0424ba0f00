#pragma once
// The dictionary every image object the program writes begins with.

#include <cstdint>
#include <string_view>

#include "pdf/model/object.h"

namespace qv::model {

// /Type /XObject /Subtype /Image, /Width, /Height, /ColorSpace (a device
// colour space's name) and /BitsPerComponent 8, in that order; the caller
// adds its filter, soft mask or decode array.
Dictionary image_dictionary(uint32_t width, uint32_t height, std::string_view color_space);

}  // namespace qv::model
