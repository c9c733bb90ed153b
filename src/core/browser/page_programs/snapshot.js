// Numbers the page's interactive elements, keeps them in window.__q7 for
// the action programs, and reads the page's text. Returns one JSON text.
(() => {
  const MAX_NODES = 300;
  const MAX_SCAN = 3000;
  const MAX_TEXT = 20000;
  const MAX_NAME = 120;
  const MAX_VALUE = 80;
  const MAX_TITLE = 1000;
  const MAX_FRAMES = 20;
  const MAX_DEPTH = 2;
  const RESERVED_CONTROLS = Math.floor(MAX_NODES / 3);
  const SELECTOR = 'a, button, input, select, textarea, [role=button], [role=link], [role=checkbox], ' +
    '[role=radio], [role=switch], [role=tab], [role=menuitem], [onclick]';

  // At most n UTF-16 units, never half of a surrogate pair: JSON.stringify
  // would write a lone half as an escape that strict readers refuse.
  const cut = (text, n) => {
    if (text.length <= n) return text;
    const last = text.charCodeAt(n - 1);
    return text.slice(0, last >= 0xd800 && last <= 0xdbff ? n - 1 : n);
  };

  const norm = (value) => (value === undefined || value === null ? '' : String(value).replace(/\s+/g, ' ').trim());

  const attr = (el, name) => {
    try {
      if (!el || typeof el.getAttribute !== 'function') return '';
      return norm(el.getAttribute(name));
    } catch (e) {
      return '';
    }
  };

  const tagOf = (el) => String(el.tagName || '').toLowerCase();

  const isControl = (el) => {
    const tag = tagOf(el);
    return tag === 'input' || tag === 'select' || tag === 'textarea';
  };

  const roleOf = (el) => {
    const explicit = attr(el, 'role');
    if (explicit) return cut(explicit, MAX_NAME);
    const tag = tagOf(el);
    if (tag === 'a') return 'link';
    if (tag === 'button') return 'button';
    if (tag === 'select') return 'select';
    if (tag === 'textarea') return 'textbox';
    if (tag === 'input') {
      const type = attr(el, 'type').toLowerCase() || 'text';
      if (type === 'submit' || type === 'button' || type === 'reset' || type === 'image') return 'button';
      if (type === 'checkbox' || type === 'radio' || type === 'hidden') return type;
      return 'textbox';
    }
    return 'element';
  };

  const renderedText = (el) => {
    let text = '';
    try {
      text = norm(el.innerText);
    } catch (e) {
      text = '';
    }
    if (text) return text;
    try {
      return norm(el.textContent);
    } catch (e) {
      return '';
    }
  };

  const imageText = (el) => {
    const image = el.querySelector('img[alt],svg[aria-label]');
    if (!image) return '';
    return attr(image, 'alt') || attr(image, 'aria-label');
  };

  const nameOf = (el) => {
    const sources = [
      () => attr(el, 'aria-label'),
      () => renderedText(el),
      () => imageText(el),
      () => attr(el, 'title'),
      () => attr(el, 'placeholder'),
      () => norm(el.value),
      () => attr(el, 'alt'),
      () => attr(el, 'name'),
      () => attr(el, 'href'),
    ];
    for (const source of sources) {
      let text = '';
      try {
        text = source();
      } catch (e) {
        text = '';
      }
      if (text) return cut(text, MAX_NAME);
    }
    return '';
  };

  // Elements scrolled out of view still count: they can be clicked after
  // scrolling.
  const visible = (el) => {
    try {
      if (!el.getClientRects || el.getClientRects().length === 0) return false;
      const view = el.ownerDocument && el.ownerDocument.defaultView;
      const style = view && view.getComputedStyle ? view.getComputedStyle(el) : null;
      if (!style) return true;
      if (style.visibility === 'hidden' || style.display === 'none') return false;
      return parseFloat(style.opacity) !== 0;
    } catch (e) {
      return false;
    }
  };

  const collect = (doc, depth, out) => {
    if (!doc || depth > MAX_DEPTH) return;
    let matches;
    try {
      matches = doc.querySelectorAll(SELECTOR);
    } catch (e) {
      return;
    }
    const scan = Math.min(matches.length, MAX_SCAN);
    for (let i = 0; i < scan; i++) {
      const el = matches[i];
      const role = roleOf(el);
      if (role === 'hidden' || !visible(el)) continue;
      out.push({ el, role });
    }
    let frames = [];
    try {
      frames = Array.from(doc.querySelectorAll('iframe')).slice(0, MAX_FRAMES);
    } catch (e) {
      frames = [];
    }
    for (const frame of frames) {
      let inner = null;
      try {
        inner = frame.contentDocument;
      } catch (e) {
        inner = null;
      }
      if (inner) collect(inner, depth + 1, out);
    }
  };

  const found = [];
  collect(document, 0, found);

  let kept = found;
  let note = '';
  if (found.length > MAX_NODES) {
    const marked = new Set();
    for (const entry of found) {
      if (marked.size >= RESERVED_CONTROLS) break;
      if (isControl(entry.el)) marked.add(entry);
    }
    let room = MAX_NODES - marked.size;
    kept = [];
    for (const entry of found) {
      if (marked.has(entry)) {
        kept.push(entry);
      } else if (room > 0) {
        kept.push(entry);
        room--;
      }
    }
    note = '（可交互元素太多，超过 ' + MAX_NODES + ' 个的部分没列出来；' + '没找到的东西可能在下面，试着往下滚）';
  }

  const nodes = kept.map((entry, index) => {
    let value = null;
    if (isControl(entry.el)) {
      let current = '';
      try {
        current = norm(entry.el.value);
      } catch (e) {
        current = '';
      }
      if (current) value = cut(current, MAX_VALUE);
    }
    return { ref: String(index + 1), role: entry.role, name: nameOf(entry.el), value };
  });

  let root = null;
  try {
    root = document.querySelector('main, article, [role=main]');
  } catch (e) {
    root = null;
  }
  root = root || document.body || document.documentElement;
  let text = '';
  try {
    text = String((root && root.innerText) || '');
  } catch (e) {
    text = '';
  }
  text = cut(text.replace(/[ \t\u00a0]+/g, ' ').replace(/\n{3,}/g, '\n\n').trim(), MAX_TEXT);

  const url = String(location.href);
  window.__q7 = { refs: kept.map((entry) => entry.el), url };
  return JSON.stringify({ url, title: cut(String(document.title || ''), MAX_TITLE), note, nodes, text });
})()
