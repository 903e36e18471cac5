// The lock boards: unlocks, the manual close and the door reports a test sends on demand.
// Fixture: `cabinetConfig.doors` (door id -> { board_id, lock_number }).
// Actions: `doorReport` ({ door, state: 'open' | 'close', message?, topic? }), see e2e/README.md.

export default function doorAnswers(backend) {
  const { fixtures, session } = backend;
  backend.state.unlocked = [];

  function doorEvent(topic, message, doorId) {
    backend.emit('door-sensor-event', { topic, message, timestamp: backend.unixNow(), door_id: doorId });
  }

  backend.actions.doorReport = ({ door = null, state = 'close', message, topic } = {}) => {
    const text = message ?? (state === 'open' ? 'shelf-sensor/open' : 'shelf-sensor/close');
    const mapping = door ? fixtures.cabinetConfig.doors?.[door] : null;
    const where = topic ?? (mapping ? `kerong/${mapping.board_id}/lock/${mapping.lock_number}/status` : '/pcb/control');
    // Like the back end, a close report from the boards or the cabinet control ends the login.
    if (text === 'shelf-sensor/close') session.user = null;
    doorEvent(where, text, door);
  };

  return {
    open_doors: ({ doorIds }) => {
      backend.requireArgs('open_doors', { doorIds }, { doorIds: 'array' });
      const results = [...new Set(doorIds)].map((doorId) => {
        const mapping = fixtures.cabinetConfig.doors?.[doorId];
        if (mapping) backend.state.unlocked.push(doorId);
        return {
          door_id: doorId,
          success: Boolean(mapping),
          error: mapping ? null : `Door '${doorId}' not configured in cabinet.doors`,
          board_id: mapping?.board_id ?? 0,
          lock_number: mapping?.lock_number ?? 0,
        };
      });
      const successful = results.filter((result) => result.success).length;
      return { results, total_doors: results.length, successful, failed: results.length - successful };
    },
    mark_door_closed_manually: ({ doorId }) => {
      backend.requireArgs('mark_door_closed_manually', { doorId }, { doorId: 'string' });
      doorEvent(`manual/${doorId}`, 'shelf-sensor/close', doorId);
      return null;
    },
  };
}
