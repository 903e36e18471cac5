import { ActionIcon, Badge, Button, Group, Paper, SimpleGrid, Stack, Text } from '@mantine/core';
import { IconArrowRight, IconCamera, IconMinus, IconPlus, IconTrash } from '@tabler/icons-react';
import { useState } from 'react';
import { KeyboardInput } from '../../../components/keyboard/KeyboardInput';
import type { AdjustEntry, CartEntry, LoadEntry } from '../../../providers/inventoryCart';
import { useInventoryCart } from '../../../providers/InventoryCartProvider';
import { es } from '../../../text/es';
import { deltaText, expiryText, readExpiry } from '../stock';
import { ExpiryInput } from './ExpiryInput';
import { ReasonPicker } from './ReasonPicker';

const t = es.inventory.review;

/** A controlled load's batch and expiry, completed where "Datos Incompletos" sends the user. */
function TraceabilityFields({ entry }: { entry: LoadEntry }) {
  const { updateLoadBatchExpiry } = useInventoryCart();
  const [expiry, setExpiry] = useState(entry.expiry_date !== undefined ? expiryText(entry.expiry_date) : '');
  return (
    <SimpleGrid cols={2} spacing="xs">
      <KeyboardInput
        size="lg"
        placeholder={t.batchPlaceholder}
        aria-label={`${t.batchPlaceholder} ${entry.product_name}`}
        value={entry.batch_number ?? ''}
        onChange={(event) => updateLoadBatchExpiry(entry.inventory_id, event.currentTarget.value.trim() || undefined, entry.expiry_date)}
      />
      <ExpiryInput
        size="lg"
        placeholder={t.expiryPlaceholder}
        aria-label={`${t.expiryPlaceholder} ${entry.product_name}`}
        value={expiry}
        onChange={(text) => {
          setExpiry(text);
          const reading = readExpiry(text);
          updateLoadBatchExpiry(entry.inventory_id, entry.batch_number, reading.kind === 'date' ? reading.ms : undefined);
        }}
      />
    </SimpleGrid>
  );
}

function AdjustFields({ entry }: { entry: AdjustEntry }) {
  const { updateAdjustNotes } = useInventoryCart();
  return (
    <Stack gap="xs">
      <ReasonPicker value={entry.reason} onChange={(reason) => updateAdjustNotes(entry.inventory_id, reason, entry.notes)} />
      <KeyboardInput
        size="lg"
        placeholder={t.notesLabel}
        aria-label={`${t.notesLabel} ${entry.product_name}`}
        value={entry.notes}
        onChange={(event) => updateAdjustNotes(entry.inventory_id, entry.reason, event.currentTarget.value)}
      />
    </Stack>
  );
}

function EntryCard({ entry }: { entry: CartEntry }) {
  const { removeFromCart, updateLoadQuantity, updateAdjustQuantity } = useInventoryCart();
  const load = entry.type === 'load';
  const quantity = load ? entry.quantity_to_add : entry.new_quantity;
  const step = (by: number) =>
    load ? updateLoadQuantity(entry.inventory_id, entry.quantity_to_add + by) : updateAdjustQuantity(entry.inventory_id, entry.new_quantity + by, entry.current_stock);
  return (
    <Paper withBorder radius="lg" p="md" data-testid="cart-entry" data-id={entry.inventory_id} style={{ borderLeft: `6px solid ${load ? '#3b82f6' : '#f97316'}` }}>
      <Group justify="space-between" wrap="nowrap" align="flex-start">
        <Group gap="sm" wrap="nowrap" align="flex-start">
          <ActionIcon size={52} color="red" variant="light" aria-label={t.remove(entry.product_name)} onClick={() => removeFromCart(entry.inventory_id)}>
            <IconTrash size={24} />
          </ActionIcon>
          <Stack gap={4}>
            <Group gap="xs">
              <Text fw={700} fz="lg">
                {entry.product_name}
              </Text>
              <Badge color={load ? 'blue' : 'orange'}>{load ? t.load : t.adjust}</Badge>
              {entry.requires_tracking && <Badge color="red">{t.controlled}</Badge>}
            </Group>
            <Text c="dimmed">{t.location(entry.door, entry.shelf, entry.position_range)}</Text>
            {load ? (
              <>
                <Text>{t.loadLine(entry.quantity_to_add, entry.unit_type || t.units)}</Text>
                {entry.requires_tracking &&
                  (entry.batch_number ? (
                    <Text c="green.7">{t.batch(entry.batch_number)}</Text>
                  ) : (
                    <Text c="orange.7">{t.noBatch}</Text>
                  ))}
              </>
            ) : (
              <>
                <Group gap={6}>
                  <Text>{entry.current_stock}</Text>
                  <IconArrowRight size={16} />
                  <Text fw={700}>{entry.new_quantity}</Text>
                  <Text>({deltaText(entry.delta)})</Text>
                </Group>
                {entry.reason ? <Text c="green.7">{t.reason(entry.reason, entry.notes)}</Text> : <Text c="gray.6">{t.noReason}</Text>}
              </>
            )}
          </Stack>
        </Group>
        <Group gap="xs" wrap="nowrap">
          <ActionIcon size={52} variant="light" aria-label={t.less(entry.product_name)} disabled={quantity <= (load ? 1 : 0)} onClick={() => step(-1)}>
            <IconMinus size={24} />
          </ActionIcon>
          <Text fw={800} fz="xl" miw={36} ta="center" data-testid="cart-quantity">
            {quantity}
          </Text>
          <ActionIcon size={52} variant="light" aria-label={t.more(entry.product_name)} onClick={() => step(1)}>
            <IconPlus size={24} />
          </ActionIcon>
        </Group>
      </Group>
      {load && entry.requires_tracking && (
        <Stack mt="sm">
          <TraceabilityFields entry={entry} />
        </Stack>
      )}
      {!load && (
        <Stack mt="sm">
          <AdjustFields entry={entry} />
        </Stack>
      )}
    </Paper>
  );
}

export function CartReview({ starting, onBack, onExecute }: { starting: boolean; onBack: () => void; onExecute: () => void }) {
  const { cartItems, cartSize, totalUnits } = useInventoryCart();
  return (
    <Stack gap="md" p="md" pb={120} data-keyboard-scope="">
      {cartSize === 0 ? (
        <Paper withBorder radius="lg" p="xl" ta="center">
          <Text c="dimmed">{t.empty}</Text>
        </Paper>
      ) : (
        <>
          <Text fw={800} fz="xl">
            {t.heading(cartSize)}
          </Text>
          {cartItems.map((entry) => (
            <EntryCard key={entry.inventory_id} entry={entry} />
          ))}
        </>
      )}
      <Paper withBorder radius="lg" p="md">
        <Group justify="space-between">
          <Text>{t.totalProducts}</Text>
          <Text fw={800} data-testid="total-products">
            {cartSize}
          </Text>
        </Group>
        <Group justify="space-between">
          <Text>{t.totalUnits}</Text>
          <Text fw={800} data-testid="total-units">
            {totalUnits}
          </Text>
        </Group>
      </Paper>
      <Group grow>
        <Button size="xl" variant="default" onClick={onBack}>
          {t.back}
        </Button>
        <Button size="xl" color="violet" leftSection={<IconCamera size={24} />} loading={false} disabled={cartSize === 0 || starting} onClick={onExecute}>
          {starting ? t.starting : t.execute(totalUnits)}
        </Button>
      </Group>
    </Stack>
  );
}
