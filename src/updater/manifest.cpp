/*
 * Downloads the release manifest and turns its JSON into a Manifest. manifest_address supplies the
 * address to ask, and fetch_manifest_from collects the body through an HttpClient, up to a size
 * limit, before parse_manifest reads it. Parsing checks only that the fields are there and of the
 * right type, not what they say. Whatever goes wrong in the fetch is answered under the one code
 * kCheckFailed.
 */
#include "updater/manifest.h"

#include <cstdlib>

#include "base/error.h"
#include "base/json.h"
#include "base/utf8.h"
#include "updater/http_client.h"
#include "updater/text.h"

namespace qv {

namespace {

constexpr std::string_view kReleaseStorage = "https://releases.quorvane.ai/";
constexpr std::string_view kChannel = "dev";

// "-0" is read as a signed zero; it is still a size of 0.
bool read_size(const Json& value, uint64_t& out) {
  auto size = json_unsigned<uint64_t>(value);
  if (size) out = *size;
  return size.has_value();
}

// A null counts as no address and leaves `out` empty; any other value that is not a string spoils
// the whole manifest.
bool read_deb_url(const Json& value, std::optional<std::string>& out) {
  if (value.is_null()) return true;
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

std::optional<Manifest> from_object(const Json& doc) {
  Manifest m;
  // Presence is tracked apart from the values, because an empty string or a size of 0 is accepted
  // when the key is there. Only "debUrl" may be missing, and unknown keys are passed over.
  bool has_version = false, has_url = false, has_size = false, has_sha = false;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    const std::string& key = it.key();
    const Json& value = it.value();
    if (key == "version") {
      if (!value.is_string()) return std::nullopt;
      m.version = value.get<std::string>();
      has_version = true;
    } else if (key == "url") {
      if (!value.is_string()) return std::nullopt;
      m.url = value.get<std::string>();
      has_url = true;
    } else if (key == "size") {
      if (!read_size(value, m.size)) return std::nullopt;
      has_size = true;
    } else if (key == "sha512") {
      if (!value.is_string()) return std::nullopt;
      m.sha512 = value.get<std::string>();
      has_sha = true;
    } else if (key == "debUrl") {
      if (!read_deb_url(value, m.deb_url)) return std::nullopt;
    }
  }
  if (!has_version || !has_url || !has_size || !has_sha) return std::nullopt;
  return m;
}

std::optional<Manifest> from_array(const Json& doc) {
  // The order is version, url, size, sha512, debUrl. The length is tested first, which keeps the
  // indexes in range. All five places must be filled, so a missing debUrl has to be written as
  // null.
  if (doc.size() != 5 || !doc[0].is_string() || !doc[1].is_string() || !doc[3].is_string()) return std::nullopt;
  Manifest m;
  m.version = doc[0].get<std::string>();
  m.url = doc[1].get<std::string>();
  if (!read_size(doc[2], m.size)) return std::nullopt;
  m.sha512 = doc[3].get<std::string>();
  if (!read_deb_url(doc[4], m.deb_url)) return std::nullopt;
  return m;
}

std::unexpected<AppError> check_failed(std::string detail) { return fail(app_error(update_text::kCheckFailed, detail)); }

}  // namespace

std::optional<Manifest> parse_manifest(std::string_view document) {
  // An object that repeats a key is refused, so there is no question of which value counts.
  auto doc = parse_json(document, DuplicateKeys::refused);
  if (!doc) return std::nullopt;
  if (doc->is_object()) return from_object(*doc);
  if (doc->is_array()) return from_array(*doc);
  return std::nullopt;
}

std::string manifest_address() {
  // A value that is not UTF-8 is passed over for the built-in address. Whether the value is a
  // usable address is left to HttpClient::get.
  if (const char* value = std::getenv("PDF_UPDATE_MANIFEST_URL"); value != nullptr && is_valid_utf8(value)) {
    return value;
  }
  std::string address(kReleaseStorage);
  address += kChannel;
  address += "/releases/pdf/";
  address += "latest.json";
  return address;
}

UpdateResult<Manifest> fetch_manifest_from(std::string_view address, std::chrono::milliseconds time_limit) {
  // The limit covers the whole exchange, body included; no separate stall or connect limit is set.
  auto client = HttpClient::create(HttpLimits{.total = time_limit});
  if (!client) return check_failed(http_error_text(client.error()));

  auto head = client->get(address);
  if (!head) return check_failed(http_error_text(head.error()));
  // Redirects have been followed by now, so a 3xx here is one get does not follow: a 304 gives
  // "manifest HTTP 304 Not Modified".
  if (head->status < 200 || head->status > 299) return check_failed("manifest HTTP " + status_text(head->status));

  // An oversized body and one that does not parse share this text with a body that broke off.
  const std::string undecodable = http_error_text(HttpError{HttpError::Kind::Decode, {}});
  std::string body;
  for (;;) {
    auto piece = client->next_piece();
    if (!piece) return check_failed(http_error_text(piece.error()));
    if (piece->empty()) break;
    // Checked before appending, so `body` never grows past the limit; a manifest of exactly that
    // size still passes.
    if (body.size() + piece->size() > kMaxManifestBytes) return check_failed(undecodable);
    body.append(reinterpret_cast<const char*>(piece->data()), piece->size());
  }
  auto manifest = parse_manifest(body);
  if (!manifest) return check_failed(undecodable);
  return std::move(*manifest);
}

}  // namespace qv
