#pragma once
// Laid-out pages as one Office Open XML word-processing package.

#include <cstdint>
#include <string>
#include <vector>

#include "pdf/convert/layout/page_layout.h"
#include "base/error.h"

namespace qv::convert {

// The package's XML parts as built from the pages (exposed for tests).
struct DocxParts {
  std::string document;                                                    // word/document.xml
  std::string styles;                                                      // word/styles.xml
  std::string relationships;                                               // word/_rels/document.xml.rels
  std::vector<std::pair<std::string, const std::vector<uint8_t>*>> media;  // "image{n}.png" and its PNG bytes
  // The pages' numbers, when the pages had them: "footer1.xml" (or
  // "header1.xml" for numbers at the top) with a PAGE field, and the
  // package's content types naming it.
  std::string number_part_name;
  std::string number_part;
  std::string content_types;  // [Content_Types].xml
};
DocxParts build_docx_parts(const std::vector<PageLayout>& layouts, float body);

// The fixed parts.
extern const char* const kDocxContentTypes;
extern const char* const kDocxPackageRels;
extern const char* const kDocxCoreProperties;

// The ZIP package: the six parts, the footer (or header) numbering the pages
// when the pages had numbers, then one PNG part per image, each deflated and
// dated 1980-01-01 00:00:00. "ENCODE_FAILED" with the ZIP writer's text.
Result<std::vector<uint8_t>> write_docx(const std::vector<PageLayout>& layouts, float body);

}  // namespace qv::convert
