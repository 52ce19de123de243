(function () {
  function doScroll() {
    window.scrollTo({ top: __MERIVANE_SCROLL_TOP__, left: __MERIVANE_SCROLL_LEFT__, behavior: 'instant' });
  }
  if (document.readyState === 'complete' || document.readyState === 'interactive') {
    doScroll();
  } else {
    document.addEventListener('DOMContentLoaded', doScroll, { once: false });
  }
})();
