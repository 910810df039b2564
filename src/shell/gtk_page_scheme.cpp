// Our URI scheme in WebKit: every request answered from the App's assets.

#include "shell/gtk_page_scheme.h"

#include <utility>

#include "shell/app.h"

namespace ostrel::shell {

namespace {

// Every page of ours lives under this origin.
std::string origin_prefix() { return std::string(kScheme) + "://localhost/"; }

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const ServeAsset& serve = *static_cast<ServeAsset*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  Result<ServedAsset> asset = serve(path != nullptr ? path : "/");
  if (!asset) {
    GError* error = g_error_new_literal(g_quark_from_static_string("ostrel-asset"), 404, asset.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::string* bytes = new std::string(std::move(asset->bytes));
  GBytes* body = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                            [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, ServeAsset serve) {
  std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &on_scheme_request, new ServeAsset(std::move(serve)),
                                         [](gpointer data) { delete static_cast<ServeAsset*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

bool is_our_uri(const char* uri) {
  if (uri == nullptr) return false;
  std::string_view u(uri);
  std::string prefix = origin_prefix();
  return u.substr(0, prefix.size()) == prefix || u == std::string_view(prefix).substr(0, prefix.size() - 1);
}

std::string page_uri(std::string_view page) {
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  return origin_prefix() + std::string(page);
}

std::string our_uri_pattern() { return origin_prefix() + "*"; }

}  // namespace ostrel::shell
