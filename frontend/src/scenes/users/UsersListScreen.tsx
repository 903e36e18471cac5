import { Alert, Badge, Box, Button, Group, Loader, Skeleton, Stack, Text } from '@mantine/core';
import { IconEdit, IconFingerprint, IconRefresh } from '@tabler/icons-react';
import { useCallback, useEffect, useState } from 'react';
import { HeaderTile } from '../../components/HeaderTile';
import { ScreenHeader } from '../../components/ScreenHeader';
import type { UserRecord } from '../../ipc/records';
import { useCommand } from '../../ipc/useCommand';
import { initialsOf, profileGradient } from '../../model/presentation';
import { profileInfo } from '../../model/profiles';
import { es } from '../../text/es';
import { joinName } from './usersModel';
import { USERS_HEADER } from './UsersMenuScreen';

type Listing = { kind: 'loading' } | { kind: 'error'; text: string } | { kind: 'users'; users: UserRecord[] };

export interface UsersListScreenProps {
  onBack: () => void;
  onLogout?: () => void;
  onUsersNavigate: (target: string, user?: UserRecord) => void;
}

function UserCard({ user, onUsersNavigate }: { user: UserRecord; onUsersNavigate: UsersListScreenProps['onUsersNavigate'] }) {
  const profile = profileInfo(user.profile);
  return (
    <Group data-testid="user-card" wrap="nowrap" gap="md" p="md" bg="white" style={{ borderRadius: 16, boxShadow: 'var(--mantine-shadow-sm)' }}>
      <Box style={{ width: 100, height: 100, borderRadius: 16, background: profileGradient(user.profile), display: 'flex', alignItems: 'center', justifyContent: 'center', flexShrink: 0 }}>
        <Text c="white" fw={800} fz={36}>
          {initialsOf(user.name, user.last_name, user.second_name)}
        </Text>
      </Box>
      <Stack gap={4} style={{ flex: 1, minWidth: 0 }}>
        <Text fw={700} fz="xl" truncate>
          {joinName(user.name, user.second_name, user.last_name)}
        </Text>
        <Group gap="xs">
          <Badge color={profile.color} size="lg">
            {profile.label.toUpperCase()}
          </Badge>
          {user.has_restricted_medication_access === true && (
            <Badge color="red" size="lg">
              {es.users.controlled}
            </Badge>
          )}
        </Group>
        <Text fz="sm" c="dimmed">
          {es.users.idLabel} <Text span ff="monospace">{user._id}</Text>
        </Text>
        {user.email && <Text fz="sm">{user.email}</Text>}
        {user.phone && <Text fz="sm">{user.phone}</Text>}
      </Stack>
      <Stack gap="sm">
        <Button color="teal" size="lg" h={56} leftSection={<IconEdit size={22} />} onClick={() => onUsersNavigate('user-edit', user)}>
          {es.users.edit}
        </Button>
        <Button color="blue" size="lg" h={56} leftSection={<IconFingerprint size={22} />} onClick={() => onUsersNavigate('user-fingerprint', user)}>
          {es.users.fingerprint}
        </Button>
      </Stack>
    </Group>
  );
}

export function UsersListScreen({ onBack, onLogout, onUsersNavigate }: UsersListScreenProps) {
  const call = useCommand();
  const [listing, setListing] = useState<Listing>({ kind: 'loading' });

  const load = useCallback(async () => {
    setListing({ kind: 'loading' });
    try {
      const answer = await call('get_all_users');
      if (answer?.success === true && Array.isArray(answer.data)) setListing({ kind: 'users', users: answer.data });
      else setListing({ kind: 'error', text: answer?.error || es.users.loadFailed });
    } catch (error) {
      console.error('Failed to load users:', error);
      setListing({ kind: 'error', text: es.users.loadCallFailed });
    }
  }, [call]);

  useEffect(() => {
    void load();
  }, [load]);

  const loading = listing.kind === 'loading';
  return (
    <Stack gap={0} h="100vh" bg="#f1f5f9">
      <ScreenHeader
        title={es.users.listTitle}
        gradient={USERS_HEADER}
        onBack={onBack}
        backLabel={es.users.back}
        onLogout={onLogout}
        logoutLabel={es.users.logout}
        actions={
          <HeaderTile label={es.users.reload} onPress={() => void load()}>
            {loading ? <Loader color="white" size="sm" /> : <IconRefresh size={28} />}
          </HeaderTile>
        }
      />
      <Stack p="lg" gap="md" style={{ flex: 1, overflowY: 'auto' }}>
        {listing.kind === 'loading' && [0, 1, 2, 3].map((i) => <Skeleton key={i} h={160} radius="lg" data-testid="user-placeholder" />)}
        {listing.kind === 'error' && (
          <Alert color="red" title={es.users.errorTitle}>
            <Stack gap="sm" align="flex-start">
              <Text>{listing.text}</Text>
              <Button color="red" size="lg" h={52} onClick={() => void load()}>
                {es.users.retry}
              </Button>
            </Stack>
          </Alert>
        )}
        {listing.kind === 'users' && listing.users.length === 0 && (
          <Stack align="center" py="xl">
            <Text fz="xl" c="dimmed">
              {es.users.empty}
            </Text>
            <Button size="lg" h={52} onClick={() => void load()}>
              {es.users.emptyReload}
            </Button>
          </Stack>
        )}
        {listing.kind === 'users' && listing.users.map((user, index) => <UserCard key={`${user._id ?? ''}-${index}`} user={user} onUsersNavigate={onUsersNavigate} />)}
      </Stack>
    </Stack>
  );
}
