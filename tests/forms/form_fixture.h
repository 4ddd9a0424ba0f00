#pragma once
// Forms written in code: field and widget objects, the pages that list the
// widgets, and the interactive form dictionary.

#include <map>
#include <string>
#include <vector>

#include "annotate/model_fixture.h"
#include "support/mini_pdf.h"

namespace qv::test {

struct FormSpec {
  // Object bodies; "{obj:K}" names the K-th body (1-based among these, the
  // font being object 1, so body K is object K + 1) and "{page:N}" page N.
  std::vector<std::string> objects;
  // Per page, the 1-based body numbers its /Annots lists.
  std::vector<std::vector<int>> pages = {{}};
  // The body numbers of /Fields; none writes no /AcroForm at all.
  std::optional<std::vector<int>> fields = std::vector<int>{};
  std::string acroform_extra = " /DA (/Helv 0 Tf 0 g)";
  std::vector<int> rotate;  // per page
  std::string page_extra;   // more entries of every page dictionary (may use {obj:K})
  std::string page_content;  // every page's content stream
};

// An empty stream for appearance states to point at.
inline const std::string kState = "<< /Length 0 >>\nstream\n\nendstream";

// Object number of body K.
inline int form_obj(int k) { return k + 1; }

inline std::vector<uint8_t> form_pdf(const FormSpec& spec) {
  MiniPdf pdf;
  auto rewrite = [](std::string body) {
    // {obj:K} of a FormSpec counts bodies; MiniPdf counts objects.
    std::string out;
    size_t i = 0;
    while (i < body.size()) {
      if (body.compare(i, 5, "{obj:") == 0) {
        size_t close = body.find('}', i);
        out += "{obj:" + std::to_string(form_obj(std::stoi(body.substr(i + 5, close - i - 5)))) + "}";
        i = close + 1;
      } else {
        out.push_back(body[i++]);
      }
    }
    return out;
  };
  for (const auto& body : spec.objects) pdf.add(rewrite(body));
  for (size_t p = 0; p < spec.pages.size(); ++p) {
    PageSpec page;
    for (int k : spec.pages[p]) page.annots += "{obj:" + std::to_string(form_obj(k)) + "} ";
    if (p < spec.rotate.size()) page.rotate = spec.rotate[p];
    page.extra = rewrite(spec.page_extra);
    page.content = spec.page_content;
    pdf.add_page(page);
  }
  if (spec.fields) {
    std::string fields;
    for (int k : *spec.fields) fields += "{obj:" + std::to_string(form_obj(k)) + "} ";
    pdf.catalog_extra = " /AcroForm << /Fields [" + fields + "]" + spec.acroform_extra + " >>";
  }
  return pdf.build();
}

inline model::ObjectModel form_model(const FormSpec& spec) { return model_of(form_pdf(spec)); }

inline model::ObjectId body_id(int k) { return {static_cast<uint32_t>(form_obj(k)), 0}; }
inline std::string body_text(int k) { return std::to_string(form_obj(k)) + " 0"; }

// A check box or radio widget's appearance states, as a direct /AP.
inline std::string states(const std::string& on, const std::string& extra_state = "") {
  return "/AP << /N << /" + on + " {obj:1} /Off {obj:1}" + extra_state + " >> >>";
}

}  // namespace qv::test
