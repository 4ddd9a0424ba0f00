#pragma once
// The one place that talks to qpdf (C++17, see qpdf_reader.cpp).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pdf/model/object_model.h"

namespace qv::model {

// Reads the bytes into `model` (see read_pdf); on failure answers false and
// leaves the loader's text in `error`. `repaired` tells whether the file
// needed any repair to be read.
bool read_with_qpdf(const uint8_t* data, size_t size, const std::string* password, ObjectModel& model,
                    std::string& error, bool* repaired = nullptr);

// What qpdf finds when it reads only a document's structure (trailer,
// catalog, page tree and page dictionaries): quick enough for every open.
struct QpdfProbe {
  bool opened = false;    // qpdf read the file (with the password, if one is needed)
  bool password_refused = false;  // qpdf could not open it for want of the right password
  bool repaired = false;  // qpdf had to repair what it read: the file is damaged
  size_t page_count = 0;
  // The pages the page tree reaches, walked as page_ids walks it (each
  // /Pages node once, so a tree that loops still ends); none when the
  // catalog cannot be read. Unlike page_count, a tree qpdf refuses (a loop)
  // still gives the pages it reaches.
  std::optional<size_t> tree_pages;
  // qpdf read the catalog but refused to list the pages (a tree that loops):
  // other strict readers refuse such a file too.
  bool page_list_refused = false;
  // The catalog's /Metadata is a stream that a writer which decodes it
  // without re-encoding or re-encrypting would spoil: it has a filter, or
  // the file encrypts its metadata.
  bool metadata_at_risk = false;
  // See inner_page_nodes_pass_entries_with_qpdf; true when not known.
  bool inner_page_nodes_pass_entries = true;
};
QpdfProbe probe_with_qpdf(const uint8_t* data, size_t size, const std::string* password);

// Whether a /Pages node below the root of the page tree holds an entry its
// pages inherit (/Resources, /MediaBox, /CropBox, /Rotate), so that a page
// moved out from under it would show something else. Also true when the
// tree cannot be read without a repair, or at all: only a clean answer of
// false lets a caller move pages between nodes as they stand.
bool inner_page_nodes_pass_entries_with_qpdf(const uint8_t* data, size_t size, const std::string* password);

// Puts into `model` what the resources of each of `pages` are read from:
// the page dictionary, the page-tree nodes above it, and the indirect
// resource dictionaries and their indirect entries (the categories) of
// each; nothing else of the file is read. False when a page is not a
// dictionary or the file needed a repair to be read so far.
bool read_page_resources_with_qpdf(const uint8_t* data, size_t size, const std::string* password,
                                   const std::vector<ObjectId>& pages, ObjectModel& model);

// The catalog's /Metadata stream as the model holds it (decrypted, still
// encoded), when it is an indirect stream; false when there is none or the
// file cannot be read.
bool read_metadata_with_qpdf(const uint8_t* data, size_t size, const std::string* password, ObjectId& id,
                             Object& stream);

}  // namespace qv::model
