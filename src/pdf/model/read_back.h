#pragma once
// The read-back a save runs over the bytes it is about to write, without
// building a model of them: the writer just wrote what a model holds, so
// the check reads each object once, keeps nothing of it but the numbers it
// refers to, and walks the page tree. A file it cannot judge so (encrypted,
// a cross-reference it does not read, an object that does not parse, a page
// tree every reader may not walk alike) is left to the full check.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "pdf/model/object_model.h"

namespace qv::model {

struct ReadBack {
  // Every object the cross-reference places stands there and reads as one
  // value (a stream's data as long as its /Length says, then "endstream");
  // every object it places in an object stream is found there; no name
  // holds a NUL and no dictionary a key twice; the page tree reads as every
  // reader walks it. Where false, nothing is judged: the full check decides.
  bool read = false;
  // With `read`: a fault no save may write, as a short cause ("it refers to
  // object 12 0, which it does not hold"); empty when none was found.
  std::string fault;
  // With `read`: the pages of the page tree.
  size_t page_count = 0;
};

// Reads `bytes` back. A reference to an object the file does not hold is a
// fault where `model` (the model the bytes were written from, if any) holds
// that object as anything but null; else it reads as null, as every reader
// takes it.
ReadBack read_back_file(std::span<const uint8_t> bytes, const ObjectModel* model);

}  // namespace qv::model
