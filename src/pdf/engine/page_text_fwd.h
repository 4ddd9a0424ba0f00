#pragma once
// The page-text record is defined with page text extraction; documents only
// hold shared references to it in their cache.
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace qv {
struct PageText;
using PageTextCache = std::unordered_map<uint32_t, std::shared_ptr<const PageText>>;
}  // namespace qv
