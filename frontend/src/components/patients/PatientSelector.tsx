import { Badge, Box, Button, Group, Loader, Modal, Stack, Text, UnstyledButton, type MantineSize } from '@mantine/core';
import { notifications } from '../notices';
import { IconCalendar, IconChevronRight, IconClock, IconPlus } from '@tabler/icons-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../../ipc/commands';
import type { Patient } from '../../ipc/records';
import { useCommand } from '../../ipc/useCommand';
import { es } from '../../text/es';
import { KeyboardInput } from '../keyboard/KeyboardInput';
import { SearchField } from '../SearchField';
import { checkPatients, formatAdmission, formatSinceDispensation, isTemporaryPatient, matchesPatient } from './patientChecks';
import '../selectors.css';

export interface PatientSelectorProps {
  onPatientSelect: (patient: Patient) => void;
  hideTemporalOption?: boolean;
  avatarGradient?: [string, string];
  hoverBorderColor?: string;
  searchSize?: MantineSize;
  searchPlaceholder?: string;
}

const MAX_DESCRIPTOR = 100;
const nowSeconds = () => Math.floor(Date.now() / 1000);

function PatientCard({ patient, gradient, onSelect }: { patient: Patient; gradient: [string, string]; onSelect: () => void }) {
  const last = typeof patient.last_dispensation === 'number' ? patient.last_dispensation : null;
  return (
    <UnstyledButton className="selector-card patient-card" onClick={onSelect} data-testid="patient-card">
      <Group wrap="nowrap" gap="md">
        <Box className="selector-avatar" style={{ background: `linear-gradient(135deg, ${gradient[0]}, ${gradient[1]})` }}>
          <Text c="white" fw={800} fz="1.6rem">
            {patient.name.charAt(0).toUpperCase()}
          </Text>
        </Box>
        <Stack gap={4} style={{ flex: 1, minWidth: 0 }}>
          <Group gap="xs" wrap="nowrap">
            <Text className="patient-name" fw={700} fz="1.2rem" truncate>
              {patient.name}
            </Text>
            {isTemporaryPatient(patient) && (
              <Badge variant="outline" color="blue">
                {es.patients.temporalBadge}
              </Badge>
            )}
          </Group>
          <Text c="dimmed" fz="sm" truncate>
            {es.patients.id(patient.id)}
          </Text>
          <Group gap="md" fz="sm">
            {patient.bed && <Text fz="sm">{es.patients.room(patient.bed)}</Text>}
            <Group gap={4} c="teal.7">
              <IconCalendar size={16} />
              <Text fz="sm">{formatAdmission(patient.admission_date)}</Text>
            </Group>
            {last != null && (
              <Group gap={4} c="dimmed">
                <IconClock size={16} />
                <Text fz="sm">{formatSinceDispensation(last, nowSeconds())}</Text>
              </Group>
            )}
          </Group>
        </Stack>
        <IconChevronRight size={28} color="#94a3b8" />
      </Group>
    </UnstyledButton>
  );
}

/** The active patients, searchable, and (in the dispense flow) a temporary patient made on the spot. */
export function PatientSelector({
  onPatientSelect,
  hideTemporalOption = false,
  avatarGradient = ['#14b8a6', '#059669'],
  hoverBorderColor = 'var(--mantine-color-teal-4)',
  searchSize = 'lg',
  searchPlaceholder = es.patients.searchPlaceholder,
}: PatientSelectorProps) {
  const call = useCommand();
  const [patients, setPatients] = useState<Patient[]>([]);
  const [search, setSearch] = useState('');
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [descriptor, setDescriptor] = useState('');
  const [creating, setCreating] = useState(false);
  const creatingRef = useRef(false);

  const load = useCallback(async () => {
    setLoading(true);
    setError(null);
    try {
      setPatients(checkPatients(await call('get_patients'), nowSeconds()));
    } catch (failure) {
      console.error('Failed to load patients:', failure);
      setError(failure instanceof Error ? failure.message : es.patients.loadFailed);
    }
    setLoading(false);
  }, [call]);

  useEffect(() => {
    void load();
  }, [load]);

  const closeDialog = () => {
    setDialogOpen(false);
    setDescriptor('');
  };

  const create = async () => {
    const trimmed = descriptor.trim();
    // The flag is set inside the press, so a second press in the same task sends nothing.
    if (creatingRef.current || !trimmed) return;
    creatingRef.current = true;
    setCreating(true);
    try {
      const patient = await call('create_temporal_patient', { descriptor: trimmed });
      notifications.show({ title: es.patients.createdTitle, message: es.patients.createdMessage(trimmed), color: 'green' });
      onPatientSelect(patient);
      closeDialog();
      void load();
    } catch (failure) {
      const text = failure == null ? '' : errorText(failure);
      notifications.show({ title: es.patients.errorTitle, message: text || es.patients.createUnknown, color: 'red' });
    } finally {
      creatingRef.current = false;
      setCreating(false);
    }
  };

  const visible = patients.filter((patient) => matchesPatient(patient, search));
  const offerTemporal = !hideTemporalOption;

  return (
    <Box className="selector-root" style={{ ['--selector-hover' as string]: hoverBorderColor }}>
      <SearchField value={search} onChange={setSearch} placeholder={searchPlaceholder} clearLabel={es.patients.clearSearch} size={searchSize} />
      <Stack gap="md" className="selector-list" data-under-button={(offerTemporal && !search) || undefined}>
        {loading && (
          <Group justify="center">
            <Loader color="teal" />
          </Group>
        )}
        {error && (
          <Text c="red" fw={600} ta="center">
            {error}
          </Text>
        )}
        {!loading && search && visible.length === 0 && (
          <Stack align="center" gap="sm">
            <Text>{es.patients.noMatch(search)}</Text>
            {offerTemporal && (
              <>
                <Text c="dimmed">{es.patients.notRegistered}</Text>
                <Button size="lg" variant="light" color="teal" leftSection={<IconPlus size={20} />} onClick={() => setDialogOpen(true)}>
                  {es.patients.createTemporalOffer}
                </Button>
              </>
            )}
          </Stack>
        )}
        {!loading && !error && !search && patients.length === 0 && (
          <Text c="dimmed" ta="center">
            {es.patients.noPatients}
          </Text>
        )}
        {visible.map((patient) => (
          <PatientCard key={patient.id} patient={patient} gradient={avatarGradient} onSelect={() => onPatientSelect(patient)} />
        ))}
      </Stack>
      {offerTemporal && !search && (
        <Button className="selector-fab" size="lg" radius="xl" color="gray" leftSection={<IconPlus size={20} />} onClick={() => setDialogOpen(true)}>
          {es.patients.temporalButton}
        </Button>
      )}
      <Modal
        opened={dialogOpen}
        onClose={() => {
          if (!creatingRef.current) closeDialog();
        }}
        title={<Text fw={700}>{es.patients.dialogTitle}</Text>}
        centered
        closeButtonProps={{ size: 'xl', 'aria-label': es.patients.cancel }}
      >
        <Stack>
          <Text c="dimmed" fz="sm">
            {es.patients.dialogHint}
          </Text>
          <KeyboardInput
            size="lg"
            data-autofocus
            aria-label={es.patients.dialogLabel}
            placeholder={es.patients.dialogPlaceholder}
            maxLength={MAX_DESCRIPTOR}
            value={descriptor}
            disabled={creating}
            onChange={(event) => setDescriptor(event.currentTarget.value.slice(0, MAX_DESCRIPTOR))}
          />
          <Group justify="flex-end">
            <Button size="lg" variant="default" disabled={creating} onClick={closeDialog}>
              {es.patients.cancel}
            </Button>
            <Button size="lg" color="teal" loading={creating} disabled={!descriptor.trim()} onClick={() => void create()}>
              {es.patients.create}
            </Button>
          </Group>
        </Stack>
      </Modal>
    </Box>
  );
}
