/*
 * Gives a page a resources dictionary that can be edited and writes single named entries into it.
 * set_page_resource asks page_resources_mut for the dictionary, finds the category in it, directly
 * or through a reference, and sets the entry there. Complaints of the object model are turned into
 * PDF_REWRITE_FAILED errors that carry its text. The dictionaries are handed around as pointers
 * into the model, so each is used at once and none is kept.
 */
#include "pdf/images/page_resources.h"

#include <string>

#include "pdf/model/helpers.h"

namespace qv {

using model::Dictionary;
using model::Object;

namespace {

AppError resources_error(std::string text) { return app_error_from_object_model("PDF_REWRITE_FAILED", text); }

// The page's dictionary for editing, or the object model's complaint.
Result<Dictionary*> resources_page_dict(model::ObjectModel& document, model::ObjectId page) {
  Object* object = document.get_mut(page);
  if (object == nullptr) return std::unexpected(resources_error(model::missing_object_text(page)));
  Dictionary* dict = object->as_dict();
  if (dict == nullptr) return std::unexpected(resources_error(model::wrong_type_text("Dictionary", *object)));
  return dict;
}

// The referenced object as a dictionary for editing.
Result<Dictionary*> resources_referenced_dict(model::ObjectModel& document, model::ObjectId id) {
  Object* object = document.get_mut(id);
  if (object == nullptr) return std::unexpected(resources_error(model::missing_object_text(id)));
  Dictionary* dict = object->as_dict();
  if (dict == nullptr) return std::unexpected(resources_error(model::wrong_type_text("Dictionary", *object)));
  return dict;
}

}  // namespace

Result<Dictionary*> page_resources_mut(model::ObjectModel& document, model::ObjectId page) {
  auto page_dict = resources_page_dict(document, page);
  if (!page_dict) return std::unexpected(page_dict.error());
  // A value that is neither a dictionary nor a reference is no error: control falls through and
  // the set below replaces it. A reference that leads to something other than a dictionary does
  // fail.
  if (Object* own = (*page_dict)->get_mut("Resources")) {
    if (Dictionary* dict = own->as_dict()) return dict;
    if (auto ref = own->as_reference()) return resources_referenced_dict(document, *ref);
  }

  // Inherited (or none): the page gets a copy of its own, so that what is
  // added does not show on the pages that share the ancestor's.
  Dictionary copy;
  if (auto inherited = model::inherited_page_entry(document, page, "Resources")) {
    // The inherited value may itself be a reference, so it is resolved before its entries are
    // copied. Entries that are references stay references in the copy. If no dictionary is found,
    // the copy stays empty.
    const Object& resolved = model::resolve_reference(document, *inherited);
    if (const Dictionary* dict = resolved.as_dict()) copy = *dict;
  }
  page_dict = resources_page_dict(document, page);
  if (!page_dict) return std::unexpected(page_dict.error());
  (*page_dict)->set("Resources", Object(std::move(copy)));
  // The caller needs the dictionary now stored in the page: `copy` has been moved from and ends
  // with this call.
  Dictionary* dict = (*page_dict)->get_mut("Resources")->as_dict();
  if (dict == nullptr) return std::unexpected(resources_error("the page's resources are not a dictionary"));
  return dict;
}

Status set_page_resource(model::ObjectModel& document, model::ObjectId page, std::string_view category,
                         std::string_view name, Object value) {
  auto resources = page_resources_mut(document, page);
  if (!resources) return std::unexpected(resources.error());
  Object* entry = (*resources)->get_mut(category);
  if (entry != nullptr) {
    if (Dictionary* dict = entry->as_dict()) {
      dict->set(std::string(name), std::move(value));
      return {};
    }
    if (auto ref = entry->as_reference()) {
      auto target = resources_referenced_dict(document, *ref);
      if (!target) return std::unexpected(target.error());
      (*target)->set(std::string(name), std::move(value));
      return {};
    }
  }
  Dictionary fresh;
  fresh.set(std::string(name), std::move(value));
  (*resources)->set(std::string(category), Object(std::move(fresh)));
  return {};
}

}  // namespace qv
