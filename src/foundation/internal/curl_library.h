// libcurl, opened on first use: it brings some thirty libraries (TLS, HTTP/2,
// SSH, Kerberos, LDAP, ...) that the program's start does not need. The HTTP
// client of commands and jobs (foundation/http_client.h) and the URL parser
// call it through this table.
//
// Any thread. Built on the first call, after curl_global_init; never unloaded.
#pragma once

#include <curl/curl.h>

#include "platform/result.h"

namespace lumenhold::foundation::internal {

struct CurlLibrary {
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_reset) easy_reset = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_strerror) url_strerror = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_free) free = nullptr;
};

// The table; the same answer on every call. Error: "无法加载共享库
// libcurl.so.4: ...", or the missing function.
const Result<CurlLibrary>& curl_library();

}  // namespace lumenhold::foundation::internal
