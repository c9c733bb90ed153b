// Sets the value of element __REF__ of the last snapshot, through the
// native setter so that frameworks watching the value see the change.
// Returns one JSON text.
(() => {
  const text = __TEXT__;
  const state = window.__q7;
  if (!state || !state.refs) return JSON.stringify({ status: 'stale' });
  const el = state.refs[__REF__ - 1];
  if (!el || !el.isConnected) return JSON.stringify({ status: 'stale' });
  try {
    el.focus();
  } catch (e) {}
  try {
    const view = (el.ownerDocument && el.ownerDocument.defaultView) || window;
    const tag = String(el.tagName || '').toLowerCase();
    const prototype =
      tag === 'textarea' ? view.HTMLTextAreaElement.prototype : tag === 'input' ? view.HTMLInputElement.prototype : null;
    const descriptor = prototype ? Object.getOwnPropertyDescriptor(prototype, 'value') : null;
    if (descriptor && descriptor.set) {
      descriptor.set.call(el, text);
    } else if ('value' in el) {
      el.value = text;
    } else {
      el.textContent = text;
    }
    el.dispatchEvent(new view.Event('input', { bubbles: true }));
    el.dispatchEvent(new view.Event('change', { bubbles: true }));
  } catch (e) {
    return JSON.stringify({ status: 'error', message: String(e) });
  }
  return JSON.stringify({ status: 'ok' });
})()
