// The page-work estimate of every page of a file through each of its
// readers: our own single-object reader and qpdf's. Prints the summed
// figures (which must agree) and each reader's CPU time, in turns.
//   bench_estimate_readers FILE... [--rounds N] [--only straight|qpdf]
// (--only: that reader alone, so that a fresh process measures it cold).
// Then the verdicts alone, every page in turn as a search asks for them,
// with the images and font programs they had to measure.

#include <sys/resource.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "pdf/engine/work_budget.h"
#include "pdf/engine/work_estimate.h"
#include "support/test_files.h"

namespace {

double thread_cpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct Sums {
  size_t pages = 0;
  uint64_t work = 0;
  uint64_t bytes = 0;
  bool straight = false;
  double cpu = 0;
  double first_cpu = 0;  // the first page's estimate
  size_t first_met = 0;  // pages the walk had met for it
  // The budget's verdicts alone, from a fresh estimate.
  size_t within = 0;
  size_t measured = 0;  // images and font programs measured for them
  double verdict_cpu = 0;
};

// Every page's verdict, as the page budget reaches it before each load.
void verdicts(const std::shared_ptr<const qv::HeldBytes>& bytes, qv::WorkEstimate::Reader reader,
              Sums& sums) {
  const double start = thread_cpu();
  auto opened = qv::WorkEstimate::open(bytes, std::nullopt, reader);
  if (!opened) return;
  qv::WorkEstimate& e = **opened;
  const size_t pages = e.page_count();
  for (size_t i = 0; i < pages; ++i) {
    sums.within += e.page_within(i, qv::kMaxPageWork, qv::kMaxPageDecodedBytes) ? 1 : 0;
  }
  sums.measured = e.streams_measured();
  sums.verdict_cpu = thread_cpu() - start;
}

Sums estimate_all(const std::shared_ptr<const qv::HeldBytes>& bytes, qv::WorkEstimate::Reader reader) {
  Sums sums;
  const double start = thread_cpu();
  auto opened = qv::WorkEstimate::open(bytes, std::nullopt, reader);
  if (!opened) return sums;
  qv::WorkEstimate& e = **opened;
  // The first page alone, as a light open asks for it: the tree walk meets
  // only the pages on the way.
  const double first_start = thread_cpu();
  sums.work += e.page_work(0);
  sums.first_cpu = thread_cpu() - first_start;
  sums.first_met = e.pages_met();
  sums.pages = e.page_count();
  for (size_t i = 0; i < sums.pages; ++i) {
    if (i > 0) sums.work += e.page_work(i);
    sums.bytes += e.page_decoded_bytes(i);
  }
  sums.straight = e.reads_straight();
  sums.cpu = thread_cpu() - start;
  verdicts(bytes, reader, sums);
  return sums;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  std::string only;  // "straight" or "qpdf": that reader alone
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::stoi(argv[++i]);
    } else if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else {
      files.push_back(arg);
    }
  }
  for (const std::string& file : files) {
    auto bytes = std::make_shared<const qv::HeldBytes>(qv::test::read_file(file));
    for (int round = 0; round < rounds; ++round) {
      const Sums straight =
          only == "qpdf" ? Sums{} : estimate_all(bytes, qv::WorkEstimate::Reader::straight_where_it_can);
      const Sums qpdf = only == "straight" ? Sums{} : estimate_all(bytes, qv::WorkEstimate::Reader::qpdf);
      const bool same = straight.pages == qpdf.pages && straight.work == qpdf.work && straight.bytes == qpdf.bytes;
      std::printf("%s round %d: %zu pages, work %llu / %llu, bytes %llu / %llu %s; %s reader %.3f s CPU, qpdf %.3f s (%.2fx); "
                  "first page %.1f ms CPU (%zu pages met) / %.1f ms (%zu)\n",
                  file.c_str(), round, straight.pages, (unsigned long long)straight.work, (unsigned long long)qpdf.work,
                  (unsigned long long)straight.bytes, (unsigned long long)qpdf.bytes, same ? "same" : "DIFFER",
                  straight.straight ? "straight" : "qpdf (fallback)", straight.cpu, qpdf.cpu,
                  qpdf.cpu > 0 ? straight.cpu / qpdf.cpu : 0.0, straight.first_cpu * 1e3, straight.first_met,
                  qpdf.first_cpu * 1e3, qpdf.first_met);
      std::printf("  verdicts alone: %zu / %zu pages within; %s reader %.3f s CPU (%zu streams measured), "
                  "qpdf %.3f s (%zu)\n",
                  straight.within, qpdf.within, straight.straight ? "straight" : "qpdf (fallback)",
                  straight.verdict_cpu, straight.measured, qpdf.verdict_cpu, qpdf.measured);
      std::fflush(stdout);
    }
  }
  return 0;
}
