import { ActionIcon, Badge, Box, Button, Code, Group, Paper, SegmentedControl, Stack, Text } from '@mantine/core';
import { IconAlertTriangle, IconArrowLeft, IconCamera, IconCircleCheck } from '@tabler/icons-react';
import { useCallback, useEffect, useState, type ReactNode } from 'react';
import { VideoPlayer } from '../../components/video/VideoPlayer';
import { errorText } from '../../ipc/commands';
import type { CameraInfo, InventoryItem, Patient, Product, UserRecord } from '../../ipc/records';
import { useCommand } from '../../ipc/useCommand';
import { DEFAULT_CABINET_ID } from '../../model/constants';
import { es } from '../../text/es';

const tx = es.debug;
type Tab = 'catalog' | 'inventory' | 'patients' | 'camera' | 'mpc';

interface ListState<T> {
  items: T[];
  loading: boolean;
  error: string | null;
}

const EMPTY = { items: [], loading: false, error: null };
const text = (value: unknown) => (typeof value === 'string' || typeof value === 'number' ? String(value) : '');

/** A patient list as the tab may show it; throws the texts the tab shows for anything else. */
export function checkedPatients(answer: unknown): Patient[] {
  if (!Array.isArray(answer)) throw new Error(tx.invalidPatients);
  for (const patient of answer) {
    const record = patient as Record<string, unknown> | null;
    if (!record || typeof record !== 'object' || !record.id || !record.name || typeof record.status !== 'string') throw new Error(tx.invalidPatient);
  }
  return answer as Patient[];
}

function listOrThrow<T>(answer: unknown, invalid: string): T[] {
  if (!Array.isArray(answer)) throw new Error(invalid);
  return answer.filter((entry) => entry !== null && typeof entry === 'object') as T[];
}

function ItemCard({ children, aside }: { children: ReactNode; aside?: ReactNode }) {
  return (
    <Paper p="md" radius="md" withBorder bg="white">
      <Group justify="space-between" align="flex-start" wrap="nowrap">
        <Stack gap={2}>{children}</Stack>
        {aside && (
          <Stack gap={4} align="flex-end">
            {aside}
          </Stack>
        )}
      </Group>
    </Paper>
  );
}

function ListTab<T>({ state, loadingText, emptyText, children, total }: { state: ListState<T>; loadingText: string; emptyText: string; children: (item: T, index: number) => ReactNode; total: ReactNode }) {
  if (state.loading) return <Text>{loadingText}</Text>;
  if (state.error) return <Text c="red">{`${tx.errorPrefix}${state.error}`}</Text>;
  if (state.items.length === 0) return <Text c="dimmed">{emptyText}</Text>;
  return (
    <Stack gap="sm">
      {state.items.map(children)}
      <Text fw={600}>{total}</Text>
    </Stack>
  );
}

const controlled = (flag: unknown) => flag === true && <Badge color="red">{tx.controlled}</Badge>;
const categoryBadges = (category: unknown, unit: unknown) => (
  <>
    {text(category) && (
      <Badge variant="outline" color="blue">
        {text(category)}
      </Badge>
    )}
    <Text fz="sm" c="dimmed">
      {text(unit)}
    </Text>
  </>
);

function CameraTest() {
  const call = useCommand();
  const [cameras, setCameras] = useState<CameraInfo[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const find = async () => {
    setCameras([]);
    setError(null);
    setLoading(true);
    try {
      const list = await call('list_cameras');
      const found = Array.isArray(list) ? list : [];
      setCameras(found);
      if (found.length === 0) setError(tx.noCameras);
    } catch (failure) {
      setError(`${tx.listFailed}${errorText(failure)}`);
    } finally {
      setLoading(false);
    }
  };

  const test = async (camera: CameraInfo) => {
    try {
      console.log('Camera test:', await call('test_camera', { devicePath: camera.device_path }));
    } catch (failure) {
      console.error('Camera test failed:', failure);
      setError(failure instanceof Error && failure.message ? failure.message : tx.testFailed);
    }
  };

  return (
    <Paper p="lg" radius="lg" withBorder>
      <Stack gap="md">
        <Group gap="sm">
          <IconCamera size={28} />
          <Text fw={700} fz="lg">
            {tx.cameraTitle}
          </Text>
        </Group>
        <Text c="dimmed">{tx.cameraNote}</Text>
        <Button h={56} loading={loading} onClick={() => void find()}>
          {tx.findCameras}
        </Button>
        {error && (
          <Group gap="sm" p="md" bg="#fee2e2" style={{ borderRadius: 8 }} data-testid="camera-error" wrap="nowrap">
            <IconAlertTriangle color="#dc2626" />
            <Text c="#991b1b">{error}</Text>
          </Group>
        )}
        {cameras.length > 0 && (
          <>
            <Text fw={600}>{`${tx.camerasFound}${cameras.length}`}</Text>
            {cameras.map((camera) => (
              <Paper key={camera.device_path} p="md" withBorder style={{ borderLeft: `6px solid ${camera.available ? '#16a34a' : '#eab308'}` }} data-testid="debug-camera">
                <Group justify="space-between" wrap="nowrap">
                  <Group gap="sm" wrap="nowrap">
                    {camera.available ? <IconCircleCheck color="#16a34a" /> : <IconAlertTriangle color="#ca8a04" />}
                    <div>
                      <Group gap="xs">
                        <Text fw={700}>{text(camera.name)}</Text>
                        <Badge color={camera.available ? 'green' : 'yellow'}>{camera.available ? tx.available : tx.unavailable}</Badge>
                      </Group>
                      <Code>{text(camera.device_path)}</Code>
                    </div>
                  </Group>
                  <Button size="sm" h={48} variant="light" onClick={() => void test(camera)}>
                    {tx.testAccess}
                  </Button>
                </Group>
              </Paper>
            ))}
          </>
        )}
        {cameras.length === 0 && !error && !loading && <Text c="dimmed">{tx.cameraHint}</Text>}
      </Stack>
    </Paper>
  );
}

export function DebugViewScreen({ user, onBack }: { user: UserRecord | null; onBack: () => void }) {
  const call = useCommand();
  const [tab, setTab] = useState<Tab>('catalog');
  const [cabinetId, setCabinetId] = useState(DEFAULT_CABINET_ID);
  const [catalog, setCatalog] = useState<ListState<Product>>(EMPTY);
  const [inventory, setInventory] = useState<ListState<InventoryItem>>(EMPTY);
  const [patients, setPatients] = useState<ListState<Patient>>(EMPTY);

  const load = useCallback(
    async <T,>(set: (state: ListState<T>) => void, read: () => Promise<T[]>) => {
      set({ items: [], loading: true, error: null });
      try {
        set({ items: await read(), loading: false, error: null });
      } catch (error) {
        set({ items: [], loading: false, error: errorText(error) });
      }
    },
    [],
  );

  useEffect(() => {
    call('get_active_cabinet_id').then(
      (id) => {
        if (typeof id === 'string' && id !== '') setCabinetId(id);
      },
      (error: unknown) => console.error('Failed to read the cabinet id:', error),
    );
    void load(setCatalog, async () => listOrThrow<Product>(await call('get_product_catalog'), tx.invalidProducts));
  }, [call, load]);

  const choose = (value: string) => {
    const next = value as Tab;
    setTab(next);
    if (next === 'inventory' && inventory.items.length === 0 && !inventory.loading) {
      void load(setInventory, async () => listOrThrow<InventoryItem>(await call('get_cabinet_inventory', { cabinetId }), tx.invalidInventory));
    }
    if (next === 'patients' && patients.items.length === 0 && !patients.loading) {
      void load(setPatients, async () => checkedPatients(await call('get_patients')));
    }
  };

  return (
    <Stack gap={0} h="100vh" bg="#f8fafc">
      <Box bg="white" style={{ borderBottom: '1px solid #e2e8f0', padding: '12px 16px' }}>
        <Group justify="space-between" wrap="nowrap">
          <Group gap="sm" wrap="nowrap">
            <ActionIcon size={48} variant="subtle" color="gray" aria-label={tx.back} onClick={onBack}>
              <IconArrowLeft size={28} />
            </ActionIcon>
            <Text component="h1" fw={700} fz="xl" m={0}>
              {tx.title}
            </Text>
          </Group>
          <Text fw={600}>{typeof user?.name === 'string' ? user.name : ''}</Text>
        </Group>
      </Box>
      <Box p="md">
        <SegmentedControl
          fullWidth
          size="md"
          value={tab}
          onChange={choose}
          styles={{ label: { minHeight: 48, display: 'flex', alignItems: 'center', justifyContent: 'center' } }}
          data={(Object.keys(tx.tabs) as Tab[]).map((value) => ({ value, label: tx.tabs[value] }))}
        />
      </Box>
      <Box px="md" pb="md" style={{ flex: 1, overflowY: 'auto' }}>
        {tab === 'catalog' && (
          <ListTab state={catalog} loadingText={tx.loadingProducts} emptyText={tx.noProducts} total={tx.productsTotal(catalog.items.length)}>
            {(product, index) => (
              <ItemCard key={`${text(product.sku)}-${index}`} aside={categoryBadges(product.category, product.unit_type)}>
                <Group gap="xs">
                  <Text fw={700}>{text(product.name)}</Text>
                  {controlled(product.requires_tracking)}
                </Group>
                <Text fz="sm">{`${tx.sku}${text(product.sku)}`}</Text>
                {text(product.manufacturer) && <Text fz="sm">{`${tx.manufacturer}${text(product.manufacturer)}`}</Text>}
                {text(product.description) && (
                  <Text fz="sm" c="dimmed">
                    {text(product.description)}
                  </Text>
                )}
              </ItemCard>
            )}
          </ListTab>
        )}
        {tab === 'inventory' && (
          <ListTab state={inventory} loadingText={tx.loadingInventory} emptyText={tx.noInventory} total={`${tx.inventoryTotal(inventory.items.length)}${cabinetId}`}>
            {(item, index) => (
              <ItemCard key={`${text(item.id)}-${index}`} aside={categoryBadges(item.category, item.unit_type)}>
                <Group gap="xs">
                  <Text fw={700}>{text(item.product_name)}</Text>
                  {controlled(item.requires_tracking)}
                </Group>
                <Text fz="sm">{`${tx.sku}${text(item.sku)}`}</Text>
                <Text fz="sm">{tx.location(text(item.door), text(item.shelf), text(item.position_range))}</Text>
                <Text fz="sm">{tx.stock(Number(item.stock) || 0)}</Text>
              </ItemCard>
            )}
          </ListTab>
        )}
        {tab === 'patients' && (
          <ListTab state={patients} loadingText={tx.loadingPatients} emptyText={tx.noPatients} total={tx.patientsTotal(patients.items.length)}>
            {(patient, index) => (
              <ItemCard key={`${text(patient.id)}-${index}`} aside={<Badge color="green">{text(patient.status)}</Badge>}>
                <Text fw={700}>{text(patient.name)}</Text>
                {text(patient.bed) && <Text fz="sm">{`${tx.bed}${text(patient.bed)}`}</Text>}
                {typeof patient.admission_date === 'number' && <Text fz="sm">{`${tx.admission} ${new Date(patient.admission_date * 1000).toLocaleDateString('es-ES')}`}</Text>}
              </ItemCard>
            )}
          </ListTab>
        )}
        {tab === 'camera' && <CameraTest />}
        {tab === 'mpc' && (
          <Stack gap="md">
            <Text fw={700} fz="lg">
              {tx.mpcHeading}
            </Text>
            <VideoPlayer filePath={tx.mpcPath} />
            <Text c="dimmed" fz="sm">
              {tx.mpcNote}
            </Text>
          </Stack>
        )}
      </Box>
    </Stack>
  );
}
