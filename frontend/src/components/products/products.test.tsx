import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { InventoryItem, UserRecord } from '../../ipc/records';
import { CabinetProvider } from '../../providers/CabinetProvider';
import { flush, installFakeBackend, type FakeBackend } from '../../testing/fakeTransport';
import { renderScreen } from '../../testing/render';
import { ProductCard } from './ProductCard';
import { ProductSelector, visibleRowRange } from './ProductSelector';
import { buildProductSummaries, columnsForWidth } from './productSummaries';

function row(id: string | undefined, sku: string, door: string, stock: number, extra: Partial<InventoryItem> = {}): InventoryItem {
  return {
    id: id as string,
    cabinet_id: 'CAB-001',
    sku,
    door,
    shelf: '1',
    position_range: '1',
    stock,
    product_name: `Producto ${sku}`,
    requires_tracking: false,
    ...extra,
  };
}

const summary = (rows: unknown, restricted: string[] = []) =>
  buildProductSummaries(rows, (door) => restricted.includes(door)).map((s) => [s.sku, s.inventory_id, s.total_stock, s.stock_at_selected_location]);

describe('product summaries', () => {
  it.each([
    ['the location with the most stock', [row('a1', 'S1', 'A', 3), row('a2', 'S1', 'B', 7)], [], [['S1', 'a2', 10, 7]]],
    ['the earliest location on a tie', [row('b1', 'S1', 'A', 5), row('b2', 'S1', 'B', 5)], [], [['S1', 'b1', 10, 5]]],
    ['restricted rows dropped before choosing', [row('c1', 'S1', 'A', 9), row('c2', 'S1', 'B', 2)], ['A'], [['S1', 'c2', 2, 2]]],
    ['a SKU only behind a restricted door not shown', [row('d1', 'S1', 'A', 9), row('d2', 'S2', 'B', 1)], ['A'], [['S2', 'd2', 1, 1]]],
    ['rows without id skipped, first-appearance order kept', [row('e1', 'S2', 'A', 1), row(undefined, 'S1', 'A', 50), row('e3', 'S1', 'B', 4)], [], [['S2', 'e1', 1, 1], ['S1', 'e3', 4, 4]]],
  ])('%s', (_, rows, restricted, expected) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(summary(rows, restricted)).toEqual(expected);
  });

  it('rejects an answer that is not a list', () => {
    expect(() => summary({ rows: [] })).toThrow('Invalid response: expected an array of inventory items');
  });

  it.each([
    [499, 1],
    [500, 2],
    [1000, 2],
    [1199, 2],
    [1300, 3],
  ])('a grid %i px wide has %i columns', (width, columns) => {
    expect(columnsForWidth(width)).toBe(columns);
  });

  it.each([
    ['at the top', 0, [0, 8]],
    ['in the middle', 3400, [5, 18]],
    ['at the end', 33000, [92, 100]],
  ])('draws only the rows near the view %s', (_, scrollTop, range) => {
    expect(visibleRowRange(Array(100).fill(340), scrollTop, 1000, 5)).toEqual(range);
  });
});

async function grid(fake: FakeBackend, user: UserRecord | null = null, onQuantityChange = vi.fn(), selected: { sku: string; quantity: number }[] = []) {
  fake.respond('get_active_cabinet_id', 'CAB-001').respond('get_cabinet_config', { restricted_door_ids: ['A'] });
  const view = renderScreen(
    <CabinetProvider>
      <ProductSelector onQuantityChange={onQuantityChange} selectedProducts={selected} user={user} />
    </CabinetProvider>,
  );
  await flush();
  return { view, onQuantityChange };
}

describe('ProductSelector', () => {
  it('hides restricted doors for a user without access, shows the stock colours and disables "Añadir" at 0', async () => {
    const fake = installFakeBackend();
    fake.respond('get_cabinet_inventory', [row('r1', 'S1', 'A', 40), row('r2', 'S2', 'B', 0), row('r3', 'S3', 'C', 4, { requires_tracking: true })]);
    const { onQuantityChange } = await grid(fake, { _id: '1', name: 'Ana' });
    // The restricted doors come in their own answer, which may follow the inventory's.
    await waitFor(() => expect(screen.getAllByTestId('product-card').map((card) => card.getAttribute('data-sku'))).toEqual(['S2', 'S3']));
    expect(screen.getByText('CONTROLADO')).toBeInTheDocument();
    const [add0, add4] = screen.getAllByRole('button', { name: 'Añadir' });
    expect(add0).toBeDisabled();
    fireEvent.click(add4!);
    await waitFor(() => expect(onQuantityChange.mock.calls.map(([p, q]) => [p.inventory_id, q])).toEqual([['r3', 1]]));
    expect(fake.callsOf('get_cabinet_inventory').at(-1)!.args).toEqual({ cabinetId: 'CAB-001' });
  });

  it.each([
    ['a rejection', (fake: FakeBackend) => fake.reject('get_cabinet_inventory', 'Failed to query inventory: disk I/O error'), 'Failed to query inventory: disk I/O error'],
    ['an answer that is not a list', (fake: FakeBackend) => fake.respond('get_cabinet_inventory', {} as never), 'Error: Invalid response: expected an array of inventory items'],
    ['no rows', (fake: FakeBackend) => fake.respond('get_cabinet_inventory', []), 'No se encontraron productos'],
  ])('shows %s as text instead of the grid', async (_, answer, text) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const fake = installFakeBackend();
    answer(fake);
    await grid(fake);
    await waitFor(() => expect(screen.getByText(text)).toBeInTheDocument());
    expect(screen.queryByTestId('product-grid')).toBeNull();
  });

  it('an abandoned load does not win over the newer one', async () => {
    const fake = installFakeBackend();
    fake.respond('get_active_cabinet_id', 'CAB-001').respond('get_cabinet_config', { restricted_door_ids: [] });
    await flush();
    let releaseFirst: (rows: InventoryItem[]) => void = () => {};
    fake.respond('get_cabinet_inventory', () => new Promise<InventoryItem[]>((resolve) => (releaseFirst = resolve)));
    const ui = (user: UserRecord) => (
      <CabinetProvider>
        <ProductSelector onQuantityChange={vi.fn()} selectedProducts={[]} user={user} />
      </CabinetProvider>
    );
    const view = renderScreen(ui({ _id: '1' }));
    await flush();
    const abandoned = releaseFirst;
    fake.respond('get_cabinet_inventory', [row('n1', 'NEW', 'B', 3)]);
    view.rerender(ui({ _id: '2' }));
    await flush();
    await act(async () => abandoned([row('o1', 'OLD', 'B', 3)]));
    await waitFor(() => expect(screen.getAllByTestId('product-card').map((c) => c.getAttribute('data-sku'))).toEqual(['NEW']));
  });

  it('a card redraws only for its SKU, quantity or total stock', () => {
    installFakeBackend();
    const product = buildProductSummaries([row('p1', 'S1', 'B', 5)], () => false)[0]!;
    const onChange = vi.fn();
    const view = renderScreen(<ProductCard product={product} quantity={2} totalStock={5} onQuantityChange={onChange} />);
    view.rerender(<ProductCard product={{ ...product, name: 'Renamed' }} quantity={2} totalStock={5} onQuantityChange={vi.fn()} />);
    expect(screen.queryByText('Renamed')).toBeNull();
    view.rerender(<ProductCard product={{ ...product, name: 'Renamed' }} quantity={3} totalStock={5} onQuantityChange={onChange} />);
    expect(screen.getByText('Renamed')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Añadir una unidad de Renamed' }));
    fireEvent.click(screen.getByRole('button', { name: 'Quitar una unidad de Renamed' }));
    expect(onChange.mock.calls.map(([, q]) => q)).toEqual([4, 2]);
  });
});
