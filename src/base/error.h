#pragma once
// The error record every fallible operation ends with, and its builders.

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include "base/json_fwd.h"

namespace qv {

struct AppError {
  std::string code;
  std::string message;
};

template <class T>
using Result = std::expected<T, AppError>;
using Status = std::expected<void, AppError>;

// Plain failure: the code repeated as the message.
AppError app_error(std::string_view code);
AppError app_error(std::string_view code, std::string_view message);
AppError app_error_with_message(std::string_view code, std::string message);
AppError app_error_from_object_model(std::string_view code, std::string_view model_error_text);
AppError app_error_from_io(std::string_view code, const std::error_code& error);
AppError app_error_from_shell(std::string_view code, std::string_view shell_error_text);
AppError app_error_from_png(std::string_view code, std::string_view decoder_text);
AppError app_error_from_webp(std::string_view decoder_text);
AppError app_error_from_zip(std::string_view writer_text);
AppError app_error_from_png_encoder(std::string_view encoder_text);
// app_error_from_pdfium lives beside the binding's error type (pdf/pdfium/error.h).

// {"code", "message"} in that order.
Json write_error_json(AppError error);

// The system's message for an OS error followed by " (os error N)".
std::string io_error_text(const std::error_code& error);
// io_error_text of an errno value.
inline std::string errno_text(int error) { return io_error_text(std::error_code(error, std::system_category())); }

inline std::unexpected<AppError> fail(std::string_view code) { return std::unexpected(app_error(code)); }
inline std::unexpected<AppError> fail(AppError error) { return std::unexpected(std::move(error)); }

}  // namespace qv
