import { Button } from '@mantine/core';
import { IconShoppingCart } from '@tabler/icons-react';

/** The cart's floating button at the lower right, shown while the cart has entries. */
export function FloatingCartButton({ label, onPress }: { label: string; onPress: () => void }) {
  return (
    <Button className="inventory-floating" size="xl" color="violet" radius="xl" leftSection={<IconShoppingCart size={26} />} onClick={onPress}>
      {label}
    </Button>
  );
}
