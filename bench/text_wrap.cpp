// Wrapping a long free text into lines: 20,000 words in a box wide enough
// for every one of them on one line (the worst case of a wrapper that
// measures the whole line again for each word), and the same words in a
// box a few words wide. Each word is measured once, so both times grow with
// the number of words; the figures print beside the word count. The same
// again with Arabic words, which are shaped before they are measured.

#include <chrono>
#include <cstdio>
#include <string>

#include "pdf/fonts/text_appearance.h"
#include "pdf/model/model_io.h"

using namespace qv;

int main() {
  const struct {
    const char* script;
    const char* first;
    const char* other;
  } samples[] = {{"Latin", "lorem ", "ipsum "},
                 {"Arabic", "\u0633\u0631\u064a ", "\u0644\u0644\u063a\u0627\u064a\u0629 "}};
  for (const auto& sample : samples) {
    model::ObjectModel document = model::new_pdf_object_model();
    std::string text;
    for (int i = 0; i < 20000; ++i) text += (i % 7 == 0 ? sample.first : sample.other);
    const TextFonts fonts = prepare_text_fonts(document, text);
    for (float width : {1.0e9f, 200.0f}) {
      const auto start = std::chrono::steady_clock::now();
      const auto lines = wrap_text_lines(fonts, text, 12, width);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      std::printf("wrap 20000 %s words, box %.0f pt wide: %zu lines in %.1f ms\n", sample.script, width, lines.size(),
                  ms);
    }
  }
  return 0;
}
