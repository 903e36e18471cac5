import { Button, Group, Modal, Paper, Stack, Text } from '@mantine/core';
import { IconRouter } from '@tabler/icons-react';
import { useCallback, useEffect, useState } from 'react';
import { useKeyboard } from '../../components/keyboard/KeyboardProvider';
import { usePressGuard } from '../../hooks/usePressGuard';
import { useCommand } from '../../ipc/useCommand';
import { es } from '../../text/es';
import { firstAddress, recordOf } from './format';
import { AddressInput, EditDialog, InterfaceScreen, configText, useAddressCheck } from './InterfaceStatusView';
import { useInterfaceStatus } from './useInterfaceStatus';

const tx = es.network;
const fail = es.networkErrors;

export function LanSettingsScreen({ onBack }: { onBack: () => void }) {
  const call = useCommand();
  const guard = usePressGuard();
  const { hideKeyboard } = useKeyboard();
  const { status, loading, pageError, reload, interfaceId, readConfig } = useInterfaceStatus('get_lan_interface_status', fail.lanStatus);
  const [override, setOverride] = useState<string | null>(null);
  const [editing, setEditing] = useState(false);
  const [form, setForm] = useState({ ipaddr: '', netmask: '' });
  const [dialogError, setDialogError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [changedTo, setChangedTo] = useState<string | null>(null);

  const readOverride = useCallback(async () => {
    try {
      const value = await call('get_router_ip');
      setOverride(typeof value === 'string' && value !== '' ? value : null);
    } catch (error) {
      console.error('Failed to read router IP:', error);
    }
  }, [call]);

  useEffect(() => {
    void readOverride();
  }, [readOverride]);

  const resetOverride = async () => {
    try {
      await call('clear_router_ip');
      setOverride(null);
    } catch (error) {
      console.error('Failed to clear router IP:', error);
    }
  };

  const edit = async () => {
    const data = await readConfig();
    if (!data) return;
    setForm({ ipaddr: configText(data, 'ipaddr'), netmask: configText(data, 'netmask') });
    addresses.reset();
    setDialogError(null);
    setEditing(true);
  };

  const close = () => {
    hideKeyboard();
    setEditing(false);
  };

  const ipaddr = form.ipaddr.trim();
  const netmask = form.netmask.trim();
  const blank = ipaddr === '' || netmask === '';
  const addresses = useAddressCheck([
    { key: 'ipaddr', value: ipaddr, kind: 'address' },
    { key: 'netmask', value: netmask, kind: 'netmask' },
  ]);

  const save = () =>
    guard(async () => {
      if (blank || !addresses.passes()) return;
      if (!interfaceId) {
        setDialogError(fail.noInterface);
        return;
      }
      setSaving(true);
      try {
        const reply = recordOf(await call('update_interface_config', { interfaceId, configData: { data: { ipaddr, netmask } } }));
        if (reply.success !== true) throw new Error('unsuccessful reply');
        close();
        if (ipaddr !== firstAddress(status)) setChangedTo(ipaddr);
        else await Promise.all([reload(), readOverride()]);
      } catch (error) {
        console.error('Failed to update interface configuration:', error);
        setDialogError(fail.updateConfig);
      } finally {
        setSaving(false);
      }
    });

  const acknowledge = () => {
    setChangedTo(null);
    void reload();
    void readOverride();
  };

  const field = (key: 'ipaddr' | 'netmask', label: string, placeholder: string) => (
    <AddressInput label={label} placeholder={placeholder} value={form[key]} error={addresses.errorOf(key)} onChange={(value) => setForm({ ...form, [key]: value })} />
  );

  const routerCard = (
    <Paper p="lg" radius="lg" shadow="sm" data-testid="router-address">
      <Group justify="space-between" wrap="nowrap">
        <Group gap="md" wrap="nowrap">
          <IconRouter size={32} color="#2563eb" />
          <div>
            <Text fw={700}>{tx.routerCard}</Text>
            <Text data-testid="router-address-note">
              {override ? `${tx.dynamicIp}${override}` : `${tx.defaultIp} (${tx.defaultAddress})`}
            </Text>
          </div>
        </Group>
        {override && (
          <Button color="orange" h={48} onClick={() => void resetOverride()}>
            {tx.useDefault}
          </Button>
        )}
      </Group>
    </Paper>
  );

  return (
    <InterfaceScreen
      title={tx.lanTitle}
      onBack={onBack}
      loading={loading}
      onRefresh={() => void reload()}
      pageError={pageError}
      loadingText={tx.loadingLan}
      status={status}
      kind="lan"
      onEdit={() => void edit()}
      before={routerCard}
    >
      <EditDialog opened={editing} title={tx.editLan} onClose={close} error={dialogError} saving={saving} refused={blank} onSave={() => void save()}>
        {field('ipaddr', tx.address, tx.addressPlaceholder)}
        {field('netmask', tx.netmask, tx.maskPlaceholder)}
      </EditDialog>
      <Modal opened={changedTo !== null} onClose={acknowledge} title={tx.lanChangedTitle} centered withCloseButton={false}>
        <Stack gap="md">
          <Text fw={700}>{tx.lanChanged(changedTo ?? '')}</Text>
          <Text>{tx.lanChangedHint}</Text>
          <Group justify="flex-end">
            <Button h={48} onClick={acknowledge}>
              {tx.accept}
            </Button>
          </Group>
        </Stack>
      </Modal>
    </InterfaceScreen>
  );
}
