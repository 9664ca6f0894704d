// The fake creator site: one app whose views switch in place. README.md in this folder is its contract.
'use strict';
(() => {
  const cfg = () => window.__fxConfig || {};
  const fx = (window.__fx = { log: [] });
  const log = (text) => fx.log.push(text);
  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const num = (value, fallback) => (typeof value === 'number' && isFinite(value) ? value : fallback);

  // Where the real site keeps React state, the fake keeps the same records under the same kind of keys.
  const suffix = Math.random().toString(36).slice(2, 10);
  const PROPS = '__reactProps$' + suffix;
  const FIBER = '__reactFiber$' + suffix;

  const UPLOAD_PATH = '/creator/music/finished/ugc/uploadProduct';
  const WORKS_PATH = '/creator/music/finished/ugc';
  const ARTIST_PATH = '/creator/music/account/artist';
  const LOGIN_PATH = '/creator/login';
  const PEOPLE = ['lyricist', 'composer', 'singer'];

  function h(tag, attrs, ...children) {
    const element = document.createElement(tag);
    for (const [key, value] of Object.entries(attrs || {})) {
      if (value === undefined || value === null || value === false) continue;
      if (key === 'class') element.className = value;
      else if (key === 'text') element.textContent = value;
      else if (key.startsWith('on')) element.addEventListener(key.slice(2), value);
      else element.setAttribute(key, value === true ? '' : String(value));
    }
    for (const child of children.flat()) {
      if (child !== null && child !== undefined && child !== false)
        element.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return element;
  }

  // Tells the server what the site received; the page goes on once it has answered (or failed to). True for a 2xx
  // answer.
  async function postEvent(event) {
    try {
      const answer = await fetch('/__fx/event', {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(event),
      });
      return answer.ok;
    } catch (error) {
      return false;
    }
  }

  const app = () => document.getElementById('app');
  const byId = (id) => document.getElementById(id);

  // ---- Dialogs, popups, messages -------------------------------------------------------------------------

  function openModal(body) {
    const modal = h('div', { class: 'arco-modal', role: 'dialog' }, body);
    const wrapper = h('div', { class: 'arco-modal-wrapper' }, modal);
    document.body.append(wrapper);
    const close = () => {
      if (cfg().hiddenDialogs) wrapper.style.display = 'none';
      else wrapper.remove();
    };
    return { modal, close };
  }

  function showMessage(text, ms) {
    const message = h('div', { class: 'arco-message arco-message-error', text });
    byId('fx-messages').append(message);
    setTimeout(() => message.remove(), ms);
  }

  function closePopup(id) {
    byId(id)?.remove();
  }

  function closeAllPopups() {
    for (const popup of document.querySelectorAll('.arco-select-popup')) popup.remove();
  }

  // A list below its combobox, in the body, as the site's select renders it.
  function openPopup(id, combobox, items) {
    closePopup(id);
    const rect = combobox.getBoundingClientRect();
    const popup = h('div', { class: 'arco-select-popup', id }, h('div', { class: 'arco-select-popup-inner' }, items));
    popup.style.left = rect.left + window.scrollX + 'px';
    popup.style.top = rect.bottom + window.scrollY + 'px';
    // Keeps the focus in the search input while an option is clicked.
    popup.addEventListener('mousedown', (event) => event.preventDefault());
    document.body.append(popup);
    return popup;
  }

  document.addEventListener('mousedown', (event) => {
    const target = event.target;
    if (target instanceof Element && (target.closest('.arco-select-popup') || target.closest('[role=combobox]')))
      return;
    closeAllPopups();
  });

  // ---- Upload form state ---------------------------------------------------------------------------------

  const state = { rows: [], notices: null, answerLost: false, coverCount: 0, auth: null, stalls: {} };

  function newRow(seed) {
    seed = seed || {};
    const ids = (list) => (Array.isArray(list) ? list.map(String) : []);
    return {
      name: seed.title || '',
      audio: { status: 'empty', file: '', seq: 0 },
      lyric: { status: 'empty', file: '', seq: 0 },
      cover: { status: 'empty', src: '', uri: '', name: '', seq: 0 },
      people: { lyricist: ids(seed.lyricist), composer: ids(seed.composer), singer: ids(seed.singer) },
      missing: Array.isArray(seed.missing) ? seed.missing.map(String) : [],
      producers: [],
      producerText: '',
      ai: '',
    };
  }

  const AREAS = {
    audio: { suffix: 'songFile', control: 'upload-input-container', label: '上传音频', accept: 'audio/*' },
    lyric: { suffix: 'lyricFile', control: 'common-file-upload-wrapper', label: '上传歌词', accept: '.txt,.lrc' },
  };

  // The rules of one song: by the row's song name when a file arrives, else by its row number.
  function songRule(index) {
    const songs = cfg().songs || {};
    const name = (state.rows[index]?.name || '').trim();
    return (name && songs[name]) || songs[String(index)] || {};
  }

  function failing(kind, index) {
    const fail = (cfg().upload || {}).fail;
    const own = songRule(index).fail;
    return (Array.isArray(fail) && fail.includes(kind)) || (Array.isArray(own) && own.includes(kind));
  }

  // Counts the song's files of the kind; true for the ones its `stall` holds.
  function stalling(index, kind) {
    const limit = num((songRule(index).stall || {})[kind], 0);
    if (!limit) return false;
    const key = `${(state.rows[index].name || '').trim() || '#' + index} ${kind}`;
    state.stalls[key] = (state.stalls[key] || 0) + 1;
    return state.stalls[key] <= limit;
  }

  const uploadDelay = () => num((cfg().upload || {}).delayMs, 800);

  // ---- Audio and lyric -----------------------------------------------------------------------------------

  const uploadLook = (key, fallback) => String((cfg().upload || {})[key] || fallback);

  function areaStatusText(area) {
    if (area.status === 'uploading') return uploadLook('progress', 'text') === 'text' ? '上传中' : '';
    if (area.status === 'failed') return '上传失败';
    if (area.status === 'done') return uploadLook('doneText', 'name') === 'name' ? area.file : uploadLook('doneText');
    return '';
  }

  // Shows an area's upload in the status element: a text, or a bar or busy marker without text.
  function showAreaStatus(status, area) {
    status.textContent = areaStatusText(area);
    status.removeAttribute('aria-busy');
    if (area.status !== 'uploading') return;
    const progress = uploadLook('progress', 'text');
    if (progress === 'bar') status.append(h('div', { class: 'arco-progress', role: 'progressbar' }));
    if (progress === 'busy') status.setAttribute('aria-busy', 'true');
  }

  function buildFileArea(index, kind) {
    const look = AREAS[kind];
    const id = `songs_${index}_${look.suffix}`;
    const control = h('div', { class: look.control }, h('span', { text: look.label }));
    const area = h('div', { class: 'arco-form-item', id }, control);
    if (cfg().fileInputs !== 'chooser' && cfg().fileInputs !== 'none') {
      const input = h('input', { type: 'file', class: 'fx-file', accept: look.accept });
      input.addEventListener('change', () => receiveFile(index, kind, input.files[0]));
      area.append(input);
    }
    control.addEventListener('click', () => {
      log(`chooser ${id}`);
      if (cfg().fileInputs === 'none') return;
      let input = area.querySelector('input[type=file]');
      if (!input) {
        // The site's chooser input lives outside every row and stays behind.
        input = h('input', { type: 'file', class: 'fx-file', accept: look.accept });
        input.addEventListener('change', () => receiveFile(index, kind, input.files[0]));
        document.body.append(input);
      }
      input.click();
    });
    const status = h('div', { class: 'upload-status' });
    showAreaStatus(status, state.rows[index][kind]);
    area.append(status);
    return area;
  }

  function updateFileArea(index, kind) {
    const status = byId(`songs_${index}_${AREAS[kind].suffix}`)?.querySelector('.upload-status');
    if (status) showAreaStatus(status, state.rows[index][kind]);
  }

  async function receiveFile(index, kind, file) {
    if (!file) return;
    const area = state.rows[index][kind];
    const seq = ++area.seq;
    const id = `songs_${index}_${AREAS[kind].suffix}`;
    log(`file ${id} ${file.name}`);
    area.status = 'uploading';
    area.file = file.name;
    updateFileArea(index, kind);
    await postEvent({ type: 'file', area: id, name: file.name });
    if (area.seq !== seq) return;
    if (stalling(index, kind)) {
      log(`upload-stalled songs_${index}_${AREAS[kind].suffix}`);
      return;
    }
    await wait(uploadDelay());
    if (area.seq !== seq) return;
    area.status = failing(kind, index) ? 'failed' : 'done';
    log(`${area.status === 'done' ? 'upload-done' : 'upload-failed'} songs_${index}_${AREAS[kind].suffix}`);
    updateFileArea(index, kind);
  }

  // ---- Cover ---------------------------------------------------------------------------------------------

  function coverValue(cover) {
    if (cover.status === 'uploading')
      return [{ status: 'uploading', percent: 50, uri: '', name: cover.name, completeInfo: { stage: 'upload' } }];
    if (cover.status === 'success')
      return [{
        status: 'success', percent: 100, uri: cover.uri, url: cover.src, name: cover.name,
        completeInfo: { status: 'success', stage: 'complete', uri: cover.uri },
      }];
    if (cover.status === 'error')
      return [{ status: 'error', percent: 0, uri: '', name: cover.name, completeInfo: { stage: 'failed' } }];
    return [];
  }

  function fillCoverArea(area, index) {
    const cover = state.rows[index].cover;
    area[PROPS] = { id: area.id, value: coverValue(cover) };
    area[FIBER] = { memoizedProps: { id: area.id, className: area.className } };
    const preview = area.querySelector('.cover-preview');
    preview.replaceChildren();
    if (cover.status === 'uploading')
      preview.append(h('div', { class: 'arco-progress', role: 'progressbar', text: '50%' }));
    if (cover.status === 'success') preview.append(h('img', { src: cover.src, alt: cover.name }));
    area.querySelector('.upload-status').textContent = cover.status === 'error' ? '上传失败' : '';
  }

  function buildCoverArea(index) {
    const input = h('input', { type: 'file', class: 'fx-file', accept: 'image/*' });
    input.addEventListener('change', () => openCrop(index, input.files[0]));
    const button = h('div', { class: 'image-upload-input-btn' }, h('span', { text: '上传封面' }));
    button.addEventListener('click', () => input.click());
    const area = h('div', { class: 'arco-form-item', id: `songs_${index}_coverImage_input` },
      h('div', { class: 'image-upload-wrapper' }, button, input, h('div', { class: 'cover-preview' }),
        h('div', { class: 'upload-status' })));
    fillCoverArea(area, index);
    return area;
  }

  function updateCoverArea(index) {
    const area = byId(`songs_${index}_coverImage_input`);
    if (area) fillCoverArea(area, index);
  }

  function squarePicture(size) {
    const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}">` +
      '<rect width="100%" height="100%" fill="#c0392b"/></svg>';
    return URL.createObjectURL(new Blob([svg], { type: 'image/svg+xml' }));
  }

  function openCrop(index, file) {
    if (!file) return;
    const cover = state.rows[index].cover;
    const seq = ++cover.seq;
    postEvent({ type: 'file', area: `songs_${index}_coverImage_input`, name: file.name });
    const crop = cfg().crop || {};
    cover.status = 'crop';
    cover.name = file.name;
    updateCoverArea(index);
    log(`file songs_${index}_coverImage_input ${file.name}`);
    let src;
    const cropError = crop.error || songRule(index).cropError;
    if (cropError) src = '/__fx/crop-picture-missing';
    else if (crop.imageSize) src = squarePicture(crop.imageSize);
    else src = URL.createObjectURL(file);
    const cancel = h('button', { class: 'arco-btn', type: 'button', text: '取消' });
    const confirm = h('button', {
      class: crop.confirmLoading ? 'arco-btn arco-btn-primary arco-btn-loading' : 'arco-btn arco-btn-primary',
      type: 'button', text: '确定',
    });
    const dialog = openModal([
      h('div', { class: 'arco-modal-header', text: '裁剪封面' }),
      h('div', { class: 'arco-modal-content' }, h('div', { class: 'cropper' }, h('img', { src })),
        cropError ? h('p', { class: 'crop-error', text: '裁剪异常' }) : null),
      h('div', { class: 'arco-modal-footer' }, cancel, confirm),
    ]);
    log(`crop-open ${index}`);
    cancel.addEventListener('click', () => {
      dialog.close();
      log(`crop-cancel ${index}`);
      if (cover.seq !== seq) return;
      cover.status = 'empty';
      updateCoverArea(index);
    });
    confirm.addEventListener('click', async () => {
      if (confirm.classList.contains('arco-btn-loading')) return;
      log(`crop-confirm ${index}`);
      await wait(num(crop.closeDelayMs, 0));
      dialog.close();
      if (cover.seq !== seq) return;
      cover.status = 'uploading';
      updateCoverArea(index);
      if (stalling(index, 'cover')) {
        log(`upload-stalled songs_${index}_coverImage_input`);
        return;
      }
      await wait(uploadDelay());
      if (cover.seq !== seq) return;
      if (failing('cover', index)) {
        cover.status = 'error';
        log(`upload-failed songs_${index}_coverImage_input`);
      } else {
        cover.status = 'success';
        cover.src = src;
        cover.uri = `tos-cn-i-fake/cover-${++state.coverCount}`;
        log(`upload-done songs_${index}_coverImage_input`);
        if (cfg().rewriteTitle) {
          state.rows[index].name = String(cfg().rewriteTitle);
          const name = byId(`songs_${index}_name`);
          if (name) name.value = state.rows[index].name;
        }
      }
      updateCoverArea(index);
    });
  }

  // ---- People fields -------------------------------------------------------------------------------------

  const musicians = () => (Array.isArray(cfg().musicians) ? cfg().musicians : []);
  const selfId = () => String(cfg().selfId || '');

  function artistName(id) {
    if (id === selfId()) return '本人';
    return musicians().find((m) => String(m.id) === id)?.name || id;
  }

  function fillPeopleField(field, index, kind) {
    const value = [...state.rows[index].people[kind]];
    const inner = { value };
    if (selfId()) inner.selfInfo = { id: selfId() };
    field[FIBER] = { memoizedProps: { id: field.id, children: { props: inner } } };
    const combobox = field.querySelector('[role=combobox]');
    combobox[PROPS] = { value: [...value], mode: 'multiple' };
    const tags = combobox.querySelector('.fx-tags');
    tags.replaceChildren(...value.map((id) => h('span', { class: 'arco-tag', text: artistName(id) })));
  }

  function updatePeopleField(index, kind) {
    const field = byId(`songs_${index}_${kind}_id_list`);
    if (field) fillPeopleField(field, index, kind);
  }

  async function bind(index, kind, id) {
    await wait(num(cfg().bindDelayMs, 200));
    const bound = state.rows[index].people[kind];
    if (!id || bound.includes(id)) return;
    bound.push(id);
    log(`bound songs_${index}_${kind}_id_list ${id}`);
    updatePeopleField(index, kind);
  }

  function unbind(index, kind, id) {
    const bound = state.rows[index].people[kind];
    const at = bound.indexOf(id);
    if (at < 0) return;
    bound.splice(at, 1);
    updatePeopleField(index, kind);
  }

  function artistOption(index, kind, musician) {
    const id = String(musician.id);
    const checkbox = h('input', { type: 'checkbox' });
    checkbox.checked = state.rows[index].people[kind].includes(id);
    checkbox.addEventListener('change', () => {
      if (checkbox.checked) tick(index, kind, musician, checkbox);
      else unbind(index, kind, id);
    });
    const option = h('div', { class: 'arco-select-option' },
      h('div', { class: 'fx-artist-name', text: musician.name }), h('div', { text: `艺人 ID：${id}` }));
    option[PROPS] = { artist: { id, name: musician.name } };
    return h('div', { class: 'arco-select-option-wrapper' },
      h('label', { class: 'arco-checkbox' }, checkbox, h('span', { class: 'arco-checkbox-mask' })), option);
  }

  function tick(index, kind, musician, checkbox) {
    const id = String(musician.id);
    log(`tick ${id}`);
    if (!cfg().artistDetailDialog) {
      bind(index, kind, id);
      return;
    }
    const confirm = h('button', { class: 'arco-btn arco-btn-primary', type: 'button', text: '确认选择' });
    const cancel = h('button', { class: 'arco-btn', type: 'button', text: '取消' });
    const dialog = openModal([
      h('div', { class: 'arco-modal-header', text: '艺人详情' }),
      h('div', { class: 'arco-modal-content' }, h('p', { text: musician.name }), h('p', { text: `艺人 ID：${id}` })),
      h('div', { class: 'arco-modal-footer' }, cancel, confirm),
    ]);
    confirm.addEventListener('click', () => {
      dialog.close();
      log(`artist-confirm ${id}`);
      bind(index, kind, id);
    });
    cancel.addEventListener('click', () => {
      dialog.close();
      checkbox.checked = false;
    });
  }

  function buildPeopleField(index, kind) {
    const id = `songs_${index}_${kind}_id_list`;
    const popupId = `fx-popup-${index}-${kind}`;
    const input = h('input', { placeholder: '搜索或选择艺人' });
    const combobox = h('div', {
      class: 'arco-select arco-select-multiple', role: 'combobox', 'aria-controls': popupId,
    }, h('span', { class: 'fx-tags' }), input);
    let timer = 0;
    input.addEventListener('input', () => {
      const text = input.value.trim();
      log(`search ${id} ${text}`);
      clearTimeout(timer);
      if (!text) {
        closePopup(popupId);
        return;
      }
      timer = setTimeout(() => {
        const found = musicians().filter((m) => String(m.name).includes(text));
        openPopup(popupId, combobox, found.map((m) => artistOption(index, kind, m)));
      }, num(cfg().searchDelayMs, 300));
    });
    input.addEventListener('blur', () => closePopup(popupId));
    const labels = { lyricist: '作词', composer: '作曲', singer: '演唱' };
    const field = h('div', { class: 'arco-form-item people-field', id }, h('label', { text: labels[kind] }), combobox);
    if (kind !== 'singer') {
      const self = h('span', { class: cfg().addSelfDisabled ? 'add-self-inside disabled' : 'add-self-inside',
        text: '添加自己' });
      self.addEventListener('click', () => {
        if (self.classList.contains('disabled')) return;
        log(`add-self ${id}`);
        bind(index, kind, selfId());
      });
      field.append(self);
    }
    fillPeopleField(field, index, kind);
    return field;
  }

  // ---- Producer and AI usage -----------------------------------------------------------------------------

  function buildProducerField(index) {
    const row = state.rows[index];
    const input = h('input', { placeholder: '输入制作人' });
    input.value = row.producerText;
    const tags = h('span', { class: 'fx-tags' }, row.producers.map((name) => h('span', { class: 'arco-tag', text: name })));
    input.addEventListener('input', () => (row.producerText = input.value));
    input.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter' && event.keyCode !== 13) return;
      if (cfg().producerTags === false) return;
      const name = input.value.trim();
      if (!name) return;
      row.producers.push(name);
      row.producerText = '';
      input.value = '';
      tags.append(h('span', { class: 'arco-tag', text: name }));
      log(`producer ${name}`);
    });
    return h('div', { class: 'arco-form-item', id: `songs_${index}_producers` },
      h('label', { text: '制作人' }), h('div', { class: 'arco-input-tag' }, tags, input));
  }

  function buildAIField(index) {
    const row = state.rows[index];
    const group = h('div', { class: 'arco-radio-group', id: `songs_${index}_ai_usage_type` });
    for (const choice of ['是', '否']) {
      const label = h('label', { class: row.ai === choice ? 'arco-radio arco-radio-checked' : 'arco-radio' },
        h('input', { type: 'radio', name: `ai_${index}`, value: choice }), h('span', { text: choice }));
      label.addEventListener('click', () => {
        if (row.ai === choice) return;
        row.ai = choice;
        log(`ai ${index} ${choice}`);
        for (const other of group.querySelectorAll('.arco-radio'))
          other.classList.toggle('arco-radio-checked', other === label);
      });
      group.append(label);
    }
    return h('div', { class: 'arco-form-item' }, h('label', { text: '是否使用 AI' }), group);
  }

  // ---- Rows and the form ---------------------------------------------------------------------------------

  function buildRow(index) {
    const row = state.rows[index];
    const name = h('input', { id: `songs_${index}_name`, placeholder: '请输入作品名称' });
    name.value = row.name;
    name.addEventListener('input', () => (row.name = name.value));
    return h('div', { class: 'song-item', 'data-row': index },
      h('div', { class: 'song-title', text: `歌曲 ${index + 1}` }),
      h('div', { class: 'arco-form-item' }, h('label', { text: '作品名称' }), name),
      row.missing.includes('audio') ? null : buildFileArea(index, 'audio'),
      row.missing.includes('lyric') ? null : buildFileArea(index, 'lyric'),
      row.missing.includes('cover') ? null : buildCoverArea(index),
      PEOPLE.map((kind) => buildPeopleField(index, kind)), buildProducerField(index),
      cfg().aiUsage === false ? null : buildAIField(index));
  }

  // The site's list mounts rows anew while it scrolls; old nodes are left detached.
  function remountRows() {
    const list = byId('song-list');
    if (!list) return;
    list.replaceChildren(...state.rows.map((_, index) => buildRow(index)));
  }

  window.addEventListener('scroll', () => {
    if (cfg().virtualList) remountRows();
  });

  function showForm() {
    const seeds = Array.isArray(cfg().rows) && cfg().rows.length ? cfg().rows : [{}];
    state.rows = seeds.map(newRow);
    const add = cfg().addRow === false ? null : h('div', { class: 'add-song-row' }, h('span', { text: '点击添加歌曲' }));
    add?.addEventListener('click', async () => {
      log('add-row');
      await wait(num(cfg().addRowDelayMs, 200));
      state.rows.push(newRow({}));
      byId('song-list')?.append(buildRow(state.rows.length - 1));
    });
    const nextClass = ['arco-btn', cfg().nextPrimary === false ? '' : 'arco-btn-primary',
      cfg().nextDisabled ? 'arco-btn-disabled' : ''].filter(Boolean).join(' ');
    const next = h('button', { class: nextClass, type: 'button', disabled: !!cfg().nextDisabled, text: '下一步' });
    next.addEventListener('click', () => submitForm());
    const rows = h('div', { id: 'song-list' });
    app().replaceChildren(h('div', { id: 'upload-view' }, h('h1', { text: '上传作品' }), rows, add,
      h('div', { id: 'fx-form-message' }), h('div', { class: 'form-footer' }, next)));
    remountRows();
    if (cfg().blockingDialog)
      openModal([h('div', { class: 'arco-modal-header', text: '公告' }),
        h('div', { class: 'arco-modal-content', text: String(cfg().blockingDialog) })]);
  }

  function submitForm() {
    log('next');
    if (cfg().nextInert) return;
    const message = byId('fx-form-message');
    message.replaceChildren();
    if (cfg().validation) {
      message.append(h('div', { class: 'arco-form-item-message', text: cfg().validation }));
      log(`validation ${cfg().validation}`);
      return;
    }
    const confirm = h('button', { class: 'arco-btn arco-btn-primary', type: 'button', text: '确认上传' });
    const cancel = h('button', { class: 'arco-btn', type: 'button', text: '取消' });
    const dialog = openModal([
      h('div', { class: 'arco-modal-header', text: '确认上传' }),
      h('div', { class: 'arco-modal-content', text: `共 ${state.rows.length} 首作品，提交后进入授权步骤` }),
      h('div', { class: 'arco-modal-footer' }, cancel, cfg().confirmButton === false ? null : confirm),
    ]);
    cancel.addEventListener('click', () => dialog.close());
    confirm.addEventListener('click', async () => {
      dialog.close();
      log('confirm-upload');
      const songs = state.rows.map((row) => row.name.trim()).filter(Boolean);
      // The site decides as the submission arrives; the event carries it, so its works list can show the batch.
      const lost = cfg().lostAnswer;
      const losing = !!lost && !state.answerLost;
      if (state.notices === null)
        state.notices = (Array.isArray(cfg().notices) ? cfg().notices : [])
          .map((n) => ({ text: String(n.text || ''), left: num(n.submissions, 1) }));
      const notice = losing ? null : state.notices.find((n) => n.left > 0);
      if (notice) notice.left -= 1;
      if (!(await postEvent({ type: 'submit', songs, taken: !notice }))) {
        // The request failed (a gateway's 503): the site saw nothing, so nothing is used up, and the form stays.
        if (notice) notice.left += 1;
        log('submit-event-failed');
        return;
      }
      if (losing) {
        // The site took the batch; only its answer is lost.
        state.answerLost = true;
        const text = typeof lost.text === 'string' ? lost.text : '网络异常，请稍后重试';
        if (text) {
          log(`notice ${text}`);
          showMessage(text, num(cfg().noticeMs, 1500));
        }
        // "never": the page keeps the form; the site holds the batch all the same.
        if (lost.delayMs === 'never') return;
        await wait(num(lost.delayMs, 1000));
        showAuthorization(songs, num(lost.choicesDelayMs, 0));
        return;
      }
      if (notice) {
        log(`notice ${notice.text}`);
        showMessage(notice.text, num(cfg().noticeMs, 1500));
        return;
      }
      await wait(num(cfg().submitDelayMs, 500));
      showAuthorization(songs);
    });
  }

  // ---- Authorisation and contract ------------------------------------------------------------------------

  const identities = () => (Array.isArray(cfg().identities) && cfg().identities.length
    ? cfg().identities : [{ label: '个人' }, { label: '个体工商户' }, { label: '企业' }]);
  const companies = () => (Array.isArray(cfg().companies) ? cfg().companies : []);

  // A single select; `choose` gets the picked value and the select shows its label in place.
  function selectField(placeholder, popupId, options, choose) {
    const input = h('input', { placeholder, readonly: true });
    const shown = h('span', { class: 'arco-select-view-value' });
    const combobox = h('div', { class: 'arco-select', role: 'combobox', 'aria-controls': popupId }, shown, input);
    combobox.addEventListener('click', () => {
      if (byId(popupId)) {
        closePopup(popupId);
        return;
      }
      openPopup(popupId, combobox, options().map(({ text, disabled, pick }) => {
        const option = h('div', {
          class: disabled ? 'arco-select-option arco-select-option-disabled' : 'arco-select-option',
          'aria-disabled': disabled ? 'true' : null, text,
        });
        option.addEventListener('click', () => {
          if (disabled) return;
          closePopup(popupId);
          shown.textContent = pick;
          choose(pick);
        });
        return option;
      }));
    });
    return combobox;
  }

  async function showAuthorization(songs, choicesDelayMs) {
    closeAllPopups();
    state.auth = { songs, mode: '', identity: '', company: '' };
    const left = h('div', { class: 'auth-left' });
    app().replaceChildren(h('div', { id: 'auth-view', class: 'auth-layout' }, left,
      h('div', { class: 'auth-right' }, h('h3', { text: '本次授权作品' }),
        songs.map((name) => h('div', { class: 'auth-right-item' }, h('span', { class: 'song-name', text: name }))))));
    if (choicesDelayMs > 0) await wait(choicesDelayMs);
    left.replaceChildren(...authChoices());
    log('authorization');
  }

  // The choices update in place, as the site's own components do: an element taken before a choice stays
  // the one that shows it.
  function authChoices() {
    const auth = state.auth;
    const cards = [];
    const card = (mode, title, text) => {
      const element = h('div', { class: 'auth-type-card' }, h('div', { class: 'title', text: title }),
        h('div', { class: 'desc', text }));
      element.addEventListener('click', () => {
        auth.mode = mode;
        log(`auth-mode ${mode}`);
        for (const other of cards) other.classList.toggle('auth-type-card-active', other === element);
      });
      cards.push(element);
      return element;
    };
    const companySlot = h('div', { class: 'fx-company' });
    const companyField = () => h('div', { class: 'arco-form-item' }, h('label', { text: '公司主体' }),
      selectField('请选择公司主体', 'fx-popup-company',
        () => companies().map((c) => ({ text: c.name, disabled: !!c.disabled, pick: c.name })),
        (name) => {
          auth.company = name;
          log(`company ${name}`);
        }));
    const identity = selectField('请选择签约身份', 'fx-popup-identity',
      () => identities().map((i) => {
        const certified = i.certified !== false;
        return { text: certified ? i.label : `${i.label} 未认证`, disabled: !certified, pick: i.label };
      }),
      (label) => {
        const wasCompany = auth.identity === '企业';
        auth.identity = label;
        log(`identity ${label}`);
        if (label === '企业' && !wasCompany) companySlot.replaceChildren(companyField());
        if (label !== '企业') {
          auth.company = '';
          companySlot.replaceChildren();
        }
      });
    const next = h('button', { class: 'arco-btn arco-btn-primary', type: 'button', text: '下一步' });
    next.addEventListener('click', () => authNext());
    return [h('h2', { text: '选择签约模式' }),
      card('exclusive', '独家授权', '作品仅在番茄音乐发行'),
      card('nonexclusive', '非独家授权', '作品可在其他平台发行'),
      h('div', { class: 'ratio' }, h('span', { text: '录音授权比例' }), h('span', { text: ' 100%' })),
      h('div', { class: 'arco-form-item' }, h('label', { text: '签约身份' }), identity),
      companySlot, h('div', { id: 'fx-auth-message' }), next];
  }

  async function authNext() {
    const auth = state.auth;
    log('auth-next');
    const message = byId('fx-auth-message');
    message.replaceChildren();
    const missing = !auth.mode || !auth.identity ? '请选择签约身份'
      : auth.identity === '企业' && !auth.company ? '请选择公司主体' : '';
    if (missing) {
      message.append(h('div', { class: 'arco-form-item-message', text: missing }));
      return;
    }
    await postEvent({ type: 'preview', mode: auth.mode, identity: auth.identity, company: auth.company,
      songs: auth.songs });
    const sync = (cfg().contract || {}).syncDialog;
    askSync(sync === true ? 1 : num(sync, 0));
  }

  // The question comes `times` times in a row; the preview follows the last answer.
  function askSync(times) {
    if (times <= 0) {
      showPreview();
      return;
    }
    const buttons = ['取消', '确定'].map((text) => h('button', { class: 'arco-btn', type: 'button', text }));
    const dialog = openModal([h('div', { class: 'arco-modal-content', text: '是否同步发布至番茄畅听' }),
      h('div', { class: 'arco-modal-footer' }, buttons)]);
    for (const button of buttons) {
      button.addEventListener('click', () => {
        dialog.close();
        log(`sync ${button.textContent}`);
        askSync(times - 1);
      });
    }
  }

  function showPreview() {
    const auth = state.auth;
    const sign = h('button', { class: 'arco-btn arco-btn-primary', type: 'button', text: '确认签署' });
    sign.addEventListener('click', () => signContract(sign));
    const modeText = auth.mode === 'exclusive' ? '独家' : '非独家';
    document.querySelector('#auth-view .auth-left').replaceChildren(h('h2', { text: '合同预览' }),
      h('p', { text: `授权方式：${modeText}；签约身份：${auth.identity}${auth.company ? '（' + auth.company + '）' : ''}` }),
      h('div', { class: 'fx-contract-actions' }, sign));
    log('preview');
    watchControl(sign);
  }

  // The operator's step back to the mode choice, asked of the server while this preview waits unsigned.
  async function watchControl(sign) {
    while (true) {
      await wait(num(cfg().controlPollMs, 200));
      if (!sign.isConnected || sign.dataset.clicked) return;
      let answer = {};
      try {
        answer = await (await fetch('/__fx/control')).json();
      } catch (error) {
        continue;
      }
      if (!sign.isConnected || sign.dataset.clicked) return;
      if (answer && answer.action === 'mode-choice') {
        const auth = state.auth;
        auth.mode = '';
        auth.identity = '';
        auth.company = '';
        document.querySelector('#auth-view .auth-left').replaceChildren(...authChoices());
        log('mode-choice');
        return;
      }
    }
  }

  async function signContract(button) {
    const auth = state.auth;
    button.dataset.clicked = 'true';
    log('sign');
    const answered = await postEvent({ type: 'sign', mode: auth.mode, identity: auth.identity,
      company: auth.company, songs: auth.songs });
    log(answered ? 'sign-event-answered' : 'sign-event-failed');
    // The page never heard of a contract: it stays on the preview, its button ready for another click.
    if (!answered) return;
    const contract = cfg().contract || {};
    if (contract.generationDelayMs === 'never') return;
    await wait(num(contract.generationDelayMs, 500));
    const actions = button.closest('.fx-contract-actions');
    if (contract.handoff) {
      const jump = h('button', { class: 'arco-btn arco-btn-primary', type: 'button', text: '跳转授权' });
      jump.addEventListener('click', () => log('jump'));
      actions.replaceChildren(h('p', { text: '已跳转签约页' }), jump);
      log('contract-handoff');
    } else {
      actions.replaceChildren(h('button', { class: 'arco-btn arco-btn-primary arco-btn-loading', type: 'button',
        text: '合同生成中' }));
      log('contract-generating');
    }
  }

  // ---- Pagination --------------------------------------------------------------------------------------

  // The arco pagination of a list: `go` gets each page asked for other than the current one; `stuckNext`,
  // when it answers true, has taken the next control's click instead.
  function paginationBar(go, stuckNext) {
    const items = h('ul', { class: 'arco-pagination-list' });
    const control = (kind, label) => h('li', { class: `arco-pagination-item arco-pagination-item-${kind}`,
      'aria-label': label });
    const prev = control('prev');
    const next = control('next', 'Next');
    const totalText = h('div', { class: 'arco-pagination-total-text' });
    const element = h('div', { class: 'arco-pagination' }, items);
    let current = 1;
    let numbers = [];
    const ask = (target) => {
      if (target >= 1 && target <= numbers.length && target !== current) go(target);
    };
    prev.addEventListener('click', () => ask(current - 1));
    next.addEventListener('click', () => {
      if (!(stuckNext && stuckNext())) ask(current + 1);
    });

    // Shows `page` of `count` as the current one; `total` null leaves the total text out.
    function draw(page, count, total) {
      current = page;
      if (numbers.length !== count) {
        numbers = Array.from({ length: count }, (_, index) => {
          const item = h('li', { class: 'arco-pagination-item', text: String(index + 1) });
          item.addEventListener('click', () => ask(index + 1));
          return item;
        });
        items.replaceChildren(prev, ...numbers, next);
      }
      numbers.forEach((item, index) => {
        const active = index + 1 === current;
        item.classList.toggle('arco-pagination-item-active', active);
        if (active) item.setAttribute('aria-current', 'page');
        else item.removeAttribute('aria-current');
      });
      prev.classList.toggle('arco-pagination-item-disabled', current === 1);
      next.classList.toggle('arco-pagination-item-disabled', current === count);
      if (total === null) totalText.remove();
      else {
        totalText.textContent = `共 ${total} 条`;
        element.append(totalText);
      }
    }
    return { element, draw };
  }

  // ---- Works list ----------------------------------------------------------------------------------------

  function showWorks() {
    const search = h('input', { placeholder: '搜索作品', type: 'text' });
    const body = h('tbody', {});
    const layout = cfg().worksLayout;
    const table = h('table', { class: 'arco-table' },
      h('thead', {}, h('tr', { class: 'arco-table-tr' },
        (layout === 'stacked' || layout === 'inline' ? ['作品', '状态', '操作'] : ['作品', '作品ID', '状态', '操作'])
          .map((text) => h('th', { class: 'arco-table-th', text })))),
      body);
    // An arco table loads under a Spin and keeps what it showed meanwhile.
    const spinning = typeof cfg().worksDrawDelayMs === 'number';
    const spin = spinning ? h('div', { class: 'arco-spin' }) : null;
    const spinChildren = spinning ? h('div', { class: 'arco-spin-children' }, table) : null;
    const setLoading = (loading) => {
      if (!spin) return;
      spin.classList.toggle('arco-spin-loading', loading);
      const layer = spin.querySelector(':scope > .arco-spin-loading-layer');
      if (!loading) layer?.remove();
      else if (!layer)
        spin.append(h('div', { class: 'arco-spin-loading-layer' }, h('span', { class: 'arco-spin-loading-layer-inner' },
          h('span', { class: 'arco-spin-icon' }))));
    };
    if (spin) {
      spin.append(spinChildren);
      body.replaceChildren(...workRows([]));
    }

    const pageSize = Math.max(0, Math.floor(num(cfg().worksPageSize, 0)));
    let words = '';
    let page = 1;
    let shownTotal = 0;
    const bar = pageSize ? paginationBar((target) => {
      log(`works-page ${target}`);
      read(words, target);
    }) : null;
    const pageCount = (total) => Math.max(1, Math.ceil(total / pageSize));

    // Every read of the list asks the site; only the latest one's answer is drawn.
    let readSerial = 0;
    async function read(text, target) {
      const serial = ++readSerial;
      words = text;
      page = target;
      bar?.draw(page, pageCount(shownTotal), shownTotal);
      setLoading(true);
      let works = [];
      let total = 0;
      try {
        const paged = pageSize ? `&page=${target}&pageSize=${pageSize}` : '';
        const answer = await (await fetch(`/__fx/works?title=${encodeURIComponent(text)}${paged}`)).json();
        works = answer.works || [];
        total = num(answer.total, works.length);
      } catch (error) {
        if (serial === readSerial) setLoading(false);
        return;
      }
      if (serial !== readSerial) return;
      if (spinning) {
        await wait(num(cfg().worksDrawDelayMs, 0));
        if (serial !== readSerial) return;
      }
      body.replaceChildren(...workRows(works, text));
      if (bar) {
        shownTotal = total;
        bar.draw(page, pageCount(total), total);
        if (works.length) (spinChildren || table.parentElement).append(bar.element);
        else bar.element.remove();
      }
      setLoading(false);
      document.body.dataset.fxReady = '1';
    }
    search.addEventListener('keydown', async (event) => {
      if (event.key !== 'Enter' && event.keyCode !== 13) return;
      const text = search.value.trim();
      log(`works-search ${text}`);
      await wait(num(cfg().worksSearchDelayMs, 300));
      read(text, 1);
    });
    app().replaceChildren(h('div', { id: 'works-view' }, h('h1', { text: '成品发行' }),
      h('div', { class: 'arco-input-search' }, search), spin || table));
    read('', 1);
  }

  // The title as one text, or, where the site highlights a search, as chunks: a mark per match of `words`, spans
  // for the text around them.
  function titleChunks(title, words) {
    if (!cfg().worksHighlight || !words || !title) return title ? [title] : [];
    const lower = cfg().worksSearchIgnoresCase ? (text) => text.toLowerCase() : (text) => text;
    const wanted = lower(words);
    const chunks = [];
    let plain = '';
    for (let start = 0; start < title.length;) {
      let end = start + 1;
      while (end <= title.length && lower(title.slice(start, end)) !== wanted) end += 1;
      if (end > title.length) {
        plain += title[start];
        start += 1;
        continue;
      }
      if (plain) chunks.push(h('span', { text: plain }));
      plain = '';
      chunks.push(h('mark', { text: title.slice(start, end) }));
      start = end;
    }
    if (!chunks.length) return [title];
    if (plain) chunks.push(h('span', { text: plain }));
    return chunks;
  }

  // The element that shows a work's title: the title, its badge right after it, then its tag after a blank.
  function titled(tag, attrs, work, words) {
    const element = h(tag, attrs, titleChunks(String(work.title || ''), words));
    if (typeof work.badge === 'string' && work.badge)
      element.append(h('span', { class: 'fx-badge', text: work.badge }));
    if (typeof work.tag === 'string' && work.tag) element.append(' ', h('span', { class: 'arco-tag', text: work.tag }));
    return element;
  }

  // The rows of the works the site answered for a read of `words`; the empty state when it answered none.
  function workRows(works, words) {
    if (!works.length)
      return [h('tr', { class: 'arco-table-tr arco-table-empty-row' },
        h('td', { class: 'arco-table-td', colspan: '4' }, h('div', { class: 'arco-empty', text: '暂无数据' })))];
    const layout = cfg().worksLayout;
    return works.map((work) => {
      const id = String(work.id);
      const editable = work.editable !== false;
      const idText = typeof work.idText === 'string' ? work.idText : `作品ID：${id}`;
      const stateText = typeof work.stateText === 'string' ? work.stateText : work.state || '';
      const icon = h('span', { class: editable ? 'icon-general' : 'icon-general icon-disable', title: '编辑', text: '✎' });
      icon.addEventListener('click', async () => {
        if (!editable) return;
        log(`edit ${id}`);
        history.pushState({}, '', UPLOAD_PATH);
        if (cfg().editDelayMs === 'never') return;
        await wait(num(cfg().editDelayMs, 300));
        showAuthorization(Array.isArray(work.batch) ? work.batch.map(String) : [String(work.title || '')]);
      });
      const cover = () => h('img', { class: 'fx-cover', alt: '', width: '40', height: '40' });
      let named;
      if (layout === 'stacked')
        named = [h('td', { class: 'arco-table-td' }, cover(), titled('div', { class: 'fx-work-title' }, work, words),
          h('div', { class: 'fx-work-id', text: idText }))];
      else if (layout === 'inline')
        named = [h('td', { class: 'arco-table-td' }, cover(), titled('span', { class: 'fx-work-title' }, work, words),
          ' ', h('span', { class: 'fx-work-id', text: idText }))];
      else
        named = [titled('td', { class: 'arco-table-td' }, work, words),
          h('td', { class: 'arco-table-td', text: idText })];
      return h('tr', { class: 'arco-table-tr' }, named, h('td', { class: 'arco-table-td', text: stateText }),
        h('td', { class: 'arco-table-td' }, icon));
    });
  }

  // ---- Musician page -------------------------------------------------------------------------------------

  function artistCard(artist) {
    const id = String(artist.id);
    const labels = Array.isArray(artist.labels) ? artist.labels.map(String) : [id];
    return h('div', { class: 'artist-card' },
      h('img', { alt: artist.name, src: artist.avatar || undefined }),
      h('div', { class: 'artist-info' },
        h('div', { class: 'artist-name', text: artist.name }),
        labels.map((label) => h('div', { class: 'artist-id', text: `艺人ID：${label}` })),
        artist.link ? h('a', { href: `/creator/music/music-author/${id}`, text: artist.name }) : null));
  }

  function showArtists() {
    const page = cfg().artistPage;
    if (!page || typeof page !== 'object') {
      app().replaceChildren(h('div', { id: 'artist-page' }));
      return;
    }
    const artists = Array.isArray(page.artists) ? page.artists : [];
    const size = Math.max(1, num(page.pageSize, 10));
    const count = Math.max(1, Math.ceil(artists.length / size));
    const total = page.total === undefined ? artists.length : page.total;
    let current = Math.min(count, Math.max(1, num(page.startPage, 1)));
    const list = h('div', { class: 'artist-list' });

    function draw() {
      list.replaceChildren(...artists.slice((current - 1) * size, current * size).map(artistCard));
      bar.draw(current, count, total);
    }

    const bar = paginationBar(async (target) => {
      await wait(num(cfg().artistPage?.pageDelayMs, 200));
      current = target;
      draw();
      log(`artist-page ${target}`);
    }, () => {
      if (!cfg().artistPage?.stuckNext) return false;
      log('artist-next-stuck');
      return true;
    });
    const sider = page.accountName
      ? h('div', { class: 'arco-layout-sider' }, h('span', { class: 'fx-nickname', text: page.accountName }))
      : null;
    app().replaceChildren(h('div', { id: 'artist-page' }, sider, list, bar.element));
    draw();
  }

  // ---- Routing -------------------------------------------------------------------------------------------

  function render() {
    closeAllPopups();
    const path = location.pathname.replace(/\/+$/, '');
    if (path === UPLOAD_PATH) showForm();
    else if (path === WORKS_PATH) showWorks();
    else if (path === ARTIST_PATH) showArtists();
    else if (path === LOGIN_PATH) app().replaceChildren(h('p', { text: '请登录番茄音乐人' }));
    else app().replaceChildren(h('p', { text: '页面不存在' }));
  }

  window.addEventListener('popstate', render);
  render();
  // The works list is ready once its first read is shown.
  if (location.pathname.replace(/\/+$/, '') !== WORKS_PATH) document.body.dataset.fxReady = '1';
})();
