import type { ReactNode } from 'react';

// Placeholder in the provider order; the load/adjust cart store arrives with the inventory screens.
export function InventoryCartProvider({ children }: { children: ReactNode }) {
  return <>{children}</>;
}
