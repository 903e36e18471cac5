#include "shell/shell.hpp"

namespace tarvo::shell {

// Requests travel as JSON text and answers come back as JSON text: WebKit does not keep object
// key order across the bridge, and records are ordered.
std::string_view bridge_script()
{
    return R"JS((() => {
  if (window.__TARVO_IPC__) return;
  const channel = window.webkit.messageHandlers.tarvo;
  const listeners = new Map();
  async function call(cmd, args) {
    const reply = await channel.postMessage(JSON.stringify({ cmd, args: args ?? {} }));
    const answer = JSON.parse(reply);
    if (answer.ok !== undefined || Object.prototype.hasOwnProperty.call(answer, 'ok')) return answer.ok;
    throw answer.err;
  }
  window.__TARVO_IPC__ = Object.freeze({
    invoke: (cmd, args) => call(cmd, args),
    async listen(event, handler) {
      const id = await call('plugin:event|listen', { event });
      listeners.set(id, { event, handler });
      return async () => {
        if (!listeners.delete(id)) return;
        await call('plugin:event|unlisten', { event, eventId: id });
      };
    },
    __emit(event, payloadText) {
      const payload = JSON.parse(payloadText);
      for (const [id, entry] of Array.from(listeners.entries())) {
        if (entry.event !== event) continue;
        try { entry.handler({ event, id, payload }); } catch (error) { console.error(error); }
      }
    },
  });
})();)JS";
}

} // namespace tarvo::shell
