import { Box, Group, Stack, Text } from '@mantine/core';
import { IconArrowLeft, IconEdit, IconUserPlus, type Icon } from '@tabler/icons-react';
import type { ReactNode } from 'react';
import { HeaderTile } from '../../components/HeaderTile';
import { errorText } from '../../ipc/commands';
import type { UserFormValues } from '../../ipc/commands';
import type { CouchDbResponse, UserRecord } from '../../ipc/records';
import { useCommand } from '../../ipc/useCommand';
import { es } from '../../text/es';
import { UserForm } from './UserForm';
import { emptyForm, formFromUser, joinName } from './usersModel';
import { UsersListScreen } from './UsersListScreen';

function FormFrame({ title, icon: TitleIcon, onBack, children }: { title: string; icon: Icon; onBack: () => void; children: ReactNode }) {
  return (
    <Stack gap={0} h="100vh" bg="#f1f5f9">
      <Box style={{ background: 'linear-gradient(90deg, #334155, #1e293b)', padding: '16px 20px' }}>
        <Group gap="md" wrap="nowrap">
          <HeaderTile label={es.users.back} onPress={onBack}>
            <IconArrowLeft size={30} />
          </HeaderTile>
          <TitleIcon size={32} color="white" />
          <Text component="h1" c="white" fw={700} fz={26} m={0} truncate>
            {title}
          </Text>
        </Group>
      </Box>
      <Box p="lg" pb={360} style={{ flex: 1, overflowY: 'auto' }}>
        {children}
      </Box>
    </Stack>
  );
}

/** The red box's text for a directory answer or rejection; null when the write was done. */
function writeOutcome(run: () => Promise<CouchDbResponse<unknown>>, fallback: string): Promise<string | null> {
  return run().then(
    (answer) => (answer?.success === true ? null : answer?.error || fallback),
    (error: unknown) => {
      console.error('User write failed:', error);
      return typeof error === 'string' && error !== '' ? error : error instanceof Error ? errorText(error) || fallback : fallback;
    },
  );
}

interface FormScreenProps {
  onUsersNavigate: (target: string, user?: UserRecord) => void;
}

export function UserCreateScreen({ onUsersNavigate }: FormScreenProps) {
  const call = useCommand();
  const back = () => onUsersNavigate('users-list');
  const save = async (userData: UserFormValues) => {
    const failure = await writeOutcome(() => call('create_user', { userData }), es.users.createFailed);
    if (failure === null) back();
    return failure;
  };
  return (
    <FormFrame title={es.users.createTitle} icon={IconUserPlus} onBack={back}>
      <UserForm initial={emptyForm()} editing={false} onSave={save} onCancel={back} />
    </FormFrame>
  );
}

export function UserEditScreen({ user, onUsersNavigate, onLogout }: FormScreenProps & { user: UserRecord | null; onLogout: () => void }) {
  const call = useCommand();
  if (!user) return <UsersListScreen onBack={() => onUsersNavigate('users')} onLogout={onLogout} onUsersNavigate={onUsersNavigate} />;
  const back = () => onUsersNavigate('users-list');
  const save = async (userData: UserFormValues) => {
    const failure = await writeOutcome(() => call('update_user', { userId: user._id ?? '', userData }), es.users.updateFailed);
    if (failure === null) back();
    return failure;
  };
  return (
    <FormFrame title={es.users.editTitle(joinName(user.name, user.last_name))} icon={IconEdit} onBack={back}>
      <UserForm initial={formFromUser(user)} editing onSave={save} onCancel={back} />
    </FormFrame>
  );
}
