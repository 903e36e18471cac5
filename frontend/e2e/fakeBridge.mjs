// The stand-in for the native shell's bridge, installed into the page before any of its scripts
// run. It answers like the back end, including its side effects: the commands that change scene
// emit "navigate-to-scene" as the back end does, and failures reject with plain texts.
//
// How the page gets it: harness.mjs serialises `installFakeBridge` together with every answer
// table in e2e/answers/*.mjs (each file's default export) into one init script, so neither this
// function nor a table may use anything from its module scope: everything they need comes
// through the `backend` argument. See e2e/README.md for how screens add their answers.

/**
 * Runs inside the page. `setup` is plain JSON: { fixtures, rejections, hold, overrides }. `tables` are the
 * answer-table factories, each `(backend) => ({ command: (args, call) => answer })`, applied in
 * order; the last one, when `setup.overrides` is set, is the test's own and may replace answers.
 */
export function installFakeBridge(setup, tables) {
  const calls = [];
  const listeners = new Map();
  let nextListener = 1;
  const held = [];
  const holds = new Map((setup.hold ?? []).map((cmd) => [cmd, Infinity]));
  const rejections = new Map(Object.entries(setup.rejections ?? {}).map(([cmd, text]) => [cmd, { text, times: Infinity }]));
  let setupError = null;

  function emit(event, payload) {
    const handlers = listeners.get(event);
    if (!handlers) return 0;
    for (const handler of [...handlers.values()]) handler({ event, payload: structuredClone(payload) });
    return handlers.size;
  }

  const backend = {
    fixtures: structuredClone(setup.fixtures ?? {}),
    /** Free state for the tables; each table keeps its own member (`state.recorder`, ...). */
    state: {},
    /** Test-side hooks of the tables (door reports, ...), reached through `act(name, ...args)`. */
    actions: {},
    /** The user of the back end's active session, or null. */
    session: { user: null },
    emit,
    navigate(scene, userData) {
      emit('navigate-to-scene', { scene, timestamp: backend.unixNow(), context: null, user_data: userData ?? null });
    },
    unixNow: () => Math.floor(Date.now() / 1000),
    /**
     * Refuses a call whose arguments lack a key or hold the wrong JSON type, with the back end's
     * text. `kinds` maps each key to 'string', 'number', 'boolean', 'array' or 'object'.
     */
    requireArgs(cmd, args, kinds) {
      for (const [key, kind] of Object.entries(kinds)) {
        const value = args?.[key];
        if (value === undefined) throw `invalid args \`${key}\` for command \`${cmd}\`: command ${cmd} missing required key ${key}`;
        const actual = Array.isArray(value) ? 'array' : value === null ? 'null' : typeof value;
        if (actual !== kind) throw `invalid args \`${key}\` for command \`${cmd}\`: invalid type: ${actual}, expected ${kind}`;
      }
    },
    /**
     * Refuses unless the session's user counts as an operador: its `profile` when that is a
     * non-empty text, else "operador" for a supervisor. The directory writes and the enrolment
     * need it.
     */
    requireOperator() {
      const user = backend.session.user;
      const record = user && typeof user === 'object' && 'user' in user ? user.user : user;
      const profile = record && typeof record.profile === 'string' && record.profile !== '' ? record.profile : record?.supervisor === true ? 'operador' : 'tecnico';
      if (profile !== 'operador') throw 'Se requiere una sesión de operador activa';
    },
    /** Ids that differ per call and sort by creation, like the back end's UUID v7 ids. */
    newId(prefix = '') {
      backend.state.nextId = (backend.state.nextId ?? 0) + 1;
      return `${prefix}0190f0a0-0000-7000-8000-${String(backend.state.nextId).padStart(12, '0')}`;
    },
  };

  const answers = {};
  tables.forEach((table, index) => {
    const mayReplace = setup.overrides && index === tables.length - 1;
    for (const [cmd, answer] of Object.entries(table(backend))) {
      if (!mayReplace && Object.prototype.hasOwnProperty.call(answers, cmd) && !setupError) {
        setupError = `two answer tables answer ${cmd}`;
      }
      answers[cmd] = answer;
    }
  });

  function settle(record, run) {
    try {
      const value = run();
      record.outcome = 'resolved';
      record.value = value;
      return Promise.resolve(value);
    } catch (text) {
      record.outcome = 'rejected';
      record.error = text;
      return Promise.reject(text);
    }
  }

  function answer(record) {
    const rejection = rejections.get(record.cmd);
    if (rejection && rejection.times > 0) {
      rejection.times -= 1;
      throw rejection.text;
    }
    const body = answers[record.cmd];
    if (!body) throw `Command ${record.cmd} not found`;
    return body(record.args, record);
  }

  function takeHold(cmd) {
    const left = holds.get(cmd);
    if (left === undefined || left <= 0) return false;
    holds.set(cmd, left - 1);
    return true;
  }

  window.__TARVO_IPC__ = {
    invoke(cmd, args) {
      const record = { cmd, args: structuredClone(args ?? {}), at: performance.now(), outcome: 'pending' };
      calls.push(record);
      if (takeHold(cmd)) {
        record.outcome = 'held';
        return new Promise((resolve, reject) => held.push({ record, resolve, reject }));
      }
      // Answers arrive asynchronously, as over the real bridge; a microtask keeps them independent
      // of the page's (possibly faked) timers.
      return Promise.resolve().then(() => settle(record, () => answer(record)));
    },
    listen(event, handler) {
      const id = nextListener++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      return Promise.resolve(async () => {
        listeners.get(event)?.delete(id);
      });
    },
  };

  const publicCall = ({ cmd, args, at, outcome, value, error }) => ({ cmd, args, at, outcome, value, error });

  // What the tests reach through page.evaluate (harness.mjs wraps each member).
  window.__fakeBackend__ = {
    setupError: () => setupError,
    calls: () => calls.map(publicCall),
    /** Drops the calls recorded so far (a long run's log would otherwise fill the page's memory). */
    forgetCalls() {
      calls.length = 0;
    },
    emit,
    emitFingerprint: (state, user) => emit('fingerprint-state-changed', { state, user, timestamp: backend.unixNow() }),
    navigate: (scene, userData) => backend.navigate(scene, userData),
    /** Starts a session for `user` and shows the menu with it, as a login does. */
    login(user) {
      backend.session.user = user;
      backend.navigate('menu', user);
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    currentUser: () => backend.session.user,
    fixture: (name) => backend.fixtures[name],
    setFixture(name, value) {
      backend.fixtures[name] = value;
    },
    state: () => structuredClone(backend.state),
    /** Holds the next `times` calls of `cmd` (default: every one) until released. */
    hold(cmd, times = Infinity) {
      holds.set(cmd, times);
    },
    unhold(cmd) {
      holds.delete(cmd);
    },
    heldCount: (cmd) => held.filter((entry) => entry.record.cmd === cmd).length,
    /**
     * Releases the oldest held call of `cmd`: without `outcome` the table answers it now (its side
     * effects happen now); `{ value }` resolves and `{ error }` rejects with that instead.
     */
    release(cmd, outcome) {
      const index = held.findIndex((entry) => entry.record.cmd === cmd);
      if (index < 0) throw new Error(`no held call of ${cmd}`);
      const [{ record, resolve, reject }] = held.splice(index, 1);
      const run = outcome && 'error' in outcome
        ? () => {
            throw outcome.error;
          }
        : outcome && 'value' in outcome
          ? () => outcome.value
          : () => answer(record);
      settle(record, run).then(resolve, reject);
      return publicCall(record);
    },
    /** Rejects the next `times` calls of `cmd` (default: every one) with `text`. */
    reject(cmd, text, times = Infinity) {
      rejections.set(cmd, { text, times });
    },
    unreject(cmd) {
      rejections.delete(cmd);
    },
    /** Test-only hooks the tables offer (door reports, ...), called by name. */
    act(name, ...args) {
      const action = backend.actions[name];
      if (!action) throw new Error(`no fake back-end action ${name}`);
      return action(...args);
    },
  };
}
