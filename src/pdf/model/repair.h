#pragma once
// Keeping a file whole where PDFium would read or write it worse than it
// is: a quick look at the structure as qpdf sees it, a rewrite of the whole
// file through the object model (qpdf repairs, our writer writes), and the
// XMP metadata stream that PDFium's writer spoils put back from its source.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pdf/model/qpdf_reader.h"
#include "pdf/model/security_handler.h"

namespace qv::model {

struct ObjectModel;

// The trailer and catalog as qpdf reads them, and the page tree and page
// dictionaries where the cross-reference does not stand for the file or
// `walk_pages` asks for them (probe_with_qpdf). An unencrypted file whose
// catalog is packed among thousands of objects has its catalog read object
// by object instead (LazyFile) where the file reads so, and a walk reads
// every object of the file so, with a page tree that every reader walks
// alike: qpdf reads every object of an object stream once it reads one, and
// such a catalog costs it seconds and hundreds of megabytes. Where the walk
// read every object so, `whole`, when given, receives the model it read, as
// read_pdf gives it. Given `whole` (the walk an open put off, over bytes
// whose cross-reference qpdf read without a warning), a walk of an
// unencrypted file reads it object by object first, whatever its streams
// pack (probe_object_by_object), and goes to qpdf only where it does not
// read so. Without a walk or a password, a file that our own reader reads
// as its cross-reference says, with none of the damage qpdf warns of on the
// way to its catalog, is probed object by object without qpdf at all: an
// open then costs one reading of the cross-reference fewer. A `keeper` that
// keeps `bytes` alive lets that model's streams point into them (StreamData).
QpdfProbe probe_structure(std::span<const uint8_t> bytes, const std::optional<std::string>& password,
                          bool walk_pages = false, std::optional<ObjectModel>* whole = nullptr,
                          std::shared_ptr<const void> keeper = nullptr);

// The probe of an unencrypted file whose cross-reference qpdf read without a
// warning, read object by object where the cross-reference puts them, as
// qpdf's would have found it; none where anything on the way does not read
// plainly. Without `walk_pages`, what qpdf would have met in the other
// objects packed with the catalog waits, as the page tree's walk does, for
// the first save or object-model edit (the open's walk_pending). With it,
// the page tree must be one that every reader walks alike, page for page,
// and every object of the file must read straight: `whole` receives them,
// as read_pdf gives them (pages_walked is set then).
std::optional<QpdfProbe> probe_object_by_object(std::span<const uint8_t> bytes, bool walk_pages, ObjectModel* whole,
                                                std::shared_ptr<const void> keeper = nullptr);

// The file read by qpdf (repairing what it can) and written anew by our
// writer, encrypted again as it was, every object under generation 0 (see
// zero_generations). The error is the reader's or writer's text.
std::expected<std::vector<uint8_t>, std::string> rewrite_through_model(std::span<const uint8_t> bytes,
                                                                       const std::optional<std::string>& password);

// A revision 5 or 6 file whose owner password is empty, written anew so
// that the empty password opens it as its user password too (see
// admit_empty_user_password), with the password entries it replaced and
// those it wrote. The error says why it is not such a file, or is the
// reader's or writer's text.
struct EmptyPasswordRewrite {
  std::vector<uint8_t> bytes;
  PasswordEntries original, written;
};
std::expected<EmptyPasswordRewrite, std::string> rewrite_for_empty_owner_password(std::span<const uint8_t> bytes);

// `bytes` (a file whose encryption holds `written`, as the rewrite above
// wrote it) with the original password entries put back, so that the file
// asks for its user password as it did and the owner's empty password opens
// it as before. Bytes whose encryption is another (the passwords were changed
// since) are answered unchanged.
std::expected<std::vector<uint8_t>, std::string> restore_password_entries(std::vector<uint8_t> bytes,
                                                                          const PasswordEntries& original,
                                                                          const PasswordEntries& written);

// A file whose page tree PDFium cannot read whole (a tree that loops back
// on itself, a kid that names no object, a /Count larger than what the tree
// holds), written anew with one flat /Pages node: the pages page_ids finds
// (each carrying what it inherited), in PDFium's order. `loadable` holds,
// for each page PDFium counts, whether it loads. The pages PDFium loads must
// be the dictionaries the walk finds, one for one; each page it cannot load
// becomes a page object nothing else held (a page the broken tree lost), or
// else an empty page, as other readers show it. Where the walk finds more
// pages than PDFium counts (and PDFium loads them all), they all stand. The
// error says why the tree cannot be made so.
std::expected<std::vector<uint8_t>, std::string> rewrite_with_flat_page_tree(std::span<const uint8_t> bytes,
                                                                             const std::optional<std::string>& password,
                                                                             const std::vector<bool>& loadable);

// A file no reader's own recovery takes (a trailer lost or damaged, a
// header missing), with what other readers rebuild when they scan such a
// file: a "%PDF" header where none stands in its first kilobyte, and a
// cross-reference table of every object found ("N G obj" at the start of a
// line, the last of a number standing), with a trailer naming the last
// object whose dictionary says /Type /Catalog, appended. None when the file
// holds no catalog, or holds an encryption dictionary (an /Encrypt entry, an
// /EncryptMetadata key): the new trailer could not tell which key decrypts
// it, and what it would show is the encrypted bytes.
std::optional<std::vector<uint8_t>> with_rebuilt_cross_reference(std::span<const uint8_t> bytes);

// Every object under generation 0, and every reference to it. PDFium
// follows references whatever generation they name, writes each object it
// saves under generation 0, and reads a number's highest generation: the
// update of an object it holds under another generation would be read back
// as the object before it. Numbers are unique in a model, so nothing else
// changes.
void zero_generations(ObjectModel& model);

// Appearance streams that a damaged file wrote inside their annotation, as
// the repair left them (a bare form dictionary): an empty one becomes an
// empty form stream again, one whose data was lost is dropped.
void repair_broken_appearances(ObjectModel& model);

// `written` (a rewrite of `source` that keeps object numbers) with the
// metadata streams of `source` (the catalog's, and every stream typed
// /Metadata that `written` holds) in place of its own, as they stood there:
// filter, parameters and encoded bytes, encrypted as the file is. `written`
// is answered unchanged when each of them stands there as in the source.
std::expected<std::vector<uint8_t>, std::string> restore_metadata(std::vector<uint8_t> written,
                                                                  std::span<const uint8_t> source,
                                                                  const std::optional<std::string>& password);

// PDFium's complete save keeps the /Size of the file it read, also when the
// object and cross-reference streams that held its highest numbers are not
// written again: the trailer then claims objects the table does not list.
// /Size is set to one more than the highest number the last cross-reference
// table lists. The trailer follows the table, so nothing it points to moves.
// A file whose last section is not a table is left as it is.
void correct_trailer_size(std::vector<uint8_t>& file);

// Whether `written`, a complete save by PDFium (every object on its own, no
// object stream), holds a stream typed /Metadata that names no filter but
// whose bytes are not plain XML: PDFium's complete save drops the /Filter of
// every metadata stream it writes and keeps its encoded bytes, whatever the
// filter.
bool has_spoiled_metadata(std::span<const uint8_t> written);

// Whether the document's XMP metadata declares PDF/A-1 conformance
// (pdfaid:part 1), which rules out object streams and compressed metadata.
bool declares_pdfa1(const ObjectModel& document);

// An unencrypted file written anew by our writer, as a save writes it: only
// the objects reached from the trailer, its small objects packed into object
// streams deflated once at zlib's default level, its streams without a
// filter deflated. An encrypted model or one declaring PDF/A-1 is not
// packed: the error says so, as it gives the reader's or writer's text
// otherwise.
std::expected<std::vector<uint8_t>, std::string> pack_into_object_streams(const ObjectModel& model);
// The same for a file's bytes, read whole first.
std::expected<std::vector<uint8_t>, std::string> pack_into_object_streams(std::span<const uint8_t> bytes);

}  // namespace qv::model
