import { screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { WifiProvider } from '../../providers/WifiProvider';
import { installFakeBackend } from '../../testing/fakeTransport';
import { renderScreen } from '../../testing/render';
import { addDns, dnsListFrom, editDns, formatBytes, formatPackets, formatUptime, removeDns, savedDns, signalArcs } from './format';
import { LanSettingsScreen } from './LanSettingsScreen';
import { sortedNetworks } from './useWifiNetworks';
import { wanConfigData } from './WanSettingsScreen';
import { WifiSettingsScreen } from './WifiSettingsScreen';

describe('uptime, bytes and packets', () => {
  it.each([
    [2 * 86400 + 3 * 3600 + 4 * 60 + 59, '2d 3h 4m'],
    [86400, '1d 0h 0m'],
    [3 * 3600 + 4 * 60, '3h 4m'],
    [4 * 60 + 30.9, '4m'],
    [59, '0m'],
    [0, '0m'],
    [undefined, '0m'],
    ['3600', '0m'],
    [-500, '0m'],
  ])('%s s is %s', (seconds, text) => {
    expect(formatUptime(seconds)).toBe(text);
  });

  it.each([
    [0, '0 B'],
    [1, '1 B'],
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [1024 * 1024 * 1.256, '1.26 MB'],
    [5 * 1024 ** 3, '5 GB'],
    [2 * 1024 ** 4, '2 TB'],
    [3 * 1024 ** 5, '3072 TB'],
    ['big', '0 B'],
    [null, '0 B'],
  ])('%s bytes read %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it('groups packets as "es-CL" does, 0 for a count that is not a number', () => {
    expect(formatPackets(1234567)).toBe((1234567).toLocaleString('es-CL'));
    expect(formatPackets(1234567)).not.toContain(',');
    expect(formatPackets('12')).toBe('0');
  });
});

describe('signal symbol', () => {
  it.each([
    [100, 3], [75, 3], [74, 2], [50, 2], [49, 1], [25, 1], [24, 0], [0, 0],
    [150, 3], [-20, 0], ['80', 0], [undefined, 0],
  ])('%s %% shows %s arcs', (percent, arcs) => {
    expect(signalArcs(percent)).toBe(arcs);
  });
});

describe('WAN DNS editing', () => {
  it('starts with one empty entry when the reply has none', () => {
    expect(dnsListFrom(undefined)).toEqual(['']);
    expect(dnsListFrom([])).toEqual(['']);
    expect(dnsListFrom('8.8.8.8')).toEqual(['']);
    expect(dnsListFrom(['8.8.8.8', 3])).toEqual(['8.8.8.8']);
  });

  it.each([
    ['adds after the non-blank entries', ['', '8.8.8.8', ' '], ' 1.1.1.1 ', ['8.8.8.8', '1.1.1.1']],
    ['ignores a repeated address', ['8.8.8.8'], '8.8.8.8', ['8.8.8.8']],
    ['ignores a blank address', ['8.8.8.8'], '   ', ['8.8.8.8']],
    ['fills the empty list', [''], '9.9.9.9', ['9.9.9.9']],
  ])('%s', (_, list, entry, expected) => {
    expect(addDns(list, entry)).toEqual(expected);
  });

  it('keeps an entry edited to blank until saving drops it; an emptied list is one empty entry', () => {
    const edited = editDns(['8.8.8.8', '1.1.1.1'], 0, '  ');
    expect(edited).toEqual(['  ', '1.1.1.1']);
    expect(savedDns(edited)).toEqual(['1.1.1.1']);
    expect(removeDns(['1.1.1.1'], 0)).toEqual(['']);
    expect(savedDns(removeDns(['1.1.1.1'], 0))).toEqual([]);
  });

  it('sends only proto for DHCP and the non-blank DNS entries for a static address', () => {
    const form = { proto: 'static' as const, ipaddr: '10.0.0.2', netmask: '255.255.255.0', gateway: '10.0.0.1', broadcast: '', dns: ['', '8.8.8.8', ' '] };
    expect(wanConfigData({ ...form, proto: 'dhcp' })).toEqual({ proto: 'dhcp' });
    expect(wanConfigData(form)).toEqual({ proto: 'static', ipaddr: '10.0.0.2', netmask: '255.255.255.0', gateway: '10.0.0.1', broadcast: '', dns: ['8.8.8.8'] });
  });
});

describe('scan answers', () => {
  it('sorts by signal, strongest first, and refuses answers that are not lists', () => {
    const list = sortedNetworks([
      { ssid: 'a', signal_strength: 20 },
      { ssid: 'b', signal_strength: 90 },
      null,
      { ssid: 'c', signal_strength: 'x' },
    ]);
    expect(list?.map((n) => n.ssid)).toEqual(['b', 'a', 'c']);
    expect(sortedNetworks({ networks: [] })).toBeNull();
    expect(sortedNetworks('none')).toBeNull();
  });
});

describe('network screens', () => {
  it('LAN: mistyped fields read as missing, nothing thrown; a status without id refuses editing and sends nothing', async () => {
    const ui = userEvent.setup();
    const fake = installFakeBackend()
      .respond('get_lan_interface_status', { success: true, data: { name: 'lan', 'ipv4-address': 'x', uptime: 'long' } } as never)
      .respond('get_router_ip', null);
    renderScreen(<LanSettingsScreen onBack={() => {}} />);
    await waitFor(() => expect(screen.getByTestId('router-address-note')).toHaveTextContent('Usando IP por defecto del config (192.168.1.1)'));
    expect(screen.queryByText('Direcciones IPv4')).not.toBeInTheDocument();
    await ui.click(await screen.findByRole('button', { name: 'Editar' }));
    expect(await screen.findByTestId('page-error')).toHaveTextContent('No interface ID available for editing');
    expect(fake.commandNames()).not.toContain('get_interface_config');
  });

  it('Wi-Fi: the password never reaches the console and is gone when the dialog reopens', async () => {
    const ui = userEvent.setup();
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const fake = installFakeBackend()
      .respond('is_dev_mode', false)
      .respond('scan_wifi_networks', [{ ssid: '<b>x</b>', bssid: 'b1', signal_strength: 70, security: 'WPA2', channel: 6 }])
      .reject('connect_wifi', 'Failed to connect to WiFi network: authentication failed');
    renderScreen(
      <WifiProvider>
        <WifiSettingsScreen onBack={() => {}} />
      </WifiProvider>,
    );
    await ui.click(screen.getByRole('button', { name: 'Escanear' }));
    expect((await screen.findAllByText('<b>x</b>')).length).toBeGreaterThan(0);
    await ui.click(screen.getByTestId('wifi-network'));
    // The join dialog opens through the UI kit's transition, frames after the tap.
    const field = await screen.findByLabelText('Contraseña');
    await ui.type(field, 'secret-pass');
    const connect = screen.getByRole('button', { name: 'Conectar' });
    connect.click();
    connect.click();
    // The refusal comes back through the provider's own steps: wait for its text, not a count of ticks.
    expect(await screen.findByTestId('dialog-error')).toHaveTextContent('Failed to connect to network');
    expect(fake.callsOf('connect_wifi')).toHaveLength(1);
    for (const call of log.mock.calls) expect(call.map(String).join(' ')).not.toContain('secret-pass');
    await ui.click(screen.getByRole('button', { name: 'Cancelar' }));
    await ui.click(screen.getByTestId('wifi-network'));
    // The closing dialog may still be leaving: wait for the one field of the new one.
    await waitFor(() => expect(screen.getByLabelText('Contraseña')).toHaveValue(''));
  });
});
