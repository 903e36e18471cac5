import { ActionIcon, Badge, Box, Button, Chip, Collapse, Group, ScrollArea, Stack, Text } from '@mantine/core';
import { IconChevronDown, IconChevronUp } from '@tabler/icons-react';
import { useMemo, useState } from 'react';
import { TimelineEntry } from '../../components/timeline/TimelineEntry';
import type { RecentTransaction } from '../../ipc/records';
import { es } from '../../text/es';
import { formatCount } from '../../text/numbers';
import { hourLabel } from './derive';
import { filterByProducts, filterByTimeAndUser, productNames, usersOffered, type TimeFilter } from './drillFilters';
import { DrillHeader } from './parts';

const d = es.drillDown;
const CHIP = { size: 'lg' as const, styles: { label: { minHeight: 48, fontSize: 16 } } };

function toggle<T>(set: ReadonlySet<T>, value: T): Set<T> {
  const next = new Set(set);
  if (next.has(value)) next.delete(value);
  else next.add(value);
  return next;
}

export interface ActivityFilteredProps {
  transactions: RecentTransaction[];
  hour?: number | null;
  userId?: string | null;
  product?: string | null;
  onBack: () => void;
  onTransactionClick: (transaction: unknown) => void;
}

export function ActivityFilteredScreen({ transactions, hour, userId, product, onBack, onTransactionClick }: ActivityFilteredProps) {
  const hasHour = typeof hour === 'number';
  const [times, setTimes] = useState<Set<TimeFilter>>(() => new Set(hasHour ? [hour] : []));
  const [users, setUsers] = useState<Set<string>>(() => new Set(userId ? [userId] : []));
  const [products, setProducts] = useState<Set<string>>(() => new Set(product ? [product] : []));
  const [productsOpen, setProductsOpen] = useState(!!product);

  const offeredUsers = useMemo(() => usersOffered(transactions), [transactions]);
  const first = useMemo(() => filterByTimeAndUser(transactions, times, users), [transactions, times, users]);
  const offeredProducts = useMemo(() => productNames(first), [first]);
  const shown = useMemo(() => filterByProducts(first, products), [first, products]);

  const timeChips: Array<{ value: TimeFilter; label: string }> = [
    ...(hasHour ? [{ value: hour as TimeFilter, label: hourLabel(hour) }] : []),
    { value: 'morning', label: d.morning },
    { value: 'afternoon', label: d.afternoon },
    { value: 'night', label: d.night },
  ];

  return (
    <Stack gap={0} h="100vh" bg="#f1f5f9">
      <DrillHeader title={d.activityTitle} background="linear-gradient(135deg, #475569, #334155)" onBack={onBack} />
      <Box p="lg" style={{ flex: 1, overflowY: 'auto' }}>
        <Stack gap="md" maw={700} mx="auto">
          <Stack gap="sm" bg="white" p="md" style={{ borderRadius: 16 }}>
            <Group gap="xs">
              {timeChips.map((chip) => (
                <Chip key={String(chip.value)} {...CHIP} checked={times.has(chip.value)} onChange={() => setTimes((s) => toggle(s, chip.value))}>
                  {chip.label}
                </Chip>
              ))}
            </Group>
            {offeredUsers.length >= 2 && (
              <Group gap="xs">
                {offeredUsers.map((id) => (
                  <Chip key={id} {...CHIP} checked={users.has(id)} onChange={() => setUsers((s) => toggle(s, id))}>
                    {id}
                  </Chip>
                ))}
                {users.size > 0 && (
                  <Button variant="subtle" size="lg" h={48} onClick={() => setUsers(new Set())}>
                    {d.clear}
                  </Button>
                )}
              </Group>
            )}
            {offeredProducts.length > 0 && (
              <Stack gap="xs">
                <Group justify="space-between">
                  <Group gap="xs">
                    <Text fw={700}>{d.products}</Text>
                    <Badge tt="none">{formatCount(products.size)}</Badge>
                  </Group>
                  <ActionIcon size={48} variant="light" aria-label={d.toggleProducts} onClick={() => setProductsOpen((o) => !o)}>
                    {productsOpen ? <IconChevronUp /> : <IconChevronDown />}
                  </ActionIcon>
                </Group>
                <Collapse in={productsOpen}>
                  <ScrollArea.Autosize mah={220}>
                    <Group gap="xs">
                      {offeredProducts.map((name) => (
                        <Chip key={name} {...CHIP} checked={products.has(name)} onChange={() => setProducts((s) => toggle(s, name))}>
                          {name}
                        </Chip>
                      ))}
                    </Group>
                  </ScrollArea.Autosize>
                  {products.size > 0 && (
                    <Button variant="subtle" size="lg" h={48} onClick={() => setProducts(new Set())}>
                      {d.clearSelection}
                    </Button>
                  )}
                </Collapse>
              </Stack>
            )}
          </Stack>
          <Text fw={600} data-testid="result-count">
            {d.results(formatCount(shown.length), shown.length === 1)}
          </Text>
          {shown.length === 0 ? (
            <Stack align="center" py="xl" gap={4}>
              <Text fw={700} fz="xl">
                {d.noResults}
              </Text>
              <Text c="dimmed">{d.tryOther}</Text>
            </Stack>
          ) : (
            <Box style={{ position: 'relative', maxWidth: 600 }}>
              <Box style={{ position: 'absolute', left: 23, top: 0, bottom: 0, width: 2, background: '#cbd5e1' }} />
              <Stack gap="md">
                {shown.map((transaction, index) => (
                  <TimelineEntry
                    key={transaction.id ?? index}
                    transaction={transaction}
                    showUser
                    onOpen={() => onTransactionClick(transaction)}
                    style={{ animation: `timeline-fade-in 0.4s ease-out ${Math.min(index * 60, 600)}ms both` }}
                  />
                ))}
              </Stack>
            </Box>
          )}
        </Stack>
      </Box>
    </Stack>
  );
}
