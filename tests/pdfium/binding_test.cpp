// Exercises the binding's declarations of the engine core against the real
// library (these tests also run under AddressSanitizer, where a wrong
// signature shows up as a memory error).

#include <gtest/gtest.h>

#include <malloc.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "pdf/pdfium/error.h"
#include "pdf/pdfium/handles.h"
#include "pdf/pdfium/library.h"
#include "pdf/pdfium/save.h"
#include "support/pdf_builder.h"
#include "support/test_support.h"

namespace qv::pdfium {
namespace {

const Api& loaded() {
  const auto& r = load_pdfium(std::nullopt);
  if (!r) throw std::runtime_error(r.error());
  return (*r)->api;
}

PdfDocument open_bytes(std::vector<uint8_t> bytes, const char* password = nullptr) {
  const Api& a = loaded();
  FPDF_DOCUMENT d = a.FPDF_LoadMemDocument64(bytes.data(), bytes.size(), password);
  if (!d) return PdfDocument();
  return PdfDocument::adopt(d, std::move(bytes));
}

TEST(Binding, LoadsOnceAndReportsFailuresByCode) {
  const Api& a = loaded();
  EXPECT_EQ(&load_pdfium(std::nullopt), &load_pdfium(std::nullopt));
  std::vector<uint8_t> junk = {'n', 'o', 't', ' ', 'p', 'd', 'f'};
  EXPECT_EQ(a.FPDF_LoadMemDocument64(junk.data(), junk.size(), nullptr), nullptr);
  EXPECT_EQ(a.FPDF_GetLastError(), kErrFormat);
  auto enc = test::read_file(test::real_fixture("libreoffice-writer-password.pdf"));
  EXPECT_EQ(a.FPDF_LoadMemDocument64(enc.data(), enc.size(), nullptr), nullptr);
  EXPECT_EQ(a.FPDF_GetLastError(), kErrPassword);
  // Every description is one sentence.
  struct Case {
    Error error;
    const char* text;
  };
  for (const auto& c : std::initializer_list<Case>{
           {Error{"PdfiumLibraryInternalError", kErrPassword, {}}, "PDFium needs the correct password for this document."},
           {Error{"PdfiumLibraryInternalError", kErrSuccess, {}}, "PDFium failed without giving a reason."},
           {Error{"PdfiumLibraryInternalError", 99, {}}, "PDFium failed with error code 99."},
           {call_failed("FPDF_SaveAsCopy"), "PDFium's FPDF_SaveAsCopy call failed."},
           {call_failed("page object index out of range"), "Page object index out of range."},
           {call_failed(), "A PDFium call failed."},
       }) {
    EXPECT_EQ(describe(c.error), c.text);
    EXPECT_EQ(app_error_from_pdfium("PDFIUM_ERROR", c.error).message, c.text);
  }
}

constexpr size_t kHeapBlock = 16 << 20;  // above malloc's own 128 KiB, below what the heap keeps

// Frees a block written whole at this thread's heap top.
void free_a_block() {
  void* block = std::malloc(kHeapBlock);
  ASSERT_NE(block, nullptr);
  std::memset(block, 1, kHeapBlock);
  std::free(block);
}

// Memory freed at the heap's top stays there for the next allocation (a
// job making thousands of files gave it back and faulted it in again for
// each) until the process trims its heaps, as closing a document does.
TEST(Binding, TheHeapKeepsWhatWasFreedUntilTrimmed) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator keeps freed memory in quarantine";
#endif
  loaded();
  malloc_trim(0);
  free_a_block();
  EXPECT_GE(mallinfo2().keepcost, kHeapBlock);
  malloc_trim(0);
  EXPECT_LT(mallinfo2().keepcost, size_t(1) << 20);
}

// A thread that ends a long job gives back the top of its heap, which the
// raised threshold keeps and malloc_trim does not reach in a thread's own
// heap; the threshold stands as it was afterwards.
TEST(Binding, AThreadGivesBackItsHeapTop) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator keeps freed memory in quarantine";
#endif
  loaded();
  free_a_block();
  EXPECT_GE(mallinfo2().keepcost, kHeapBlock);
  pdfium::give_back_thread_heap_top();
  EXPECT_LT(mallinfo2().keepcost, size_t(1) << 20);
  free_a_block();
  EXPECT_GE(mallinfo2().keepcost, kHeapBlock) << "the raised threshold was not restored";
  malloc_trim(0);
}

// The threshold is the process's: a job's thread that ends while a document
// closes must not put the raised one back under the close, whose freed
// memory would then stay at the heaps' tops.
TEST(Binding, HeapTopsGivenBackOnSeveralThreadsNest) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator keeps freed memory in quarantine";
#endif
  loaded();
  malloc_trim(0);
  {
    const HeapTopsGivenBack closing;
    std::thread([] { pdfium::give_back_thread_heap_top(); }).join();
    free_a_block();
    EXPECT_LT(mallinfo2().keepcost, size_t(1) << 20) << "another thread's end put the raised threshold back";
  }
  free_a_block();
  EXPECT_GE(mallinfo2().keepcost, kHeapBlock) << "the raised threshold was not restored";
  malloc_trim(0);
}

// PDFium allocates from a heap of its own in its namespace. That heap keeps
// per-thread state under a thread key; made through the namespace's own C
// library, whose key numbers start again at 0, the key took the slot of the
// program's first key on every thread that called PDFium. The program's keys
// keep their values, and what a closed document held comes back.
TEST(Binding, PdfiumHasAHeapOfItsOwnThatLeavesTheProgramsThreadKeysAlone) {
  // Keys of the program (from 0 up, when the test runs alone), made before
  // PDFium is loaded and each set on a new thread.
  std::vector<pthread_key_t> keys;
  for (int i = 0; i < 4; ++i) {
    pthread_key_t key;
    ASSERT_EQ(pthread_key_create(&key, nullptr), 0);
    keys.push_back(key);
  }
  const auto& lib = load_pdfium(std::nullopt);
  ASSERT_TRUE(lib);
  ASSERT_TRUE((*lib)->own_heap) << "PDFium allocates from its namespace's C library";
  std::vector<int> marks(keys.size());
  std::vector<const void*> seen;
  size_t held_open = 0, held_closed = 0;
  std::thread([&] {
    for (size_t i = 0; i < keys.size(); ++i) pthread_setspecific(keys[i], &marks[i]);
    {
      auto doc = open_bytes(test::make_pdf_bytes({.pages = 200, .width = 300, .height = 400}));
      ASSERT_TRUE(doc);
      for (int p = 0; p < 200; ++p) {
        Page page = doc.load_page(p);
        TextPage text(loaded().FPDFText_LoadPage(page.get()));
      }
      held_open = heap_in_use();
    }
    return_free_memory();
    held_closed = heap_in_use();
    for (pthread_key_t key : keys) seen.push_back(pthread_getspecific(key));
  }).join();
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(seen[i], &marks[i]) << "key " << keys[i];
    pthread_key_delete(keys[i]);
  }
  EXPECT_LT(held_closed, held_open) << "the closed document's memory stayed";
}

TEST(Binding, DocumentsPagesAndSaving) {
  const Api& a = loaded();
  auto doc = open_bytes(test::make_pdf_bytes({.pages = 3, .width = 300, .height = 400}));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc.page_count(), 3);
  FS_SIZEF size{};
  ASSERT_TRUE(a.FPDF_GetPageSizeByIndexF(doc.get(), 1, &size));
  EXPECT_FLOAT_EQ(size.width, 300);
  EXPECT_FLOAT_EQ(size.height, 400);
  EXPECT_FALSE(a.FPDF_GetPageSizeByIndexF(doc.get(), 7, &size));
  int version = 0;
  EXPECT_TRUE(a.FPDF_GetFileVersion(doc.get(), &version));
  EXPECT_EQ(version, 17);
  EXPECT_EQ(a.FPDF_GetSecurityHandlerRevision(doc.get()), -1);
  EXPECT_EQ(a.FPDF_GetDocPermissions(doc.get()), 0xFFFFFFFFul);
  EXPECT_EQ(doc.form(), nullptr);

  Page page = doc.load_page(2);
  ASSERT_TRUE(page);
  EXPECT_EQ(a.FPDFPage_GetRotation(page.get()), 0);
  a.FPDFPage_SetRotation(page.get(), 3);
  EXPECT_EQ(a.FPDFPage_GetRotation(page.get()), 3);
  TextPage text(a.FPDFText_LoadPage(page.get()));
  EXPECT_TRUE(text);
  EXPECT_FALSE(doc.load_page(3));
  page.reset();

  // The turned page moves to the front, the first one after it.
  const int moved[] = {2, 0};
  const int twice[] = {1, 1};
  EXPECT_FALSE(a.FPDF_MovePages(doc.get(), twice, 2, 0));
  EXPECT_FALSE(a.FPDF_MovePages(doc.get(), moved, 2, 2));
  ASSERT_TRUE(a.FPDF_MovePages(doc.get(), moved, 2, 0));
  EXPECT_EQ(doc.page_count(), 3);
  EXPECT_EQ(a.FPDFPage_GetRotation(doc.load_page(0).get()), 3);

  auto saved = save_to_bytes(doc.get());
  ASSERT_TRUE(saved);
  auto again = open_bytes(*saved);
  ASSERT_TRUE(again);
  Page turned = again.load_page(0);
  EXPECT_EQ(a.FPDFPage_GetRotation(turned.get()), 3);
  EXPECT_EQ(a.FPDFPage_GetRotation(again.load_page(2).get()), 0);

  auto v14 = save_to_bytes(doc.get(), 0, 14);
  ASSERT_TRUE(v14);
  EXPECT_EQ(std::string(v14->begin(), v14->begin() + 8), "%PDF-1.4");

  FPDF_DOCUMENT fresh = a.FPDF_CreateNewDocument();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(a.FPDF_GetPageCount(fresh), 0);
  a.FPDF_CloseDocument(fresh);
}

TEST(Binding, FormDocumentsKeepTheirFormEnvironment) {
  auto doc = open_bytes(test::read_file(test::real_fixture("form_english.pdf")));
  ASSERT_TRUE(doc);
  EXPECT_NE(doc.form(), nullptr);
  EXPECT_NE(loaded().FPDF_GetFormType(doc.get()), 0);
}

TEST(Binding, EncryptedDocumentsOpenWithTheirPassword) {
  const Api& a = loaded();
  auto doc = open_bytes(test::read_file(test::real_fixture("libreoffice-writer-password.pdf")), "openpassword");
  ASSERT_TRUE(doc);
  EXPECT_EQ(a.FPDF_GetSecurityHandlerRevision(doc.get()), 3);
}

TEST(Binding, Bitmaps) {
  const Api& a = loaded();
  std::vector<uint8_t> buffer(8 * 4 * 4, 0);
  Bitmap bmp(a.FPDFBitmap_CreateEx(8, 4, kBitmapBGRA, buffer.data(), 8 * 4));
  ASSERT_TRUE(bmp);
  EXPECT_TRUE(a.FPDFBitmap_FillRect(bmp.get(), 0, 0, 8, 4, 0xFF112233));
  EXPECT_EQ(buffer[0], 0x33);
  EXPECT_EQ(buffer[1], 0x22);
  EXPECT_EQ(buffer[2], 0x11);
  EXPECT_EQ(buffer[3], 0xFF);
}

TEST(Loader, CandidatesAndFailureTexts) {
  test::TempDir dir;
  setenv("PDFIUM_DYNAMIC_LIB_PATH", dir.path().c_str(), 1);
  auto c = pdfium_candidates(std::filesystem::path("/res"));
  EXPECT_EQ(c.at(0), dir / "libpdfium.so");
  EXPECT_EQ(c.at(1), std::filesystem::path("/res/pdfium/libpdfium.so"));
  setenv("PDFIUM_DYNAMIC_LIB_PATH", (dir / "x.so").c_str(), 1);
  EXPECT_EQ(pdfium_candidates(std::nullopt).at(0), dir / "x.so");
  unsetenv("PDFIUM_DYNAMIC_LIB_PATH");

  test::write_file(dir / "libpdfium.so", std::string("not a library"));
  auto bad = load_raster_instance(dir / "libpdfium.so");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("PDFium could not be loaded: ", 0), 0u) << bad.error();
  EXPECT_EQ(bad.error().find('\n'), std::string::npos) << bad.error();
  EXPECT_EQ(bad.error().back(), '.') << bad.error();
}

TEST(Loader, VersionAndLicenceFiles) {
  test::TempDir dir;
  test::write_file(dir / "VERSION", std::string("\n"));
  EXPECT_EQ(read_text_in_dir(dir.path(), "VERSION"), "\n");
  test::write_file(dir / "BAD", std::string("\xff\xfe"));
  EXPECT_FALSE(read_text_in_dir(dir.path(), "BAD"));
  EXPECT_FALSE(read_text_in_dir(dir.path(), "MISSING"));
}

}  // namespace
}  // namespace qv::pdfium
