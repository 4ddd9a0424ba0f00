// A whole-document read or write reports how far it has come and stops at
// a cancel, so that a long job on a large file answers Cancel at once.

#include <gtest/gtest.h>

#include <atomic>

#include "pdf/model/model_io.h"
#include "support/pdf_fixture.h"

namespace qv::model {
namespace {

TEST(WorkProgress, ReadAndWriteReportAndStopWhenCancelled) {
  const std::vector<uint8_t> bytes = test::pdf_with_text_pages(300);  // some 600 objects
  std::atomic<bool> cancel{false};
  std::vector<std::pair<uint64_t, uint64_t>> reports;
  WorkProgress progress{[&reports](uint64_t done, uint64_t total) { reports.emplace_back(done, total); }, &cancel};

  auto model = read_pdf(bytes, std::nullopt, &progress);
  ASSERT_TRUE(model) << model.error();
  ASSERT_FALSE(reports.empty());
  for (size_t i = 0; i < reports.size(); ++i) {
    EXPECT_LE(reports[i].first, reports[i].second);
    if (i > 0) {
      EXPECT_GT(reports[i].first, reports[i - 1].first);
    }
  }
  reports.clear();
  for (bool packed : {false, true}) {
    auto written = write_pdf(*model, WriteOptions{.object_streams = packed}, &progress);
    ASSERT_TRUE(written) << written.error();
    EXPECT_FALSE(reports.empty()) << packed;
    reports.clear();
  }

  cancel = true;
  auto cut_read = read_pdf(bytes, std::nullopt, &progress);
  ASSERT_FALSE(cut_read);
  EXPECT_NE(cut_read.error().find("cancelled"), std::string::npos) << cut_read.error();
  for (bool packed : {false, true}) {
    auto cut_write = write_pdf(*model, WriteOptions{.object_streams = packed}, &progress);
    ASSERT_FALSE(cut_write) << packed;
    EXPECT_EQ(cut_write.error(), "cancelled");
  }
  // Without a report or a cancel flag, the same read and write run as ever.
  EXPECT_TRUE(write_pdf(*model, {}, nullptr));
}

}  // namespace
}  // namespace qv::model
