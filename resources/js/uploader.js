// The uploader object of a Fanqie upload tab. Evaluated whole as one expression that yields true; the program
// then calls its members. Values reach it only as arguments: it never turns text into code.
(() => {
  'use strict';
  const VERSION = 41;
  if (window.qvUploader && window.qvUploader.version === VERSION) return true;

  const NAME_INPUTS = 'input[placeholder*="作品名称"]';
  const ARTIST_INPUTS = 'input[placeholder*="搜索或选择艺人"]';
  const PRODUCER_INPUTS = 'input[placeholder*="输入制作人"]';
  const UPLOAD_CONTROLS = '[class*="upload-input-container"], .common-file-upload-wrapper, .image-upload-input-btn';
  const FIELD_SUFFIX = { audio: 'songFile', lyric: 'lyricFile' };
  const IDENTITY_LABELS = { personal: '个人', soleproprietor: '个体工商户', company: '企业' };
  const NOTICE_WORDS = ['上传失败', '上传异常', '网络异常', '网络错误', '请求超时', '服务繁忙', '系统繁忙', '稍后重试',
    '服务器开小差', '作品信息提交失败'];
  const VALIDATION_WORDS = ['不能为空', '请填写', '请选择', '格式不正确', '不符合', '文件名'];
  const DIGITS = /^\d+$/;

  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const visible = (element) => !!element && element.getClientRects().length > 0;
  const trimmedText = (element) => String((element && element.textContent) || '').trim();
  const shownText = (element) => String((element && (element.innerText ?? element.textContent)) || '');
  const pageText = () => shownText(document.body);
  const text = (value) => (value === undefined || value === null ? '' : String(value));
  const disabled = (button) => button.disabled || button.getAttribute('aria-disabled') === 'true' ||
    button.classList.contains('arco-btn-disabled');
  const buttons = (root) => [...(root || document).querySelectorAll('button')];
  const visibleButton = (label, root) => buttons(root).find((b) => visible(b) && trimmedText(b) === label) || null;
  // Dialogs count only while shown: a site may hide closed dialogs instead of removing them.
  const visibleDialog = (words) =>
    [...document.querySelectorAll('.arco-modal')].find((m) => visible(m) && shownText(m).includes(words)) || null;

  // Any click inside an option or a mode card may change the signing choice: forget it.
  if (!window.qvSigningInvalidationInstalled) {
    document.addEventListener('click', (event) => {
      const target = event.target;
      if (target instanceof Element && target.closest('.arco-select-option, .auth-type-card')) {
        sessionStorage.removeItem('qvSigningIdentity');
        sessionStorage.removeItem('qvSigningCompany');
      }
    }, true);
    window.qvSigningInvalidationInstalled = true;
  }

  const assignments = new Map();
  const api = { version: VERSION };
  const fast = () => api.fastMode === true;

  // ---- Rows ------------------------------------------------------------------------------------------------

  const nameInputs = () => [...document.querySelectorAll(NAME_INPUTS)];
  const idRow = (element) => {
    const match = /songs_(\d+)_/.exec((element && element.id) || '');
    return match ? Number(match[1]) : null;
  };

  function rowNumber(input, inputs) {
    const number = idRow(input);
    return number === null ? inputs.indexOf(input) : number;
  }

  function songAt(row) {
    const inputs = nameInputs();
    const prefix = `songs_${row}_`;
    const byId = inputs.find((input) => (input.id || '').includes(prefix));
    if (byId) return byId;
    if (inputs.some((input) => idRow(input) !== null)) return null;
    return inputs[row] || null;
  }

  // The furthest ancestor that still holds this one name input and no other.
  function rowBox(input) {
    let box = null;
    let element = input ? input.parentElement : null;
    for (let level = 0; element && level < 30; level += 1, element = element.parentElement) {
      if (element.querySelectorAll(NAME_INPUTS).length !== 1) break;
      box = element;
    }
    return box;
  }

  function scope(index, kind) {
    const number = idRow(songAt(index));
    const row = number === null ? index : number;
    return document.getElementById(`songs_${row}_${FIELD_SUFFIX[kind] || 'coverImage_input'}`);
  }

  function fill(input, value) {
    if (!input || !value) return;
    const prototype = input instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    // The native setter, so that the site's React state sees a real change.
    Object.getOwnPropertyDescriptor(prototype, 'value').set.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new Event('change', { bubbles: true }));
  }

  // ---- React records ---------------------------------------------------------------------------------------

  // Found by key prefix, whatever the suffix and whatever else the element carries.
  function reactPropsOf(element) {
    const keys = Object.keys(element);
    const records = [];
    const props = keys.find((key) => key.startsWith('__reactProps$'));
    if (props && element[props]) records.push(element[props]);
    const fiber = keys.find((key) => key.startsWith('__reactFiber$'));
    if (fiber && element[fiber] && element[fiber].memoizedProps) records.push(element[fiber].memoizedProps);
    return records;
  }

  const andDescendants = (element) => [element, ...element.querySelectorAll('*')];

  function fieldIdentity(field) {
    const self = [];
    const selected = [];
    const add = (list, value) => {
      if (!list.includes(value)) list.push(value);
    };
    const visit = (record, depth) => {
      if (!record || typeof record !== 'object' || depth > 5) return;
      if (record.selfInfo && typeof record.selfInfo.id === 'string') add(self, record.selfInfo.id);
      if (Array.isArray(record.value)) {
        for (const id of record.value) if (typeof id === 'string' && DIGITS.test(id)) add(selected, id);
      }
      const children = Array.isArray(record.children) ? record.children : [record.children];
      for (const child of children) if (child && typeof child === 'object') visit(child.props, depth + 1);
    };
    for (const element of field ? andDescendants(field) : []) {
      for (const record of reactPropsOf(element)) visit(record, 0);
    }
    return { self, selected };
  }

  function optionArtistID(option) {
    for (const element of andDescendants(option)) {
      for (const record of reactPropsOf(element)) {
        const own = record.artist && record.artist.id;
        if (typeof own === 'string' && DIGITS.test(own)) return own;
        const child = record.children && record.children.props && record.children.props.artist;
        if (child && typeof child.id === 'string' && DIGITS.test(child.id)) return child.id;
      }
    }
    return '';
  }

  // ---- Files and uploads -----------------------------------------------------------------------------------

  function findInput(index, kind) {
    const name = songAt(index);
    if (!name) return null;
    const box = rowBox(name);
    const number = idRow(name);
    const hasFile = (element) => !!element.querySelector('input[type=file]');
    let panel = null;
    if (number !== null) {
      const prefix = `songs_${number}_`;
      const pattern = kind === 'audio' ? /songfile|audiofile/i : kind === 'lyric' ? /lyricfile/i : /cover|image/i;
      panel = [...document.querySelectorAll('[id]')].find((e) => e.id.startsWith(prefix) && pattern.test(e.id) &&
        hasFile(e)) || null;
    }
    if (!panel && box) {
      const matches = (e) => {
        if (kind === 'audio') return ['songfile', 'songFile', 'audioFile'].some((part) => e.id.includes(part));
        if (kind === 'lyric') return ['lyricFile', 'lyricfile'].some((part) => e.id.includes(part));
        return e.classList.contains('image-upload-wrapper') || e.classList.contains('image-upload-input-btn');
      };
      panel = [...box.querySelectorAll('*')].find((e) => hasFile(e) && matches(e)) || null;
    }
    if (panel) return panel.querySelector('input[type=file]');
    // A file input outside the row is never the row's audio or lyric input.
    if (kind === 'audio' || kind === 'lyric') return null;
    const accepts = (input) => (input.getAttribute('accept') || '').includes('image');
    const own = box ? [...box.querySelectorAll('input[type=file]')].find(accepts) : null;
    if (own) return own;
    return [...document.querySelectorAll('input[type=file]')].find((input) =>
      (input.closest('.image-upload-input-btn') || accepts(input)) &&
      (name.compareDocumentPosition(input) & Node.DOCUMENT_POSITION_FOLLOWING)) || null;
  }

  async function uploadRect(index, kind) {
    const attempts = fast() ? 200 : 40;
    const wait = fast() ? 50 : 250;
    let blocked = '';
    for (let attempt = 0; attempt < attempts; attempt += 1) {
      const field = scope(index, kind);
      const control = field ? field.querySelector(UPLOAD_CONTROLS) : null;
      if (!control) {
        await pause(wait);
        continue;
      }
      control.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' });
      await pause(wait);
      // The form is a virtual list: rows are replaced while it scrolls, and a stale node is never clicked.
      const again = scope(index, kind);
      if (!again || again.querySelector(UPLOAD_CONTROLS) !== control || !control.isConnected) continue;
      const rect = control.getBoundingClientRect();
      const left = Math.max(rect.left, 0);
      const top = Math.max(rect.top, 0);
      const right = Math.min(rect.right, document.documentElement.clientWidth);
      const bottom = Math.min(rect.bottom, document.documentElement.clientHeight);
      if (right <= left || bottom <= top) continue;
      const point = { x: (left + right) / 2, y: (top + bottom) / 2 };
      const hit = document.elementFromPoint(point.x, point.y);
      if (!hit || (hit !== control && !control.contains(hit))) {
        blocked = '上传点击被遮挡：' + ((hit && (hit.getAttribute('class') || hit.tagName)) || '无元素');
        api.problem = blocked;
        continue;
      }
      api.problem = '';
      return point;
    }
    // This call's own reason, never a text left over from an earlier call.
    api.problem = blocked || `歌曲 ${index + 1} 的 ${kind} 上传控件未就绪`;
    return null;
  }

  const cropDialog = () => visibleDialog('裁剪');

  function coverAccepted(field) {
    const entries = [];
    for (const key of Object.keys(field)) {
      if (key.startsWith('__reactProps$') && field[key] && Array.isArray(field[key].value))
        entries.push(...field[key].value);
    }
    if (entries.length !== 1) return false;
    const entry = entries[0] || {};
    return entry.status === 'success' && entry.percent === 100 && typeof entry.uri === 'string' && entry.uri !== '' &&
      !!entry.completeInfo && entry.completeInfo.stage === 'complete';
  }

  function scopeStatus(index, kind, filename) {
    const field = scope(index, kind);
    if (!field) return 'missing';
    const shown = shownText(field);
    if (['上传失败', '上传错误', '文件错误'].some((word) => shown.includes(word))) return 'failed';
    if (kind === 'cover' && cropDialog()) return 'crop';
    if (shown.includes('上传中') || shown.includes('正在上传')) return 'uploading';
    const busy = field.querySelectorAll('.arco-spin-loading, .arco-progress, [aria-busy="true"]');
    if ([...busy].some(visible)) return 'uploading';
    if (kind === 'cover') {
      const image = field.querySelector('img');
      if (coverAccepted(field) && image && image.complete && image.naturalWidth > 0) return 'done';
      return image ? 'uploading' : 'empty';
    }
    const name = text(filename);
    if ((name && shown.includes(name)) || shown.includes('重新上传') || shown.includes('上传完成')) return 'done';
    return 'empty';
  }

  function confirmCoverCrop() {
    const dialog = cropDialog();
    if (!dialog) return false;
    const images = [...dialog.querySelectorAll('img')];
    if (!images.length || images.some((i) => !i.complete || i.naturalWidth < 1000 || i.naturalHeight < 1000))
      return false;
    const key = images.map((i) => i.currentSrc || i.src || i.getAttribute('src') || '').join('|');
    const now = Date.now();
    // The same crop confirmed a moment ago: the dialog has not closed yet.
    if (dialog.dataset.qvCropConfirmed === key && now - Number(dialog.dataset.qvCropConfirmedAt) < 1500) return false;
    const button = buttons(dialog).find((b) => ['确定', '确认', '完成'].includes(trimmedText(b)));
    if (!button || disabled(button) || button.classList.contains('arco-btn-loading')) return false;
    dialog.dataset.qvCropConfirmed = key;
    dialog.dataset.qvCropConfirmedAt = String(now);
    button.click();
    return true;
  }

  // ---- People ----------------------------------------------------------------------------------------------

  async function closeDropdown(input) {
    if (input) input.blur();
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    document.body.click();
    await pause(fast() ? 30 : 150);
  }

  const holderOnly = (selected, holder) => !!holder && selected.length === 1 && selected[0] === holder;

  // Binds the account holder; answers {ok, problem}.
  async function chooseSelf(input, fieldID) {
    const field = document.getElementById(fieldID);
    if (!field) return { ok: false, problem: '本人署名字段未找到：' + fieldID };
    const identity = fieldIdentity(field);
    const holder = identity.self[0];
    if (holderOnly(identity.selected, holder)) return { ok: true };
    const entry = field.querySelector('.add-self-inside');
    if (!entry || entry.classList.contains('disabled')) return { ok: false, problem: '本人署名入口不可用：' + fieldID };
    entry.click();
    for (let attempt = 0; attempt < 30; attempt += 1) {
      await pause(100);
      if (holderOnly(fieldIdentity(document.getElementById(fieldID)).selected, holder)) {
        await closeDropdown(input);
        return { ok: true };
      }
    }
    return { ok: false, problem: '点击添加自己后 ID 未绑定：' + fieldID };
  }

  const singerField = (input) => {
    for (let element = input; element; element = element.parentElement) {
      if ((element.id || '').endsWith('_singer_id_list')) return element;
    }
    return null;
  };

  function isNamesake(option, name) {
    const whole = shownText(option);
    const lines = whole.split('\n').map((line) => line.trim()).filter(Boolean);
    if (lines.includes(name)) return true;
    const first = (lines[0] || '').replace(/艺人\s*id.*$/i, '').trim();
    return first === name || whole.trim() === name;
  }

  function optionCarries(option, id) {
    if (optionArtistID(option) === id) return true;
    for (const match of shownText(option).matchAll(/艺人\s*ID\s*[:：]\s*(\d+)/gi)) if (match[1] === id) return true;
    return [...option.querySelectorAll('a')].some((a) => (a.getAttribute('href') || '').includes('music-author/' + id));
  }

  const artistConfirm = () => {
    const dialog = visibleDialog('艺人详情');
    return dialog ? buttons(dialog).find((b) => trimmedText(b) === '确认选择') || null : undefined;
  };

  // Binds one artist in the singer field by name and id; answers {ok, problem}.
  async function chooseArtist(input, name, expected) {
    if (!input || !name) return { ok: false, problem: '' };
    if (expected && fieldIdentity(singerField(input)).selected.includes(expected)) return { ok: true };
    input.focus();
    input.click();
    fill(input, name);
    let seen = [];
    for (let attempt = 0; attempt < 75; attempt += 1) {
      const combobox = input.closest('[role=combobox]');
      const listID = combobox ? combobox.getAttribute('aria-controls') : '';
      let list = listID ? document.getElementById(listID) : null;
      if (!list) {
        const field = singerField(input);
        list = field ? field.querySelector('.arco-select-popup-inner') : null;
      }
      const options = list ? [...list.querySelectorAll('.arco-select-option')] : [];
      seen = options.map((option) => shownText(option).trim().slice(0, 100));
      const candidates = options.filter((option) => isNamesake(option, name));
      const match = expected ? candidates.find((option) => optionCarries(option, expected))
        : candidates.length === 1 ? candidates[0] : undefined;
      if (candidates.length > 1 && !match) {
        input.blur();
        return { ok: false, problem: '同名艺人有多个候选，未找到指定 ID ' + expected };
      }
      if (match) {
        const wrapper = match.closest('.arco-select-option-wrapper');
        const box = wrapper &&
          (wrapper.querySelector('.arco-checkbox-mask') || wrapper.querySelector('input[type=checkbox]'));
        if (!box) return { ok: false, problem: '指定艺人没有可勾选的复选框' };
        const fieldID = (singerField(input) || {}).id || '';
        box.click();
        if (!fast()) await pause(800);
        const confirm = artistConfirm();
        if (confirm !== undefined) {
          if (!confirm || disabled(confirm)) return { ok: false, problem: '艺人确认选择按钮不可用' };
          confirm.click();
        }
        for (let tick = 0; tick < 30; tick += 1) {
          await pause(100);
          if (fast()) {
            const again = artistConfirm();
            if (again && !disabled(again)) again.click();
          }
          const field = (fieldID && document.getElementById(fieldID)) || input.closest('.arco-form-item');
          if (fieldIdentity(field).selected.includes(expected)) {
            await closeDropdown(input);
            return { ok: true };
          }
        }
        input.blur();
        return { ok: false, problem: `已点击艺人但表单 ID 未绑定：${name}，期望 ${expected}` };
      }
      await pause(200);
    }
    input.blur();
    return {
      ok: false,
      problem: `未找到艺人 ${name}，期望 ID ${expected || '唯一同名候选'}；网页候选：${seen.length ? seen.join(' / ') : '无'}`,
    };
  }

  // ---- prepare ---------------------------------------------------------------------------------------------

  const PEOPLE = ['lyricist_id_list', 'composer_id_list', 'singer_id_list'];

  async function addRow() {
    const controls = [...document.querySelectorAll('button, [role=button], span, div')].filter((e) =>
      ['点击添加歌曲', '添加歌曲'].includes(trimmedText(e)) && visible(e));
    if (!controls.length) return null;
    const size = (element) => element.querySelectorAll('*').length;
    const control = controls.reduce((a, b) => (size(b) < size(a) ? b : a));
    let target = control;
    for (let element = control; element && element !== document.body; element = element.parentElement) {
      const style = getComputedStyle(element);
      if (style.borderTopStyle === 'dashed' || style.cursor === 'pointer') {
        target = element;
        break;
      }
    }
    target.click();
    for (let attempt = 0; attempt < 30; attempt += 1) {
      await pause(100);
      const empty = nameInputs().find((input) => !input.value.trim());
      if (empty) return empty;
    }
    return null;
  }

  async function chooseRow(jobID, title) {
    if (assignments.has(jobID)) {
      const row = assignments.get(jobID);
      if (songAt(row)) return row;
    }
    assignments.delete(jobID);
    const inputs = nameInputs();
    const owned = new Set(assignments.values());
    // A draft with this title that no job of this tab owns.
    const unowned = (input) => !owned.has(rowNumber(input, inputs));
    if (title && inputs.some((input) => input.value.trim() === title && unowned(input))) return -4;
    const input = inputs.find((i) => !i.value.trim()) || (await addRow());
    return input ? rowNumber(input, nameInputs()) : -1;
  }

  // The field's input, else the row's n-th artist search input.
  function peopleInput(row, fieldID, position) {
    const field = document.getElementById(fieldID);
    const own = field ? field.querySelector('input') : null;
    if (own) return own;
    const box = rowBox(songAt(row));
    return box ? box.querySelectorAll(ARTIST_INPUTS)[position] || null : null;
  }

  function verifyField(row, suffix, musicianID, singers) {
    const identity = fieldIdentity(document.getElementById(`songs_${row}_${suffix}`));
    const selected = identity.selected;
    const expected = suffix === 'singer_id_list' ? musicianID : identity.self[0] || '';
    const ok = !!expected && (suffix === 'singer_id_list'
      ? selected.length === singers.length && singers.every((id) => selected.includes(id))
      : selected.length === 1 && selected[0] === expected);
    return { ok, expected, selected };
  }

  async function prepare(meta) {
    meta = meta || {};
    const jobID = text(meta.jobID);
    const title = text(meta.title);
    const row = await chooseRow(jobID, title.trim());
    if (row < 0) return row;
    assignments.set(jobID, row);
    if (text(meta.filesOnly) === 'true') return row;

    fill(songAt(row), title);
    const musicianID = text(meta.musicianID);
    const listed = JSON.parse(text(meta.additionalSingersJSON) || '[]');
    const extras = (Array.isArray(listed) ? listed : [])
      .filter((entry) => entry && text(entry.id) && text(entry.id) !== musicianID);
    const singers = [...new Set([musicianID, ...extras.map((entry) => text(entry.id))])];

    const proof = {};
    for (const [position, suffix] of PEOPLE.entries()) {
      const fieldID = `songs_${row}_${suffix}`;
      let bound;
      if (suffix !== 'singer_id_list') {
        bound = await chooseSelf(peopleInput(row, fieldID, position), fieldID);
      } else {
        bound = await chooseArtist(peopleInput(row, fieldID, position), text(meta.artist), musicianID);
        for (const extra of bound.ok ? extras : []) {
          const further = await chooseArtist(peopleInput(row, fieldID, position), text(extra.name), text(extra.id));
          if (!further.ok) {
            api.problem = further.problem || '艺人编号未匹配';
            return -2;
          }
        }
      }
      if (!bound.ok) {
        api.problem = `${suffix}：${bound.problem || '艺人编号未匹配'}`;
        return -2;
      }
      const check = verifyField(row, suffix, musicianID, singers);
      if (!check.ok) {
        api.problem = `${suffix}：表单绑定 ID 不一致，期望 ${check.expected || '当前账号本人 ID'}，实际 ${check.selected.join(',')}`;
        return -2;
      }
      proof[suffix] = check.selected;
    }
    for (const suffix of PEOPLE) {
      const check = verifyField(row, suffix, musicianID, singers);
      if (!check.ok) {
        api.problem = `${suffix}：最终核验 ID 不一致：${check.selected.join(',')}`;
        return -2;
      }
      proof[suffix] = check.selected;
    }
    api.bindingProof = proof;

    const producer = text(meta.producer).trim();
    if (producer) {
      const field = document.getElementById(`songs_${row}_producers`);
      let input = field ? field.querySelector('input') : null;
      if (!input) {
        const box = rowBox(songAt(row));
        input = box ? box.querySelector(PRODUCER_INPUTS) : null;
      }
      if (!input) {
        api.problem = '制作人输入框不存在';
        return -2;
      }
      input.focus();
      fill(input, producer);
      const enter = { key: 'Enter', code: 'Enter', keyCode: 13, which: 13, bubbles: true };
      for (const type of ['keydown', 'keyup']) input.dispatchEvent(new KeyboardEvent(type, enter));
      await pause(200);
      const tags = field || input.closest('.arco-input-tag');
      if (!tags || ![...tags.querySelectorAll('.arco-tag')].some((tag) => trimmedText(tag) === producer)) {
        api.problem = '制作人未回显：' + (tags ? shownText(tags).trim() : '');
        return -2;
      }
      input.blur();
    }

    const group = document.getElementById(`songs_${row}_ai_usage_type`);
    if (!group) return -3;
    const wanted = text(meta.isAIWork) === 'false' ? '否' : '是';
    const option = [...group.querySelectorAll('label.arco-radio')].find((label) => trimmedText(label) === wanted);
    if (!option) return -3;
    option.click();
    await pause(100);
    if (!option.classList.contains('arco-radio-checked')) return -3;
    return row;
  }

  function inspect(index, names, expectedTitle) {
    const input = songAt(index);
    if (!input || input.value.trim() !== text(expectedTitle)) return 'release-title-mismatch';
    const files = names || {};
    const ready = ['audio', 'lyric', 'cover'].every((kind) => scopeStatus(index, kind, text(files[kind])) === 'done');
    return ready ? 'ready' : 'waiting-for-platform-upload';
  }

  // ---- Authorisation step and contract ---------------------------------------------------------------------

  const authorisationShown = () => ['选择签约模式', '非独家授权', '录音授权比例'].every((t) => pageText().includes(t));
  const signButton = () => visibleButton('确认签署');

  function transientUploadNotice() {
    for (const element of document.querySelectorAll('.arco-message-error, .arco-notification-error, [role=alert]')) {
      if (!visible(element)) continue;
      const notice = shownText(element).trim();
      if (NOTICE_WORDS.some((word) => notice.includes(word))) return notice;
    }
    return '';
  }

  const validationShown = () =>
    [...document.querySelectorAll('.arco-form-item-message, .arco-message-error, [role=alert]')]
      .some((element) => visible(element) && VALIDATION_WORDS.some((word) => shownText(element).includes(word)));

  const formTitles = () => nameInputs().map((input) => input.value.trim()).filter(Boolean);

  // A notice after the submission is the site's answer however briefly it shows: the first one is kept as it
  // appears, not only if the page happens to look while it stays.
  function watchNotices() {
    let seen = '';
    const look = () => {
      if (!seen) seen = transientUploadNotice();
    };
    const observer = new MutationObserver(look);
    observer.observe(document.body, { childList: true, subtree: true, characterData: true });
    return { notice: () => (look(), seen), stop: () => observer.disconnect() };
  }

  // The site took the batch already: its authorisation step is shown, or its song list names the batch.
  function batchTaken(titles) {
    if (authorisationShown()) return true;
    const listed = [...document.querySelectorAll('.auth-right-item .song-name')].map(trimmedText);
    return titles.length > 0 && titles.every((title) => listed.includes(title));
  }

  // `titles` are the batch's names as the form showed them when the call began. Once "确认上传" was clicked, an
  // answer that is a notice or none at all is the program's to judge: the site may hold the batch, so it is read
  // there before anything is sent again ('submission-unanswered', the notice in `api.notice`).
  async function advance(attempt, titles) {
    if (authorisationShown()) return 'authorization';
    const notice = transientUploadNotice();
    if (notice) return retrySubmission(notice, attempt, titles);
    if (attempt === 0) await pause(3000);
    if (batchTaken(titles)) return 'authorization';
    const next = buttons().find((b) => b.classList.contains('arco-btn-primary') && b.textContent.includes('下一步'));
    if (!next) return 'next-button-missing';
    if (next.disabled || next.classList.contains('arco-btn-disabled')) return 'next-button-disabled';
    next.click();

    let watcher = null;
    for (let pass = 0; pass < 120; pass += 1) {
      const shown = transientUploadNotice();
      if (shown) return retrySubmission(shown, attempt, titles);
      const dialog = visibleDialog('确认上传');
      if (dialog) {
        const confirm = buttons(dialog).find((b) => ['确认上传', '确定', '确认'].some((t) => trimmedText(b).includes(t)));
        if (!confirm) return 'confirmation-button-missing';
        if (batchTaken(titles)) return 'authorization';
        watcher = watchNotices();
        confirm.click();
        break;
      }
      if (authorisationShown()) return 'authorization';
      await pause(100);
      if (validationShown()) return 'form-validation-failed';
      // Nothing was submitted in this call yet: the form is asked again.
      if (pass === 49 && songAt(0) && attempt < 2) return advance(attempt + 1, titles);
    }

    try {
      for (let pass = 0; pass < 150; pass += 1) {
        if (authorisationShown()) return 'authorization';
        const shown = watcher ? watcher.notice() : transientUploadNotice();
        if (shown) return watcher ? unanswered(shown) : retrySubmission(shown, attempt, titles);
        await pause(100);
        if (validationShown()) return 'form-validation-failed';
      }
      return watcher ? unanswered('') : 'authorization-not-confirmed';
    } finally {
      if (watcher) watcher.stop();
    }
  }

  function unanswered(notice) {
    api.notice = notice;
    return 'submission-unanswered';
  }

  // A notice before this call's own submission: nothing of it reached the site, so the form is submitted again.
  async function retrySubmission(notice, attempt, titles) {
    if (batchTaken(titles)) return 'authorization';
    if (attempt >= 2 || !songAt(0))
      throw new Error('QV_SUBMISSION_RETRY_EXHAUSTED: 作品信息提交重试两次仍失败；素材及页面已保留：' + notice);
    await pause((attempt + 1) * 2000);
    for (let wait = 0; wait < 80 && transientUploadNotice(); wait += 1) await pause(100);
    return advance(attempt + 1, titles);
  }

  // `expectedCount` only travels along, as the program passes it. A call after an unanswered submission (the
  // program read the site and found the batch not there) waits until the notice has gone.
  async function advanceFromFiles(expectedCount, submissionAttempt = 0) {
    const attempt = Number(submissionAttempt) || 0;
    api.notice = '';
    if (attempt > 0) {
      await pause(attempt * 2000);
      for (let wait = 0; wait < 80 && transientUploadNotice(); wait += 1) await pause(100);
    }
    return advance(attempt, formTitles());
  }

  const identityLabel = (mode) =>
    (Object.prototype.hasOwnProperty.call(IDENTITY_LABELS, mode) ? IDENTITY_LABELS[mode] : '');
  const selectShows = (input) => trimmedText(input.closest('.arco-select'));
  const visibleOptions = () => [...document.querySelectorAll('.arco-select-option')].filter(visible);

  async function chooseCompany(companyName) {
    const field = document.querySelector('input[placeholder="请选择公司主体"]');
    if (!field || !visible(field)) return 'company-field-missing';
    field.click();
    for (let attempt = 0; attempt < 30; attempt += 1) {
      const options = visibleOptions().filter((o) => !o.classList.contains('arco-select-option-disabled') &&
        o.getAttribute('aria-disabled') !== 'true');
      const candidates = companyName ? options.filter((o) => trimmedText(o) === companyName) : options;
      if (candidates.length > 1) return 'company-selection-required';
      if (candidates.length === 1) {
        const chosen = trimmedText(candidates[0]);
        candidates[0].click();
        await pause(250);
        if (selectShows(field) !== chosen) return 'company-selection-not-confirmed';
        sessionStorage.setItem('qvSigningCompany', chosen);
        return '';
      }
      await pause(100);
    }
    return 'company-not-found';
  }

  async function prepareContract(mode, knownMode, identityMode = 'personal', companyName = '') {
    const label = identityLabel(identityMode);
    if (!label) return 'invalid-signing-identity';
    if (mode !== 'exclusive' && mode !== 'nonexclusive') return 'invalid-authorization-mode';
    const company = text(companyName).trim();
    if (signButton()) {
      const storedCompany = sessionStorage.getItem('qvSigningCompany');
      const matches = knownMode === mode && sessionStorage.getItem('qvSigningIdentity') === identityMode &&
        (identityMode !== 'company' || (!!storedCompany && (!company || company === storedCompany)));
      return matches ? 'contract-preview' : 'contract-mode-unverified';
    }
    const card = [...document.querySelectorAll('.auth-type-card')].find((c) => {
      const shown = shownText(c);
      if (mode === 'nonexclusive') return shown.includes('非独家授权');
      return shown.includes('独家授权') && !shown.includes('非独家授权');
    });
    if (!card) return 'authorization-page-missing';
    card.click();
    const identity = document.querySelector('input[placeholder="请选择签约身份"]');
    if (!identity) return 'identity-field-missing';
    identity.click();
    for (let attempt = 0; attempt < 30; attempt += 1) {
      const options = visibleOptions();
      if (options.some((o) => shownText(o).includes(label) && shownText(o).includes('未认证')))
        return 'signing-identity-not-certified';
      const option = options.find((o) => trimmedText(o) === label);
      if (option) {
        option.click();
        await pause(250);
        break;
      }
      await pause(100);
    }
    if (selectShows(identity) !== label) return 'signing-identity-not-confirmed';
    // Our own option clicks removed these too; they are written again only after the last choice.
    sessionStorage.removeItem('qvSigningIdentity');
    sessionStorage.removeItem('qvSigningCompany');
    if (identityMode === 'company') {
      const refused = await chooseCompany(company);
      if (refused) return refused;
    }
    sessionStorage.setItem('qvSigningIdentity', identityMode);
    sessionStorage.setItem('qvAuthorizationMode', mode);
    const next = visibleButton('下一步');
    if (!next || disabled(next)) return 'contract-next-disabled';
    next.click();
    for (let attempt = 0; attempt < 150; attempt += 1) {
      if (signButton()) return 'contract-preview';
      const sync = visibleDialog('是否同步发布至番茄畅听');
      const decline = sync ? buttons(sync).find((b) => trimmedText(b) === '取消') : null;
      if (decline) decline.click();
      await pause(100);
    }
    return 'contract-preview-not-confirmed';
  }

  async function resumeContract(workID) {
    const id = text(workID);
    const rows = [...document.querySelectorAll('tr.arco-table-tr')].filter((row) => id && row.textContent.includes(id));
    if (rows.length !== 1 || !rows[0].textContent.includes('待授权')) return 'pending-work-not-found';
    const entry = [...rows[0].querySelectorAll('.icon-general')].find((e) => !e.classList.contains('icon-disable'));
    if (!entry) return 'edit-entry-missing';
    entry.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    for (let attempt = 0; attempt < 200; attempt += 1) {
      if (pageText().includes('选择签约模式') && pageText().includes('录音授权比例')) return 'authorization';
      await pause(100);
    }
    return 'batch-not-restored';
  }

  function contractSubmissionState() {
    if (visibleButton('合同生成中')) return 'contract-generating';
    if (pageText().includes('已跳转签约页') && visibleButton('跳转授权')) return 'contract-ready';
    return '';
  }

  function confirmContract(identityMode, companyName = '', mode) {
    const company = text(companyName).trim();
    const storedCompany = sessionStorage.getItem('qvSigningCompany');
    const matches = !!identityLabel(identityMode) && sessionStorage.getItem('qvSigningIdentity') === identityMode &&
      sessionStorage.getItem('qvAuthorizationMode') === mode &&
      (identityMode !== 'company' || (!!storedCompany && (!company || company === storedCompany)));
    if (!matches) return 'contract-identity-mismatch';
    if (contractSubmissionState()) return 'signing';
    const sign = signButton();
    if (!sign || disabled(sign)) return 'sign-button-unavailable';
    sign.click();
    return 'signing';
  }

  Object.assign(api, {
    fileInput: findInput,
    uploadRect,
    scope,
    scopeStatus,
    confirmCoverCrop,
    prepare,
    inspect,
    transientUploadNotice,
    advanceFromFiles,
    prepareContract,
    resumeContract,
    contractSubmissionState,
    confirmContract,
  });
  window.qvUploader = api;
  return true;
})()
