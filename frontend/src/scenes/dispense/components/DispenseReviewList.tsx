import { ActionIcon, Badge, Group, Paper, Stack, Text } from '@mantine/core';
import { IconMinus, IconPlus, IconX } from '@tabler/icons-react';
import { ProductInitial } from '../../../components/products/ProductCard';
import { es } from '../../../text/es';
import type { SelectedProduct } from '../selection';

export interface DispenseReviewListProps {
  selection: readonly SelectedProduct[];
  onQuantityChange: (product: SelectedProduct, quantity: number) => void;
}

/** The selection to confirm; quantities are not bounded by the stock. */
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
    <Stack gap="md">
      {selection.map((entry) => (
        <Paper key={entry.sku} p="md" radius="lg" withBorder data-testid="review-entry" data-sku={entry.sku}>
          <Group justify="space-between" wrap="nowrap" align="flex-start">
            <Group wrap="nowrap" gap="md" align="flex-start">
              <ProductInitial name={entry.name} controlled={entry.requires_tracking} />
              <Stack gap={4}>
                <Group gap="xs">
                  <Text fw={700} fz="1.15rem">
                    {entry.name}
                  </Text>
                  {entry.requires_tracking && <Badge color="red">{es.dispense.controlled}</Badge>}
                </Group>
                <Text fz="sm" c="dimmed">
                  {es.dispense.sku(entry.sku)}
                </Text>
                {entry.category && (
                  <Badge color="dark" style={{ alignSelf: 'flex-start' }}>
                    {entry.category}
                  </Badge>
                )}
              </Stack>
            </Group>
            <ActionIcon size={48} radius="xl" variant="light" color="red" aria-label={es.dispense.remove(entry.name)} onClick={() => onQuantityChange(entry, 0)}>
              <IconX size={24} />
            </ActionIcon>
          </Group>
          <Group justify="center" gap="xl" mt="sm">
            <ActionIcon
              size={56}
              radius="xl"
              variant="light"
              color="gray"
              disabled={entry.quantity <= 1}
              aria-label={es.dispense.less(entry.name)}
              onClick={() => onQuantityChange(entry, entry.quantity - 1)}
            >
              <IconMinus size={26} />
            </ActionIcon>
            <Stack gap={0} align="center">
              <Text fz="xs" c="dimmed">
                {es.dispense.quantity}
              </Text>
              <Text fw={800} fz="1.5rem" data-testid="review-quantity">
                {entry.quantity}
              </Text>
            </Stack>
            <ActionIcon size={56} radius="xl" variant="light" color="green" aria-label={es.dispense.more(entry.name)} onClick={() => onQuantityChange(entry, entry.quantity + 1)}>
              <IconPlus size={26} />
            </ActionIcon>
          </Group>
        </Paper>
      ))}
    </Stack>
  );
}
