// Web profiles of the GTK backend (one engine context per data folder) and
// the embedded-page scheme each profile serves from the host.
#include <cerrno>

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "platform/os/files.hpp"
#include "platform/window-shell/embedded_origin.hpp"
#include "platform/window-shell/gtk/gtk_backend_impl.hpp"
#include "platform/window-shell/gtk/gtk_engine_limits.hpp"

namespace shell::gtk {

// The folder's path text is the key, so a second call with the same text returns the context made
// by the first, and no folder at all gives the empty key. Two spellings of one folder, such as
// "/a/b" and "/a/./b", count as two keys. A failure stores nothing, so a later call tries again.
os::Result<WebKitWebContext*> GtkBackend::profile_for(const std::optional<std::filesystem::path>& dir) {
  std::string key = dir ? dir->string() : std::string();
  auto it = profiles_.find(key);
  if (it != profiles_.end()) return it->second.context;

  std::string data_dir, cache_dir;
  if (dir) {
    data_dir = dir->string();
    cache_dir = (*dir / "cache").string();
  } else {
    data_dir = std::string(g_get_user_data_dir()) + "/" + identifier_ + "/webview";
    cache_dir = std::string(g_get_user_cache_dir()) + "/" + identifier_ + "/webview";
  }
  // Succeeds when the folder exists already; mode 0700 applies only to folders created here.
  if (g_mkdir_with_parents(data_dir.c_str(), 0700) != 0)
    return os::fail("cannot create the web profile folder " + data_dir + ": " + os::error_text(errno));
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  std::string cookies = data_dir + "/cookies.sqlite";
  // Without a storage file the engine keeps cookies in memory only, and they would end with the
  // process.
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                               cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  // The context holds its own reference to the data manager.
  g_object_unref(data);
  return keep_profile(key, context);
}

// One shared profile in memory only; its key can't be a folder's name.
os::Result<WebKitWebContext*> GtkBackend::ephemeral_profile() {
  // One NUL character, so its length of 1 also sets it apart from the empty key of the default
  // folder.
  const std::string key(1, '\0');
  auto it = profiles_.find(key);
  if (it != profiles_.end()) return it->second.context;
  return keep_profile(key, webkit_web_context_new_ephemeral());
}

// Takes over the caller's reference to the context. Both kinds of profile pass through here, so
// the scheme and the download refusal are in place before a web view can use the context.
WebKitWebContext* GtkBackend::keep_profile(const std::string& key, WebKitWebContext* context) {
  std::string scheme(EMBEDDED_SCHEME);
  // The handler gets a bare pointer to this backend, which must outlive every request the context
  // can still make.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &on_embedded_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  gtk::refuse_downloads(context);
  profiles_[key] = Profile{context};
  return context;
}

void GtkBackend::on_embedded_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  EmbeddedResponse answer = self->host_->on_embedded_request(uri ? uri : "");
  // The body moves to the heap because the engine may read the stream after this function returns;
  // the bytes point into the string without a copy and delete it with their last reference.
  auto* body = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             +[](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
  g_bytes_unref(bytes);
  webkit_uri_scheme_response_set_status(response, guint(answer.status), nullptr);
  if (!answer.mime.empty()) webkit_uri_scheme_response_set_content_type(response, answer.mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Appending keeps repeated names as separate headers, where replacing would keep only the last.
  for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace shell::gtk
