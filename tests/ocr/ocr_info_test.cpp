// Which recogniser is usable, its languages and the default; the platform's
// own recogniser is absent here, so Tesseract decides.

#include "pdf/ocr/ocr_info.h"

#include <gtest/gtest.h>

#include "fake_tesseract.h"
#include "base/json.h"
#include "pdf/ocr/windows_ocr.h"
#include "support/harness.h"

namespace qv::ocr {
namespace {

// Codes are matched whole and by case; one without an entry comes back unchanged, as "Eng" and
// "xyz" do.
TEST(OcrInfo, LocaleTable) {
  EXPECT_EQ(locale_for_tesseract_code("eng"), "en");
  EXPECT_EQ(locale_for_tesseract_code("chi_sim"), "zh-Hans");
  EXPECT_EQ(locale_for_tesseract_code("kor_vert"), "ko");
  EXPECT_EQ(locale_for_tesseract_code("fil"), "fil");
  EXPECT_EQ(locale_for_tesseract_code("msa"), "ms");
  EXPECT_EQ(locale_for_tesseract_code("Eng"), "Eng");
  EXPECT_EQ(locale_for_tesseract_code("xyz"), "xyz");
}

TEST(OcrInfo, ListingParsed) {
  // The header is found whatever its case, and the number it claims is not checked. Of the seven
  // lines after it, trimmed of spaces and CR, the blank one, osd, equ and "chi sim" with its inner
  // space are dropped, which leaves three.
  EXPECT_EQ(parse_tesseract_language_list(
                "List of available LANGUAGES (4):\r\neng\r\n  osd \nequ\n\n deu \nchi sim\nfoo_bar"),
            (std::vector<std::string>{"eng", "deu", "foo_bar"}));
  EXPECT_TRUE(parse_tesseract_language_list("eng\ndeu\n").empty());  // no header line
  // Lines ahead of the header are passed over, so "warning" does not become a language.
  EXPECT_EQ(parse_tesseract_language_list("warning\nlanguages:\nEng\n"), std::vector<std::string>{"Eng"});

  // Without an exact "eng" the first language listed becomes the default.
  OcrInfo info = tesseract_ocr_info("languages\nfra\nEng\n");
  EXPECT_EQ(info.engine, "tesseract");
  EXPECT_EQ(info.default_language, "fra");  // "Eng" is not "eng"
  EXPECT_EQ(info.languages[1].locale, "Eng");
  EXPECT_EQ(
      ocr_info_to_json(info).dump(),
      R"({"engine":"tesseract","languages":[{"tag":"fra","locale":"fr"},{"tag":"Eng","locale":"Eng"}],"defaultLanguage":"fra"})");
  EXPECT_EQ(ocr_info_to_json(OcrInfo{}).dump(), R"({"engine":null,"languages":[],"defaultLanguage":null})");
}

TEST(OcrInfo, ProbeAsksTesseract) {
  // Has to exist before the probe, which finds the program through PATH.
  test::FakeTesseract fake;
  OcrInfo info = probe_ocr_engines();
  EXPECT_EQ(fake.last_args(), std::vector<std::string>{"--list-langs"});
  EXPECT_EQ(
      ocr_info_to_json(info).dump(),
      R"({"engine":"tesseract","languages":[{"tag":"eng","locale":"en"},{"tag":"deu","locale":"de"}],"defaultLanguage":"eng"})");

  // The same listing on the error stream.
  fake.set_listing("", "List of available languages (2):\ndeu\neng\n");
  info = probe_ocr_engines();
  // deu is listed first here, yet eng is still preferred as the default.
  EXPECT_EQ(info.default_language, "eng");
  EXPECT_EQ(info.languages.size(), 2u);

  // Three listings that leave no engine: a good one with exit code 1, codes without a header line,
  // and one whose only entry, osd, is dropped.
  fake.set_listing("List of available languages (1):\neng\n", "", 1);
  EXPECT_FALSE(probe_ocr_engines().engine);
  fake.set_listing("eng\ndeu\n");
  EXPECT_FALSE(probe_ocr_engines().engine);
  fake.set_listing("List of available languages (1):\nosd\n");
  EXPECT_FALSE(probe_ocr_engines().engine);
}

TEST(OcrInfo, NoTesseractOnTheSearchPath) {
  test::TempDir empty;
  // PATH names only an empty directory, so a Tesseract installed on the machine cannot be found
  // and change the result.
  test::SearchPath path(empty.path().string());
  OcrInfo info = probe_ocr_engines();
  EXPECT_FALSE(info.engine);
  EXPECT_TRUE(info.languages.empty());
  EXPECT_FALSE(info.default_language);
}

TEST(OcrInfo, CommandAnswersOnTheBlockingPool) {
  // Declared before the harness, so PATH still leads to the script until the harness is gone.
  test::FakeTesseract fake;
  // With no eng in the list the default is kor, the first entry; the _vert code gets the plain
  // locale "ja".
  fake.set_listing("List of available languages (2):\nkor\njpn_vert\n");
  test::Harness h;
  auto answer = h.call("pdf_ocr_info");
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(
      answer.value.dump(),
      R"({"engine":"tesseract","languages":[{"tag":"kor","locale":"ko"},{"tag":"jpn_vert","locale":"ja"}],"defaultLanguage":"kor"})");
}

TEST(WindowsOcr, AbsentOnThisPlatform) {
  EXPECT_FALSE(windows_ocr_info());
  EXPECT_EQ(windows_ocr_max_side(), 2600u);
  // A given side is kept from 1000 up, so 10000 and 1000 pass unchanged while 800 is raised to
  // 1000; no value at all gives 2600.
  EXPECT_EQ(windows_ocr_side_from(10000), 10000u);
  EXPECT_EQ(windows_ocr_side_from(1000), 1000u);
  EXPECT_EQ(windows_ocr_side_from(800), 1000u);
  EXPECT_EQ(windows_ocr_side_from(std::nullopt), 2600u);
  // One opaque pixel, four bytes in BGRA order, is a well-formed image, so the failure does not
  // come from its size or data. The ASSERT ends the test before error() could be read from a
  // success.
  auto recognised = recognize_with_windows_ocr(BgraImage{1, 1, {0, 0, 0, 255}}, "en-US");
  ASSERT_FALSE(recognised);
  EXPECT_EQ(recognised.error().code, "OCR_FAILED");
}

}  // namespace
}  // namespace qv::ocr
