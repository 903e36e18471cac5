import { Alert, Badge, Box, Button, Combobox, Group, Paper, PillsInput, Stack, Text, ThemeIcon, UnstyledButton, useCombobox } from '@mantine/core';
import { IconCheck, IconInfoCircle, IconLock, IconTrash, IconX } from '@tabler/icons-react';
import { useEffect, useState } from 'react';
import { FooterClock } from '../../components/FooterClock';
import { notifications, notifyFailure } from '../../components/notices';
import { ScreenHeader } from '../../components/ScreenHeader';
import { useRestrictedDoors } from '../../hooks/cabinetHooks';
import { usePressGuard } from '../../hooks/usePressGuard';
import { useCommand } from '../../ipc/useCommand';
import { RESTRICTABLE_DOORS } from '../../model/constants';
import { es } from '../../text/es';
import { doorListText, sameDoors } from './doors';

const tx = es.restrictedDoors;
const SQUARE = { width: 48, height: 48, display: 'flex', alignItems: 'center', justifyContent: 'center' } as const;

function DoorSelector({ value, onChange, disabled }: { value: string[]; onChange: (doors: string[]) => void; disabled: boolean }) {
  const combobox = useCombobox({ onDropdownClose: () => combobox.resetSelectedOption() });
  const toggle = (door: string) => onChange(value.includes(door) ? value.filter((d) => d !== door) : [...value, door]);

  return (
    <Combobox store={combobox} onOptionSubmit={toggle} disabled={disabled}>
      <Combobox.DropdownTarget>
        <PillsInput
          pointer
          size="lg"
          disabled={disabled}
          onClick={() => !disabled && combobox.toggleDropdown()}
          data-testid="door-selector"
          rightSectionWidth={56}
          rightSection={
            value.length > 0 && !disabled ? (
              <UnstyledButton
                aria-label={tx.clear}
                style={SQUARE}
                onClick={(event) => {
                  event.stopPropagation();
                  onChange([]);
                }}
              >
                <IconX size={20} />
              </UnstyledButton>
            ) : (
              <Combobox.Chevron />
            )
          }
        >
          <Group gap={8} py={4}>
            {value.length === 0 && <Text c="dimmed">{tx.placeholder}</Text>}
            {value.map((door) => (
              <Group key={door} gap={0} wrap="nowrap" pl="sm" style={{ background: 'white', border: '1px solid #cbd5e1', borderRadius: 8 }} data-testid="door-chip">
                <Text fw={600}>{tx.door(door)}</Text>
                <UnstyledButton
                  aria-label={tx.remove(door)}
                  disabled={disabled}
                  style={SQUARE}
                  onClick={(event) => {
                    event.stopPropagation();
                    onChange(value.filter((d) => d !== door));
                  }}
                >
                  <IconTrash size={18} color="#64748b" />
                </UnstyledButton>
              </Group>
            ))}
            <Combobox.EventsTarget>
              <PillsInput.Field type="hidden" onBlur={() => combobox.closeDropdown()} />
            </Combobox.EventsTarget>
          </Group>
        </PillsInput>
      </Combobox.DropdownTarget>
      <Combobox.Dropdown>
        <Combobox.Options mah={200} style={{ overflowY: 'auto' }}>
          {RESTRICTABLE_DOORS.map((door) => (
            <Combobox.Option value={door} key={door} active={value.includes(door)} style={{ minHeight: 48, display: 'flex', alignItems: 'center' }}>
              <Group gap="sm">
                {value.includes(door) ? <IconCheck size={16} /> : <Box w={16} />}
                <span>{tx.door(door)}</span>
              </Group>
            </Combobox.Option>
          ))}
        </Combobox.Options>
      </Combobox.Dropdown>
    </Combobox>
  );
}

export function RestrictedDoorSettingsScreen({ onBack, onLogout }: { onBack: () => void; onLogout: () => void }) {
  const call = useCommand();
  const guard = usePressGuard();
  const { restrictedDoorIds, refreshRestrictedDoor } = useRestrictedDoors();
  const [selection, setSelection] = useState<string[]>(restrictedDoorIds);
  const [saving, setSaving] = useState(false);

  // Every reading of the saved list puts the selection back in step with it.
  useEffect(() => setSelection(restrictedDoorIds), [restrictedDoorIds]);

  const save = () =>
    guard(async () => {
      if (sameDoors(restrictedDoorIds, selection)) {
        notifications.show({ color: 'blue', title: tx.unchangedTitle, message: tx.unchangedMessage });
        return;
      }
      setSaving(true);
      const chosen = selection;
      try {
        await call('set_restricted_door_ids', { doorIds: chosen });
        await refreshRestrictedDoor();
        notifications.show({ color: 'green', title: tx.updatedTitle, message: tx.updatedMessage(doorListText(chosen)) });
      } catch (error) {
        console.error('Failed to update restricted doors:', error);
        notifyFailure(tx.errorTitle, tx.errorMessage, error);
      } finally {
        setSaving(false);
      }
    });

  return (
    <Stack gap={0} h="100vh" bg="#f8fafc">
      <ScreenHeader
        title={tx.title}
        gradient="linear-gradient(90deg, #ef4444, #dc2626)"
        onBack={onBack}
        backLabel={es.settings.back}
        onLogout={onLogout}
        logoutLabel={es.settings.logout}
        logoutIcon={IconLock}
      />
      <Box p="lg" style={{ flex: 1, overflowY: 'auto' }}>
        <Paper maw={800} mx="auto" p="xl" radius="lg" shadow="sm">
          <Stack gap="lg">
            <Group gap="md">
              <ThemeIcon size={64} radius="xl" color="blue" variant="light">
                <IconLock size={32} />
              </ThemeIcon>
              <div>
                <Text fw={700} fz="xl">
                  {tx.cardTitle}
                </Text>
                <Text c="dimmed">{tx.cardSubtitle}</Text>
              </div>
            </Group>
            <Alert color="blue" icon={<IconInfoCircle />}>
              {tx.notice}
            </Alert>
            <Group gap="sm">
              <Text fw={700}>{tx.heading}</Text>
              {selection.length > 0 && <Badge color="gray">{tx.count(selection.length)}</Badge>}
            </Group>
            <DoorSelector value={selection} onChange={setSelection} disabled={saving} />
            <Button fullWidth size="lg" h={56} color="red" loading={saving} onClick={() => void save()}>
              {tx.save}
            </Button>
            {restrictedDoorIds.length > 0 && (
              <Stack gap="xs" data-testid="saved-doors">
                <Text fw={600}>{tx.saved}</Text>
                <Group gap="xs">
                  {restrictedDoorIds.map((door) => (
                    <Badge key={door} color="green" size="lg" leftSection={<IconCheck size={14} />}>
                      {tx.door(door)}
                    </Badge>
                  ))}
                </Group>
              </Stack>
            )}
          </Stack>
        </Paper>
      </Box>
      <Box py="sm">
        <FooterClock color="#64748b" />
      </Box>
    </Stack>
  );
}
