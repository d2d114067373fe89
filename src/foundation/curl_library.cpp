#include "foundation/internal/curl_library.h"

#include "platform/shared_library.h"

namespace lumenhold::foundation::internal {

namespace {

Result<CurlLibrary> load_curl_library() {
  auto lib = platform::SharedLibrary::open("libcurl.so.4");
  if (!lib) return std::move(lib).take_error();
  CurlLibrary t;
  decltype(&::curl_global_init) global_init = nullptr;
  lib->bind(global_init, "curl_global_init");
  lib->bind(t.easy_init, "curl_easy_init");
  lib->bind(t.easy_setopt, "curl_easy_setopt");
  lib->bind(t.easy_getinfo, "curl_easy_getinfo");
  lib->bind(t.easy_perform, "curl_easy_perform");
  lib->bind(t.easy_pause, "curl_easy_pause");
  lib->bind(t.easy_reset, "curl_easy_reset");
  lib->bind(t.easy_cleanup, "curl_easy_cleanup");
  lib->bind(t.easy_strerror, "curl_easy_strerror");
  lib->bind(t.slist_append, "curl_slist_append");
  lib->bind(t.slist_free_all, "curl_slist_free_all");
  lib->bind(t.multi_init, "curl_multi_init");
  lib->bind(t.multi_setopt, "curl_multi_setopt");
  lib->bind(t.multi_add_handle, "curl_multi_add_handle");
  lib->bind(t.multi_remove_handle, "curl_multi_remove_handle");
  lib->bind(t.multi_socket_action, "curl_multi_socket_action");
  lib->bind(t.multi_info_read, "curl_multi_info_read");
  lib->bind(t.multi_cleanup, "curl_multi_cleanup");
  lib->bind(t.url, "curl_url");
  lib->bind(t.url_set, "curl_url_set");
  lib->bind(t.url_get, "curl_url_get");
  lib->bind(t.url_strerror, "curl_url_strerror");
  lib->bind(t.url_cleanup, "curl_url_cleanup");
  lib->bind(t.free, "curl_free");
  if (!lib->bound()) return Err(lib->bound().error());
  lib->bind(t.ssl_ctx_ctrl, "SSL_CTX_ctrl");  // may be missing: left null
  global_init(CURL_GLOBAL_DEFAULT);
  return t;
}

}  // namespace

const Result<CurlLibrary>& curl_library() {
  static const Result<CurlLibrary> loaded = load_curl_library();
  return loaded;
}

}  // namespace lumenhold::foundation::internal
