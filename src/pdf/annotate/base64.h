#pragma once
// Images handed to the annotation commands as data URLs; their Base64 is
// the foundation's.

#include <string_view>

#include "base/base64.h"

namespace qv {

// The part of a data URL after its first ',' (the whole text when there is
// none), trimmed of Unicode white space at both ends.
std::string_view data_url_payload(std::string_view text);

}  // namespace qv
