#pragma once
// PDF paths named on the command line or by later launches that the front
// end has not taken yet.

#include <mutex>
#include <string>
#include <vector>

#include "app/call.h"

namespace qv {

inline constexpr size_t kMaxOpenedFiles = 32;

struct OpenedFiles {
  std::mutex mu;
  std::vector<std::string> paths;
};

// Appends paths, dropping exact repeats and anything past 32 pending.
void add_opened_files(OpenedFiles& opened, std::vector<std::string> paths);
std::vector<std::string> take_opened_files(OpenedFiles& opened);

void opened_files_take(const CallPtr& call);

}  // namespace qv
