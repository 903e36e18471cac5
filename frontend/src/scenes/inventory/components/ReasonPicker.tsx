import { Button, SimpleGrid } from '@mantine/core';
import { useState } from 'react';
import { ADJUST_REASONS, type AdjustReason } from '../../../providers/inventoryCart';
import { es } from '../../../text/es';

/** The six adjustment reasons; tapping the chosen one clears it. */
export function ReasonPicker({ value, onChange }: { value: AdjustReason | ''; onChange: (reason: AdjustReason | '') => void }) {
  const [popped, setPopped] = useState<string | null>(null);
  return (
    <SimpleGrid cols={3} spacing="xs">
      {ADJUST_REASONS.map((reason) => (
        <Button
          key={reason}
          size="lg"
          h={52}
          variant={value === reason ? 'filled' : 'default'}
          color="violet"
          aria-pressed={value === reason}
          className={popped === reason ? 'inventory-pop' : undefined}
          onAnimationEnd={() => setPopped(null)}
          onClick={() => {
            setPopped(reason);
            onChange(value === reason ? '' : reason);
          }}
        >
          {es.itemDialog.reasons[reason]}
        </Button>
      ))}
    </SimpleGrid>
  );
}
