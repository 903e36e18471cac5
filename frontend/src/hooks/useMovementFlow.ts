import { useCallback, useRef, useState, type ReactNode } from 'react';
import { openInitialDoors } from '../components/doors/initialOpening';
import type { DoorGroup } from '../components/doors/doorGroups';
import { OPERATION_FLOW, notifications, type NotificationData } from '../components/notices';
import { useVideoRecording, type VideoRecording } from '../components/recording/useVideoRecording';
import type { DoorOpeningMode } from '../ipc/records';
import { useCommand } from '../ipc/useCommand';
import { usePressGuard } from './usePressGuard';

/** A screen-made failure, whose message the screen shows as it stands. */
export class ScreenError extends Error {}

export interface MovementFlowOptions {
  /** The mode of the first unlock the screen sends itself; null when the movement's command unlocks its doors. */
  initialOpening: DoorOpeningMode | null;
  /** The log line's start when the movement could not be recorded. */
  failureLog: string;
  /**
   * The outcome notice of a movement that could not be recorded; its message is the text for the
   * back end's failures, a `ScreenError` shows its own.
   */
  failure: { title: string; message: string; icon?: ReactNode; autoClose?: number };
}

/** A recorded movement: the event the video belongs to and the doors to follow. */
export interface RecordedMovement {
  eventId: string | null;
  groups: DoorGroup[];
}

export type RecordOutcome = { recorded: true } | { recorded: false; message: string };

export interface MovementFlow {
  recording: VideoRecording;
  /** From the press until the door dialog opens or the press stops. */
  starting: boolean;
  /** No other movement may start: from the press until it stops unrecorded, or once recorded until `release`. */
  busy: boolean;
  /** The door dialog's own inputs. */
  doorDialog: { isOpen: boolean; doors: DoorGroup[] };
  /** Runs one press of the screen's confirm control, refusing it while a movement is under way. */
  press: (work: () => Promise<void>) => Promise<void>;
  /** Starts the camera; false when it did not start (the recorder has told the user where it tells). */
  startRecording: () => Promise<boolean>;
  /**
   * Records the movement through `work`, then names its event for the video, opens the first doors
   * and the door dialog. A failure stops the recording unattached and shows the failure notice.
   */
  record: (work: () => Promise<RecordedMovement>) => Promise<RecordOutcome>;
  /** The user confirmed the doors: the video is attached to the event, then the dialog closes. */
  finishDoors: () => Promise<void>;
  /** The door phase ended otherwise: the dialog closes, its failure shows, the video is attached. */
  closeDoors: (outcome?: NotificationData) => void;
  /** The next press may start another movement. */
  release: () => void;
}

/**
 * The road every stock movement screen takes from its confirm press: the camera, the command,
 * the first unlock and the door dialog, with one press guard. Each screen keeps its checks, its
 * command and what it does once the doors are done.
 */
export function useMovementFlow({ initialOpening, failureLog, failure }: MovementFlowOptions): MovementFlow {
  const call = useCommand();
  const recording = useVideoRecording();
  const { startRecording: startCamera, stopAndSaveRecording, setExitEventId, finishRecording } = recording;
  const guard = usePressGuard();

  const [starting, setStarting] = useState(false);
  const [held, setHeldState] = useState(false);
  const [doorGroups, setDoorGroups] = useState<DoorGroup[]>([]);
  const [dialogOpen, setDialogOpen] = useState(false);

  // Immediate: a press in the task after the movement was recorded finds it held.
  const heldRef = useRef(false);
  const setHeld = useCallback((value: boolean) => {
    heldRef.current = value;
    setHeldState(value);
  }, []);
  // The mode as it is when the doors open, not when the press began.
  const openingRef = useRef(initialOpening);
  openingRef.current = initialOpening;
  const failureRef = useRef({ failureLog, failure });
  failureRef.current = { failureLog, failure };

  const press = useCallback(
    (work: () => Promise<void>) =>
      guard(async () => {
        if (heldRef.current) return;
        setStarting(true);
        try {
          await work();
        } finally {
          setStarting(false);
        }
      }),
    [guard],
  );

  const startRecording = useCallback(async () => {
    try {
      await startCamera();
      return true;
    } catch (error) {
      console.warn('Recording did not start:', error);
      return false;
    }
  }, [startCamera]);

  const record = useCallback(
    async (work: () => Promise<RecordedMovement>): Promise<RecordOutcome> => {
      let movement: RecordedMovement;
      try {
        movement = await work();
      } catch (error) {
        const { failureLog: log, failure: notice } = failureRef.current;
        console.error(log, error);
        await stopAndSaveRecording();
        const message = error instanceof ScreenError ? error.message : notice.message;
        notifications.show({ flow: OPERATION_FLOW, outcome: true, lasting: true, color: 'red', ...notice, message });
        return { recorded: false, message };
      }
      setHeld(true);
      setExitEventId(movement.eventId);
      const mode = openingRef.current;
      if (mode !== null) await openInitialDoors(call, mode, movement.groups);
      setDoorGroups(movement.groups);
      setDialogOpen(true);
      return { recorded: true };
    },
    [call, setExitEventId, setHeld, stopAndSaveRecording],
  );

  const finishDoors = useCallback(async () => {
    await finishRecording();
    setDialogOpen(false);
  }, [finishRecording]);

  const closeDoors = useCallback(
    (outcome?: NotificationData) => {
      setDialogOpen(false);
      if (outcome) notifications.show({ flow: OPERATION_FLOW, outcome: true, lasting: true, ...outcome });
      void finishRecording();
    },
    [finishRecording],
  );

  const release = useCallback(() => setHeld(false), [setHeld]);

  return {
    recording,
    starting,
    busy: starting || held,
    doorDialog: { isOpen: dialogOpen, doors: doorGroups },
    press,
    startRecording,
    record,
    finishDoors,
    closeDoors,
    release,
  };
}
