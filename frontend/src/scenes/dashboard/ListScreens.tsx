import { Badge, Box, Center, Chip, CloseButton, Group, Loader, Stack, Text, UnstyledButton } from '@mantine/core';
import { IconCamera, IconChevronRight, IconTrendingUp, IconZzz } from '@tabler/icons-react';
import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { KindIcon } from '../../components/KindIcon';
import { KeyboardInput } from '../../components/keyboard/KeyboardInput';
import { RecordingThumbnailByName } from '../../components/video/RecordingThumbnail';
import type { NavigationData } from '../../app/drillDown';
import type { InventoryItem, RecentTransaction, TopProduct } from '../../ipc/records';
import { useCommand } from '../../ipc/useCommand';
import { eventKind } from '../../model/presentation';
import { es } from '../../text/es';
import { formatCount } from '../../text/numbers';
import { relativeTime } from './derive';
import { CATEGORY_LOOK, categoryItems, doorsOffered, shelvesOffered, shownPositions, staleItems, type HealthFilter } from './drillFilters';
import { DrillHeader, TransactionRow, nowSeconds } from './parts';

const d = es.drillDown;
const CHIP = { size: 'lg' as const, styles: { label: { minHeight: 48, fontSize: 16 } } };

function Page({ header, children }: { header: ReactNode; children: ReactNode }) {
  return (
    <Stack gap={0} h="100vh" bg="#f1f5f9">
      {header}
      <Box p="lg" style={{ flex: 1, overflowY: 'auto' }}>
        <Stack gap="sm" maw={760} mx="auto">
          {children}
        </Stack>
      </Box>
    </Stack>
  );
}

function Empty({ children }: { children: ReactNode }) {
  return (
    <Text ta="center" c="dimmed" fz="lg" py="xl">
      {children}
    </Text>
  );
}

const ROW = { background: 'white', borderRadius: 14, padding: '12px 16px', boxShadow: 'var(--mantine-shadow-xs)' };

export function AllTransactionsScreen({ transactions, onBack, onTransactionClick }: { transactions: RecentTransaction[]; onBack: () => void; onTransactionClick: (t: unknown) => void }) {
  const now = nowSeconds();
  return (
    <Page header={<DrillHeader title={d.allTransactions(formatCount(transactions.length))} background="linear-gradient(135deg, #475569, #334155)" onBack={onBack} />}>
      {transactions.length === 0 && <Empty>{d.noTransactions}</Empty>}
      {transactions.map((transaction, index) => (
        <Box key={transaction.id ?? index} style={ROW}>
          <TransactionRow transaction={transaction} now={now} onOpen={() => onTransactionClick(transaction)} />
        </Box>
      ))}
    </Page>
  );
}

export function VideoSessionsScreen({ transactions, onBack, onTransactionClick }: { transactions: RecentTransaction[]; onBack: () => void; onTransactionClick: (t: unknown) => void }) {
  const now = nowSeconds();
  return (
    <Page header={<DrillHeader title={d.videoSessions(formatCount(transactions.length))} background="linear-gradient(135deg, #1e293b, #334155)" onBack={onBack} />}>
      {transactions.length === 0 && (
        <Stack align="center" py="xl">
          <IconCamera size={56} color="#94a3b8" />
          <Text c="dimmed" fz="lg">
            {d.noRecordings}
          </Text>
        </Stack>
      )}
      {transactions.map((transaction, index) => {
        const kind = eventKind(transaction.event_type);
        return (
          <UnstyledButton key={transaction.id ?? index} data-testid="session-row" onClick={() => onTransactionClick(transaction)} style={{ ...ROW, display: 'flex', alignItems: 'center', gap: 14 }}>
            <RecordingThumbnailByName filename={transaction.video_filename} width={80} height={64} radius={8} />
            <Center w={36} h={36} style={{ borderRadius: 18, background: kind.gradient(135), flexShrink: 0 }}>
              <KindIcon icon={kind.icon} size={18} />
            </Center>
            <Stack gap={0} style={{ flex: 1, minWidth: 0 }}>
              <Text fw={700}>{kind.label}</Text>
              <Text fz="sm" c="dimmed">
                {[transaction.user_id, relativeTime(transaction.timestamp, now)].join(' • ')}
              </Text>
              {transaction.items && <Text truncate>{transaction.items}</Text>}
            </Stack>
          </UnstyledButton>
        );
      })}
    </Page>
  );
}

function InventoryRow({ item, badge, onClick }: { item: InventoryItem; badge: ReactNode; onClick?: () => void }) {
  const body = (
    <>
      <Stack gap={0} style={{ flex: 1, minWidth: 0 }}>
        <Text fw={700} truncate>
          {item.product_name}
        </Text>
        <Text fz="sm" c="dimmed">
          {d.location(item.door, item.shelf, item.position_range)}
        </Text>
      </Stack>
      {badge}
    </>
  );
  if (!onClick) return <Group data-testid="inventory-row" wrap="nowrap" style={ROW}>{body}</Group>;
  return (
    <UnstyledButton data-testid="inventory-row" onClick={onClick} style={{ ...ROW, display: 'flex', alignItems: 'center', gap: 12 }}>
      {body}
      <IconChevronRight color="#94a3b8" />
    </UnstyledButton>
  );
}

export function FilteredInventoryScreen({ filter, inventory, onBack, onNavigate }: { filter: HealthFilter; inventory: InventoryItem[]; onBack: () => void; onNavigate: (target: string, data?: NavigationData) => void }) {
  const [search, setSearch] = useState('');
  const [door, setDoor] = useState<string | null>(null);
  const [shelf, setShelf] = useState<string | null>(null);
  const look = CATEGORY_LOOK[filter];
  const items = useMemo(() => categoryItems(inventory, filter), [inventory, filter]);
  const doors = useMemo(() => doorsOffered(items), [items]);
  const shelves = useMemo(() => shelvesOffered(items, door), [items, door]);
  const rows = shownPositions(items, search, door, shelf);
  const shownShelf = shelf !== null && shelves.includes(shelf) ? shelf : null;

  return (
    <Page header={<DrillHeader title={`${d.categories[filter]} (${formatCount(rows.length)})`} background={look.color} onBack={onBack} />}>
      <KeyboardInput
        size="xl"
        placeholder={d.search}
        value={search}
        onChange={(e) => setSearch(e.currentTarget.value)}
        rightSection={search ? <CloseButton size={44} aria-label={d.clearSearch} onClick={() => setSearch('')} /> : null}
        rightSectionWidth={56}
      />
      {doors.length >= 2 && (
        <Group gap="xs" data-testid="door-chips">
          <Chip {...CHIP} checked={door === null} onChange={() => { setDoor(null); setShelf(null); }}>
            {d.all}
          </Chip>
          {doors.map((value) => (
            <Chip key={value} {...CHIP} checked={door === value} onChange={() => { setDoor((current) => (current === value ? null : value)); setShelf(null); }}>
              {d.door(value)}
            </Chip>
          ))}
        </Group>
      )}
      {shelves.length >= 2 && (
        <Group gap="xs" data-testid="shelf-chips">
          <Chip {...CHIP} checked={shownShelf === null} onChange={() => setShelf(null)}>
            {d.all}
          </Chip>
          {shelves.map((value) => (
            <Chip key={value} {...CHIP} checked={shownShelf === value} onChange={() => setShelf((current) => (current === value ? null : value))}>
              {d.shelf(value)}
            </Chip>
          ))}
        </Group>
      )}
      {rows.length === 0 && <Empty>{d.noPositions}</Empty>}
      {rows.map((item) => (
        <InventoryRow
          key={item.id}
          item={item}
          badge={<Badge size="xl" tt="none" style={{ background: look.badge, color: look.text }}>{formatCount(item.stock)}</Badge>}
          onClick={() => onNavigate(`door-detail-${item.door}`, { highlightShelf: item.shelf, highlightPosition: item.position_range })}
        />
      ))}
    </Page>
  );
}

export function StaleInventoryScreen({ inventory, onBack }: { inventory: InventoryItem[]; onBack: () => void }) {
  const rows = staleItems(inventory, nowSeconds());
  return (
    <Page header={<DrillHeader title={d.stale(formatCount(rows.length))} background="linear-gradient(135deg, #f59e0b, #d97706)" onBack={onBack} />}>
      {rows.length === 0 && <Empty>{d.allActive}</Empty>}
      {rows.map(({ item, days }) => (
        <InventoryRow
          key={item.id}
          item={item}
          badge={
            <Group gap="sm" wrap="nowrap">
              <Badge size="xl" color="orange" tt="none">{d.idleDays(formatCount(days))}</Badge>
              <Center w={40} h={40} style={{ borderRadius: 10, background: 'linear-gradient(135deg, #f59e0b, #d97706)' }}>
                <IconZzz size={22} color="white" />
              </Center>
            </Group>
          }
        />
      ))}
    </Page>
  );
}

export const TOP_LIMIT = 5;

export function TopDispensedScreen({ transactions, onBack, onNavigate }: { transactions: RecentTransaction[]; onBack: () => void; onNavigate: (target: string, data?: NavigationData) => void }) {
  const call = useCommand();
  const [products, setProducts] = useState<TopProduct[] | null>(null);
  useEffect(() => {
    let live = true;
    call('get_top_dispensed', { limit: TOP_LIMIT }).then(
      (answer) => live && setProducts(Array.isArray(answer) ? answer : []),
      (error: unknown) => {
        console.error('Failed to load top dispensed:', error);
        if (live) setProducts([]);
      },
    );
    return () => {
      live = false;
    };
  }, [call]);

  return (
    <Page header={<DrillHeader title={d.topTitle} background="linear-gradient(135deg, #10b981, #059669)" onBack={onBack} />}>
      {products === null && (
        <Center py="xl">
          <Loader color="green" />
        </Center>
      )}
      {products !== null && products.length === 0 && <Empty>{d.noTop}</Empty>}
      {products?.map((product, index) => (
        <UnstyledButton key={`${product.sku}-${index}`} data-testid="top-row" onClick={() => onNavigate('activity-filtered', { transactions, product: product.product_name })} style={{ ...ROW, display: 'flex', alignItems: 'center', gap: 14 }}>
          <Center w={44} h={44} style={{ borderRadius: 22, background: index === 0 ? 'linear-gradient(135deg, #10b981, #059669)' : '#e2e8f0', flexShrink: 0 }}>
            {index === 0 ? <IconTrendingUp size={24} color="white" /> : <Text fw={700}>{index + 1}</Text>}
          </Center>
          <Stack gap={0} style={{ flex: 1, minWidth: 0 }}>
            <Text fw={700} truncate>
              {product.product_name}
            </Text>
            <Text fz="sm" c="dimmed">
              {product.sku}
            </Text>
          </Stack>
          <Badge size="xl" color="green" tt="none">
            {formatCount(product.total_quantity)}
          </Badge>
          <IconChevronRight color="#94a3b8" />
        </UnstyledButton>
      ))}
    </Page>
  );
}
