// zorv-host console: shows the plug-in's records, transfers, configuration,
// log and telemetry live from GET /events, and calls the plug-in's own
// routes. Every text that comes from the plug-in, a file or the server goes
// into the page as text (textContent, createTextNode), never as markup.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const LEVELS = ['OKAY', 'WARN', 'ERROR', 'ALWAYS'];
  // States that are the plug-in's verdict on a game, and what they mean.
  const VERDICTS = {
    incompatible: 'made by another game version',
    unsupported: 'game type or queue not supported',
    lost: 'too old: lost on the server',
    missingOrExpired: 'missing or expired on the server',
    retryDownload: 'the download failed; it may be retried',
    error: 'the plug-in failed on this game',
  };
  const MAX_LINES = 1000;
  const SETTINGS = '/pex-settings/v1/local/pex-replays';

  const log = new Map();  // seq -> li
  const telemetry = new Map();  // seq -> entry
  const transfers = new Map();  // id -> transfer
  let telemetryChoice = '';  // game the user picked; '' follows the newest
  let source = null;
  let retries = 0;
  const timers = {};

  // ---- DOM helpers ----------------------------------------------------------------------------

  function text(value) {
    return value === null || value === undefined ? '' : String(value);
  }

  function make(tag, props, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(props || {})) {
      if (key === 'class') node.className = value;
      else if (key.startsWith('data-') || key.startsWith('aria-')) node.setAttribute(key, value);
      else node[key] = value;
    }
    for (const child of children) {
      node.append(typeof child === 'string' ? document.createTextNode(child) : child);
    }
    return node;
  }

  function showMessage(message) {
    $('message').textContent = message;
  }

  function later(name, work, ms) {
    clearTimeout(timers[name]);
    timers[name] = setTimeout(work, ms);
  }

  function bytes(n) {
    if (typeof n !== 'number' || !Number.isFinite(n)) return '?';
    if (n < 1024) return `${n} B`;
    if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KiB`;
    return `${(n / 1024 / 1024).toFixed(1)} MiB`;
  }

  // A form field as the endpoint expects it: a number when it reads as one,
  // else the text as typed, so that the endpoint judges it and says why.
  function numberOrText(value) {
    return /^-?\d+$/.test(value) ? Number(value) : value;
  }

  function segment(value) {
    return encodeURIComponent(String(value).trim());
  }

  // ---- Calls ----------------------------------------------------------------------------------

  async function call(method, path, body) {
    const init = { method, credentials: 'same-origin', cache: 'no-store', headers: {} };
    if (body !== undefined) {
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    let response;
    try {
      response = await fetch(path, init);
    } catch (failure) {
      throw new Error(`${method} ${path}: ${failure.message}`);
    }
    const raw = await response.text();
    let value = null;
    if (raw) {
      try {
        value = JSON.parse(raw);
      } catch {
        value = raw;
      }
    }
    if (!response.ok) {
      let message = `${method} ${path}: ${response.status} ${response.statusText}`;
      if (value && typeof value === 'object' && typeof value.message === 'string') {
        message = value.message;
      } else if (typeof value === 'string' && value.trim()) {
        message = value.trim();
      }
      const error = new Error(message);
      error.status = response.status;
      throw error;
    }
    return value;
  }

  // Runs an action; its refusal, the endpoint's message, goes to #message.
  async function act(work) {
    try {
      await work();
      showMessage('');
    } catch (failure) {
      showMessage(failure.message);
    }
  }

  // ---- Records --------------------------------------------------------------------------------

  function rowOf(gameId) {
    const id = text(gameId);
    const body = $('replays').tBodies[0];
    for (const row of body.rows) {
      if (row.dataset.gameId === id) return row;
    }
    const actions = make('td', { class: 'actions' });
    for (const [action, label] of [
      ['download', 'Download'],
      ['download-graceful', 'Graceful download'],
      ['watch', 'Watch'],
    ]) {
      actions.append(make('button', {
        type: 'button',
        'data-action': action,
        'aria-label': `${label} game ${id}`,
        class: action === 'watch' ? '' : 'secondary',
      }, label));
    }
    actions.dataset.label = 'Actions';
    const row = make('tr', { 'data-game-id': id },
      make('th', { scope: 'row', 'data-label': 'Game' }, id),
      make('td', { class: 'state', 'data-label': 'State' }),
      make('td', { class: 'verdict', 'data-label': 'Verdict' }),
      make('td', { class: 'file', 'data-label': 'File' }),
      make('td', { class: 'transfer', 'data-label': 'Transfer' }),
      actions);
    // Ordered by game id.
    let before = null;
    for (const other of body.rows) {
      if (Number(other.dataset.gameId) > Number(id)) {
        before = other;
        break;
      }
    }
    body.insertBefore(row, before);
    return row;
  }

  function setRecord(record) {
    if (!record || record.gameId === undefined || record.gameId === null) return;
    const row = rowOf(record.gameId);
    const state = text(record.state);
    row.querySelector('.state').textContent = state;
    let verdict = VERDICTS[state] || '';
    if (record.state === null && record.file) verdict = 'no record: the plug-in cannot read this file';
    row.querySelector('.verdict').textContent = verdict;
    if ('file' in record) row.querySelector('.file').textContent = text(record.file);
    if (state === 'watch' && !row.querySelector('.file').textContent) {
      later('records', loadRecords, 300);
    }
  }

  // The whole list: a row it no longer holds goes, unless a transfer of
  // that game is in flight.
  async function loadRecords() {
    const records = await call('GET', '/zorv-host/v1/records');
    if (!Array.isArray(records)) return;
    const listed = new Set(records.map((record) => text(record.gameId)));
    for (const row of [...$('replays').tBodies[0].rows]) {
      const busy = row.querySelector('.transfer').childElementCount > 0;
      if (!listed.has(row.dataset.gameId) && !busy) row.remove();
    }
    records.forEach(setRecord);
  }

  // ---- Transfers ------------------------------------------------------------------------------

  function showTransfer(transfer) {
    const running = transfer.state === 'running';
    const known = transfer.gameId !== null && transfer.gameId !== undefined;
    let cell;
    if (known) {
      cell = rowOf(transfer.gameId).querySelector('.transfer');
    } else {
      const key = `transfer-${text(transfer.id)}`;
      cell = document.getElementById(key);
      if (!cell && running) {
        cell = make('li', { id: key });
        $('transfers').append(cell);
      }
      if (cell && !running) {
        cell.remove();
        return;
      }
    }
    if (!cell) return;
    cell.replaceChildren();
    if (!running) return;
    const bar = make('progress', { 'aria-label': `Transfer of ${text(transfer.file)}` });
    const total = typeof transfer.total === 'number' && transfer.total > 0 ? transfer.total : null;
    if (total !== null) {
      bar.max = total;
      bar.value = Math.min(transfer.received || 0, total);
    }
    const rate = make('span', { class: 'rate' },
      `${bytes(transfer.received)} of ${total === null ? '?' : bytes(total)}, ` +
      `${bytes(transfer.bytesPerSecond)}/s`);
    const shown = make('span', { class: 'progress' }, bar, ' ', rate);
    if (!known) cell.append(make('code', {}, text(transfer.file || transfer.url)), ' ');
    cell.append(shown);
  }

  function setTransfer(transfer) {
    if (!transfer || transfer.id === undefined) return;
    transfers.set(transfer.id, transfer);
    showTransfer(transfer);
    if (transfer.state !== 'running') transfers.delete(transfer.id);
  }

  function dropTransfer(transfer) {
    const known = transfer && transfers.get(transfer.id);
    if (!known) return;
    transfers.delete(transfer.id);
    showTransfer({ ...known, state: 'done' });
  }

  async function loadTransfers() {
    let list;
    try {
      list = await call('GET', '/zorv-host/v1/transfers');
    } catch (failure) {
      if (failure.status === 404) return;  // a zorv-host without the route
      throw failure;
    }
    for (const old of [...transfers.values()]) dropTransfer(old);
    if (Array.isArray(list)) list.forEach(setTransfer);
  }

  // ---- Configuration and folder ---------------------------------------------------------------

  function setConfiguration(configuration) {
    if (!configuration || typeof configuration !== 'object') return;
    const list = $('configuration');
    list.replaceChildren();
    for (const [key, value] of Object.entries(configuration)) {
      list.append(make('dt', {}, key), make('dd', {}, text(value)));
    }
  }

  async function loadConfiguration() {
    setConfiguration(await call('GET', '/pex-replays/v1/configuration'));
  }

  async function loadFolder() {
    const [current, fallback] = await Promise.all([
      call('GET', '/pex-replays/v1/trecs/path'),
      call('GET', '/pex-replays/v1/trecs/path/default'),
    ]);
    $('folder').textContent = text(current);
    $('folder-default').textContent = text(fallback);
  }

  async function setFolder(folder) {
    let settings = {};
    try {
      settings = (await call('GET', SETTINGS)) || {};
    } catch (failure) {
      if (failure.status !== 404) throw failure;
    }
    if (typeof settings !== 'object' || Array.isArray(settings)) settings = {};
    const data = settings.data && typeof settings.data === 'object' ? settings.data : {};
    settings.data = { ...data, 'replays-folder-path': folder };
    await call('PUT', SETTINGS, settings);
    await loadFolder();
  }

  // ---- Log ------------------------------------------------------------------------------------

  function filterLog() {
    const least = Number($('log-level').value);
    for (const line of log.values()) line.hidden = Number(line.dataset.level) < least;
  }

  function addLog(entry) {
    if (!entry || typeof entry.seq !== 'number' || log.has(entry.seq)) return;
    const level = Number(entry.level);
    const line = make('li', { 'data-level': text(entry.level), 'data-seq': text(entry.seq) },
      make('span', { class: 'level' }, LEVELS[level] || text(entry.level)),
      text(entry.message));
    line.hidden = level < Number($('log-level').value);
    const list = $('log');
    let before = null;
    if (list.lastElementChild && Number(list.lastElementChild.dataset.seq) > entry.seq) {
      before = [...list.children].find((other) => Number(other.dataset.seq) > entry.seq);
    }
    const follow = list.scrollTop + list.clientHeight >= list.scrollHeight - 4;
    list.insertBefore(line, before || null);
    log.set(entry.seq, line);
    while (log.size > MAX_LINES) {
      const first = list.firstElementChild;
      log.delete(Number(first.dataset.seq));
      first.remove();
    }
    if (follow) list.scrollTop = list.scrollHeight;
  }

  async function loadLog() {
    const entries = await call('GET', '/zorv-host/v1/log');
    if (Array.isArray(entries)) entries.forEach(addLog);
  }

  // ---- Telemetry ------------------------------------------------------------------------------

  function gameOf(entry) {
    return entry.fields && entry.fields.gameId !== undefined ? text(entry.fields.gameId) : '';
  }

  function renderTelemetry() {
    const entries = [...telemetry.values()].sort((a, b) => a.seq - b.seq);
    const games = [...new Set(entries.map(gameOf))];
    const select = $('telemetry-game');
    const newest = entries.length ? gameOf(entries[entries.length - 1]) : '';
    const game = games.includes(telemetryChoice) ? telemetryChoice : newest;
    const labels = games.map((g) => (g === '' ? 'no game' : `game ${g}`));
    if (select.options.length !== games.length ||
        games.some((g, i) => select.options[i].value !== g)) {
      select.replaceChildren(...games.map((g, i) => make('option', { value: g }, labels[i])));
    }
    select.value = game;
    const list = $('telemetry');
    list.replaceChildren();
    let journey = null;
    let start = 0;
    for (const entry of entries.filter((e) => gameOf(e) === game)) {
      const fields = entry.fields || {};
      const key = `${text(entry.name)} ${text(fields.sequence)}`;
      const time = Number(fields.timeMillis);
      if (key !== journey) {
        journey = key;
        start = time;
        list.append(make('li', { class: 'journey' },
          make('strong', {}, text(entry.name)),
          fields.sequence !== undefined ? ` (journey ${text(fields.sequence)})` : ''));
      }
      const offset = Number.isFinite(time) && Number.isFinite(start) ? `+${time - start} ms` : '';
      const rest = Object.entries(fields)
        .filter(([k]) => !['step', 'timeMillis', 'gameId', 'sequence',
          'sessionStartEpochSeconds'].includes(k))
        .map(([k, v]) => `${k}=${text(v)}`).join(' ');
      list.append(make('li', { 'data-seq': text(entry.seq) },
        make('span', { class: 'offset' }, offset), ' ',
        make('strong', {}, text(fields.step || entry.name)), ' ',
        make('span', { class: 'extra' }, rest)));
    }
  }

  function addTelemetry(entry, render = true) {
    if (!entry || typeof entry.seq !== 'number') return;
    telemetry.set(entry.seq, entry);
    while (telemetry.size > MAX_LINES) telemetry.delete(telemetry.keys().next().value);
    if (render) later('telemetry', renderTelemetry, 50);
  }

  async function loadTelemetry() {
    const entries = await call('GET', '/zorv-host/v1/telemetry');
    if (Array.isArray(entries)) entries.forEach((e) => addTelemetry(e, false));
    renderTelemetry();
  }

  // ---- Server rules ---------------------------------------------------------------------------

  async function loadRules() {
    const rules = await call('GET', '/zorv-host/v1/server/rules');
    const list = $('rules');
    list.replaceChildren();
    for (const [game, rule] of Object.entries(rules || {})) {
      const parts = Object.entries(rule || {}).map(([k, v]) => `${k}: ${text(v)}`);
      list.append(make('li', {}, make('strong', {}, `game ${game}`), ` ${parts.join(', ')}`));
    }
  }

  // ---- Event stream ---------------------------------------------------------------------------

  async function reloadAll() {
    const results = await Promise.allSettled([
      loadRecords(), loadConfiguration(), loadFolder(), loadLog(), loadTelemetry(),
      loadTransfers(), loadRules(),
    ]);
    const failed = results.find((r) => r.status === 'rejected');
    if (failed) showMessage(failed.reason.message);
  }

  function onMessage(message) {
    const name = text(message.name);
    const uri = text(message.uri);
    const data = message.data;
    if (name === 'zorv-host/log') return addLog(data);
    if (name === 'zorv-host/telemetry') return addTelemetry(data);
    if (name === 'zorv-host/transfer') {
      return message.eventType === 'Delete' ? dropTransfer(data) : setTransfer(data);
    }
    if (uri.startsWith('/pex-replays/v1/metadata/')) {
      if (message.eventType !== 'Delete') return setRecord(data);
      const row = rowOf(uri.slice('/pex-replays/v1/metadata/'.length));
      return row.remove();
    }
    if (uri === '/pex-replays/v1/configuration') return setConfiguration(data);
    // A host resource changed (the settings, the game's version, ...): what
    // the plug-in derives from them may have changed too.
    if (!uri.startsWith('/zorv-host/')) {
      later('settings', () => act(() => Promise.all([
        loadConfiguration(), loadFolder(), loadRecords(),
      ])), 200);
    }
  }

  function setStatus(connected) {
    const status = $('status');
    status.textContent = connected ? 'connected' : 'reconnecting';
    status.classList.toggle('connected', connected);
  }

  function connect() {
    source = new EventSource('/events');
    source.onopen = () => {
      retries = 0;
      setStatus(true);
      reloadAll();
    };
    source.onmessage = (event) => {
      let message;
      try {
        message = JSON.parse(event.data);
      } catch {
        return;
      }
      if (message && typeof message === 'object') onMessage(message);
    };
    source.onerror = () => {
      setStatus(false);
      if (source.readyState !== EventSource.CLOSED) return;  // the browser retries itself
      source.close();
      // Refused (a new zorv-host, another token) or gone: say which, try again.
      call('GET', '/zorv-host/v1/server/rules').then(() => {}, (failure) => {
        if (failure.status === 401) showMessage(failure.message);
      });
      setTimeout(connect, Math.min(10000, 500 * 2 ** retries++));
    };
  }

  // ---- Actions --------------------------------------------------------------------------------

  function replayAction(gameId, action) {
    const path = {
      download: 'download',
      'download-graceful': 'download/graceful',
      watch: 'watch',
    }[action];
    return act(() => call('POST', `/pex-replays/v1/trecs/${segment(gameId)}/${path}`,
      { componentType: 'console' }));
  }

  function field(form, name) {
    return form.elements[name].value.trim();
  }

  function wire() {
    $('replays').addEventListener('click', (event) => {
      const button = event.target.closest('button[data-action]');
      const row = button && button.closest('tr[data-game-id]');
      if (row) replayAction(row.dataset.gameId, button.dataset.action);
    });
    $('game-form').addEventListener('submit', (event) => {
      event.preventDefault();
      replayAction($('game-id').value, 'download');
    });
    $('scan').addEventListener('click', () => act(async () => {
      await call('POST', '/pex-replays/v1/trecs/scan');
      await loadRecords();
    }));
    $('folder-form').addEventListener('submit', (event) => {
      event.preventDefault();
      act(() => setFolder($('folder-input').value));
    });
    $('create-form').addEventListener('submit', (event) => {
      event.preventDefault();
      const form = event.currentTarget;
      const body = {
        gameVersion: field(form, 'gameVersion'),
        gameType: field(form, 'gameType'),
        queueId: numberOrText(field(form, 'queueId')),
      };
      if (field(form, 'gameEnd')) body.gameEnd = numberOrText(field(form, 'gameEnd'));
      act(async () => {
        await call('POST', `/pex-replays/v2/metadata/${segment(field(form, 'gameId'))}/create`,
          body);
        await loadRecords();
      });
    });
    const rulePath = () => `/zorv-host/v1/server/rules/${segment($('rule-game-id').value)}`;
    $('rule-form').addEventListener('submit', (event) => {
      event.preventDefault();
      const form = event.currentTarget;
      const rule = {};
      if (field(form, 'status')) rule.status = field(form, 'status');
      if (field(form, 'error')) rule.error = form.elements.error.value;
      if (field(form, 'delayMs')) rule.delayMs = numberOrText(field(form, 'delayMs'));
      if (form.elements.noAnswer.checked) rule.noAnswer = true;
      if (field(form, 'url')) rule.url = form.elements.url.value;
      if (field(form, 'bytesPerSecond')) {
        rule.bytesPerSecond = numberOrText(field(form, 'bytesPerSecond'));
      }
      act(async () => {
        await call('PUT', rulePath(), rule);
        await loadRules();
      });
    });
    $('rule-remove').addEventListener('click', () => act(async () => {
      await call('DELETE', rulePath());
      await loadRules();
    }));
    $('log-level').addEventListener('change', filterLog);
    $('telemetry-game').addEventListener('change', (event) => {
      telemetryChoice = event.target.value;
      renderTelemetry();
    });
  }

  wire();
  connect();
})();
