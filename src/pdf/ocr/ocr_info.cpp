/*
 * Finds a text recogniser and describes it as an OcrInfo, which can then be turned into JSON. The
 * probe returns the Windows answer when there is one; otherwise it runs Tesseract, and the
 * captured output passes through the line splitter and the code parser before locales and a
 * default are added. Failure to find an engine shows as an info with no engine, not as an error.
 */
#include "pdf/ocr/ocr_info.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "pdf/model/text.h"
#include "pdf/ocr/tesseract/process.h"
#include "pdf/ocr/windows_ocr.h"
#include "base/utf8.h"

namespace qv::ocr {

namespace {

// Several codes may share a locale ("kor" and "kor_vert" both give "ko"), so a locale cannot be
// turned back into a code.
constexpr std::pair<std::string_view, std::string_view> kTesseractLocales[] = {
    {"eng", "en"},          {"kor", "ko"},          {"kor_vert", "ko"}, {"jpn", "ja"}, {"jpn_vert", "ja"},
    {"chi_sim", "zh-Hans"}, {"chi_tra", "zh-Hant"}, {"fra", "fr"},      {"deu", "de"}, {"spa", "es"},
    {"por", "pt"},          {"ita", "it"},          {"nld", "nl"},      {"rus", "ru"}, {"ukr", "uk"},
    {"pol", "pl"},          {"tur", "tr"},          {"ara", "ar"},      {"heb", "he"}, {"ind", "id"},
    {"vie", "vi"},          {"tha", "th"},          {"hin", "hi"},      {"ben", "bn"}, {"tam", "ta"},
    {"tel", "te"},          {"mar", "mr"},          {"ell", "el"},      {"ces", "cs"}, {"swe", "sv"},
    {"dan", "da"},          {"fin", "fi"},          {"nor", "no"},      {"hun", "hu"}, {"ron", "ro"},
    {"msa", "ms"},          {"fil", "fil"},
};
static_assert(std::size(kTesseractLocales) == 37);

// Only A to Z change; the bytes of multi-byte UTF-8 characters pass through as they are.
std::string ocr_info_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Lines split at LF, a CR before the LF belonging to the break.
std::vector<std::string_view> ocr_info_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  // The bound includes text.size(), so "a\n" gives "a" and an empty line, and empty text gives one
  // empty line. The views point into `text`, which must outlive them.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (last) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::string locale_for_tesseract_code(std::string_view code) {
  for (const auto& [c, locale] : kTesseractLocales) {
    if (c == code) return std::string(locale);
  }
  return std::string(code);
}

std::vector<std::string> parse_tesseract_language_list(std::string_view listing) {
  std::vector<std::string> codes;
  bool after_header = false;
  for (std::string_view line : ocr_info_lines(listing)) {
    if (!after_header) {
      // The heading itself is dropped along with whatever precedes it. Without a heading no codes
      // are found, and tesseract_ocr_info then reports no engine.
      if (ocr_info_lower_ascii(line).find("languages") != std::string::npos) after_header = true;
      continue;
    }
    std::u32string wide = model::decode_utf8(line);
    // `trimmed` is a view into `wide`, so `wide` has to live until the code is converted back to
    // UTF-8.
    std::u32string_view trimmed = trim_white_space(wide);
    if (trimmed.empty() || trimmed == U"osd" || trimmed == U"equ") continue;
    // Codes hold no space, so a line of several words is taken for a message.
    if (trimmed.find(U' ') != std::u32string_view::npos) continue;
    codes.push_back(to_utf8(trimmed));
  }
  return codes;
}

OcrInfo tesseract_ocr_info(std::string_view listing) {
  OcrInfo info;
  std::vector<std::string> codes = parse_tesseract_language_list(listing);
  if (codes.empty()) return info;
  info.engine = "tesseract";
  bool has_eng = false;
  for (const std::string& code : codes) {
    if (code == "eng") has_eng = true;
    info.languages.push_back(OcrLanguage{code, locale_for_tesseract_code(code)});
  }
  // The list is not empty here, so front() exists: "kor", "eng" preselects "eng", while "kor",
  // "jpn" preselects "kor".
  info.default_language = has_eng ? std::string("eng") : info.languages.front().tag;
  return info;
}

OcrInfo probe_ocr_engines() {
  if (auto windows = windows_ocr_info()) return std::move(*windows);
  ProcessCommand command = tesseract_command();
  command.args = {"--list-langs"};
  command.stdout_mode = ProcessOutput::Capture;
  command.stderr_mode = ProcessOutput::Capture;
  auto run = run_process_command(command);
  if (!run || run->exit_code != 0) return OcrInfo{};
  // Both streams are searched for the listing. The newline between them keeps the last line of one
  // from running into the first line of the other.
  std::string text = model::utf8_lossy(run->out) + "\n" + model::utf8_lossy(run->err);
  return tesseract_ocr_info(text);
}

Json ocr_info_to_json(const OcrInfo& info) {
  Json out = Json::object();
  // The key is written even without an engine, as null, and so is defaultLanguage below.
  out["engine"] = info.engine ? Json(*info.engine) : Json(nullptr);
  Json languages = Json::array();
  for (const OcrLanguage& l : info.languages) {
    Json one = Json::object();
    one["tag"] = l.tag;
    one["locale"] = l.locale;
    languages.push_back(std::move(one));
  }
  out["languages"] = std::move(languages);
  out["defaultLanguage"] = info.default_language ? Json(*info.default_language) : Json(nullptr);
  return out;
}

}  // namespace qv::ocr
