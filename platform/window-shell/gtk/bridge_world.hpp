// The backend's half of the page bridge: a script in an isolated world of
// every frame that forwards the page's calls with facts the page cannot forge
// (its own frame's URL, whether it is the top frame).
#pragma once

#include <string_view>

namespace shell::gtk {

inline constexpr const char* BRIDGE_WORLD = "shell-bridge";
inline constexpr const char* BRIDGE_HANDLER = "shellIpc";

// Posts {url, top, body} to the handler and dispatches "__shell_ipc_reply"
// with the JSON text {"id","ok","value"}; the native side answers with the
// JSON text {"ok","value"}.
inline constexpr std::string_view BRIDGE_WORLD_SCRIPT = R"JS((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.shellIpc;
  if (!handler) return;
  var parse = JSON.parse, stringify = JSON.stringify;
  function reply(doc, id, ok, value) {
    doc.dispatchEvent(new CustomEvent('__shell_ipc_reply', {detail: stringify({id: id, ok: ok, value: value})}));
  }
  document.addEventListener('__shell_ipc', function (event) {
    var doc = document;
    var body = typeof event.detail === 'string' ? event.detail : '';
    var id = null;
    try {
      var message = parse(body);
      if (message && typeof message === 'object' && 'id' in message) id = message.id;
    } catch (e) {}
    handler.postMessage({url: String(location.href), top: window === window.top, body: body}).then(
      function (answer) {
        var r;
        try { r = parse(answer); } catch (e) { r = {ok: false, value: 'invalid answer'}; }
        reply(doc, id, r.ok === true, r.value === undefined ? null : r.value);
      },
      function (error) { reply(doc, id, false, String(error && error.message || error)); });
  }, true);

  // The keyboard focus comes in from another view: a mark at the start (or
  // the end) of the page holds it, so that the key that follows lands on the
  // page's first (last) stop; it goes once the focus leaves it. The page
  // sees neither the mark nor its focus.
  var marks = new WeakSet();
  ['focus', 'focusin', 'blur', 'focusout'].forEach(function (type) {
    window.addEventListener(type, function (event) {
      if (!marks.has(event.target)) return;
      event.stopImmediatePropagation();
      var mark = event.target;
      if (type === 'focusout') setTimeout(function () { mark.remove(); }, 0);
    }, true);
  });
  window.__shellFocusEdge = function (atStart) {
    var root = document.documentElement;
    if (!root) return;
    var mark = document.createElement('span');
    mark.tabIndex = -1;
    marks.add(mark);
    root.insertBefore(mark, atStart ? root.firstChild : null);
    mark.focus({preventScroll: true});
  };
})();)JS";

}  // namespace shell::gtk
