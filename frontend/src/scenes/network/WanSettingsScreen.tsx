import { ActionIcon, Group, Select, Text } from '@mantine/core';
import { IconPlus, IconTrash } from '@tabler/icons-react';
import { useState } from 'react';
import { KeyboardInput } from '../../components/keyboard/KeyboardInput';
import { useKeyboard } from '../../components/keyboard/KeyboardProvider';
import { usePressGuard } from '../../hooks/usePressGuard';
import type { InterfaceConfig } from '../../ipc/records';
import { useCommand } from '../../ipc/useCommand';
import { es } from '../../text/es';
import { addDns, dnsListFrom, editDns, recordOf, removeDns, savedDns } from './format';
import { AddressInput, EditDialog, InterfaceScreen, configText, useAddressCheck } from './InterfaceStatusView';
import type { AddressField } from './ipv4';
import { useInterfaceStatus } from './useInterfaceStatus';

const tx = es.network;
const fail = es.networkErrors;

interface WanForm {
  proto: 'dhcp' | 'static';
  ipaddr: string;
  netmask: string;
  gateway: string;
  broadcast: string;
  dns: string[];
}

const dnsKey = (index: number) => `dns-${index}`;

/** The fields a static save sends as addresses; DHCP sends none. */
export function wanAddressFields(form: WanForm): AddressField[] {
  if (form.proto === 'dhcp') return [];
  return [
    { key: 'ipaddr', value: form.ipaddr, kind: 'address' },
    { key: 'netmask', value: form.netmask, kind: 'netmask' },
    { key: 'gateway', value: form.gateway, kind: 'address' },
    { key: 'broadcast', value: form.broadcast, kind: 'address', optional: true },
    ...form.dns.map((entry, index): AddressField => ({ key: dnsKey(index), value: entry, kind: 'address', optional: true })),
  ];
}

/** What a save sends: only `proto` for DHCP; for a static address its fields and the non-blank DNS entries. */
export function wanConfigData(form: WanForm): InterfaceConfig {
  if (form.proto === 'dhcp') return { proto: 'dhcp' };
  return { proto: 'static', ipaddr: form.ipaddr, netmask: form.netmask, gateway: form.gateway, broadcast: form.broadcast, dns: savedDns(form.dns) };
}

export function WanSettingsScreen({ onBack }: { onBack: () => void }) {
  const call = useCommand();
  const guard = usePressGuard();
  const { hideKeyboard } = useKeyboard();
  const { status, loading, pageError, reload, interfaceId, readConfig } = useInterfaceStatus('get_wan_interface_status', fail.wanStatus);
  const [editing, setEditing] = useState(false);
  const [form, setForm] = useState<WanForm>({ proto: 'dhcp', ipaddr: '', netmask: '', gateway: '', broadcast: '', dns: [''] });
  const [newDns, setNewDns] = useState('');
  const [dialogError, setDialogError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);

  const edit = async () => {
    const data = await readConfig();
    if (!data) return;
    setForm({
      proto: data.proto === 'static' ? 'static' : 'dhcp',
      ipaddr: configText(data, 'ipaddr'),
      netmask: configText(data, 'netmask'),
      gateway: configText(data, 'gateway'),
      broadcast: configText(data, 'broadcast'),
      dns: dnsListFrom(data.dns),
    });
    setNewDns('');
    addresses.reset();
    setDialogError(null);
    setEditing(true);
  };

  const close = () => {
    hideKeyboard();
    setEditing(false);
  };

  const trimmed = { ...form, ipaddr: form.ipaddr.trim(), netmask: form.netmask.trim(), gateway: form.gateway.trim(), broadcast: form.broadcast.trim() };
  const blank = form.proto === 'static' && (trimmed.ipaddr === '' || trimmed.netmask === '' || trimmed.gateway === '');
  const addresses = useAddressCheck(wanAddressFields(trimmed));

  const save = () =>
    guard(async () => {
      if (blank || !addresses.passes()) return;
      if (!interfaceId) {
        setDialogError(fail.noInterface);
        return;
      }
      setSaving(true);
      try {
        const reply = recordOf(await call('update_interface_config', { interfaceId, configData: { data: wanConfigData(trimmed) } }));
        if (reply.success !== true) throw new Error('unsuccessful reply');
        close();
        await reload();
      } catch (error) {
        console.error('Failed to update interface configuration:', error);
        setDialogError(fail.updateConfig);
      } finally {
        setSaving(false);
      }
    });

  const add = () => {
    if (newDns.trim() === '') return;
    const next = addDns(form.dns, newDns);
    if (next !== form.dns) setNewDns('');
    setForm({ ...form, dns: next });
  };

  const text = (key: 'ipaddr' | 'netmask' | 'gateway' | 'broadcast', label: string, placeholder: string) => (
    <AddressInput label={label} placeholder={placeholder} value={form[key]} error={addresses.errorOf(key)} onChange={(value) => setForm({ ...form, [key]: value })} />
  );

  return (
    <InterfaceScreen
      title={tx.wanTitle}
      onBack={onBack}
      loading={loading}
      onRefresh={() => void reload()}
      pageError={pageError}
      loadingText={tx.loadingWan}
      status={status}
      kind="wan"
      onEdit={() => void edit()}
    >
      <EditDialog opened={editing} title={tx.editWan} onClose={close} error={dialogError} saving={saving} refused={blank} onSave={() => void save()}>
        <Select
          label={tx.protoSelect}
          size="lg"
          clearable
          clearButtonProps={{ size: 'xl', 'aria-label': tx.protoDhcp, style: { width: 48, height: 48 } }}
          rightSectionWidth={56}
          data={[
            { value: 'dhcp', label: tx.protoDhcp },
            { value: 'static', label: tx.protoStatic },
          ]}
          value={form.proto}
          onChange={(value) => setForm({ ...form, proto: value === 'static' ? 'static' : 'dhcp' })}
          comboboxProps={{ withinPortal: true }}
        />
        {form.proto === 'static' && (
          <>
            {text('ipaddr', tx.address, tx.addressPlaceholder)}
            {text('netmask', tx.netmask, tx.maskPlaceholder)}
            {text('gateway', tx.gatewayField, tx.gatewayPlaceholder)}
            {text('broadcast', tx.broadcast, tx.broadcastPlaceholder)}
            <Text fw={600}>{tx.dnsServers}</Text>
            {form.dns.map((entry, index) =>
              entry.trim() === '' ? null : (
                <Group key={index} gap="sm" wrap="nowrap" align="flex-start" data-testid="dns-entry">
                  <KeyboardInput
                    aria-label={tx.editDnsLabel(index)}
                    size="lg"
                    style={{ flex: 1 }}
                    value={entry}
                    error={addresses.errorOf(dnsKey(index))}
                    onChange={(event) => setForm({ ...form, dns: editDns(form.dns, index, event.currentTarget.value) })}
                  />
                  <ActionIcon size={48} color="red" aria-label={tx.removeDns(entry)} onClick={() => setForm({ ...form, dns: removeDns(form.dns, index) })}>
                    <IconTrash size={22} />
                  </ActionIcon>
                </Group>
              ),
            )}
            <Group gap="sm" wrap="nowrap">
              <KeyboardInput
                aria-label={tx.addDns}
                placeholder={tx.dnsPlaceholder}
                size="lg"
                style={{ flex: 1 }}
                value={newDns}
                onChange={(event) => setNewDns(event.currentTarget.value)}
                onKeyDown={(event) => {
                  if (event.key === 'Enter') add();
                }}
              />
              <ActionIcon size={48} color="blue" aria-label={tx.addDns} disabled={newDns.trim() === ''} onClick={add}>
                <IconPlus size={22} />
              </ActionIcon>
            </Group>
          </>
        )}
      </EditDialog>
    </InterfaceScreen>
  );
}
