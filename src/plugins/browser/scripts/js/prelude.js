{
  const __CEF_IS_MAIN_FRAME__ = (() => {
    try {
      return window.top === window;
    } catch (e) {
      return false;
    }
  })();
  globalThis.__merivaneTabId = "__MERIVANE_TAB_ID__";
  if (!window.__cefPageBridge) {
    // The native hook as it stood before any page script ran: a page cannot swap it later.
    const post = globalThis.__merivanePagePost;
    function send(channel, payload) {
      try {
        const hook = typeof post === 'function' ? post : globalThis.__merivanePagePost;
        hook(JSON.stringify({ channel, payload }));
      } catch (e) {
        console.error('__cefPageBridge.send failed: ' + e);
      }
    }
    Object.defineProperty(window, '__cefPageBridge', {
      value: Object.freeze({ send }),
      configurable: false,
      enumerable: false,
      writable: false,
    });
  }
/*__MERIVANE_PAGE_SCRIPTS__*/
}
