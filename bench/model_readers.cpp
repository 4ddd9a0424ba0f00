// The whole model of each file through both of its readers: our own
// straight read of a well-formed file and qpdf's. For every file the
// straight read takes, prints where the two disagree: the objects and
// trailer (keys compared in one order), qpdf repairing what it read, and
// what the walk of the page tree finds (pages, metadata, generations).
//   bench_model_readers FILE...   (or a list of files on standard input)

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "pdf/model/lazy_file.h"
#include "pdf/model/model_io.h"
#include "pdf/model/qpdf_reader.h"
#include "pdf/model/repair.h"
#include "support/model_keys.h"
#include "support/test_files.h"

namespace {

using namespace qv::model;
using qv::test::keys_sorted;

bool same_model(const ObjectModel& a, const ObjectModel& b) {
  if (a.objects.size() != b.objects.size() || a.version != b.version || a.xref_form != b.xref_form) return false;
  if (keys_sorted(Object(a.trailer)) != keys_sorted(Object(b.trailer))) return false;
  for (auto i = a.objects.begin(), j = b.objects.begin(); i != a.objects.end(); ++i, ++j) {
    if (i->first != j->first || keys_sorted(i->second) != keys_sorted(j->second)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files(argv + 1, argv + argc);
  if (files.empty()) {
    for (std::string line; std::getline(std::cin, line);) {
      if (!line.empty()) files.push_back(line);
    }
  }
  size_t straight = 0, walked = 0, disagree = 0;
  for (const std::string& path : files) {
    const std::vector<uint8_t> bytes = qv::test::read_file(path);
    std::optional<ObjectModel> ours = read_straight_file(bytes);
    if (!ours) continue;
    ++straight;
    ObjectModel theirs;
    std::string error;
    bool repaired = true;
    std::vector<std::string> found;
    if (!read_with_qpdf(bytes.data(), bytes.size(), nullptr, theirs, error, &repaired)) {
      found.push_back("qpdf cannot read it: " + error);
    } else {
      if (repaired) found.push_back("qpdf repairs it");
      if (!same_model(*ours, theirs)) found.push_back("models differ");
    }
    ObjectModel whole;
    if (std::optional<QpdfProbe> walk = probe_object_by_object(bytes, true, &whole)) {
      ++walked;
      const QpdfProbe probe = probe_with_qpdf(bytes.data(), bytes.size(), nullptr, true);
      if (!probe.opened) found.push_back("qpdf's walk cannot open it");
      if (probe.repaired) found.push_back("qpdf's walk repairs it");
      if (probe.page_count != walk->page_count || probe.tree_pages != walk->tree_pages) {
        found.push_back("pages " + std::to_string(walk->page_count) + " where qpdf walks " +
                        std::to_string(probe.page_count));
      }
      if (probe.page_list_refused) found.push_back("qpdf refuses the page list");
      if (probe.metadata_at_risk != walk->metadata_at_risk) found.push_back("metadata at risk differs");
      if (probe.nonzero_generations != walk->nonzero_generations) found.push_back("generations differ");
      if (probe.short_key) found.push_back("short key");
      if (!same_model(whole, *ours)) found.push_back("the walk's model differs from the straight read");
    }
    if (found.empty()) continue;
    // Whether the open would have put the walk off to the first save or
    // object-model edit, where the straight walk stands in for qpdf's.
    const QpdfProbe at_open = probe_structure(bytes, std::nullopt);
    if (at_open.opened && !at_open.pages_walked && !at_open.repaired) found.push_back("walk put off at open");
    ++disagree;
    std::printf("%s:", path.c_str());
    for (const std::string& f : found) std::printf(" [%s]", f.c_str());
    std::printf("\n");
  }
  std::printf("files %zu, read straight %zu, walked straight %zu, disagreeing %zu\n", files.size(), straight, walked,
              disagree);
  return 0;
}
