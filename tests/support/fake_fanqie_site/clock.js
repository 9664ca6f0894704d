// Runs before every other script of the page, evaluated ones included: page time runs `clockScale` times
// faster, so the site's and any injected script's pauses shrink without a hook in either.
(() => {
  const scale = Number((window.__fxConfig || {}).clockScale) || 1;
  if (!(scale > 0) || scale === 1) return;
  const realSetTimeout = window.setTimeout;
  const realSetInterval = window.setInterval;
  window.setTimeout = function (handler, ms, ...args) {
    return realSetTimeout.call(window, handler, (Number(ms) || 0) / scale, ...args);
  };
  window.setInterval = function (handler, ms, ...args) {
    return realSetInterval.call(window, handler, (Number(ms) || 0) / scale, ...args);
  };
  const realNow = Date.now.bind(Date);
  const start = realNow();
  Date.now = () => Math.floor(start + (realNow() - start) * scale);
})();
