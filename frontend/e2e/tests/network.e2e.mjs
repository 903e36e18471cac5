// The network settings in the browser: the router hub, the LAN and WAN status and edits, and the
// Wi-Fi scan, join and leave, against the scripted router answers (answers/network.mjs).
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { eventually, stopServer, withKiosk } from '../harness.mjs';

after(stopServer);

const OPERADOR = '22222222';
const key = (page, name) => page.locator(`.hg-button[data-skbtn="${name}"]`).first();

async function openRouter(kiosk, card) {
  const { page } = kiosk;
  await page.getByRole('button', { name: /Configuración/ }).tap();
  await page.getByTestId('settings-tile-router').tap();
  await page.getByRole('heading', { name: 'Gestión del Router' }).waitFor();
  if (card) await page.getByTestId(`router-card-${card}`).tap();
}

/** Types `text` on the on-screen keyboard, switching to the digits layout for digits and dots. */
async function typeKeys(page, text) {
  let digits = false;
  for (const char of text) {
    const wantsDigits = /[0-9.]/.test(char);
    if (wantsDigits !== digits) {
      await key(page, wantsDigits ? '{123}' : '{abc}').tap();
      digits = wantsDigits;
    }
    await key(page, char).tap();
  }
}

/**
 * The error a field shows under it: its text, whether it sits below the field, and whether the
 * field's border takes the error's colour once its transition ends; null without one.
 */
async function errorUnder(input) {
  if ((await input.count()) === 0) return null;
  return input.evaluate(async (el) => {
    const ids = (el.getAttribute('aria-describedby') ?? '').split(/\s+/).filter((id) => id.endsWith('-error'));
    const error = ids.map((id) => document.getElementById(id)).find(Boolean);
    if (!error) return null;
    await Promise.all(el.getAnimations().map((animation) => animation.finished));
    return {
      text: error.textContent,
      below: error.getBoundingClientRect().top >= el.getBoundingClientRect().bottom,
      invalid: el.getAttribute('aria-invalid'),
      errorBorder: getComputedStyle(el).borderTopColor === getComputedStyle(error).color,
    };
  });
}

/** After a save: the field's error, and the updates sent; waits until either shows. */
const flaggedOrSent = (kiosk, input, what) =>
  eventually(
    async () => ({ error: await errorUnder(input), sent: (await kiosk.callsOf('update_interface_config')).map((c) => c.args) }),
    (seen) => seen.error !== null || seen.sent.length > 0,
    what,
  );

const BAD_ADDRESS = 'Dirección IPv4 inválida (ej: 192.168.1.10)';
const BAD_MASK = 'Máscara de red inválida (ej: 255.255.255.0)';

/** Hides the on-screen keyboard with its ✓ key, as a user does before tapping the dialog's buttons. */
async function doneTyping(page) {
  await key(page, '{enter}').tap();
  await page.locator('.keyboard-container').waitFor({ state: 'hidden' });
}

describe('router hub', () => {
  test('the three cards lead to the LAN, WAN and Wi-Fi screens, each back to the hub', async () => {
    await withKiosk({ user: OPERADOR }, async (kiosk) => {
      const { page } = kiosk;
      await openRouter(kiosk);
      await page.getByText('Configurar conexión local').waitFor();
      await kiosk.screenshot('network-01-router');
      for (const [card, title] of [['lan', 'Configuración LAN'], ['wan', 'Configuración WAN'], ['wifi', 'Configuración WiFi']]) {
        await page.getByTestId(`router-card-${card}`).tap();
        await page.getByRole('heading', { name: title }).waitFor();
        await page.getByRole('button', { name: 'Volver' }).tap();
        await page.getByRole('heading', { name: 'Gestión del Router' }).waitFor();
      }
      const scenes = (await kiosk.callsOf('navigate_to_scene')).map((c) => c.args.scene);
      assert.deepEqual(scenes, ['settings', 'router-management', 'lan-settings', 'router-management', 'wan-settings', 'router-management', 'wifi-settings', 'router-management']);
    });
  });
});

describe('LAN', () => {
  test('status cards; the same address saves without the notice; a new one shows it, then the override; "Usar por defecto" clears it', async () => {
    await withKiosk({ user: OPERADOR }, async (kiosk) => {
      const { page } = kiosk;
      await openRouter(kiosk, 'lan');
      const cards = page.getByTestId('interface-cards');
      await cards.getByText('2d 3h 4m').waitFor();
      for (const text of ['lan', 'Red local', '00:1E:42:10:20:30', '1.5 KB', '5 GB', '1.234.567', '890', 'Activo']) {
        await eventually(() => cards.getByText(text, { exact: true }).count(), (n) => n > 0, `${text} on the status cards`);
      }
      assert.equal(await page.getByText('Servidores DNS').count(), 0, 'no DNS card on the LAN screen');
      assert.equal(await page.getByText('Rutas de red').count(), 0);
      await page.getByTestId('router-address-note').getByText('Usando IP por defecto del config (192.168.1.1)').waitFor();
      assert.equal(await page.getByRole('button', { name: 'Usar por defecto' }).count(), 0);
      await kiosk.screenshot('network-02-lan-status');

      await page.getByRole('button', { name: 'Editar' }).tap();
      const dialog = page.getByRole('dialog', { name: 'Editar configuración LAN' });
      // The dialog asks for the configuration as it opens: its fields fill with the answer.
      await eventually(() => dialog.getByLabel('Dirección IPv4').inputValue(), (value) => value === '192.168.1.1', 'the stored address in the dialog');
      await kiosk.screenshot('network-03-lan-edit');
      await dialog.getByRole('button', { name: 'Guardar' }).tap();
      await dialog.waitFor({ state: 'hidden' });
      await kiosk.waitForCalls('get_lan_interface_status', 2);
      assert.equal(await page.getByText('IP de LAN cambiada').count(), 0, 'no notice for the address already shown');

      await page.getByRole('button', { name: 'Editar' }).tap();
      const address = dialog.getByLabel('Dirección IPv4');
      await address.tap();
      await key(page, '{bksp}').waitFor();
      await key(page, '{bksp}').tap();
      await typeKeys(page, '50');
      await eventually(() => address.inputValue(), (value) => value === '192.168.1.50', 'the typed address');
      await kiosk.screenshot('network-04-lan-typed');
      await doneTyping(page);
      await dialog.getByRole('button', { name: 'Guardar' }).tap();
      const notice = page.getByRole('dialog', { name: 'IP de LAN cambiada' });
      await notice.getByText('⚠️ IP de LAN cambiada a 192.168.1.50').waitFor();
      await notice.getByText('Si pierdes conectividad, actualiza la configuración del router o usa el IP original.').waitFor();
      const readsBefore = (await kiosk.callsOf('get_router_ip')).length;
      await kiosk.screenshot('network-05-lan-changed');
      await notice.getByRole('button', { name: 'Aceptar' }).tap();
      await page.getByTestId('router-address-note').getByText('Usando IP dinámico: 192.168.1.50').waitFor();
      assert.equal((await kiosk.callsOf('get_router_ip')).length, readsBefore + 1, 'the override is read again after "Aceptar"');
      const updates = (await kiosk.callsOf('update_interface_config')).map((c) => c.args);
      assert.deepEqual(updates, [
        { interfaceId: 'lan', configData: { data: { ipaddr: '192.168.1.1', netmask: '255.255.255.0' } } },
        { interfaceId: 'lan', configData: { data: { ipaddr: '192.168.1.50', netmask: '255.255.255.0' } } },
      ]);
      await kiosk.screenshot('network-06-lan-override');

      await page.getByRole('button', { name: 'Usar por defecto' }).tap();
      await page.getByTestId('router-address-note').getByText('Usando IP por defecto del config (192.168.1.1)').waitFor();
      assert.equal((await kiosk.state()).network.override, null);
    });
  });

  test('the error texts: status, configuration read and a refused update, which keeps the dialog open', async () => {
    const fixtures = { router: { updateReply: { success: false, errors: [{ code: 'invalid', error: 'ipaddr' }] }, configs: {} } };
    await withKiosk({ user: OPERADOR, fixtures, rejections: { get_lan_interface_status: 'Failed to send request: Connection refused' } }, async (kiosk) => {
      const { page } = kiosk;
      await openRouter(kiosk, 'lan');
      await page.getByTestId('page-error').getByText('Failed to fetch LAN interface status').waitFor();
      assert.equal(await page.getByText('Connection refused').count(), 0, 'the back end text stays in the console');
      await page.getByTestId('router-address').waitFor();
      await kiosk.screenshot('network-07-lan-status-failed');

      await kiosk.unreject('get_lan_interface_status');
      await page.getByRole('button', { name: 'Actualizar estado' }).tap();
      await page.getByTestId('interface-cards').waitFor();
      await eventually(() => page.getByTestId('page-error').count(), (n) => n === 0, 'a reload clears the page error');
      await page.getByRole('button', { name: 'Editar' }).tap();
      await page.getByTestId('page-error').getByText('Failed to fetch interface configuration').waitFor();

      await kiosk.setFixture('router', { ...(await kiosk.fixture('router')), configs: { lan: { success: true, data: { ipaddr: '192.168.1.1' } } } });
      await page.getByRole('button', { name: 'Editar' }).tap();
      const dialog = page.getByRole('dialog', { name: 'Editar configuración LAN' });
      assert.equal(await dialog.getByRole('button', { name: 'Guardar' }).isDisabled(), true, 'a blank mask refuses the save');
      await dialog.getByLabel('Máscara de red').tap();
      await typeKeys(page, '255.0.0.0');
      await doneTyping(page);
      await dialog.getByRole('button', { name: 'Guardar' }).tap();
      await dialog.getByTestId('dialog-error').getByText('Failed to update interface configuration').waitFor();
      await kiosk.screenshot('network-08-lan-update-refused');
      assert.equal(await page.getByText('IP de LAN cambiada').count(), 0);
    });
  });
});

describe('LAN address check', () => {
  const refused = [
    ['Dirección IPv4', '999.1.1'],
    ['Dirección IPv4', '192.168.1.256'],
    ['Dirección IPv4', '192.168.1.1.1'],
    ['Dirección IPv4', '192.168.1.'],
    ['Dirección IPv4', '192.168.01.1'],
    ['Dirección IPv4', '192.168.1.-5'],
    ['Dirección IPv4', 'router.local'],
    ['Máscara de red', '255.0.255.0'],
    ['Máscara de red', '255.255.255.1'],
    ['Máscara de red', '255.255.255'],
    ['Máscara de red', '24'],
  ];
  const accepted = [
    ['10.0.0.1', '255.0.0.0'],
    ['172.16.5.4', '255.255.240.0'],
    ['192.168.1.1', '255.255.255.0'],
  ];

  test('every wrong address or mask is shown under its field and nothing is sent; right ones are sent', async () => {
    await withKiosk({ user: OPERADOR }, async (kiosk) => {
      const { page } = kiosk;
      await openRouter(kiosk, 'lan');
      await page.getByTestId('interface-cards').waitFor();
      const dialog = page.getByRole('dialog', { name: 'Editar configuración LAN' });
      const fields = { 'Dirección IPv4': dialog.getByLabel('Dirección IPv4'), 'Máscara de red': dialog.getByLabel('Máscara de red') };
      await page.getByRole('button', { name: 'Editar' }).tap();

      // Typed on the keys, as the issue was met: the first address is "999.1.1".
      await fields['Dirección IPv4'].tap();
      await key(page, '{bksp}').waitFor();
      for (let i = 0; i < '192.168.1.1'.length; i++) await key(page, '{bksp}').tap();
      await typeKeys(page, '999.1.1');
      await doneTyping(page);
      for (const [label, value] of refused) {
        const other = label === 'Dirección IPv4' ? 'Máscara de red' : 'Dirección IPv4';
        await fields[label].fill(value);
        await fields[other].fill(label === 'Dirección IPv4' ? '255.255.255.0' : '192.168.1.1');
        await doneTyping(page);
        await dialog.getByRole('button', { name: 'Guardar' }).tap();
        const error = await flaggedOrSent(kiosk, fields[label], `${label} ${value} flagged`);
        assert.deepEqual(error.sent, [], `nothing sent for ${label} ${value}`);
        assert.deepEqual(error.error, { text: label === 'Dirección IPv4' ? BAD_ADDRESS : BAD_MASK, below: true, invalid: 'true', errorBorder: true }, `${label} ${value}`);
        assert.equal(await errorUnder(fields[other]), null, `${other} is not flagged for ${label} ${value}`);
        if (value === '999.1.1') await kiosk.screenshot('network-18-lan-address-refused');
      }
      assert.deepEqual(await kiosk.callsOf('update_interface_config'), [], 'nothing sent while a field is wrong');
      assert.equal(await dialog.isVisible(), true, 'the dialog stays open');

      await fields['Máscara de red'].fill('255.255.255.0');
      await eventually(() => errorUnder(fields['Máscara de red']), (seen) => seen === null, 'a corrected field loses its error');
      await kiosk.screenshot('network-19-lan-mask-corrected');

      for (const [address, netmask] of accepted) {
        if (!(await dialog.isVisible())) await page.getByRole('button', { name: 'Editar' }).tap();
        await fields['Dirección IPv4'].fill(address);
        await fields['Máscara de red'].fill(netmask);
        await doneTyping(page);
        await dialog.getByRole('button', { name: 'Guardar' }).tap();
        await dialog.waitFor({ state: 'hidden' });
        // Each address differs from the one the status shows first, so each save warns.
        const notice = page.getByRole('dialog', { name: 'IP de LAN cambiada' });
        await notice.getByRole('button', { name: 'Aceptar' }).tap();
        await notice.waitFor({ state: 'hidden' });
      }
      const sent = (await kiosk.callsOf('update_interface_config')).map((c) => c.args.configData.data);
      assert.deepEqual(sent, accepted.map(([ipaddr, netmask]) => ({ ipaddr, netmask })));
    });
  });
});

describe('WAN address check', () => {
  test('a static form with a wrong gateway, broadcast and DNS entry flags each and sends nothing; corrected, it is sent', async () => {
    await withKiosk({ user: OPERADOR }, async (kiosk) => {
      const { page } = kiosk;
      await openRouter(kiosk, 'wan');
      await page.getByTestId('interface-cards').waitFor();
      await page.getByRole('button', { name: 'Editar' }).tap();
      const dialog = page.getByRole('dialog', { name: 'Editar configuración WAN' });
      const gateway = dialog.getByLabel('Gateway IPv4');
      const broadcast = dialog.getByLabel('Broadcast IPv4');
      const dns = dialog.getByTestId('dns-entry').nth(1).locator('input');
      await gateway.waitFor();
      await gateway.fill('10.0.0');
      await broadcast.fill('10.0.0.999');
      await dns.fill('one.one.one.one');
      await doneTyping(page);
      await dialog.getByRole('button', { name: 'Guardar' }).tap();
      const seen = await flaggedOrSent(kiosk, gateway, 'the gateway flagged');
      assert.deepEqual(seen.sent, [], 'nothing sent');
      for (const field of [gateway, broadcast, dns]) assert.deepEqual(await errorUnder(field), { text: BAD_ADDRESS, below: true, invalid: 'true', errorBorder: true });
      assert.equal(await errorUnder(dialog.getByLabel('Dirección IPv4')), null, 'the right address is not flagged');
      assert.equal(await errorUnder(dialog.getByTestId('dns-entry').nth(0).locator('input')), null);
      // A field without an error keeps the theme's slate border (slate 3).
      assert.equal(await dialog.getByTestId('dns-entry').nth(0).locator('input').evaluate((el) => getComputedStyle(el).borderTopColor), 'rgb(203, 213, 225)');
      assert.deepEqual(await kiosk.callsOf('update_interface_config'), []);
      await kiosk.screenshot('network-20-wan-addresses-refused');

      await gateway.fill('10.0.0.1');
      await broadcast.fill('');
      await dns.fill('1.0.0.1');
      await doneTyping(page);
      await dialog.getByRole('button', { name: 'Guardar' }).tap();
      await dialog.waitFor({ state: 'hidden' });
      const [sent] = (await kiosk.callsOf('update_interface_config')).map((c) => c.args.configData.data);
      assert.deepEqual([sent.gateway, sent.broadcast, sent.dns], ['10.0.0.1', '', ['8.8.8.8', '1.0.0.1']]);
    });
  });
});

describe('WAN', () => {
  test('status with DNS and routes; a switch from static to DHCP sends only the protocol', async () => {
    await withKiosk({ user: OPERADOR }, async (kiosk) => {
      const { page } = kiosk;
      await openRouter(kiosk, 'wan');
      await page.getByText('Servidores DNS').waitFor();
      await page.getByRole('cell', { name: '0.0.0.0' }).waitFor();
      assert.equal(await page.getByTestId('router-address').count(), 0, 'no router address card on the WAN screen');
      await kiosk.screenshot('network-09-wan-status');
      await page.getByRole('button', { name: 'Editar' }).tap();
      const dialog = page.getByRole('dialog', { name: 'Editar configuración WAN' });
      await dialog.getByLabel('Gateway IPv4').waitFor();
      await eventually(
        () => dialog.getByTestId('dns-entry').locator('input').evaluateAll((inputs) => inputs.map((i) => i.value)),
        (values) => values.join() === '8.8.8.8,1.1.1.1',
        'the stored DNS servers in the dialog',
      );
      await dialog.getByRole('textbox', { name: 'Agregar servidor DNS' }).tap();
      await typeKeys(page, '8.8.8.8');
      await doneTyping(page);
      await dialog.getByRole('button', { name: 'Agregar servidor DNS' }).tap();
      assert.equal(await dialog.getByTestId('dns-entry').count(), 2, 'a repeated address changes nothing');
      await kiosk.screenshot('network-10-wan-static');
      await dialog.getByRole('textbox', { name: 'Protocolo' }).tap();
      await page.getByRole('option', { name: 'DHCP (Automático)' }).tap();
      await eventually(() => dialog.getByLabel('Gateway IPv4').count(), (n) => n === 0, 'the static fields hidden');
      await kiosk.screenshot('network-11-wan-dhcp');
      await dialog.getByRole('button', { name: 'Guardar' }).tap();
      await dialog.waitFor({ state: 'hidden' });
      assert.deepEqual((await kiosk.callsOf('update_interface_config')).map((c) => c.args), [{ interfaceId: 'wan', configData: { data: { proto: 'dhcp' } } }]);
      await kiosk.waitForCalls('get_wan_interface_status', 2);
    });
  });

  test('a reply without success shows neither details nor an error', async () => {
    await withKiosk({ user: OPERADOR, fixtures: { router: { wan: { success: false } } } }, async (kiosk) => {
      const { page } = kiosk;
      await openRouter(kiosk, 'wan');
      await kiosk.waitForCalls('get_wan_interface_status');
      await page.getByRole('heading', { name: 'Configuración WAN' }).waitFor();
      await eventually(() => page.getByText('Cargando estado de la interfaz WAN...').count(), (n) => n === 0, 'loading done');
      assert.equal(await page.getByTestId('interface-cards').count(), 0);
      assert.equal(await page.getByTestId('page-error').count(), 0);
    });
  });
});

describe('Wi-Fi', () => {
  test('scan sorted by signal; a blank password is refused for "Open" too; a join typed on the keys, the link card, a leave', async () => {
    await withKiosk({ user: OPERADOR }, async (kiosk) => {
      const { page } = kiosk;
      const console = [];
      page.on('console', (message) => console.push(message.text()));
      await openRouter(kiosk, 'wifi');
      await page.getByText('No se encontraron redes WiFi').waitFor();
      assert.equal(await page.getByTestId('wifi-link').count(), 0, 'no link card before a join in this run');
      assert.equal((await kiosk.commandNames()).includes('scan_wifi_networks'), false, 'nothing scanned before asked');
      await kiosk.screenshot('network-12-wifi-empty');
      await page.getByRole('button', { name: 'Escanear' }).tap();
      await page.getByText('3 redes encontradas').waitFor();
      const names = await page.getByTestId('wifi-ssid').allTextContents();
      assert.deepEqual(names, ['Sala3-Staff', 'Farmacia', 'Hospital-Invitados']);
      assert.equal(await page.getByTestId('wifi-network').filter({ hasText: 'Hospital-Invitados' }).getByTestId('wifi-lock').count(), 0, 'no lock on an open network');
      await kiosk.screenshot('network-13-wifi-scanned');

      await page.getByTestId('wifi-network').filter({ hasText: 'Hospital-Invitados' }).tap();
      const dialog = page.getByRole('dialog', { name: 'Conectar a WiFi' });
      const field = dialog.getByLabel('Contraseña');
      await field.waitFor();
      assert.equal(await dialog.getByRole('button', { name: 'Conectar' }).isDisabled(), true);
      await field.press('Enter');
      await dialog.getByTestId('dialog-error').getByText('Please enter a password').waitFor();
      assert.equal((await kiosk.commandNames()).includes('connect_wifi'), false);
      await kiosk.screenshot('network-14-wifi-blank-password');
      await doneTyping(page);
      await dialog.getByRole('button', { name: 'Cancelar' }).tap();
      await dialog.waitFor({ state: 'hidden' });

      await page.getByTestId('wifi-network').filter({ hasText: 'Sala3-Staff' }).tap();
      await key(page, 'c').waitFor();
      for (const char of 'clave') await key(page, char).tap();
      await eventually(() => field.inputValue(), (value) => value === 'clave', 'the typed password');
      assert.equal(await field.getAttribute('type'), 'password', 'the password stays masked');
      await kiosk.screenshot('network-15-wifi-password');
      await doneTyping(page);
      await dialog.getByRole('button', { name: 'Conectar' }).tap();
      await dialog.waitFor({ state: 'hidden' });
      const link = page.getByTestId('wifi-link');
      await link.getByText('Conectado a: Sala3-Staff').waitFor();
      await link.getByText('Señal: 88% • IP: 192.168.8.23').waitFor();
      assert.deepEqual((await kiosk.callsOf('connect_wifi')).map((c) => c.args), [{ ssid: 'Sala3-Staff', password: 'clave', bssid: 'AA:BB:CC:00:00:02' }]);
      await kiosk.screenshot('network-16-wifi-joined');

      await page.getByTestId('wifi-network').filter({ hasText: 'Sala3-Staff' }).tap();
      assert.equal(await field.inputValue(), '', 'the password went with the dialog');
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'hidden' });

      await link.getByRole('button', { name: 'Desconectar' }).tap();
      await link.waitFor({ state: 'hidden' });
      assert.deepEqual((await kiosk.state()).network.leaves, ['wifi_sta_1']);
      assert.equal(await page.getByTestId('wifi-network').count(), 3, 'the list is not refreshed');
      assert.equal(console.some((line) => line.includes('clave')), false, 'no console line holds the password');
    });
  });

  test('a join whose link query fails keeps the dialog open; markup in a name stays text; odd scans', async () => {
    const scan = [{ ssid: '<img src=x onerror="window.__hacked=1">', bssid: 'AA:BB:CC:00:00:09', signal_strength: 130, security: 'WPA2-PSK', channel: 3 }];
    await withKiosk({ user: OPERADOR, fixtures: { router: { scan, linkError: 'Failed to get current connection: HTTP 500' } } }, async (kiosk) => {
      const { page } = kiosk;
      await openRouter(kiosk, 'wifi');
      await page.getByRole('button', { name: 'Escanear' }).tap();
      await page.getByText('<img src=x onerror="window.__hacked=1">').waitFor();
      await page.getByText('100%').waitFor();
      assert.equal(await page.evaluate(() => window.__hacked ?? null), null);
      await page.getByTestId('wifi-network').tap();
      await key(page, 'x').waitFor();
      for (const char of 'xyz') await key(page, char).tap();
      await doneTyping(page);
      const dialog = page.getByRole('dialog', { name: 'Conectar a WiFi' });
      await dialog.getByRole('button', { name: 'Conectar' }).tap();
      await dialog.getByTestId('dialog-error').getByText('Failed to connect to network').waitFor();
      await page.getByTestId('wifi-error').getByText('Failed to connect to network').waitFor();
      assert.equal(await page.getByTestId('wifi-link').count(), 0);
      await kiosk.screenshot('network-17-wifi-link-failed');
      await dialog.getByRole('button', { name: 'Cancelar' }).tap();

      await kiosk.setFixture('router', { ...(await kiosk.fixture('router')), scan: { networks: [] } });
      await page.getByRole('button', { name: 'Escanear' }).tap();
      await page.getByTestId('wifi-error').getByText('Invalid scan result format').waitFor();
      await kiosk.reject('scan_wifi_networks', 'Failed to scan: radio busy');
      await page.getByRole('button', { name: 'Escanear' }).tap();
      await page.getByTestId('wifi-error').getByText('Failed to scan networks').waitFor();
    });
  });
});
