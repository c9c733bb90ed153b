// Scrolls the page: to the top or the bottom, or up or down by a share of
// the viewport. Returns one JSON text.
(() => {
  const direction = '__DIR__';
  const factor = __AMOUNT__;
  try {
    const viewport = window.innerHeight || 800;
    if (direction === 'top') {
      window.scrollTo(0, 0);
    } else if (direction === 'bottom') {
      const root = document.documentElement;
      const body = document.body;
      const height = Math.max((root && root.scrollHeight) || 0, (body && body.scrollHeight) || 0, viewport);
      window.scrollTo(window.scrollX || 0, height);
    } else {
      const step = Math.round(viewport * factor);
      window.scrollBy(0, direction === 'up' ? -step : step);
    }
  } catch (e) {
    return JSON.stringify({ status: 'error', message: String(e) });
  }
  return JSON.stringify({ status: 'ok' });
})()
