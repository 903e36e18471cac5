// The user directory kept in the page: create adds (a taken id is refused as the directory
// refuses it), update merges, the list keeps insertion order; writes need an operador's session.
// Fixtures: `directory` (the records in order; unset: the `users` fixture's records; a text: the
// listing rejects with it; an object: answered as it is), `activity` (user id -> its
// RecentTransaction rows, newest first; a text: the query rejects with it).
// State: `directory` (the records now).

export default function usersAnswers(backend) {
  const { fixtures } = backend;
  const directory = Array.isArray(fixtures.directory) ? structuredClone(fixtures.directory) : Object.values(fixtures.users ?? {});
  backend.state.directory = directory;
  // A test that sets a new `directory` list mid-way starts the directory over from it.
  let seeded = fixtures.directory;
  const current = () => {
    if (Array.isArray(fixtures.directory) && fixtures.directory !== seeded) {
      directory.splice(0, directory.length, ...structuredClone(fixtures.directory));
      seeded = fixtures.directory;
    }
    return directory;
  };
  const stamp = () => new Date(backend.unixNow() * 1000).toISOString();
  const done = (data) => ({ success: true, data, error: null });

  return {
    get_all_users: () => {
      const given = fixtures.directory;
      if (typeof given === 'string') throw given;
      if (given && typeof given === 'object' && !Array.isArray(given)) return given;
      return done(structuredClone(current()));
    },
    create_user: ({ userData }) => {
      backend.requireArgs('create_user', { userData }, { userData: 'object' });
      if (typeof userData.rut !== 'string') throw 'RUT es requerido para crear usuario';
      if (userData.rut === '') throw 'RUT no puede estar vacio';
      backend.requireOperator();
      if (current().some((user) => user._id === userData.rut)) return { success: false, data: null, error: 'Ya existe un documento con este ID' };
      const time = stamp();
      const record = { supervisor: false, containers: [], allow_all: false, max_assets: 0, ...userData, _id: userData.rut, _rev: '1-created', created_at: time, updated_at: time };
      directory.push(record);
      return done({ ok: true, id: record._id, rev: record._rev });
    },
    update_user: ({ userId, userData }) => {
      backend.requireArgs('update_user', { userId }, { userId: 'string' });
      backend.requireOperator();
      const stored = current().find((user) => user._id === userId);
      if (!stored) throw `No se pudo obtener el usuario actual: Document not found: ${userId}`;
      const revision = Number.parseInt(String(stored._rev ?? '1'), 10) + 1;
      Object.assign(stored, userData ?? {}, { updated_at: stamp(), _rev: `${revision}-updated` });
      return done({ ok: true, id: userId, rev: stored._rev });
    },
    get_user_activity: ({ userId, since, limit }) => {
      backend.requireArgs('get_user_activity', { userId, since, limit }, { userId: 'string', since: 'number', limit: 'number' });
      if (typeof fixtures.activity === 'string') throw fixtures.activity;
      const rows = (fixtures.activity ?? {})[userId] ?? [];
      return rows.filter((row) => row.timestamp >= since).slice(0, limit);
    },
  };
}
