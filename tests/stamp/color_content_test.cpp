// Colours as the stamps write them into content: parsed components printed
// with the content writer's fine numbers.

#include <gtest/gtest.h>

#include "base/color.h"
#include "pdf/model/content_writer.h"

namespace qv {
namespace {

TEST(ParseColor, ComponentsWrittenForContent) {
  auto rgb = parse_color("#7f7f7f");
  ASSERT_TRUE(rgb);
  EXPECT_EQ(model::format_pdf_number_fine((*rgb)[0]), "0.498");
  EXPECT_EQ(model::format_pdf_number_fine(*parse_color("#333333").value().begin()), "0.2");
}

}  // namespace
}  // namespace qv
