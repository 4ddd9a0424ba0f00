#include "pdf/engine/document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <span>
#include <vector>

#include "pdf/engine/commit.h"
#include "pdf/engine/context.h"
#include "pdf/engine/doc_state.h"
#include "pdf/engine/release.h"
#include "pdf/engine/content.h"
#include "base/files.h"
#include "base/fresh_memory.h"
#include "pdf/engine/work_budget.h"
#include "pdf/model/lazy_file.h"
#include "pdf/model/model_io.h"
#include "pdf/model/password.h"
#include "pdf/model/repair.h"
#include "pdf/pdfium/handles.h"
#include "pdf/pdfium/save.h"

namespace qv {

Result<Document*> find_document(EngineContext& ctx, uint32_t id) {
  auto it = ctx.documents.find(id);
  if (it == ctx.documents.end()) return fail("DOCUMENT_NOT_FOUND");
  return &it->second;
}

AppError open_refusal(std::string_view code, bool content) {
  std::string_view sentence;
  if (code == "NOT_A_PDF") {
    sentence = content ? "The file is damaged or is not a PDF document." : "The file's name does not end in .pdf.";
  } else if (code == "FILE_NOT_FOUND") {
    sentence = "The file could not be found.";
  } else if (code == "FILE_TOO_LARGE") {
    sentence = "The file is too large to open (the limit is 2 GiB).";
  } else if (code == "READ_FAILED") {
    sentence = "The file could not be read.";
  } else if (code == "PASSWORD_REQUIRED") {
    sentence = "This document is protected by a password.";
  } else if (code == "PASSWORD_INCORRECT") {
    sentence = "The password is not correct.";
  } else if (code == "UNSUPPORTED_SECURITY") {
    sentence = "This document uses a kind of protection that is not supported.";
  } else {
    return app_error(code);
  }
  return app_error(code, sentence);
}

namespace {

// The size of the file at `path`, where it is one to open: "NOT_A_PDF",
// "FILE_NOT_FOUND", "FILE_TOO_LARGE".
Result<uint64_t> size_to_open(const std::filesystem::path& path) {
  if (!has_pdf_extension(path)) return fail(open_refusal("NOT_A_PDF", false));
  // A name with an embedded NUL names no file; the system call would read
  // it cut short, as another file's name.
  if (path.native().find('\0') != std::string::npos) return fail(open_refusal("FILE_NOT_FOUND"));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(open_refusal("FILE_NOT_FOUND"));
  if (static_cast<uint64_t>(st.st_size) > kMaxPdfFileSize) return fail(open_refusal("FILE_TOO_LARGE"));
  return static_cast<uint64_t>(st.st_size);
}

// The file read into memory: `size` bytes as measured, or to its end where
// it grew since.
Result<std::vector<uint8_t>> read_measured(const std::filesystem::path& path, uint64_t size) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(app_error_from_io("READ_FAILED", std::error_code(errno, std::system_category())));
  std::vector<uint8_t> bytes;
  try {
    // Fresh memory as large as the file: faulted in by one call rather than
    // a trap per page as it is first written.
    bytes.reserve(static_cast<size_t>(size));
    fault_in_for_writing(bytes.data(), static_cast<size_t>(size));
    bytes.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return std::unexpected(app_error_from_io("READ_FAILED", std::make_error_code(std::errc::not_enough_memory)));
  }
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (in.bad() || static_cast<size_t>(in.gcount()) != bytes.size()) {
    int err = errno ? errno : EIO;
    return std::unexpected(app_error_from_io("READ_FAILED", std::error_code(err, std::system_category())));
  }
  // A file that grew since it was measured is read to its end.
  char extra[65536];
  while (in.read(extra, sizeof extra) || in.gcount() > 0) {
    bytes.insert(bytes.end(), extra, extra + in.gcount());
    if (bytes.size() > kMaxPdfFileSize) return fail(open_refusal("FILE_TOO_LARGE"));
  }
  return bytes;
}

}  // namespace

Result<std::vector<uint8_t>> read_pdf_file(const std::filesystem::path& path) {
  auto size = size_to_open(path);
  if (!size) return std::unexpected(size.error());
  return read_measured(path, *size);
}

Result<pdfium::FileBytes::Piece> hold_pdf_file(const std::filesystem::path& path,
                                               const std::optional<std::filesystem::path>& copy_folder,
                                               uint64_t copy_from) {
  auto size = size_to_open(path);
  if (!size) return std::unexpected(size.error());
  if (copy_folder && *size >= copy_from) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(app_error_from_io("READ_FAILED", std::error_code(errno, std::system_category())));
    auto copy = HeldBytes::private_copy(fd, *copy_folder);
    ::close(fd);
    // A copy that cannot be made (no room on the disk, a folder that cannot
    // be written) leaves the file read into memory, as a small one is.
    if (copy && copy->size() > kMaxPdfFileSize) return fail(open_refusal("FILE_TOO_LARGE"));
    if (copy) return std::make_shared<const HeldBytes>(std::move(*copy));
  }
  auto bytes = read_measured(path, *size);
  if (!bytes) return std::unexpected(bytes.error());
  return std::make_shared<const HeldBytes>(std::move(*bytes));
}

AppError map_open_error(const pdfium::Error& error, bool password_given) {
  if (error.library_code) {
    switch (*error.library_code) {
      case pdfium::kErrFile: return open_refusal("READ_FAILED");
      case pdfium::kErrFormat: return open_refusal("NOT_A_PDF");
      case pdfium::kErrPassword: return open_refusal(password_given ? "PASSWORD_INCORRECT" : "PASSWORD_REQUIRED");
      case pdfium::kErrSecurity: return open_refusal("UNSUPPORTED_SECURITY");
      default: break;
    }
  }
  return app_error_from_pdfium("OPEN_FAILED", error);
}

Result<pdfium::PdfDocument> open_pdfium_document(EngineContext& ctx, pdfium::FileBytes bytes,
                                                 const std::optional<std::string>& password) {
  auto lib = get_pdfium(ctx);
  if (!lib) return std::unexpected(lib.error());
  std::optional<std::string> pw = password && !password->empty() ? password : std::nullopt;
  auto doc = pdfium::PdfDocument::open(std::move(bytes), pw ? pw->c_str() : nullptr, pdfium::PdfDocument::FormLayer::none);
  if (!doc) return std::unexpected(map_open_error(doc.error(), pw.has_value()));
  return with_form_layer(std::move(*doc), pw);
}

namespace {

int pdfium_page_count(const pdfium::PdfDocument& pdf) { return std::max(0, pdfium::api().FPDF_GetPageCount(pdf.get())); }

// The size of every page, where PDFium holds every page the file has: each
// page it counts loads far enough to give its size, and it counts at least
// the pages the page tree reaches (it may count more, where it makes pages
// of a broken tree's other dictionaries: nothing of the file is lost with
// them). None otherwise.
std::optional<std::vector<PageSize>> every_page_size(const pdfium::PdfDocument& pdf, const model::QpdfProbe& probe) {
  if (probe.tree_pages && size_t(pdfium_page_count(pdf)) < *probe.tree_pages) return std::nullopt;
  return read_exact_page_sizes(pdf);
}

// Whether PDFium holds every page the walk of the file found. A walk that
// read every object straight found a regular tree (model/lazy_file.h
// PageTree): where PDFium counts as many pages as it holds, they are its
// pages one for one, as the open judges a tree it reads (look_at_tree),
// and PDFium is not made to load each of them to tell: the pages it loads
// stay in its document, thousands of them more memory than the model the
// walk read. Otherwise each page it counts must give its size
// (every_page_size).
bool walked_pages_are_pdfiums(const pdfium::PdfDocument& pdf, const model::QpdfProbe& probe) {
  return probe.pages_walked && probe.tree_pages && *probe.tree_pages == probe.page_count &&
         size_t(pdfium_page_count(pdf)) == probe.page_count;
}

bool holds_walked_pages(const pdfium::PdfDocument& pdf, const model::QpdfProbe& probe, bool read_straight) {
  if (read_straight && walked_pages_are_pdfiums(pdf, probe)) return true;
  return every_page_size(pdf, probe).has_value();
}

// Damage a walk of the file found that only a rewrite through the model
// settles: a repair, objects under a generation other than 0 (written under
// 0, where PDFium's own saves put them: model/repair.h zero_generations), or
// encryption readers decrypt differently (encrypted again as they all read
// it: model/short_key.h).
bool rewrite_settles(const model::QpdfProbe& probe) {
  return probe.repaired || probe.nonzero_generations || probe.short_key;
}

// What the page tree of a well-formed, unencrypted file, read object by
// object, tells of PDFium's reading of it.
struct TreeLook {
  // Each page's size as PDFium gives it: PDFium loading every page of a
  // large file to tell its size costs more than all the rest of an open.
  // Only where the tree is regular and holds as many pages as PDFium
  // counts, so that its pages are PDFium's one for one; a page whose boxes
  // are not plain asks PDFium. None otherwise.
  std::optional<std::vector<PageSize>> sizes;
  // The tree holds other pages than PDFium counts (PDFium takes the root's
  // /Count as it stands), or names a page or node again, or does not read
  // as a tree: the walk an open puts off is done at once, so that the open
  // shows the pages a save would write.
  bool doubtful = false;
  // Whether a node below the root passes entries on to its pages
  // (pages/reorder.h), where the tree is regular: the walk an open skips
  // would tell the same, and a page move need not walk it again.
  std::optional<bool> inner_page_nodes_pass_entries;
};

TreeLook look_at_tree(const pdfium::PdfDocument& pdf, std::span<const uint8_t> bytes) {
  TreeLook look;
  std::optional<model::LazyFile> file = model::LazyFile::open(bytes);
  if (!file) return look;
  const std::optional<model::PageTree> tree = model::read_page_tree(*file);
  const int count = pdfium_page_count(pdf);
  if (file->failed()) return look;
  if (!tree || tree->pages.size() != size_t(count)) {
    look.doubtful = true;
    return look;
  }
  if (!tree->regular || tree->count != count) return look;
  look.inner_page_nodes_pass_entries = tree->inner_nodes_pass_entries;
  const pdfium::Api& a = pdfium::api();
  std::vector<PageSize> sizes;
  sizes.reserve(tree->pages.size());
  for (int i = 0; i < count; ++i) {
    if (const auto plain = model::plain_page_size(*file, tree->pages[size_t(i)].dict)) {
      sizes.push_back(PageSize{plain->first, plain->second});
      continue;
    }
    FS_SIZEF size{};
    if (!a.FPDF_GetPageSizeByIndexF(pdf.get(), i, &size)) return look;
    sizes.push_back(PageSize{std::abs(size.width), std::abs(size.height)});
  }
  if (file->failed()) {
    look.inner_page_nodes_pass_entries.reset();
    return look;
  }
  look.sizes = std::move(sizes);
  return look;
}

// A tree that names its pages over and over (model/qpdf_reader.h
// repeats_massively) is refused whole.
AppError repeated_pages_refusal() {
  return app_error("OPEN_FAILED", "The file is damaged: its page tree lists the same pages over and over again.");
}

// For each page PDFium counts, whether it loads far enough to give its size.
std::vector<bool> loadable_pages(const pdfium::PdfDocument& pdf) {
  const pdfium::Api& a = pdfium::api();
  std::vector<bool> out;
  for (int i = 0, n = pdfium_page_count(pdf); i < n; ++i) {
    FS_SIZEF size{};
    out.push_back(a.FPDF_GetPageSizeByIndexF(pdf.get(), i, &size) != 0);
  }
  return out;
}

struct Opened {
  pdfium::PdfDocument pdf;
  bool whole = true;
  bool metadata_at_risk = false;
  // Each page's size, read while telling whether PDFium holds every page.
  std::optional<std::vector<PageSize>> page_sizes;
  // What the probe found of the page tree, for the bytes it read.
  pdfium::FileBytes::Piece page_tree_file;
  std::optional<bool> inner_page_nodes_pass_entries;
  std::optional<Document::PasswordEntriesSwap> empty_owner_password;
  // PDFium reads a rewrite of the file, not the bytes read.
  bool rewritten = false;
  // Only the trailer and catalog were read beside PDFium's reading: the
  // page tree's walk for damage waits for the first save or model read.
  bool walk_pending = false;
};

struct Recovered {
  pdfium::PdfDocument pdf;
  model::QpdfProbe probe;  // of the bytes PDFium holds
};

// A file PDFium finds no PDF in, read as other readers read it: through
// qpdf's recovery and our writer, else with a cross-reference table rebuilt
// from the objects the file holds (poppler and mupdf scan for them so),
// recovered by qpdf in turn where PDFium still refuses it. Only a document
// with pages, every one of which loads, counts as recovered: a scan of a
// file too damaged for that finds no document.
std::optional<Recovered> recover_unreadable(EngineContext& ctx, std::span<const uint8_t> whole,
                                            const std::optional<std::string>& password, const model::QpdfProbe& probe) {
  auto accept = [&](pdfium::FileBytes bytes) -> std::optional<Recovered> {
    const std::span<const uint8_t> held(*bytes.pieces().front());
    auto opened = open_pdfium_document(ctx, bytes, password);
    if (!opened || pdfium_page_count(*opened) == 0 || !read_exact_page_sizes(*opened)) return std::nullopt;
    return Recovered{std::move(*opened), model::probe_structure(held, password)};
  };
  auto through_model = [&](std::span<const uint8_t> bytes, const model::QpdfProbe& read) -> std::optional<Recovered> {
    if (!read.opened) return std::nullopt;
    auto rewritten = model::rewrite_through_model(bytes, password);
    if (!rewritten) return std::nullopt;
    return accept(pdfium::FileBytes(std::move(*rewritten)));
  };
  if (auto recovered = through_model(whole, probe)) return recovered;
  auto rebuilt = model::with_rebuilt_cross_reference(whole);
  if (!rebuilt) return std::nullopt;
  const pdfium::FileBytes scanned(std::move(*rebuilt));
  if (auto recovered = accept(scanned)) return recovered;
  const std::span<const uint8_t> held(*scanned.pieces().front());
  return through_model(held, model::probe_structure(held, password));
}

// A file of which PDFium asks a password while its /Encrypt entry names no
// usable encryption (qpdf cannot read the dictionary at all): read as the
// unencrypted file it is, when qpdf then finds pages in it.
void open_without_unusable_encryption(EngineContext& ctx, std::span<const uint8_t> whole,
                                      Result<pdfium::PdfDocument>& pdf, model::QpdfProbe& probe) {
  if (auto plain = without_trailer_encryption(std::vector<uint8_t>(whole.begin(), whole.end()))) {
    model::QpdfProbe plain_probe = model::probe_structure(*plain, std::nullopt);
    if (plain_probe.opened && plain_probe.page_count > 0) {
      auto opened = open_pdfium_document(ctx, pdfium::FileBytes(std::move(*plain)), std::nullopt);
      if (opened) {
        pdf = std::move(opened);
        probe = plain_probe;
      }
    }
  }
}

// qpdf opens it with the empty password where PDFium asks for one (a
// damaged encryption dictionary, such as a /Perms entry that does not
// match): the rewrite repairs the dictionary.
void open_with_repaired_encryption(EngineContext& ctx, std::span<const uint8_t> whole,
                                   const std::optional<std::string>& password, Result<pdfium::PdfDocument>& pdf) {
  auto rewritten = model::rewrite_through_model(whole, password);
  if (rewritten) {
    auto reopened = open_pdfium_document(ctx, pdfium::FileBytes(std::move(*rewritten)), password);
    if (reopened) pdf = std::move(reopened);
  }
}

// The empty password opens it as its owner's, as qpdf and poppler read it;
// PDFium tries it only as the user's. Answers the password entries swapped
// for that, which a save puts back.
std::optional<Document::PasswordEntriesSwap> open_as_empty_owner(EngineContext& ctx, std::span<const uint8_t> whole,
                                                                 Result<pdfium::PdfDocument>& pdf) {
  if (auto rewritten = model::rewrite_for_empty_owner_password(whole)) {
    auto reopened = open_pdfium_document(ctx, pdfium::FileBytes(std::move(rewritten->bytes)), std::nullopt);
    if (reopened) {
      pdf = std::move(reopened);
      return Document::PasswordEntriesSwap{std::move(rewritten->original), std::move(rewritten->written)};
    }
  }
  return std::nullopt;
}

// PDFium's first reading of the file, with each of the ways past a refusal
// tried in turn while it refuses; `probe` follows the bytes PDFium reads.
Result<pdfium::PdfDocument> open_first(EngineContext& ctx, const pdfium::FileBytes& bytes,
                                       std::span<const uint8_t> whole, const std::optional<std::string>& password,
                                       model::QpdfProbe& probe,
                                       std::optional<Document::PasswordEntriesSwap>& swapped) {
  auto pdf = open_pdfium_document(ctx, bytes, password);
  if (!pdf && pdf.error().code == "NOT_A_PDF") {
    if (auto recovered = recover_unreadable(ctx, whole, password, probe)) {
      pdf = std::move(recovered->pdf);
      probe = std::move(recovered->probe);
    }
  }
  if (!pdf && pdf.error().code == "PASSWORD_REQUIRED" && !probe.opened && !probe.password_refused) {
    open_without_unusable_encryption(ctx, whole, pdf, probe);
  }
  if (!pdf && pdf.error().code == "PASSWORD_REQUIRED" && probe.opened && probe.page_count > 0) {
    open_with_repaired_encryption(ctx, whole, password, pdf);
  }
  if (!pdf && pdf.error().code == "PASSWORD_REQUIRED" && probe.opened && probe.page_count > 0) {
    swapped = open_as_empty_owner(ctx, whole, pdf);
  }
  return pdf;
}

// Each page's size, and the page tree walked after all where the sizes and
// the probe disagree; refuses a tree that repeats pages massively.
Status size_pages(Opened& out, model::QpdfProbe& probe, std::span<const uint8_t> whole,
                  const std::optional<std::string>& password) {
  // A file that looks sound, read by PDFium as it stands: its page tree
  // gives the sizes.
  bool tree_doubtful = false;
  if (probe.opened && !probe.pages_walked && !out.rewritten) {
    TreeLook look = look_at_tree(out.pdf, whole);
    out.page_sizes = std::move(look.sizes);
    out.inner_page_nodes_pass_entries = look.inner_page_nodes_pass_entries;
    tree_doubtful = look.doubtful;
  }
  if (!out.page_sizes) out.page_sizes = every_page_size(out.pdf, probe);
  if (probe.opened && !probe.pages_walked &&
      (tree_doubtful || !out.page_sizes || out.page_sizes->size() != probe.page_count || out.rewritten)) {
    // PDFium reads other pages than the page tree counts or holds, or the
    // file is read through a rewrite: the page tree of the bytes PDFium
    // reads is walked after all, for the pages it holds and the damage on
    // the way.
    const auto& held = out.pdf.source().pieces();
    probe = model::probe_structure(held.empty() ? whole : std::span<const uint8_t>(*held.front()), password, true);
    if (probe.pages_repeated_massively) return std::unexpected(repeated_pages_refusal());
    out.metadata_at_risk = probe.metadata_at_risk;
    out.page_sizes = every_page_size(out.pdf, probe);
  }
  return {};
}

// PDFium's reading of a rewrite of the file takes the place of the one it
// has when it holds every page of the rewrite.
void take_rewrite_if_whole(EngineContext& ctx, Opened& out, const model::QpdfProbe& probe,
                           const std::optional<std::string>& password, std::vector<uint8_t> rewritten) {
  auto reopened = open_pdfium_document(ctx, pdfium::FileBytes(std::move(rewritten)), password);
  auto sizes = reopened ? every_page_size(*reopened, probe) : std::nullopt;
  if (sizes) {
    out.pdf = std::move(*reopened);
    out.page_sizes = std::move(sizes);
    out.whole = true;
    out.rewritten = true;
  }
}

// A file in whose structure qpdf finds no pages (no catalog where its
// trailer points) but that PDFium's repair reads whole: PDFium's save of
// what it repaired takes the place of the bytes, where qpdf reads that
// save with every page, so that the object model, and the edits,
// optimisations and saves that go through it, read the pages PDFium shows.
void take_pdfium_repair(EngineContext& ctx, Opened& out, const std::optional<std::string>& password) {
  if (!out.page_sizes || out.page_sizes->empty()) return;
  auto saved = pdfium::save_to_bytes(out.pdf.get(), 0);
  if (!saved) return;
  model::correct_trailer_size(*saved);
  const model::QpdfProbe read = model::probe_structure(*saved, password);
  if (!read.opened || read.page_count != out.page_sizes->size()) return;
  take_rewrite_if_whole(ctx, out, read, password, std::move(*saved));
}

// Opens a file so that PDFium holds all of it. A file that qpdf had to
// repair, of which PDFium misses pages, which holds objects under a
// generation other than 0, or whose encryption readers read differently, is
// rewritten through the object model (qpdf repairs it, our writer writes it
// anew, encrypted as it was) and that rewrite is opened instead when PDFium
// then holds every page; so is an encrypted file that qpdf opens with the
// empty password where PDFium asks for a password. A file whose /Encrypt entry names no usable encryption
// (PDFium asks for a password, qpdf cannot read the dictionary at all) is
// read as the unencrypted file it is.
Result<Opened> open_whole(EngineContext& ctx, pdfium::FileBytes::Piece read, const std::optional<std::string>& password,
                          bool walk_pages = false) {
  const pdfium::FileBytes bytes(std::move(read));
  // An empty file has no piece.
  const std::span<const uint8_t> whole =
      bytes.pieces().empty() ? std::span<const uint8_t>() : std::span<const uint8_t>(*bytes.pieces().front());
  model::QpdfProbe probe = model::probe_structure(whole, password, walk_pages);
  if (probe.pages_repeated_massively) return std::unexpected(repeated_pages_refusal());
  std::optional<Document::PasswordEntriesSwap> swapped;
  auto pdf = open_first(ctx, bytes, whole, password, probe, swapped);
  if (!pdf) return std::unexpected(pdf.error());
  const bool rewritten_for_password = pdf->source().pieces().empty() || bytes.pieces().empty() ||
                                      pdf->source().pieces().front() != bytes.pieces().front();
  Opened out{std::move(*pdf), true, probe.metadata_at_risk};
  out.empty_owner_password = std::move(swapped);
  out.rewritten = rewritten_for_password;
  if (auto sized = size_pages(out, probe, whole, password); !sized) return std::unexpected(sized.error());
  out.walk_pending = probe.opened && !probe.pages_walked;
  out.whole = out.page_sizes.has_value();
  out.page_tree_file = bytes.pieces().empty() ? nullptr : bytes.pieces().front();
  // The probe's walk, where it walked the tree, else the look at the tree.
  if (probe.inner_page_nodes_pass_entries) out.inner_page_nodes_pass_entries = probe.inner_page_nodes_pass_entries;
  const bool rewrite = !out.whole || rewrite_settles(probe);
  if (rewrite && probe.opened && probe.page_count > 0) {
    auto rewritten = model::rewrite_through_model(out.pdf.source().join(), password);
    if (rewritten) take_rewrite_if_whole(ctx, out, probe, password, std::move(*rewritten));
  }
  if (!out.whole || probe.page_list_refused) {
    // A page tree PDFium cannot read whole (one that loops, a kid naming
    // nothing) is rebuilt flat from what it holds, each page PDFium cannot
    // load given as the page the tree lost, or as an empty page, as other
    // readers show it: every page then draws and the document saves whole.
    // So is a tree that loops where PDFium reads every page, which stricter
    // readers (qpdf) refuse.
    auto rebuilt = model::rewrite_with_flat_page_tree(out.pdf.source().join(), password, loadable_pages(out.pdf));
    if (rebuilt) take_rewrite_if_whole(ctx, out, probe, password, std::move(*rebuilt));
  }
  if ((!probe.opened || probe.page_count == 0) && out.whole && !out.rewritten && !is_encrypted(out.pdf)) {
    take_pdfium_repair(ctx, out, password);
  }
  return out;
}

}  // namespace

std::optional<std::vector<PageSize>> read_exact_page_sizes(const pdfium::PdfDocument& pdf) {
  const pdfium::Api& a = pdfium::api();
  int n = pdfium_page_count(pdf);
  std::vector<PageSize> sizes;
  sizes.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    // Each page's dictionary is read from the file.
    note_held_object_read();
    FS_SIZEF size{};
    if (!a.FPDF_GetPageSizeByIndexF(pdf.get(), i, &size)) return std::nullopt;
    sizes.push_back(PageSize{std::abs(size.width), std::abs(size.height)});
  }
  return sizes;
}

std::vector<PageSize> read_page_sizes(const pdfium::PdfDocument& pdf) {
  if (auto sizes = read_exact_page_sizes(pdf)) return std::move(*sizes);
  return std::vector<PageSize>(static_cast<size_t>(pdfium_page_count(pdf)), PageSize{612.0f, 792.0f});
}

std::optional<std::vector<uint8_t>> without_trailer_encryption(std::vector<uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const auto startxref = model::find_startxref(bytes);
  if (!startxref) return std::nullopt;
  // The last trailer: the dictionary after "trailer" that precedes
  // startxref, or the cross-reference stream's dictionary it points to.
  size_t begin = text.rfind("trailer", startxref->at);
  size_t end = startxref->at;
  if (begin == std::string_view::npos) {
    if (!startxref->offset || *startxref->offset >= text.size()) return std::nullopt;
    begin = size_t(*startxref->offset);
    end = std::min(startxref->at, text.find("stream", begin));
  }
  size_t key = text.substr(0, end).find("/Encrypt", begin);
  if (key == std::string_view::npos) return std::nullopt;
  // Same length, so no offset in the file moves; a reader skips an unknown key.
  std::memcpy(bytes.data() + key, "/NoCrypt", 8);
  return bytes;
}

bool is_encrypted(const pdfium::PdfDocument& pdf) {
  return pdfium::api().FPDF_GetSecurityHandlerRevision(pdf.get()) != -1;
}

namespace {

// A new document from the bytes of a file, not yet registered.
// `rewritten` tells whether PDFium reads a rewrite of the bytes.
Result<Document> build_document(EngineContext& ctx, pdfium::FileBytes::Piece bytes, const std::filesystem::path& path,
                                std::string name, std::optional<std::string> password, bool* rewritten = nullptr) {
  if (password && password->empty()) password.reset();
  // What was typed becomes the bytes that open this file, which the
  // document keeps for every later reading of its bytes.
  if (password) password = model::password_for_file(*bytes, *password);
  const uint64_t file_size = bytes->size();
  auto opened = open_whole(ctx, bytes, password);
  // What the open read of a copy mapped from disk goes back to the
  // system's cache; what later reads need faults in again.
  bytes->let_go();
  if (!opened) return std::unexpected(opened.error());
  if (rewritten) *rewritten = opened->rewritten;
  Document doc;
  doc.page_sizes = opened->page_sizes ? std::move(*opened->page_sizes) : read_page_sizes(opened->pdf);
  // A stray password given for an unencrypted file is not kept: the
  // document would otherwise report itself as encrypted.
  if (password && !is_encrypted(opened->pdf)) password.reset();
  doc.pdf = std::move(opened->pdf);
  doc.content = new_content(doc.pdf.source());
  doc.content->incomplete = !opened->whole;
  doc.content->restore_metadata = opened->metadata_at_risk;
  doc.content->walk_pending = opened->walk_pending;
  doc.empty_owner_password = std::move(opened->empty_owner_password);
  // What the probe found of the page tree stands while PDFium reads the
  // bytes it read (not a rewrite of them); where it did not walk the tree,
  // the first page move that needs it asks (pages/reorder.h).
  if (!doc.content->bytes.pieces().empty() && doc.content->bytes.pieces().front() == opened->page_tree_file) {
    doc.content->inner_page_nodes_pass_entries = opened->inner_page_nodes_pass_entries;
  }
  doc.name = std::move(name);
  if (password) doc.passwords.push_back(*password);
  doc.path = absolute_path(path);
  doc.password = std::move(password);
  doc.file_size = file_size;
  doc.revision = 1;
  return doc;
}

// The prepared document, when it is what opening these bytes would give.
std::optional<Document> take_prepared(EngineContext& ctx, std::span<const uint8_t> bytes,
                                      const std::filesystem::path& path, const std::optional<std::string>& password) {
  std::unique_ptr<PreparedDocument> prepared = std::move(ctx.prepared);
  if (!prepared || (password && !password->empty()) || prepared->path != path) return std::nullopt;
  // Kept only while PDFium holds the very bytes that were read (see prepare_document).
  const pdfium::FileBytes& source = prepared->doc.pdf.source();
  const bool same = source.size() == bytes.size() && source.is_prefix_of(bytes);
  // The comparison read both files whole.
  let_go_of_held_files();
  if (!same) return std::nullopt;
  return std::move(prepared->doc);
}

// Draws the first page once, small, into a bitmap nobody sees. A process's
// first drawing of a page sets up what every later one reuses (the fonts of
// the system are listed for the standard fonts a file names without
// embedding them, the built-in ones are read): done here, while the window
// is still starting, that is not part of the first page the reader waits for.
void warm_first_page(const Document& d) {
  if (d.page_count() == 0) return;
  auto loaded = load_document_page(d, 0);
  if (!loaded) return;
  const pdfium::Api& a = pdfium::api();
  constexpr int kSide = 48;
  std::vector<uint8_t> pixels(size_t(kSide) * kSide * 4);
  pdfium::Bitmap bitmap(a.FPDFBitmap_CreateEx(kSide, kSide, pdfium::kBitmapBGRA, pixels.data(), kSide * 4));
  if (!bitmap) return;
  a.FPDFBitmap_FillRect(bitmap.get(), 0, 0, kSide, kSide, 0xFFFFFFFF);
  a.FPDF_RenderPageBitmap(bitmap.get(), loaded->get(), 0, 0, kSide, kSide, 0, 0);
}

}  // namespace

namespace {

// What the walk found is a fact of the file the document was opened from:
// the other steps over the same file (an undo back before the edit that
// walked it) take it rather than walk the file again.
void settle_other_steps(Document& doc) {
  const auto& first = doc.content->bytes.pieces();
  for (auto* stack : {&doc.history.undo, &doc.history.redo}) {
    for (auto& entry : *stack) {
      Content& other = *entry.content;
      const auto& pieces = other.bytes.pieces();
      if (!other.walk_pending || pieces.empty() || first.empty() || pieces.front() != first.front()) continue;
      other.walk_pending = false;
      other.restore_metadata = other.restore_metadata || doc.content->restore_metadata;
      other.incomplete = other.incomplete || doc.content->incomplete;
    }
  }
}

// The walk of a content that is its file as opened followed by PDFium's
// page edits (opened_file_then_pdfium_updates): what the walk judges is
// that file, which is read where it lies, where the file and the updates
// joined would be a copy of the whole file, for a model the content does
// not keep (its model reads the updates into the file's own: the walk's
// model goes to `walked_file` for that, where asked). Settled only where
// the file walks clean, read straight, and its tree holds the pages PDFium
// counts one for one; otherwise the walk of the joined bytes decides.
bool settled_over_opened_file(Document& doc, std::optional<model::ObjectModel>* walked_file) {
  if (!opened_file_then_pdfium_updates(doc)) return false;
  const pdfium::FileBytes::Piece& file = doc.content->bytes.pieces().front();
  std::optional<model::ObjectModel> whole;
  const model::QpdfProbe probe = model::probe_structure(std::span<const uint8_t>(*file), doc.password, true, &whole, file);
  const bool clean = probe.opened && probe.tree_pages && !rewrite_settles(probe) && !probe.page_list_refused &&
                     !probe.pages_repeated_massively;
  if (!clean || !whole || !walked_pages_are_pdfiums(doc.pdf, probe)) return false;
  doc.content->walk_pending = false;
  doc.content->restore_metadata = doc.content->restore_metadata || probe.metadata_at_risk;
  if (walked_file) *walked_file = std::move(whole);
  return true;
}

}  // namespace

Status settle_structure(EngineContext& ctx, uint32_t id, std::optional<model::ObjectModel>* walked_file) {
  auto found = find_document(ctx, id);
  if (!found) return std::unexpected(found.error());
  Document& doc = **found;
  if (!doc.content || !doc.content->walk_pending || doc.edited_in_place) return {};
  if (settled_over_opened_file(doc, walked_file)) {
    settle_other_steps(doc);
    return {};
  }
  // The file as opened is read where it lies (it may be most of the
  // memory a save takes); only a content of several pieces is joined. The
  // model's streams point into what is read, not copies of its streams.
  const pdfium::FileBytes::Piece read = doc.content->bytes.whole();
  const std::span<const uint8_t> bytes = read ? std::span<const uint8_t>(*read) : std::span<const uint8_t>();
  // A walk that finds nothing to repair, of a tree whose pages PDFium's
  // document holds and gives the size of, leaves PDFium's reading as it
  // is: an open that walked the tree would have kept these bytes, so they
  // are not opened again. Where the walk read the whole model, it becomes
  // the content's, which the save or edit that asked for the walk reads.
  std::optional<model::ObjectModel> whole;
  const model::QpdfProbe probe = model::probe_structure(bytes, doc.password, true, &whole, read);
  // Only where no sign at open gave it away (an encrypted file whose /Count
  // hides the repetition): the save or edit that asked is refused.
  if (probe.pages_repeated_massively) return std::unexpected(repeated_pages_refusal());
  doc.content->walk_pending = false;
  const bool clean = probe.opened && probe.tree_pages && !rewrite_settles(probe) && !probe.page_list_refused;
  if (clean && holds_walked_pages(doc.pdf, probe, whole.has_value())) {
    doc.content->restore_metadata = doc.content->restore_metadata || probe.metadata_at_risk;
    if (whole && doc.content->updates_are_ours() && !doc.content->model && !whole->security) {
      doc.content->model = std::make_shared<model::ObjectModel>(std::move(*whole));
      doc.content->model_repaired = false;
      note_model_held(ctx, id);
    }
    settle_other_steps(doc);
    return {};
  }
  // Read as an open that walks the page tree reads it: where that finds
  // nothing to repair, PDFium's reading stands as it is.
  whole.reset();
  auto opened = open_whole(ctx, read, doc.password, true);
  if (!opened) return {};
  doc.content->restore_metadata = doc.content->restore_metadata || opened->metadata_at_risk;
  if (!opened->rewritten) {
    if (!opened->whole) doc.content->incomplete = true;
    settle_other_steps(doc);
    return {};
  }
  // The repaired file is the document's content from here on; the history
  // keeps the steps before it, each repaired in turn if it is saved.
  auto content = new_content(opened->pdf.source());
  content->incomplete = !opened->whole;
  content->restore_metadata = doc.content->restore_metadata;
  if (auto installed = install_content(ctx, id, std::move(content), Reloaded{std::move(opened->pdf), doc.password});
      !installed) {
    return installed;
  }
  if (auto changed = mark_document_changed(ctx, id); !changed) return std::unexpected(changed.error());
  return {};
}

Result<DocState> open_document(EngineContext& ctx, pdfium::FileBytes::Piece bytes, const std::filesystem::path& path,
                               std::string name, std::optional<std::string> password) {
  std::optional<Document> doc = take_prepared(ctx, *bytes, path, password);
  if (doc) {
    doc->name = std::move(name);
  } else {
    auto built = build_document(ctx, std::move(bytes), path, std::move(name), std::move(password));
    if (!built) return std::unexpected(built.error());
    doc = std::move(*built);
  }
  uint32_t id = ctx.next_document_id++;
  ctx.documents.emplace(id, std::move(*doc));
  return document_state(ctx, id);
}

Result<DocState> open_document(EngineContext& ctx, std::vector<uint8_t> bytes, const std::filesystem::path& path,
                               std::string name, std::optional<std::string> password) {
  return open_document(ctx, std::make_shared<const HeldBytes>(std::move(bytes)), path, std::move(name),
                       std::move(password));
}

void prepare_document(EngineContext& ctx, pdfium::FileBytes::Piece bytes, const std::filesystem::path& path,
                      std::string name, bool draw_first_page) {
  if (ctx.prepared) return;
  // A file open already is shown again, not opened: a document prepared
  // from it would only hold its memory until the next opening.
  const std::filesystem::path absolute = absolute_path(path);
  for (const auto& [id, open] : ctx.documents) {
    if (open.path == absolute) return;
  }
  bool rewritten = false;
  auto built = build_document(ctx, std::move(bytes), path, std::move(name), std::nullopt, &rewritten);
  if (!built) return;
  // A file that opened only through a rewrite is opened again when asked
  // for: only a document that holds the bytes read can tell that the file
  // it is asked for is the same.
  const pdfium::FileBytes& source = built->pdf.source();
  if (source.pieces().size() != 1 || rewritten) return;
  ctx.prepared = std::make_unique<PreparedDocument>(PreparedDocument{path, std::move(*built)});
  if (draw_first_page) warm_first_page(ctx.prepared->doc);
}

void prepare_document(EngineContext& ctx, std::vector<uint8_t> bytes, const std::filesystem::path& path,
                      std::string name, bool draw_first_page) {
  prepare_document(ctx, std::make_shared<const HeldBytes>(std::move(bytes)), path, std::move(name), draw_first_page);
}

bool close_document(EngineContext& ctx, uint32_t id) {
  remove_document_renders(ctx.render_cache, id);
  std::erase(ctx.model_holders, id);
  // A large document leaves hundreds of megabytes free in the heaps: the
  // process gives them back rather than keeping them for the next one.
  const pdfium::HeapTopsGivenBack given_back;
  const bool closed = ctx.documents.erase(id) > 0;
  if (closed) return_free_memory();
  return closed;
}

}  // namespace qv
