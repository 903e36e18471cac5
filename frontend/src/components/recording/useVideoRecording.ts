import { OPERATION_FLOW, notifications } from '../notices';
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText, invoke } from '../../ipc/commands';
import { es } from '../../text/es';

export interface VideoRecording {
  isRecording: boolean;
  isStoppingRecording: boolean;
  videoFilename: string | null;
  selectedCameraPath: string | null;
  cameraConfigLoaded: boolean;
  startRecording: () => Promise<string>;
  stopAndSaveRecording: (eventId?: string | null) => Promise<void>;
  /** The event that a stop forced by leaving the screen attaches the video to (none by default). */
  setExitEventId: (eventId: string | null) => void;
  /** Stops the recording and attaches it to the event named by `setExitEventId`, then forgets it. */
  finishRecording: () => Promise<void>;
}

export const NOT_LOADED_TEXT = 'Camera configuration not loaded yet';
export const NO_CAMERA_TEXT = 'No camera selected';
export const ALREADY_RECORDING_TEXT = 'Recording already in progress';
export const SCREEN_GONE_TEXT = 'Recording screen closed while the camera was starting';

/** The message shown for a failed stop, from the recorder's error text. */
export function stopErrorMessage(error: unknown): string {
  const text = error == null ? '' : errorText(error);
  if (!text) return es.recording.stopUnknown;
  if (text.includes('No hay grabación')) return es.recording.stopNoRecording;
  if (text.includes('ffmpeg')) return es.recording.stopFfmpeg;
  return text;
}

const cross = '✕';

/**
 * The recording controller of one operation screen. Its own steps read immediate flags rather than
 * the displayed state, so two calls in one task see each other. Every command goes through the
 * plain `invoke`: stops and attachments must finish also after the screen has gone.
 */
export function useVideoRecording(): VideoRecording {
  const [isRecording, setIsRecording] = useState(false);
  const [isStoppingRecording, setIsStopping] = useState(false);
  const [videoFilename, setVideoFilename] = useState<string | null>(null);
  const [selectedCameraPath, setCameraPath] = useState<string | null>(null);
  const [cameraConfigLoaded, setLoaded] = useState(false);

  const recordingRef = useRef(false);
  const stoppingRef = useRef(false);
  const startingRef = useRef(false);
  const cameraRef = useRef<string | null>(null);
  const loadedRef = useRef(false);
  const mountedRef = useRef(true);
  const exitEventRef = useRef<string | null>(null);

  const markRecording = useCallback((value: boolean) => {
    recordingRef.current = value;
    setIsRecording(value);
  }, []);
  const markStopping = useCallback((value: boolean) => {
    stoppingRef.current = value;
    setIsStopping(value);
  }, []);

  const stopAndSaveRecording = useCallback(
    async (eventId?: string | null) => {
      if (!recordingRef.current || stoppingRef.current) {
        console.log('[useVideoRecording] stop prevented: no recording or a stop already running');
        return;
      }
      markStopping(true);
      notifications.show({ flow: OPERATION_FLOW, title: es.recording.stoppingTitle, message: es.recording.stoppingMessage, color: 'blue', autoClose: 2000 });
      let file: string;
      try {
        file = await invoke('stop_recording');
      } catch (error) {
        markRecording(false);
        markStopping(false);
        console.error('Failed to stop recording:', error);
        notifications.show({ flow: OPERATION_FLOW, lasting: true, title: es.recording.stopFailedTitle, message: stopErrorMessage(error), color: 'red', icon: cross, autoClose: false });
        return;
      }
      markRecording(false);
      markStopping(false);
      setVideoFilename(file);
      notifications.show({ flow: OPERATION_FLOW, title: es.recording.savedTitle, message: es.recording.savedMessage(file), color: 'green', autoClose: 3000 });
      if (!eventId) return;
      try {
        await invoke('associate_video_to_event', { eventId, videoFilename: file });
        notifications.show({ flow: OPERATION_FLOW, title: es.recording.associatedTitle, message: es.recording.associatedMessage(eventId), color: 'teal', autoClose: 2000 });
      } catch (error) {
        console.error('Failed to associate video to event:', error);
        notifications.show({ flow: OPERATION_FLOW, lasting: true, title: es.recording.notAssociatedTitle, message: es.recording.notAssociatedMessage, color: 'yellow', autoClose: 5000 });
      }
    },
    [markRecording, markStopping],
  );

  useEffect(() => {
    mountedRef.current = true;
    (async () => {
      try {
        const status = await invoke('get_recording_status');
        if (status && status.is_recording === true) {
          markRecording(true);
          notifications.show({ flow: OPERATION_FLOW, title: es.recording.detectedTitle, message: es.recording.detectedMessage, color: 'orange', autoClose: 3000 });
          try {
            await invoke('stop_recording');
          } catch (error) {
            console.error('Failed to stop the recording left running:', error);
          }
        }
      } catch (error) {
        console.error('Failed to read recording status:', error);
      }
      markRecording(false);
      try {
        const path = await invoke('get_selected_camera');
        if (typeof path !== 'string' || path.trim() === '') throw new Error(NO_CAMERA_TEXT);
        cameraRef.current = path;
        setCameraPath(path);
      } catch (error) {
        console.warn('No camera configured:', error);
        cameraRef.current = null;
        setCameraPath(null);
        if (mountedRef.current) {
          notifications.show({ flow: OPERATION_FLOW, title: es.recording.noCameraTitle, message: es.recording.noCameraAtStart, color: 'orange', autoClose: 5000 });
        }
      }
      loadedRef.current = true;
      setLoaded(true);
    })();
    return () => {
      mountedRef.current = false;
      // Leaving the screen stops its recording (attached when the screen named an event).
      if (recordingRef.current && !stoppingRef.current) void stopAndSaveRecording(exitEventRef.current);
    };
  }, [markRecording, stopAndSaveRecording]);

  const startRecording = useCallback(async () => {
    if (!loadedRef.current) {
      notifications.show({ flow: OPERATION_FLOW, title: es.recording.loadingTitle, message: es.recording.loadingMessage, color: 'blue', autoClose: 3000 });
      throw new Error(NOT_LOADED_TEXT);
    }
    const devicePath = cameraRef.current;
    if (!devicePath) {
      notifications.show({ flow: OPERATION_FLOW, lasting: true, title: es.recording.noCameraTitle, message: es.recording.noCameraOnStart, color: 'red', icon: cross, autoClose: false });
      throw new Error(NO_CAMERA_TEXT);
    }
    if (recordingRef.current || startingRef.current) throw new Error(ALREADY_RECORDING_TEXT);
    startingRef.current = true;
    let file: string;
    try {
      file = await invoke('start_recording', { devicePath });
    } catch (error) {
      startingRef.current = false;
      notifications.show({ flow: OPERATION_FLOW, lasting: true, title: es.recording.startFailedTitle, message: errorText(error), color: 'red', icon: cross, autoClose: false });
      throw error;
    }
    startingRef.current = false;
    markRecording(true);
    setVideoFilename(file);
    if (!mountedRef.current) {
      // The screen went while the camera was starting: stop at once, and tell the caller to stop too.
      void stopAndSaveRecording(exitEventRef.current);
      throw new Error(SCREEN_GONE_TEXT);
    }
    notifications.show({ flow: OPERATION_FLOW, title: es.recording.startedTitle, message: es.recording.startedMessage(devicePath, file), color: 'green', autoClose: 2000 });
    return file;
  }, [markRecording, stopAndSaveRecording]);

  const setExitEventId = useCallback((eventId: string | null) => {
    exitEventRef.current = eventId;
  }, []);

  const finishRecording = useCallback(async () => {
    const eventId = exitEventRef.current;
    exitEventRef.current = null;
    await stopAndSaveRecording(eventId);
  }, [stopAndSaveRecording]);

  return {
    finishRecording,
    isRecording,
    isStoppingRecording,
    videoFilename,
    selectedCameraPath,
    cameraConfigLoaded,
    startRecording,
    stopAndSaveRecording,
    setExitEventId,
  };
}
