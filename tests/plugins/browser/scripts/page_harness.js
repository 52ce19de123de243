// A page for the page scripts: a `vm` context with a window, a document, fake timers and a fake
// clock, and the native hook recording every bridge post.
'use strict';
const vm = require('node:vm');

class FakeClock {
  constructor() {
    this.now = 1700000000000;
    this.timers = new Map();
    this.nextId = 1;
  }
  setTimeout(fn, ms = 0) {
    const id = this.nextId++;
    this.timers.set(id, { at: this.now + Math.max(0, ms), fn });
    return id;
  }
  clearTimeout(id) {
    this.timers.delete(id);
  }
  // Runs every timer due within `ms`, in time order, settling promises between them.
  async advance(ms) {
    const end = this.now + ms;
    for (;;) {
      await settle();
      let next = null;
      for (const [id, t] of this.timers) if (t.at <= end && (!next || t.at < next[1].at || (t.at === next[1].at && id < next[0]))) next = [id, t];
      if (!next) break;
      this.timers.delete(next[0]);
      this.now = next[1].at;
      next[1].fn();
    }
    this.now = end;
    await settle();
  }
}

async function settle() {
  for (let i = 0; i < 50; ++i) await new Promise((resolve) => setImmediate(resolve));
}

// Objects made inside the page, as plain objects of this realm (for deep comparisons).
const plain = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

function makePage({ main = true, readyState = 'complete', hook = true } = {}) {
  const clock = new FakeClock();
  const posts = [];
  const logs = [];
  const listeners = new Map();
  const scrolls = [];
  const elements = [];
  const docListeners = new Map();
  const console = {
    log: (...a) => logs.push(['log', a.map(String).join(' ')]),
    warn: (...a) => logs.push(['warn', a.map(String).join(' ')]),
    error: (...a) => logs.push(['error', a.map(String).join(' ')]),
  };
  const document = {
    readyState,
    documentElement: { scrollLeft: 0, scrollTop: 0, appendChild: (el) => elements.push(el) },
    head: { appendChild: (el) => elements.push(el) },
    getElementById: (id) => elements.find((el) => el.id === id) || null,
    createElement: (tag) => ({ tag, id: '', textContent: '' }),
    addEventListener: (name, fn, options) => docListeners.set(name, { fn, options }),
  };
  class FakeDate extends Date {
    constructor(...args) {
      super(...(args.length ? args : [clock.now]));
    }
    static now() {
      return clock.now;
    }
  }
  const sandbox = {
    console,
    document,
    Date: FakeDate,
    setTimeout: (fn, ms) => clock.setTimeout(fn, ms),
    clearTimeout: (id) => clock.clearTimeout(id),
    performance: { now: () => clock.now },
    btoa: (s) => Buffer.from(s, 'latin1').toString('base64'),
    atob: (s) => {
      if (!/^[A-Za-z0-9+/=]*$/.test(s)) throw new Error('InvalidCharacterError');
      return Buffer.from(s, 'base64').toString('latin1');
    },
    scrollX: 0,
    scrollY: 0,
    addEventListener: (name, fn, options) => {
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push({ fn, options });
    },
    scrollTo: (options) => scrolls.push(options),
  };
  if (hook) sandbox.__merivanePagePost = (text) => posts.push(JSON.parse(text));
  const context = vm.createContext(sandbox);
  const window = vm.runInContext('globalThis', context);
  window.window = window;
  window.top = main ? window : {};
  return {
    clock,
    posts,
    logs,
    get scrolls() {
      return plain(scrolls);
    },
    elements,
    docListeners,
    window,
    context,
    run: (code) => vm.runInContext(code, context),
    fire: (name, event = {}) => (listeners.get(name) || []).forEach((l) => l.fn(event)),
    listenerOptions: (name) => (listeners.get(name) || []).map((l) => plain(l.options)),
    channel: (name) => posts.filter((p) => p.channel === name).map((p) => plain(p.payload)),
  };
}

module.exports = { makePage, settle, plain };
