// Turns the front end's built folder into the executable's asset table:
// every file Brotli-compressed (22-bit window) into one blob that the
// generated source pulls in with .incbin, the table of keys and offsets, and
// the SHA-256 policy hashes of the inline scripts of each HTML page.
//
//   qv-embed-assets <front-end folder> <icon.png> <out.cpp> <out.bin>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

struct Asset {
  std::string key;
  Bytes compressed;
  std::vector<std::string> script_hashes;
  bool html = false;
};

Bytes read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool lower_ends_with(std::string text, std::string_view suffix) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Formats that are compressed already gain little from the slowest setting.
bool precompressed(const std::string& key) {
  for (std::string_view ext : {".png", ".gif", ".jpg", ".jpeg", ".webp", ".avif", ".woff2", ".woff", ".ico"})
    if (lower_ends_with(key, ext)) return true;
  return false;
}

Bytes compress(const Bytes& input, const std::string& key) {
  Bytes out(BrotliEncoderMaxCompressedSize(input.size()) + 64);
  size_t size = out.size();
  int quality = precompressed(key) ? 5 : BROTLI_MAX_QUALITY;
  BrotliEncoderMode mode = precompressed(key) ? BROTLI_MODE_GENERIC : BROTLI_MODE_TEXT;
  if (lower_ends_with(key, ".woff2") || lower_ends_with(key, ".ttf")) mode = BROTLI_MODE_FONT;
  if (!BrotliEncoderCompress(quality, 22, mode, input.size(), input.data(), &size, out.data()))
    throw std::runtime_error("cannot compress " + key);
  out.resize(size);
  return out;
}

std::string base64(const unsigned char* data, size_t size) {
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string sha256_source(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return "'sha256-" + base64(digest, sizeof digest) + "'";
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The hashes of the inline <script> elements (those without a src attribute).
std::vector<std::string> inline_script_hashes(const std::string& html) {
  std::vector<std::string> hashes;
  std::string low = lower(html);
  size_t pos = 0;
  while ((pos = low.find("<script", pos)) != std::string::npos) {
    size_t tag_end = low.find('>', pos);
    if (tag_end == std::string::npos) break;
    std::string tag = low.substr(pos, tag_end - pos);
    size_t close = low.find("</script", tag_end);
    if (close == std::string::npos) break;
    bool has_src = tag.find(" src=") != std::string::npos || tag.find("\tsrc=") != std::string::npos ||
                   tag.find("\nsrc=") != std::string::npos;
    if (!has_src && close > tag_end + 1) hashes.push_back(sha256_source(std::string_view(html).substr(tag_end + 1, close - tag_end - 1)));
    pos = close;
  }
  return hashes;
}

std::string c_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == ' ' || c == '@' || c == '+' ||
        c == '=' || c == '\'' || c == ',' || c == ':') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

std::string hex(const unsigned char* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc != 5) {
    std::cerr << "usage: qv-embed-assets <front-end folder> <icon.png> <out.cpp> <out.bin>\n";
    return 2;
  }
  const fs::path root = argv[1];
  const fs::path icon = argv[2];
  const fs::path out_cpp = argv[3];
  const fs::path out_bin = argv[4];

  std::vector<Asset> assets;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path rel = fs::relative(it->path(), root);
    bool hidden = false;
    for (const fs::path& part : rel)
      if (part.string().starts_with(".")) hidden = true;
    if (hidden) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink() || !it->is_regular_file()) continue;
    Asset asset;
    asset.key = "/" + rel.generic_string();
    Bytes content = read_all(it->path());
    asset.html = lower_ends_with(asset.key, ".html");
    if (asset.html) asset.script_hashes = inline_script_hashes(std::string(content.begin(), content.end()));
    asset.compressed = compress(content, asset.key);
    assets.push_back(std::move(asset));
  }
  std::sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) { return a.key < b.key; });
  if (std::none_of(assets.begin(), assets.end(), [](const Asset& a) { return a.key == "/index.html"; }))
    throw std::runtime_error(root.string() + " has no index.html");

  Bytes blob;
  std::vector<size_t> offsets;
  for (const Asset& asset : assets) {
    offsets.push_back(blob.size());
    blob.insert(blob.end(), asset.compressed.begin(), asset.compressed.end());
  }
  Bytes icon_png = read_all(icon);
  size_t icon_offset = blob.size();
  blob.insert(blob.end(), icon_png.begin(), icon_png.end());

  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(blob.data(), blob.size(), digest);

  std::string src;
  src += "// Generated by qv-embed-assets from " + root.generic_string() + "; do not edit.\n";
  src += "#include \"context/assets.h\"\n\n";
  // The blob is pulled in by the assembler, which the compiler cache does not
  // see: the digest makes a changed blob a changed source.
  src += "[[maybe_unused]] static const char kBlobDigest[] = \"" + hex(digest, sizeof digest) + "\";\n\n";
  src += "extern \"C\" const unsigned char qv_embedded_assets_blob[];\n";
  src += "__asm__(\".section .rodata.qv_embedded_assets,\\\"a\\\"\\n\"\n";
  src += "        \".balign 16\\n\"\n";
  src += "        \".globl qv_embedded_assets_blob\\n\"\n";
  src += "        \".hidden qv_embedded_assets_blob\\n\"\n";
  src += "        \".type qv_embedded_assets_blob, @object\\n\"\n";
  src += "        \"qv_embedded_assets_blob:\\n\"\n";
  src += "        \".incbin \\\"" + fs::absolute(out_bin).generic_string() + "\\\"\\n\"\n";
  src += "        \".size qv_embedded_assets_blob, " + std::to_string(blob.size()) + "\\n\"\n";
  src += "        \".previous\\n\");\n\n";
  src += "namespace qv::context {\nnamespace {\n\n";
  src += "const AssetEntry kEntries[] = {\n";
  for (size_t i = 0; i < assets.size(); ++i) {
    src += "    {" + c_string(assets[i].key) + ", {qv_embedded_assets_blob + " + std::to_string(offsets[i]) + ", " +
           std::to_string(assets[i].compressed.size()) + "}},\n";
  }
  src += "};\n\n";
  size_t page_index = 0;
  std::string pages = "const PageHashes kPages[] = {\n";
  for (const Asset& asset : assets) {
    if (!asset.html) continue;
    std::string hashes = "{}";
    if (!asset.script_hashes.empty()) {
      std::string name = "kPage" + std::to_string(page_index++);
      src += "const PolicyHash " + name + "[] = {\n";
      for (const std::string& h : asset.script_hashes) src += "    {HashDirective::Script, " + c_string(h) + "},\n";
      src += "};\n";
      hashes = name;
    }
    pages += "    {" + c_string(asset.key) + ", " + hashes + "},\n";
  }
  src += pages + "};\n\n}  // namespace\n\n";
  src += "AssetTable embedded_asset_table() {\n";
  src += "  return AssetTable(kEntries, {}, kPages, {qv_embedded_assets_blob + " + std::to_string(icon_offset) + ", " +
         std::to_string(icon_png.size()) + "});\n}\n\n}  // namespace qv::context\n";

  // Written to temporary names and moved into place, so that an interrupted
  // run never leaves a source that points at a half-written blob.
  auto write = [](const fs::path& path, const void* data, size_t size) {
    fs::create_directories(path.parent_path());
    fs::path tmp = path;
    tmp += ".tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
      if (!out) throw std::runtime_error("cannot write " + tmp.string());
    }
    fs::rename(tmp, path);
  };
  write(out_bin, blob.data(), blob.size());
  write(out_cpp, src.data(), src.size());
  return 0;
} catch (const std::exception& e) {
  std::cerr << "qv-embed-assets: " << e.what() << "\n";
  return 1;
}
