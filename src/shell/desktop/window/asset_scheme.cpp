#include "shell/desktop/window/asset_scheme.h"

#include <string>

#include "shell/desktop/window/app_page.h"
#include "shell/web_host/asset_response.h"

namespace corvane::desktop {
namespace {

struct SchemeData {
  std::string policy;
};

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* scheme = static_cast<const SchemeData*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto answer = web_host::answer_asset_request(web_host::embedded_assets(), path ? path : "/",
                                               scheme->policy);
  if (answer.status != 200) {
    GError* error = g_error_new_literal(
        G_IO_ERROR, answer.status == 404 ? G_IO_ERROR_NOT_FOUND : G_IO_ERROR_FAILED,
        answer.body.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* text = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      text->data(), text->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, text);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    if (name == "Content-Type")
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, std::string content_security_policy) {
  const std::string scheme(kAppScheme);
  auto* data = new SchemeData{std::move(content_security_policy)};
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, data,
                                         [](gpointer p) { delete static_cast<SchemeData*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace corvane::desktop
