import { ActionIcon, Badge, Box, Button, Center, Group, Loader, Modal, Popover, SimpleGrid, Stack, Text, Tooltip, UnstyledButton } from '@mantine/core';
import { OPERATION_FLOW, notifications, type NotificationData } from '../../components/notices';
import { IconAlertTriangle, IconArrowLeft, IconCircleOff, IconClock, IconLockOpen, IconX } from '@tabler/icons-react';
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { DoorManagementModal } from '../../components/doors/DoorManagementModal';
import { useCabinetConfig, useDoorOpeningMode } from '../../hooks/cabinetHooks';
import { useMovementFlow } from '../../hooks/useMovementFlow';
import { errorText, invoke } from '../../ipc/commands';
import type { InventoryItem, OpenDoorsResponse, UserRecord } from '../../ipc/records';
import { useCommand } from '../../ipc/useCommand';
import { useDoors } from '../../providers/DoorsProvider';
import type { CartEntry } from '../../providers/inventoryCart';
import { useInventoryCart } from '../../providers/InventoryCartProvider';
import { HeaderTile } from '../../components/HeaderTile';
import { es } from '../../text/es';
import { CartReview } from './components/CartReview';
import { FloatingCartButton } from './components/FloatingCartButton';
import {
  adjustRequest,
  adjustmentsOf,
  cartDoorGroups,
  cartProblem,
  doorMapLayout,
  doorSummaries,
  loadRequest,
  loadsOf,
  missingPositions,
  type CartProblem,
  type DoorSummary,
} from './stock';
import './inventory.css';

const t = es.inventory;
const GRADIENT = 'linear-gradient(135deg, #7c3aed, #6d28d9)';

export interface InventoryManagementScreenProps {
  user: UserRecord | null;
  onBack: () => void;
  onNavigate: (target: string, data?: Record<string, unknown>) => void;
  initialView?: 'doors' | 'cart-review';
  returnDoor?: string;
}

type Busy = { kind: 'none' } | { kind: 'door'; door: string } | { kind: 'all' };

function problemNotice(problem: CartProblem) {
  if (problem.kind === 'incomplete') return { title: t.commit.incompleteTitle, message: t.commit.incomplete(problem.count), color: 'orange' };
  if (problem.kind === 'past-expiry') return { title: t.commit.pastTitle, message: t.commit.past(problem.names.join(', ')), color: 'red' };
  return { title: t.commit.missingTitle, message: t.commit.missing(problem.lines.join(', ')), color: 'red' };
}

// One id: the end of the commit says it again, where it still stands or anew once it was closed.
const INCOMPLETE_NOTICE = 'inventory-commit-incomplete';

/** Loads recorded, adjustments refused: red until closed, as the refused stay in the cart. */
function incompleteNotice(loads: number, refused: number): NotificationData {
  return {
    id: INCOMPLETE_NOTICE,
    flow: OPERATION_FLOW,
    lasting: true,
    title: t.commit.incompleteRunTitle,
    message: t.commit.incompleteRun(loads, refused),
    color: 'red',
    autoClose: false,
  };
}

function Legend() {
  const [open, setOpen] = useState<string | null>(null);
  const items: Array<{ key: keyof typeof t.legend; colour: string; icon: ReactNode }> = [
    { key: 'empty', colour: '#1f2937', icon: <IconCircleOff size={18} color="white" /> },
    { key: 'low', colour: '#ef4444', icon: <IconAlertTriangle size={18} color="white" /> },
    { key: 'expiring', colour: '#f59e0b', icon: <IconClock size={18} color="white" /> },
  ];
  return (
    <Group justify="center" gap="md" py="sm">
      {items.map(({ key, colour, icon }) => (
        <Popover key={key} width={280} opened={open === key} onChange={(opened) => setOpen(opened ? key : null)} withArrow shadow="md">
          <Popover.Target>
            <UnstyledButton onClick={() => setOpen(open === key ? null : key)} style={{ minHeight: 48, display: 'flex', alignItems: 'center', gap: 8, padding: '0 12px' }}>
              <Box w={28} h={28} bg={colour} style={{ borderRadius: 6, display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
                {icon}
              </Box>
              <Text fw={600}>{t.legend[key].label}</Text>
            </UnstyledButton>
          </Popover.Target>
          <Popover.Dropdown>
            <Text fz="sm">{t.legend[key].text}</Text>
          </Popover.Dropdown>
        </Popover>
      ))}
    </Group>
  );
}

function DoorCard({
  summary,
  busy,
  onOpen,
  onAlert,
  onUnlock,
}: {
  summary: DoorSummary;
  busy: Busy;
  onOpen: () => void;
  onAlert: (type: 'empty' | 'low') => void;
  onUnlock: () => void;
}) {
  const running = busy.kind === 'door' && busy.door === summary.doorId;
  const tiles: Array<{ type: 'empty' | 'low'; count: number; colour: string; label: string; icon: ReactNode }> = [];
  if (summary.emptyCount > 0) tiles.push({ type: 'empty', count: summary.emptyCount, colour: '#1f2937', label: t.emptyTile(summary.emptyCount), icon: <IconCircleOff size={26} /> });
  if (summary.lowStockCount > 0) tiles.push({ type: 'low', count: summary.lowStockCount, colour: '#ef4444', label: t.lowTile(summary.lowStockCount), icon: <IconAlertTriangle size={26} /> });
  return (
    <div
      className="inventory-door-card"
      role="button"
      tabIndex={0}
      aria-label={t.doorCard(summary.doorId)}
      data-testid={`door-${summary.doorId}`}
      data-open={summary.isOpen || undefined}
      onClick={onOpen}
      onKeyDown={(event) => {
        if (event.key === 'Enter' || event.key === ' ') onOpen();
      }}
    >
      <span className="inventory-door-letter">{summary.doorId}</span>
      <Tooltip label={t.unlockDoor}>
        <ActionIcon
          className="inventory-unlock"
          size={80}
          radius="xl"
          color="green"
          variant="filled"
          aria-label={t.unlockDoorLabel(summary.doorId)}
          loading={running}
          disabled={busy.kind !== 'none' && !running}
          onClick={(event) => {
            event.stopPropagation();
            onUnlock();
          }}
        >
          <IconLockOpen size={36} />
        </ActionIcon>
      </Tooltip>
      <div className="inventory-alerts">
        {tiles.map((tile, i) => (
          <Tooltip key={tile.type} label={tile.label}>
            <UnstyledButton
              className="inventory-alert-tile"
              aria-label={tile.label}
              data-testid={`alert-${summary.doorId}-${tile.type}`}
              style={{ background: tile.colour, animationDelay: `${i * 0.3}s` }}
              onClick={(event) => {
                event.stopPropagation();
                onAlert(tile.type);
              }}
            >
              {tile.icon}
              <span className="inventory-alert-count">{tile.count}</span>
            </UnstyledButton>
          </Tooltip>
        ))}
      </div>
    </div>
  );
}

/** The cabinet's doors with their stock alerts, the unlocks, and the load/adjust cart with its commit. */
export function InventoryManagementScreen({ user, onBack, onNavigate, initialView = 'doors', returnDoor }: InventoryManagementScreenProps) {
  const call = useCommand();
  const cabinet = useCabinetConfig();
  const { openDoors } = useDoors();
  const doorMode = useDoorOpeningMode();
  // The load and adjust commands unlock their doors themselves, each in its own configured mode.
  const flow = useMovementFlow({ initialOpening: null, failureLog: 'Inventory commit failed:', failure: { title: t.commit.errorTitle, message: t.commit.error } });
  const { recording } = flow;
  const cart = useInventoryCart();
  const { cartItems, cartSize, removeEntries } = cart;

  const [view, setView] = useState(initialView);
  const [positions, setPositions] = useState<InventoryItem[] | null>(null);
  const [inventoryLoading, setInventoryLoading] = useState(false);
  const [busy, setBusyState] = useState<Busy>({ kind: 'none' });
  const [leaving, setLeaving] = useState(false);

  const busyRef = useRef<Busy>({ kind: 'none' });
  const finishingRef = useRef(false);
  const recordedRef = useRef({ loads: 0, adjustments: 0, refused: 0 });

  const setBusy = (value: Busy) => {
    busyRef.current = value;
    setBusyState(value);
  };

  const { doorLabels, config, loading: configLoading } = cabinet;
  const cabinetId = config.cabinet_id;

  const loadInventory = useCallback(async () => {
    setInventoryLoading(true);
    try {
      setPositions(await call('get_cabinet_inventory', { cabinetId }));
    } catch (error) {
      console.error('Failed to load inventory:', error);
      notifications.show({ title: t.loadFailedTitle, message: t.loadFailed, color: 'red' });
    }
    setInventoryLoading(false);
  }, [call, cabinetId]);

  const labelsKey = doorLabels.join('');
  useEffect(() => {
    if (configLoading || labelsKey === '' || !cabinetId) return;
    void loadInventory();
  }, [configLoading, labelsKey, cabinetId, loadInventory]);

  const summaries = useMemo(() => (positions ? doorSummaries(doorLabels, positions, openDoors) : null), [positions, doorLabels, openDoors]);

  const openDetail = (door: string, data?: Record<string, unknown>) => {
    if (busyRef.current.kind !== 'none') return;
    setBusy({ kind: 'door', door });
    onNavigate(`door-detail-${door}`, data);
    // A navigation the back end does not carry out must not leave the map locked.
    window.setTimeout(() => setBusy({ kind: 'none' }), 1000);
  };

  const unlockOne = async (door: string) => {
    if (busyRef.current.kind !== 'none') return;
    setBusy({ kind: 'door', door });
    try {
      const answer = await call('open_doors', { doorIds: [door] });
      if (answer.failed === 0 && answer.successful > 0) {
        notifications.show({ title: t.successTitle, message: t.unlocked(door), color: 'green' });
      } else {
        const failed = answer.results.find((result) => !result.success);
        notifications.show({ title: t.errorTitle, message: t.notUnlocked(door, failed?.error || t.unknownError), color: 'red' });
      }
    } catch (error) {
      notifications.show({ title: t.errorTitle, message: t.unlockFailed(errorText(error)), color: 'red' });
    }
    setBusy({ kind: 'none' });
  };

  const unlockAll = async () => {
    if (busyRef.current.kind !== 'none') return;
    if (doorLabels.length === 0) {
      notifications.show({ title: t.warningTitle, message: t.noDoors, color: 'yellow' });
      return;
    }
    setBusy({ kind: 'all' });
    try {
      const answer: OpenDoorsResponse = await call('open_doors', { doorIds: doorLabels });
      const failed = answer.results.filter((result) => !result.success);
      if (answer.failed === 0) {
        notifications.show({ title: t.successTitle, message: t.allUnlocked(answer.successful), color: 'green' });
      } else if (answer.successful > 0) {
        notifications.show({ title: t.warningTitle, message: t.someUnlocked(answer.successful, answer.total_doors, failed.map((r) => r.door_id).join(', ')), color: 'yellow' });
      } else {
        const details = answer.results.filter((r) => r.error).map((r) => `${r.door_id}: ${r.error}`).join('; ');
        notifications.show({ title: t.errorTitle, message: t.noneUnlocked(details || t.unknownError), color: 'red' });
      }
    } catch (error) {
      notifications.show({ title: t.errorTitle, message: t.unlockAllFailed(errorText(error)), color: 'red' });
    }
    setBusy({ kind: 'none' });
  };

  const leave = () => {
    if (view === 'cart-review') {
      if (returnDoor) onNavigate(`door-detail-${returnDoor}`);
      else setView('doors');
      return;
    }
    if (cartSize > 0 || openDoors.size > 0) setLeaving(true);
    else onBack();
  };

  const execute = () =>
    flow.press(async () => {
      const userId = user?._id;
      if (!userId) {
        notifications.show({ flow: OPERATION_FLOW, title: t.commit.authTitle, message: t.commit.authMessage, color: 'red' });
        return;
      }
      if (recording.cameraConfigLoaded && !recording.selectedCameraPath) {
        notifications.show({ flow: OPERATION_FLOW, lasting: true, title: t.commit.noCameraTitle, message: t.commit.noCameraMessage, color: 'red', icon: <IconX size={18} />, autoClose: false });
        return;
      }
      // An adjustment back at its stock is no change: one delta 0 would make the back end refuse all.
      const unchanged = cartItems.filter((entry) => entry.type === 'adjust' && entry.delta === 0);
      const entries = cartItems.filter((entry) => !unchanged.includes(entry));
      if (unchanged.length > 0) removeEntries(unchanged.map((entry) => entry.inventory_id));
      if (entries.length === 0) {
        notifications.show({ flow: OPERATION_FLOW, title: t.commit.unchangedTitle, message: t.commit.unchanged, color: 'yellow' });
        return;
      }
      const problem = cartProblem(entries, Math.floor(Date.now() / 1000));
      if (problem) {
        notifications.show({ ...problemNotice(problem), flow: OPERATION_FLOW });
        return;
      }
      let current: InventoryItem[];
      try {
        current = await call('get_cabinet_inventory', { cabinetId });
      } catch (error) {
        console.error('Failed to check the cart against the inventory:', error);
        notifications.show({ flow: OPERATION_FLOW, outcome: true, lasting: true, title: t.commit.errorTitle, message: t.commit.error, color: 'red' });
        return;
      }
      const missing = missingPositions(entries, current);
      if (missing) {
        notifications.show({ ...problemNotice(missing), flow: OPERATION_FLOW });
        return;
      }
      if (!(await flow.startRecording())) return;

      // Loads first, then adjustments; the video goes with the last event recorded.
      // Plain invoke: what a command recorded leaves the cart even when the screen has gone meanwhile.
      await flow.record(async () => {
        const loads = loadsOf(entries);
        const adjustments = adjustmentsOf(entries);
        const recorded = new Set<CartEntry>();
        let eventId: string | null = null;
        if (loads.length > 0) {
          eventId = (await invoke('load_inventory', { request: loadRequest(userId, loads) })).event_id;
          removeEntries(loads.map((entry) => entry.inventory_id));
          loads.forEach((entry) => recorded.add(entry));
        }
        if (adjustments.length > 0) {
          try {
            eventId = (await invoke('adjust_inventory', { request: adjustRequest(userId, adjustments) })).event_id;
            removeEntries(adjustments.map((entry) => entry.inventory_id));
            adjustments.forEach((entry) => recorded.add(entry));
          } catch (error) {
            if (recorded.size === 0) throw error;
            console.error('Adjustments not recorded after the loads:', error);
            notifications.show(incompleteNotice(loads.length, adjustments.length));
          }
        }
        const recordedAdjustments = adjustments.filter((entry) => recorded.has(entry)).length;
        recordedRef.current = { loads: loads.length, adjustments: recordedAdjustments, refused: adjustments.length - recordedAdjustments };
        finishingRef.current = false;
        return { eventId, groups: cartDoorGroups(entries.filter((entry) => recorded.has(entry))) };
      });
    });

  // The dialog reports the end of its doors once: completion and an error exclude each other.
  const complete = async () => {
    if (finishingRef.current) return;
    finishingRef.current = true;
    await flow.finishDoors();
    flow.release();
    const { loads, adjustments, refused } = recordedRef.current;
    // Operations left in the cart are no success: the end repeats what was not recorded.
    if (refused > 0) notifications.show({ ...incompleteNotice(loads, refused), outcome: true });
    else notifications.show({ flow: OPERATION_FLOW, outcome: true, title: t.commit.doneTitle, message: t.commit.done(loads, adjustments), color: 'green', autoClose: 5000 });
    void loadInventory();
    setView('doors');
  };

  const onDoorError = (error: Error) => {
    if (finishingRef.current) return;
    finishingRef.current = true;
    flow.closeDoors({ title: t.commit.doorErrorTitle, message: error.message, color: 'red', icon: <IconX size={18} /> });
    flow.release();
    void loadInventory();
  };

  const openList = [...openDoors].sort();
  const header = (
    <Box className="inventory-header" style={{ background: GRADIENT }}>
      <Group justify="space-between" wrap="nowrap">
        <Group gap="md" wrap="nowrap">
          <HeaderTile label={t.back} onPress={leave}>
            <IconArrowLeft size={30} />
          </HeaderTile>
          <Text component="h1" fw={700} fz={26} m={0}>
            {view === 'cart-review' ? t.review.title : t.title}
          </Text>
          {cartSize > 0 && (
            <Badge size="xl" variant="white" color="violet.8" data-testid="cart-badge">
              {t.inCart(cartSize)}
            </Badge>
          )}
        </Group>
        {view === 'doors' && (
          <Button
            size="lg"
            color="violet"
            variant="white"
            leftSection={<IconLockOpen size={22} />}
            loading={busy.kind === 'all'}
            disabled={busy.kind === 'door'}
            onClick={() => void unlockAll()}
          >
            {t.unlockAll}
          </Button>
        )}
      </Group>
    </Box>
  );

  let body: ReactNode;
  if (view === 'cart-review') {
    body = <CartReview starting={flow.busy} onBack={leave} onExecute={() => void execute()} />;
  } else if (configLoading || inventoryLoading || !summaries || summaries.length === 0) {
    body = (
      <Center h="70vh">
        <Loader size="xl" color="violet" />
      </Center>
    );
  } else {
    const layout = doorMapLayout(doorLabels);
    const card = (door: string) => {
      const summary = summaries.find((s) => s.doorId === door)!;
      return (
        <DoorCard
          key={door}
          summary={summary}
          busy={busy}
          onOpen={() => openDetail(door)}
          onAlert={(type) => openDetail(door, { focusAlertType: type })}
          onUnlock={() => void unlockOne(door)}
        />
      );
    };
    body = (
      <>
        <Legend />
        <Box p="md">
          {layout.kind === 'grid' ? (
            <SimpleGrid cols={2} spacing="lg">
              {layout.cells.map((door, i) => (door ? card(door) : <div key={`placeholder-${i}`} className="inventory-placeholder" data-testid="door-placeholder" />))}
            </SimpleGrid>
          ) : (
            <SimpleGrid cols={layout.columns.length} spacing="md">
              {layout.columns.map((column, i) => (
                <Stack key={i} className="inventory-column" gap="md" data-testid="door-column">
                  {column.map(card)}
                </Stack>
              ))}
            </SimpleGrid>
          )}
        </Box>
        {cartSize > 0 && (
<FloatingCartButton label={t.reviewCart(cartSize)} onPress={() => setView('cart-review')} />
        )}
      </>
    );
  }

  return (
    <Box className="inventory-screen">
      {header}
      {body}
      <Modal
        opened={leaving}
        onClose={() => setLeaving(false)}
        centered
        closeButtonProps={{ size: 'xl', 'aria-label': t.leave.cancel }}
        title={
          <Group gap="sm">
            <IconAlertTriangle color="var(--mantine-color-yellow-6)" size={28} />
            <Text fw={800} fz="lg">
              {openList.length > 0 ? t.leave.doorsOpenTitle : t.leave.pendingTitle}
            </Text>
          </Group>
        }
      >
        <Stack gap="sm">
          {openList.length > 0 && (
            <>
              <Text>{t.leave.doorsOpen(openList.length)}</Text>
              {openList.map((id) => (
                <Text key={id} c="red.7" fw={600}>
                  {t.leave.door(id)}
                </Text>
              ))}
            </>
          )}
          {cartSize > 0 && <Text>{t.leave.pending(cartSize)}</Text>}
          <Text fw={600}>{t.leave.sure}</Text>
          {openList.length > 0 && <Text c="orange.7">{t.leave.closeDoors}</Text>}
          <Group grow mt="sm">
            <Button size="lg" variant="default" onClick={() => setLeaving(false)}>
              {t.leave.cancel}
            </Button>
            <Button
              size="lg"
              color="orange"
              onClick={() => {
                setLeaving(false);
                onBack();
              }}
            >
              {t.leave.confirm}
            </Button>
          </Group>
        </Stack>
      </Modal>
      <DoorManagementModal
        {...flow.doorDialog}
        operationType="load"
        mode={doorMode}
        allowManualReopen
        allowBypass
        onAllDoorsClosed={() => void complete()}
        onError={onDoorError}
      />
    </Box>
  );
}
