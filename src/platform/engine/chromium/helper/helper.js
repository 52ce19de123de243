// The program's helper, evaluated in over the DevTools pipe only: it registers no message
// listener, so no page or other extension can reach it.
'use strict';

const events = [];
let waiter = null;

function push(event) {
  events.push(event);
  if (waiter) {
    const wake = waiter;
    waiter = null;
    wake(events.splice(0));
  }
}

// The page target id of every tab id, and back.
async function targetOfTab(tabId) {
  const all = await chrome.debugger.getTargets();
  const found = all.find((t) => t.tabId === tabId);
  return found ? found.id : null;
}
async function tabOfTarget(targetId) {
  const all = await chrome.debugger.getTargets();
  const found = all.find((t) => t.id === targetId);
  return found && found.tabId !== undefined ? found.tabId : null;
}

const self_id = chrome.runtime.id;
const describe = (info) => info && info.id !== self_id ? info : null;
chrome.management.onInstalled.addListener((info) => describe(info) && push({ kind: 'installed', extension: info }));
chrome.management.onUninstalled.addListener((id) => id !== self_id && push({ kind: 'uninstalled', id }));
chrome.management.onEnabled.addListener((info) => describe(info) && push({ kind: 'enabled', extension: info }));
chrome.management.onDisabled.addListener((info) => describe(info) && push({ kind: 'disabled', extension: info }));

// A tab's sound, reported in the order its states were seen: a later report never carries an older one.
let sounds = Promise.resolve();
function reportSound(tab) {
  const state = { audible: !!tab.audible, muted: !!(tab.mutedInfo && tab.mutedInfo.muted) };
  sounds = sounds.then(async () => {
    const target = await targetOfTab(tab.id);
    if (target) push({ kind: 'audio', target, ...state });
  }).catch(() => {});
}
// The tabs that play or are muted, asked at most twice a second, and only while the program says a
// page of the profile may sound (it has a media player or a running audio context) or a tab was
// last seen audible: a listener of tab updates would wake this worker for every change of every tab
// (each title a page sets), and a poll that never stops costs every idle profile. Asked once at the
// start too, for a tab that played or was muted before this worker ran. A tab reported as sounding
// that is no longer among them is reported silent once.
const kSoundPollMs = 500;
let sounding = new Map(); // tab id -> "audible muted"
let soundArmed = false;
let soundTimer = null;
let soundAsking = false;
let soundLastAsked = -Infinity;
let soundQueries = 0;
function soundNext() {
  if (soundTimer !== null || soundAsking) return;
  soundTimer = setTimeout(watchSound, Math.max(0, soundLastAsked + kSoundPollMs - performance.now()));
}
async function watchSound() {
  soundTimer = null;
  soundAsking = true;
  soundLastAsked = performance.now();
  let audibleSeen = false;
  try {
    soundQueries += 2;
    const [audible, muted] = await Promise.all([chrome.tabs.query({ audible: true }), chrome.tabs.query({ muted: true })]);
    const now = new Map();
    for (const tab of audible.concat(muted)) now.set(tab.id, tab);
    const seen = new Map();
    for (const [id, tab] of now) {
      const key = `${!!tab.audible} ${!!(tab.mutedInfo && tab.mutedInfo.muted)}`;
      seen.set(id, key);
      if (sounding.get(id) !== key) reportSound(tab);
      if (tab.audible) audibleSeen = true;
    }
    for (const id of sounding.keys()) if (!seen.has(id)) reportSound({ id, audible: false, mutedInfo: { muted: false } });
    sounding = seen;
  } catch (e) {
    // A query refused (the browser ending) is asked again at the next turn, if there is one.
    audibleSeen = true;
  }
  soundAsking = false;
  if (soundArmed || audibleSeen) soundNext();
}
watchSound();

// A tab an extension opened (the program's own are created over the pipe and claimed there).
chrome.tabs.onCreated.addListener(async (tab) => {
  const target = await targetOfTab(tab.id);
  if (!target) return;
  const opener = tab.openerTabId !== undefined ? await targetOfTab(tab.openerTabId) : null;
  push({ kind: 'tab', target, opener, url: tab.pendingUrl || tab.url || '', active: !!tab.active });
});

self.merivane = {
  // The events since the last call; waits for one when there is none.
  next: () => (events.length ? Promise.resolve(events.splice(0)) : new Promise((wake) => { waiter = wake; })),
  extensions: async () => (await chrome.management.getAll()).filter((e) => e.id !== self_id),
  setEnabled: async (id, enabled) => {
    if (id === self_id) throw new Error('unknown extension');
    await chrome.management.setEnabled(id, enabled);
    return describe(await chrome.management.get(id));
  },
  mute: async (targetId, muted) => {
    const tabId = await tabOfTarget(targetId);
    if (tabId === null) return null;
    const tab = await chrome.tabs.update(tabId, { muted });
    return { audible: !!tab.audible, muted: !!(tab.mutedInfo && tab.mutedInfo.muted) };
  },
  // The program's word: a page of the profile may sound (true) or none may any more (false).
  sound: (armed) => {
    soundArmed = !!armed;
    if (soundArmed) soundNext();
    return soundArmed;
  },
  // Tab queries the sound watch made so far.
  soundQueries: () => soundQueries,
  audio: async (targetId) => {
    const tabId = await tabOfTarget(targetId);
    if (tabId === null) return null;
    const tab = await chrome.tabs.get(tabId);
    return { audible: !!tab.audible, muted: !!(tab.mutedInfo && tab.mutedInfo.muted) };
  },
};

// Site rules the helper once set through chrome.contentSettings would stand above the profile's own
// settings, as an extension's: they are cleared, once.
chrome.storage.local.get('rules').then(async (kept) => {
  if (!kept.rules) return;
  const types = new Set();
  for (const t of Object.values(kept.rules)) for (const type of Object.keys(t)) types.add(type);
  for (const type of types) if (chrome.contentSettings[type]) await chrome.contentSettings[type].clear({ scope: 'regular' });
  await chrome.storage.local.remove('rules');
}).catch(() => {});
