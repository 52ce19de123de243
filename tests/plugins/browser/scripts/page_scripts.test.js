// The prelude, the scroll probe and the scroll restore as the program composes them. Arguments:
// the folder of the composed scripts and the tab id of "scroll.js".
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { makePage, plain } = require('./page_harness.js');

const dir = path.dirname(process.argv[2]);
const script = (name) => fs.readFileSync(path.join(dir, name), 'utf8');
const scrollTabId = fs.readFileSync(path.join(dir, 'scroll_tab_id.txt'), 'utf8');

test('the bridge is a frozen, fixed global that posts JSON envelopes', () => {
  const page = makePage();
  page.run(script('scroll.js'));
  const bridge = page.window.__cefPageBridge;
  assert.equal(typeof bridge, 'object');
  assert.ok(Object.isFrozen(bridge));
  const d = Object.getOwnPropertyDescriptor(page.window, '__cefPageBridge');
  assert.deepEqual([d.configurable, d.enumerable, d.writable], [false, false, false]);
  page.run('window.__cefPageBridge = null; delete window.__cefPageBridge;');
  assert.equal(page.window.__cefPageBridge, bridge);
  bridge.send('scroll.position', { x: 1, y: 2 });
  assert.deepEqual(plain(page.posts.at(-1)), { channel: 'scroll.position', payload: { x: 1, y: 2 } });
});

test('a page cannot swap the native hook after the prelude ran', () => {
  const page = makePage();
  page.run(script('scroll.js'));
  const stolen = [];
  page.run('globalThis.__merivanePagePost = (t) => globalThis.__stolen.push(t);');
  page.window.__stolen = stolen;
  page.window.__cefPageBridge.send('telegram', 1);
  assert.equal(stolen.length, 0);
  assert.equal(page.posts.length, 1);
});

test('the tab id survives quotes, backslashes and line separators', () => {
  const page = makePage();
  page.run(script('scroll.js'));
  assert.equal(page.window.__merivaneTabId, scrollTabId);
});

test('a failing hook is written to the console, never thrown', () => {
  const page = makePage({ hook: false });
  page.run(script('scroll.js'));
  page.window.__cefPageBridge.send('x', 1);
  assert.ok(page.logs.some(([level, text]) => level === 'error' && text.startsWith('__cefPageBridge.send failed: ')));
});

test('a second prelude keeps the first bridge', () => {
  const page = makePage();
  page.run(script('scroll.js'));
  const first = page.window.__cefPageBridge;
  page.run(script('scroll.js'));
  assert.equal(page.window.__cefPageBridge, first);
});

test('scripts run only in the main frame; the bridge exists in every frame', () => {
  const page = makePage({ main: false });
  page.run(script('scroll.js'));
  assert.equal(typeof page.window.__cefPageBridge, 'object');
  assert.equal(page.window.__cefScrollProbeInstalled, undefined);
  const crossOrigin = makePage();
  Object.defineProperty(crossOrigin.window, 'top', { get() { throw new Error('cross-origin'); } });
  crossOrigin.run(script('scroll.js'));
  assert.equal(crossOrigin.window.__cefScrollProbeInstalled, undefined);
});

test('an empty script list gives the bridge and nothing else', () => {
  const page = makePage();
  page.run(script('empty.js'));
  assert.equal(typeof page.window.__cefPageBridge, 'object');
  assert.equal(page.window.__cefScrollProbeInstalled, undefined);
});

test('the scroll probe sends the first move, then every 100 pixels, and the exact end', () => {
  const page = makePage();
  page.run(script('scroll.js'));
  assert.deepEqual(page.listenerOptions('scroll'), [{ passive: true }]);
  assert.deepEqual(page.listenerOptions('scrollend'), [{ passive: true }]);
  const scrollTo = (x, y, name = 'scroll') => {
    page.window.scrollX = x;
    page.window.scrollY = y;
    page.fire(name);
  };
  scrollTo(0, 10);
  scrollTo(0, 109);
  scrollTo(99, 109);
  assert.deepEqual(page.channel('scroll.position'), [{ x: 0, y: 10 }]);
  scrollTo(0, 110);
  assert.deepEqual(page.channel('scroll.position').at(-1), { x: 0, y: 110 });
  scrollTo(0, 150, 'scrollend');
  assert.deepEqual(page.channel('scroll.position').at(-1), { x: 0, y: 150 });
  assert.equal(page.channel('scroll.position').length, 3);
});

test('the scroll probe falls back to the document element, then to 0', () => {
  const page = makePage();
  page.run(script('scroll.js'));
  page.window.scrollX = undefined;
  page.window.scrollY = null;
  page.window.document.documentElement.scrollLeft = 7;
  page.window.document.documentElement.scrollTop = undefined;
  page.fire('scrollend');
  assert.deepEqual(page.channel('scroll.position'), [{ x: 7, y: 0 }]);
});

test('the scroll probe installs once per window, fixed', () => {
  const page = makePage();
  page.run(script('scroll.js'));
  page.run(script('scroll.js'));
  assert.equal(page.listenerOptions('scroll').length, 1);
  const d = Object.getOwnPropertyDescriptor(page.window, '__cefScrollProbeInstalled');
  assert.deepEqual([d.value, d.configurable, d.enumerable, d.writable], [true, false, false, false]);
});

test('scroll restore scrolls at once when the document is there, else on DOMContentLoaded', () => {
  const ready = makePage({ readyState: 'interactive' });
  ready.run(script('restore.js'));
  assert.deepEqual(ready.scrolls, [{ top: 1500, left: 20, behavior: 'instant' }]);
  const loading = makePage({ readyState: 'loading' });
  loading.run(script('restore.js'));
  assert.deepEqual(loading.scrolls, []);
  const listener = loading.docListeners.get('DOMContentLoaded');
  assert.deepEqual(plain(listener.options), { once: false });
  listener.fn();
  assert.deepEqual(loading.scrolls, [{ top: 1500, left: 20, behavior: 'instant' }]);
});
