#pragma once
// The PDFium binding: the library is loaded once per process into a link
// namespace of its own (it carries its own FreeType, which must not be
// replaced by the one GTK brings), every function is bound by its exported
// name, and every call is serialised by one process-wide lock.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pdf/pdfium/types.h"

namespace qv::pdfium {

// The one lock every call into PDFium holds. Recursive because PDFium calls
// back into the program (file writes, form callbacks) while a call is running.
std::recursive_mutex& api_lock();

// PDFium lives in a link namespace of its own with its own copy of the C
// library, whose per-thread state (the character-class tables that tolower
// and friends read) is set up only on the thread that loaded it. Every
// other thread has it set up on its first call; without that, a second
// thread calling into PDFium (a second engine thread in tests, a test's own
// thread beside the engine's) crashes inside PDFium's font code.
extern thread_local size_t t_prepared_namespaces;
extern size_t g_loaded_namespaces;
void prepare_thread_slow();
inline void prepare_thread() {
  if (t_prepared_namespaces != g_loaded_namespaces) prepare_thread_slow();
}

template <class Signature>
struct Fn;

// A bound function. The process-wide library's calls hold the one lock; a
// raster instance (load_raster_instance) has no lock, since only the thread
// that loaded it ever calls it.
template <class R, class... P>
struct Fn<R (*)(P...)> {
  R (*ptr)(P...) = nullptr;
  std::recursive_mutex* lock = nullptr;
  R operator()(P... args) const {
    if (!lock) return ptr(args...);
    std::lock_guard<std::recursive_mutex> guard(*lock);
    prepare_thread();
    return ptr(args...);
  }
  // The call for a caller holding what it would take (`hold`, from
  // hold_api_calls): no locking of its own. For runs of millions of calls
  // (a page's characters, several calls each), where taking the held lock
  // again around every call cost as much as the calls. Without that hold it
  // locks as the plain call does.
  R held(const std::unique_lock<std::recursive_mutex>& hold, P... args) const {
    if (!lock) return ptr(args...);
    if (hold.mutex() != lock || !hold.owns_lock()) return (*this)(args...);
    prepare_thread();
    return ptr(args...);
  }
};

struct Api {
#define QV_PDFIUM_FN(ret, name, params) Fn<ret(*) params> name;
#include "pdf/pdfium/functions.inc"
#undef QV_PDFIUM_FN
};

// The loaded library: its function table. Never unloaded.
struct Library {
  Api api;
  void* handle = nullptr;
  std::filesystem::path path;
  // Its namespace allocates from a heap of its own (mimalloc, loaded ahead
  // of PDFium), not from that namespace's C library.
  bool own_heap = false;
};

// Either the loaded library or the text of the failure.
using LoadResult = std::expected<std::shared_ptr<const Library>, std::string>;

// Places the library may lie, in the order they are tried.
std::vector<std::filesystem::path> pdfium_candidates(const std::optional<std::filesystem::path>& resource_dir);
// The folder of the first candidate that exists.
std::optional<std::filesystem::path> find_pdfium_dir(const std::optional<std::filesystem::path>& resource_dir);
// Reads folder/name as UTF-8 text; nothing when missing, unreadable or not UTF-8.
std::optional<std::string> read_text_in_dir(const std::filesystem::path& folder, const std::string& name);

// Loads the library once per process; later calls return the stored result.
const LoadResult& load_pdfium(const std::optional<std::filesystem::path>& resource_dir);
// Loads another copy of the library, in a link namespace of its own, for
// one thread's use: its calls take no lock, so instances render side by
// side. It must be loaded by the thread that will call it (the namespace's
// C library is set up for that thread only) and is never unloaded. The C
// library allows only a few namespaces per process, so a load may fail
// once several exist.
LoadResult load_raster_instance(const std::filesystem::path& path);

// Hands the free heap memory of every loaded copy back to the system. Each
// link namespace has a heap of its own: what PDFium frees when a document
// closes stays with that heap, out of reach of the process's own
// malloc_trim.
void return_free_memory();

// The heap bytes every loaded copy holds: what PDFium holds of its
// documents, for tests that weigh it. A namespace with a heap of its own
// counts the memory that heap holds (in use, or free and not yet given
// back); one with its C library's heap, the bytes in use.
size_t heap_in_use();

// While it lives, every heap of the program's own C library gives back its
// top once it passes malloc's usual 128 KiB rather than the raised
// threshold. For freeing a document: its memory lies in the heaps of the
// threads that read it, and the top of a thread's heap shrinks only as
// blocks are freed into it (malloc_trim does not reach it).
// Holders on several threads nest: the raised threshold comes back when the
// last of them ends.
class HeapTopsGivenBack {
 public:
  HeapTopsGivenBack();
  ~HeapTopsGivenBack();
  HeapTopsGivenBack(const HeapTopsGivenBack&) = delete;
  HeapTopsGivenBack& operator=(const HeapTopsGivenBack&) = delete;
};

// Gives back the free top of the calling thread's heap: for a thread that
// freed a long job's working memory and ends.
void give_back_thread_heap_top();

// The function table of the process-wide library, or of the raster
// instance the calling thread works with (ThreadApi). Only valid once
// loaded; the RAII handles use it to release what they own.
const Api& api();
// Whether api() has a table to answer on this thread: false before the
// library is loaded, for code that may run where nobody loaded it.
bool api_ready();

// While it lives, api() on this thread answers a raster instance's table:
// code written against api() (page text, the handles) then runs on the
// instance, which only this thread calls.
class ThreadApi {
 public:
  explicit ThreadApi(const Api& instance);
  ~ThreadApi();
  ThreadApi(const ThreadApi&) = delete;
  ThreadApi& operator=(const ThreadApi&) = delete;

 private:
  const Api* previous_;
};

// Holds what api()'s calls on this thread take (the process-wide lock, or
// nothing on a raster instance's thread) across a run of many calls, so
// that each call's own locking is an uncontended re-entry.
std::unique_lock<std::recursive_mutex> hold_api_calls();

// The library's file name on this platform.
inline constexpr const char* kLibraryFileName = "libpdfium.so";

}  // namespace qv::pdfium
