#include "pdf/pdfium/library.h"

#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

#include "base/utf8.h"

namespace qv::pdfium {

namespace {

const Api* g_api = nullptr;

// Largest allocation served from the heap: a render answer of the most
// pixels one may hold (4096 × 4096 RGBA) and then some.
constexpr int kHeapBufferLimit = 80 << 20;
// Free memory the heap keeps at its top before giving it back to the
// system. Setting the mmap threshold fixes this at malloc's 128 KiB, and
// then a job that makes many files (a split into thousands of pages) gave
// back and took again the memory of each, every time at the cost of a page
// fault per 4 KiB and a flush of every core's address cache (a third of its
// time on a virtual machine). Closing a document still gives all of it back.
constexpr int kHeapTrimThreshold = 32 << 20;
// malloc's own trim threshold.
constexpr int kMallocTrimThreshold = 128 << 10;

// The per-thread set-up function of each loaded namespace's C library.
// Never destroyed, like the load result below: the engine thread is detached
// and may still be loading PDFium while the process runs its exit handlers.
std::vector<void (*)()>& namespace_thread_inits() {
  static auto* inits = new std::vector<void (*)()>();
  return *inits;
}

// The malloc_trim of each loaded namespace's C library; never destroyed,
// like the set-up functions above.
std::vector<int (*)(size_t)>& namespace_trims() {
  static auto* trims = new std::vector<int (*)(size_t)>();
  return *trims;
}

// The mallinfo2 of each loaded namespace's C library (heap_in_use).
using MallInfo = struct mallinfo2 (*)();
std::vector<MallInfo>& namespace_mallinfos() {
  static auto* infos = new std::vector<MallInfo>();
  return *infos;
}

// The calls of each namespace's own heap (heap/namespace_heap.c): giving
// its free memory back, and what it holds.
struct NamespaceHeap {
  void (*give_back)() = nullptr;
  size_t (*committed)() = nullptr;
};
std::vector<NamespaceHeap>& namespace_heaps() {
  static auto* heaps = new std::vector<NamespaceHeap>();
  return *heaps;
}

constexpr const char* kHeapFileName = "libqv-pdfium-heap.so";

std::mutex& namespace_trims_lock() {
  static auto* mu = new std::mutex();
  return *mu;
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

bool is_existing_file(const std::filesystem::path& p) {
  std::error_code ec;
  auto st = std::filesystem::status(p, ec);
  return !ec && std::filesystem::exists(st) && !std::filesystem::is_directory(st);
}

// `shared`: the process-wide library, whose calls hold the one lock and
// whose namespace every thread sets up on its first call; otherwise an
// instance that only the loading thread calls.
// The namespace heap's module: in pdfium-heap/ beside the executable (the
// application, qv-invoke) or beside its folder (tests and benches in the
// build), or among the resources.
std::optional<std::filesystem::path> heap_module(const std::optional<std::filesystem::path>& resource_dir) {
  std::vector<std::filesystem::path> places;
  if (resource_dir) places.push_back(*resource_dir / "pdfium-heap" / kHeapFileName);
  if (auto exe = executable_path(); exe && exe->has_parent_path()) {
    places.push_back(exe->parent_path() / "pdfium-heap" / kHeapFileName);
    places.push_back(exe->parent_path().parent_path() / "pdfium-heap" / kHeapFileName);
  }
  for (auto& p : places) {
    if (is_existing_file(p)) return p;
  }
  return std::nullopt;
}

// A new link namespace with the heap module loaded first, so that PDFium,
// loaded into it next, allocates from mimalloc; LM_ID_NEWLM (the C
// library's heap) when the module cannot be loaded.
Lmid_t namespace_with_heap(const std::optional<std::filesystem::path>& resource_dir, NamespaceHeap& heap) {
  const auto module = heap_module(resource_dir);
  if (!module) return LM_ID_NEWLM;
  void* loaded = dlmopen(LM_ID_NEWLM, module->c_str(), RTLD_NOW | RTLD_LOCAL);
  Lmid_t space = LM_ID_NEWLM;
  if (!loaded || dlinfo(loaded, RTLD_DI_LMID, &space) != 0) return LM_ID_NEWLM;
  heap.give_back = reinterpret_cast<void (*)()>(dlsym(loaded, "qv_heap_give_back"));
  heap.committed = reinterpret_cast<size_t (*)()>(dlsym(loaded, "qv_heap_committed"));
  if (!heap.give_back || !heap.committed) heap = {};
  return space;
}

LoadResult bind(const std::filesystem::path& path, bool shared, const std::optional<std::filesystem::path>& resource_dir) {
  // A link namespace of its own: PDFium then uses the FreeType it carries
  // even in a process that already has the system's.
  NamespaceHeap heap;
  const Lmid_t space = namespace_with_heap(resource_dir, heap);
  void* handle = dlmopen(space, path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    std::string reason = why ? why : "the system gave no reason";
    if (!reason.ends_with('.')) reason += '.';
    return std::unexpected("PDFium could not be loaded: " + reason);
  }
  auto lib = std::make_shared<Library>();
  lib->handle = handle;
  lib->path = path;
  std::string missing;
#define QV_PDFIUM_FN(ret, name, params)                                              \
  if (missing.empty()) {                                                             \
    void* sym = dlsym(handle, #name);                                                \
    if (!sym) missing = #name;                                                       \
    lib->api.name.ptr = reinterpret_cast<decltype(lib->api.name.ptr)>(sym);          \
    lib->api.name.lock = shared ? &api_lock() : nullptr;                             \
  }
#include "pdf/pdfium/functions.inc"
#undef QV_PDFIUM_FN
  if (missing.empty() && shared) {
    std::lock_guard<std::recursive_mutex> guard(api_lock());
    // The loading thread has it set up already; others call it on first use.
    auto init = reinterpret_cast<void (*)()>(dlsym(handle, "__ctype_init"));
    namespace_thread_inits().push_back(init);
    g_loaded_namespaces = namespace_thread_inits().size();
    t_prepared_namespaces = g_loaded_namespaces;
  }
  if (!missing.empty()) {
    dlclose(handle);
    return std::unexpected("PDFium could not be loaded: it lacks the function " + missing + ".");
  }
  lib->api.FPDF_InitLibrary();
  std::lock_guard<std::mutex> guard(namespace_trims_lock());
  if (heap.give_back) {
    namespace_heaps().push_back(heap);
    lib->own_heap = true;
  } else {
    if (auto trim = reinterpret_cast<int (*)(size_t)>(dlsym(handle, "malloc_trim"))) namespace_trims().push_back(trim);
    if (auto info = reinterpret_cast<MallInfo>(dlsym(handle, "mallinfo2"))) namespace_mallinfos().push_back(info);
  }
  return std::shared_ptr<const Library>(std::move(lib));
}

}  // namespace

thread_local size_t t_prepared_namespaces = 0;
size_t g_loaded_namespaces = 0;

void prepare_thread_slow() {
  // Called with the api lock held.
  const auto& inits = namespace_thread_inits();
  for (size_t i = t_prepared_namespaces; i < inits.size(); ++i) {
    if (inits[i]) inits[i]();
  }
  t_prepared_namespaces = inits.size();
}

void return_free_memory() {
  std::lock_guard<std::mutex> guard(namespace_trims_lock());
  for (const NamespaceHeap& heap : namespace_heaps()) heap.give_back();
  for (auto trim : namespace_trims()) trim(0);
}

size_t heap_in_use() {
  std::lock_guard<std::mutex> guard(namespace_trims_lock());
  size_t total = 0;
  for (const NamespaceHeap& heap : namespace_heaps()) total += heap.committed();
  for (auto info : namespace_mallinfos()) {
    const struct mallinfo2 heap = info();
    total += heap.uordblks + heap.hblkhd;
  }
  return total;
}

namespace {

// How many HeapTopsGivenBack live, on any thread. The threshold is one for
// the whole process: a job thread that ended as a document closed put the
// raised one back in the middle of the close, and the file's bytes, freed
// then into the heap of the thread that read them, stayed at its top (the
// manual's close left 6.4 MB, about a third of the process, run to run).
struct HeapTopsHolders {
  std::mutex mu;
  int count = 0;
};

HeapTopsHolders& heap_tops_holders() {
  static auto* holders = new HeapTopsHolders();
  return *holders;
}

}  // namespace

HeapTopsGivenBack::HeapTopsGivenBack() {
  HeapTopsHolders& h = heap_tops_holders();
  std::lock_guard<std::mutex> guard(h.mu);
  if (h.count++ == 0) mallopt(M_TRIM_THRESHOLD, kMallocTrimThreshold);
}

HeapTopsGivenBack::~HeapTopsGivenBack() {
  HeapTopsHolders& h = heap_tops_holders();
  std::lock_guard<std::mutex> guard(h.mu);
  if (--h.count == 0) mallopt(M_TRIM_THRESHOLD, kHeapTrimThreshold);
}

void give_back_thread_heap_top() {
  const HeapTopsGivenBack given_back;
  // One block freed past malloc's size for a trim on free shrinks this
  // thread's heap to what it still holds; through a volatile pointer, so
  // that the pair is not optimised away.
  constexpr size_t kNudge = 256 << 10;
  void* volatile block = std::malloc(kNudge);
  std::free(block);
}

std::recursive_mutex& api_lock() {
  static std::recursive_mutex mu;
  return mu;
}

std::vector<std::filesystem::path> pdfium_candidates(const std::optional<std::filesystem::path>& resource_dir) {
  std::vector<std::filesystem::path> out;
  if (const char* env = std::getenv("PDFIUM_DYNAMIC_LIB_PATH"); env) {
    std::filesystem::path p(env);
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
      out.push_back(p / kLibraryFileName);
    } else {
      out.push_back(p);
    }
  }
  if (resource_dir) out.push_back(*resource_dir / "pdfium" / kLibraryFileName);
  if (auto exe = executable_path(); exe && exe->has_parent_path()) {
    auto dir = exe->parent_path();
    out.push_back(dir / kLibraryFileName);
    out.push_back(dir / "pdfium" / kLibraryFileName);
  }
#ifdef QV_BUILD_TIME_DIR
  // Development builds also look in the source tree, where scripts/setup puts it.
  out.push_back(std::filesystem::path(QV_BUILD_TIME_DIR) / "pdfium" / kLibraryFileName);
#endif
  return out;
}

std::optional<std::filesystem::path> find_pdfium_dir(const std::optional<std::filesystem::path>& resource_dir) {
  for (const auto& c : pdfium_candidates(resource_dir)) {
    if (is_existing_file(c) && c.has_parent_path()) return c.parent_path();
  }
  return std::nullopt;
}

std::optional<std::string> read_text_in_dir(const std::filesystem::path& folder, const std::string& name) {
  std::ifstream in(folder / name, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) return std::nullopt;
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

const LoadResult& load_pdfium(const std::optional<std::filesystem::path>& resource_dir) {
  static std::once_flag once;
  static LoadResult& result = *new LoadResult(std::unexpected(std::string()));
  std::call_once(once, [&] {
    // Pages are drawn into buffers of megabytes. Above malloc's mmap
    // threshold each would be fresh memory from the kernel whose every 4 KiB
    // faults on first touch, which on a virtual machine cost as much as
    // drawing the page; served from the heap, the buffer a render let go
    // is used again by the next one.
    mallopt(M_MMAP_THRESHOLD, kHeapBufferLimit);
    mallopt(M_TRIM_THRESHOLD, kHeapTrimThreshold);
    // No fast bins: small blocks freed are merged with their neighbours at
    // once (the per-thread cache still serves the hot sizes). With them, a
    // model of a large file (millions of small blocks) made every larger
    // request sweep and merge the bins first, and rewriting the R manual
    // spent about a tenth of its CPU in that sweep.
    mallopt(M_MXFAST, 0);
    auto candidates = pdfium_candidates(resource_dir);
    for (const auto& c : candidates) {
      if (is_existing_file(c)) {
        result = bind(c, true, resource_dir);
        if (result) g_api = &(*result)->api;
        return;
      }
    }
    std::string text = "PDFium library not found (tried: ";
    for (size_t i = 0; i < candidates.size(); ++i) {
      if (i) text += ", ";
      text += candidates[i].string();
    }
    text += ")";
    result = std::unexpected(std::move(text));
  });
  return result;
}

LoadResult load_raster_instance(const std::filesystem::path& path) { return bind(path, false, std::nullopt); }

namespace {
thread_local const Api* t_api = nullptr;
}  // namespace

const Api& api() { return t_api ? *t_api : *g_api; }
bool api_ready() { return t_api != nullptr || g_api != nullptr; }

ThreadApi::ThreadApi(const Api& instance) : previous_(t_api) { t_api = &instance; }
ThreadApi::~ThreadApi() { t_api = previous_; }

std::unique_lock<std::recursive_mutex> hold_api_calls() {
  if (t_api) return {};
  return std::unique_lock<std::recursive_mutex>(api_lock());
}

}  // namespace qv::pdfium
