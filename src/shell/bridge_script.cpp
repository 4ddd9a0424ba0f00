#include "shell/bridge_script.h"

#include <string>

namespace qv::shell {

namespace {

// The script is one closure; it is kept here in parts, one for each thing it
// sets up, and joined once.

// The closure's start and the state its parts share: a raw answer's bytes
// wait in `raws` for whichever comes first, them or the call's reply.
constexpr std::string_view kBridgeCallState = R"JS((() => {
  "use strict";
  if (window.qv) return;
  const handler = window.webkit.messageHandlers.qv;
  const listeners = new Map();
  const channels = new Map();
  const raws = new Map();
  let nextChannel = 1;

  const post = (message) => handler.postMessage(JSON.stringify(message));
  const quiet = (promise) => promise.catch(() => {});

  // Buffers of raw answers that the page is done with, the latest of each
  // size: a raw answer of a size kept is read into one (__qvNative.spare)
  // rather than into a new buffer, whose memory the script engine zeroes
  // page by page as it allocates it (10-35 ms for one page image of a few
  // MB, on the page's thread, between the image's arrival and its drawing).
  const spares = new Map();
  const SPARE_SIZES = 3;
  const SPARE_BYTES = 24 << 20;

  function recycle(buffer) {
    if (!(buffer instanceof ArrayBuffer) || buffer.byteLength === 0 || buffer.byteLength > SPARE_BYTES) return;
    spares.delete(buffer.byteLength);
    spares.set(buffer.byteLength, buffer);
    let total = 0;
    for (const kept of spares.values()) total += kept.byteLength;
    for (const [size, kept] of spares) {
      if (spares.size <= SPARE_SIZES && total <= SPARE_BYTES) break;
      spares.delete(size);
      total -= kept.byteLength;
    }
  }

  function takeRaw(id) {
    const entry = raws.get(id);
    if (entry && "bytes" in entry) {
      raws.delete(id);
      return Promise.resolve(entry.bytes);
    }
    return new Promise((resolve) => raws.set(id, { resolve }));
  }

)JS";

// A call: its reply, or for a raw answer, the bytes that come apart.
constexpr std::string_view kBridgeInvoke = R"JS(  async function invoke(cmd, args) {
    const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const message = bytes ? { cmd: String(cmd), bytes: true } : { cmd: String(cmd), args: args ?? {} };
    const reply = JSON.parse(await post(message));
    if ("ok" in reply) return reply.ok;
    if ("raw" in reply) {
      if (reply.url) return (await fetch(reply.url)).arrayBuffer();
      return takeRaw(reply.raw);
    }
    throw reply.err;
  }

)JS";

// A listener: the shell hears of the first and the last of an event's name,
// so that it sends only the events somebody listens to.
constexpr std::string_view kBridgeListen = R"JS(  function listen(event, fn) {
    const name = String(event);
    let set = listeners.get(name);
    if (!set) {
      set = new Set();
      listeners.set(name, set);
      quiet(post({ cmd: "plugin:event|listen", args: { event: name } }));
    }
    const entry = { fn };
    set.add(entry);
    return () => {
      if (!set.delete(entry) || set.size > 0 || listeners.get(name) !== set) return;
      listeners.delete(name);
      quiet(post({ cmd: "plugin:event|unlisten", args: { event: name } }));
    };
  }

)JS";

// A channel travels to the shell as its id, which its messages come back with.
constexpr std::string_view kBridgeChannel = R"JS(  function channel(fn) {
    const id = nextChannel++;
    channels.set(id, fn);
    return Object.freeze({
      id,
      toJSON: () => "__QV_CHANNEL__:" + id,
      close() {
        if (channels.delete(id)) quiet(post({ cmd: "plugin:__channel__|close", args: { id } }));
      },
    });
  }

)JS";

// The entry the shell calls into, frozen so that the page's own scripts
// cannot replace it, and window.qv itself.
constexpr std::string_view kBridgeNativeEntry = R"JS(  const deliver = (fn, payload) => {
    try {
      fn(payload);
    } catch (error) {
      console.error(error);
    }
  };

  Object.defineProperty(window, "__qvNative", {
    value: Object.freeze({
      event(name, payload) {
        const set = listeners.get(name);
        if (set) for (const entry of [...set]) deliver(entry.fn, payload);
      },
      channel(id, payload) {
        const fn = channels.get(id);
        if (fn) deliver(fn, payload);
      },
      spare(size) {
        const buffer = spares.get(size);
        if (!buffer) return null;
        spares.delete(size);
        return buffer;
      },
      raw(id, bytes) {
        const entry = raws.get(id);
        if (entry && entry.resolve) {
          raws.delete(id);
          entry.resolve(bytes);
        } else {
          raws.set(id, { bytes });
        }
      },
    }),
  });
  Object.defineProperty(window, "qv", { value: Object.freeze({ invoke, listen, channel, recycle }), enumerable: true });

)JS";

// The keys given to the page are counted, then the closure ends.
constexpr std::string_view kBridgeKeyCount = R"JS(  // Every key the page is given (pressed and let go) is counted to the
  // shell, which holds a click back until the keys typed before it are in
  // (shell/input_order.h). First of all listeners, so that none stops it.
  const keys = window.webkit.messageHandlers.qvKeys;
  if (keys) {
    let given = 0;
    const count = (e) => {
      if (e.isTrusted) keys.postMessage(++given);
    };
    window.addEventListener("keydown", count, true);
    window.addEventListener("keyup", count, true);
  }
})();
)JS";

}  // namespace

// Calls travel as JSON text through the "qv" script-message handler and are
// answered with a JSON envelope: {"ok": value}, {"err": value} or
// {"raw": id}. A raw answer's bytes arrive separately, as an ArrayBuffer
// handed in by the web process extension (or, without it, fetched once from
// the "url" of the envelope); a buffer the page hands back (recycle) may be
// filled again with a later answer of its size. Events and channel messages
// are delivered by the shell calling into window.__qvNative.
std::string_view bridge_script() {
  static const std::string script = [] {
    std::string joined;
    for (std::string_view part : {kBridgeCallState, kBridgeInvoke, kBridgeListen, kBridgeChannel, kBridgeNativeEntry,
                                  kBridgeKeyCount}) {
      joined += part;
    }
    return joined;
  }();
  return script;
}

}  // namespace qv::shell
