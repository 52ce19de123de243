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
chrome.tabs.onUpdated.addListener((tabId, change, tab) => {
  if (change.audible === undefined && change.mutedInfo === undefined) return;
  reportSound(tab);
});
// A tab that played or was muted before this worker first ran changed before the listener above
// existed, and is not told again while its sound stays: its state as it is now.
chrome.tabs.query({}).then((tabs) => {
  for (const tab of tabs) if (tab.audible || (tab.mutedInfo && tab.mutedInfo.muted)) reportSound(tab);
});

// A tab an extension opened (the program's own are created over the pipe and claimed there).
chrome.tabs.onCreated.addListener(async (tab) => {
  const target = await targetOfTab(tab.id);
  if (!target) return;
  const opener = tab.openerTabId !== undefined ? await targetOfTab(tab.openerTabId) : null;
  push({ kind: 'tab', target, opener, url: tab.pendingUrl || tab.url || '', active: !!tab.active });
});

// Site rules are kept by origin pattern in the profile's storage as well, since the engine has
// no per-pattern removal: a reset clears a type and sets the others again.
const RULES = 'rules';
// One rule change or reading at a time, in the order asked.
let chain = Promise.resolve();
const serial = (work) => (...args) => {
  const run = chain.then(() => work(...args));
  chain = run.catch(() => {});
  return run;
};
async function rules() {
  return (await chrome.storage.local.get(RULES))[RULES] || {};
}
async function apply(all, type) {
  await chrome.contentSettings[type].clear({ scope: 'regular' });
  for (const [pattern, types] of Object.entries(all))
    if (types[type]) await chrome.contentSettings[type].set({ primaryPattern: pattern, setting: types[type], scope: 'regular' });
}

self.merivane = {
  // The events since the last call; waits for one when there is none.
  next: () => (events.length ? Promise.resolve(events.splice(0)) : new Promise((wake) => { waiter = wake; })),
  extensions: async () => (await chrome.management.getAll()).filter((e) => e.id !== self_id),
  setEnabled: async (id, enabled) => {
    if (id === self_id) throw new Error('unknown extension');
    await chrome.management.setEnabled(id, enabled);
    return describe(await chrome.management.get(id));
  },
  contentTypes: () => Object.keys(chrome.contentSettings).filter((k) => chrome.contentSettings[k] && chrome.contentSettings[k].set),
  setSite: serial(async (pattern, type, setting) => {
    const all = await rules();
    all[pattern] = Object.assign(all[pattern] || {}, { [type]: setting });
    await chrome.storage.local.set({ [RULES]: all });
    await chrome.contentSettings[type].set({ primaryPattern: pattern, setting, scope: 'regular' });
    return true;
  }),
  // [{type, setting}] of the rules set for the pattern, each read back from the engine for `url`.
  site: serial(async (pattern, url) => {
    const mine = (await rules())[pattern] || {};
    const out = [];
    for (const type of Object.keys(mine)) {
      const read = await chrome.contentSettings[type].get({ primaryUrl: url });
      out.push({ type, setting: read.setting });
    }
    return out;
  }),
  clearSite: serial(async (pattern) => {
    const all = await rules();
    const types = Object.keys(all[pattern] || {});
    delete all[pattern];
    await chrome.storage.local.set({ [RULES]: all });
    for (const type of types) await apply(all, type);
    return types.length;
  }),
  mute: async (targetId, muted) => {
    const tabId = await tabOfTarget(targetId);
    if (tabId === null) return null;
    const tab = await chrome.tabs.update(tabId, { muted });
    return { audible: !!tab.audible, muted: !!(tab.mutedInfo && tab.mutedInfo.muted) };
  },
  audio: async (targetId) => {
    const tabId = await tabOfTarget(targetId);
    if (tabId === null) return null;
    const tab = await chrome.tabs.get(tabId);
    return { audible: !!tab.audible, muted: !!(tab.mutedInfo && tab.mutedInfo.muted) };
  },
};

// The rules go back to the engine each time the worker starts.
serial(async () => {
  const all = await rules();
  const types = new Set();
  for (const t of Object.values(all)) for (const type of Object.keys(t)) types.add(type);
  for (const type of types) await apply(all, type);
})();
