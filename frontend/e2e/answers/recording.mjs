// The camera recorder: one recording at a time, as the back end keeps it, and the selected camera.
// Fixture: `selectedCamera`: a device path, '' (the empty answer: no camera) or null (no camera
// configured: the command fails with the back end's text).

export default function recordingAnswers(backend) {
  const { fixtures } = backend;
  const recorder = { isRecording: false, filename: null, startedAt: 0, started: 0, stopped: 0 };
  backend.state.recorder = recorder;

  function filename() {
    const stamp = new Date(Date.now() + recorder.started * 1000).toISOString().slice(0, 19).replace('T', '_').replaceAll(':', '-');
    return `recording_${stamp}.mp4`;
  }

  // A recording the test finds running when a screen opens, as a previous screen may leave it.
  backend.actions.startRecordingBehindTheScreen = () => {
    recorder.isRecording = true;
    recorder.filename = filename();
    recorder.startedAt = Date.now();
    return recorder.filename;
  };

  return {
    get_selected_camera: () => {
      if (fixtures.selectedCamera === null || fixtures.selectedCamera === undefined) throw 'No camera selected';
      return fixtures.selectedCamera;
    },
    get_recording_status: () => ({
      is_recording: recorder.isRecording,
      elapsed_seconds: recorder.isRecording ? Math.max(0, Math.floor((Date.now() - recorder.startedAt) / 1000)) : 0,
      output_filename: recorder.filename,
    }),
    start_recording: ({ devicePath }) => {
      backend.requireArgs('start_recording', { devicePath }, { devicePath: 'string' });
      if (recorder.isRecording) throw 'Ya hay una grabación en curso';
      recorder.isRecording = true;
      recorder.filename = filename();
      recorder.startedAt = Date.now();
      recorder.started += 1;
      backend.emit('camera-notification', `Grabando con: ${fixtures.cameraName ?? 'Cámara USB'}`);
      return recorder.filename;
    },
    stop_recording: () => {
      if (!recorder.isRecording) throw 'No hay grabación en curso';
      recorder.isRecording = false;
      recorder.stopped += 1;
      return recorder.filename;
    },
    associate_video_to_event: ({ eventId, videoFilename }) => {
      backend.requireArgs('associate_video_to_event', { eventId, videoFilename }, { eventId: 'string', videoFilename: 'string' });
      const event = backend.state.events?.find((candidate) => candidate.event_id === eventId);
      if (event) event.video = videoFilename;
      return null;
    },
  };
}
