#pragma once
// PDFium, regenerating a page's content, gives the page resource
// dictionaries that hold only what its page objects use. A resource named
// only by an operation that draws nothing (the font of an empty text block,
// "BT /F1 12 Tf 14.4 TL ET"; a graphics state set and restored at once) is
// dropped, while a content stream PDFium keeps as it was still names it:
// readers then report a resource missing from the page.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "pdf/model/model_io.h"
#include "pdf/model/object_model.h"

namespace qv::model {

// The objects of PDFium's update (`update`) to write again so that each page
// of `pages` (object numbers of pages the update holds) finds every resource
// its content names that its resources held before the edit: by number,
// each object's whole text ("N G obj … endobj"). `before` answers, for the
// pages missing a name, a model of the file the update is appended to that
// holds at least what their resources are read from (or none); it is asked
// for only when a name is missing. Empty when nothing is missing or nothing
// can be put back; a page whose content or resources the update does not
// hold whole is left as it is.
using ModelBefore = std::function<const ObjectModel*(std::span<const ObjectId> pages)>;
std::map<uint32_t, std::string> restore_dropped_resources(const AppendedObjects& update,
                                                          std::span<const uint32_t> pages, const ModelBefore& before);

// What the resources of `pages` are read from in the file `bytes`, and
// nothing else of it: each page's dictionary, the page-tree nodes above it
// and their resource dictionaries. None when the file needs a repair to be
// read so far or a page is not there.
std::optional<ObjectModel> read_page_resources(std::span<const uint8_t> bytes, std::span<const ObjectId> pages,
                                               const std::optional<std::string>& password);

}  // namespace qv::model
