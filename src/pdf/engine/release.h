#pragma once
// Letting go of what the engine keeps of a document only to show it quickly
// (its tab is hidden): the text of its pages, the object-model views its
// listings read, and the heap memory that freeing them leaves to the process.
// All of it is read again when it is next needed.

#include <cstdint>

namespace qv {

struct Document;

// Drops the document's page text and listing views, then hands the heap's
// free memory back to the system. Call on the engine thread.
void release_shown_state(Document& doc);

// Hands the heap's free memory back to the system (freed memory otherwise
// stays with the process: a parse of a large file leaves hundreds of
// megabytes of it behind).
void return_free_memory();

}  // namespace qv
