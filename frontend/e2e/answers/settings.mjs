// The settings area: the reader service under its process manager, its USB adapters and the
// enrolment; the restricted doors and the selected camera, written back into the fixtures that
// get_cabinet_config and get_selected_camera read; the cameras and the recordings store.
// Fixtures: `fingerprintProcess` ('online' | 'stopped'), `usbDevices` (names, or a text: the
// listing fails with it), `permissionError` (text or null), `cameras` (records, or a text),
// `recordings` ({ filename, file_size, timestamp, thumbnail: true | false | 'missing',
// content: 'mp4' | 'empty' }, or a text), `media` ({ mp4, jpeg } byte lists, from e2e/media.mjs).
// State: `fingerprint` ({ enrolling: the key or null, cancels }).

export default function settingsAnswers(backend) {
  const { fixtures } = backend;
  const RECORDINGS = '/home/kiosk/.local/share/io.tarvo.ui/recordings';
  const THUMBNAILS = '/home/kiosk/.local/share/io.tarvo.ui/thumbnails';
  const DOORS = ['A', 'B', 'C', 'D'];
  const reader = { enrolling: null, cancels: 0 };
  backend.state.fingerprint = reader;

  const listOrFail = (value) => {
    if (typeof value === 'string') throw value;
    return value ?? [];
  };
  const stem = (filename) => filename.replace(/\.[^.]*$/, '');
  const info = (entry) => ({
    filename: entry.filename,
    file_path: `${RECORDINGS}/${entry.filename}`,
    file_size: entry.file_size,
    timestamp: entry.timestamp,
    duration: null,
    session_id: null,
    thumbnail_path: entry.thumbnail === false ? null : `${THUMBNAILS}/${stem(entry.filename)}.jpg`,
  });
  const listed = () => listOrFail(fixtures.recordings).map((entry) => ({ entry, info: info(entry) }));

  return {
    get_fingerprint_process_status: () => fixtures.fingerprintProcess,
    force_fingerprint_status_check: () => {
      const running = fixtures.fingerprintProcess === 'online';
      backend.emit('fingerprint-status-changed', { is_running: running, status: running ? 'running' : 'stopped', last_ping: running ? backend.unixNow() : null });
      return 'Status check completed';
    },
    control_fingerprint_process: () => {
      const was = fixtures.fingerprintProcess === 'online';
      fixtures.fingerprintProcess = 'online';
      return `Fingerprint process ${was ? 'restarted' : 'started'}`;
    },
    delete_all_fingerprints: () => 'Delete command sent',
    list_usb_devices: () => {
      if (typeof fixtures.usbDevices === 'string') throw fixtures.usbDevices;
      return fixtures.usbDevices;
    },
    set_fingerprint_permissions: ({ deviceName }) => {
      backend.requireArgs('set_fingerprint_permissions', { deviceName }, { deviceName: 'string' });
      if (!Array.isArray(fixtures.usbDevices) || !fixtures.usbDevices.includes(deviceName)) throw `Device not found: ${deviceName}`;
      if (fixtures.permissionError) throw fixtures.permissionError;
      return `Permissions set successfully for /dev/serial/by-id/${deviceName}`;
    },
    start_fingerprint_enroll: ({ userRut }) => {
      backend.requireArgs('start_fingerprint_enroll', { userRut }, { userRut: 'string' });
      backend.requireOperator();
      reader.enrolling = userRut;
      return 'Enroll started';
    },
    cancel_fingerprint_enroll: () => {
      reader.enrolling = null;
      reader.cancels += 1;
      return 'Cancel enroll command sent';
    },
    set_restricted_door_ids: ({ doorIds }) => {
      backend.requireArgs('set_restricted_door_ids', { doorIds }, { doorIds: 'array' });
      const bad = doorIds.find((id) => !DOORS.includes(id));
      if (bad !== undefined) throw `Invalid door ID: ${bad}. Must be one of: A, B, C, D`;
      const doors = [...new Set(doorIds)];
      fixtures.cabinetConfig.restricted_door_ids = doors;
      return `Puertas restringidas actualizadas: ${doors.length ? doors.join(', ') : 'ninguna'}`;
    },
    list_cameras: () => {
      const cameras = listOrFail(fixtures.cameras);
      if (cameras.length === 0) throw 'No se encontraron cámaras USB en /dev/video*';
      return cameras;
    },
    set_selected_camera: ({ devicePath }) => {
      backend.requireArgs('set_selected_camera', { devicePath }, { devicePath: 'string' });
      fixtures.selectedCamera = devicePath;
      return null;
    },
    list_recordings_fast: () => listed().map((item) => item.info),
    get_recording_info: ({ filename }) => {
      backend.requireArgs('get_recording_info', { filename }, { filename: 'string' });
      const found = listed().find((item) => item.entry.filename === filename);
      if (!found) throw `Grabación no encontrada: ${filename}`;
      return found.info;
    },
    // Both readers serve only paths the listing gave, as the back end confines them.
    read_video_file: ({ filePath }) => {
      backend.requireArgs('read_video_file', { filePath }, { filePath: 'string' });
      const found = listed().find((item) => item.info.file_path === filePath);
      if (!found) throw 'Acceso denegado';
      return found.entry.content === 'empty' ? [] : fixtures.media.mp4;
    },
    read_thumbnail: ({ thumbnailPath }) => {
      backend.requireArgs('read_thumbnail', { thumbnailPath }, { thumbnailPath: 'string' });
      const found = listed().find((item) => item.info.thumbnail_path === thumbnailPath);
      if (!found) throw 'Acceso denegado';
      if (found.entry.thumbnail === 'missing') throw `Thumbnail not found: "${thumbnailPath}"`;
      return fixtures.media.jpeg;
    },
  };
}
