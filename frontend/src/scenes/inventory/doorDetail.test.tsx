import { fireEvent, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import type { InventoryItem } from '../../ipc/records';
import { InventoryCartProvider } from '../../providers/InventoryCartProvider';
import { flush, installFakeBackend } from '../../testing/fakeTransport';
import { renderScreen } from '../../testing/render';
import { DoorDetailScreen } from './DoorDetailScreen';

const row = (id: string, cabinet: string, shelf: string, range: string): InventoryItem => ({
  id,
  cabinet_id: cabinet,
  sku: `SKU-${id}`,
  door: 'A',
  shelf,
  position_range: range,
  stock: 12,
  product_name: `Producto ${id}`,
});

function setup() {
  const fake = installFakeBackend();
  fake.respond('sync_cabinet_doors', 4);
  const config = fake.defer('get_cabinet_db_config');
  const inventories = new Map<string, { resolve: (rows: InventoryItem[]) => void }>();
  fake.respond('get_cabinet_inventory', ({ cabinetId }) => new Promise<InventoryItem[]>((resolve) => inventories.set(cabinetId, { resolve })));
  return { fake, config, inventories };
}

const renderDoor = (highlight: { shelf: unknown; position: unknown } | null = null) =>
  renderScreen(
    <InventoryCartProvider>
      <DoorDetailScreen door="A" onBack={() => {}} onNavigate={() => {}} highlight={highlight} alertFocus={null} />
    </InventoryCartProvider>,
  );

describe('door detail', () => {
  it('keeps the positions of the configured cabinet when the default one answers last', async () => {
    const { fake, config, inventories } = setup();
    renderDoor();
    await waitFor(() => expect(fake.callsOf('get_cabinet_db_config')).toHaveLength(1));
    config.resolve({ cabinet_id: 'CAB-REAL', location: null, num_doors: 4, num_shelves: 2, num_positions_per_shelf: 5 });
    await waitFor(() => expect([...inventories.keys()].sort()).toEqual(['CAB-001', 'CAB-REAL']));
    inventories.get('CAB-REAL')!.resolve([row('real', 'CAB-REAL', '1', '1')]);
    await flush();
    inventories.get('CAB-001')!.resolve([row('stale', 'CAB-001', '1', '1')]);
    // The stale answer is let through before the screen is read, so its absence means something.
    await flush();
    expect(await screen.findByTestId('position-real')).toBeInTheDocument();
    expect(screen.queryByTestId('position-stale')).not.toBeInTheDocument();
  });

  it('marks the highlighted position, drawn 1.3 times its span, and brings it into view', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const scrolled = vi.spyOn(window.HTMLElement.prototype, 'scrollIntoView');
    const { config, inventories } = setup();
    renderDoor({ shelf: 2, position: '3:4' });
    await flush();
    config.resolve({ cabinet_id: 'CAB-001', location: null, num_doors: 4, num_shelves: 2, num_positions_per_shelf: 5 });
    await flush();
    inventories.get('CAB-001')!.resolve([row('other', 'CAB-001', '1', '3:4'), row('picked', 'CAB-001', '2', '3:4')]);
    await flush();
    const picked = screen.getByTestId('position-picked');
    expect(picked).toHaveAttribute('data-highlighted');
    expect(picked.style.width).toBe('calc(72.8% + 8px)');
    expect(screen.getByTestId('position-other')).not.toHaveAttribute('data-highlighted');
    expect(screen.getByText('Seleccionado')).toBeInTheDocument();
    vi.advanceTimersByTime(150);
    expect(scrolled.mock.contexts).toContain(picked);
  });
});

describe('item dialog expiry', () => {
  const controlled: InventoryItem = { ...row('morf', 'CAB-001', '1', '1'), requires_tracking: true };

  // Typed texts whole, as a scanner or a paste brings them; the reason shows beside the field.
  it.each([
    ['31022030', '31-02-2030', 'Esa fecha no existe en el calendario'],
    ['31-12-20', '31-12-20', 'Escriba la fecha como DD-MM-AAAA'],
    ['01012020', '01-01-2020', 'La fecha de vencimiento no puede ser en el pasado'],
    ['31-13-2030', '31-13-2030', 'Día de 1 a 31, mes de 1 a 12 y año de 2000 a 2100'],
  ])('"%s" reads "%s", is refused with its reason and makes no entry', async (typed, shown, reason) => {
    const ui = userEvent.setup();
    const { config, inventories } = setup();
    renderDoor();
    config.resolve({ cabinet_id: 'CAB-001', location: null, num_doors: 4, num_shelves: 1, num_positions_per_shelf: 5 });
    await waitFor(() => expect(inventories.has('CAB-001')).toBe(true));
    inventories.get('CAB-001')!.resolve([controlled]);
    await ui.click(await screen.findByTestId('position-morf'));
    const field = await screen.findByPlaceholderText('Fecha Vencimiento (DD-MM-AAAA)');
    fireEvent.change(field, { target: { value: typed } });
    expect(field).toHaveValue(shown);
    await ui.click(screen.getByRole('button', { name: 'Confirmar y Cargar' }));
    expect(await screen.findByText(reason)).toBeInTheDocument();
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    expect(window.localStorage.getItem('inventory-management-cart')).toBeNull();
  });
});
