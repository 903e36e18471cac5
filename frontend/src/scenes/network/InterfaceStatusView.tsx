import { Alert, Badge, Box, Button, Group, Loader, Modal, Paper, SimpleGrid, Stack, Table, Text, ThemeIcon } from '@mantine/core';
import { IconNetwork, IconRefresh, IconWorld } from '@tabler/icons-react';
import { useState, type ReactNode } from 'react';
import { FooterClock } from '../../components/FooterClock';
import { KeyboardInput } from '../../components/keyboard/KeyboardInput';
import { HeaderTile } from '../../components/HeaderTile';
import { ScreenHeader } from '../../components/ScreenHeader';
import { es } from '../../text/es';
import { formatBytes, formatPackets, formatUptime, listOf, recordOf, textOr } from './format';
import { invalidAddresses, type AddressField } from './ipv4';

const tx = es.network;
export const SLATE = 'linear-gradient(90deg, #475569, #334155)';

function StateBadge({ up }: { up: unknown }) {
  return up === true ? <Badge color="green">{tx.active}</Badge> : <Badge color="red">{tx.inactive}</Badge>;
}

function Card({ title, children }: { title?: string; children: ReactNode }) {
  return (
    <Paper p="lg" radius="lg" shadow="sm">
      {title && (
        <Text fw={700} fz="lg" mb="sm">
          {title}
        </Text>
      )}
      {children}
    </Paper>
  );
}

function Field({ label, value }: { label: string; value: string }) {
  return (
    <div>
      <Text fz="sm" c="dimmed">
        {label}
      </Text>
      <Text fw={600}>{value}</Text>
    </div>
  );
}

const text = (value: unknown) => textOr(value, tx.missing);
const mask = (value: unknown) => (typeof value === 'number' || typeof value === 'string' ? String(value) : '');

/** The status cards of one interface, as the router reports it; `onEdit` opens its edit dialog. */
export function InterfaceCards({ status, kind, onEdit }: { status: Record<string, unknown>; kind: 'lan' | 'wan'; onEdit: () => void }) {
  const addresses = listOf(status['ipv4-address']).map(recordOf);
  const dns = listOf(status['dns-server']).filter((entry): entry is string => typeof entry === 'string');
  const routes = listOf(status.route).map(recordOf);
  const devices = listOf(status.subdevices).map(recordOf);
  const errors = listOf(status.errors).map(recordOf);
  const Icon = kind === 'lan' ? IconNetwork : IconWorld;

  return (
    <Stack gap="md" data-testid="interface-cards">
      <Card>
        <Group justify="space-between" wrap="nowrap" mb="md">
          <Group gap="md" wrap="nowrap">
            <ThemeIcon size={48} radius="md" variant="light" color={kind === 'lan' ? 'blue' : 'orange'}>
              <Icon size={28} />
            </ThemeIcon>
            <div>
              <Text fw={700} fz="lg">
                {textOr(status.name, textOr(status.ifname, ''))}
              </Text>
              <Text c="dimmed">{textOr(status.desc, textOr(status.typename, ''))}</Text>
            </div>
          </Group>
          <Group gap="sm" wrap="nowrap">
            <StateBadge up={status.is_up} />
            <Button h={48} onClick={onEdit}>
              {tx.edit}
            </Button>
          </Group>
        </Group>
        <SimpleGrid cols={2}>
          <Field label={tx.mac} value={text(status.macaddr)} />
          <Field label={tx.uptime} value={formatUptime(status.uptime)} />
          <Field label={tx.protocol} value={text(status.proto)} />
          <Field label={tx.networkType} value={text(status.network_type)} />
        </SimpleGrid>
      </Card>
      {addresses.length > 0 && (
        <Card title={tx.ipv4}>
          <Stack gap="xs">
            {addresses.map((address, index) => (
              <Group key={index} gap="xs">
                <Text fw={600}>{textOr(address.address, '')}</Text>
                <Badge variant="light">{`/${mask(address.mask)}`}</Badge>
              </Group>
            ))}
            {typeof status.gwaddr === 'string' && status.gwaddr !== '' && <Field label={tx.gateway} value={status.gwaddr} />}
          </Stack>
        </Card>
      )}
      {kind === 'wan' && dns.length > 0 && (
        <Card title={tx.dnsServers}>
          {dns.map((server, index) => (
            <Text key={index}>{server}</Text>
          ))}
        </Card>
      )}
      <Card title={tx.traffic}>
        <SimpleGrid cols={2}>
          <Field label={tx.rxBytes} value={formatBytes(status.rx_bytes)} />
          <Field label={tx.txBytes} value={formatBytes(status.tx_bytes)} />
          <Field label={tx.rxPackets} value={formatPackets(status.rx_packets)} />
          <Field label={tx.txPackets} value={formatPackets(status.tx_packets)} />
        </SimpleGrid>
      </Card>
      {kind === 'wan' && routes.length > 0 && (
        <Card title={tx.routes}>
          <Table>
            <Table.Thead>
              <Table.Tr>
                {tx.routeColumns.map((column) => (
                  <Table.Th key={column}>{column}</Table.Th>
                ))}
              </Table.Tr>
            </Table.Thead>
            <Table.Tbody>
              {routes.map((route, index) => (
                <Table.Tr key={index}>
                  <Table.Td>{textOr(route.target, '')}</Table.Td>
                  <Table.Td>{`/${mask(route.mask)}`}</Table.Td>
                  <Table.Td>{text(route.source)}</Table.Td>
                  <Table.Td>{text(route.nexthop)}</Table.Td>
                </Table.Tr>
              ))}
            </Table.Tbody>
          </Table>
        </Card>
      )}
      {devices.length > 0 && (
        <Card title={tx.devices}>
          <Table>
            <Table.Thead>
              <Table.Tr>
                {tx.deviceColumns.map((column) => (
                  <Table.Th key={column}>{column}</Table.Th>
                ))}
              </Table.Tr>
            </Table.Thead>
            <Table.Tbody>
              {devices.map((device, index) => (
                <Table.Tr key={index}>
                  <Table.Td>{textOr(device.name, '')}</Table.Td>
                  <Table.Td>{textOr(device.typename, '')}</Table.Td>
                  <Table.Td>
                    <StateBadge up={device.is_up} />
                  </Table.Td>
                  <Table.Td>{textOr(device.macaddr, '')}</Table.Td>
                </Table.Tr>
              ))}
            </Table.Tbody>
          </Table>
        </Card>
      )}
      {errors.length > 0 && (
        <Card title={tx.errors}>
          <Stack gap="xs">
            {errors.map((error, index) => (
              <Alert key={index} color="red" title={textOr(error.subsystem, '')}>
                {typeof error.code === 'string' || typeof error.code === 'number' ? String(error.code) : ''}
              </Alert>
            ))}
          </Stack>
        </Card>
      )}
    </Stack>
  );
}

interface InterfaceScreenProps {
  title: string;
  onBack: () => void;
  loading: boolean;
  onRefresh: () => void;
  pageError: string | null;
  loadingText: string;
  /** The status record of a successful reply; null shows no details. */
  status: Record<string, unknown> | null;
  kind: 'lan' | 'wan';
  onEdit: () => void;
  /** Cards shown above the status (the LAN router address). */
  before?: ReactNode;
  /** The edit dialog and any other overlay. */
  children?: ReactNode;
}

/** The frame shared by the LAN and WAN screens: header, page error, loading card, status, clock. */
export function InterfaceScreen({ title, onBack, loading, onRefresh, pageError, loadingText, status, kind, onEdit, before, children }: InterfaceScreenProps) {
  return (
    <Stack gap={0} h="100vh" bg="#f1f5f9">
      <ScreenHeader
        title={title}
        gradient={SLATE}
        onBack={onBack}
        backLabel={tx.back}
        actions={
          <HeaderTile label={tx.refresh} onPress={onRefresh} tone="white">
            {loading ? <Loader size={24} /> : <IconRefresh size={28} />}
          </HeaderTile>
        }
      />
      <Box p="lg" style={{ flex: 1, overflowY: 'auto' }}>
        <Stack gap="md" maw={900} mx="auto">
          {pageError && (
            <Alert color="red" title={tx.errorTitle} data-testid="page-error">
              {pageError}
            </Alert>
          )}
          {before}
          {loading && (
            <Paper p="lg" radius="lg" shadow="sm">
              <Group gap="md">
                <Loader size="sm" />
                <Text>{loadingText}</Text>
              </Group>
            </Paper>
          )}
          {status && <InterfaceCards status={status} kind={kind} onEdit={onEdit} />}
        </Stack>
      </Box>
      <Box py="sm">
        <FooterClock color="#64748b" />
      </Box>
      {children}
    </Stack>
  );
}

/** Reads a configuration reply's text member, empty when missing. */
export const configText = (data: Record<string, unknown>, key: string): string => (typeof data[key] === 'string' ? (data[key] as string) : '');

/**
 * The address check of an edit form: nothing is flagged until the first save, then every field
 * shows its error under it as it is typed, until the dialog opens again.
 */
export function useAddressCheck(fields: readonly AddressField[]) {
  const [checked, setChecked] = useState(false);
  const invalid = checked ? invalidAddresses(fields) : {};
  return {
    /** The text shown under the field, or nothing. */
    errorOf: (key: string) => {
      const kind = invalid[key];
      return kind === undefined ? undefined : kind === 'netmask' ? tx.invalidNetmask : tx.invalidAddress;
    },
    /** Flags the fields; true when every one may be sent. */
    passes: () => {
      setChecked(true);
      return Object.keys(invalidAddresses(fields)).length === 0;
    },
    reset: () => setChecked(false),
  };
}

/** An address field of an edit form, typed on the on-screen keyboard, with its check's error under it. */
export function AddressInput({ label, placeholder, value, error, onChange }: { label: string; placeholder: string; value: string; error?: string; onChange: (value: string) => void }) {
  return <KeyboardInput label={label} placeholder={placeholder} size="lg" value={value} error={error} onChange={(event) => onChange(event.currentTarget.value)} />;
}

interface EditDialogProps {
  opened: boolean;
  title: string;
  onClose: () => void;
  error: string | null;
  saving: boolean;
  /** "Guardar" is disabled while the form is refused. */
  refused: boolean;
  onSave: () => void;
  children: ReactNode;
}

/** The edit dialog of an interface: its fields, the dialog error, "Cancelar" and "Guardar". */
export function EditDialog({ opened, title, onClose, error, saving, refused, onSave, children }: EditDialogProps) {
  return (
    <Modal opened={opened} onClose={onClose} title={title} centered size="lg" closeButtonProps={{ size: 44, 'aria-label': tx.close }}>
      <Stack gap="md">
        {children}
        {error && (
          <Alert color="red" title={tx.errorTitle} data-testid="dialog-error">
            {error}
          </Alert>
        )}
        <Group justify="flex-end">
          <Button variant="default" h={48} disabled={saving} onClick={onClose}>
            {tx.cancel}
          </Button>
          <Button h={48} disabled={refused} loading={saving} onClick={onSave}>
            {tx.save}
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}
