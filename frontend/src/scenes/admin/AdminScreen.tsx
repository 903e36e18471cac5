import { Badge, Box, Button, Checkbox, Group, Modal, MultiSelect, Paper, Progress, SegmentedControl, SimpleGrid, Stack, Switch, Text, UnstyledButton } from '@mantine/core';
import { notifications } from '../../components/notices';
import { IconArrowLeft, IconChevronDown, IconDoor, IconRefresh, IconTrash } from '@tabler/icons-react';
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { usePressGuard } from '../../hooks/usePressGuard';
import type { DoorConfiguration, UserRecord } from '../../ipc/records';
import { useCommand } from '../../ipc/useCommand';
import { DEFAULT_CABINET_ID } from '../../model/constants';
import { profileInfo } from '../../model/profiles';
import { es } from '../../text/es';
import {
  NO_DELETION,
  TEST_USERS,
  anyChosen,
  deletionPlan,
  doorCount,
  doorGrid,
  doorLetters,
  failureText,
  listCount,
  numberCount,
  testUserRecord,
  usersSummary,
  type DeletionChoice,
} from './adminModel';
import './admin.css';

const tx = es.admin;
const n = tx.notices;
const ALL = '__all__';
const TALL = { minHeight: 48, display: 'flex', alignItems: 'center', justifyContent: 'center' } as const;

interface Counts {
  patients: number;
  events: number;
  eventItems: number;
  inventory: number;
}

const fail = (title: string, error: unknown) => notifications.show({ color: 'red', title, message: failureText(error) });
const sleep = (ms: number) => new Promise<void>((resolve) => window.setTimeout(resolve, ms));

function ChoiceBox({ label, checked, onChange, badge }: { label: string; checked: boolean; onChange: (checked: boolean) => void; badge?: ReactNode }) {
  // The label is the touch target: the whole row toggles the box.
  return (
    <Group component="label" gap="sm" mih={48} style={{ cursor: 'pointer' }} wrap="nowrap">
      <Checkbox size="md" checked={checked} onChange={(event) => onChange(event.currentTarget.checked)} />
      <Text fw={600}>{label}</Text>
      {badge}
    </Group>
  );
}

function Dialog({ opened, onClose, title, children }: { opened: boolean; onClose: () => void; title: string; children: ReactNode }) {
  return (
    <Modal opened={opened} onClose={onClose} title={<Text fw={700}>{title}</Text>} centered size="lg" closeButtonProps={{ size: 44, 'aria-label': tx.close }}>
      <Stack gap="sm">{children}</Stack>
    </Modal>
  );
}

export function AdminScreen({ user, onBack }: { user: UserRecord | null; onBack: () => void }) {
  const call = useCommand();
  const guard = usePressGuard();
  const [devMode, setDevMode] = useState(false);
  const [advanced, setAdvanced] = useState(false);
  const [section, setSection] = useState('delete');
  const [cabinetId, setCabinetId] = useState('');
  const [choice, setChoice] = useState<DeletionChoice>(NO_DELETION);
  const [counts, setCounts] = useState<Counts | null>(null);
  const [createTab, setCreateTab] = useState('patients');
  const [patientCount, setPatientCount] = useState(5);
  const [chosenDoors, setChosenDoors] = useState<string[]>([]);
  const [numDoors, setNumDoors] = useState(16);
  const [progress, setProgress] = useState(0);
  const [progressMessage, setProgressMessage] = useState('');
  const [doors, setDoors] = useState<DoorConfiguration[]>([]);
  const [doorsEdited, setDoorsEdited] = useState(false);
  const [busy, setBusy] = useState({ deleting: false, patients: false, users: false, inventory: false, reset: false, loadingDoors: false, savingDoors: false });
  const [dialog, setDialog] = useState<'delete' | 'reset' | null>(null);
  const ticker = useRef<number | null>(null);
  const letters = doorLetters(numDoors);
  const last = letters[letters.length - 1] ?? 'A';

  const mark = (key: keyof typeof busy, value: boolean) => setBusy((state) => ({ ...state, [key]: value }));

  const loadCounts = useCallback(
    async (cabinet: string) => {
      const [patients, events, eventItems, inventory] = await Promise.all([
        call('get_patients').then(listCount, () => 0),
        call('get_events_count').then(numberCount, () => 0),
        call('get_event_items_count').then(numberCount, () => 0),
        call('get_cabinet_inventory', { cabinetId: cabinet }).then(listCount, () => 0),
      ]);
      setCounts({ patients, events, eventItems, inventory });
    },
    [call],
  );

  const loadDoorCount = useCallback(async () => {
    try {
      setNumDoors(doorCount((await call('get_cabinet_db_config'))?.num_doors));
    } catch (error) {
      console.error('Failed to read the door count:', error);
      setNumDoors(16);
    }
  }, [call]);

  const loadDoors = useCallback(async () => {
    mark('loadingDoors', true);
    try {
      const records = await call('get_door_configurations');
      setDoors(Array.isArray(records) ? records.filter((door) => door !== null && typeof door === 'object' && typeof door.door_id === 'string') : []);
      setDoorsEdited(false);
    } catch (error) {
      console.error('Failed to load door configurations:', error);
      notifications.show({ color: 'red', title: n.error, message: n.doorsLoadFailed });
    } finally {
      mark('loadingDoors', false);
    }
  }, [call]);

  useEffect(() => {
    call('get_active_cabinet_id').then(
      (id) => (typeof id === 'string' && id !== '' ? id : DEFAULT_CABINET_ID),
      () => DEFAULT_CABINET_ID,
    ).then((id) => {
      setCabinetId(id);
      void loadCounts(id);
    });
    void loadDoorCount();
    void loadDoors();
    call('is_dev_mode').then(
      (value) => setDevMode(value === true),
      (error: unknown) => console.error('Failed to read development mode:', error),
    );
  }, [call, loadCounts, loadDoorCount, loadDoors]);

  // Letters beyond a shrunken door count leave the choice.
  useEffect(() => setChosenDoors((chosen) => chosen.filter((letter) => letter.charCodeAt(0) - 65 < numDoors)), [numDoors]);

  useEffect(
    () => () => {
      if (ticker.current !== null) window.clearInterval(ticker.current);
    },
    [],
  );

  const confirmDeletion = () =>
    guard(async () => {
      setDialog(null);
      const plan = deletionPlan(choice);
      if (plan.length === 0) {
        notifications.show({ color: 'blue', title: n.eventItemsOnlyTitle, message: n.eventItemsOnlyMessage });
        return;
      }
      mark('deleting', true);
      try {
        for (const command of plan) await call(command);
        if (choice.allData) notifications.show({ color: 'green', title: n.cleaned, message: n.deletedMessage });
        else notifications.show({ color: 'green', title: n.deletedTitle, message: n.deletedMessage });
        setChoice(NO_DELETION);
      } catch (error) {
        console.error('Deletion failed:', error);
        fail(n.error, error);
      } finally {
        mark('deleting', false);
        void loadCounts(cabinetId);
      }
    }, 'delete');

  const createPatients = () =>
    guard(async () => {
      mark('patients', true);
      const count = patientCount;
      try {
        await call('create_demo_patients', { numPatients: count });
        notifications.show({ color: 'green', title: n.patientsTitle, message: n.patientsMessage(count) });
        void loadCounts(cabinetId);
      } catch (error) {
        console.error('Failed to create test patients:', error);
        fail(n.error, error);
      } finally {
        mark('patients', false);
      }
    }, 'patients');

  const createUsers = () =>
    guard(async () => {
      mark('users', true);
      let created = 0;
      let existing = 0;
      let failed = 0;
      for (const testUser of TEST_USERS) {
        try {
          const found = await call('get_user', { userId: testUser.rut });
          if (found?.success === true) {
            existing += 1;
            continue;
          }
          const answer = await call('create_user', { userData: testUserRecord(testUser) });
          if (answer?.success === true) created += 1;
          else failed += 1;
        } catch (error) {
          console.error('Failed to create a test user:', error);
          failed += 1;
        }
      }
      const summary = usersSummary(created, existing, failed);
      notifications.show({ color: summary.color, title: n.usersTitle, message: summary.message });
      mark('users', false);
    }, 'users');

  const stopTicker = () => {
    if (ticker.current !== null) window.clearInterval(ticker.current);
    ticker.current = null;
  };

  const createInventory = () =>
    guard(async () => {
      const selected = chosenDoors;
      if (selected.length === 0) {
        notifications.show({ color: 'yellow', title: n.doorsRequiredTitle, message: n.doorsRequiredMessage });
        return;
      }
      mark('inventory', true);
      setProgress(0);
      setProgressMessage(n.progressStart);
      stopTicker();
      ticker.current = window.setInterval(() => setProgress((value) => (value < 90 ? value + 2 : value)), 200);
      try {
        await call('create_demo_inventory', { selectedDoors: selected });
        stopTicker();
        setProgress(100);
        setProgressMessage(n.progressDone);
        notifications.show({ color: 'green', title: n.inventoryTitle, message: n.inventoryMessage(selected.length) });
        void loadCounts(cabinetId);
      } catch (error) {
        stopTicker();
        console.error('Failed to create demo inventory:', error);
        fail(n.error, error);
      } finally {
        mark('inventory', false);
        window.setTimeout(() => {
          setProgress(0);
          setProgressMessage('');
        }, 2000);
      }
    }, 'inventory');

  const quickReset = () =>
    guard(async () => {
      setDialog(null);
      mark('reset', true);
      try {
        const summary = await call('quick_reset_database');
        notifications.show({ color: 'green', title: n.resetTitle, message: typeof summary === 'string' ? summary : '' });
        void loadCounts(cabinetId);
      } catch (error) {
        console.error('Quick reset failed:', error);
        fail(n.resetFailed, error);
      } finally {
        mark('reset', false);
      }
    }, 'reset');

  const saveDoors = () =>
    guard(async () => {
      const enabled = doors.filter((door) => door.enabled).map((door) => door.door_id);
      if (enabled.length === 0) {
        notifications.show({ color: 'yellow', title: n.warningTitle, message: n.noDoorEnabled });
        return;
      }
      mark('savingDoors', true);
      try {
        const saved = await call('update_door_configurations', { enabledDoors: enabled });
        notifications.show({ color: 'green', title: n.savedTitle, message: typeof saved === 'string' ? saved : '' });
        await sleep(100);
        await Promise.all([loadDoorCount(), loadDoors()]);
        notifications.show({ color: 'blue', title: n.updatedTitle, message: n.updatedMessage(enabled.length), autoClose: 5000 });
      } catch (error) {
        console.error('Failed to save door configurations:', error);
        fail(n.error, error);
      } finally {
        mark('savingDoors', false);
      }
    }, 'doors');

  const toggleDoor = (id: string, enabled: boolean) => {
    setDoorsEdited(true);
    setDoors((list) => list.map((door) => (door.door_id === id ? { ...door, enabled } : door)));
  };

  const chooseDoors = (values: string[]) => setChosenDoors(values.includes(ALL) ? letters : values.filter((value) => letters.includes(value)));

  const countBadge = (value: number) => counts && <Badge color="blue">{tx.records(value)}</Badge>;
  const grid = doorGrid(doors, doorsEdited);
  const createTabs = [
    { value: 'patients', label: tx.createTabs.patients },
    { value: 'inventory', label: tx.createTabs.inventory },
    ...(devMode ? [{ value: 'users', label: tx.createTabs.users }] : []),
  ];
  const shownCreateTab = createTab === 'users' && !devMode ? 'patients' : createTab;
  const segmentStyles = { label: TALL };

  return (
    <Stack gap={0} h="100vh" bg="#fff7ed" className="admin-screen">
      <Box style={{ background: 'linear-gradient(90deg, #ea580c, #d97706)', padding: '16px 20px' }}>
        <Group justify="space-between" wrap="nowrap">
          <Group gap="md" wrap="nowrap">
            <UnstyledButton aria-label={tx.back} onClick={onBack} style={{ width: '4.5rem', height: '4.5rem', borderRadius: 16, background: 'rgb(255 255 255 / 0.2)', ...TALL }}>
              <IconArrowLeft size={34} color="white" />
            </UnstyledButton>
            <Text component="h1" c="white" fw={800} fz="2rem" m={0}>
              {tx.title}
            </Text>
          </Group>
          <Text c="white" fw={600}>
            {typeof user?.name === 'string' ? user.name : ''}
          </Text>
        </Group>
      </Box>
      <Stack gap="sm" p="md" bg="#ffedd5">
        <Button fullWidth h={60} color="orange" size="lg" leftSection={<IconRefresh />} loading={busy.reset} onClick={() => setDialog('reset')}>
          {tx.quickReset}
        </Button>
        <Text fz="sm" c="#9a3412">
          {tx.quickNote}
        </Text>
        <Button
          fullWidth
          h={48}
          variant="subtle"
          color="gray"
          rightSection={<IconChevronDown style={{ transform: advanced ? 'rotate(180deg)' : 'none', transition: 'transform 200ms' }} />}
          onClick={() => setAdvanced((open) => !open)}
        >
          {tx.advanced}
        </Button>
      </Stack>
      <Box p="md" style={{ flex: 1, overflowY: 'auto' }}>
        {advanced && (
            <Stack gap="md">
              <SegmentedControl
                fullWidth
                size="lg"
                styles={segmentStyles}
                value={section}
                onChange={setSection}
                data={[
                  { value: 'delete', label: tx.sections.delete },
                  { value: 'create', label: tx.sections.create },
                  { value: 'doors', label: tx.sections.doors },
                ]}
              />
              {section === 'delete' && (
                <Paper p="lg" radius="lg" shadow="sm">
                  <Stack gap="sm">
                    <Text fw={700} fz="lg">
                      {tx.deleteHeading}
                    </Text>
                    <ChoiceBox
                      label={tx.cleanAll}
                      checked={choice.allData}
                      onChange={(checked) => setChoice({ ...NO_DELETION, allData: checked })}
                      badge={<Badge color="red">{tx.cleanAllBadge}</Badge>}
                    />
                    {!choice.allData && (
                      <>
                        <ChoiceBox label={tx.choices.patients} checked={choice.patients} onChange={(checked) => setChoice({ ...choice, patients: checked })} badge={countBadge(counts?.patients ?? 0)} />
                        <ChoiceBox label={tx.choices.events} checked={choice.events} onChange={(checked) => setChoice({ ...choice, events: checked })} badge={countBadge(counts?.events ?? 0)} />
                        <ChoiceBox label={tx.choices.eventItems} checked={choice.eventItems} onChange={(checked) => setChoice({ ...choice, eventItems: checked })} badge={countBadge(counts?.eventItems ?? 0)} />
                        <ChoiceBox label={tx.choices.inventory} checked={choice.inventory} onChange={(checked) => setChoice({ ...choice, inventory: checked })} badge={countBadge(counts?.inventory ?? 0)} />
                      </>
                    )}
                    <Group>
                      <Button h={60} miw={200} color="red" leftSection={<IconTrash />} disabled={!anyChosen(choice) || busy.deleting} loading={busy.deleting} onClick={() => setDialog('delete')}>
                        {tx.deleteSelected}
                      </Button>
                    </Group>
                  </Stack>
                </Paper>
              )}
              {section === 'create' && (
                <Paper p="lg" radius="lg" shadow="sm">
                  <Stack gap="md">
                    <SegmentedControl fullWidth size="md" styles={segmentStyles} value={shownCreateTab} onChange={setCreateTab} data={createTabs} />
                    {shownCreateTab === 'patients' && (
                      <>
                        <Text fw={700}>{tx.patientCount}</Text>
                        <Group>
                          {[3, 5, 10].map((value) => (
                            <Button key={value} h={56} w={80} variant={patientCount === value ? 'filled' : 'light'} color={patientCount === value ? 'blue' : 'gray'} onClick={() => setPatientCount(value)}>
                              {value}
                            </Button>
                          ))}
                        </Group>
                        <Button h={56} loading={busy.patients} onClick={() => void createPatients()}>
                          {tx.createPatients}
                        </Button>
                      </>
                    )}
                    {shownCreateTab === 'users' && (
                      <>
                        <Box p="md" bg="#f1f5f9" style={{ borderRadius: 8 }} data-testid="test-users">
                          <Text fw={600} mb="xs">
                            {tx.usersBox}
                          </Text>
                          {TEST_USERS.map((testUser) => (
                            <Text key={testUser.rut}>{tx.userLine(`${testUser.name} ${testUser.last_name}`, profileInfo(testUser.profile).label)}</Text>
                          ))}
                        </Box>
                        <Button h={56} loading={busy.users} onClick={() => void createUsers()}>
                          {tx.createUsers}
                        </Button>
                      </>
                    )}
                    {shownCreateTab === 'inventory' && (
                      <>
                        <MultiSelect
                          size="lg"
                          searchable
                          label={tx.doorsLabel(last)}
                          placeholder={tx.doorsPlaceholder}
                          data={[{ value: ALL, label: tx.allDoors }, ...letters.map((letter) => ({ value: letter, label: tx.doorOption(letter) }))]}
                          value={chosenDoors}
                          onChange={chooseDoors}
                          maxDropdownHeight={200}
                          styles={{ option: { minHeight: 48 }, inputField: { minHeight: 48 } }}
                          data-testid="door-multiselect"
                        />
                        <Text data-testid="chosen-doors">
                          {`${tx.chosenDoors} ${chosenDoors.length === letters.length ? tx.chosenAll(last) : chosenDoors.length > 0 ? chosenDoors.join(', ') : tx.chosenNone}`}
                        </Text>
                        {(busy.inventory || progress > 0) && (
                          <Stack gap={4} data-testid="inventory-progress">
                            <Text fz="sm">{progressMessage || tx.creatingInventory}</Text>
                            <Progress value={progress} size="lg" aria-label={progressMessage || tx.creatingInventory} />
                          </Stack>
                        )}
                        <Box p="md" bg="#f1f5f9" style={{ borderRadius: 8 }}>
                          <Text fw={600}>{tx.willCreate}</Text>
                          <Text>{tx.inventoryLine(chosenDoors.length, numDoors)}</Text>
                          <Text>{tx.catalogLine}</Text>
                          <Text>{tx.stockLine}</Text>
                          <Text c="blue">{tx.rangesLine}</Text>
                        </Box>
                        <Button h={56} disabled={chosenDoors.length === 0 || busy.inventory} loading={busy.inventory} onClick={() => void createInventory()}>
                          {tx.createInventory}
                        </Button>
                      </>
                    )}
                  </Stack>
                </Paper>
              )}
              {section === 'doors' && (
                <Paper p="lg" radius="lg" shadow="sm">
                  <Stack gap="md">
                    <Group justify="space-between">
                      <Group gap="sm">
                        <IconDoor size={28} />
                        <Text fw={700} fz="lg">
                          {tx.doorsHeading}
                        </Text>
                      </Group>
                      <Button h={48} color="blue" disabled={busy.loadingDoors} loading={busy.savingDoors} onClick={() => void saveDoors()}>
                        {tx.saveDoors}
                      </Button>
                    </Group>
                    <Text c="dimmed">{tx.doorsNote}</Text>
                    {busy.loadingDoors ? (
                      <Text>{tx.loadingDoors}</Text>
                    ) : (
                      <SimpleGrid cols={grid.cols} data-testid="door-grid">
                        {grid.doors.map((door) => (
                          <Paper key={door.door_id} p="md" radius="md" withBorder bg={door.enabled ? '#f0f9ff' : '#f8f9fa'} data-testid="door-card">
                            <Group justify="space-between" wrap="nowrap">
                              <div>
                                <Text fw={700}>{tx.door(door.door_id)}</Text>
                                {door.enabled ? (
                                  <Group gap={4}>
                                    <Badge color="blue">{tx.board(door.board_id)}</Badge>
                                    <Badge color="green">{tx.lock(door.lock_number)}</Badge>
                                  </Group>
                                ) : (
                                  <Text fz="sm" c="dimmed">
                                    {tx.disabled}
                                  </Text>
                                )}
                              </div>
                              <Switch
                                size="lg"
                                aria-label={tx.door(door.door_id)}
                                checked={door.enabled}
                                onChange={(event) => toggleDoor(door.door_id, event.currentTarget.checked)}
                                styles={{ body: { minHeight: 48, minWidth: 48, alignItems: 'center' } }}
                              />
                            </Group>
                          </Paper>
                        ))}
                        {Array.from({ length: grid.placeholders }, (_, i) => (
                          <Box key={`empty-${i}`} mih={80} style={{ border: '2px dashed #cbd5e1', borderRadius: 8 }} data-testid="door-placeholder" />
                        ))}
                      </SimpleGrid>
                    )}
                    <Box p="md" style={{ background: '#fff3cd', border: '1px solid #ffc107', borderRadius: 8 }}>
                      <Text fz="sm">{tx.doorsHint}</Text>
                    </Box>
                  </Stack>
                </Paper>
              )}
            </Stack>
          )}
      </Box>
      <Dialog opened={dialog === 'delete'} onClose={() => setDialog(null)} title={tx.deleteDialog.title}>
        <Text c="red" fw={700}>
          {tx.deleteDialog.warning}
        </Text>
        <Text>{tx.deleteDialog.intro}</Text>
        <Stack gap={2} data-testid="deletion-lines">
          {choice.allData ? (
            <Text c="red" fw={700}>
              {tx.deleteDialog.all}
            </Text>
          ) : (
            <>
              {choice.patients && <Text>{tx.deleteDialog.patients(counts?.patients ?? 0)}</Text>}
              {choice.events && <Text>{tx.deleteDialog.events(counts?.events ?? 0)}</Text>}
              {choice.eventItems && <Text>{tx.deleteDialog.eventItems(counts?.eventItems ?? 0)}</Text>}
              {choice.inventory && <Text>{tx.deleteDialog.inventory(counts?.inventory ?? 0)}</Text>}
            </>
          )}
        </Stack>
        <Group justify="flex-end">
          <Button variant="default" h={48} onClick={() => setDialog(null)}>
            {tx.deleteDialog.cancel}
          </Button>
          <Button color="red" h={48} onClick={() => void confirmDeletion()}>
            {tx.deleteDialog.confirm}
          </Button>
        </Group>
      </Dialog>
      <Dialog opened={dialog === 'reset'} onClose={() => setDialog(null)} title={tx.resetDialog.title}>
        <Text c="red" fw={700}>
          {tx.resetDialog.warning}
        </Text>
        <Text fw={600}>{tx.resetDialog.removes}</Text>
        {tx.resetDialog.removeLines.map((line) => (
          <Text key={line}>{line}</Text>
        ))}
        <Text c="green" fw={700}>
          {tx.resetDialog.creates}
        </Text>
        {tx.resetDialog.createLines.map((line) => (
          <Text key={line}>{line}</Text>
        ))}
        <Group justify="flex-end">
          <Button variant="default" h={48} onClick={() => setDialog(null)}>
            {tx.resetDialog.cancel}
          </Button>
          <Button color="orange" h={48} leftSection={<IconRefresh />} onClick={() => void quickReset()}>
            {tx.resetDialog.confirm}
          </Button>
        </Group>
      </Dialog>
    </Stack>
  );
}
