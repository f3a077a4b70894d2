// The engine's own actions for a page that the shell refuses or narrows. The
// program never saves a file for a page, prints one or grants it a
// permission; its navigation hooks decide every load, so no menu item may
// load anything past them.
#include "platform/window-shell/gtk/gtk_engine_limits.hpp"

#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <libsoup/soup.h>

namespace shell::gtk {
namespace {

// What editing text needs; none of these loads or saves anything. "Learn
// spelling" is left out: it writes the user's word list.
bool is_editing_item(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
      return true;
    default:
      return false;
  }
}

// Keeps the editing items, with a separator only between two groups of them.
gboolean on_document_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  std::vector<WebKitContextMenuItem*> items;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next)
    items.push_back(WEBKIT_CONTEXT_MENU_ITEM(l->data));
  bool after_item = false;
  WebKitContextMenuItem* separator = nullptr;  // held back until an item follows
  for (WebKitContextMenuItem* item : items) {
    if (webkit_context_menu_item_is_separator(item)) {
      if (!after_item || separator) {
        webkit_context_menu_remove(menu, item);
      } else {
        separator = item;
      }
      continue;
    }
    if (is_editing_item(webkit_context_menu_item_get_stock_action(item))) {
      after_item = true;
      separator = nullptr;
    } else {
      webkit_context_menu_remove(menu, item);
    }
  }
  if (separator) webkit_context_menu_remove(menu, separator);
  // Nothing left: no menu at all rather than an empty one.
  return webkit_context_menu_get_n_items(menu) == 0;
}

gboolean on_interface_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;
}

gboolean on_print(WebKitWebView*, WebKitPrintOperation*, gpointer) { return TRUE; }

// No page of the program's needs a permission, and the engine would grant
// some (a pointer lock after any click) if nobody answered.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

gboolean on_decide_destination(WebKitDownload* download, gchar*, gpointer) {
  webkit_download_cancel(download);
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  // Should the cancel not stop it at once, it still gets no file.
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  webkit_download_cancel(download);
}

}  // namespace

void limit_web_view(WebKitWebView* view, bool app_interface) {
  g_signal_connect(view, "print", G_CALLBACK(on_print), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(app_interface ? on_interface_menu : on_document_menu), nullptr);
  // Without a drop target nothing dropped reaches the page or loads.
  if (app_interface) gtk_drag_dest_unset(GTK_WIDGET(view));
}

void refuse_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

bool is_download_response(WebKitResponsePolicyDecision* decision) {
  if (!webkit_response_policy_decision_is_mime_type_supported(decision)) return true;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* disposition = headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
  if (!disposition) return false;
  // The disposition type as the engine reads it: up to the first ';'.
  std::string_view type(disposition);
  type = type.substr(0, type.find(';'));
  while (!type.empty() && g_ascii_isspace(type.front())) type.remove_prefix(1);
  while (!type.empty() && g_ascii_isspace(type.back())) type.remove_suffix(1);
  return type.size() == 10 && g_ascii_strncasecmp(type.data(), "attachment", 10) == 0;
}

}  // namespace shell::gtk
