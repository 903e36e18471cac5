// Sessions, navigation, the ID login, the fingerprint reader and the cabinet's own configuration.
// Fixtures: `users` (user ID -> the user JSON the directory answers), `devMode`, `cabinetDb`,
// `cabinetConfig`.

export default function sessionAnswers(backend) {
  const { fixtures, session } = backend;
  return {
    get_active_cabinet_id: () => fixtures.cabinetConfig.active_cabinet_id,
    is_dev_mode: () => fixtures.devMode === true,
    sync_cabinet_doors: () => fixtures.cabinetDb.num_doors,
    get_cabinet_db_config: () => fixtures.cabinetDb,
    get_cabinet_config: () => fixtures.cabinetConfig,
    get_fingerprint_state: () => ({ state: 'waiting', user: null, timestamp: backend.unixNow() }),
    enable_fingerprint_reader: () => 'Fingerprint reader enabled',
    disable_fingerprint_reader: () => 'Fingerprint reader disabled',
    reset_fingerprint_state: () => 'Fingerprint state reset',
    navigate_to_scene: ({ scene }) => {
      backend.requireArgs('navigate_to_scene', { scene }, { scene: 'string' });
      backend.navigate(scene, null);
      return `Navigated to: ${scene}`;
    },
    authenticate_with_id: ({ userId }) => {
      const user = Object.prototype.hasOwnProperty.call(fixtures.users, userId) ? fixtures.users[userId] : null;
      if (!user) throw 'Usuario no encontrado';
      session.user = user;
      backend.navigate('menu', user);
      return user;
    },
    clear_user_session: () => {
      session.user = null;
      backend.navigate('main', null);
      return 'User session cleared';
    },
    open_cabinet: () => {
      if (!session.user) {
        backend.navigate('authentication', null);
        return 'Authentication required';
      }
      backend.state.cabinetUnlocks = (backend.state.cabinetUnlocks ?? 0) + 1;
      backend.navigate('cabinet-access', session.user);
      return 'Cabinet access granted';
    },
  };
}
