import { render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { flush, installFakeBackend } from '../testing/fakeTransport';
import { CabinetProvider, useCabinet } from './CabinetProvider';
import { DoorsProvider, useDoors, withDoors } from './DoorsProvider';

function OpenDoors() {
  const { openDoors } = useDoors();
  return <p>Abiertas: {[...openDoors].sort().join(',')}</p>;
}

function CabinetId() {
  const { cabinetId, loading, error } = useCabinet();
  return <p>{`${cabinetId} ${loading} ${error}`}</p>;
}

describe('DoorsProvider', () => {
  it('follows door sensor events that name a door', async () => {
    const fake = installFakeBackend();
    render(
      <DoorsProvider>
        <OpenDoors />
      </DoorsProvider>,
    );
    await flush();
    fake.emit('door-sensor-event', { message: 'shelf-sensor/open', door_id: 'A' });
    fake.emit('door-sensor-event', { message: 'shelf-sensor/open', door_id: 'C' });
    fake.emit('door-sensor-event', { message: 'shelf-sensor/open', door_id: null });
    fake.emit('door-sensor-event', { message: 'shelf-sensor/close' });
    fake.emit('door-sensor-event', { message: 'other', door_id: 'B' });
    fake.emit('door-sensor-event', { message: 'shelf-sensor/close', door_id: 'A' });
    expect(screen.getByText('Abiertas: C')).toBeInTheDocument();
  });

  it('keeps the same set when nothing changes', () => {
    const doors = new Set(['A']);
    expect(withDoors(doors, ['A'], true)).toBe(doors);
    expect(withDoors(doors, ['B'], false)).toBe(doors);
    expect([...withDoors(doors, ['A', 'B'], true)]).toEqual(['A', 'B']);
  });
});

describe('CabinetProvider', () => {
  it('keeps the default id and the rejection text when the back end cannot answer', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const fake = installFakeBackend();
    fake.reject('get_active_cabinet_id', 'State not managed for field `cabinetId`');
    render(
      <CabinetProvider>
        <CabinetId />
      </CabinetProvider>,
    );
    expect(screen.getByText('CAB-001 true null')).toBeInTheDocument();
    await waitFor(() => expect(screen.getByText('CAB-001 false State not managed for field `cabinetId`')).toBeInTheDocument());
  });
});
