import { Box, Group, Text } from '@mantine/core';
import { IconArrowLeft, IconLogout, type Icon } from '@tabler/icons-react';
import type { ReactNode } from 'react';
import { HeaderTile } from './HeaderTile';

export interface ScreenHeaderProps {
  title: string;
  gradient: string;
  onBack: () => void;
  backLabel: string;
  onLogout?: () => void;
  logoutLabel?: string;
  logoutIcon?: Icon;
  /** Controls shown before the log-out button, as header tiles. */
  actions?: ReactNode;
}

/** The coloured header of the settings screens: a back tile, the title and an optional log-out. */
export function ScreenHeader({ title, gradient, onBack, backLabel, onLogout, logoutLabel, logoutIcon: LogoutIcon = IconLogout, actions }: ScreenHeaderProps) {
  return (
    <Box style={{ background: gradient, padding: '16px 20px', boxShadow: 'var(--mantine-shadow-md)' }}>
      <Group justify="space-between" wrap="nowrap">
        <Group gap="md" wrap="nowrap">
          <HeaderTile label={backLabel} onPress={onBack}>
            <IconArrowLeft size={30} />
          </HeaderTile>
          <Text component="h1" c="white" fw={700} fz={26} m={0}>
            {title}
          </Text>
        </Group>
        <Group gap="sm" wrap="nowrap">
          {actions}
          {onLogout && (
            <HeaderTile label={logoutLabel ?? ''} onPress={onLogout} tone="danger">
              <LogoutIcon size={28} />
            </HeaderTile>
          )}
        </Group>
      </Group>
    </Box>
  );
}
