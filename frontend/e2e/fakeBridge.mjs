// The stand-in for the native shell's bridge, installed into the page before any of its scripts
// run. It answers like the back end, including its side effects: the commands that change scene
// emit "navigate-to-scene" as the back end does, and failures reject with plain texts.

/**
 * Runs inside the page (serialised by addInitScript), so it may use nothing from this module.
 * `setup.users` maps a user ID to the user JSON the directory would answer.
 */
export function installFakeBridge(setup) {
  const calls = [];
  const listeners = new Map();
  let nextListener = 1;
  let currentUser = null;

  function emit(event, payload) {
    const handlers = listeners.get(event);
    if (!handlers) return 0;
    for (const handler of [...handlers.values()]) handler({ event, payload: structuredClone(payload) });
    return handlers.size;
  }

  function navigate(scene, userData) {
    emit('navigate-to-scene', { scene, timestamp: Math.floor(Date.now() / 1000), context: null, user_data: userData });
  }

  const answers = {
    get_active_cabinet_id: () => 'CAB-001',
    is_dev_mode: () => setup.devMode === true,
    sync_cabinet_doors: () => 4,
    get_cabinet_db_config: () => ({ cabinet_id: 'CAB-001', location: 'Sala 3', num_doors: 4, num_shelves: 5, num_positions_per_shelf: 8 }),
    get_cabinet_config: () => ({ active_cabinet_id: 'CAB-001', unlock_time_ms: 3000, door_mode: 'sequential', door_timeout_ms: 60000, restricted_door_ids: [] }),
    get_fingerprint_state: () => ({ state: 'waiting', user: null, timestamp: Math.floor(Date.now() / 1000) }),
    enable_fingerprint_reader: () => 'Fingerprint reader enabled',
    disable_fingerprint_reader: () => 'Fingerprint reader disabled',
    reset_fingerprint_state: () => 'Fingerprint state reset',
    navigate_to_scene: ({ scene }) => {
      if (typeof scene !== 'string') throw 'invalid args `scene` for command `navigate_to_scene`';
      navigate(scene, null);
      return `Navigated to: ${scene}`;
    },
    authenticate_with_id: ({ userId }) => {
      const user = Object.prototype.hasOwnProperty.call(setup.users, userId) ? setup.users[userId] : null;
      if (!user) throw 'Usuario no encontrado';
      currentUser = user;
      navigate('menu', user);
      return user;
    },
    clear_user_session: () => {
      currentUser = null;
      navigate('main', null);
      return 'User session cleared';
    },
  };

  window.__TARVO_IPC__ = {
    invoke(cmd, args) {
      const record = { cmd, args: structuredClone(args ?? {}), at: performance.now(), outcome: 'pending' };
      calls.push(record);
      // Answers arrive asynchronously, as over the real bridge; a microtask keeps them independent
      // of the page's (possibly faked) timers.
      return Promise.resolve().then(() => {
        const rejection = setup.rejections?.[cmd];
        try {
          if (rejection !== undefined) throw rejection;
          const answer = answers[cmd];
          if (!answer) throw `Command ${cmd} not found`;
          const value = answer(record.args);
          record.outcome = 'resolved';
          return value;
        } catch (text) {
          record.outcome = 'rejected';
          throw text;
        }
      });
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

  // What the tests reach through page.evaluate.
  window.__fakeBackend__ = {
    calls: () => calls.map(({ cmd, args, at, outcome }) => ({ cmd, args, at, outcome })),
    emit,
    emitFingerprint: (state, user) => emit('fingerprint-state-changed', { state, user, timestamp: Math.floor(Date.now() / 1000) }),
    navigate,
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    currentUser: () => currentUser,
  };
}
