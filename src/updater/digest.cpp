/*
 * Computes SHA-512 digests through OpenSSL, either from pieces that a caller feeds in or from a
 * file on disk. The order is construct, update any number of times, then finish_base64 once.
 * digest_file follows that path and counts the bytes as it reads them.
 */
#include "updater/digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "base/base64.h"
#include "base/error.h"

namespace qv {

struct Sha512::Ctx {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Ctx() { EVP_MD_CTX_free(md); }
};

Sha512::Sha512() : ctx_(std::make_unique<Ctx>()) {
  // If this throws, the ctx_ member is already built and is destroyed, which frees the context.
  if (ctx_->md == nullptr || EVP_DigestInit_ex(ctx_->md, EVP_sha512(), nullptr) != 1)
    throw std::runtime_error("SHA-512 is not available");
}

// Defined here because unique_ptr needs the complete Ctx to delete it, and the header only
// declares it.
Sha512::~Sha512() = default;

void Sha512::update(std::span<const uint8_t> bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size());
}

std::string Sha512::finish_base64() {
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(ctx_->md, digest, &length);
  return base64_encode(std::span<const uint8_t>(digest, length));
}

UpdateResult<FileDigest> digest_file(const std::filesystem::path& path) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(uncoded_failure(io_error_text(std::error_code(errno, std::system_category()))));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat info{};
  if (::fstat(fd, &info) != 0) return fail(uncoded_failure(io_error_text(std::error_code(errno, std::system_category()))));
  if (!S_ISREG(info.st_mode)) return fail(uncoded_failure(io_error_text(std::make_error_code(std::errc::invalid_argument))));

  Sha512 sha;
  std::vector<uint8_t> buffer(1 << 16);
  uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      // A signal interrupted the read before any data came; it is simply tried again.
      if (errno == EINTR) continue;
      return fail(uncoded_failure(io_error_text(std::error_code(errno, std::system_category()))));
    }
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    sha.update(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)));
  }
  return FileDigest{total, sha.finish_base64()};
}

}  // namespace qv
