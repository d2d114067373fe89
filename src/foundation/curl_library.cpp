#include "foundation/internal/curl_library.h"

#include "platform/shared_library.h"

namespace lumenhold::foundation::internal {

namespace {

Result<CurlLibrary> load_curl_library() {
  auto lib = platform::SharedLibrary::open("libcurl.so.4");
  if (!lib) return std::move(lib).take_error();
  CurlLibrary t;
  decltype(&::curl_global_init) global_init = nullptr;
  Status bound = Ok();
  auto bind = [&](auto& fn, const char* name) {
    if (bound) bound = lib->bind(fn, name);
  };
  bind(global_init, "curl_global_init");
  bind(t.easy_init, "curl_easy_init");
  bind(t.easy_setopt, "curl_easy_setopt");
  bind(t.easy_getinfo, "curl_easy_getinfo");
  bind(t.easy_perform, "curl_easy_perform");
  bind(t.easy_pause, "curl_easy_pause");
  bind(t.easy_reset, "curl_easy_reset");
  bind(t.easy_cleanup, "curl_easy_cleanup");
  bind(t.easy_strerror, "curl_easy_strerror");
  bind(t.slist_append, "curl_slist_append");
  bind(t.slist_free_all, "curl_slist_free_all");
  bind(t.multi_init, "curl_multi_init");
  bind(t.multi_setopt, "curl_multi_setopt");
  bind(t.multi_add_handle, "curl_multi_add_handle");
  bind(t.multi_remove_handle, "curl_multi_remove_handle");
  bind(t.multi_socket_action, "curl_multi_socket_action");
  bind(t.multi_info_read, "curl_multi_info_read");
  bind(t.multi_cleanup, "curl_multi_cleanup");
  bind(t.url, "curl_url");
  bind(t.url_set, "curl_url_set");
  bind(t.url_get, "curl_url_get");
  bind(t.url_strerror, "curl_url_strerror");
  bind(t.url_cleanup, "curl_url_cleanup");
  bind(t.free, "curl_free");
  if (!bound) return std::move(bound).take_error();
  global_init(CURL_GLOBAL_DEFAULT);
  return t;
}

}  // namespace

const Result<CurlLibrary>& curl_library() {
  static const Result<CurlLibrary> loaded = load_curl_library();
  return loaded;
}

}  // namespace lumenhold::foundation::internal
