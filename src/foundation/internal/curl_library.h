// libcurl, opened on first use: it brings some thirty libraries (TLS, HTTP/2,
// SSH, Kerberos, LDAP, ...) that the program's start does not need. The HTTP
// clients and the URL parser call it through this table.
//
// Any thread. Built on the first call, after curl_global_init; never unloaded.
#pragma once

#include <curl/curl.h>
#include <openssl/ssl.h>

#include "platform/result.h"

namespace lumenhold::foundation::internal {

struct CurlLibrary {
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_pause) easy_pause = nullptr;
  decltype(&::curl_easy_reset) easy_reset = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_setopt) multi_setopt = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_socket_action) multi_socket_action = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_strerror) url_strerror = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_free) free = nullptr;
  // OpenSSL's, when libcurl's TLS is OpenSSL's (null otherwise): for the
  // options of the contexts libcurl makes.
  decltype(&::SSL_CTX_ctrl) ssl_ctx_ctrl = nullptr;
};

// The table; the same answer on every call. Error: "无法加载共享库
// libcurl.so.4: ...", or the missing function.
const Result<CurlLibrary>& curl_library();

}  // namespace lumenhold::foundation::internal
