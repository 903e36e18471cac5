import { Box, Button, Group, Loader, Stack, Text, UnstyledButton } from '@mantine/core';
import { IconCamera, IconCheck, IconCircleCheck, IconCircleX } from '@tabler/icons-react';
import { useEffect, useRef, useState } from 'react';
import { notifications, notifyFailure } from '../../components/notices';
import { ScreenHeader } from '../../components/ScreenHeader';
import { usePressGuard } from '../../hooks/usePressGuard';
import type { CameraInfo } from '../../ipc/records';
import { useCommand } from '../../ipc/useCommand';
import { es } from '../../text/es';

const tx = es.cameraSettings;

function camerasFrom(answer: unknown): CameraInfo[] {
  if (!Array.isArray(answer)) return [];
  return answer.filter((c): c is CameraInfo => c !== null && typeof c === 'object' && typeof c.device_path === 'string');
}

export function CameraSettingsScreen({ onBack }: { onBack: () => void }) {
  const call = useCommand();
  const guard = usePressGuard();
  const [cameras, setCameras] = useState<CameraInfo[]>([]);
  const [loading, setLoading] = useState(true);
  const [selected, setSelected] = useState<string | null>(null);
  const [selectionRead, setSelectionRead] = useState(false);
  const [saving, setSaving] = useState(false);
  const noticed = useRef(false);

  useEffect(() => {
    call('list_cameras').then(
      (answer) => {
        setCameras(camerasFrom(answer));
        setLoading(false);
      },
      (error: unknown) => {
        console.error('Failed to list cameras:', error);
        setCameras([]);
        setLoading(false);
      },
    );
    call('get_selected_camera').then(
      (path) => {
        setSelected(typeof path === 'string' && path !== '' ? path : null);
        setSelectionRead(true);
      },
      (error: unknown) => {
        console.warn('No camera selected:', error);
        setSelectionRead(true);
      },
    );
  }, [call]);

  // Once per opening, when both reads are in, there are cameras and none is chosen.
  useEffect(() => {
    if (noticed.current || loading || !selectionRead || cameras.length === 0 || selected !== null) return;
    noticed.current = true;
    notifications.show({ color: 'yellow', icon: <IconCamera size={18} />, title: tx.notConfiguredTitle, message: tx.notConfiguredMessage });
  }, [loading, selectionRead, cameras.length, selected]);

  const save = () =>
    guard(async () => {
      if (selected === null) return;
      setSaving(true);
      try {
        await call('set_selected_camera', { devicePath: selected });
        notifications.show({ color: 'green', icon: <IconCheck size={18} />, title: tx.savedTitle, message: tx.savedMessage, autoClose: 3000 });
      } catch (error) {
        console.error('Failed to save the selected camera:', error);
        notifyFailure(tx.saveErrorTitle, tx.saveErrorMessage, error, { autoClose: false });
      } finally {
        setSaving(false);
      }
    });

  return (
    <Stack gap={0} h="100vh" bg="#f8fafc">
      <ScreenHeader title={tx.title} gradient="linear-gradient(90deg, #f97316, #ea580c)" onBack={onBack} backLabel={es.settings.back} />
      <Stack p="lg" gap="md" maw={800} w="100%" mx="auto" style={{ flex: 1, overflowY: 'auto' }}>
        {loading ? (
          <Group justify="center" p="xl">
            <Loader />
          </Group>
        ) : (
          cameras.map((camera) => {
            const isSelected = camera.device_path === selected;
            return (
              <UnstyledButton
                key={camera.device_path}
                data-testid="camera-card"
                onClick={() => setSelected(camera.device_path)}
                style={{ minHeight: 64, background: 'white', borderRadius: 12, padding: '12px 16px', borderLeft: `6px solid ${isSelected ? '#22c55e' : '#d1d5db'}`, boxShadow: 'var(--mantine-shadow-xs)' }}
              >
                <Group justify="space-between" wrap="nowrap">
                  <Group gap="sm" wrap="nowrap">
                    {camera.available ? <IconCircleCheck color="#22c55e" /> : <IconCircleX color="#eab308" />}
                    <Text fw={600}>{camera.name}</Text>
                  </Group>
                  {isSelected && (
                    <Text c="green.7" fw={700}>
                      {tx.selected}
                    </Text>
                  )}
                </Group>
              </UnstyledButton>
            );
          })
        )}
        <Box>
          <Button fullWidth size="lg" h={56} color="orange" disabled={selected === null} loading={saving} onClick={() => void save()}>
            {tx.save}
          </Button>
        </Box>
      </Stack>
    </Stack>
  );
}
