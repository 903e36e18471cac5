import { Badge, Box, Button, Group, Loader, Modal, Paper, Stack, Text } from '@mantine/core';
import { IconCheck, IconClock, IconDoor, IconLock, IconMapPin } from '@tabler/icons-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../../ipc/commands';
import { useBackendEvent } from '../../ipc/events';
import type { DoorSensorEvent } from '../../ipc/records';
import { useCommand } from '../../ipc/useCommand';
import { es } from '../../text/es';
import { DOOR_CLOSE_MESSAGE, DOOR_OPEN_MESSAGE, type DoorGroup, type DoorStatus } from './doorGroups';

export interface DoorManagementModalProps {
  isOpen: boolean;
  operationType: string;
  doors: DoorGroup[];
  mode?: string;
  closeTimeoutMs?: number;
  allowManualReopen?: boolean;
  onDoorReopen?: (doorId: string) => void;
  requireConfirmation?: boolean;
  onConfirmComplete?: () => Promise<void>;
  onAllDoorsClosed: () => void;
  onError?: (error: Error) => void;
  allowBypass?: boolean;
}

const CARD_COLOURS = ['blue', 'teal', 'violet', 'grape', 'pink', 'indigo', 'cyan'];

const STATUS_BADGE: Record<DoorStatus, { colour: string }> = {
  pending: { colour: 'gray' },
  opening: { colour: 'orange' },
  open: { colour: 'green' },
  closed: { colour: 'blue' },
};

function StatusIcon({ status }: { status: string }) {
  if (status === 'opening') return <Loader size="xs" color="orange" />;
  if (status === 'open') return <IconDoor size={22} color="var(--mantine-color-green-6)" />;
  if (status === 'closed') return <IconLock size={22} color="var(--mantine-color-blue-6)" />;
  return <IconDoor size={22} color="var(--mantine-color-gray-6)" />;
}

const allClosed = (doors: readonly DoorGroup[]) => doors.every((door) => door.status === 'closed');

function formatExpiry(seconds: number): string {
  return new Date(seconds * 1000).toLocaleDateString('es-ES', { day: '2-digit', month: '2-digit', year: 'numeric' });
}

/**
 * Follows the doors of one stock operation through their sensor reports. Every handler reads the
 * latest door list and index from refs, so reports arriving between two redraws act on the newest
 * state. The dialog never closes itself: its caller closes it through `isOpen`.
 */
export function DoorManagementModal({
  isOpen,
  operationType,
  doors: givenDoors,
  mode = 'sequential',
  closeTimeoutMs = 600_000,
  allowManualReopen = false,
  onDoorReopen,
  requireConfirmation = false,
  onConfirmComplete,
  onAllDoorsClosed,
  onError,
  allowBypass = false,
}: DoorManagementModalProps) {
  const call = useCommand();
  const [doors, setDoorsState] = useState<DoorGroup[]>([]);
  const [index, setIndexState] = useState(0);
  const [showConfirmation, setShowConfirmation] = useState(false);
  const [confirming, setConfirming] = useState(false);

  const doorsRef = useRef<DoorGroup[]>([]);
  const indexRef = useRef(0);
  const finishedRef = useRef(false);
  const completingRef = useRef(false);
  const confirmingRef = useRef(false);
  const initialisedRef = useRef(false);
  const completionTimerRef = useRef<number | null>(null);
  const timersRef = useRef(new Set<number>());
  const cardRefs = useRef(new Map<string, HTMLDivElement>());
  const bodyRef = useRef<HTMLDivElement | null>(null);

  // The latest callbacks, so timers and answers never call a stale one.
  const latest = useRef({ onError, onAllDoorsClosed, onConfirmComplete, onDoorReopen, mode, requireConfirmation });
  latest.current = { onError, onAllDoorsClosed, onConfirmComplete, onDoorReopen, mode, requireConfirmation };

  const later = useCallback((ms: number, action: () => void) => {
    const timer = window.setTimeout(() => {
      timersRef.current.delete(timer);
      action();
    }, ms);
    timersRef.current.add(timer);
    return timer;
  }, []);

  const clearTimers = useCallback(() => {
    timersRef.current.forEach((timer) => window.clearTimeout(timer));
    timersRef.current.clear();
    completionTimerRef.current = null;
  }, []);

  useEffect(() => clearTimers, [clearTimers]);

  const setDoors = useCallback((update: (current: DoorGroup[]) => DoorGroup[]) => {
    doorsRef.current = update(doorsRef.current);
    setDoorsState(doorsRef.current);
  }, []);

  const setStatus = useCallback(
    (doorId: string, status: DoorStatus, completed?: boolean) => {
      setDoors((current) =>
        current.map((door) =>
          door.doorId === doorId
            ? { ...door, status, items: completed === undefined ? door.items : door.items.map((item) => ({ ...item, completed })) }
            : door,
        ),
      );
    },
    [setDoors],
  );

  const reportError = useCallback((message: string) => {
    latest.current.onError?.(new Error(message));
  }, []);

  const scrollBodyToEnd = useCallback(() => {
    const body = bodyRef.current;
    body?.scrollTo?.({ top: body.scrollHeight, behavior: 'smooth' });
  }, []);

  const scrollToDoor = useCallback(
    (doorId: string) => {
      later(100, () => {
        const list = doorsRef.current;
        if (list.length > 0 && list[list.length - 1]!.doorId === doorId) {
          scrollBodyToEnd();
          return;
        }
        cardRefs.current.get(doorId)?.scrollIntoView({ block: 'start' });
        later(100, () => {
          const body = bodyRef.current;
          if (body) body.scrollTo?.({ top: Math.max(0, body.scrollTop - 100), behavior: 'smooth' });
        });
      });
    },
    [later, scrollBodyToEnd],
  );

  const openDoor = useCallback(
    (doorId: string) => {
      call('open_doors', { doorIds: [doorId] }).catch((error: unknown) => {
        setStatus(doorId, 'pending');
        reportError(es.doorDialog.openFailed(doorId, errorText(error)));
      });
    },
    [call, reportError, setStatus],
  );

  // Opening: each change from closed to open starts afresh with the doors given at that moment.
  useEffect(() => {
    if (!isOpen) {
      initialisedRef.current = false;
      cardRefs.current.clear();
      clearTimers();
      return;
    }
    if (initialisedRef.current) return;
    initialisedRef.current = true;
    indexRef.current = 0;
    setIndexState(0);
    finishedRef.current = false;
    completingRef.current = false;
    setShowConfirmation(false);
    const first = givenDoors[0];
    if (mode === 'sequential' && first) {
      setDoors(() => givenDoors.map((door, i) => (i === 0 ? { ...door, status: 'opening' } : door)));
      scrollToDoor(first.doorId);
      openDoor(first.doorId);
    } else if (mode === 'batch') {
      setDoors(() => givenDoors.map((door) => ({ ...door, status: 'opening' })));
      if (first) scrollToDoor(first.doorId);
    } else {
      setDoors(() => givenDoors);
    }
    // Only the change of isOpen starts an opening; later changes of the inputs do not restart it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [isOpen]);

  // The index advances only when the door at the index closes; the next door is then opened.
  const advance = useCallback(() => {
    const list = doorsRef.current;
    const next = Math.min(indexRef.current + 1, list.length);
    indexRef.current = next;
    setIndexState(next);
    const nextDoor = list[next];
    if (nextDoor) {
      setStatus(nextDoor.doorId, 'opening');
      scrollToDoor(nextDoor.doorId);
      openDoor(nextDoor.doorId);
    }
  }, [openDoor, scrollToDoor, setStatus]);

  const onDoorEvent = (event: DoorSensorEvent) => {
    if (finishedRef.current || !event) return;
    const list = doorsRef.current;
    const currentMode = latest.current.mode;
    const doorId = typeof event.door_id === 'string' && event.door_id !== '' ? event.door_id : null;
    if (doorId && !list.some((door) => door.doorId === doorId)) {
      console.warn(`[DoorManagementModal] Received event for unknown door: ${doorId}`);
      return;
    }
    const atIndex = list[indexRef.current];
    if (event.message === DOOR_OPEN_MESSAGE) {
      if (doorId) setStatus(doorId, 'open');
      else if (currentMode === 'sequential' && atIndex) setStatus(atIndex.doorId, 'open');
      else if (currentMode === 'batch') setDoors((current) => current.map((door) => (door.status === 'opening' ? { ...door, status: 'open' } : door)));
    } else if (event.message === DOOR_CLOSE_MESSAGE) {
      if (doorId) {
        setStatus(doorId, 'closed', true);
        if (currentMode === 'sequential' && atIndex?.doorId === doorId) advance();
      } else if (currentMode === 'sequential' && atIndex) {
        setStatus(atIndex.doorId, 'closed', true);
        advance();
      } else if (currentMode === 'batch') {
        const firstOpen = list.find((door) => door.status === 'open');
        if (firstOpen) setStatus(firstOpen.doorId, 'closed', true);
      }
    }
  };

  useBackendEvent('door-sensor-event', onDoorEvent, {
    enabled: isOpen,
    onError: (error) => {
      finishedRef.current = true;
      reportError(es.doorDialog.monitoringFailed(errorText(error)));
    },
  });

  // Time-out: only an operation with a door not yet closed fails.
  useEffect(() => {
    if (!isOpen) return;
    const timer = window.setTimeout(() => {
      if (finishedRef.current || allClosed(doorsRef.current)) return;
      finishedRef.current = true;
      reportError(es.doorDialog.timeout);
    }, closeTimeoutMs);
    return () => window.clearTimeout(timer);
  }, [isOpen, closeTimeoutMs, reportError]);

  // Completion, whenever the doors, the index, the mode or the open state change.
  useEffect(() => {
    if (!isOpen || doors.length === 0 || !allClosed(doors)) return;
    if (mode === 'sequential' && index < doors.length) return;
    if (finishedRef.current || completingRef.current) return;
    later(200, scrollBodyToEnd);
    if (requireConfirmation) {
      setShowConfirmation(true);
      later(300, scrollBodyToEnd);
      later(600, scrollBodyToEnd);
      return;
    }
    completingRef.current = true;
    completionTimerRef.current = later(500, () => {
      completionTimerRef.current = null;
      if (allClosed(doorsRef.current)) latest.current.onAllDoorsClosed();
      else completingRef.current = false;
    });
  }, [doors, index, mode, isOpen, requireConfirmation, later, scrollBodyToEnd]);

  const confirm = async () => {
    // The flag is set at the press, so a second press before the redraw does nothing.
    if (confirmingRef.current) return;
    confirmingRef.current = true;
    setConfirming(true);
    try {
      const complete = latest.current.onConfirmComplete;
      if (complete) await complete();
      else {
        completingRef.current = true;
        latest.current.onAllDoorsClosed();
      }
    } catch (error) {
      reportError(es.doorDialog.confirmFailed(errorText(error)));
    } finally {
      confirmingRef.current = false;
      setConfirming(false);
    }
  };

  const reopen = (doorId: string) => {
    call('open_doors', { doorIds: [doorId] }).then(
      () => {
        setStatus(doorId, 'opening', false);
        setShowConfirmation(false);
        completingRef.current = false;
        if (completionTimerRef.current !== null) {
          window.clearTimeout(completionTimerRef.current);
          timersRef.current.delete(completionTimerRef.current);
          completionTimerRef.current = null;
        }
        latest.current.onDoorReopen?.(doorId);
      },
      (error: unknown) => reportError(es.doorDialog.reopenFailed(doorId, errorText(error))),
    );
  };

  const markClosed = (doorId: string) => {
    call('mark_door_closed_manually', { doorId }).catch((error: unknown) => console.error(`Failed to mark door ${doorId} closed:`, error));
  };

  const everyClosed = allClosed(doors);
  const closeControl = () => {
    if (!allClosed(doorsRef.current)) return;
    finishedRef.current = true;
    latest.current.onAllDoorsClosed();
  };

  const totalUnits = doors.reduce((sum, door) => sum + door.items.reduce((s, item) => s + item.quantity, 0), 0);
  const verb = es.doorDialog.verbs[operationType] ?? es.doorDialog.verbs.other!;
  const title = es.doorDialog.titles[operationType] ?? es.doorDialog.titles.other!;
  const showPosition = mode === 'sequential' && doors.length > 1;

  return (
    <Modal
      opened={isOpen}
      onClose={closeControl}
      title={
        <Text fw={800} fz="1.5rem">
          {title}
        </Text>
      }
      size="xl"
      centered
      withCloseButton={everyClosed}
      closeButtonProps={{ size: 'xl', 'aria-label': es.doorDialog.close }}
      closeOnClickOutside={false}
      closeOnEscape={false}
      trapFocus={false}
    >
      <Box ref={bodyRef} data-testid="door-dialog-body" style={{ maxHeight: '70vh', overflowY: 'auto' }}>
        <Stack gap="md">
          {doors.map((door, position) => {
            const colour = CARD_COLOURS[position % CARD_COLOURS.length]!;
            const badge = STATUS_BADGE[door.status] ?? { colour: 'gray' };
            const label = es.doorDialog.status[door.status] ?? es.doorDialog.status.unknown!;
            return (
              <Paper
                key={door.doorId}
                ref={(element: HTMLDivElement | null) => {
                  if (element) cardRefs.current.set(door.doorId, element);
                  else cardRefs.current.delete(door.doorId);
                }}
                data-testid={`door-card-${door.doorId}`}
                data-status={door.status}
                p="md"
                radius="lg"
                withBorder
                bg={`${colour}.0`}
                style={{ borderColor: `var(--mantine-color-${colour}-4)` }}
              >
                <Group justify="space-between" wrap="nowrap">
                  <Group gap="sm" wrap="nowrap">
                    <Box
                      w={48}
                      h={48}
                      bg={`${colour}.6`}
                      style={{ borderRadius: 12, display: 'flex', alignItems: 'center', justifyContent: 'center' }}
                    >
                      <Text c="white" fw={800} fz="1.4rem">
                        {door.doorId}
                      </Text>
                    </Box>
                    <StatusIcon status={door.status} />
                    <Text fw={700} fz="1.2rem">
                      {es.doorDialog.door}
                      {door.doorId}
                      {showPosition ? ` (${position + 1}/${doors.length})` : ''}
                    </Text>
                  </Group>
                  <Group gap="xs" wrap="nowrap">
                    {allowManualReopen && door.status === 'closed' && (
                      <Button size="lg" variant="light" color={colour} onClick={() => reopen(door.doorId)}>
                        {es.doorDialog.reopen}
                      </Button>
                    )}
                    {(door.status === 'opening' || door.status === 'open') && (
                      <Button size="lg" variant="light" color="gray" onClick={() => markClosed(door.doorId)}>
                        {es.doorDialog.markClosed}
                      </Button>
                    )}
                    <Badge size="lg" color={badge.colour} data-testid={`door-badge-${door.doorId}`}>
                      {label}
                    </Badge>
                  </Group>
                </Group>
                <Stack gap={6} mt="sm">
                  {door.items.map((item, i) => (
                    <Paper key={i} bg="white" p="sm" radius="md">
                      <Group gap="sm" wrap="nowrap" align="flex-start">
                        {item.completed ? <IconCheck size={20} color="var(--mantine-color-green-6)" /> : <IconClock size={20} color="var(--mantine-color-gray-5)" />}
                        <div>
                          <Text fw={600}>
                            {item.productName} ({item.quantity} {item.quantity === 1 ? es.doorDialog.unit : es.doorDialog.units})
                          </Text>
                          <Group gap={4} c="dimmed">
                            <IconMapPin size={16} />
                            <Text fz="sm">{es.doorDialog.location(item.shelf, item.position)}</Text>
                          </Group>
                          {item.batchNumber && <Text fz="sm">{es.doorDialog.batch(item.batchNumber)}</Text>}
                          {item.expiryDate != null && <Text fz="sm">{es.doorDialog.expiry(formatExpiry(item.expiryDate))}</Text>}
                        </div>
                      </Group>
                    </Paper>
                  ))}
                </Stack>
              </Paper>
            );
          })}
          {allowBypass && (
            <Button fullWidth size="lg" variant="outline" color="gray" loading={confirming} onClick={() => void confirm()}>
              {es.doorDialog.bypass}
            </Button>
          )}
          {everyClosed && !showConfirmation && (
            <Text c="blue.7" fw={600} ta="center">
              {es.doorDialog.allClosed}
            </Text>
          )}
          {showConfirmation && (
            <Paper bg="green.0" p="lg" radius="lg" data-testid="door-confirmation">
              <Stack gap="sm" align="center">
                <Text fw={800} c="green.8">
                  {es.doorDialog.allClosed}
                </Text>
                <Text>{es.doorDialog.summary(totalUnits, verb)}</Text>
                <Button fullWidth size="xl" color="green" onClick={() => void confirm()} data-busy={confirming || undefined}>
                  {confirming ? es.doorDialog.processing : es.doorDialog.confirm}
                </Button>
              </Stack>
            </Paper>
          )}
        </Stack>
      </Box>
    </Modal>
  );
}
