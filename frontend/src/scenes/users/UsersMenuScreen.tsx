import { Box, Stack, Text, UnstyledButton } from '@mantine/core';
import { IconList, IconUserPlus } from '@tabler/icons-react';
import { FooterClock } from '../../components/FooterClock';
import { ScreenHeader } from '../../components/ScreenHeader';
import { es } from '../../text/es';

export const USERS_HEADER = 'linear-gradient(90deg, #475569, #334155)';

export function UsersMenuScreen({ onBack, onLogout, onNavigate }: { onBack: () => void; onLogout: () => void; onNavigate: (scene: string) => void }) {
  const cards = [
    { label: es.users.viewList, target: 'users-list', icon: IconList, gradient: 'linear-gradient(135deg, #3b82f6, #2563eb)' },
    { label: es.users.createNew, target: 'user-create', icon: IconUserPlus, gradient: 'linear-gradient(135deg, #22c55e, #16a34a)' },
  ];
  return (
    <Stack gap={0} h="100vh" bg="#f1f5f9">
      <ScreenHeader title={es.users.menuTitle} gradient={USERS_HEADER} onBack={onBack} backLabel={es.users.back} onLogout={onLogout} logoutLabel={es.users.logout} />
      <Stack p="xl" gap="lg" maw={700} w="100%" mx="auto" style={{ flex: 1 }}>
        {cards.map(({ label, target, icon: Icon, gradient }) => (
          <UnstyledButton key={target} onClick={() => onNavigate(target)} style={{ background: gradient, borderRadius: 20, padding: 32, display: 'flex', alignItems: 'center', gap: 24, boxShadow: 'var(--mantine-shadow-md)' }}>
            <Icon size={56} color="white" />
            <Text c="white" fw={700} fz={28}>
              {label}
            </Text>
          </UnstyledButton>
        ))}
      </Stack>
      <Box py="sm">
        <FooterClock color="#64748b" />
      </Box>
    </Stack>
  );
}
