// Reports how the people of the open upload form are bound: song names, the uploader's last problem, open
// dialogs, cover areas, people fields and the open drop-down's choices. Evaluated as one expression; its value
// is one JSON text. It needs no uploader. Members whose value is undefined are left out by the serialisation.
(() => {
  const visible = (element) => element.getClientRects().length > 0;
  const outer = (element, limit) => element.outerHTML.slice(0, limit);
  // React records are found by key prefix, whatever the suffix.
  const keysWith = (element, prefix) => Object.keys(element).filter((key) => key.startsWith(prefix));
  const isObject = (value) => value !== null && typeof value === 'object';
  const ownKeys = (value) => (isObject(value) ? Object.keys(value) : []);
  const skipped = new Set(['options', 'ref', '_owner']);
  const elementLimit = 60;
  const idLimit = 60;
  const itemLimit = 20;
  const keyLimit = 40;
  const depthLimit = 5;

  function uploadValues(element) {
    const items = [];
    for (const key of keysWith(element, '__reactProps$')) {
      const list = element[key]?.value;
      if (!Array.isArray(list)) continue;
      for (const item of list) {
        const entry = isObject(item) ? item : {};
        const info = isObject(entry.completeInfo) ? entry.completeInfo : null;
        items.push({
          keys: ownKeys(item),
          status: entry.status,
          state: entry.state,
          percent: entry.percent,
          name: entry.name,
          url: entry.url,
          uri: entry.uri,
          completeInfoKeys: ownKeys(info),
          completeInfo: info
            ? { status: info.status, uri: info.uri, url: info.url, success: info.success, stage: info.stage }
            : null,
        });
      }
    }
    return items;
  }

  // Long numeric ids in the element's and its descendants' React records, with where they were found.
  function longIds(element) {
    const found = [];
    const scan = (value, path, depth) => {
      if (depth > depthLimit || found.length > idLimit || value === null || value === undefined) return;
      if (typeof value === 'string' || typeof value === 'number') {
        const text = String(value);
        if (/^\d{10,}$/.test(text)) found.push({ path, id: text });
        return;
      }
      if (Array.isArray(value)) {
        value.slice(0, itemLimit).forEach((item, index) => scan(item, `${path}.${index}`, depth + 1));
        return;
      }
      if (!isObject(value)) return;
      const keys = Object.keys(value).filter((key) => !skipped.has(key)).slice(0, keyLimit);
      for (const key of keys) {
        let item;
        try {
          item = value[key];
        } catch (error) {
          continue; // a throwing getter holds no id
        }
        scan(item, `${path}.${key}`, depth + 1);
      }
    };
    const elements = [element, ...element.querySelectorAll('*')].slice(0, elementLimit);
    for (const node of elements) {
      const props = keysWith(node, '__reactProps$')[0];
      if (props) scan(node[props], 'props', 0);
      const fiber = keysWith(node, '__reactFiber$')[0];
      if (fiber) scan(node[fiber]?.memoizedProps, 'fiber.props', 0);
    }
    return found;
  }

  const summary = (element) => ({
    uploadValues: uploadValues(element),
    value: element.value,
    wrapper: element.closest('.arco-select-option-wrapper')?.outerHTML.slice(0, 8000),
    html: outer(element, 5000),
    id: element.id,
    text: (element.innerText || element.textContent || '').trim().slice(0, 240),
    values: longIds(element),
  });
  const all = (selector) => [...document.querySelectorAll(selector)];

  return JSON.stringify({
    names: all('input[id$="_name"]').map((input) => ({ id: input.id, value: input.value })),
    problem: window.qvUploader?.problem,
    modals: all('.arco-modal')
      .filter(visible)
      .map((modal) => ({ text: modal.innerText, html: outer(modal, 20000) })),
    covers: all('[id$="_coverImage_input"]').map(summary),
    fields: all('[id$="_lyricist_id_list"], [id$="_composer_id_list"], [id$="_singer_id_list"]').map(summary),
    options: all('.arco-select-option').filter(visible).map(summary),
  });
})()
