import { ActionIcon, Badge, Box, Button, Group, Stack, Text } from '@mantine/core';
import { IconMinus, IconPlus } from '@tabler/icons-react';
import { memo } from 'react';
import { es } from '../../text/es';
import type { ProductSummary } from './productSummaries';

export interface ProductCardProps {
  product: ProductSummary;
  quantity: number;
  onQuantityChange: (product: ProductSummary, quantity: number) => void;
  totalStock: number;
}

function stockColour(stock: number): string {
  if (stock === 0) return 'red.7';
  if (stock < 10) return 'orange.7';
  return 'green.7';
}

/** Product initial tile, shared with the dispense review. */
export function ProductInitial({ name, controlled }: { name: string; controlled: boolean }) {
  return (
    <Box
      w={56}
      h={56}
      style={{
        borderRadius: 14,
        background: controlled ? '#fee2e2' : '#dcfce7',
        color: controlled ? '#b91c1c' : '#15803d',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        minWidth: 56,
      }}
    >
      <Text fw={800} fz="1.5rem" c="inherit">
        {name.charAt(0).toUpperCase()}
      </Text>
    </Box>
  );
}

function ProductCardView({ product, quantity, onQuantityChange, totalStock }: ProductCardProps) {
  const controlled = product.requires_tracking;
  const selected = quantity > 0;
  return (
    <div className="product-card" data-testid="product-card" data-sku={product.sku} data-selected={selected || undefined} data-controlled={controlled || undefined}>
      <Group justify="space-between" align="flex-start" wrap="nowrap" gap="sm">
        <Stack gap={4} align="flex-start">
          <ProductInitial name={product.name} controlled={controlled} />
          {controlled && (
            <Badge color="red" variant="filled" size="sm">
              {es.products.controlled}
            </Badge>
          )}
        </Stack>
        <Stack gap={2} style={{ flex: 1, minWidth: 0 }}>
          <Text className="product-name" fw={700} fz="1.1rem" lh={1.2} lineClamp={2}>
            {product.name}
          </Text>
          <Text fz="sm" c="dimmed">
            {es.products.sku(product.sku)}
          </Text>
        </Stack>
        <Stack gap={0} align="flex-end" className="product-available">
          <Text fz="xs" lh={1.2} c="dimmed">
            {es.products.available}
          </Text>
          <Text fw={800} fz="1.6rem" lh={1} c={stockColour(totalStock)} data-testid="product-stock">
            {totalStock}
          </Text>
        </Stack>
      </Group>
      {product.category && (
        <Badge color="dark" variant="filled" style={{ alignSelf: 'flex-start' }}>
          {product.category.toUpperCase()}
        </Badge>
      )}
      <Box mt="auto">
        {selected ? (
          <Group justify="space-between" wrap="nowrap">
            <ActionIcon size={56} radius="xl" variant="light" color="red" aria-label={es.products.less(product.name)} onClick={() => onQuantityChange(product, quantity - 1)}>
              <IconMinus size={26} />
            </ActionIcon>
            <Stack gap={0} align="center">
              <Text fz="xs" c="dimmed">
                {es.products.quantity}
              </Text>
              <Text fw={800} fz="1.4rem" data-testid="product-quantity">
                {quantity}
              </Text>
            </Stack>
            <ActionIcon size={56} radius="xl" variant="light" color="green" aria-label={es.products.more(product.name)} onClick={() => onQuantityChange(product, quantity + 1)}>
              <IconPlus size={26} />
            </ActionIcon>
          </Group>
        ) : (
          <Button fullWidth size="lg" variant="light" color="green" leftSection={<IconPlus size={20} />} disabled={totalStock === 0} onClick={() => onQuantityChange(product, 1)}>
            {es.products.add}
          </Button>
        )}
      </Box>
    </div>
  );
}

/** Redrawn only when its SKU, quantity or total stock change. */
export const ProductCard = memo(
  ProductCardView,
  (before, after) => before.product.sku === after.product.sku && before.quantity === after.quantity && before.totalStock === after.totalStock,
);
