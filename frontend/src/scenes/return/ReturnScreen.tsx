import { ActionIcon, Badge, Box, Button, Group, Loader, Paper, Select, Stack, Text } from '@mantine/core';
import { OPERATION_FLOW, notifications } from '../../components/notices';
import { IconCamera, IconMinus, IconPlus, IconX } from '@tabler/icons-react';
import { useMemo, useRef, useState, type ReactNode } from 'react';
import { FlowHeader } from '../../components/FlowHeader';
import { FooterClock } from '../../components/FooterClock';
import { SearchField } from '../../components/SearchField';
import { OperationDoorDialog } from '../../components/doors/OperationDoorDialog';
import { useKeyboard } from '../../components/keyboard/KeyboardProvider';
import { PatientSelector } from '../../components/patients/PatientSelector';
import { useDoorOpeningMode, useRestrictedDoors } from '../../hooks/cabinetHooks';
import { ScreenError, useMovementFlow } from '../../hooks/useMovementFlow';
import type { Dispensation, Patient, UserRecord } from '../../ipc/records';
import { useCommand } from '../../ipc/useCommand';
import { isDoorRestrictedForUser } from '../../model/cabinet';
import { es } from '../../text/es';
import { afterReturn, DEFAULT_REASON, defaultLine, formatDispensed, formatExpiry, matchesSearch, returnDoorGroups, type ReturnLine, type SubmittedLine } from './returnLines';
import './return.css';

const tx = es.returns;
const GRADIENT = 'linear-gradient(90deg, #2563eb, #0891b2)';

export interface ReturnScreenProps {
  onBack: () => void;
  onLogout: () => void;
  user: UserRecord | null;
}

type Step = 'patient-select' | 'return-form';

const nonBlank = (value: unknown): value is string => typeof value === 'string' && value.trim() !== '';

// The reason list's options are touch targets when it is open.
const REASON_STYLES = { option: { minHeight: 48 } };

function DispensationCard({
  dispensation,
  line,
  selected,
  onQuantity,
  onReason,
  onAdd,
  onCancel,
}: {
  dispensation: Dispensation;
  line: ReturnLine | undefined;
  selected: boolean;
  onQuantity: (quantity: number) => void;
  onReason: (reason: string) => void;
  onAdd: () => void;
  onCancel: () => void;
}) {
  const quantity = line?.quantity ?? 1;
  const controlled = dispensation.requires_tracking;
  const location = [dispensation.door, dispensation.shelf, dispensation.position_range].join('-');
  return (
    <Paper className={`return-card${selected ? ' return-card-selected' : ''}`} radius="md" withBorder data-testid="dispensation-card" data-id={dispensation.id}>
      <Group wrap="nowrap" align="flex-start" gap="md">
        <Box className="return-letter" style={controlled ? { background: '#fee2e2', color: '#b91c1c' } : { background: '#dbeafe', color: '#1d4ed8' }}>
          {dispensation.product_name.charAt(0).toUpperCase()}
        </Box>
        <Stack gap={2} style={{ flex: 1, minWidth: 0 }}>
          <Group gap="xs">
            <Text fw={700} fz="lg">
              {dispensation.product_name}
            </Text>
            {controlled && (
              <Badge variant="outline" color="red">
                {tx.controlled}
              </Badge>
            )}
          </Group>
          <Text fz="sm">{tx.dispensed(dispensation.quantity)}</Text>
          <Text fz="sm" c="dimmed">
            {location}
          </Text>
          <Text fz="sm" c="dimmed" data-testid="dispensed-at">
            {formatDispensed(dispensation.timestamp)}
          </Text>
          {controlled && dispensation.batch_number && <Text fz="sm">{tx.lot(dispensation.batch_number)}</Text>}
          {controlled && dispensation.expiry_date != null && <Text fz="sm">{tx.expires(formatExpiry(dispensation.expiry_date))}</Text>}
        </Stack>
      </Group>
      <Group mt="sm" gap="md" wrap="nowrap" align="center">
        <ActionIcon size={48} variant="light" aria-label={tx.less(dispensation.product_name)} disabled={quantity <= 1} onClick={() => onQuantity(quantity - 1)}>
          <IconMinus size={22} />
        </ActionIcon>
        <Stack gap={0} align="center">
          <Text fz="xs" c="dimmed">
            {tx.returnLabel}
          </Text>
          <Text fw={800} fz="1.4rem" data-testid="return-quantity">
            {quantity}
          </Text>
          <Text fz="xs" c="dimmed">
            {tx.max(dispensation.available_quantity)}
          </Text>
        </Stack>
        <ActionIcon
          size={48}
          variant="light"
          aria-label={tx.more(dispensation.product_name)}
          disabled={quantity >= dispensation.available_quantity}
          onClick={() => onQuantity(quantity + 1)}
        >
          <IconPlus size={22} />
        </ActionIcon>
        <Select
          size="lg"
          style={{ flex: 1 }}
          aria-label={tx.reasonLabel}
          data={tx.reasons.map((reason) => ({ ...reason }))}
          value={line?.reason ?? DEFAULT_REASON}
          onChange={(value) => onReason(value ?? DEFAULT_REASON)}
          allowDeselect={false}
          styles={REASON_STYLES}
          comboboxProps={{ withinPortal: true }}
        />
      </Group>
      <Box mt="sm">
        {selected ? (
          <Button fullWidth size="lg" variant="light" color="gray" leftSection={<IconX size={20} />} onClick={onCancel}>
            {tx.cancel}
          </Button>
        ) : (
          <Button fullWidth size="lg" color="blue" onClick={onAdd}>
            {tx.add(quantity)}
          </Button>
        )}
      </Box>
    </Paper>
  );
}

/** Returns to the cabinet what a patient was given and did not use, filmed and behind its doors. */
export function ReturnScreen({ onBack, onLogout, user }: ReturnScreenProps) {
  const call = useCommand();
  const { hideKeyboard } = useKeyboard();
  const doorMode = useDoorOpeningMode('return');
  const flow = useMovementFlow({ initialOpening: doorMode, failureLog: 'Return failed:', failure: { title: tx.processFailedTitle, message: tx.unknownError } });
  const { selectedCameraPath } = flow.recording;
  const { restrictedDoorIds } = useRestrictedDoors();

  const [step, setStep] = useState<Step>('patient-select');
  const [patient, setPatient] = useState<Patient | null>(null);
  const [dispensations, setDispensations] = useState<Dispensation[]>([]);
  const [lines, setLines] = useState<Record<string, ReturnLine>>({});
  const [selection, setSelection] = useState<string[]>([]);
  const [search, setSearch] = useState('');
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const submittedRef = useRef<SubmittedLine[]>([]);

  const loadDispensations = async (chosen: Patient) => {
    setLoading(true);
    setError(null);
    try {
      const answer = await call('get_patient_dispensations', { patientId: chosen.id });
      if (!Array.isArray(answer)) console.warn('Dispensations answer is not a list:', answer);
      setDispensations(Array.isArray(answer) ? answer : []);
    } catch (failure) {
      console.error('Failed to load dispensations:', failure);
      const text = failure instanceof ScreenError ? failure.message : tx.loadFailed;
      setDispensations([]);
      setError(text);
      notifications.show({ flow: OPERATION_FLOW, title: tx.errorTitle, message: text, color: 'red' });
    }
    setLoading(false);
  };

  const choosePatient = async (chosen: Patient) => {
    setPatient(chosen);
    setSearch('');
    await loadDispensations(chosen);
    setStep('return-form');
  };

  const backToPatients = () => {
    hideKeyboard();
    setSearch('');
    setSelection([]);
    setLines({});
    submittedRef.current = [];
    setStep('patient-select');
  };

  const lineOf = (dispensation: Dispensation) => lines[dispensation.id] ?? defaultLine(dispensation);
  const updateLine = (dispensation: Dispensation, change: Partial<ReturnLine>) =>
    setLines((current) => ({ ...current, [dispensation.id]: { ...(current[dispensation.id] ?? defaultLine(dispensation)), ...change } }));

  const addToSelection = (dispensation: Dispensation) => {
    updateLine(dispensation, {});
    setSelection((current) => (current.includes(dispensation.id) ? current : [...current, dispensation.id]));
  };

  const visible = useMemo(
    () =>
      dispensations.filter((entry) => !isDoorRestrictedForUser(entry.door, restrictedDoorIds, user) && matchesSearch(entry, search)),
    [dispensations, restrictedDoorIds, user, search],
  );

  const selectedUnits = selection.reduce((sum, id) => {
    const entry = dispensations.find((candidate) => candidate.id === id);
    return entry ? sum + lineOf(entry).quantity : sum;
  }, 0);

  // The return stays held until its doors are done, so one press sends one return.
  const processReturn = () =>
    flow.press(async () => {
      const userId = user?._id;
      if (!patient || !nonBlank(userId) || selection.length === 0) {
        notifications.show({ flow: OPERATION_FLOW, title: tx.errorTitle, message: tx.nothingSelected, color: 'orange' });
        return;
      }
      if (!selectedCameraPath) {
        notifications.show({ flow: OPERATION_FLOW, lasting: true, title: tx.noCameraTitle, message: tx.noCameraMessage, color: 'red', icon: <IconX size={18} />, autoClose: false });
        return;
      }
      // The quantities are checked before the camera starts, so a refusal leaves nothing running.
      const submission: SubmittedLine[] = [];
      for (const id of selection) {
        const dispensation = dispensations.find((entry) => entry.id === id);
        if (!dispensation) continue;
        const line = lines[id] ?? defaultLine(dispensation);
        if (line.quantity <= 0 || line.quantity > dispensation.available_quantity) {
          notifications.show({ flow: OPERATION_FLOW, title: tx.badQuantityTitle, message: tx.badQuantity(dispensation.product_name, dispensation.available_quantity), color: 'red' });
          return;
        }
        submission.push({ dispensation, line });
      }
      if (!(await flow.startRecording())) return;
      const outcome = await flow.record(async () => {
        submittedRef.current = submission;
        setLoading(true);
        setError(null);
        const groups = returnDoorGroups(submission);
        const answer = await call('return_items', {
          request: {
            user_id: userId,
            patient_id: patient.id,
            items: submission.map(({ line }) => ({
              inventory_id: line.inventory_id,
              quantity: line.quantity,
              reason: line.reason,
              batch_number: line.batch_number,
              expiry_date: line.expiry_date,
            })),
            notes: tx.notes(submission.length),
          },
        });
        // The return is recorded: those units are no longer the patient's, whatever the doors do next.
        const returnedIds = new Set(submission.map(({ dispensation }) => dispensation.id));
        setDispensations((current) => afterReturn(current, submission));
        setLines((current) => Object.fromEntries(Object.entries(current).filter(([id]) => !returnedIds.has(id))));
        setSelection([]);
        return { eventId: answer.event_id, groups };
      });
      if (!outcome.recorded) {
        setError(outcome.message);
        submittedRef.current = [];
      }
      setLoading(false);
    });

  const onConfirmComplete = async () => {
    await flow.finishDoors();
    flow.release();
    const submitted = submittedRef.current;
    submittedRef.current = [];
    if (submitted.length === 0) return;
    const units = submitted.reduce((sum, { line }) => sum + line.quantity, 0);
    notifications.show({ flow: OPERATION_FLOW, outcome: true, title: tx.doneTitle, message: tx.doneMessage(units, flow.doorDialog.doors.length), color: 'green', autoClose: 5000 });
  };

  // The close control and the dialog's errors end the door phase: recording attached, button free.
  const onAllDoorsClosed = () => {
    flow.closeDoors();
    flow.release();
    submittedRef.current = [];
  };

  const onDoorError = (failure: Error) => {
    const text = failure?.message || tx.doorErrorUnknown;
    flow.closeDoors({ title: tx.doorErrorTitle, message: text, color: 'red' });
    flow.release();
    submittedRef.current = [];
    setError(text);
  };

  let body: ReactNode;
  if (step === 'patient-select') {
    body = (
      <>
        <FlowHeader
          gradient={GRADIENT}
          title={tx.title}
          subtitle={tx.selectPatient}
          onBack={() => {
            hideKeyboard();
            onBack();
          }}
          onLogout={onLogout}
        />
        <PatientSelector
          onPatientSelect={(chosen) => void choosePatient(chosen)}
          hideTemporalOption
          avatarGradient={['#2563eb', '#0891b2']}
          hoverBorderColor="var(--mantine-color-blue-4)"
          searchSize="lg"
        />
        <Box py="sm">
          <FooterClock color="#64748b" />
        </Box>
      </>
    );
  } else {
    let list: ReactNode;
    if (loading) list = <Loader m="xl" />;
    else if (dispensations.length === 0) list = <Text c="dimmed" ta="center" p="xl">{tx.empty}</Text>;
    else if (visible.length === 0 && search.trim() !== '') list = <Text c="dimmed" ta="center" p="xl">{tx.noMatch(search)}</Text>;
    else {
      list = visible.map((entry) => (
        <DispensationCard
          key={entry.id}
          dispensation={entry}
          line={lines[entry.id]}
          selected={selection.includes(entry.id)}
          onQuantity={(quantity) => updateLine(entry, { quantity: Math.min(Math.max(quantity, 1), entry.available_quantity) })}
          onReason={(reason) => updateLine(entry, { reason })}
          onAdd={() => addToSelection(entry)}
          onCancel={() => setSelection((current) => current.filter((id) => id !== entry.id))}
        />
      ));
    }
    body = (
      <>
        <FlowHeader gradient={GRADIENT} title={tx.formTitle} subtitle={tx.formSubtitle} onBack={backToPatients} onLogout={onLogout} patient={patient} />
        <Box px="md" pt="md">
          <SearchField value={search} onChange={setSearch} placeholder={tx.searchPlaceholder} clearLabel={tx.clearSearch} size="lg" />
        </Box>
        <Stack className="return-body" gap="sm">
          {error && (
            <Text c="red" fw={600} data-testid="return-error">
              {error}
            </Text>
          )}
          {list}
        </Stack>
        {selection.length > 0 ? (
          <Box className="return-footer">
            <Button
              fullWidth
              size="xl"
              h={72}
              color="blue"
              leftSection={flow.busy ? <IconCamera size={26} /> : undefined}
              disabled={flow.busy}
              onClick={() => void processReturn()}
            >
              {flow.busy ? tx.starting : tx.process(selectedUnits)}
            </Button>
          </Box>
        ) : (
          <Box py="sm">
            <FooterClock color="#64748b" />
          </Box>
        )}
      </>
    );
  }

  return (
    <Stack gap={0} h="100vh" className="return-screen">
      {body}
      <OperationDoorDialog
        operationType="return"
        {...flow.doorDialog}
        mode={doorMode}
        onConfirmComplete={onConfirmComplete}
        onAllDoorsClosed={onAllDoorsClosed}
        onError={onDoorError}
      />
    </Stack>
  );
}
