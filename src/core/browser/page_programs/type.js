// Sets the value of element __REF__ of the last snapshot, through the
// native setter so that frameworks watching the value see the change. A
// drop-down list takes the option whose text or value is the text. Returns
// one JSON text.
(() => {
  const text = __TEXT__;
  const state = window.__q7;
  if (!state || !state.refs) return JSON.stringify({ status: 'stale' });
  const el = state.refs[__REF__ - 1];
  if (!el || !el.isConnected) return JSON.stringify({ status: 'stale' });
  const refuse = (message) => JSON.stringify({ status: 'error', message });
  const norm = (value) => (value === undefined || value === null ? '' : String(value).replace(/\s+/g, ' ').trim());
  const tag = String(el.tagName || '').toLowerCase();
  const matches = (selector) => {
    try {
      return el.matches(selector);
    } catch (e) {
      return false;
    }
  };

  // A person could not type here either: saying it was done would be a lie.
  if (tag === 'input' || tag === 'textarea' || tag === 'select') {
    if (el.disabled || matches(':disabled')) {
      return refuse(tag === 'select' ? '这个下拉列表是灰的（禁用），选不了。' : '这个输入框是灰的（禁用），填不进去。');
    }
    if (tag !== 'select' && el.readOnly) return refuse('这个输入框是只读的，填不进去。');
  }

  let option = -1;
  if (tag === 'select') {
    const options = Array.from(el.options || []);
    const wanted = norm(text);
    option = options.findIndex((o) => norm(o.text) === wanted);
    if (option < 0) option = options.findIndex((o) => norm(o.value) === wanted);
    if (option < 0) {
      const shown = options.slice(0, 30).map((o) => '「' + norm(o.text).slice(0, 60) + '」');
      const more = options.length > shown.length ? ' 等 ' + options.length + ' 项' : '';
      return refuse(
        '下拉框里没有「' + wanted + '」这一项。' +
          (shown.length ? '可选的有：' + shown.join('、') + more : '它一个选项都没有') + '。');
    }
    const chosen = options[option];
    if (chosen.disabled || (chosen.parentElement && chosen.parentElement.disabled)) {
      return refuse('下拉框里的「' + norm(chosen.text) + '」是灰的（禁用），选不了。');
    }
  }

  try {
    el.focus();
  } catch (e) {}
  try {
    const view = (el.ownerDocument && el.ownerDocument.defaultView) || window;
    const prototype =
      tag === 'textarea' ? view.HTMLTextAreaElement.prototype : tag === 'input' ? view.HTMLInputElement.prototype : null;
    const descriptor = prototype ? Object.getOwnPropertyDescriptor(prototype, 'value') : null;
    if (tag === 'select') {
      el.selectedIndex = option;
    } else if (descriptor && descriptor.set) {
      descriptor.set.call(el, text);
    } else if ('value' in el) {
      el.value = text;
    } else {
      el.textContent = text;
    }
    el.dispatchEvent(new view.Event('input', { bubbles: true }));
    el.dispatchEvent(new view.Event('change', { bubbles: true }));
  } catch (e) {
    return refuse(String(e));
  }
  return JSON.stringify({ status: 'ok' });
})()
