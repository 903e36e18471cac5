import { Box, Group, Loader, Text } from '@mantine/core';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { errorText } from '../../ipc/commands';
import type { UserRecord } from '../../ipc/records';
import { useCommand } from '../../ipc/useCommand';
import { useRestrictedDoors } from '../../hooks/cabinetHooks';
import { isDoorRestrictedForUser } from '../../model/cabinet';
import { useCabinet } from '../../providers/CabinetProvider';
import { es } from '../../text/es';
import { SearchField } from '../SearchField';
import { ProductCard } from './ProductCard';
import { buildProductSummaries, columnsForWidth, matchesProduct, type ProductSummary } from './productSummaries';
import '../selectors.css';

export interface ProductSelectorProps {
  onQuantityChange: (product: ProductSummary, quantity: number) => void;
  selectedProducts: ReadonlyArray<{ sku: string; quantity: number }>;
  searchPlaceholder?: string;
  user: UserRecord | null;
}

export const ESTIMATED_ROW_HEIGHT = 340;
export const OVERSCAN_ROWS = 5;
const SCROLL_SETTLE_MS = 150;
const DEFAULT_WIDTH = 800;
const ROW_GAP = 16;

/** Rows [first, last) to draw for a scroll position, from the measured (or estimated) heights. */
export function visibleRowRange(heights: readonly number[], scrollTop: number, viewport: number, overscan: number): [number, number] {
  let offset = 0;
  let first = heights.length;
  let last = heights.length;
  for (let row = 0; row < heights.length; row++) {
    const bottom = offset + heights[row]!;
    if (first === heights.length && bottom > scrollTop) first = row;
    if (offset >= scrollTop + viewport) {
      last = row;
      break;
    }
    offset = bottom;
  }
  return [Math.max(0, first - overscan), Math.min(heights.length, last + overscan)];
}

function VirtualGrid({
  products,
  quantities,
  onQuantityChange,
}: {
  products: ProductSummary[];
  quantities: ReadonlyMap<string, number>;
  onQuantityChange: (product: ProductSummary, quantity: number) => void;
}) {
  const scrollRef = useRef<HTMLDivElement | null>(null);
  const [width, setWidth] = useState(DEFAULT_WIDTH);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewport, setViewport] = useState(ESTIMATED_ROW_HEIGHT * 3);
  const [scrolling, setScrolling] = useState(false);
  const [measured, setMeasured] = useState<ReadonlyMap<number, number>>(() => new Map());
  const rowRefs = useRef(new Map<number, HTMLDivElement>());

  useLayoutEffect(() => {
    const element = scrollRef.current;
    if (!element) return;
    const measure = () => {
      if (element.clientWidth > 0) setWidth(element.clientWidth);
      if (element.clientHeight > 0) setViewport(element.clientHeight);
    };
    measure();
    window.addEventListener('resize', measure);
    return () => window.removeEventListener('resize', measure);
  }, []);

  // Passive listener: the browser never waits for the page to scroll. Cards ignore touches
  // until the scroll has settled, so a swipe does not press a button.
  useEffect(() => {
    const element = scrollRef.current;
    if (!element) return;
    let settle: number | undefined;
    const onScroll = () => {
      setScrollTop(element.scrollTop);
      setScrolling(true);
      window.clearTimeout(settle);
      settle = window.setTimeout(() => setScrolling(false), SCROLL_SETTLE_MS);
    };
    element.addEventListener('scroll', onScroll, { passive: true });
    return () => {
      element.removeEventListener('scroll', onScroll);
      window.clearTimeout(settle);
    };
  }, []);

  const columns = columnsForWidth(width);
  const rows = useMemo(() => {
    const result: ProductSummary[][] = [];
    for (let i = 0; i < products.length; i += columns) result.push(products.slice(i, i + columns));
    return result;
  }, [products, columns]);

  // Measured heights belong to one cut of the list into rows.
  useEffect(() => setMeasured(new Map()), [rows]);

  const heights = useMemo(() => rows.map((_, row) => (measured.get(row) ?? ESTIMATED_ROW_HEIGHT) + ROW_GAP), [rows, measured]);
  const [first, last] = visibleRowRange(heights, scrollTop, viewport, OVERSCAN_ROWS);
  const before = heights.slice(0, first).reduce((sum, h) => sum + h, 0);
  const after = heights.slice(last).reduce((sum, h) => sum + h, 0);

  useLayoutEffect(() => {
    let changed: Map<number, number> | null = null;
    rowRefs.current.forEach((element, row) => {
      const height = element.offsetHeight;
      if (height > 0 && measured.get(row) !== height) {
        changed ??= new Map(measured);
        changed.set(row, height);
      }
    });
    if (changed) setMeasured(changed);
  });

  return (
    <div ref={scrollRef} className="product-grid-scroll" data-testid="product-grid" data-columns={columns}>
      <div style={{ paddingTop: before, paddingBottom: after, pointerEvents: scrolling ? 'none' : undefined }}>
        {rows.slice(first, last).map((row, offset) => {
          const rowIndex = first + offset;
          return (
            <div
              key={rowIndex}
              data-testid="product-row"
              ref={(element) => {
                if (element) rowRefs.current.set(rowIndex, element);
                else rowRefs.current.delete(rowIndex);
              }}
              style={{ display: 'grid', gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))`, gap: ROW_GAP, marginBottom: ROW_GAP }}
            >
              {row.map((product) => (
                <ProductCard
                  key={product.sku}
                  product={product}
                  quantity={quantities.get(product.sku) ?? 0}
                  totalStock={product.total_stock}
                  onQuantityChange={onQuantityChange}
                />
              ))}
            </div>
          );
        })}
      </div>
    </div>
  );
}

/** What the cabinet holds, one card per product, without the doors restricted for the user. */
export function ProductSelector({ onQuantityChange, selectedProducts, searchPlaceholder = es.products.searchPlaceholder, user }: ProductSelectorProps) {
  const call = useCommand();
  const { cabinetId } = useCabinet();
  const { restrictedDoorIds } = useRestrictedDoors();
  const [summaries, setSummaries] = useState<ProductSummary[]>([]);
  const [search, setSearch] = useState('');
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const generation = useRef(0);

  useEffect(() => {
    // A newer load, or the grid going away, abandons this one: its answer is then ignored.
    const mine = ++generation.current;
    setLoading(true);
    setError(null);
    call('get_cabinet_inventory', { cabinetId }).then(
      (rows) => {
        if (mine !== generation.current) return;
        try {
          setSummaries(buildProductSummaries(rows, (door) => isDoorRestrictedForUser(door, restrictedDoorIds, user)));
        } catch (failure) {
          setError(`${es.products.errorPrefix}${errorText(failure)}`);
        }
        setLoading(false);
      },
      (failure: unknown) => {
        if (mine !== generation.current) return;
        console.error('Failed to load inventory:', failure);
        setError(errorText(failure));
        setLoading(false);
      },
    );
    return () => {
      generation.current += 1;
    };
  }, [call, cabinetId, user, restrictedDoorIds]);

  // Cards keep one handler for their lifetime, which always reaches the caller's latest one.
  const latest = useRef(onQuantityChange);
  latest.current = onQuantityChange;
  const stableChange = useCallback((product: ProductSummary, quantity: number) => latest.current(product, quantity), []);

  const quantities = useMemo(() => new Map(selectedProducts.map((entry) => [entry.sku, entry.quantity])), [selectedProducts]);
  const shown = useMemo(() => summaries.filter((product) => matchesProduct(product, search)), [summaries, search]);

  return (
    <Box className="selector-root">
      <SearchField value={search} onChange={setSearch} placeholder={searchPlaceholder} clearLabel={es.products.clearSearch} />
      {loading ? (
        <Group justify="center" p="xl">
          <Loader color="green" />
        </Group>
      ) : error ? (
        <Text c="red" fw={600} ta="center" p="xl">
          {error}
        </Text>
      ) : shown.length === 0 ? (
        <Text c="dimmed" ta="center" p="xl">
          {es.products.none}
        </Text>
      ) : (
        <VirtualGrid products={shown} quantities={quantities} onQuantityChange={stableChange} />
      )}
    </Box>
  );
}
