/*
 * Builds the opening entries of an image XObject from values passed in, keeping no state and
 * checking none of them, so a zero width goes straight through.
 */
#include "pdf/model/image_dict.h"

#include <string>

namespace qv::model {

Dictionary image_dictionary(uint32_t width, uint32_t height, std::string_view color_space) {
  // The colour space becomes a single name copied from the view, so the caller's text may go away
  // afterwards, but an array colour space cannot be given here.
  return Dictionary{{"Type", Object::name("XObject")},
                    {"Subtype", Object::name("Image")},
                    {"Width", Object::integer(width)},
                    {"Height", Object::integer(height)},
                    {"ColorSpace", Object::name(std::string(color_space))},
                    {"BitsPerComponent", Object::integer(8)}};
}

}  // namespace qv::model
