#pragma once
// Open documents: the record kept per document id, opening from bytes and
// the lookup every document job starts with.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "pdf/engine/history.h"
#include "pdf/pdfium/error.h"
#include "pdf/pdfium/handles.h"
#include "pdf/engine/page_text_fwd.h"
#include "pdf/model/security_handler.h"

namespace qv {

struct EngineContext;
struct DocState;
struct Content;

using PageSize = std::array<float, 2>;

struct Document {
  pdfium::PdfDocument pdf;
  History history;
  std::string name;
  // Every password known to open this document or one of its snapshots,
  // oldest first. Passwords here are the bytes the file's security handler
  // takes (model/password.h), not the text typed: PDFium and qpdf are given
  // them as they are.
  std::vector<std::string> passwords;
  std::vector<PageSize> page_sizes;
  // Absolute (absolute_path): the file stays found, and its recent-files
  // entry stays valid, whatever folder a later reader of the path is in.
  std::filesystem::path path;
  // The password that opened the current PDFium document; only kept when
  // the document is encrypted.
  std::optional<std::string> password;
  PageTextCache text_cache;
  // A second PDFium document over the same bytes, that pages are loaded
  // from to read their text (load_page_for_reading), and how many pages it
  // has loaded. PDFium keeps what it parses of a page's objects (its fonts'
  // dictionaries and programs, its content) for as long as the document is
  // open: reading the text of every page of a large file grew the heap by
  // hundreds of megabytes, and on a virtual machine touching that much new
  // memory cost a quarter of the reading. This document is closed every so
  // many pages and its memory used again by the next.
  pdfium::PdfDocument reading;
  uint32_t reading_pages = 0;
  uint64_t file_size = 0;
  uint64_t revision = 1;
  // The current content: the bytes PDFium's document was opened from and
  // what is known of them (content.h).
  std::shared_ptr<Content> content;
  // PDFium's document was changed in place since it was opened, so it no
  // longer equals `content->bytes`: an edit in progress, or one whose
  // content could not be reopened.
  bool edited_in_place = false;
  // The pages whose content PDFium regenerated in the edit in progress
  // (note_content_regenerated).
  std::vector<uint32_t> content_regenerated;

  // A file whose owner password is empty and whose user password is not is
  // opened, as other readers open it, through a rewrite in which the empty
  // password is the user's too (PDFium tries an empty password only as the
  // user's): every save puts the file's own entries back, so that the saved
  // file asks for its user password as the original did.
  struct PasswordEntriesSwap {
    model::PasswordEntries original, written;
  };
  std::optional<PasswordEntriesSwap> empty_owner_password;

  uint32_t page_count() const { return static_cast<uint32_t>(page_sizes.size()); }
};

// Largest file read into memory (2 GiB; a file of exactly this size is accepted).
inline constexpr uint64_t kMaxPdfFileSize = 2'147'483'648ULL;

Result<Document*> find_document(EngineContext& ctx, uint32_t id);

// Reads a PDF file: "NOT_A_PDF", "FILE_NOT_FOUND", "FILE_TOO_LARGE", "READ_FAILED".
Result<std::vector<uint8_t>> read_pdf_file(const std::filesystem::path& path);
// Reads a PDF file to open as a document, with the same refusals. A file of
// `copy_from` bytes or more is held as a private copy in `copy_folder`,
// mapped (base/held_bytes.h): a large document then does not keep its whole
// file in the process's memory. Without a folder, or where the copy cannot
// be made, the file is read into memory.
inline constexpr uint64_t kPrivateCopyFrom = uint64_t{4} << 20;
Result<pdfium::FileBytes::Piece> hold_pdf_file(const std::filesystem::path& path,
                                               const std::optional<std::filesystem::path>& copy_folder,
                                               uint64_t copy_from = kPrivateCopyFrom);

// The error a file is refused with when it cannot be opened, with its code
// and a sentence saying why in the words a reader of the message needs:
// "NOT_A_PDF" (its name, or its content), "FILE_NOT_FOUND",
// "FILE_TOO_LARGE", "READ_FAILED", "PASSWORD_REQUIRED", "PASSWORD_INCORRECT",
// "UNSUPPORTED_SECURITY". `content` tells a file that is no PDF from one
// whose name does not end in .pdf.
AppError open_refusal(std::string_view code, bool content = true);

// Opens bytes in PDFium (which keeps them); load failures go through map_open_error.
Result<pdfium::PdfDocument> open_pdfium_document(EngineContext& ctx, pdfium::FileBytes bytes,
                                                 const std::optional<std::string>& password);
AppError map_open_error(const pdfium::Error& error, bool password_given);

// One [|width|, |height|] per page; [612, 792] for every page when any size cannot be read.
std::vector<PageSize> read_page_sizes(const pdfium::PdfDocument& pdf);
// The same, or none when a page's size cannot be read (its page cannot be loaded).
std::optional<std::vector<PageSize>> read_exact_page_sizes(const pdfium::PdfDocument& pdf);

// The bytes with the last trailer's /Encrypt entry made inert, for a file
// whose encryption dictionary no security handler can use; none when the
// trailer has no such entry.
std::optional<std::vector<uint8_t>> without_trailer_encryption(std::vector<uint8_t> bytes);
bool is_encrypted(const pdfium::PdfDocument& pdf);

// A document opened before anyone asked, kept without an id: the file named
// on the command line, opened while the window starts, or the first file a
// second launch names, opened while the event reaches the page.
struct PreparedDocument {
  std::filesystem::path path;
  Document doc;
};

// Opens and registers a document; answers its state. The prepared document
// of the same path, opened without a password from the same bytes, is taken
// instead of opening them again; any other opening drops it.
Result<DocState> open_document(EngineContext& ctx, pdfium::FileBytes::Piece bytes, const std::filesystem::path& path,
                               std::string name, std::optional<std::string> password);
Result<DocState> open_document(EngineContext& ctx, std::vector<uint8_t> bytes, const std::filesystem::path& path,
                               std::string name, std::optional<std::string> password);
// Opens a file ahead of its pdf_open and keeps it as the prepared document
// (none is kept when the file does not open without a password, when a
// document is prepared already, or when a document of that path is open).
// With `draw_first_page`, its first page is drawn once, small, as well: what
// a process's first drawing sets up is then ready, and the page's verdict
// against the work budget is reached. Without, the caller has that verdict
// reached elsewhere (pending_page_estimate) while the engine answers.
void prepare_document(EngineContext& ctx, pdfium::FileBytes::Piece bytes, const std::filesystem::path& path,
                      std::string name, bool draw_first_page = true);
void prepare_document(EngineContext& ctx, std::vector<uint8_t> bytes, const std::filesystem::path& path,
                      std::string name, bool draw_first_page = true);
// The damage check an open leaves out where the file's cross-reference
// stands for it: the page tree is walked for damage (as a file whose
// cross-reference does not stand is walked at open), and a file that needs
// repair becomes its repaired rewrite, as such a file would have been
// opened. Done once per content, before the first save or object-model
// edit; nothing where the content was checked already. Where the walk read
// the whole file as opened, under PDFium's page edits that the content's
// model reads into it (content.h opened_file_then_pdfium_updates),
// `walked_file`, when given, receives that model, for content_model to read
// those edits into rather than reading the file a second time.
Status settle_structure(EngineContext& ctx, uint32_t id, std::optional<model::ObjectModel>* walked_file = nullptr);

// Removes a document and its rendered pages; true when it was open.
bool close_document(EngineContext& ctx, uint32_t id);

}  // namespace qv
