#pragma once
// After the passes: the optimised model written to bytes (with object
// streams when asked), checked by opening it in PDFium, and delivered to a
// file or in place of the open document as one undoable step ("optimize").

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pdf/engine/doc_state.h"
#include "base/error.h"
#include "pdf/model/repair.h"
#include "pdf/model/object_model.h"
#include "pdf/model/work_progress.h"

namespace qv {

struct EngineContext;
struct EngineShared;

// The request of the final commit.
struct OptimizeCommit {
  std::vector<uint8_t> bytes;
  std::optional<std::string> password;
  uint64_t revision = 0;
  uint64_t before = 0;
  uint32_t doc = 0;
};

// The model as PDF bytes: packed into object streams when asked and the
// model is not encrypted; a model decrypted with a password is encrypted
// again the same way. "OPTIMIZE_FAILED" with the writer's text.
Result<std::vector<uint8_t>> save_optimized_model(const model::ObjectModel& document, bool object_streams,
                                                  const model::WorkProgress* progress = nullptr);

// Engine job: PDFium must open the bytes with the password.
// "OPTIMIZE_FAILED" with "CODE: message" of the open error.
Status verify_optimized_bytes(EngineContext& ctx, std::vector<uint8_t> bytes,
                              const std::optional<std::string>& password);

// Engine job: puts the bytes in place of the document's PDFium document,
// unless the document changed since the job read it ("DOCUMENT_CHANGED") or
// the bytes are not smaller (then nothing changes). The document remembers
// the bytes, so that a save writes them as they are while nothing changed.
Result<DocState> commit_optimized_document(EngineContext& ctx, OptimizeCommit commit);

// Sends the commit at class 0 and waits for its answer.
Result<DocState> submit_optimize_commit(EngineShared& engine, OptimizeCommit commit);

}  // namespace qv
