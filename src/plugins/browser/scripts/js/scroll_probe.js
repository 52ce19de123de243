(() => {
  if (window.__cefScrollProbeInstalled) return;
  Object.defineProperty(window, '__cefScrollProbeInstalled', {
    value: true,
    configurable: false,
    enumerable: false,
    writable: false,
  });
  const STEP = 100;
  let lastX = null;
  let lastY = null;
  const current = () => {
    const root = document.documentElement;
    const x = window.scrollX ?? (root ? root.scrollLeft : undefined) ?? 0;
    const y = window.scrollY ?? (root ? root.scrollTop : undefined) ?? 0;
    return [x, y];
  };
  const post = (x, y) => {
    lastX = x;
    lastY = y;
    try {
      const bridge = window.__cefPageBridge;
      if (bridge && typeof bridge.send === 'function') bridge.send('scroll.position', { x, y });
    } catch (e) {
      console.error('scroll.position send error: ' + e);
    }
  };
  window.addEventListener(
    'scroll',
    () => {
      const [x, y] = current();
      if (lastX === null || lastY === null || Math.abs(x - lastX) >= STEP || Math.abs(y - lastY) >= STEP) post(x, y);
    },
    { passive: true },
  );
  window.addEventListener(
    'scrollend',
    () => {
      const [x, y] = current();
      post(x, y);
    },
    { passive: true },
  );
})();
