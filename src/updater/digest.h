#pragma once
// SHA-512 of an installer, fed piece by piece, written as the manifest
// writes it: standard Base64 with "=" padding (88 characters).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "updater/failure.h"

namespace qv {

class Sha512 {
 public:
  Sha512();
  ~Sha512();
  Sha512(const Sha512&) = delete;
  Sha512& operator=(const Sha512&) = delete;

  void update(std::span<const uint8_t> bytes);
  // The digest in padded standard Base64; the object is spent afterwards.
  std::string finish_base64();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

struct FileDigest {
  uint64_t size = 0;
  std::string sha512_base64;
};

// Size and digest of a regular file, read in pieces (never whole); the
// failure is the I/O error's text.
UpdateResult<FileDigest> digest_file(const std::filesystem::path& path);

}  // namespace qv
