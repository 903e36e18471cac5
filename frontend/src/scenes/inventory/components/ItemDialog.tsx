import { ActionIcon, Badge, Button, Collapse, Group, Modal, Paper, SegmentedControl, Stack, Text } from '@mantine/core';
import { notifications } from '../../../components/notices';
import { IconArrowRight, IconCheck, IconMinus, IconPlus } from '@tabler/icons-react';
import { useState } from 'react';
import { KeyboardInput } from '../../../components/keyboard/KeyboardInput';
import type { InventoryItem } from '../../../ipc/records';
import type { AdjustReason, CartEntry } from '../../../providers/inventoryCart';
import { useInventoryCart } from '../../../providers/InventoryCartProvider';
import { es } from '../../../text/es';
import { deltaText, expiryText, readExpiry, readQuantity } from '../stock';
import { ExpiryInput } from './ExpiryInput';
import { ReasonPicker } from './ReasonPicker';

type Operation = 'load' | 'adjust';

const unitOf = (item: InventoryItem) => item.unit_type || es.itemDialog.units;

function initialState(item: InventoryItem, entry: CartEntry | undefined) {
  if (entry?.type === 'adjust') {
    return { operation: 'adjust' as Operation, quantity: String(item.stock), batch: '', expiry: '', reason: entry.reason, notes: entry.notes };
  }
  return {
    operation: 'load' as Operation,
    quantity: '1',
    batch: entry?.type === 'load' ? (entry.batch_number ?? '') : '',
    expiry: entry?.type === 'load' && entry.expiry_date !== undefined ? expiryText(entry.expiry_date) : '',
    reason: '' as AdjustReason | '',
    notes: '',
  };
}

/** Loads or adjusts one position into the cart. Each opening starts afresh (the caller keys it). */
export function ItemDialog({ item, onClose }: { item: InventoryItem; onClose: () => void }) {
  const { getCartItem, addLoadItem, addAdjustItem } = useInventoryCart();
  const entry = getCartItem(item.id);
  const [state, setState] = useState(() => initialState(item, entry));
  // After a refused confirm the expiry field says what is wrong even with a text still being typed.
  const [expiryChecked, setExpiryChecked] = useState(false);
  const { operation, quantity, batch, expiry, reason, notes } = state;
  const set = (patch: Partial<typeof state>) => setState((current) => ({ ...current, ...patch }));

  const q = readQuantity(quantity);
  const floor = operation === 'load' ? 1 : 0;
  const delta = operation === 'load' ? q : q - item.stock;
  const newStock = operation === 'load' ? item.stock + q : q;
  const inCart = entry !== undefined;
  const controlled = item.requires_tracking === true;

  const chooseOperation = (next: Operation) => set({ operation: next, quantity: next === 'load' ? '1' : String(item.stock) });

  const base = () => ({
    inventory_id: item.id,
    product_name: item.product_name,
    door: item.door,
    shelf: item.shelf,
    position_range: item.position_range,
    unit_type: item.unit_type ?? '',
    requires_tracking: item.requires_tracking ?? false,
    current_stock: item.stock,
    added_at: Date.now(),
  });

  const confirm = () => {
    if (operation === 'load') {
      if (q <= 0) {
        notifications.show({ title: es.itemDialog.invalidTitle, message: es.itemDialog.invalidLoad, color: 'red' });
        return;
      }
      const batchText = batch.trim();
      // A typed expiry that cannot be kept stops the entry: a controlled product's dropped expiry is
      // lost. The field says why (a past date too: a notice would lie over the keys being typed on).
      const reading = expiry.trim() ? readExpiry(expiry) : null;
      if (reading && reading.kind !== 'date') {
        setExpiryChecked(true);
        return;
      }
      const expiryMs = reading?.ms;
      addLoadItem({
        ...base(),
        type: 'load',
        quantity_to_add: q,
        ...(batchText ? { batch_number: batchText } : {}),
        ...(expiryMs !== undefined ? { expiry_date: expiryMs } : {}),
      });
      notifications.show({ title: es.itemDialog.addedTitle, message: es.itemDialog.addedLoad(item.product_name, q, unitOf(item)), color: 'blue', autoClose: 2000 });
    } else {
      if (q < 0) {
        notifications.show({ title: es.itemDialog.invalidTitle, message: es.itemDialog.negative, color: 'red' });
        return;
      }
      if (q === item.stock) {
        notifications.show({ title: es.itemDialog.unchangedTitle, message: es.itemDialog.unchanged, color: 'yellow' });
        return;
      }
      addAdjustItem({ ...base(), type: 'adjust', new_quantity: q, delta: q - item.stock, reason, notes });
      notifications.show({
        title: es.itemDialog.addedTitle,
        message: es.itemDialog.addedAdjust(item.product_name, item.stock, q, deltaText(q - item.stock)),
        color: 'blue',
        autoClose: 2000,
      });
    }
    onClose();
  };

  const confirmLabel = inCart ? es.itemDialog.update : operation === 'load' ? es.itemDialog.confirmLoad : es.itemDialog.confirmAdjust;
  const colour = operation === 'load' ? 'green' : 'orange';

  return (
    <Modal
      opened
      onClose={onClose}
      size="lg"
      centered
      overlayProps={{ backgroundOpacity: 0.55, blur: 3 }}
      transitionProps={{ transition: 'slide-up', duration: 350 }}
      closeButtonProps={{ size: 'xl', 'aria-label': es.itemDialog.close }}
      title={
        <Stack gap={2}>
          <Text fw={800} fz="1.4rem">
            {item.product_name}
          </Text>
          <Text c="dimmed">{es.itemDialog.where(item.door, item.shelf, item.position_range)}</Text>
          {inCart && (
            <Text c="violet.7" fw={600}>
              {es.itemDialog.inCart}
            </Text>
          )}
        </Stack>
      }
    >
      <Stack gap="md">
        <SegmentedControl
          fullWidth
          size="lg"
          value={operation}
          color={colour}
          onChange={(value) => chooseOperation(value as Operation)}
          data={[
            { value: 'load', label: es.itemDialog.load },
            { value: 'adjust', label: es.itemDialog.adjust },
          ]}
          styles={{ label: { minHeight: 48, display: 'flex', alignItems: 'center', justifyContent: 'center' } }}
        />
        <Collapse in={operation === 'adjust'} transitionDuration={250}>
          <Stack gap="xs">
            <Text fw={700}>{es.itemDialog.reasonTitle}</Text>
            <ReasonPicker value={reason} onChange={(next) => set({ reason: next })} />
            {reason === 'otro' && (
              <KeyboardInput
                size="lg"
                label={es.itemDialog.otherNotes}
                placeholder={es.itemDialog.otherNotes}
                value={notes}
                onChange={(event) => set({ notes: event.currentTarget.value })}
              />
            )}
          </Stack>
        </Collapse>
        <Paper withBorder radius="lg" p="md">
          <Group justify="space-between" wrap="nowrap">
            <Stack gap={0} align="center">
              <Text c="dimmed">{es.itemDialog.currentStock}</Text>
              <Text fw={800} fz="1.8rem" data-testid="dialog-current-stock">
                {item.stock}
              </Text>
            </Stack>
            <Group gap={4} wrap="nowrap">
              <IconArrowRight size={24} />
              {delta !== 0 && (
                <Badge key={delta} size="xl" color={delta > 0 ? 'green' : 'red'} className="inventory-pop-delta" data-testid="dialog-delta">
                  {deltaText(delta)}
                </Badge>
              )}
            </Group>
            <Stack gap={0} align="center">
              <Text c="dimmed">{es.itemDialog.newStock}</Text>
              <Text fw={800} fz="1.8rem" data-testid="dialog-new-stock">
                {newStock}
              </Text>
            </Stack>
          </Group>
          <Group justify="center" mt="md" wrap="nowrap">
            <ActionIcon size={56} radius="xl" variant="light" aria-label={es.itemDialog.less} disabled={q <= floor} onClick={() => set({ quantity: String(Math.max(floor, q - 1)) })}>
              <IconMinus size={26} />
            </ActionIcon>
            <KeyboardInput
              size="xl"
              w={140}
              aria-label={es.itemDialog.quantity}
              value={quantity}
              onChange={(event) => set({ quantity: event.currentTarget.value })}
              styles={{ input: { textAlign: 'center', fontWeight: 800 } }}
            />
            <ActionIcon size={56} radius="xl" variant="light" aria-label={es.itemDialog.more} onClick={() => set({ quantity: String(Math.max(floor, q + 1)) })}>
              <IconPlus size={26} />
            </ActionIcon>
          </Group>
        </Paper>
        {operation === 'load' && controlled && (
          <Stack gap="xs">
            <Text fw={700}>{es.itemDialog.traceability}</Text>
            <KeyboardInput size="lg" placeholder={es.itemDialog.batchPlaceholder} value={batch} onChange={(event) => set({ batch: event.currentTarget.value })} />
            <ExpiryInput size="lg" placeholder={es.itemDialog.expiryPlaceholder} value={expiry} checked={expiryChecked} onChange={(text) => set({ expiry: text })} />
            <Text fz="sm" c="dimmed">
              {es.itemDialog.hint}
            </Text>
          </Stack>
        )}
        <Group grow>
          <Button size="xl" variant="default" onClick={onClose}>
            {es.itemDialog.cancel}
          </Button>
          <Button size="xl" color={colour} leftSection={<IconCheck size={24} />} onClick={confirm}>
            {confirmLabel}
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}
