// The "qrv" scheme handler; see scheme.h.
#include "platform/shell/scheme.h"

#include <memory>
#include <string>
#include <vector>

#include <libsoup/soup.h>

#include "platform/assets/responder.h"
#include "platform/shell/origin.h"

namespace corvane::platform::shell {
namespace {

// Ends the request with a not-found error carrying `message`. The error is only lent to WebKit, so
// it is freed here after the call.
void fail(WebKitURISchemeRequest* request, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Finishes the request exactly once on each path: through fail() for a foreign URI or an absent
// table, else with the responder's answer. `data` is the table given to register_app_scheme().
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* assets = static_cast<const assets::AssetTable*>(data);
  const char* raw_uri = webkit_uri_scheme_request_get_uri(request);
  // A null URI becomes "", which is_app_uri() refuses, so it ends in the first failure.
  const std::string uri = raw_uri != nullptr ? raw_uri : "";
  if (!is_app_uri(uri)) {
    fail(request, "the qrv scheme serves only " + std::string(kAppOrigin));
    return;
  }
  if (assets == nullptr) {
    fail(request, "no front-end files are built into this program");
    return;
  }

  assets::AssetResponse answer = assets::respond(*assets, kAppOrigin, uri);
  // The body moves to the heap because WebKit can still be reading the stream after this handler
  // returns. The GBytes borrows the vector's storage without copying, and its free function
  // deletes the vector with the last reference.
  auto* body = new std::vector<std::uint8_t>(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer owned) { delete static_cast<std::vector<std::uint8_t>*>(owned); },
      body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  if (!answer.content_type.empty())
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers

  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only our own references; the request keeps the response, which keeps the stream and
  // through it the bytes.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

// The const_cast only fits the table into a gpointer; the handler casts it back to const. No
// destroy notify is given, so the table stays the caller's.
void register_app_scheme(WebKitWebContext* context, const assets::AssetTable* assets) {
  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request,
                                         const_cast<assets::AssetTable*>(assets), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace corvane::platform::shell
