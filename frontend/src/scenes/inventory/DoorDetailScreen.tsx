import { Badge, Box, Button, Center, Group, Loader, Paper, Popover, Stack, Text } from '@mantine/core';
import { notifications } from '../../components/notices';
import { IconAlertTriangle, IconArrowLeft, IconCheck, IconLockOpen, IconPlus } from '@tabler/icons-react';
import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties } from 'react';
import { useCabinetConfig } from '../../hooks/cabinetHooks';
import { usePressGuard } from '../../hooks/usePressGuard';
import { errorText } from '../../ipc/commands';
import type { InventoryItem } from '../../ipc/records';
import { useCommand } from '../../ipc/useCommand';
import { useInventoryCart } from '../../providers/InventoryCartProvider';
import { HeaderTile } from '../../components/HeaderTile';
import { es } from '../../text/es';
import { FloatingCartButton } from './components/FloatingCartButton';
import { ItemDialog } from './components/ItemDialog';
import { freePositions, placePositions, shelfSlots, stockClass, type PlacedPosition, type StockClass } from './stock';
import './inventory.css';

const t = es.doorDetail;
const GRADIENT = 'linear-gradient(90deg, #7c3aed, #6d28d9)';
const SLOT_WIDTH_PERCENTAGE = 28;
const GAP_SIZE_PX = 8;
const DRAG_THRESHOLD_PX = 5;
const CLICK_RESET_DELAY_MS = 100;
const WALK_STEP_MS = 1500;
const DEMO_DOORS = /^[E-P]$/;
const FOCUS_COLOURS: Record<StockClass, string> = { empty: 'rgb(31, 41, 55)', low: 'rgb(239, 68, 68)' };

export interface DoorDetailScreenProps {
  door: string;
  onBack: () => void;
  onNavigate: (target: string, data?: Record<string, unknown>) => void;
  highlight: { shelf: unknown; position: unknown } | null;
  alertFocus: unknown;
}

const byRangeText = (a: InventoryItem, b: InventoryItem) => a.position_range.localeCompare(b.position_range);

function slotWidth(span: number, highlighted: boolean): string {
  const slots = span >= 2 ? 2 : 1;
  if (highlighted) return `calc(${SLOT_WIDTH_PERCENTAGE * span * 1.3}% + ${(span - 1) * GAP_SIZE_PX}px)`;
  return `calc(${SLOT_WIDTH_PERCENTAGE * slots}% + ${(slots - 1) * GAP_SIZE_PX}px)`;
}

/** A shelf's carousel: dragged sideways by mouse or finger, scrolled by the arrow keys. */
function Carousel({ shelf, wide, children, dragEnded }: { shelf: number; wide: boolean; children: React.ReactNode; dragEnded: React.MutableRefObject<number> }) {
  const ref = useRef<HTMLDivElement | null>(null);
  const press = useRef<{ x: number; left: number; dragging: boolean } | null>(null);
  const [dragging, setDragging] = useState(false);
  return (
    <div
      ref={ref}
      className="door-detail-carousel"
      tabIndex={0}
      role="region"
      aria-label={t.carousel(shelf)}
      data-testid={`carousel-${shelf}`}
      data-wide={wide || undefined}
      data-dragging={dragging || undefined}
      onPointerDown={(event) => {
        press.current = { x: event.clientX, left: ref.current?.scrollLeft ?? 0, dragging: false };
      }}
      onPointerMove={(event) => {
        const start = press.current;
        if (!start || !ref.current) return;
        const moved = event.clientX - start.x;
        if (!start.dragging && Math.abs(moved) > DRAG_THRESHOLD_PX) {
          start.dragging = true;
          setDragging(true);
        }
        if (start.dragging) ref.current.scrollLeft = start.left - moved;
      }}
      onPointerUp={() => {
        if (press.current?.dragging) {
          dragEnded.current = Date.now();
          setDragging(false);
        }
        press.current = null;
      }}
      onPointerCancel={() => {
        press.current = null;
        setDragging(false);
      }}
      onKeyDown={(event) => {
        const el = ref.current;
        if (!el || event.target !== el) return;
        const moves: Record<string, () => void> = {
          ArrowLeft: () => el.scrollBy?.({ left: -200, behavior: 'smooth' }),
          ArrowRight: () => el.scrollBy?.({ left: 200, behavior: 'smooth' }),
          Home: () => el.scrollTo?.({ left: 0, behavior: 'smooth' }),
          End: () => el.scrollTo?.({ left: el.scrollWidth, behavior: 'smooth' }),
        };
        const move = moves[event.key];
        if (move) {
          event.preventDefault();
          move();
        }
      }}
    >
      {children}
    </div>
  );
}

/** One door as it is laid out, where positions are picked into the inventory cart. */
export function DoorDetailScreen({ door, onBack, onNavigate, highlight, alertFocus }: DoorDetailScreenProps) {
  const call = useCommand();
  const guard = usePressGuard();
  const { config, shelfNumbers, positionNumbers } = useCabinetConfig();
  const { cartSize, isInCart } = useInventoryCart();
  const cabinetId = config.cabinet_id;

  const [positions, setPositions] = useState<InventoryItem[]>([]);
  const [loading, setLoading] = useState(true);
  const [opening, setOpening] = useState(false);
  const [chosen, setChosen] = useState<InventoryItem | null>(null);
  const [focused, setFocused] = useState<{ id: string; type: StockClass } | null>(null);
  const [popover, setPopover] = useState<StockClass | null>(null);

  const cards = useRef(new Map<string, HTMLElement>());
  const walkTimers = useRef<number[]>([]);
  const dragEnded = useRef(0);
  const requestRef = useRef(0);

  // Loads once with the default cabinet id and again with the configured one: only the latest
  // request may set the positions.
  useEffect(() => {
    const request = ++requestRef.current;
    const current = () => request === requestRef.current;
    const ofDoor = (items: InventoryItem[]) => items.filter((item) => item.door === door);
    setLoading(true);
    (async () => {
      let own: InventoryItem[] = [];
      try {
        own = ofDoor(await call('get_cabinet_inventory', { cabinetId }));
      } catch (error) {
        console.error('Failed to load the door inventory:', error);
        if (current()) notifications.show({ title: t.errorTitle, message: t.loadFailed, color: 'red' });
      }
      // Made-up positions go only into a development cabinet, never into a real one.
      if (current() && own.length === 0 && DEMO_DOORS.test(door) && (await call('is_dev_mode').catch(() => false)) === true && current()) {
        const notice = notifications.show({ title: t.demoLoadingTitle, message: t.demoLoading(door), loading: true, autoClose: false });
        try {
          await call('load_demo_inventory_doors_efgh');
          own = ofDoor(await call('get_cabinet_inventory', { cabinetId }));
          notifications.hide(notice);
          notifications.show({ title: t.demoLoadedTitle, message: t.demoLoaded, color: 'green' });
        } catch (error) {
          console.error('Failed to load the demo inventory:', error);
          notifications.hide(notice);
          notifications.show({ title: t.errorTitle, message: t.demoFailed(door), color: 'red' });
          own = [];
        }
      }
      if (!current()) return;
      setPositions(own);
      setLoading(false);
    })();
  }, [call, cabinetId, door]);

  const shelves = useMemo(
    () =>
      shelfNumbers.map((shelf) => {
        const items = positions.filter((item) => Number(item.shelf) === shelf);
        const placed = placePositions(items);
        return {
          shelf,
          items,
          placed,
          slots: shelfSlots(placed, positionNumbers),
          free: freePositions(placed, positionNumbers.length),
          empty: items.filter((item) => stockClass(item.stock) === 'empty').sort(byRangeText),
          low: items.filter((item) => stockClass(item.stock) === 'low').sort(byRangeText),
        };
      }),
    [positions, shelfNumbers, positionNumbers],
  );

  const stopWalk = useCallback(() => {
    walkTimers.current.forEach((timer) => window.clearTimeout(timer));
    walkTimers.current = [];
  }, []);
  useEffect(() => stopWalk, [stopWalk]);

  const walk = useCallback(
    (items: InventoryItem[], type: StockClass) => {
      stopWalk();
      items.forEach((item, i) => {
        walkTimers.current.push(
          window.setTimeout(() => {
            setFocused({ id: item.id, type });
            cards.current.get(item.id)?.scrollIntoView?.({ block: 'center', inline: 'center', behavior: 'smooth' });
          }, i * WALK_STEP_MS),
        );
      });
      walkTimers.current.push(window.setTimeout(() => setFocused(null), items.length * WALK_STEP_MS));
    },
    [stopWalk],
  );

  // After loading: the entry's alert walk over the whole door, and the highlighted card in view.
  const started = useRef(false);
  useEffect(() => {
    if (loading || started.current) return;
    started.current = true;
    if (alertFocus === 'empty' || alertFocus === 'low') {
      const items = shelves.flatMap((s) => (alertFocus === 'empty' ? s.empty : s.low));
      if (items.length > 0) walk(items, alertFocus);
    }
    if (highlight) {
      const target = positions.find((item) => item.shelf === String(highlight.shelf) && item.position_range === String(highlight.position));
      if (target) window.setTimeout(() => cards.current.get(target.id)?.scrollIntoView?.({ block: 'center', inline: 'center', behavior: 'smooth' }), 100);
    }
  }, [loading, alertFocus, highlight, shelves, positions, walk]);

  const openDoor = () =>
    guard(async () => {
      setOpening(true);
      try {
        const answer = await call('open_doors', { doorIds: [door] });
        if (answer.failed === 0 && answer.successful > 0) notifications.show({ title: t.successTitle, message: t.opened(door), color: 'green' });
        else {
          const failed = answer.results.find((result) => !result.success);
          notifications.show({ title: t.errorTitle, message: t.notOpened(door, failed?.error || t.unknownError), color: 'red' });
        }
      } catch (error) {
        notifications.show({ title: t.errorTitle, message: t.openFailed(errorText(error)), color: 'red' });
      }
      setOpening(false);
    }, 'open');

  const tap = (item: InventoryItem) => {
    if (Date.now() - dragEnded.current < CLICK_RESET_DELAY_MS) return;
    setChosen(item);
  };

  const troubled = shelves.filter((s) => s.empty.length + s.low.length > 0);
  const emptyTotal = shelves.reduce((n, s) => n + s.empty.length, 0);
  const lowTotal = shelves.reduce((n, s) => n + s.low.length, 0);

  const chip = (type: StockClass, count: number) => {
    const rows = shelves.filter((s) => s[type].length > 0);
    return (
      <Popover key={type} opened={popover === type} onChange={(open) => setPopover(open ? type : null)} withArrow shadow="md" width={260}>
        <Popover.Target>
          <Button size="lg" radius="xl" color={type === 'empty' ? 'gray' : 'red'} variant="light" onClick={() => setPopover(popover === type ? null : type)}>
            {type === 'empty' ? t.emptyChip(count) : t.lowChip(count)}
          </Button>
        </Popover.Target>
        <Popover.Dropdown>
          <Text fw={700} mb="xs">
            {type === 'empty' ? t.emptyPopover : t.lowPopover}
          </Text>
          <Stack gap={4}>
            {rows.map((s) => (
              <Button
                key={s.shelf}
                size="lg"
                variant="subtle"
                justify="space-between"
                rightSection={<Text fz="sm">{type === 'empty' ? t.emptyCount(s.empty.length) : t.lowCount(s.low.length)}</Text>}
                onClick={() => {
                  setPopover(null);
                  walk(s[type], type);
                }}
              >
                {t.shelf(s.shelf)}
              </Button>
            ))}
          </Stack>
        </Popover.Dropdown>
      </Popover>
    );
  };

  const card = (placed: PlacedPosition) => {
    const { item, first, last, span } = placed;
    const inCart = isInCart(item.id);
    const cls = stockClass(item.stock);
    const highlighted = highlight !== null && item.shelf === String(highlight.shelf) && item.position_range === String(highlight.position);
    const focus = focused?.id === item.id ? focused : null;
    let border = '#e5e7eb';
    let background = 'white';
    if (highlighted) [border, background] = ['#3b82f6', '#eff6ff'];
    else if (inCart) [border, background] = ['#3b82f6', '#dbeafe'];
    else if (cls === 'empty') [border, background] = ['#4b5563', '#f9fafb'];
    else if (cls === 'low') [border, background] = ['#ef4444', '#fff5f5'];
    const stockColours = cls === 'empty' ? ['white', '#1f2937'] : cls === 'low' ? ['white', '#ef4444'] : ['#059669', '#ecfdf5'];
    const style: CSSProperties & Record<string, string> = {
      width: slotWidth(span, highlighted),
      borderColor: focus ? FOCUS_COLOURS[focus.type] : border,
      background,
      '--focus-colour': focus ? FOCUS_COLOURS[focus.type] : 'transparent',
    };
    return (
      <div
        key={item.id}
        ref={(element) => {
          if (element) cards.current.set(item.id, element);
          else cards.current.delete(item.id);
        }}
        className="door-detail-slot"
        role="button"
        tabIndex={0}
        data-position
        data-testid={`position-${item.id}`}
        data-highlighted={highlighted || undefined}
        data-focused={focus ? focus.type : undefined}
        aria-label={t.cardLabel(item.product_name, item.stock, item.position_range, inCart)}
        style={style}
        onClick={() => tap(item)}
        onKeyDown={(event) => {
          if (event.key === 'Enter' || event.key === ' ') {
            event.preventDefault();
            tap(item);
          }
        }}
      >
        {highlighted && (
          <Badge color="blue" pos="absolute" top={-12} left={12}>
            {t.selected}
          </Badge>
        )}
        <Group gap={6}>
          <Badge color="violet" size="lg">
            {span > 1 ? `P${first}:P${last}` : `P${first}`}
          </Badge>
          {span > 1 && (
            <Badge color="orange" size="lg">
              {t.span(span)}
            </Badge>
          )}
          {inCart && (
            <Badge color="blue" size="lg" leftSection={<IconCheck size={14} />}>
              {t.inCart}
            </Badge>
          )}
        </Group>
        <Text fw={700} fz="lg" lineClamp={3}>
          {item.product_name}
        </Text>
        <Box p="sm" style={{ borderRadius: 12, background: stockColours[1], color: stockColours[0] }}>
          <Text fz="xs">{t.available}</Text>
          <Text fw={800} fz="1.8rem" data-testid="slot-stock">
            {item.stock}
          </Text>
        </Box>
        <Text ff="monospace" fz="sm" c="dimmed">
          {item.sku}
        </Text>
        <Box mt="auto" p={10} ta="center" style={{ borderRadius: 10, background: '#7c3aed', color: 'white', fontWeight: 700 }}>
          {inCart ? t.edit : t.add}
        </Box>
      </div>
    );
  };

  return (
    <Box className="inventory-screen">
      <Box className="inventory-header" style={{ background: GRADIENT }}>
        <Group justify="space-between" wrap="nowrap">
          <Group gap="md" wrap="nowrap">
            <HeaderTile label={t.back} onPress={onBack}>
              <IconArrowLeft size={30} />
            </HeaderTile>
            <Text component="h1" fw={700} fz={26} m={0}>
              {t.title(door)}
            </Text>
          </Group>
          <Button size="lg" color="#16a34a" leftSection={<IconLockOpen size={22} />} loading={opening} onClick={() => void openDoor()}>
            {t.open}
          </Button>
        </Group>
      </Box>
      {loading ? (
        <Center h="70vh">
          <Loader size="xl" color="violet" />
        </Center>
      ) : (
        <Stack gap="md" p="md" pb={120}>
          {troubled.length > 0 && (
            <Paper withBorder radius="lg" p="md" data-testid="alerts-bar">
              <Group justify="space-between" wrap="nowrap">
                <Group gap="sm" wrap="nowrap">
                  <Box w={44} h={44} bg="orange.5" style={{ borderRadius: 22, display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
                    <IconAlertTriangle color="white" size={24} />
                  </Box>
                  <Stack gap={0}>
                    <Text fw={700}>{t.alerts}</Text>
                    <Text c="dimmed" fz="sm">
                      {t.shelvesWithProblems(troubled.length)}
                    </Text>
                  </Stack>
                </Group>
                <Group gap="xs">
                  {emptyTotal > 0 && chip('empty', emptyTotal)}
                  {lowTotal > 0 && chip('low', lowTotal)}
                </Group>
              </Group>
            </Paper>
          )}
          {shelves.map((s) => {
            const classed = s.empty.length + s.low.length > 0;
            return (
              <Paper key={s.shelf} withBorder radius="lg" p="md" data-testid={`shelf-${s.shelf}`}>
                <Group justify="space-between" wrap="nowrap">
                  <Group gap="sm" wrap="nowrap">
                    <Box
                      w={60}
                      h={60}
                      bg={classed ? '#ef4444' : '#7c3aed'}
                      style={{ borderRadius: 14, display: 'flex', alignItems: 'center', justifyContent: 'center' }}
                    >
                      <Text c="white" fw={800} fz="1.6rem">
                        {s.shelf}
                      </Text>
                    </Box>
                    <Stack gap={0}>
                      <Text fw={700}>{t.shelf(s.shelf)}</Text>
                      <Text c="dimmed" fz="sm" data-testid="free-positions">
                        {t.free(s.free)}
                      </Text>
                    </Stack>
                  </Group>
                  <Group gap="xs">
                    {s.empty.length > 0 && (
                      <Button size="lg" radius="xl" color="gray" variant="light" onClick={() => walk(s.empty, 'empty')}>
                        {t.emptyCount(s.empty.length)}
                      </Button>
                    )}
                    {s.low.length > 0 && (
                      <Button size="lg" radius="xl" color="red" variant="light" className="door-detail-breathe" style={{ animationDelay: '0.3s' }} onClick={() => walk(s.low, 'low')}>
                        {t.lowCount(s.low.length)}
                      </Button>
                    )}
                  </Group>
                </Group>
                <Carousel shelf={s.shelf} wide={positionNumbers.length >= 8} dragEnded={dragEnded}>
                  {s.slots.map((slot) => {
                    if (slot.kind === 'covered') return null;
                    if (slot.kind === 'position') return card(slot.placed);
                    return (
                      <div key={`empty-${slot.number}`} className="door-detail-slot" data-empty style={{ width: slotWidth(1, false) }} data-testid={`empty-slot-${s.shelf}-${slot.number}`}>
                        <IconPlus size={36} />
                        <Text fw={700}>{t.emptySlot(slot.number)}</Text>
                        <Text fz="sm">{t.emptySlotNote}</Text>
                      </div>
                    );
                  })}
                </Carousel>
              </Paper>
            );
          })}
        </Stack>
      )}
      {cartSize > 0 && (
<FloatingCartButton label={t.viewCart(cartSize)} onPress={() => onNavigate(`inventory-management-cart:${door}`)} />
      )}
      {chosen && <ItemDialog key={chosen.id} item={chosen} onClose={() => setChosen(null)} />}
    </Box>
  );
}
