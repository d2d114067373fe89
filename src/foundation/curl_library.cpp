/*
 * Loads libcurl at run time and shares one table of its functions, filled and globally initialised
 * on the first curl_library() call.
 */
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
  lib->bind(t.easy_perform, "curl_easy_perform");
  lib->bind(t.easy_reset, "curl_easy_reset");
  lib->bind(t.easy_cleanup, "curl_easy_cleanup");
  lib->bind(t.easy_strerror, "curl_easy_strerror");
  lib->bind(t.slist_append, "curl_slist_append");
  lib->bind(t.slist_free_all, "curl_slist_free_all");
  lib->bind(t.url, "curl_url");
  lib->bind(t.url_set, "curl_url_set");
  lib->bind(t.url_get, "curl_url_get");
  lib->bind(t.url_strerror, "curl_url_strerror");
  lib->bind(t.url_cleanup, "curl_url_cleanup");
  lib->bind(t.free, "curl_free");
  // This must come before global_init is called, since that pointer starts out null and gets its
  // value from bind.
  if (!lib->bound()) return Err(lib->bound().error());
  global_init(CURL_GLOBAL_DEFAULT);
  return t;
}

}  // namespace

const Result<CurlLibrary>& curl_library() {
  // Static initialisation runs once even when threads race here, so the global init is not
  // repeated. A failed load is kept as well, and later calls return the same error without a
  // retry.
  static const Result<CurlLibrary> loaded = load_curl_library();
  return loaded;
}

}  // namespace lumenhold::foundation::internal
