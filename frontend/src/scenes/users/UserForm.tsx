import { Alert, Button, CloseButton, Group, SegmentedControl, Stack, Switch, Text } from '@mantine/core';
import { IconCheck, IconX } from '@tabler/icons-react';
import { useState } from 'react';
import { KeyboardInput } from '../../components/keyboard/KeyboardInput';
import { usePressGuard } from '../../hooks/usePressGuard';
import type { UserFormValues } from '../../ipc/commands';
import { es } from '../../text/es';
import { formatRut, nextRutEntry } from './rut';
import { checkForm, formPayload, type FormErrors } from './usersModel';

export interface UserFormProps {
  initial: UserFormValues;
  editing: boolean;
  /** The save step: answers the text of the red box, or null when saved. */
  onSave: (values: UserFormValues) => Promise<string | null>;
  onCancel: () => void;
}

const FIELD = { size: 'xl' as const, radius: 'md' as const };

export function UserForm({ initial, editing, onSave, onCancel }: UserFormProps) {
  const [values, setValues] = useState(initial);
  const [errors, setErrors] = useState<FormErrors>({});
  const [saveError, setSaveError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const guard = usePressGuard();
  const set = <K extends keyof UserFormValues>(key: K, value: UserFormValues[K]) => setValues((v) => ({ ...v, [key]: value }));
  const hasErrors = Object.keys(errors).length > 0;

  const submit = () =>
    guard(async () => {
      const found = checkForm(values);
      setErrors(found);
      if (Object.keys(found).length > 0) return;
      setSaving(true);
      setSaveError(null);
      const failure = await onSave(formPayload(values));
      setSaving(false);
      if (failure !== null) setSaveError(failure);
    });

  const rutLabel = values.rut.length >= 2 ? `${es.users.fields.rut} (${formatRut(values.rut)})` : es.users.fields.rut;
  return (
    <Stack gap="md" maw={760} w="100%" mx="auto" data-keyboard-scope="">
      {hasErrors && <Alert color="red">{es.users.errors.form}</Alert>}
      {saveError !== null && (
        <Alert color="red" data-testid="save-error">
          <Group justify="space-between" wrap="nowrap">
            <Text c="red.9">{saveError}</Text>
            <CloseButton size={44} aria-label={es.users.closeError} onClick={() => setSaveError(null)} />
          </Group>
        </Alert>
      )}
      <KeyboardInput {...FIELD} label={es.users.fields.name} placeholder={es.users.fields.name} withAsterisk value={values.name} error={errors.name} onChange={(e) => set('name', e.currentTarget.value)} />
      <KeyboardInput {...FIELD} label={es.users.fields.secondName} placeholder={es.users.fields.secondNamePlaceholder} value={values.second_name} onChange={(e) => set('second_name', e.currentTarget.value)} />
      <KeyboardInput {...FIELD} label={es.users.fields.lastName} placeholder={es.users.fields.lastName} withAsterisk value={values.last_name} error={errors.last_name} onChange={(e) => set('last_name', e.currentTarget.value)} />
      <KeyboardInput
        {...FIELD}
        label={rutLabel}
        placeholder={es.users.fields.rutPlaceholder}
        withAsterisk
        disabled={editing}
        value={values.rut}
        error={errors.rut}
        onChange={(e) => {
          const typed = e.currentTarget.value;
          setValues((v) => ({ ...v, rut: nextRutEntry(v.rut, typed) }));
        }}
      />
      <Stack gap={4}>
        <Text fw={500} fz="lg">
          {es.users.fields.profile}
        </Text>
        <SegmentedControl
          fullWidth
          size="xl"
          value={values.profile}
          onChange={(profile) => set('profile', profile)}
          data={es.users.formProfiles.map((p) => ({ ...p }))}
          styles={{ label: { minHeight: 48, display: 'flex', alignItems: 'center', justifyContent: 'center' } }}
        />
      </Stack>
      <Switch
        size="xl"
        label={es.users.fields.restricted}
        checked={values.has_restricted_medication_access}
        onChange={(e) => set('has_restricted_medication_access', e.currentTarget.checked)}
        styles={{ body: { alignItems: 'center' }, label: { minHeight: 48, display: 'flex', alignItems: 'center', fontSize: 18 } }}
      />
      <KeyboardInput {...FIELD} label={es.users.fields.email} placeholder={es.users.fields.emailPlaceholder} value={values.email} onChange={(e) => set('email', e.currentTarget.value)} />
      <KeyboardInput {...FIELD} label={es.users.fields.phone} placeholder={es.users.fields.phonePlaceholder} value={values.phone} onChange={(e) => set('phone', e.currentTarget.value)} />
      <Group grow mt="md">
        <Button size="xl" h={64} variant="default" leftSection={<IconX />} style={{ opacity: saving ? 0.5 : 1 }} onClick={() => !saving && onCancel()}>
          {es.users.cancel}
        </Button>
        <Button size="xl" h={64} color={saving ? 'gray' : 'green'} leftSection={<IconCheck />} onClick={() => !saving && void submit()}>
          {editing ? es.users.save : es.users.create}
        </Button>
      </Group>
    </Stack>
  );
}
