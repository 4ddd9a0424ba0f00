/*
 * Turns failures from different sources into one record, a code that the builder or its caller
 * picks plus readable text, and renders that record as JSON.
 */
#include "base/error.h"

#include <cstring>

#include "base/json.h"

namespace qv {

AppError app_error(std::string_view code) { return AppError{std::string(code), std::string(code)}; }

AppError app_error(std::string_view code, std::string_view message) {
  return AppError{std::string(code), std::string(message)};
}

// Takes the message by value and moves it on, so a caller passing a temporary string avoids a
// copy.
AppError app_error_with_message(std::string_view code, std::string message) {
  return AppError{std::string(code), std::move(message)};
}

AppError app_error_from_object_model(std::string_view code, std::string_view text) { return app_error(code, text); }

AppError app_error_from_io(std::string_view code, const std::error_code& error) {
  return AppError{std::string(code), io_error_text(error)};
}

AppError app_error_from_shell(std::string_view code, std::string_view text) { return app_error(code, text); }
AppError app_error_from_png(std::string_view code, std::string_view text) { return app_error(code, text); }
AppError app_error_from_webp(std::string_view text) { return app_error("UNSUPPORTED_IMAGE", text); }
// Shares its code with the PNG encoder's builder below, so only the message tells the two failures
// apart.
AppError app_error_from_zip(std::string_view text) { return app_error("ENCODE_FAILED", text); }
AppError app_error_from_png_encoder(std::string_view text) { return app_error("ENCODE_FAILED", text); }

Json write_error_json(AppError error) {
  Json out = Json::object();
  out["code"] = std::move(error.code);
  out["message"] = std::move(error.message);
  return out;
}

std::string io_error_text(const std::error_code& error) {
  // Only in these two categories is the value treated as an errno: ENOENT gives "No such file or
  // directory (os error 2)" on Linux. Numbers of other categories mean something else to strerror,
  // so those supply their own text, without the suffix.
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return std::string(std::strerror(error.value())) + " (os error " + std::to_string(error.value()) + ")";
  }
  return error.message();
}

}  // namespace qv
