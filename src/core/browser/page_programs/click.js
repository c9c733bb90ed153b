// Clicks element __REF__ of the last snapshot. Returns one JSON text.
(() => {
  const state = window.__q7;
  if (!state || !state.refs) return JSON.stringify({ status: 'stale' });
  const el = state.refs[__REF__ - 1];
  // A removed element would take the click silently.
  if (!el || !el.isConnected) return JSON.stringify({ status: 'stale' });
  try {
    el.scrollIntoView({ block: 'center' });
  } catch (e) {}
  try {
    el.focus();
  } catch (e) {}
  try {
    el.click();
  } catch (e) {
    return JSON.stringify({ status: 'error', message: String(e) });
  }
  return JSON.stringify({ status: 'ok' });
})()
