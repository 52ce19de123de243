#include "framework/page_bridge.hpp"

namespace merivane::framework {

std::string_view page_bridge_script() {
    static constexpr std::string_view script = R"JS((function () {
  if (window.__MERIVANE_IPC__) return;
  var key = '__merivane_window_token';
  var token = new URLSearchParams(location.search).get('token') || sessionStorage.getItem(key);
  if (!token) return;
  sessionStorage.setItem(key, token);
  var socket = new WebSocket('ws://' + location.host + '/ipc?token=' + encodeURIComponent(token));
  socket.binaryType = 'arraybuffer';
  var nextId = 0, pending = {}, outbox = [], listeners = {}, channels = {};
  socket.onopen = function () { outbox.splice(0).forEach(function (m) { socket.send(m); }); };
  socket.onmessage = function (e) {
    if (e.data instanceof ArrayBuffer) {
      // A binary reply: the call id (8 bytes, big-endian), then the body.
      var view = new DataView(e.data);
      var bid = view.getUint32(0) * 4294967296 + view.getUint32(4);
      var b = pending[bid];
      if (b) { delete pending[bid]; b.resolve(e.data.slice(8)); }
      return;
    }
    var m = JSON.parse(e.data);
    if ('event' in m) {
      (listeners[m.event] || []).slice().forEach(function (f) { f({ event: m.event, payload: m.payload }); });
    } else if ('channel' in m) {
      var c = channels[m.channel]; if (c) c(m.payload);
    } else if (m.id !== null && pending[m.id]) {
      var p = pending[m.id]; delete pending[m.id];
      if ('ok' in m) p.resolve(m.ok); else p.reject(m.err);
    } else if ('err' in m) {
      console.error('[ipc]', m.err);
    }
  };
  socket.onclose = function () {
    Object.keys(pending).forEach(function (id) { pending[id].reject('IPC connection closed'); });
    pending = {};
  };
  function send(text) { if (socket.readyState === 1) socket.send(text); else outbox.push(text); }
  window.__MERIVANE_IPC__ = {
    invoke: function (cmd, args) {
      return new Promise(function (resolve, reject) {
        var id = ++nextId;
        pending[id] = { resolve: resolve, reject: reject };
        send(JSON.stringify({ id: id, cmd: cmd, args: args === undefined ? {} : args }));
      });
    },
    listen: function (event, fn) {
      (listeners[event] = listeners[event] || []).push(fn);
      return function () { listeners[event] = (listeners[event] || []).filter(function (g) { return g !== fn; }); };
    },
    channel: function (fn) { var id = ++nextId; channels[id] = fn; return id; }
  };
})();)JS";
    return script;
}

} // namespace merivane::framework
