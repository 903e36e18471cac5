import { Box, Group, Stack, Text, UnstyledButton } from '@mantine/core';
import { IconCheck } from '@tabler/icons-react';
import { FooterClock } from '../../components/FooterClock';
import { useKeyboard } from '../../components/keyboard/KeyboardProvider';
import { ScreenHeader } from '../../components/ScreenHeader';
import { es } from '../../text/es';

interface Preview {
  rows: number[];
  key: number;
  keyWidth?: number;
  textBar?: boolean;
  plate?: boolean;
}

const v = es.keyboardSettings.variants;
const VARIANTS: Array<{ id: keyof typeof v; preview: Preview | null }> = [
  { id: 'none', preview: null },
  { id: 'current', preview: { rows: [10, 10, 9, 3], key: 12 } },
  { id: 'figma', preview: { rows: [10, 10, 10, 9, 4], key: 12, textBar: true } },
  { id: 'compact', preview: { rows: [10, 10, 10, 9, 4], key: 10 } },
  { id: 'medium', preview: { rows: [10, 10, 10, 9, 5], key: 14 } },
  { id: 'full', preview: { rows: [10, 10, 10, 9, 5], key: 16, plate: true } },
  { id: 'numpad', preview: { rows: [3, 3, 3, 3, 2], key: 14, keyWidth: 80 } },
];

const TEAL = '#0d9488';

function KeyPreview({ preview }: { preview: Preview | null }) {
  if (!preview) {
    return (
      <Text fz="xs" c="dimmed" ta="center">
        {es.keyboardSettings.physicalOnly}
      </Text>
    );
  }
  return (
    <Stack gap={2} p={preview.plate ? 4 : 0} bg={preview.plate ? '#d1d5db' : undefined} style={{ borderRadius: 4 }}>
      {preview.textBar && <Box h={8} bg="#e2e8f0" style={{ borderRadius: 2 }} />}
      {preview.rows.map((count, row) => (
        <Group key={row} gap={2} justify="center" wrap="nowrap">
          {Array.from({ length: count }, (_, i) => (
            <Box
              key={i}
              h={preview.key}
              style={{ flex: preview.keyWidth ? `0 0 ${preview.keyWidth / 3}px` : 1, background: 'white', border: '1px solid #cbd5e1', borderRadius: 2 }}
            />
          ))}
        </Group>
      ))}
    </Stack>
  );
}

export function KeyboardSettingsScreen({ onBack }: { onBack: () => void }) {
  const { keyboardVariant, setKeyboardVariant } = useKeyboard();
  return (
    <Stack gap={0} h="100vh" bg="#f8fafc">
      <ScreenHeader title={es.keyboardSettings.title} gradient="linear-gradient(90deg, #14b8a6, #0d9488)" onBack={onBack} backLabel={es.settings.back} />
      <Stack p="lg" gap="sm" maw={800} w="100%" mx="auto" style={{ flex: 1, overflowY: 'auto' }}>
        <Text c="dimmed">{es.keyboardSettings.intro}</Text>
        {VARIANTS.map(({ id, preview }) => {
          const selected = keyboardVariant === id;
          return (
            <UnstyledButton
              key={id}
              data-testid={`keyboard-variant-${id}`}
              aria-pressed={selected}
              onClick={() => setKeyboardVariant(id)}
              style={{ borderRadius: 12, padding: 12, border: `2px solid ${selected ? TEAL : '#e2e8f0'}`, background: selected ? '#f0fdfa' : 'white' }}
            >
              <Group wrap="nowrap" align="center">
                <Box w={120} style={{ flexShrink: 0 }}>
                  <KeyPreview preview={preview} />
                </Box>
                <Stack gap={2} style={{ flex: 1 }}>
                  <Group justify="space-between" wrap="nowrap">
                    <Group gap="xs">
                      <Text fw={700} c={selected ? TEAL : '#0f172a'}>
                        {v[id].title}
                      </Text>
                      <Text fz="sm" c="dimmed">
                        {v[id].size}
                      </Text>
                    </Group>
                    {selected && (
                      <Box style={{ width: 28, height: 28, borderRadius: 14, background: TEAL, display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
                        <IconCheck size={18} color="white" />
                      </Box>
                    )}
                  </Group>
                  <Text fz="sm" c="dimmed" lineClamp={2}>
                    {v[id].subtitle}
                  </Text>
                </Stack>
              </Group>
            </UnstyledButton>
          );
        })}
      </Stack>
      <Box py="sm">
        <FooterClock color="#64748b" />
      </Box>
    </Stack>
  );
}
