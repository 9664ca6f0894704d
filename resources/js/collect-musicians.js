// Walks every page of the account's musician list on the site's musician page. Evaluated as one awaited
// expression; its value is one JSON text: {account, loggedIn, musicians: [{id, name, profileURL, avatarURL}],
// total, pages, complete, error}.
(async () => {
  const clean = (text) => String(text ?? '').replace(/\s+/g, ' ').trim();
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const textOf = (element) => (element ? element.innerText ?? element.textContent ?? '' : '');
  const classOf = (element) => element.getAttribute('class') || '';

  if (!location.pathname.endsWith('/account/artist'))
    return JSON.stringify({ complete: false, error: '请先打开当前账号的官网音乐人资料页' });

  const idLabel = /艺人\s*ID\s*[:：]\s*(\d+)/gi;

  // One page's musicians by id, in first-seen order; a later entry of the same id wins.
  function readPage() {
    const found = new Map();
    const add = (entry) => {
      if (entry.name && /^\d{10,}$/.test(entry.id)) found.set(entry.id, entry);
    };
    for (const image of document.querySelectorAll('img[alt]')) {
      const name = clean(image.getAttribute('alt'));
      if (!name) continue;
      let element = image.parentElement;
      for (let climbed = 0; element && climbed < 9; ++climbed, element = element.parentElement) {
        const labels = [...textOf(element).matchAll(idLabel)];
        if (labels.length > 1) break;
        if (labels.length === 1) {
          add({ id: labels[0][1], name, profileURL: '', avatarURL: image.src || '' });
          break;
        }
      }
    }
    for (const link of document.querySelectorAll('a[href*="music-author/"]')) {
      const id = (link.getAttribute('href').match(/music-author\/(\d+)/) || [])[1] || '';
      const image = link.querySelector('img');
      add({ id, name: clean(textOf(link)), profileURL: link.href, avatarURL: image ? image.src || '' : '' });
    }
    return found;
  }

  const signature = (page) => [...page.keys()].sort().join(',');

  // True once the list shows another non-empty set of ids than `before`.
  async function pageChanged(before) {
    for (let round = 0; round < 80; ++round) {
      await sleep(100);
      const now = signature(readPage());
      if (now && now !== before) {
        await sleep(350);
        return true;
      }
    }
    return false;
  }

  for (let check = 0; check < 80 && readPage().size === 0; ++check) await sleep(100);

  const pagination = () =>
    document.querySelector('.arco-pagination') || document.querySelector('[class*="pagination"]');
  const pageItems = () =>
    [...(pagination()?.querySelectorAll('[class*="pagination-item"]') ?? [])].filter((item) =>
      /^\d+$/.test(clean(textOf(item))));
  const activePage = () => clean(textOf(pagination()?.querySelector('[class*="item-active"], [aria-current="page"]')));
  const announced = clean(textOf(pagination())).match(/共\s*(\d+)\s*条/);
  const total = announced ? Number(announced[1]) : 0;

  let error = '';
  const first = pageItems().find((item) => clean(textOf(item)) === '1');
  if (first && activePage() !== '1') {
    const before = signature(readPage());
    first.click();
    if (!(await pageChanged(before))) error = '切换第一页超时';
  }

  const collected = new Map();
  const seen = new Set();
  let pages = 0;
  while (!error && pages < 100) {
    const page = readPage();
    const current = signature(page);
    if (page.size === 0 || seen.has(current)) {
      error = '分页内容未更新';
      break;
    }
    seen.add(current);
    ++pages;
    for (const [id, entry] of page) collected.set(id, entry);
    if (total > 0 && collected.size >= total) break;
    const next = pagination()?.querySelector(
      '.arco-pagination-item-next, [class*="pagination-item-next"], [aria-label="Next"], [aria-label="下一页"]');
    if (!next || next.classList.contains('arco-pagination-item-disabled')
        || next.getAttribute('aria-disabled') === 'true' || next.hasAttribute('disabled'))
      break;
    next.click();
    if (!(await pageChanged(current))) error = '切换下一页超时';
  }

  if (!error && total > 0 && collected.size !== total) error = '采集数量与官网总数不一致';
  if (pages >= 100 && (total === 0 || collected.size < total)) error = '分页数量超过安全上限';

  const nameElement = [...document.querySelectorAll('[class]')].find((element) => {
    const names = classOf(element);
    if (['user-name', 'userName', 'account-name', 'avatar-name'].some((part) => names.includes(part))) return true;
    return names.includes('name') && !!element.parentElement?.closest('[class*="sidebar"], [class*="sider"]');
  });

  return JSON.stringify({
    account: nameElement ? clean(textOf(nameElement)) : '',
    loggedIn: collected.size > 0,
    musicians: [...collected.values()],
    total: total || collected.size,
    pages,
    complete: !error && collected.size > 0,
    error,
  });
})()
