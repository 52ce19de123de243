// The messenger bridge script in a page with a fake messenger client. Argument: a file in the
// folder of the composed scripts.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { makePage, plain } = require('./page_harness.js');

const dir = path.dirname(process.argv[2]);
const script = (name) => fs.readFileSync(path.join(dir, name), 'utf8');

// A messenger client: peers, dialogs and messages in memory; every manager method async.
function fakeClient({ myId = 42, account = 1 } = {}) {
  const listeners = new Map();
  const client = {
    myId,
    peers: new Map(),
    dialogs: [],
    messages: new Map(),
    selfRecord: { id: myId },
    selfDelayMs: 0,
    selfProbe: async () => [{ id: myId }],
    loggedOut: 0,
    calls: [],
    history: new Map(),
  };
  const later = (page, ms, value) => new Promise((resolve) => page.window.setTimeout(() => resolve(value), ms));
  client.install = (page) => {
    const managers = {
      appPeersManager: {
        getPeer: async (id) => client.peers.get(Number(id)),
        isAnyGroup: async (id) => !!(client.peers.get(Number(id)) || {}).group,
        isBroadcast: async (id) => !!(client.peers.get(Number(id)) || {}).broadcast,
        isPeerMuted: async (id) => !!(client.peers.get(Number(id)) || {}).muted,
      },
      appMessagesManager: {
        fillConversations: async () => {},
        getDialogOnly: async (id) => client.dialogs.find((d) => d.peerId === Number(id)),
        getMessageByPeer: async (peerId, mid) => client.messages.get(`${peerId}:${mid}`),
        getHistory: async ({ peerId, offsetId, limit }) => {
          const ids = (client.history.get(Number(peerId)) || []).filter((id) => !offsetId || id < offsetId);
          return { history: ids.slice(0, limit) };
        },
      },
      dialogsStorage: {
        getFolderDialogs: async (folder) => client.dialogs.filter((d) => (d.folder_id || 0) === folder),
      },
      appUsersManager: {
        getSelf: () => (client.selfDelayMs ? later(page, client.selfDelayMs, client.selfRecord) : Promise.resolve(client.selfRecord)),
        getUser: async (id) => client.peers.get(Number(id)),
      },
      appDraftsManager: { getDraft: async () => undefined },
      apiManager: {
        invokeApi: async (method, params) => {
          client.calls.push(method);
          if (method === 'users.getUsers') return client.selfProbe(params);
          return true;
        },
        logOut: async () => {
          client.loggedOut += 1;
        },
      },
    };
    page.window.rootScope = {
      managers,
      account,
      getMyId: () => client.myId,
      addEventListener: (name, fn) => {
        if (!listeners.has(name)) listeners.set(name, []);
        listeners.get(name).push(fn);
      },
    };
  };
  client.dispatch = (name, payload) => (listeners.get(name) || []).forEach((fn) => fn(payload));
  client.addUserChat = (id, first, extra = {}) => {
    client.peers.set(id, { id, first_name: first, ...extra });
    client.dialogs.push({ peerId: id, unread_count: 0, ...(extra.dialog || {}) });
  };
  return client;
}

// A messenger page whose client is there from the start.
async function readyPage(options = {}) {
  const page = makePage();
  const client = fakeClient(options);
  const storage = { cleared: 0, clear() { this.cleared += 1; } };
  const deleted = [];
  page.window.localStorage = storage;
  page.window.indexedDB = { databases: async () => [{ name: 'tweb' }, { name: 'cache' }], deleteDatabase: (n) => deleted.push(n) };
  page.window.requestAnimationFrame = () => 1;
  page.window.cancelAnimationFrame = () => {};
  client.install(page);
  page.run(script('messenger.js'));
  await page.clock.advance(0);
  return { page, client, storage, deleted, events: (name) => page.channel('telegram').filter((m) => m.event === name) };
}

const request = (page, requestName, args = {}, ensureBridge = true) =>
  page.window.guardedRequest(Object.assign(page.run('({})'), { requestName, args, ensureBridge }));

test('in any tab but the messenger tab the script does nothing', async () => {
  const page = makePage();
  fakeClient().install(page);
  page.run(script('messenger_other.js'));
  await page.clock.advance(60000);
  assert.equal(page.window.guardedRequest, undefined);
  assert.deepEqual(page.posts, []);
});

test('the script waits for the client, attaches once and says ready', async () => {
  const page = makePage();
  page.window.requestAnimationFrame = () => 1;
  page.run(script('messenger.js'));
  await page.clock.advance(1200);
  assert.deepEqual(page.channel('telegram'), []);
  fakeClient().install(page);
  await page.clock.advance(500);
  assert.deepEqual(page.channel('telegram').map((m) => m.event), ['ready']);
  for (const name of ['guardedRequest', '__telegramChatProbeInstalled', '__rafStats']) {
    const d = Object.getOwnPropertyDescriptor(page.window, name);
    assert.deepEqual([d.writable, d.enumerable, d.configurable], [false, false, false], name);
  }
  assert.ok(page.elements.some((el) => el.id === '__messenger-sidebar-hide' && el.textContent.includes('#column-left')));
  page.run(script('messenger.js'));
  await page.clock.advance(1000);
  assert.equal(page.channel('telegram').length, 1);
  assert.ok(page.logs.some(([, t]) => t === '[INJECTION] Telegram injection was proceeded before'));
});

test('without the client the script gives up after 30 seconds', async () => {
  const page = makePage();
  page.run(script('messenger.js'));
  await page.clock.advance(31000);
  assert.ok(page.logs.some(([, t]) => t === '[INJECTION] Telegram injection timeout'));
  const timersLeft = page.clock.timers.size;
  await page.clock.advance(5000);
  assert.equal(page.clock.timers.size, timersLeft);
});

test('a request before the page is ready is retried ten times, then dropped', async () => {
  const page = makePage();
  page.run(script('messenger.js'));
  page.window.guardedRequest({ requestName: 'me', args: {}, ensureBridge: true });
  await page.clock.advance(1200);
  assert.ok(page.logs.some(([, t]) => t === '[INJECTION] request.me timed out while waiting for page readiness'));
  fakeClient().install(page);
  await page.clock.advance(1000);
  assert.deepEqual(page.channel('telegram').filter((m) => m.event === 'responseMe'), []);
});

test('"me" answers the account, or "unauthorized"', async () => {
  const { page, client, events } = await readyPage();
  request(page, 'me');
  await page.clock.advance(0);
  client.myId = 0;
  request(page, 'me');
  await page.clock.advance(0);
  assert.deepEqual(events('responseMe').map((m) => m.data), [{ userId: '42' }, 'unauthorized']);
});

test('"allChats" answers an empty list for no chats and "failed" when no chat could be built', async () => {
  const { page, client, events } = await readyPage();
  request(page, 'allChats');
  await page.clock.advance(0);
  client.dialogs.push({ peer: {} }, { peer: {} });
  request(page, 'allChats');
  await page.clock.advance(0);
  assert.deepEqual(events('responseAllChats').map((m) => m.data), [{ authId: '42', chats: [], failedPeerIds: [] }, 'failed']);
});

test('"allChats" builds chat records', async () => {
  const { page, client, events } = await readyPage();
  client.addUserChat(7, 'Ann', { last_name: 'Lee', status: { _: 'userStatusOnline' }, dialog: { unread_count: 2 } });
  client.peers.set(-100, { id: 100, title: 'Team', group: true });
  client.dialogs.push({ peerId: -100, unread_mentions_count: 1 });
  request(page, 'allChats');
  await page.clock.advance(0);
  const [answer] = events('responseAllChats').map((m) => m.data);
  assert.deepEqual(answer.chats.map((c) => [c.id, c.chatType, c.title, c.isOnline, c.isAnyUnread, c.unreadCount]), [
    ['7', 'user', 'Ann Lee', true, true, 2],
    ['-100', 'group', 'Team', false, true, 0],
  ]);
});

test('two openChat requests before the client is ready open only the second chat', async () => {
  const { page, client } = await readyPage({ myId: 0 });
  const opened = [];
  request(page, 'openChat', { peerId: 5 }, false);
  request(page, 'openChat', { peerId: 6 }, false);
  await page.clock.advance(300);
  page.window.appImManager = { setPeer: (o) => opened.push(o.peerId), addEventListener() {} };
  client.myId = 42;
  await page.clock.advance(300);
  assert.deepEqual(opened, [6]);
});

test('setTheme switches the client theme', async () => {
  const { page } = await readyPage();
  const themes = [];
  page.window.themeController = { switchTheme: async (t) => themes.push(t) };
  page.run('globalThis.guardedRequest({"requestName":"theme","args":{"theme":"night"},"ensureBridge":false})');
  await page.clock.advance(0);
  assert.deepEqual(themes, ['night']);
});

test('a reaction on someone else\'s message produces nothing; on an own message it reports and notifies', async () => {
  const { page, client, events } = await readyPage();
  client.addUserChat(7, 'Ann');
  const now = Math.floor(page.clock.now / 1000);
  const reaction = { pFlags: { unread: true }, peerId: 7, date: now + 5, reaction: { _: 'reactionEmoji', emoticon: '👍' } };
  client.dispatch('messages_reactions', [{ message: { mid: 10, peerId: 7, fromId: 7, pFlags: {}, reactions: { recent_reactions: [reaction] } } }]);
  await page.clock.advance(0);
  assert.deepEqual(page.channel('telegram').filter((m) => m.event !== 'ready'), []);
  client.dispatch('messages_reactions', [{ message: { mid: 11, peerId: 7, pFlags: { out: true }, reactions: { recent_reactions: [reaction] } } }]);
  await page.clock.advance(0);
  const key = `rx:42:7:11:7:emoji:👍:${now + 5}`;
  assert.deepEqual(events('updateUnreadReactions').map((m) => m.data), [
    { peerId: '7', authId: '42', messageId: 11, notificationKeys: [key] },
  ]);
  assert.deepEqual(events('updateNotification').map((m) => m.data), [
    { key, peerId: '7', authId: '42', kind: 'reaction', messageId: 11, notification: { emoji: '👍', sender: 'Ann' } },
  ]);
});

test('a new incoming message notifies once with its key; old, outgoing and muted ones do not', async () => {
  const { page, client, events } = await readyPage();
  client.addUserChat(7, 'Ann');
  client.addUserChat(8, 'Bob', { muted: true });
  const now = Math.floor(page.clock.now / 1000);
  const message = (mid, peerId, extra = {}) => ({ mid, peerId, fromId: peerId, date: now, message: 'hi', pFlags: { unread: true }, ...extra });
  client.dispatch('history_multiappend', message(1, 7));
  client.dispatch('history_multiappend', message(2, 7, { date: now - 60 }));
  client.dispatch('history_multiappend', message(3, 7, { pFlags: { unread: true, out: true } }));
  client.dispatch('history_multiappend', message(4, 8));
  client.dispatch('history_multiappend', message(5, 8, { pFlags: { unread: true, mentioned: true } }));
  await page.clock.advance(0);
  assert.deepEqual(events('updateNotification').map((m) => m.data.key), ['msg:42:7:1', 'msg:42:8:5']);
  assert.deepEqual(events('updateNotification')[0].data.notification, { displayBody: { text: 'hi' }, sender: 'Ann', isAction: false });
});

test('a cancelled notification of another account number is ignored', async () => {
  const { page, client, events } = await readyPage({ account: 1 });
  client.dispatch('notification_cancel', 'msg_2_7_10');
  client.dispatch('notification_cancel', 'msg_1_-7_11');
  await page.clock.advance(0);
  assert.deepEqual(events('updateNotificationsCancelled').map((m) => m.data), [{ peerId: '-7', authId: '42', messageIds: [11] }]);
});

test('agent history refuses a negative start and pages 200 messages with a cursor', async () => {
  const { page, client, events } = await readyPage();
  client.addUserChat(7, 'Ann');
  const ids = [];
  for (let id = 250; id >= 1; --id) {
    ids.push(id);
    client.messages.set(`7:${id}`, { mid: id, peerId: 7, fromId: 7, date: 1000 + id, message: `m${id}`, pFlags: {} });
  }
  client.history.set(7, ids);
  const chat = { chatId: '7', authId: '42', title: 'Ann' };
  request(page, 'agentChatMessages', { requestId: 'r1', chat, since: -1, cursor: null });
  request(page, 'agentChatMessages', { requestId: 'r2', chat, since: 0, cursor: null });
  request(page, 'agentChatMessages', { requestId: 'r4', chat: { ...chat, authId: '9' }, since: 0, cursor: null });
  request(page, 'agentChatMessages', { requestId: 'r5', chat, since: 0, cursor: '%%%' });
  await page.clock.advance(0);
  const answers = new Map(events('agentResponse').map((m) => [m.data.requestId, m.data]));
  assert.deepEqual(answers.get('r1'), { requestId: 'r1', status: 'error', data: null, error: 'Invalid Telegram history start time' });
  assert.equal(answers.get('r4').error, 'Chat is not available in the active context');
  assert.equal(answers.get('r5').error, 'Invalid Telegram pagination cursor');
  const first = answers.get('r2').data;
  assert.equal(first.messageCount, 200);
  assert.equal(first.hasMore, true);
  assert.equal(first.messages[0].id, 250);
  assert.equal(first.messages[0].date, new Date(1250 * 1000).toISOString());
  request(page, 'agentChatMessages', { requestId: 'r3', chat, since: 0, cursor: first.nextCursor });
  await page.clock.advance(0);
  const second = events('agentResponse').map((m) => m.data).find((d) => d.requestId === 'r3').data;
  assert.equal(second.messageCount, 50);
  assert.equal(second.hasMore, false);
  assert.equal(second.nextCursor, null);
  assert.equal(second.messages.at(-1).id, 1);
});

test('an agent request while signed out answers "Telegram is not authorized"', async () => {
  const { page, client, events } = await readyPage();
  client.myId = 0;
  request(page, 'agentListChats', { requestId: 'r', chats: [] });
  request(page, 'agentListChats', { chats: [] });
  await page.clock.advance(0);
  assert.deepEqual(events('agentResponse').map((m) => plain(m.data)), [
    { requestId: 'r', status: 'error', data: null, error: 'Telegram is not authorized' },
  ]);
});

test('a session the server rejects is wiped once and the reset is signalled 12 times, 700 ms apart', async () => {
  const page = makePage();
  const client = fakeClient();
  client.selfRecord = undefined;
  client.selfProbe = async () => {
    throw { type: 'AUTH_KEY_UNREGISTERED', code: 401 };
  };
  const storage = { cleared: 0, clear() { this.cleared += 1; } };
  const deleted = [];
  page.window.localStorage = storage;
  page.window.indexedDB = { databases: async () => [{ name: 'tweb' }], deleteDatabase: (n) => deleted.push(n) };
  client.install(page);
  page.run(script('messenger.js'));
  await page.clock.advance(0);
  const resets = () => page.posts.filter((p) => p.payload.event === 'updateReset').length;
  assert.equal(resets(), 1);
  await page.clock.advance(700 * 5);
  assert.equal(resets(), 6);
  await page.clock.advance(700 * 20);
  assert.equal(resets(), 12);
  assert.equal(storage.cleared, 1);
  assert.deepEqual(deleted, ['tweb']);
  assert.equal(client.loggedOut, 1);
  const events = page.channel('telegram').map((m) => m.event);
  assert.ok(events.indexOf('updateSignedOut') < events.indexOf('updateReset'));
});

test('a crash with a slow user record leaves a session the server accepts alone', async () => {
  const { page, client, storage, events } = await readyPage();
  client.selfDelayMs = 5000;
  page.fire('error', { message: "Cannot read properties of undefined (reading 'emoji_status')" });
  await page.clock.advance(10000);
  assert.equal(storage.cleared, 0);
  assert.deepEqual(events('updateReset'), []);
  assert.ok(client.calls.includes('users.getUsers'));
});

test('a crash whose self probe the server rejects wipes the session', async () => {
  const { page, client, storage, events } = await readyPage();
  client.selfDelayMs = 5000;
  client.selfProbe = async () => {
    throw { type: 'SESSION_REVOKED' };
  };
  page.fire('unhandledrejection', { reason: new Error('updateMyOnlineStatus failed') });
  await page.clock.advance(10000);
  assert.equal(storage.cleared, 1);
  assert.equal(events('updateReset').length, 12);
});

test('a crash of another kind is ignored', async () => {
  const { page, client, storage } = await readyPage();
  client.selfRecord = undefined;
  page.fire('error', { message: 'something else broke' });
  await page.clock.advance(10000);
  assert.equal(storage.cleared, 0);
});

test('connection changes are reported only when the state changes', async () => {
  const { page, client, events } = await readyPage();
  let status = { 'NET-2': { status: 0 } };
  page.window.rootScope.managers.rootScope = { getConnectionStatus: async () => status };
  page.window.rootScope.managers.apiManager.getBaseDcId = async () => 2;
  client.dispatch('connection_status_change', {});
  client.dispatch('connection_status_change', {});
  await page.clock.advance(0);
  status = { 'NET-2': { status: 1 } };
  client.dispatch('connection_status_change', {});
  await page.clock.advance(0);
  request(page, 'connection');
  await page.clock.advance(0);
  assert.deepEqual(events('updateConnection').map((m) => m.data.online), [true, false, false]);
});

test('hidden tabs get animation frames from the fallback timer', async () => {
  const { page } = await readyPage();
  const frames = [];
  page.window.requestAnimationFrame(() => frames.push('a'));
  const handle = page.window.requestAnimationFrame(() => frames.push('b'));
  page.window.cancelAnimationFrame(handle);
  await page.clock.advance(100);
  assert.deepEqual(frames, ['a']);
  assert.equal(page.window.__rafStats.fallback, 1);
});

test('service messages show the client\'s text of their action, never the bare action name', async () => {
  const { page, client, events } = await readyPage();
  client.addUserChat(7, 'Ann');
  client.peers.set(8, { id: 8, first_name: 'Bob' });
  client.peers.set(9, { id: 9, first_name: 'Cy' });
  // The client's formatter: the key with its arguments, so that both can be checked.
  page.window.I18n = { format: (key, plainText, args) => `${key}(${(args || []).map(String).join('|')})` };
  const now = Math.floor(page.clock.now / 1000);
  // [action, expected text, sent by the own account]
  const cases = [
    [{ _: 'messageActionSetChatTheme', emoticon: '🌸' }, 'ChatThemeChangedTo(Ann|🌸)'],
    [{ _: 'messageActionSetChatTheme', emoticon: '🌸' }, 'ChatThemeChangedYou(|🌸)', true],
    [{ _: 'messageActionSetChatTheme' }, 'ChatThemeDisabled(Ann|undefined)'],
    [{ _: 'messageActionSetChatTheme', emoticon: '' }, 'ChatThemeDisabledYou(|)', true],
    [{ _: 'messageActionTopicEdit', closed: true }, 'Chat.Service.Group.TopicEdited.Paused(Ann|undefined)'],
    [{ _: 'messageActionTopicEdit', closed: false }, 'Chat.Service.Group.TopicEdited.You.Resumed(|undefined)', true],
    [{ _: 'messageActionTopicEdit', title: 'News' }, 'Chat.Service.Group.TopicEdited.Title(Ann|News)'],
    [{ _: 'messageActionTopicEdit', title: 'News' }, 'Chat.Service.Group.TopicEdited.You.Title(|News)', true],
    [{ _: 'messageActionTopicEdit', icon_emoji_id: '5' }, 'TopicEdit'],
    [{ _: 'messageActionWebViewDataSent', text: 'Order' }, 'ActionBotWebViewData(Order)'],
    [{ _: 'messageActionGiveawayLaunch', stars: 500 }, 'BoostingStarsGiveawayJustStarted(500)'],
    [{ _: 'messageActionGiveawayLaunch' }, 'BoostingGiveawayJustStarted(Ann)'],
    [{ _: 'messageActionGiveawayResults', winners_count: 0, unclaimed_count: 3, pFlags: { stars: true } }, 'Giveaway.Results.NoWinners.Stars(3)'],
    [{ _: 'messageActionGiveawayResults', winners_count: 0, unclaimed_count: 2, pFlags: {} }, 'Giveaway.Results.NoWinners(2)'],
    [{ _: 'messageActionGiveawayResults', winners_count: 4, unclaimed_count: 1, pFlags: {} }, 'Giveaway.Results(4)'],
    [{ _: 'messageActionBoostApply', boosts: 2 }, 'UserBoostedGroup(Ann|2)'],
    [{ _: 'messageActionPaidMessagesRefunded', count: 1, stars: 25 }, 'PaidMessages.StarsRefundedShort(25)'],
    [{ _: 'messageActionNoForwardsToggle', new_value: true }, 'Chat.Service.NoForwardsToggle.Enabled(Ann)'],
    [{ _: 'messageActionNoForwardsToggle', new_value: false }, 'Chat.Service.NoForwardsToggle.You.Disabled()', true],
    [{ _: 'messageActionNoForwardsRequest', new_value: true }, 'Chat.Service.NoForwardsRequest.Enable(Ann)'],
    [{ _: 'messageActionNoForwardsRequest', new_value: false }, 'Chat.Service.NoForwardsRequest.You.Disable()', true],
    [{ _: 'messageActionNoForwardsRequest', pFlags: { expired: true }, new_value: true }, 'EnableSharingRequested.Expired(Ann)'],
    [{ _: 'messageActionPaymentSent', total_amount: 1500, currency: 'EUR' }, 'Chat.Service.PaymentSent1NoTitle(1500 EUR|Ann)'],
    [{ _: 'messageActionPaymentRefunded', total_amount: 700, currency: 'USD' }, 'Chat.Service.Refund(Ann|700)'],
    [{ _: 'messageActionSuggestBirthday' }, 'BirthdaySuggestIncoming(Ann)'],
    [{ _: 'messageActionSuggestBirthday' }, 'BirthdaySuggestOutgoing(Ann)', true],
    [{ _: 'messageActionBotAllowed', pFlags: { attach_menu: true }, domain: 'shop.example' }, 'ActionAttachMenuBotAllowed(shop.example)'],
    [{ _: 'messageActionBotAllowed', pFlags: { from_request: true }, app: { title: 'Quiz' } }, 'ActionBotAllowedRequest(Quiz)'],
    [{ _: 'messageActionBotAllowed', domain: 'site.example' }, 'Chat.Service.BotPermissionAllowed(site.example)'],
    [{ _: 'messageActionInviteToGroupCall', users: [8, 9] }, 'Chat.Service.VoiceChatInvitation(Ann|Bob, Cy)'],
    [{ _: 'messageActionChatEditTitle', title: 'Crew' }, 'ActionChangedTitle(Ann|Crew)'],
    [{ _: 'messageActionSomethingNew' }, 'SomethingNew'],
  ];
  cases.forEach(([action, , mine], mid) =>
    client.dispatch('message_edit', {
      message: { _: 'messageService', mid, peerId: 7, fromId: mine ? 42 : 7, date: now, action, pFlags: {} },
    }),
  );
  await page.clock.advance(0);
  const shown = events('updateNotificationEdited').map((m) => [m.data.messageId, m.data.notification.displayBody.text]);
  assert.deepEqual(shown, cases.map(([, text], mid) => [mid, text]));
});
