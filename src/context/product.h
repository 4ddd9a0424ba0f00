#pragma once
// The product's fixed identity. Nothing here is read at run time.
#include <string_view>

namespace qv::product {
inline constexpr std::string_view kName = "Quorvane PDF";
inline constexpr std::string_view kVersion = "0.1.1";
// Reverse-domain identifier; the per-user data and cache folders are named after it.
inline constexpr std::string_view kIdentifier = "ai.quorvane.pdf";
}  // namespace qv::product
