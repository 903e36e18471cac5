import { Box, Group, SimpleGrid, Stack, Text, UnstyledButton } from '@mantine/core';
import { IconChevronRight, IconHome, IconLogout, IconUser } from '@tabler/icons-react';
import { useEffect, useState, type CSSProperties } from 'react';
import { FooterClock } from '../../components/FooterClock';
import type { UserRecord } from '../../ipc/records';
import { useCommand } from '../../ipc/useCommand';
import { userPermissions } from '../../model/profiles';
import { es } from '../../text/es';
import { visibleMenuItems, type MenuItem } from './menuItems';
import './menu.css';

export interface MenuScreenProps {
  onNavigate: (target: string) => void;
  onLogout: () => void;
  user: UserRecord | null;
}

function hoverVars(item: MenuItem): CSSProperties {
  return {
    '--menu-hover-border': item.hoverBorder,
    '--menu-hover-bg': item.hoverBackground,
    '--menu-hover-chevron': item.hoverChevron,
  } as CSSProperties;
}

function LargeCard({ item, onPress }: { item: MenuItem; onPress: () => void }) {
  const Icon = item.icon;
  return (
    <UnstyledButton className="menu-card" style={hoverVars(item)} onClick={onPress}>
      <div className="menu-card-icon" style={{ background: item.gradient }}>
        <Icon size={52} color="white" />
      </div>
      <div className="menu-card-text">
        <Text className="menu-card-title">{item.title}</Text>
        <Text className="menu-card-subtitle">{item.subtitle}</Text>
      </div>
      <IconChevronRight className="menu-card-chevron" size={48} />
    </UnstyledButton>
  );
}

function SmallTile({ item, onPress }: { item: MenuItem; onPress: () => void }) {
  const Icon = item.icon;
  return (
    <UnstyledButton className="menu-tile" style={hoverVars(item)} onClick={onPress}>
      <div className="menu-tile-icon" style={{ background: item.gradient }}>
        <Icon size={24} color="white" />
      </div>
      <Text fz="sm" fw={700} ta="center" c="#0f172a">
        {item.title}
      </Text>
    </UnstyledButton>
  );
}

export function MenuScreen({ onNavigate, onLogout, user }: MenuScreenProps) {
  const call = useCommand();
  const [devMode, setDevMode] = useState(false);
  useEffect(() => {
    call('is_dev_mode').then(
      (value) => setDevMode(value === true),
      (error: unknown) => console.error('Failed to read development mode:', error),
    );
  }, [call]);

  const items = visibleMenuItems(userPermissions(user), devMode);
  const cards = items.slice(0, 3);
  const tiles = items.slice(3);

  return (
    <Stack gap={0} h="100vh" className="menu-screen">
      <Box className="menu-header">
        <Group gap="md" wrap="nowrap">
          <div className="menu-home-box">
            <IconHome size={36} color="white" />
          </div>
          <div>
            <Text component="h1" className="menu-title">
              {es.menu.title}
            </Text>
            <Text className="menu-subtitle">{es.menu.subtitle}</Text>
          </div>
        </Group>
        <Group justify="space-between" mt="md" wrap="nowrap">
          <Group gap={8} className="menu-user-chip" wrap="nowrap">
            <IconUser size={22} color="white" />
            <Text c="white" fw={600}>
              {user?.name || es.common.user}
            </Text>
          </Group>
          <UnstyledButton className="menu-logout" onClick={onLogout}>
            <IconLogout size={26} />
            <span>{es.menu.logout}</span>
          </UnstyledButton>
        </Group>
      </Box>
      <Box className="menu-body hide-scrollbar">
        <Stack gap="lg" maw="56rem" mx="auto">
          {cards.map((item) => (
            <LargeCard key={item.id} item={item} onPress={() => onNavigate(item.id)} />
          ))}
          {tiles.length > 0 && (
            <SimpleGrid cols={3} spacing="md">
              {tiles.map((item) => (
                <SmallTile key={item.id} item={item} onPress={() => onNavigate(item.id)} />
              ))}
            </SimpleGrid>
          )}
        </Stack>
      </Box>
      <Box py="sm">
        <FooterClock color="#64748b" />
      </Box>
    </Stack>
  );
}
