// The page's own scheme, lumenhold-app://main: the asset table's answer
// with its content security policy, for the program's view only; the page's
// entry module is answered with the bundle of its modules.
#include "shell/gtk/internal/main_window.h"
#include "shell/gtk/window_host.h"

#include <optional>
#include <string_view>

namespace lumenhold::shell::gtk {

namespace {

// The page's entry module, and the build's bundle of it and all it imports.
constexpr std::string_view kPageEntry = "/main.js";
constexpr std::string_view kPageBundle = "/main.bundle.js";

}  // namespace

void answer_page_scheme(WebKitURISchemeRequest* request, const AssetTable& assets,
                        WebKitWebView* own_view) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !is_page_origin(uri) || webkit_uri_scheme_request_get_web_view(request) != own_view) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "refused");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  const PolicyOrigins origins{kPageOrigin, kPageOrigin};
  // The page's modules come as one script: each request costs the window and
  // the web process more than the script it brings.
  std::optional<AssetResponse> answer;
  if (path && std::string_view(path) == kPageEntry) answer = assets.answer(kPageBundle, origins);
  if (!answer) answer = assets.answer(path && *path ? path : "/", origins);
  if (!answer) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const auto size = static_cast<gint64>(answer->body.size());
  GBytes* bytes = g_bytes_new(answer->body.data(), answer->body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_content_type(response, answer->content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (answer->content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                answer->content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace lumenhold::shell::gtk
