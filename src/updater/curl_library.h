#pragma once
// libcurl, loaded when the updater first needs it rather than linked: linked,
// the dynamic loader maps and relocates libcurl and everything it pulls in
// (nghttp2, ssh2, ldap, sasl, gssapi, psl, idn2, ...) before main runs, and
// that costs every start-up tens of milliseconds for a client that runs long
// after the window shows, if at all.
//
// The header is only read for the declarations: each function is bound by
// its exported name into a pointer of the declared type.

#include <curl/curl.h>

#include "updater/failure.h"

namespace qv {

struct CurlLibrary {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_free) free = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_pause) easy_pause = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
};

// The soname the process-wide binding loads.
inline constexpr const char* kCurlSoname = "libcurl.so.4";

// Loads `soname` and binds every function above; nothing is initialised.
// Fails (naming no code) with "libcurl could not be loaded: " and the
// loader's reason or the name of the missing function (the library is then
// released again).
UpdateResult<CurlLibrary> load_curl_library(const char* soname);

// The process-wide binding: libcurl loaded on the first call from any thread,
// globally initialised once, never unloaded; later calls answer the same
// result, the failure included.
const UpdateResult<CurlLibrary>& curl_library();

}  // namespace qv
