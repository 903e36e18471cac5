import { ActionIcon, Badge, Group, Paper, Stack, Text } from '@mantine/core';
import { IconMinus, IconPlus, IconX } from '@tabler/icons-react';
import { ProductInitial } from '../../../components/products/ProductCard';
import { es } from '../../../text/es';
import type { SelectedProduct } from '../selection';

export interface DispenseReviewListProps {
  selection: readonly SelectedProduct[];
  onQuantityChange: (product: SelectedProduct, quantity: number) => void;
}

/**
 * The selection to confirm, one row per product so that several fit above the footer at 800x600;
 * quantities are not bounded by the stock.
 */
export function DispenseReviewList({ selection, onQuantityChange }: DispenseReviewListProps) {
  if (selection.length === 0) {
    return (
      <Paper p="xl" radius="lg" withBorder>
        <Text ta="center" c="dimmed">
          {es.dispense.empty}
        </Text>
      </Paper>
    );
  }
  return (
    <Stack gap={8}>
      {selection.map((entry) => (
        <Paper key={entry.sku} className="review-entry" radius="lg" withBorder data-testid="review-entry" data-sku={entry.sku}>
          <Group wrap="nowrap" gap="sm">
            <ProductInitial name={entry.name} controlled={entry.requires_tracking} />
            <Stack gap={2} className="review-entry-text">
              <Group gap="xs" wrap="nowrap">
                <Text fw={700} fz="1.1rem" lineClamp={1}>
                  {entry.name}
                </Text>
                {entry.requires_tracking && <Badge color="red">{es.dispense.controlled}</Badge>}
              </Group>
              <Group gap="xs" wrap="nowrap">
                <Text fz="sm" c="dimmed" truncate>
                  {es.dispense.sku(entry.sku)}
                </Text>
                {entry.category && <Badge color="dark">{entry.category}</Badge>}
              </Group>
            </Stack>
            <Group gap="xs" wrap="nowrap">
              <ActionIcon
                size={48}
                radius="xl"
                variant="light"
                color="gray"
                disabled={entry.quantity <= 1}
                aria-label={es.dispense.less(entry.name)}
                onClick={() => onQuantityChange(entry, entry.quantity - 1)}
              >
                <IconMinus size={24} />
              </ActionIcon>
              <Stack gap={0} align="center" miw={64}>
                <Text fz="xs" c="dimmed">
                  {es.dispense.quantity}
                </Text>
                <Text fw={800} fz="1.4rem" lh={1.2} data-testid="review-quantity">
                  {entry.quantity}
                </Text>
              </Stack>
              <ActionIcon size={48} radius="xl" variant="light" color="green" aria-label={es.dispense.more(entry.name)} onClick={() => onQuantityChange(entry, entry.quantity + 1)}>
                <IconPlus size={24} />
              </ActionIcon>
            </Group>
            <ActionIcon size={48} radius="xl" variant="light" color="red" aria-label={es.dispense.remove(entry.name)} onClick={() => onQuantityChange(entry, 0)}>
              <IconX size={24} />
            </ActionIcon>
          </Group>
        </Paper>
      ))}
    </Stack>
  );
}
