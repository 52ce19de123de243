(() => {
  if (globalThis.__merivaneTabId !== 'telegram') return;
  console.log('[INJECTION] start trying telegram injection');
  if (globalThis.__telegramChatProbeInstalled) {
    console.log('[INJECTION] Telegram injection was proceeded before');
    return;
  }

  const TIMING = { rootScopePollMs: 500, rootScopeMaxWaitMs: 30000, updateDebounceMs: 300 };
  const AGENT_PAGE_SIZE = 200;
  const NOTIFICATION_CUTOFF_SLACK_SEC = 2;
  const CONNECTION_STATUS_CONNECTED = 0;
  const CONNECTION_STATUS_TIMEOUT_MS = 2000;
  const SELF_PROBE_TIMEOUT_MS = 8000;
  const RESET_SIGNAL_ATTEMPTS = 12;
  const RESET_SIGNAL_INTERVAL_MS = 700;
  const LOGOUT_TIMEOUT_MS = 4000;
  const OPEN_CHAT_POLL_MS = 100;
  const OPEN_CHAT_MAX_WAIT_MS = 15000;
  const REQUEST_MAX_ATTEMPTS = 10;
  const REQUEST_RETRY_DELAY_MS = 100;
  const RAF_FALLBACK_MS = 100;
  const APP_IM_POLL_MS = 100;
  const CRASH_USER_WAIT_MS = 1500;
  const MENTIONS_PAGE = 100;
  const RAF_HANDLE_BASE = 1000000000;
  const CRASH_PATTERN = /emoji_status|updateMyOnlineStatus/;
  const DEAD_SESSION_ERRORS = [
    'AUTH_KEY_UNREGISTERED', 'AUTH_KEY_INVALID', 'AUTH_KEY_PERM_EMPTY', 'AUTH_KEY_DUPLICATED',
    'SESSION_REVOKED', 'SESSION_EXPIRED', 'USER_DEACTIVATED', 'USER_DEACTIVATED_BAN',
  ];
  const TIMED_OUT = Symbol('timed out');

  const defineFixed = (name, value) =>
    Object.defineProperty(globalThis, name, { value, writable: false, enumerable: false, configurable: false });

  // ---- page state ----
  const chatSnapshot = new Map();
  const knownPeers = new Set();
  const lastTyping = new Map();
  const lastOnline = new Map();
  let removalTick = 0;
  const removedAt = new Map();
  let notificationCutoff = 0;
  let serverTimeOffset = 0;
  const pendingRemoved = new Set();
  let removedTimer = null;
  let lastConnection = null;
  let recovering = false;
  let openChatPeer = null;
  let appImSubscribed = false;
  let notificationChain = Promise.resolve();
  const warnedShapes = new Set();

  // ---- helpers ----
  const send = (event, data) => {
    try {
      const bridge = globalThis.__cefPageBridge;
      if (bridge && typeof bridge.send === 'function') bridge.send('telegram', { event, data });
    } catch (e) {
      console.error('[INJECTION] bridge send failed', e);
    }
  };
  const nowSec = () => Math.floor(Date.now() / 1000);
  const managers = () => (globalThis.rootScope && globalThis.rootScope.managers) || null;
  const manager = (name) => {
    const all = managers();
    return all ? all[name] : undefined;
  };
  // A manager method through the client's own proxy; undefined when the manager or method is missing.
  const call = async (managerName, method, ...args) => {
    const m = manager(managerName);
    if (!m || typeof m[method] !== 'function') return undefined;
    return m[method](...args);
  };
  const withTimeout = (work, ms) =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => resolve(TIMED_OUT), ms);
      Promise.resolve()
        .then(work)
        .then(
          (value) => {
            clearTimeout(timer);
            resolve(value);
          },
          (error) => {
            clearTimeout(timer);
            reject(error);
          },
        );
    });
  const myId = () => {
    const scope = globalThis.rootScope;
    if (!scope) return 0;
    const id = typeof scope.getMyId === 'function' ? scope.getMyId() : scope.myId;
    return Number(id) || 0;
  };
  const authorized = () => myId() > 0;
  const i18n = (key, args) => {
    try {
      const api = globalThis.I18n;
      if (api && typeof api.format === 'function') {
        const text = api.format(key, true, args);
        if (typeof text === 'string') return text;
      }
    } catch (e) {}
    return key;
  };
  const toBase64 = (text) => btoa(unescape(encodeURIComponent(text)));
  const fromBase64 = (text) => decodeURIComponent(escape(atob(text)));

  // ---- chats and messages ----
  const peerTitle = async (peerId) => {
    if (peerId === undefined || peerId === null) return '';
    const id = Number(peerId);
    const peer = await call('appPeersManager', 'getPeer', id);
    if (!peer) return '';
    if (id > 0) {
      if (peer.pFlags && peer.pFlags.deleted) return i18n('HiddenName');
      const name = [peer.first_name, peer.last_name].filter(Boolean).join(' ');
      return name || peer.sortName || `User ${peer.id}`;
    }
    return peer.title || `Peer ${peer.id}`;
  };
  const ACTION_KEYS = {
    'PhoneCall.video_in_ok': 'ChatList.Service.VideoCall.incoming',
    'PhoneCall.video_out_ok': 'ChatList.Service.VideoCall.outgoing',
    'PhoneCall.video_missed': 'ChatList.Service.VideoCall.Missed',
    'PhoneCall.video_cancelled': 'ChatList.Service.VideoCall.Cancelled',
    'PhoneCall.in_ok': 'ChatList.Service.Call.incoming',
    'PhoneCall.out_ok': 'ChatList.Service.Call.outgoing',
    'PhoneCall.missed': 'ChatList.Service.Call.Missed',
    'PhoneCall.cancelled': 'ChatList.Service.Call.Cancelled',
    ChatCreate: 'ActionCreateGroup', ChatCreateYou: 'ActionYouCreateGroup', ChatEditTitle: 'ActionChangedTitle',
    ChatEditPhoto: 'ActionChangedPhoto', ChatEditVideo: 'ActionChangedVideo', ChatDeletePhoto: 'ActionRemovedPhoto',
    ChatReturn: 'ActionAddUserSelf', ChatReturnYou: 'ActionAddUserSelfYou', ChatJoined: 'ActionAddUserSelfMega',
    ChatJoinedYou: 'ChannelMegaJoined', ChatAddUser: 'ActionAddUser', ChatAddUsers: 'ActionAddUser',
    ChatLeave: 'ActionLeftUser', ChatLeaveYou: 'YouLeft', ChatDeleteUser: 'ActionKickUser',
    ChatJoinedByLink: 'ActionInviteUser', PinMessage: 'Chat.Service.Group.UpdatedPinnedMessage',
    ContactSignUp: 'Chat.Service.PeerJoinedTelegram', ChannelCreate: 'ActionCreateChannel',
    ChannelEditTitle: 'Chat.Service.Channel.UpdatedTitle', ChannelEditPhoto: 'Chat.Service.Channel.UpdatedPhoto',
    ChannelEditVideo: 'Chat.Service.Channel.UpdatedVideo', ChannelDeletePhoto: 'Chat.Service.Channel.RemovedPhoto',
    HistoryClear: 'HistoryCleared', DiscussionStarted: 'DiscussionStarted', ChannelJoined: 'ChannelJoined',
    ChannelMigrateFrom: 'ActionMigrateFromGroup', BotAllowed: 'Chat.Service.BotPermissionAllowed',
    ChatMigrateTo: 'ChatMigration.To',
  };
  const SENDER_ONLY = new Set([
    'ChatEditPhoto', 'ChatEditVideo', 'ChatDeletePhoto', 'ChatJoinedByLink', 'ContactSignUp', 'ChatJoined',
    'ChatReturn', 'ChatLeave', 'ChannelEditPhoto', 'ChannelEditVideo', 'ChannelDeletePhoto',
  ]);
  const formatDuration = (seconds) => {
    if (!seconds) return '';
    const h = Math.floor(seconds / 3600);
    const m = Math.floor((seconds % 3600) / 60);
    const s = String(Math.floor(seconds % 60)).padStart(2, '0');
    return h >= 1 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
  };
  // A flag of a client record: in its pFlags when the schema gives it as a bare flag, else a field.
  const flag = (record, key) => (record.pFlags && key in record.pFlags ? record.pFlags[key] : record[key]);
  const actionText = async (message) => {
    const action = message.action || {};
    const name = String(action._ || '').replace(/^messageAction/, '');
    const isOut = !!(message.pFlags && message.pFlags.out) || Number(message.fromId) === myId();
    const sender = () => peerTitle(message.fromId);
    switch (name) {
      case 'Empty':
        return '';
      case 'CustomAction':
        return action.message || '';
      case 'PhoneCall': {
        let type = action.type;
        if (!type) {
          const prefix = action.pFlags && action.pFlags.video ? 'video_' : '';
          let suffix;
          if (action.duration) suffix = isOut ? 'out_ok' : 'in_ok';
          else if (action.reason && action.reason._ === 'phoneCallDiscardReasonMissed') suffix = 'missed';
          else suffix = 'cancelled';
          type = prefix + suffix;
        }
        const key = ACTION_KEYS[`PhoneCall.${type}`];
        return key ? i18n(key, [formatDuration(action.duration)]) : name;
      }
      case 'ChatCreate':
        return i18n(isOut ? 'ActionYouCreateGroup' : 'ActionCreateGroup', [await sender()]);
      case 'ChatEditTitle':
        return i18n('ActionChangedTitle', [await sender(), action.title]);
      case 'ChannelEditTitle':
        return i18n('Chat.Service.Channel.UpdatedTitle', [action.title]);
      case 'ChatAddUser':
      case 'ChatAddUsers': {
        const titles = await Promise.all((action.users || []).map((id) => peerTitle(id)));
        return i18n('ActionAddUser', [await sender(), titles.join(', ')]);
      }
      case 'ChatDeleteUser':
        return i18n('ActionKickUser', [await sender(), await peerTitle(action.user_id)]);
      case 'PinMessage':
        return i18n('ActionPinnedNoText', [await sender()]);
      case 'HistoryClear':
        return i18n('HistoryCleared');
      case 'ChannelCreate':
        return i18n('ActionCreateChannel');
      case 'ChannelMigrateFrom':
        return i18n('ActionMigrateFromGroup', [action.title]);
      case 'ChatMigrateTo':
        return i18n('ChatMigration.To', [await peerTitle(action.channel_id ? -Number(action.channel_id) : undefined)]);
      case 'ChatJoinedByRequest':
        return i18n(isOut ? 'RequestToJoinGroupApproved' : 'ChatService.UserJoinedGroupByRequest', [await sender()]);
      case 'SetMessagesTTL':
        return i18n(action.period ? 'ActionTTLChanged' : 'ActionTTLDisabled', [await sender(), action.period]);
      case 'TopicCreate':
        return i18n('TopicWasCreatedAction', [action.title]);
      case 'GroupCall':
        return i18n(action.duration ? 'Chat.Service.VoiceChatFinished' : 'Chat.Service.VoiceChatStarted', [
          await sender(),
          formatDuration(action.duration),
        ]);
      case 'BotAllowed': {
        const key = flag(action, 'attach_menu')
          ? 'ActionAttachMenuBotAllowed'
          : flag(action, 'from_request')
            ? 'ActionBotAllowedRequest'
            : 'Chat.Service.BotPermissionAllowed';
        return i18n(key, [action.domain || (action.app && action.app.title)]);
      }
      case 'InviteToGroupCall': {
        const titles = await Promise.all((action.users || []).map((id) => peerTitle(id)));
        return i18n('Chat.Service.VoiceChatInvitation', [await sender(), titles.join(', ')]);
      }
      case 'SetChatTheme': {
        const key = action.emoticon
          ? isOut ? 'ChatThemeChangedYou' : 'ChatThemeChangedTo'
          : isOut ? 'ChatThemeDisabledYou' : 'ChatThemeDisabled';
        return i18n(key, [await sender(), action.emoticon]);
      }
      case 'TopicEdit': {
        const closed = flag(action, 'closed');
        let change;
        if (closed === true) change = 'Paused';
        else if (closed === false) change = 'Resumed';
        else if (action.title) change = 'Title';
        else return name;
        const key = `Chat.Service.Group.TopicEdited.${isOut ? 'You.' : ''}${change}`;
        return i18n(key, [await sender(), action.title]);
      }
      case 'WebViewDataSent':
        return i18n('ActionBotWebViewData', [action.text]);
      case 'GiveawayLaunch':
        return action.stars
          ? i18n('BoostingStarsGiveawayJustStarted', [action.stars])
          : i18n('BoostingGiveawayJustStarted', [await sender()]);
      case 'GiveawayResults':
        if (!action.winners_count) {
          return i18n(flag(action, 'stars') ? 'Giveaway.Results.NoWinners.Stars' : 'Giveaway.Results.NoWinners', [
            action.unclaimed_count,
          ]);
        }
        return i18n('Giveaway.Results', [action.winners_count]);
      case 'BoostApply':
        return i18n('UserBoostedGroup', [await sender(), action.boosts]);
      case 'PaidMessagesRefunded':
        return i18n('PaidMessages.StarsRefundedShort', [action.stars]);
      case 'NoForwardsToggle':
        return i18n(
          `Chat.Service.NoForwardsToggle${isOut ? '.You' : ''}${flag(action, 'new_value') ? '.Enabled' : '.Disabled'}`,
          [await sender()],
        );
      case 'NoForwardsRequest':
        if (flag(action, 'expired')) return i18n('EnableSharingRequested.Expired', [await sender()]);
        return i18n(
          `Chat.Service.NoForwardsRequest${isOut ? '.You' : ''}${flag(action, 'new_value') ? '.Enable' : '.Disable'}`,
          [await sender()],
        );
      case 'PaymentSent':
        return i18n('Chat.Service.PaymentSent1NoTitle', [
          `${action.total_amount} ${action.currency}`,
          await peerTitle(message.peerId),
        ]);
      case 'PaymentRefunded':
        return i18n('Chat.Service.Refund', [await sender(), action.total_amount]);
      case 'SuggestBirthday':
        return i18n(isOut ? 'BirthdaySuggestOutgoing' : 'BirthdaySuggestIncoming', [await peerTitle(message.peerId)]);
      default:
        if (SENDER_ONLY.has(name)) return i18n(ACTION_KEYS[name], [await sender()]);
        return ACTION_KEYS[name] ? i18n(ACTION_KEYS[name]) : name;
    }
  };
  const mediaBody = (message) => {
    const media = message.media || {};
    const type = String(media._ || '').replace(/^messageMedia/, '');
    const text = message.message || '';
    const doc = media.document || {};
    switch (type) {
      case '':
      case 'Empty':
        return { text };
      case 'Photo':
        return { text: i18n('AttachPhoto'), icon: 'photo' };
      case 'Geo':
      case 'Venue':
        return { text: i18n('AttachLocation'), icon: 'geo' };
      case 'GeoLive':
        return { text: i18n('AttachLiveLocation'), icon: 'geo' };
      case 'Contact':
        return { text: i18n('AttachContact'), icon: 'contact' };
      case 'Poll':
        return { text: (media.poll && media.poll.question && (media.poll.question.text || media.poll.question)) || i18n('Poll'), icon: 'poll' };
      case 'Dice':
        return { text: media.emoticon || '' };
      case 'Game':
        return { text: media.game && media.game.title ? '🎮 ' + media.game.title : i18n('AttachGame') };
      case 'Invoice':
        return { text: media.extended_media && media.extended_media._ === 'messageExtendedMediaPreview' ? media.description : media.title };
      case 'Story':
        return { text: i18n('Story') };
      case 'Giveaway':
        return { text: i18n('BoostingGiveaway') };
      case 'GiveawayResults':
        return { text: i18n('BoostingGiveawayResults') };
      case 'PaidMedia':
        return (media.extended_media || []).length > 1
          ? { text: i18n('Media', [(media.extended_media || []).length]) }
          : { text: i18n('AttachPhoto'), icon: 'photo' };
      case 'ToDo':
        return { text: (media.todo && media.todo.title && (media.todo.title.text || media.todo.title)) || '', icon: 'todo' };
      case 'Document':
        if (doc.type === 'video') return { text: i18n('AttachVideo'), icon: 'video' };
        if (doc.type === 'voice') return { text: i18n('AttachAudio'), icon: 'voice' };
        if (doc.type === 'round') return { text: i18n('AttachRound'), icon: 'videomessage' };
        if (doc.type === 'gif') return { text: i18n('AttachGif'), icon: 'video' };
        if (doc.type === 'sticker') return { text: `${doc.stickerEmojiRaw || ''} ${i18n('AttachSticker')}`.trim() };
        if (doc.type === 'audio') return { text: doc.file_name || i18n('AttachAudio'), icon: 'audio' };
        return { text: doc.file_name || i18n('AttachDocument'), icon: 'document' };
      case 'Unsupported':
        return { text: i18n('Message.Unsupported.Desktop') };
      case 'WebPage':
        return { text, icon: 'webpage' };
      default:
        return { text: type };
    }
  };
  const trimMessageType = async (message) => {
    const me = myId();
    const fromId = message.fromId ?? (message.from_id && message.from_id.user_id);
    const isOutgoing = !!(message.pFlags && message.pFlags.out) || !!message.is_outgoing || Number(fromId) === me;
    const isAction = message._ === 'messageService';
    return {
      id: message.mid ?? message.id,
      date: message.date,
      sender: await peerTitle(fromId),
      isForward: !!message.fwd_from,
      isOutgoing,
      outgoingStatus: isOutgoing ? (message.pFlags && message.pFlags.unread ? 'succeeded' : 'read') : false,
      isAction,
      displayBody: isAction ? { text: await actionText(message) } : mediaBody(message),
    };
  };
  const dialogPeerId = (dialog) => {
    if (!dialog) return undefined;
    if (dialog.peerId !== undefined && dialog.peerId !== null) return Number(dialog.peerId);
    const peer = dialog.peer || {};
    if (peer.user_id) return Number(peer.user_id);
    if (peer.channel_id) return -Number(peer.channel_id);
    if (peer.chat_id) return -Number(peer.chat_id);
    return undefined;
  };
  const dialogToChat = async (dialog) => {
    const peerId = dialogPeerId(dialog);
    if (peerId === undefined || Number.isNaN(peerId)) return null;
    const peer = (await call('appPeersManager', 'getPeer', peerId)) || {};
    const isUser = peerId > 0;
    const isGroup = !isUser && !!(await call('appPeersManager', 'isAnyGroup', peerId));
    const isChannel = !isUser && !!(await call('appPeersManager', 'isBroadcast', peerId));
    const unreadCount = dialog.unread_count || 0;
    const mentions = dialog.unread_mentions_count || 0;
    const reactions = dialog.unread_reactions_count || 0;
    const chat = {
      messenger: 'Telegram',
      chatType: isUser ? 'user' : isGroup ? 'group' : isChannel ? 'channel' : 'group',
      id: String(peerId),
      authId: String(myId()),
      title: await peerTitle(peerId),
      isOnline: isUser && !!peer.status && peer.status._ === 'userStatusOnline',
      isAnyUnread: unreadCount > 0 || mentions > 0 || reactions > 0,
      unreadCount,
      unreadMentionsCount: mentions,
      unreadReactionsCount: reactions,
      isSelf: isUser && peerId === myId(),
    };
    const draft = await call('appDraftsManager', 'getDraft', peerId, dialog.threadId);
    if (draft && draft.message) chat.draft = { text: draft.message };
    if (dialog.top_message) {
      const top = await call('appMessagesManager', 'getMessageByPeer', peerId, dialog.top_message);
      if (top) chat.lastMessage = await trimMessageType(top);
    }
    return chat;
  };
  const loadDialog = async (peerId) =>
    (await call('appMessagesManager', 'getDialogOnly', peerId)) || (await call('appMessagesManager', 'reloadConversation', peerId));

  // ---- requests ----
  const requests = {
    async me() {
      send('responseMe', authorized() ? { userId: String(myId()) } : 'unauthorized');
    },
    async allChats() {
      if (!authorized()) return send('responseAllChats', 'unauthorized');
      const account = myId();
      const tick = removalTick;
      let dialogs;
      try {
        await call('appMessagesManager', 'fillConversations');
        const all = (await call('dialogsStorage', 'getFolderDialogs', 0)) || [];
        const archive = (await call('dialogsStorage', 'getFolderDialogs', 1)) || [];
        dialogs = [...all, ...archive];
      } catch (error) {
        console.error('[INJECTION] getAllDialogs: failed to fetch dialogs error', error);
        return send('responseAllChats', 'failed');
      }
      let chats = [];
      let failedPeerIds = [];
      for (const dialog of dialogs) {
        try {
          const chat = await dialogToChat(dialog);
          if (chat) chats.push(chat);
          else failedPeerIds.push(String(dialogPeerId(dialog)));
        } catch (error) {
          console.error('[INJECTION] getAllDialogs: failed to parse chat from dialog', error);
          failedPeerIds.push(String(dialogPeerId(dialog)));
        }
      }
      const removedSince = (id) => (removedAt.get(String(id)) || 0) > tick;
      chats = chats.filter((chat) => !removedSince(chat.id));
      failedPeerIds = failedPeerIds.filter((id) => !removedSince(id));
      if ((chats.length === 0 && failedPeerIds.length > 0) || myId() !== account) {
        return send('responseAllChats', 'failed');
      }
      chatSnapshot.clear();
      knownPeers.clear();
      for (const chat of chats) {
        chatSnapshot.set(chat.id, JSON.stringify(chat));
        knownPeers.add(chat.id);
      }
      for (const id of failedPeerIds) knownPeers.add(id);
      send('responseAllChats', { authId: String(account), chats, failedPeerIds });
    },
    async chats(args) {
      if (!authorized()) return send('responseChats', 'unauthorized');
      if (!args || !Array.isArray(args.ids)) return;
      const foundChats = {};
      const notFoundChats = [];
      for (const id of args.ids) {
        try {
          const dialog = await loadDialog(Number(id));
          const chat = dialog ? await dialogToChat(dialog) : null;
          if (chat) foundChats[id] = chat;
          else notFoundChats.push(id);
        } catch (error) {
          notFoundChats.push(id);
        }
      }
      send('responseChats', { foundChats, notFoundChats });
    },
    async openChat(args) {
      const peerId = Number(args && args.peerId);
      openChatPeer = peerId;
      const started = Date.now();
      while (!(globalThis.appImManager && authorized())) {
        if (Date.now() - started >= OPEN_CHAT_MAX_WAIT_MS) {
          console.warn('[INJECTION] openChat dropped: appImManager is not ready');
          return;
        }
        await new Promise((resolve) => setTimeout(resolve, OPEN_CHAT_POLL_MS));
      }
      if (openChatPeer !== peerId) return;
      globalThis.appImManager.setPeer({ peerId });
    },
    async avatar(args) {
      send('responseAvatar', { peerId: args && args.peerId, payload: await avatarPayload(args && args.peerId) });
    },
    async theme(args) {
      try {
        await globalThis.themeController.switchTheme(args.theme);
      } catch (error) {
        console.error('[INJECTION] Theme request err:', error);
      }
    },
    async lang(args) {
      try {
        const api = globalThis.I18n;
        if (!api || typeof api.getLangPackAndApply !== 'function') throw new Error('Telegram I18n is not ready');
        await api.getLangPackAndApply(args.langCode, true);
      } catch (error) {
        console.error('[INJECTION] Lang request err:', error);
      }
    },
    async online() {
      await setOwnStatus(true);
    },
    async offline() {
      await setOwnStatus(false);
    },
    async signOut() {
      try {
        await call('apiManager', 'logOut');
      } catch (error) {
        console.error('[INJECTION] LogOut request err:', error);
      }
    },
    async connection() {
      const online = await connectionOnline();
      lastConnection = online;
      send('updateConnection', { online });
    },
    async reconnect() {
      try {
        await call('networkerFactory', 'forceReconnectTimeout');
      } catch (error) {
        console.error('[INJECTION] Reconnect request err:', error);
      }
    },
    agentListChats: (args) => runAgentRequest(args, agentListChats),
    agentListUnreadChats: (args) => runAgentRequest(args, agentListUnreadChats),
    agentChatMessages: (args) => runAgentRequest(args, agentChatMessages),
    agentUnreadMessages: (args) => runAgentRequest(args, agentUnreadMessages),
  };

  const avatarPayload = async (rawPeerId) => {
    if (!authorized()) return 'unauthorized';
    const peerId = Number(rawPeerId);
    const peer = await call('appPeersManager', 'getPeer', peerId);
    if (!peer) return 'noChat';
    if (!peer.photo) return { avatarUrl: undefined };
    try {
      const blob = await call('apiFileManager', 'downloadMedia', { media: peer.photo, thumb: 'photo_small', peerId });
      if (!blob) return { avatarUrl: undefined };
      if (typeof blob === 'string') return { avatarUrl: blob };
      const avatarUrl = await new Promise((resolve, reject) => {
        const reader = new FileReader();
        reader.onload = () => resolve(reader.result);
        reader.onerror = () => reject(reader.error);
        reader.readAsDataURL(blob);
      });
      return { avatarUrl };
    } catch (error) {
      return { avatarUrl: undefined };
    }
  };
  const setOwnStatus = async (online) => {
    if (!authorized()) return;
    const self = await call('appUsersManager', 'getSelf');
    if (!self) return;
    try {
      await call('apiManager', 'invokeApi', 'account.updateStatus', { offline: !online });
    } catch (error) {
      console.error('[INJECTION] updateMyOnlineStatus failed', error);
    }
  };
  const connectionOnline = async () => {
    try {
      const statuses = await withTimeout(() => call('rootScope', 'getConnectionStatus'), CONNECTION_STATUS_TIMEOUT_MS);
      if (statuses === TIMED_OUT) throw new Error('timed out');
      const all = statuses || {};
      const base = await call('apiManager', 'getBaseDcId');
      if (base !== undefined && base !== null) {
        const entry = all[`NET-${base}`];
        return !entry || entry.status === CONNECTION_STATUS_CONNECTED;
      }
      const entries = Object.entries(all).filter(([, value]) => value && !value.isFileNetworker);
      if (entries.length === 0) return true;
      return entries.some(([, value]) => value.status === CONNECTION_STATUS_CONNECTED);
    } catch (error) {
      console.warn('[INJECTION] Failed to get connection status, assuming online:', error);
      return true;
    }
  };

  // ---- agent reads ----
  const allowedRefs = (refs) =>
    (Array.isArray(refs) ? refs : []).filter(
      (ref) => ref && String(ref.authId) === String(myId()) && typeof ref.chatId === 'string' && ref.chatId !== '',
    );
  const chatSummary = (chat) => ({
    messenger: chat.messenger,
    chatType: chat.chatType,
    id: chat.id,
    title: chat.title,
    unreadCount: chat.unreadCount,
    unreadMentionsCount: chat.unreadMentionsCount,
    unreadReactionsCount: chat.unreadReactionsCount,
  });
  const resolveRef = async (ref) => {
    const dialog = await loadDialog(Number(ref.chatId));
    return dialog ? { dialog, chat: await dialogToChat(dialog) } : null;
  };
  const agentMessage = async (message) => {
    const record = await trimMessageType(message);
    const when = new Date(record.date * 1000);
    record.date = when.toISOString();
    record.dateParts = { year: when.getUTCFullYear(), month: when.getUTCMonth() + 1, day: when.getUTCDate() };
    return record;
  };
  const lastDate = (chat) => (chat.lastMessage ? chat.lastMessage.date : 0);
  const agentListChats = async (args) => {
    const found = [];
    for (const ref of allowedRefs(args.chats)) {
      const resolved = await resolveRef(ref);
      if (resolved && resolved.chat) found.push(resolved.chat);
    }
    found.sort((a, b) => String(a.title).localeCompare(String(b.title)));
    return { chats: found.map(chatSummary), total: found.length };
  };
  const agentListUnreadChats = async (args) => {
    const found = [];
    for (const ref of allowedRefs(args.chats)) {
      const resolved = await resolveRef(ref);
      if (resolved && resolved.chat && resolved.chat.isAnyUnread) found.push(resolved.chat);
    }
    found.sort((a, b) => lastDate(b) - lastDate(a));
    return { chats: found, total: found.length };
  };
  const historyIds = async (peerId, offsetId, limit) => {
    const history = await call('appMessagesManager', 'getHistory', { peerId, offsetId, limit });
    return (history && (history.history || history.messages)) || [];
  };
  const agentChatMessages = async (args) => {
    const ref = args.chat;
    if (!allowedRefs([ref]).length) throw new Error('Chat is not available in the active context');
    const resolved = await resolveRef(ref);
    if (!resolved || !resolved.chat) throw new Error('Telegram chat was not found');
    let beforeId = 0;
    let since = args.since;
    if (args.cursor !== undefined && args.cursor !== null) {
      try {
        const cursor = JSON.parse(fromBase64(args.cursor));
        beforeId = Number(cursor.beforeId) || 0;
        since = cursor.since;
      } catch (error) {
        throw new Error('Invalid Telegram pagination cursor');
      }
    }
    if (typeof since !== 'number' || !Number.isFinite(since) || since < 0) {
      throw new Error('Invalid Telegram history start time');
    }
    const peerId = Number(ref.chatId);
    const ids = await historyIds(peerId, beforeId, AGENT_PAGE_SIZE + 1);
    const messages = [];
    let olderSeen = false;
    for (const id of ids) {
      const message = await call('appMessagesManager', 'getMessageByPeer', peerId, id);
      if (!message) continue;
      if (message.date < since) olderSeen = true;
      else messages.push(message);
    }
    messages.sort((a, b) => b.date - a.date || (b.mid ?? b.id) - (a.mid ?? a.id));
    const page = messages.slice(0, AGENT_PAGE_SIZE);
    const hasMore = page.length === AGENT_PAGE_SIZE && ids.length > AGENT_PAGE_SIZE && !olderSeen;
    const oldest = page.length ? page[page.length - 1] : null;
    return {
      chat: chatSummary(resolved.chat),
      messages: await Promise.all(page.map(agentMessage)),
      messageCount: page.length,
      hasMore,
      nextCursor: hasMore && oldest ? toBase64(JSON.stringify({ beforeId: oldest.mid ?? oldest.id, since })) : null,
      since: new Date(since * 1000).toISOString(),
    };
  };
  const agentUnreadMessages = async (args) => {
    let before = null;
    if (args.cursor !== undefined && args.cursor !== null) {
      try {
        before = JSON.parse(fromBase64(args.cursor)).before;
        if (!before || typeof before.chatId !== 'string' || typeof before.date !== 'number' || typeof before.id !== 'number')
          throw new Error('bad cursor');
      } catch (error) {
        throw new Error('Invalid Telegram pagination cursor');
      }
    }
    const unreadChats = [];
    const items = [];
    for (const ref of allowedRefs(args.chats)) {
      const resolved = await resolveRef(ref);
      if (!resolved || !resolved.chat || !resolved.chat.isAnyUnread) continue;
      const { dialog, chat } = resolved;
      unreadChats.push(chat);
      const peerId = Number(ref.chatId);
      const byId = new Map();
      const readMark = dialog.read_inbox_max_id || 0;
      for (const id of await historyIds(peerId, 0, Math.max(chat.unreadCount, 0) + 1)) {
        if (id <= readMark) continue;
        const message = await call('appMessagesManager', 'getMessageByPeer', peerId, id);
        if (message && !(message.pFlags && message.pFlags.out)) byId.set(message.mid ?? message.id, message);
      }
      if (chat.unreadMentionsCount > 0) {
        const mentions = await call('appMessagesManager', 'getUnreadMentions', peerId, MENTIONS_PAGE);
        for (const message of mentions || []) byId.set(message.mid ?? message.id, message);
      }
      for (const message of byId.values()) items.push({ chatId: chat.id, chat, message });
    }
    items.sort(
      (a, b) =>
        b.message.date - a.message.date ||
        a.chatId.localeCompare(b.chatId) ||
        (b.message.mid ?? b.message.id) - (a.message.mid ?? a.message.id),
    );
    unreadChats.sort((a, b) => lastDate(b) - lastDate(a));
    let start = 0;
    if (before) {
      const at = items.findIndex(
        (item) => item.chatId === before.chatId && item.message.date === before.date && (item.message.mid ?? item.message.id) === before.id,
      );
      start = at < 0 ? items.length : at + 1;
    }
    const page = items.slice(start, start + AGENT_PAGE_SIZE);
    const grouped = new Map();
    for (const item of page) {
      if (!grouped.has(item.chatId)) grouped.set(item.chatId, { chat: chatSummary(item.chat), messages: [] });
      grouped.get(item.chatId).messages.push(await agentMessage(item.message));
    }
    const hasMore = start + AGENT_PAGE_SIZE < items.length;
    const last = page[page.length - 1];
    return {
      unreadChats: unreadChats.map(chatSummary),
      chats: [...grouped.values()],
      totalMessages: items.length,
      hasMore,
      nextCursor:
        hasMore && last
          ? toBase64(JSON.stringify({ before: { chatId: last.chatId, date: last.message.date, id: last.message.mid ?? last.message.id } }))
          : null,
    };
  };
  const runAgentRequest = async (args, operation) => {
    const requestId = args && args.requestId;
    if (!requestId) return;
    try {
      if (!authorized()) throw new Error('Telegram is not authorized');
      const data = await operation(args);
      send('agentResponse', { requestId, status: 'ok', data: data === undefined ? null : data });
    } catch (error) {
      console.error('[INJECTION] agent request failed', error);
      send('agentResponse', { requestId, status: 'error', data: null, error: String((error && error.message) || error) });
    }
  };

  // ---- guarded requests ----
  const guardedRequest = ({ requestName, ensureBridge = true, args } = {}) => {
    let attempts = 0;
    const attempt = () => {
      const request = requests[requestName];
      const bridgeReady = !ensureBridge || (globalThis.__cefPageBridge && typeof globalThis.__cefPageBridge.send === 'function');
      if (typeof request === 'function' && bridgeReady && (!ensureBridge || managers())) {
        Promise.resolve()
          .then(() => request(args || {}))
          .catch((error) => console.error(`[INJECTION] request.${requestName} failed`, error));
        return;
      }
      attempts += 1;
      if (attempts > REQUEST_MAX_ATTEMPTS) {
        console.warn(`[INJECTION] request.${requestName} timed out while waiting for page readiness`);
        return;
      }
      setTimeout(attempt, REQUEST_RETRY_DELAY_MS);
    };
    attempt();
  };
  defineFixed('guardedRequest', guardedRequest);

  // ---- dead session ----
  const isDeadSessionError = (error) => {
    if (!error) return false;
    const text = `${error.type || ''} ${error.message || ''}`;
    if (DEAD_SESSION_ERRORS.some((code) => text.includes(code))) return true;
    return [401, 406].includes(Number(error.code)) || [401, 406].includes(Number(error.status));
  };
  // Asks the server for the own user: true only when it refuses the session itself.
  const selfProbeRejects = async () => {
    try {
      const answer = await withTimeout(
        () => call('apiManager', 'invokeApi', 'users.getUsers', { id: [{ _: 'inputUserSelf' }] }),
        SELF_PROBE_TIMEOUT_MS,
      );
      if (answer === TIMED_OUT) console.warn('[INJECTION] Self probe inconclusive (session left intact):', 'timed out');
      return false;
    } catch (error) {
      if (isDeadSessionError(error)) return true;
      console.warn('[INJECTION] Self probe inconclusive (session left intact):', error);
      return false;
    }
  };
  const ownUserLoads = async (limitMs) => {
    try {
      const self = await withTimeout(() => call('appUsersManager', 'getSelf'), limitMs);
      return self !== TIMED_OUT && !!self;
    } catch (error) {
      return false;
    }
  };
  const resetSession = async (reason) => {
    if (recovering) return;
    recovering = true;
    console.warn(`[INJECTION] Dead Telegram session (${reason}). Wiping storage and requesting clean tab recreate.`);
    send('updateSignedOut', null);
    try {
      await withTimeout(() => call('apiManager', 'logOut'), LOGOUT_TIMEOUT_MS);
    } catch (error) {}
    try {
      globalThis.localStorage && globalThis.localStorage.clear();
    } catch (error) {}
    try {
      const idb = globalThis.indexedDB;
      if (idb && typeof idb.databases === 'function') {
        for (const db of (await idb.databases()) || []) if (db && db.name) idb.deleteDatabase(db.name);
      }
    } catch (error) {}
    let sent = 0;
    const signal = () => {
      send('updateReset', null);
      sent += 1;
      if (sent < RESET_SIGNAL_ATTEMPTS) setTimeout(signal, RESET_SIGNAL_INTERVAL_MS);
    };
    signal();
  };
  // A crash that looks like a dead session: the user record is slow or missing. The wipe signs the
  // user out, so it waits for the server's own verdict on the session.
  const onCrashText = async (text) => {
    if (recovering || !CRASH_PATTERN.test(String(text || ''))) return;
    if (await ownUserLoads(CRASH_USER_WAIT_MS)) return;
    if (await selfProbeRejects()) resetSession(`crash: ${String(text).slice(0, 80)}`);
  };
  const installCrashTrap = () => {
    if (typeof globalThis.addEventListener !== 'function') return;
    globalThis.addEventListener('error', (event) => {
      onCrashText((event && (event.message || (event.error && event.error.message))) || '').catch(() => {});
    });
    globalThis.addEventListener('unhandledrejection', (event) => {
      const reason = event && event.reason;
      onCrashText((reason && (reason.message || reason.type)) || String(reason)).catch(() => {});
    });
  };
  const checkDeadSession = async () => {
    if (!authorized()) return;
    if (await ownUserLoads(CRASH_USER_WAIT_MS)) return;
    if (await selfProbeRejects()) resetSession('startup probe: server rejected self');
  };

  // ---- animation frames for hidden tabs ----
  const installRafFallback = () => {
    const nativeRaf = globalThis.requestAnimationFrame;
    const nativeCancel = globalThis.cancelAnimationFrame;
    if (typeof nativeRaf !== 'function') {
      console.log('[INJECTION] No native requestAnimationFrame to wrap');
      return;
    }
    const stats = { native: 0, fallback: 0 };
    defineFixed('__rafStats', stats);
    const pending = new Map();
    let nextHandle = RAF_HANDLE_BASE;
    globalThis.requestAnimationFrame = (callback) => {
      const handle = nextHandle++;
      const entry = { native: 0, timer: 0 };
      const run = (kind, time) => {
        if (!pending.has(handle)) return;
        pending.delete(handle);
        if (kind === 'native') clearTimeout(entry.timer);
        else if (typeof nativeCancel === 'function') nativeCancel.call(globalThis, entry.native);
        stats[kind] += 1;
        callback(time);
      };
      pending.set(handle, entry);
      entry.native = nativeRaf.call(globalThis, (time) => run('native', time));
      entry.timer = setTimeout(() => run('fallback', performance.now()), RAF_FALLBACK_MS);
      return handle;
    };
    globalThis.cancelAnimationFrame = (handle) => {
      const entry = pending.get(handle);
      if (!entry) {
        if (typeof nativeCancel === 'function') nativeCancel.call(globalThis, handle);
        return;
      }
      pending.delete(handle);
      clearTimeout(entry.timer);
      if (typeof nativeCancel === 'function') nativeCancel.call(globalThis, entry.native);
    };
  };

  // ---- client events ----
  const warnShapeOnce = (event) => {
    if (warnedShapes.has(event)) return;
    warnedShapes.add(event);
    console.warn(`[INJECTION] Unexpected ${event} payload shape, notifications from it are skipped`);
  };
  const sendChangedChats = async (peerIds) => {
    const changed = [];
    for (const peerId of peerIds) {
      const key = String(peerId);
      const tick = removalTick;
      try {
        const dialog = await loadDialog(Number(peerId));
        const chat = dialog ? await dialogToChat(dialog) : null;
        if (!chat || (removedAt.get(key) || 0) > tick) continue;
        const text = JSON.stringify(chat);
        if (chatSnapshot.get(key) === text) continue;
        chatSnapshot.set(key, text);
        knownPeers.add(key);
        changed.push(chat);
      } catch (error) {}
    }
    if (changed.length) send('updateChats', changed);
  };
  const queueRemoved = (peerId) => {
    pendingRemoved.add(Number(peerId));
    if (removedTimer) return;
    removedTimer = setTimeout(async () => {
      removedTimer = null;
      if (!authorized()) return;
      const peers = [...pendingRemoved];
      pendingRemoved.clear();
      const removed = [];
      for (const peerId of peers) {
        let dialog;
        try {
          dialog = await call('appMessagesManager', 'getDialogOnly', peerId);
        } catch (error) {
          continue;
        }
        if (dialog) continue;
        const key = String(peerId);
        removalTick += 1;
        removedAt.set(key, removalTick);
        chatSnapshot.delete(key);
        knownPeers.delete(key);
        lastTyping.delete(key);
        lastOnline.delete(key);
        removed.push(key);
      }
      if (removed.length) send('updateChatsRemoved', { authId: String(myId()), peerIds: removed });
    }, TIMING.updateDebounceMs);
  };
  const inOrder = (handler) => (payload) => {
    notificationChain = notificationChain
      .then(() => handler(payload))
      .catch((error) => console.error('[INJECTION] notification handler error', error));
  };
  const resetCutoff = () => {
    notificationCutoff = nowSec() - NOTIFICATION_CUTOFF_SLACK_SEC;
  };
  const messageId = (message) => {
    const id = Number(message.mid ?? message.id);
    return Number.isFinite(id) ? id : null;
  };
  const messageNotification = async (message) => {
    const body = await trimMessageType(message);
    return { displayBody: body.displayBody, sender: body.sender, isAction: body.isAction };
  };
  const onNewMessage = async (payload) => {
    if (!authorized()) return;
    const message = payload && payload.message && typeof payload.message === 'object' ? payload.message : payload;
    if (!message || typeof message !== 'object') return warnShapeOnce('history_multiappend');
    const peerId = message.peerId;
    const flags = message.pFlags || {};
    if (!peerId || !flags.unread || flags.out || message.date < notificationCutoff) return;
    const muted = await call('appPeersManager', 'isPeerMuted', peerId);
    if (muted && !flags.mentioned) return;
    const id = messageId(message);
    send('updateNotification', {
      key: `msg:${myId()}:${peerId}:${id}`,
      peerId: String(peerId),
      authId: String(myId()),
      kind: 'message',
      messageId: id,
      notification: await messageNotification(message),
    });
  };
  const onEditedMessage = async (payload) => {
    if (!authorized()) return;
    const message = payload && payload.message && typeof payload.message === 'object' ? payload.message : payload;
    if (!message || typeof message !== 'object' || !message.peerId) return;
    if (message.pFlags && message.pFlags.out) return;
    const id = messageId(message);
    send('updateNotificationEdited', {
      key: `msg:${myId()}:${message.peerId}:${id}`,
      peerId: String(message.peerId),
      authId: String(myId()),
      kind: 'message',
      messageId: id,
      notification: await messageNotification(message),
    });
  };
  const reactionValue = (reaction) => {
    if (!reaction) return null;
    if (reaction._ === 'reactionEmoji') return `emoji:${reaction.emoticon}`;
    if (reaction._ === 'reactionCustomEmoji') return `custom:${reaction.document_id}`;
    if (reaction._ === 'reactionPaid') return 'paid';
    return null;
  };
  const reactionEmoji = async (reaction) => {
    if (reaction._ === 'reactionEmoji') return reaction.emoticon;
    if (reaction._ === 'reactionPaid') return '⭐';
    const doc = await call('appEmojiManager', 'getCustomEmojiDocument', reaction.document_id);
    return (doc && doc.stickerEmojiRaw) || undefined;
  };
  const onReactions = async (payload) => {
    if (!Array.isArray(payload)) return warnShapeOnce('messages_reactions');
    const me = myId();
    for (const update of payload) {
      const message = update && update.message;
      if (!message || !message.peerId) continue;
      const own = !!(message.pFlags && message.pFlags.out) || Number(message.fromId) === me;
      if (!own) continue;
      const recent = message.reactions && message.reactions.recent_reactions;
      if (recent !== undefined && !Array.isArray(recent)) continue;
      const id = messageId(message);
      const keyed = [];
      for (const entry of recent || []) {
        if (!entry || !(entry.pFlags && entry.pFlags.unread)) continue;
        const userId = entry.peerId ?? (entry.peer_id && entry.peer_id.user_id);
        if (Number(userId) === me) continue;
        const value = reactionValue(entry.reaction);
        if (!value) continue;
        keyed.push({ entry, userId, key: `rx:${me}:${message.peerId}:${id}:${userId}:${value}:${entry.date}` });
      }
      const anyUnread = (recent || []).some((entry) => entry && entry.pFlags && entry.pFlags.unread);
      if (!anyUnread || keyed.length) {
        send('updateUnreadReactions', {
          peerId: String(message.peerId),
          authId: String(me),
          messageId: id,
          notificationKeys: keyed.map((k) => k.key),
        });
      }
      for (const { entry, userId, key } of keyed) {
        if (entry.date < notificationCutoff + serverTimeOffset) continue;
        send('updateNotification', {
          key,
          peerId: String(message.peerId),
          authId: String(me),
          kind: 'reaction',
          messageId: id,
          notification: { emoji: await reactionEmoji(entry.reaction), sender: await peerTitle(userId) },
        });
      }
    }
  };
  const onHistoryDelete = async (payload) => {
    if (!authorized()) return;
    if (!payload || !payload.peerId || !payload.msgs) return warnShapeOnce('history_delete');
    send('updateNotificationsDeleted', {
      peerId: String(payload.peerId),
      authId: String(myId()),
      messageIds: [...payload.msgs].map(Number),
    });
  };
  const onNotificationCancel = async (key) => {
    const match = /^msg_([^_]+)_(-?\d+)_(-?\d+)$/.exec(String(key));
    if (!match) return;
    const current = globalThis.rootScope && globalThis.rootScope.account;
    const accountNumber = current !== undefined && current !== null ? String(current) : '1';
    if (match[1] !== accountNumber) return;
    send('updateNotificationsCancelled', { peerId: match[2], authId: String(myId()), messageIds: [Number(match[3])] });
  };
  const subscribeAppIm = () => {
    if (appImSubscribed) return;
    const poll = () => {
      const im = globalThis.appImManager;
      if (!im || typeof im.addEventListener !== 'function') return setTimeout(poll, APP_IM_POLL_MS);
      appImSubscribed = true;
      im.addEventListener('peer_changed', (chat) => {
        const peerId = chat && typeof chat === 'object' ? chat.peerId : chat;
        send('updateSelectChat', { id: peerId === undefined || peerId === null ? undefined : String(peerId) });
      });
      im.addEventListener('tab_changing', (tabId) => {
        if (Number(tabId) <= 0) send('updateSelectChat', { id: undefined });
      });
    };
    poll();
  };
  const subscribeClient = () => {
    const scope = globalThis.rootScope;
    const on = (name, handler) => {
      try {
        scope.addEventListener(name, (payload) => {
          try {
            const result = handler(payload);
            if (result && typeof result.catch === 'function') result.catch((error) => console.error(`[INJECTION] ${name} handler failed`, error));
          } catch (error) {
            console.error(`[INJECTION] ${name} handler failed`, error);
          }
        });
      } catch (error) {
        console.error(`[INJECTION] cannot listen to ${name}`, error);
      }
    };
    on('user_auth', (auth) => {
      resetCutoff();
      serverTimeOffset = 0;
      send('updateSignedIn', null);
      const id = Number((auth && (auth.id ?? auth.userId)) ?? myId());
      send('updateMe', { userId: String(id) });
      if (id > 0) subscribeAppIm();
    });
    on('logging_out', () => send('updateSignedOut', null));
    on('peer_typings', (payload) => {
      if (!payload) return;
      const key = String(payload.peerId);
      return Promise.all((payload.typings || []).map((t) => peerTitle(t.userId ?? t.peerId))).then((users) => {
        const text = `${key}:${users.join(',')}`;
        if (lastTyping.get(key) === text) return;
        lastTyping.set(key, text);
        send('updateTypingStatus', { peerId: key, users });
      });
    });
    on('user_update', async (userId) => {
      const key = String(userId);
      if (!knownPeers.has(key)) return;
      const user = await call('appUsersManager', 'getUser', Number(userId));
      const isOnline = !!(user && user.status && user.status._ === 'userStatusOnline');
      if (lastOnline.get(key) === isOnline) return;
      lastOnline.set(key, isOnline);
      send('updateUserStatus', { peerId: key, isOnline });
    });
    on('avatar_update', async (payload) => {
      const peerId = payload && typeof payload === 'object' ? payload.peerId : payload;
      send('updateAvatar', { peerId: String(peerId), payload: await avatarPayload(peerId) });
    });
    on('dialogs_multiupdate', (updates) => sendChangedChats(updates instanceof Map ? [...updates.keys()] : Object.keys(updates || {})));
    on('dialog_unread', (payload) => payload && sendChangedChats([payload.peerId]));
    on('dialog_draft', (payload) => payload && sendChangedChats([payload.peerId ?? (payload.dialog && payload.dialog.peerId)]));
    on('dialog_drop', (payload) => {
      const peerId = payload && (payload.peerId ?? (payload.dialog && payload.dialog.peerId));
      if (peerId === undefined) return warnShapeOnce('dialog_drop');
      queueRemoved(peerId);
    });
    on('peer_deleted', (peerId) => {
      if (peerId === null || typeof peerId === 'object') return warnShapeOnce('peer_deleted');
      queueRemoved(peerId);
    });
    on('dialog_migrate', (payload) => {
      if (!payload || payload.migrateFrom === undefined) return warnShapeOnce('dialog_migrate');
      queueRemoved(payload.migrateFrom);
    });
    on('history_multiappend', inOrder(onNewMessage));
    on('message_edit', inOrder(onEditedMessage));
    on('messages_reactions', inOrder(onReactions));
    on('history_delete', inOrder(onHistoryDelete));
    on('notification_cancel', inOrder(onNotificationCancel));
    on('connection_status_change', async (status) => {
      if (status && status.isFileNetworker) return;
      const online = await connectionOnline();
      if (online === lastConnection) return;
      lastConnection = online;
      send('updateConnection', { online });
    });
  };
  const injectStyle = () => {
    try {
      if (document.getElementById('__messenger-sidebar-hide')) return;
      const style = document.createElement('style');
      style.id = '__messenger-sidebar-hide';
      style.textContent = '#column-left, .back-unread-badge { display: none !important; }';
      (document.head || document.documentElement).appendChild(style);
    } catch (error) {
      console.error('[INJECTION] style injection failed', error);
    }
  };

  // ---- start ----
  installCrashTrap();
  installRafFallback();
  const started = Date.now();
  const attach = () => {
    if (!managers()) {
      if (Date.now() - started >= TIMING.rootScopeMaxWaitMs) {
        console.warn('[INJECTION] Telegram injection timeout');
        return;
      }
      setTimeout(attach, TIMING.rootScopePollMs);
      return;
    }
    if (authorized()) subscribeAppIm();
    resetCutoff();
    subscribeClient();
    injectStyle();
    console.log('[INJECTION] Telegram injection procceeded');
    defineFixed('__telegramChatProbeInstalled', true);
    send('ready', null);
    checkDeadSession().catch((error) => console.error('[INJECTION] dead-session check failed', error));
  };
  attach();
})();
