// The one reader of the works list. Evaluated whole as one expression that yields true; the program then calls
// `window.qvWorks`:
// - `begin(title, options)` searches the list for the title and reads every page of the search's own result in
//   the background; `result()` is null until it ends, then {answer, rows, ids, why, seen}. With options.mode
//   "baseline" (before a submission) the answer is "listed" with the ids of every work the result shows.
//   Otherwise rows listed before (options.before, work ids) or held by the account's other releases
//   (options.others) are out of the reading; a row of a work id the release already holds (options.known) is
//   its own; of the other rows, only those holding the title's text count: "found" (rows {id, state, page}:
//   the release's own, or the one new row that reads exactly as the title), "absent" (no new row holds the
//   title's text) or "unknown" (why and seen say what it saw). Without options.before every new row reading as
//   the title is "unknown": a title is no identity. A new row reading exactly as another title of the same
//   release (options.siblings) is that title's. With options.mode "own" only the known works are looked for.
// - `rows()`: {id, state} of every work row the table shows now.
// - `turnTo(page)`: shows that page of the current result; true once it is drawn.
// - `titleOf(row, title)`: how one row reads for the title: "title", "other", "unknown", or "none" where the row
//   does not hold the title's text.
// A row is read as a person sees it: each cell's text in the lines it is drawn on (pieces side by side are one
// line, whatever elements draw them), with the work id, the review state and the site's own tags taken out.
(() => {
  'use strict';
  const VERSION = 2;
  if (window.qvWorks && window.qvWorks.version === VERSION) return true;

  const STATES = ['待授权', '审核中', '已上架', '未通过', '已下架'];
  const WORK_ID = /作品\s*ID\s*[:：]\s*(\d{10,})/i;
  // The id and the state word go with the marks that set them apart from the title; the title's own marks stay.
  const ANY_WORK_ID = /[\s|｜·/,，]*作品\s*ID\s*[:：]\s*\d+[\s|｜·/,，]*/gi;
  const STATE_WORD = new RegExp(`(^|[\\s|｜·/])(${STATES.join('|')})(?=$|[\\s|｜·/])`, 'g');
  const STATE_WITH_MARKS = new RegExp(`(^|[\\s|｜·/]+)(${STATES.join('|')})(?=$|[\\s|｜·/])[\\s|｜·/]*`, 'g');
  const LOOK_MS = 100;
  const REST_LOOKS = 600; // a list still loading before the search: at most a minute
  const ANSWER_LOOKS = 600; // from the Enter to the search's answer
  const DRAW_LOOKS = 600; // from an answer to its drawing
  const STEADY_LOOKS = 3; // a drawn table that stays this long is read
  const MAX_PAGES = 50;

  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const visible = (element) => !!element && element.getClientRects().length > 0;
  const shown = (element) => String((element && (element.innerText ?? element.textContent)) || '');
  const clean = (value) => String(value ?? '').replace(/\s+/g, ' ').trim();

  // ---- The page's own requests -----------------------------------------------------------------------------

  // Fetch and XHR requests, with what they carry and when their answer began to arrive: a search is settled by
  // its own request's answer and the table drawn after it.
  function requestWatch() {
    if (window.qvRequestWatch && window.qvRequestWatch.version === VERSION) return window.qvRequestWatch;
    const watch = (window.qvRequestWatch = { version: VERSION, requests: [] });
    const remember = (request) => {
      watch.requests.push(request);
      if (watch.requests.length > 200) watch.requests.shift();
      return request;
    };
    const note = (address, body) => remember({ at: performance.now(),
      carried: `${address ?? ''} ${typeof body === 'string' ? body : ''}`, answeredAt: -1 });
    const answered = (request) => {
      if (request.answeredAt < 0) request.answeredAt = performance.now();
    };
    const fetchRequest = window.fetch;
    if (typeof fetchRequest === 'function') {
      window.fetch = function (input, init) {
        const request = note(input instanceof Request ? input.url : input, init && init.body);
        const answer = fetchRequest.apply(window, arguments);
        Promise.resolve(answer).finally(() => answered(request)).catch(() => {});
        return answer;
      };
    }
    const { open, send } = XMLHttpRequest.prototype;
    XMLHttpRequest.prototype.open = function (method, address) {
      this.qvAddress = address;
      return open.apply(this, arguments);
    };
    XMLHttpRequest.prototype.send = function (body) {
      const request = note(this.qvAddress, body);
      // Headers come before any handler of the site sees the body.
      this.addEventListener('readystatechange', () => {
        if (this.readyState >= 2) answered(request);
      });
      this.addEventListener('loadend', () => answered(request));
      return send.apply(this, arguments);
    };
    // A request sent through a reference the site took before the watch: its timing entry, once answered.
    if (typeof PerformanceObserver === 'function') {
      try {
        new PerformanceObserver((list) => {
          for (const entry of list.getEntries()) {
            if (['fetch', 'xmlhttprequest'].includes(entry.initiatorType))
              remember({ at: entry.startTime, carried: entry.name, answeredAt: entry.responseStart || entry.startTime });
          }
        }).observe({ type: 'resource' });
      } catch (error) {
        // Without the observer the wrapped requests still count.
      }
    }
    return watch;
  }

  const decoded = (carried) => {
    try {
      return decodeURIComponent(carried.replace(/\+/g, ' '));
    } catch (error) {
      return carried;
    }
  };

  const carries = (request, words) => [words, encodeURIComponent(words), JSON.stringify(words).slice(1, -1)]
    .some((form) => request.carried.includes(form) || decoded(request.carried).includes(form));

  // The first answer to a request sent since `since` (carrying `words`, when given); -1 while none came.
  function answerSince(watch, since, words) {
    let first = -1;
    for (const request of watch.requests) {
      if (request.at < since || request.answeredAt < 0 || (words !== undefined && !carries(request, words))) continue;
      if (first < 0 || request.answeredAt < first) first = request.answeredAt;
    }
    return first;
  }

  // ---- The table -------------------------------------------------------------------------------------------

  const searchField = () => document.querySelector('input[placeholder*="搜索作品"]');
  const body = () => [...document.querySelectorAll('tbody')].find(visible) || document.querySelector('tbody');
  const isEmptyRow = (row) => row.classList.contains('arco-table-empty-row') ||
    [...row.querySelectorAll('.arco-empty')].some(visible);
  const dataRows = () => [...(body()?.querySelectorAll('tr') ?? [])].filter((row) => !isEmptyRow(row) &&
    clean(shown(row)) !== '');
  const emptyShown = () => [...(body()?.querySelectorAll('.arco-empty') ?? [])].some(visible);

  // The table's container: the nearest ancestor of its body that also holds the pagination, if there is one.
  function tableArea() {
    const tbody = body();
    if (!tbody) return null;
    for (let element = tbody; element; element = element.parentElement) {
      if (element.querySelector('.arco-pagination')) return element;
    }
    return tbody.closest('.arco-table') || tbody.closest('table');
  }

  // A spinner over the table: its spin wrapper in the loading state, or a visible loading layer or icon in it.
  function loading() {
    const tbody = body();
    if (!tbody) return false;
    const spin = tbody.closest('.arco-spin');
    if (spin && spin.classList.contains('arco-spin-loading')) return true;
    const area = spin || tableArea() || tbody;
    return [...area.querySelectorAll('.arco-spin-loading-layer, .arco-spin-icon, .arco-icon-loading')].some(visible);
  }

  // Changes of the table (rows drawn, pagination, spinner shown or gone) with their moments, from before a search
  // or a page turn on. Changes elsewhere on the page (the search field, a notice) say nothing of the table.
  const TABLE_PARTS = 'table, tbody, tr, .arco-table, .arco-spin, .arco-pagination';
  const ofTable = (node) => {
    const element = node && (node.nodeType === Node.ELEMENT_NODE ? node : node.parentElement);
    return !!element && (!!element.closest(TABLE_PARTS) || !!element.querySelector(TABLE_PARTS));
  };
  function tableWatch() {
    const record = { changedAt: -1, loadingEndedAt: -1, wasLoading: loading() };
    const observer = new MutationObserver((mutations) => {
      const relevant = mutations.some((mutation) => ofTable(mutation.target) ||
        [...mutation.addedNodes, ...mutation.removedNodes].some(ofTable));
      if (!relevant) return;
      const now = performance.now();
      record.changedAt = now;
      const busy = loading();
      if (record.wasLoading && !busy) record.loadingEndedAt = now;
      record.wasLoading = busy;
    });
    observer.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true,
      attributeFilter: ['class', 'style', 'aria-busy', 'aria-current'] });
    record.stop = () => observer.disconnect();
    return record;
  }

  // Waits until the table shows what was asked: an answer came (`answerOf` gives its moment), the table changed
  // after it (rows drawn, or its spinner ended), no spinner shows, and nothing changed for a few looks. The rows
  // and the empty state shown before the ask never count, however long its answer takes to draw.
  async function drawnAfter(answerOf, table) {
    let answeredLook = -1;
    let seenChange = table.changedAt;
    let steadyLooks = 0;
    for (let look = 0; ; look += 1) {
      await pause(LOOK_MS);
      const answeredAt = answerOf();
      if (answeredAt < 0) {
        if (look >= ANSWER_LOOKS) return 'no-answer';
        continue;
      }
      if (answeredLook < 0) answeredLook = look;
      const drawn = table.changedAt > answeredAt || table.loadingEndedAt > answeredAt;
      steadyLooks = drawn && !loading() && table.changedAt === seenChange ? steadyLooks + 1 : 0;
      seenChange = table.changedAt;
      if (steadyLooks >= STEADY_LOOKS) return 'drawn';
      if (look - answeredLook >= DRAW_LOOKS) return 'not-drawn';
    }
  }

  // ---- One row ---------------------------------------------------------------------------------------------

  const compact = (value) => String(value ?? '').replace(/\s+/g, '');
  const cellsOf = (row) => {
    const cells = [...row.children].filter((child) => child.matches('td, th'));
    return cells.length > 0 ? cells : [row];
  };

  // The lines a cell is drawn on, each as the text a person reads along it: text pieces that stand side by side
  // are one line whichever elements draw them (a badge, a highlighted part, a title split over spans), pieces
  // one above the other are two. The site's own tags are not part of a line.
  function drawnLines(cell) {
    const pieces = [];
    const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const holder = node.parentElement;
      if (!holder || holder.closest('.arco-tag') || getComputedStyle(holder).visibility !== 'visible') continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const rects = [...range.getClientRects()].filter((rect) => rect.height > 0);
      if (rects.length > 0) pieces.push({ text: node.textContent, rects, line: pieces.length });
    }
    const sideBySide = (a, b) => a.rects.some((r) => b.rects.some((q) =>
      Math.min(r.bottom, q.bottom) - Math.max(r.top, q.top) > Math.min(r.height, q.height) / 2));
    const lineOf = (piece) => {
      while (pieces[piece.line] !== piece) piece = pieces[piece.line];
      return piece.line;
    };
    for (let i = 0; i < pieces.length; i += 1) {
      for (let j = 0; j < i; j += 1) {
        if (sideBySide(pieces[i], pieces[j])) pieces[lineOf(pieces[i])].line = lineOf(pieces[j]);
      }
    }
    const lines = new Map();
    for (const piece of pieces) {
      const line = lineOf(piece);
      lines.set(line, (lines.get(line) ?? '') + piece.text);
    }
    return [...lines.values()].map(clean).filter(Boolean);
  }

  const lineTitle = (line) => clean(clean(line).replace(ANY_WORK_ID, ' ').replace(STATE_WITH_MARKS, '$1 '));

  // How a row reads for the words: every drawn line holding them reads as one text, else the row cannot tell.
  function readingOf(row, words) {
    if (!words || !compact(shown(row)).includes(compact(words))) return { verdict: 'none', text: '' };
    const readings = [];
    for (const cell of cellsOf(row)) {
      for (const line of drawnLines(cell)) {
        if (!compact(line).includes(compact(words))) continue;
        const read = lineTitle(line);
        // Digits beside the title may be an id written without its label.
        if (/^[\W_]*\d{6,}[\W_]*$/.test(compact(read).split(compact(words)).join(''))) return { verdict: 'unknown', text: read };
        readings.push(read);
      }
    }
    if (readings.length === 0 || readings.some((read) => read !== readings[0])) return { verdict: 'unknown', text: '' };
    return { verdict: readings[0] === words ? 'title' : 'other', text: readings[0] };
  }

  const titleOf = (row, title) => readingOf(row, clean(title)).verdict;

  function stateOf(row) {
    const cell = [...row.querySelectorAll('td')].find((td) => STATES.includes(clean(shown(td))));
    if (cell) return clean(shown(cell));
    const words = new Set([...shown(row).matchAll(STATE_WORD)].map((match) => match[2]));
    return words.size === 1 ? [...words][0] : '';
  }

  const idOf = (row) => (shown(row).match(WORK_ID) || row.textContent.match(WORK_ID) || [])[1] || '';

  function rows() {
    return dataRows().map((row) => ({ id: idOf(row), state: stateOf(row) })).filter((row) => row.id);
  }

  // ---- Pages -----------------------------------------------------------------------------------------------

  const pagination = () => tableArea()?.querySelector('.arco-pagination') || null;
  const activePage = () => clean(shown(pagination()?.querySelector('.arco-pagination-item-active, [aria-current="page"]')));
  const announcedTotal = () => {
    const found = clean(shown(pagination())).match(/共\s*(\d+)\s*条/);
    return found ? Number(found[1]) : -1;
  };
  const itemDisabled = (item) => item.classList.contains('arco-pagination-item-disabled') ||
    item.getAttribute('aria-disabled') === 'true' || item.hasAttribute('disabled');
  const nextControl = () => pagination()?.querySelector('.arco-pagination-item-next, [aria-label="Next"], [aria-label="下一页"]');
  const pageItem = (page) => [...(pagination()?.querySelectorAll('.arco-pagination-item') ?? [])]
    .find((item) => clean(shown(item)) === String(page));

  // Clicks `control` and waits for the page it asks for: the active page says so and the table was drawn after
  // the answer of the request the click sent (one carrying the searched text, if any did; a list that pages
  // without asking the site: after the click itself).
  async function turn(control, page, words) {
    const watch = requestWatch();
    const table = tableWatch();
    const since = performance.now();
    control.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    const answerOf = () => {
      const sent = watch.requests.filter((request) => request.at >= since);
      const own = sent.some((request) => carries(request, words)) ? words : undefined;
      if (sent.length > 0) return answerSince(watch, since, own);
      return activePage() === String(page) ? since : -1;
    };
    try {
      return (await drawnAfter(answerOf, table)) === 'drawn' && activePage() === String(page);
    } finally {
      table.stop();
    }
  }

  async function turnTo(page) {
    if (activePage() === String(page) || (!pagination() && page === 1)) return true;
    const item = pageItem(page);
    return !!item && !itemDisabled(item) && turn(item, page, clean(searchField()?.value));
  }

  // ---- The search ------------------------------------------------------------------------------------------

  function type(field, value) {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    setter.call(field, value); // the native setter: the site's React state sees a real change
    field.dispatchEvent(new Event('input', { bubbles: true }));
    field.dispatchEvent(new Event('change', { bubbles: true }));
    const enter = { key: 'Enter', code: 'Enter', keyCode: 13, which: 13, bubbles: true };
    for (const kind of ['keydown', 'keyup']) field.dispatchEvent(new KeyboardEvent(kind, enter));
  }

  const summary = (row) => clean(shown(row)).slice(0, 80);

  async function read(title, options) {
    const words = clean(title);
    const baseline = options.mode === 'baseline';
    const before = Array.isArray(options.before) ? new Set(options.before.map(String)) : null;
    const known = new Set((options.known ?? []).map(String));
    const others = new Set((options.others ?? []).map(String));
    const siblings = (options.siblings ?? []).map(clean).filter((sibling) => sibling && sibling !== words);
    const unknown = (why, seen = '') => ({ answer: 'unknown', rows: [], ids: [], why, seen });
    const field = searchField();
    if (!field || !visible(field)) return unknown('search-missing');
    // A read still loading could draw after the Enter and pass for the search's own result: the list is first
    // at rest, its spinner gone and its first answer drawn.
    for (let look = 0; loading() || (dataRows().length === 0 && !emptyShown()); look += 1) {
      if (look >= REST_LOOKS) return unknown('list-loading');
      await pause(LOOK_MS);
    }
    const watch = requestWatch();
    const table = tableWatch();
    const since = performance.now();
    type(field, words);
    let drawn;
    try {
      drawn = await drawnAfter(() => answerSince(watch, since, words), table);
    } finally {
      table.stop();
    }
    if (drawn !== 'drawn') return unknown(drawn === 'no-answer' ? 'search-unanswered' : 'search-not-drawn');

    const own = [];
    const titled = [];
    const listed = [];
    let siblingSeen = '';
    let doubt = null;
    let counted = 0;
    const seenPages = new Set();
    for (let page = 1; ; page += 1) {
      const shownRows = dataRows();
      if (shownRows.length === 0 && !emptyShown()) return unknown('table-unreadable');
      const signature = shownRows.map(summary).join('\n');
      if (page > 1 && seenPages.has(signature)) return unknown('page-unchanged', `第 ${page} 页`);
      seenPages.add(signature);
      for (const row of shownRows) {
        const id = idOf(row);
        const reading = readingOf(row, words);
        const holds = reading.verdict !== 'none';
        if (baseline) {
          // A row of the title without an id could not be told from a new one afterwards.
          if (!id && holds) return unknown('row-without-id', summary(row));
          if (id) listed.push(id);
          continue;
        }
        if (id && known.has(id)) {
          own.push({ id, state: stateOf(row), page });
          continue;
        }
        if (options.mode === 'own') continue; // only the known works are looked for
        if ((id && (others.has(id) || (before && before.has(id)))) || !holds) continue;
        // The release's own work, where it holds one, is proof enough; otherwise the first doubt decides.
        if (!id) doubt = doubt || ['row-without-id', summary(row)];
        else if (reading.verdict === 'title' && !before) doubt = doubt || ['no-baseline', summary(row)];
        else if (reading.verdict === 'title') titled.push({ id, state: stateOf(row), page });
        else if (reading.verdict === 'other' && siblings.includes(reading.text)) siblingSeen = reading.text;
        else doubt = doubt || ['row-unreadable', summary(row)];
      }
      counted += shownRows.length;
      const next = nextControl();
      if (!pagination() || !next || itemDisabled(next)) break;
      if (page >= MAX_PAGES) return unknown('too-many-pages', `${page} 页`);
      if (!(await turn(next, page + 1, words))) return unknown('page-not-drawn', `第 ${page + 1} 页`);
    }
    const total = announcedTotal();
    if (total >= 0 && total !== counted) return unknown('count-mismatch', `共 ${total} 条，读到 ${counted} 条`);
    if (baseline) return { answer: 'listed', rows: [], ids: listed, why: '', seen: `${counted} 条` };
    if (own.length > 0) return { answer: 'found', rows: own, ids: [], why: '', seen: '' };
    if (doubt) return unknown(...doubt);
    if (titled.length > 1) return unknown('several-new', `${titled.length} 条`);
    if (titled.length === 1) return { answer: 'found', rows: titled, ids: [], why: '', seen: '' };
    // Another title of the release is listed and this one is not: the batch went up as one, so that says nothing.
    if (siblingSeen) return unknown('sibling-only', siblingSeen);
    return { answer: 'absent', rows: [], ids: [], why: '', seen: `${counted} 条其他作品` };
  }

  let current = null;
  const api = {
    version: VERSION,
    rows,
    titleOf,
    turnTo,
    begin(title, options) {
      const reading = { answer: null };
      current = reading;
      read(title, options ?? {}).then((answer) => { reading.answer = answer; },
        (error) => { reading.answer = { answer: 'unknown', rows: [], ids: [], why: 'script-error', seen: String(error) }; });
      return 'started';
    },
    result: () => (current ? current.answer : null),
  };
  window.qvWorks = api;
  return true;
})()
