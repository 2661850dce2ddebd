// The script the shell injects into the application's page before the page's own scripts.
// It defines the page's one entry to the native side, window.__QUILLMARSH__ (see
// docs/bridge.md):
//   invoke(name, args?) -> Promise: resolves with the command's parsed success value,
//                                   rejects with its error text (a string);
//   listen(event, handler) -> Promise<unlisten()>: handler receives {event, payload}.
// Commands travel as one JSON text through the "quillmarsh" script message handler, whose
// reply is a JSON envelope {"ok":true,"value":...} or {"ok":false,"error":"..."}. Events
// arrive as data: the shell calls the fixed function below with the event name and the
// payload's JSON text as arguments, never as script source built from them.
#pragma once

namespace quillmarsh::shell {

inline constexpr const char* kBridgeHandlerName = "quillmarsh";
inline constexpr const char* kEventEntryName = "__QUILLMARSH_EVENT__";

inline constexpr const char* kBridgeScript = R"js((() => {
  "use strict";
  if (window.__QUILLMARSH__) return;
  const channel = window.webkit.messageHandlers.quillmarsh;
  const listeners = new Map();

  const invoke = (name, args) => {
    let message;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      message = JSON.stringify({ cmd: String(name), bytes: true });
    } else {
      message = JSON.stringify({ cmd: String(name), args: args === undefined ? {} : args });
    }
    return channel.postMessage(message).then((reply) => {
      const answer = JSON.parse(reply);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  };

  const listen = (event, handler) => {
    const name = String(event);
    if (typeof handler !== "function") return Promise.reject("listen needs a handler function");
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    const entry = { handler };
    set.add(entry);
    return Promise.resolve(() => { set.delete(entry); });
  };

  const deliver = (name, payloadJson) => {
    const set = listeners.get(name);
    if (!set || set.size === 0) return;
    const payload = JSON.parse(payloadJson);
    for (const entry of Array.from(set)) {
      try {
        entry.handler({ event: name, payload });
      } catch (error) {
        console.error(error);
      }
    }
  };

  Object.defineProperty(window, "__QUILLMARSH_EVENT__", { value: deliver });
  Object.defineProperty(window, "__QUILLMARSH__", {
    value: Object.freeze({ invoke, listen }),
    enumerable: true,
  });
})();
)js";

}  // namespace quillmarsh::shell
