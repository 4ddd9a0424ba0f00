/*
 * Works out which crypt filter applies to a stream and which cipher that filter stands for, and
 * takes such stages out of a model. The stream's own filter list gives a name, which the
 * encryption dictionary's /CF turns into a method; stream_encrypted_apart joins the two lookups.
 * The lookups only read their dictionaries, while drop_crypt_filters edits the model in place,
 * after which its streams no longer name a crypt filter.
 */
#include "pdf/model/crypt_filters.h"

#include <algorithm>

namespace qv::model {

std::optional<std::string> stream_crypt_filter(const Dictionary& dict) {
  const Object* filter = dict.get("Filter");
  if (!filter) return std::nullopt;
  const Object* parms = dict.get("DecodeParms");
  if (!parms) parms = dict.get("DP");
  const Array* parm_list = parms ? parms->as_array() : nullptr;
  const Object* stage_parms = nullptr;
  if (filter->is_name("Crypt")) {
    // A single filter name may still come with an array of parameters, whose first item is then
    // its own.
    stage_parms = parm_list ? (parm_list->items.empty() ? nullptr : &parm_list->items[0]) : parms;
  } else if (const Array* stages = filter->as_array()) {
    auto crypt = std::find_if(stages->items.begin(), stages->items.end(),
                              [](const Object& stage) { return stage.is_name("Crypt"); });
    if (crypt == stages->items.end()) return std::nullopt;
    const size_t index = static_cast<size_t>(crypt - stages->items.begin());
    if (parm_list) {
      // Filters and parameters pair up by position: in [/FlateDecode /Crypt] the stage has index 1
      // and takes the second item. A shorter array leaves the stage without parameters, which
      // reads as Identity.
      stage_parms = index < parm_list->items.size() ? &parm_list->items[index] : nullptr;
    } else if (stages->items.size() == 1) {
      // A parameter dictionary outside an array can only belong to a lone stage; with several
      // stages it is not taken as the crypt filter's.
      stage_parms = parms;
    }
  } else {
    return std::nullopt;
  }
  const Dictionary* stage = stage_parms ? stage_parms->as_dict() : nullptr;
  const Object* name = stage ? stage->get("Name") : nullptr;
  return name && name->as_name() ? name->as_name()->bytes : std::string("Identity");
}

std::optional<CryptMethod> crypt_filter_method(const Dictionary& encrypt, std::string_view name) {
  if (name == "Identity") return CryptMethod::identity;
  const Object* filters = encrypt.get("CF");
  const Object* entry = filters && filters->as_dict() ? filters->as_dict()->get(name) : nullptr;
  const Dictionary* filter = entry ? entry->as_dict() : nullptr;
  if (!filter) return std::nullopt;
  const Object* method = filter->get("CFM");
  // A filter that is defined but gives no method leaves data as it is, unlike an undefined filter
  // or an unknown method, which both give none.
  if (!method || method->is_name("None")) return CryptMethod::identity;
  if (method->is_name("V2")) return CryptMethod::rc4;
  if (method->is_name("AESV2")) return CryptMethod::aes128;
  if (method->is_name("AESV3")) return CryptMethod::aes256;
  return std::nullopt;
}

bool stream_encrypted_apart(const Dictionary& encrypt, const Dictionary& dict) {
  std::optional<std::string> named = stream_crypt_filter(dict);
  if (!named) {
    const Object* type = dict.get("Type");
    const Object* eff = encrypt.get("EFF");
    // /EFF is asked only for embedded files without a crypt stage; a stage on the stream itself
    // wins over it.
    if (!type || !type->is_name("EmbeddedFile") || !eff || !eff->as_name()) return false;
    named = eff->as_name()->bytes;
  }
  const std::optional<CryptMethod> method = crypt_filter_method(encrypt, *named);
  // A name that does not resolve to a known method counts as encrypted, so only a proven identity
  // gives false here.
  return !method || *method != CryptMethod::identity;
}

void drop_crypt_filters(ObjectModel& model) {
  for (auto& [id, object] : model.objects) {
    Stream* stream = object.as_stream();
    Object* filter = stream ? stream->dict.get_mut("Filter") : nullptr;
    if (!filter) continue;
    Array* stages = filter->as_array();
    if (!stages) {
      if (filter->is_name("Crypt")) {
        stream->dict.remove("Filter");
        stream->dict.remove("DecodeParms");
      }
      continue;
    }
    Object* parms = stream->dict.get_mut("DecodeParms");
    Array* parm_list = parms ? parms->as_array() : nullptr;
    // Walks from the back so that an erase does not shift the stages still to be visited. The
    // parameter at the same index goes too, or the later ones would pair with the wrong filters.
    for (size_t i = stages->items.size(); i-- > 0;) {
      if (!stages->items[i].is_name("Crypt")) continue;
      stages->items.erase(stages->items.begin() + std::ptrdiff_t(i));
      if (parm_list && i < parm_list->items.size()) parm_list->items.erase(parm_list->items.begin() + std::ptrdiff_t(i));
    }
    if (stages->items.empty()) {
      stream->dict.remove("Filter");
      stream->dict.remove("DecodeParms");
    }
  }
}

}  // namespace qv::model
