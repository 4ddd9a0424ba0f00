/*
 * Finds the payload of a data URL as a view into the caller's text, which must outlive the result.
 */
#include "pdf/annotate/base64.h"

#include "base/utf8.h"
#include "pdf/model/text.h"

namespace qv {

std::string_view data_url_payload(std::string_view text) {
  size_t comma = text.find(',');
  std::string_view payload = comma == std::string_view::npos ? text : text.substr(comma + 1);
  return trim_white_space(payload);
}

}  // namespace qv
