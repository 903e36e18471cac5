import { Box, Group, Text, UnstyledButton } from '@mantine/core';
import { IconArrowLeft, IconLogout, type Icon } from '@tabler/icons-react';
import type { ReactNode } from 'react';

export interface ScreenHeaderProps {
  title: string;
  gradient: string;
  onBack: () => void;
  backLabel: string;
  onLogout?: () => void;
  logoutLabel?: string;
  logoutIcon?: Icon;
  /** Controls shown before the log-out button. */
  actions?: ReactNode;
}

const TILE = { width: 56, height: 56, borderRadius: 14, background: 'rgb(255 255 255 / 0.2)', display: 'flex', alignItems: 'center', justifyContent: 'center' };

/** The coloured header of the settings screens: a back tile, the title and an optional log-out. */
export function ScreenHeader({ title, gradient, onBack, backLabel, onLogout, logoutLabel, logoutIcon: LogoutIcon = IconLogout, actions }: ScreenHeaderProps) {
  return (
    <Box style={{ background: gradient, padding: '16px 20px', boxShadow: 'var(--mantine-shadow-md)' }}>
      <Group justify="space-between" wrap="nowrap">
        <Group gap="md" wrap="nowrap">
          <UnstyledButton aria-label={backLabel} onClick={onBack} style={TILE}>
            <IconArrowLeft size={30} color="white" />
          </UnstyledButton>
          <Text component="h1" c="white" fw={700} fz={26} m={0}>
            {title}
          </Text>
        </Group>
        <Group gap="sm" wrap="nowrap">
          {actions}
          {onLogout && (
            <UnstyledButton aria-label={logoutLabel} onClick={onLogout} style={{ ...TILE, background: '#ef4444' }}>
              <LogoutIcon size={28} color="white" />
            </UnstyledButton>
          )}
        </Group>
      </Group>
    </Box>
  );
}
