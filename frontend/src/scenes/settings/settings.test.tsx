import { screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Notices, notifications } from '../../components/notices';
import type { ReactElement } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flush, installFakeBackend } from '../../testing/fakeTransport';
import { renderScreen } from '../../testing/render';
import { CameraSettingsScreen } from './CameraSettingsScreen';
import { doorListText, sameDoors } from './doors';
import { RestrictedDoorSettingsScreen } from './RestrictedDoorSettingsScreen';
import { RecordingsPlayerScreen } from './RecordingsPlayerScreen';
import { FingerprintSettingsScreen } from '../fingerprint/FingerprintSettingsScreen';
import { FingerprintSetupScreen } from '../fingerprint/FingerprintSetupScreen';

// The notification store outlives each rendered tree.
afterEach(() => notifications.clean());

describe('restricted doors comparison', () => {
  it.each([
    [['A', 'B'], ['B', 'A'], true],
    [[], [], true],
    [['A'], ['A', 'B'], false],
    [['A', 'B'], [], false],
    [['C'], ['D'], false],
  ])('saved %j and chosen %j are the same: %s', (saved, chosen, same) => {
    expect(sameDoors(saved, chosen)).toBe(same);
  });

  it.each([
    [[], 'ninguna'],
    [['B', 'A'], 'Puerta B, Puerta A'],
  ])('%j is named %s', (doors, text) => {
    expect(doorListText(doors)).toBe(text);
  });
});

function showDoors(saved: unknown) {
  const fake = installFakeBackend().respond('get_cabinet_config', { restricted_door_ids: saved });
  renderScreen(
    <>
      <Notices />
      <RestrictedDoorSettingsScreen onBack={() => {}} onLogout={() => {}} />
    </>,
  );
  return fake;
}

describe('restricted doors screen', () => {
  it('shows only restrictable saved doors and sends nothing for the same doors in another order', async () => {
    const ui = userEvent.setup();
    const fake = showDoors(['B', 'A', 'Q']);
    await waitFor(() => expect(screen.getAllByTestId('door-chip').map((chip) => chip.textContent)).toEqual(['Puerta B', 'Puerta A']));
    await ui.click(screen.getByRole('button', { name: 'Quitar Puerta B' }));
    await ui.click(screen.getByTestId('door-selector'));
    await ui.click(await screen.findByRole('option', { name: 'Puerta B', hidden: true }));
    await ui.click(screen.getByRole('button', { name: 'Guardar Cambios' }));
    expect(await screen.findByText('Sin cambios')).toBeInTheDocument();
    expect(fake.commandNames()).not.toContain('set_restricted_door_ids');
  });

  it('saves a cleared list, names "ninguna" and drops the saved block', async () => {
    const ui = userEvent.setup();
    const fake = showDoors(['C']);
    fake.respond('set_restricted_door_ids', ({ doorIds }) => {
      fake.respond('get_cabinet_config', { restricted_door_ids: doorIds });
      return 'Puertas restringidas actualizadas: ninguna';
    });
    await waitFor(() => expect(screen.getByTestId('saved-doors')).toHaveTextContent('Puerta C'));
    // The selection follows the saved list one render later.
    await ui.click(await screen.findByRole('button', { name: 'Quitar todas' }));
    await ui.click(screen.getByRole('button', { name: 'Guardar Cambios' }));
    expect(await screen.findByText(/Puertas restringidas actualizadas: ninguna\. Los cambios/)).toBeInTheDocument();
    expect(fake.callsOf('set_restricted_door_ids').map((c) => c.args)).toEqual([{ doorIds: [] }]);
    expect(screen.queryByTestId('saved-doors')).not.toBeInTheDocument();
  });

  it('keeps the selection after a refusal and shows the back end text under the fixed one', async () => {
    const ui = userEvent.setup();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const fake = showDoors([]).reject('set_restricted_door_ids', 'Config file does not exist');
    await flush();
    await ui.click(screen.getByTestId('door-selector'));
    await ui.click(await screen.findByRole('option', { name: 'Puerta D', hidden: true }));
    await ui.click(screen.getByRole('button', { name: 'Guardar Cambios' }));
    expect(await screen.findByText(/No se pudo actualizar la configuración\s+Config file does not exist/)).toBeInTheDocument();
    expect(screen.getAllByTestId('door-chip').map((chip) => chip.textContent)).toEqual(['Puerta D']);
    expect(fake.callsOf('get_cabinet_config')).toHaveLength(1);
  });
});

describe('camera screen', () => {
  const CAMS = [{ device_path: '/dev/video0', name: 'USB Cam', available: true }];

  it.each([
    ['cameras and no selection', CAMS, null, 1],
    ['cameras and a selection', CAMS, '/dev/video0', 0],
    ['no cameras', 'No se encontraron cámaras USB en /dev/video*', null, 0],
  ] as const)('shows the not-configured notice as often as expected with %s', async (_, cameras, selected, notices) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const fake = installFakeBackend();
    if (typeof cameras === 'string') fake.reject('list_cameras', cameras);
    else fake.respond('list_cameras', [...cameras]);
    if (selected) fake.respond('get_selected_camera', selected);
    else fake.reject('get_selected_camera', 'No camera selected');
    renderScreen(
      <>
        <Notices />
        <CameraSettingsScreen onBack={() => {}} />
      </>,
    );
    await waitFor(() => {
      expect(screen.queryAllByText('Cámara no configurada')).toHaveLength(notices);
      expect(screen.getByRole('button', { name: 'Guardar selección' })).toHaveProperty('disabled', selected === null);
    });
  });

  it('saves the chosen camera once for a double press and keeps a refusal on screen', async () => {
    const ui = userEvent.setup();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const fake = installFakeBackend().respond('list_cameras', CAMS).reject('get_selected_camera', 'No camera selected');
    const save = fake.defer('set_selected_camera');
    renderScreen(
      <>
        <Notices />
        <CameraSettingsScreen onBack={() => {}} />
      </>,
    );
    await ui.click(await screen.findByText('USB Cam'));
    const button = screen.getByRole('button', { name: 'Guardar selección' });
    button.click();
    button.click();
    await flush();
    save.reject('Config structure is invalid: \'cabinet\' section not found');
    await waitFor(() => expect(fake.callsOf('set_selected_camera').map((c) => c.args)).toEqual([{ devicePath: '/dev/video0' }]));
    await waitFor(() => expect(screen.getByText(/No se pudo guardar la configuración de cámara\s+Config structure is invalid/)).toBeInTheDocument());
  });
});

describe('odd answers', () => {
  const cases: Array<[string, (fake: ReturnType<typeof installFakeBackend>) => void, () => ReactElement, string]> = [
    ['USB devices that are not a list', (f) => f.respond('list_usb_devices', { a: 1 } as never), () => <FingerprintSetupScreen onBack={() => {}} onLogout={() => {}} />, 'No se encontraron dispositivos'],
    ['recordings that are not a list', (f) => f.respond('list_recordings_fast', 'x' as never), () => <RecordingsPlayerScreen onBack={() => {}} />, 'No hay grabaciones disponibles'],
    ['a refused status read', (f) => f.reject('get_fingerprint_process_status', 'Failed to execute pm2 status command: not found').reject('force_fingerprint_status_check', 'x'), () => <FingerprintSettingsScreen onBack={() => {}} onNavigate={() => {}} onLogout={() => {}} />, 'Detenido'],
    ['a status that is not text', (f) => f.respond('get_fingerprint_process_status', 7 as never).respond('force_fingerprint_status_check', 'ok'), () => <FingerprintSettingsScreen onBack={() => {}} onNavigate={() => {}} onLogout={() => {}} />, 'Iniciar Huella'],
  ];
  it.each(cases)('%s reads as the screen says', async (_, arrange, ui, text) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const fake = installFakeBackend();
    arrange(fake);
    renderScreen(ui());
    await flush();
    expect(await screen.findByText(text)).toBeInTheDocument();
  });

  it('lists no camera for an answer that is not a list, and shows no notice', async () => {
    const fake = installFakeBackend().respond('list_cameras', { cams: [] } as never).reject('get_selected_camera', 'No camera selected');
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    renderScreen(
      <>
        <Notices />
        <CameraSettingsScreen onBack={() => {}} />
      </>,
    );
    await waitFor(() => expect(fake.callsOf('list_cameras')).toHaveLength(1));
    expect(screen.queryAllByTestId('camera-card')).toHaveLength(0);
    expect(screen.queryByText('Cámara no configurada')).not.toBeInTheDocument();
  });
});
