/*
 * Loads libcurl at run time and fills a table of function pointers from it. load_curl_library
 * opens the library, looks up every symbol and gives back either a complete table or an error.
 * curl_library does this once per process, adds the global initialisation and shares the result.
 */
#include "updater/curl_library.h"

#include <dlfcn.h>

namespace qv {

namespace {

constexpr const char* kCannotLoad = "libcurl could not be loaded: ";

template <class Pointer>
void bind_symbol(void* handle, const char* name, Pointer& out, std::string& missing) {
  out = reinterpret_cast<Pointer>(dlsym(handle, name));
  // Only the first missing name is kept for the message; binding goes on regardless, and the check
  // after the list decides.
  if (out == nullptr && missing.empty()) missing = name;
}

}  // namespace

UpdateResult<CurlLibrary> load_curl_library(const char* soname) {
  // Local, so that libcurl's chain of libraries does not lend its symbols to
  // anything loaded later.
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // Read at once, since another dl call could replace the message.
    const char* why = dlerror();
    return fail(uncoded_failure(std::string(kCannotLoad) + (why != nullptr ? why : soname)));
  }
  CurlLibrary lib;
  std::string missing;
// The second argument serves as text: it is the exported name passed to dlsym.
#define QV_BIND(field, name) bind_symbol(handle, #name, lib.field, missing)
  QV_BIND(global_init, curl_global_init);
  QV_BIND(free, curl_free);
  QV_BIND(url, curl_url);
  QV_BIND(url_cleanup, curl_url_cleanup);
  QV_BIND(url_get, curl_url_get);
  QV_BIND(url_set, curl_url_set);
  QV_BIND(easy_init, curl_easy_init);
  QV_BIND(easy_cleanup, curl_easy_cleanup);
  QV_BIND(easy_setopt, curl_easy_setopt);
  QV_BIND(easy_pause, curl_easy_pause);
  QV_BIND(multi_init, curl_multi_init);
  QV_BIND(multi_cleanup, curl_multi_cleanup);
  QV_BIND(multi_add_handle, curl_multi_add_handle);
  QV_BIND(multi_remove_handle, curl_multi_remove_handle);
  QV_BIND(multi_perform, curl_multi_perform);
  QV_BIND(multi_info_read, curl_multi_info_read);
  QV_BIND(multi_poll, curl_multi_poll);
#undef QV_BIND
  if (!missing.empty()) {
    dlclose(handle);
    return fail(uncoded_failure(std::string(kCannotLoad) + soname + " has no function " + missing));
  }
  // The handle is not kept, so nothing can close the library and the pointers stay valid.
  return lib;
}

const UpdateResult<CurlLibrary>& curl_library() {
  // The language runs a static's initialiser once, with other threads waiting for it.
  static const UpdateResult<CurlLibrary> loaded = [] {
    auto lib = load_curl_library(kCurlSoname);
    // A failure here is not kept: curl_easy_init initialises on its own and
    // fails in turn, which the client reports.
    if (lib) lib->global_init(CURL_GLOBAL_DEFAULT);
    return lib;
  }();
  return loaded;
}

}  // namespace qv
