#pragma once
// Pages taken into another file from one that encrypts some streams apart
// (attachments under a crypt filter of their own, as files whose
// attachments alone are encrypted hold them). PDFium copies such a stream
// still encrypted into a file that cannot decrypt it, so the pages are
// taken from a copy of the file with its encryption taken away.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qv::model {

struct PlainCopy {
  // The copy to take the pages from, unencrypted; none where the bytes
  // serve as they are.
  std::optional<std::vector<uint8_t>> bytes;
  // The pages reach such a stream and the password that decrypts it is not
  // known: nothing can carry it.
  bool password_needed = false;
};

// Whether the bytes write a /Crypt filter stage anywhere: a quick look
// before a file is read to find the streams it encrypts apart.
bool writes_crypt_stage(std::span<const uint8_t> bytes);

// For the pages at `pages` (page indices; none: every page) of `bytes`,
// opened with `password` (in the bytes the file takes). A file that does
// not read through the object model serves as it is.
PlainCopy plain_copy_for_pages(std::span<const uint8_t> bytes, const std::optional<std::string>& password,
                               std::optional<std::span<const uint32_t>> pages);

}  // namespace qv::model
