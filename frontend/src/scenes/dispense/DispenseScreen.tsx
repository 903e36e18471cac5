import { Box, Button, Group, Modal, Paper, SimpleGrid, Stack, Text } from '@mantine/core';
import { OPERATION_FLOW, notifications } from '../../components/notices';
import { IconCamera, IconCheck, IconShoppingCart, IconX } from '@tabler/icons-react';
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { FlowHeader, type FlowHeaderProps } from '../../components/FlowHeader';
import { FooterClock } from '../../components/FooterClock';
import { openInitialDoors } from '../../components/doors/initialOpening';
import { OperationDoorDialog } from '../../components/doors/OperationDoorDialog';
import type { DoorGroup } from '../../components/doors/doorGroups';
import { PatientSelector } from '../../components/patients/PatientSelector';
import { ProductSelector } from '../../components/products/ProductSelector';
import type { ProductSummary } from '../../components/products/productSummaries';
import { useVideoRecording } from '../../components/recording/useVideoRecording';
import { TraceabilityScanner } from '../../components/scanner/TraceabilityScanner';
import type { ScanRecord, TraceabilityProduct } from '../../components/scanner/useTraceabilityCollection';
import { useDoorOpeningMode } from '../../hooks/cabinetHooks';
import type { Patient, UserRecord } from '../../ipc/records';
import { useCommand } from '../../ipc/useCommand';
import { es } from '../../text/es';
import { DispenseReviewList } from './components/DispenseReviewList';
import { ScreenError, useInventoryLocation } from './hooks/useInventoryLocation';
import { bookingUserId, buildDoorGroups, changeQuantity, traceabilityItems, unitsOf, type SelectedProduct } from './selection';
import './dispense.css';

export interface DispenseScreenProps {
  onBack: () => void;
  onLogout: () => void;
  user: UserRecord | null;
}

type Step = 'patient-select' | 'product-select' | 'review' | 'traceability';

const GRADIENT = 'linear-gradient(90deg, #16a34a, #059669)';

const Header = (props: Omit<FlowHeaderProps, 'gradient'>) => <FlowHeader gradient={GRADIENT} {...props} />;

/** A footer total on one line, so the footer leaves room for the cards above it. */
function Total({ label, value }: { label: string; value: number }) {
  return (
    <Paper px="sm" py={4} radius="md" withBorder>
      <Group justify="space-between" wrap="nowrap">
        <Text fz="sm" c="slate.6">
          {label}
        </Text>
        <Text fw={800} fz="1.25rem">
          {value}
        </Text>
      </Group>
    </Paper>
  );
}

/** The dispense road: patient, products, review, doors and recording, then the next patient. */
export function DispenseScreen({ onBack, onLogout, user }: DispenseScreenProps) {
  const call = useCommand();
  const recording = useVideoRecording();
  const { stopAndSaveRecording, setExitEventId, startRecording, finishRecording } = recording;
  const doorMode = useDoorOpeningMode('dispense');
  const { getInventoryLocation } = useInventoryLocation();

  const [step, setStep] = useState<Step>('patient-select');
  const [patient, setPatient] = useState<Patient | null>(null);
  const [selection, setSelection] = useState<SelectedProduct[]>([]);
  const [changePatientOpen, setChangePatientOpen] = useState(false);
  const [doorGroups, setDoorGroups] = useState<DoorGroup[]>([]);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [starting, setStarting] = useState(false);
  const [spent, setSpent] = useState(false);
  const [traceability, setTraceability] = useState<TraceabilityProduct[]>([]);
  const [submitting, setSubmitting] = useState(false);

  const startingRef = useRef(false);
  const spentRef = useRef(false);
  const traceEventRef = useRef<string | null>(null);
  const submittingRef = useRef(false);
  const doorModeRef = useRef(doorMode);
  doorModeRef.current = doorMode;

  const setStartingFlag = (value: boolean) => {
    startingRef.current = value;
    setStarting(value);
  };

  const units = unitsOf(selection);

  // Back at patient selection the next dispense may start; a recording still running is saved.
  useEffect(() => {
    if (step !== 'patient-select') return;
    spentRef.current = false;
    setSpent(false);
    void stopAndSaveRecording();
  }, [step, stopAndSaveRecording]);

  const onQuantityChange = useCallback((product: ProductSummary, quantity: number) => {
    setSelection((current) => changeQuantity(current, product, quantity));
  }, []);

  const choosePatient = (chosen: Patient) => {
    setPatient(chosen);
    setSelection([]);
    setStep('product-select');
  };

  const backToPatients = () => {
    setChangePatientOpen(false);
    setSelection([]);
    setStep('patient-select');
  };

  const confirm = async () => {
    // Immediate flags: a second press in the same task, or after the dispense answered, does nothing.
    if (startingRef.current || spentRef.current || selection.length === 0) return;
    setStartingFlag(true);
    const userId = bookingUserId(user);
    if (!userId) {
      notifications.show({ flow: OPERATION_FLOW, title: es.dispense.sessionExpiredTitle, message: es.dispense.sessionExpiredMessage, color: 'orange', autoClose: 5000 });
      onLogout();
      setStartingFlag(false);
      return;
    }
    try {
      await startRecording();
    } catch (failure) {
      console.warn('Recording did not start:', failure);
      setStartingFlag(false);
      return;
    }
    const items = selection;
    let groups: DoorGroup[];
    let eventId: string;
    try {
      groups = await buildDoorGroups(items, getInventoryLocation);
      const answer = await call('dispense', {
        request: {
          user_id: userId,
          patient_id: patient?.id ?? null,
          items: items.map((entry) => ({ inventory_id: entry.inventory_id, quantity: entry.quantity, batch_number: null, expiry_date: null })),
          notes: null,
        },
      });
      eventId = answer.event_id;
    } catch (failure) {
      console.error('Dispense failed:', failure);
      await stopAndSaveRecording();
      setStartingFlag(false);
      notifications.show({
        outcome: true,
        flow: OPERATION_FLOW,
        title: es.dispense.errorTitle,
        message: failure instanceof ScreenError ? failure.message : es.dispense.errorMessage,
        color: 'red',
        icon: <IconX size={18} />,
        autoClose: 5000,
      });
      return;
    }
    spentRef.current = true;
    setSpent(true);
    traceEventRef.current = eventId;
    setExitEventId(eventId);

    await openInitialDoors(call, doorModeRef.current, groups);
    setDoorGroups(groups);
    setDialogOpen(true);
    setStartingFlag(false);
  };

  const onConfirmComplete = async () => {
    await finishRecording();
    setDialogOpen(false);
    const controlled = selection.filter((entry) => entry.requires_tracking);
    if (controlled.length > 0) {
      setTraceability(controlled.map(({ sku, name, quantity }) => ({ sku, name, quantity })));
      setStep('traceability');
      return;
    }
    finishDispense(es.dispense.successTitle);
  };

  /** The dispense is over: tells the nurse and starts the next one from the patient. */
  const finishDispense = (title: string) => {
    notifications.show({
      outcome: true,
      flow: OPERATION_FLOW,
      title,
      message: es.dispense.successMessage(units, patient?.name ?? ''),
      color: 'green',
      icon: <IconCheck size={18} />,
      autoClose: 5000,
    });
    setSelection([]);
    setStep('patient-select');
  };

  // The close control and the dialog's errors end the door phase: the recording stops there too.
  const onAllDoorsClosed = () => {
    setDialogOpen(false);
    void finishRecording();
  };

  const onDoorError = (error: Error) => {
    setDialogOpen(false);
    notifications.show({ flow: OPERATION_FLOW, outcome: true, title: es.dispense.doorErrorTitle, message: error.message, color: 'red', icon: <IconX size={18} />, autoClose: 5000 });
    void finishRecording();
  };

  /** Stores the captured units on the dispense's event; a failure keeps everything for a retry. */
  const submitTraceability = async (records: ScanRecord[]) => {
    if (submittingRef.current) return;
    submittingRef.current = true;
    setSubmitting(true);
    try {
      const eventId = traceEventRef.current;
      if (!eventId) throw new ScreenError(es.traceability.noEvent);
      await call('update_dispense_traceability', { request: { event_id: eventId, items: traceabilityItems(selection, records) } });
      traceEventRef.current = null;
      finishDispense(es.traceability.doneTitle);
    } catch (failure) {
      console.error('Traceability update failed:', failure);
      const reason = failure instanceof ScreenError ? failure.message : es.traceability.failedMessage;
      notifications.show({
        outcome: true,
        flow: OPERATION_FLOW,
        title: es.traceability.failedTitle,
        message: <span style={{ whiteSpace: 'pre-line' }}>{`${reason}\n\n${es.traceability.failedNote}`}</span>,
        color: 'red',
        icon: <IconX size={18} />,
        autoClose: false,
      });
    } finally {
      submittingRef.current = false;
      setSubmitting(false);
    }
  };

  let body: ReactNode;
  if (step === 'patient-select') {
    body = (
      <>
        <Header title={es.dispense.title} subtitle={es.dispense.selectPatient} onBack={onBack} onLogout={onLogout} />
        <PatientSelector onPatientSelect={choosePatient} avatarGradient={['#16a34a', '#059669']} hoverBorderColor="var(--mantine-color-green-4)" searchSize="lg" />
        <Box py="sm">
          <FooterClock color="#64748b" />
        </Box>
      </>
    );
  } else if (step === 'product-select') {
    body = (
      <>
        <Header
          title={es.dispense.title}
          subtitle={es.dispense.selectProducts}
          onBack={() => (selection.length === 0 ? backToPatients() : setChangePatientOpen(true))}
          onLogout={onLogout}
          patient={patient}
        />
        <ProductSelector onQuantityChange={onQuantityChange} selectedProducts={selection} user={user} />
        {units > 0 ? (
          <Stack className="dispense-footer" gap="sm">
            <SimpleGrid cols={2} spacing={8}>
              <Total label={es.dispense.productsTile} value={selection.length} />
              <Total label={es.dispense.unitsTile} value={units} />
            </SimpleGrid>
            <Button fullWidth size="xl" color="green" leftSection={<IconShoppingCart size={26} />} aria-label={es.dispense.reviewLabel(units)} onClick={() => setStep('review')}>
              {es.dispense.review(units)}
            </Button>
          </Stack>
        ) : (
          <Box py="sm">
            <FooterClock color="#64748b" />
          </Box>
        )}
        <Modal opened={changePatientOpen} onClose={() => setChangePatientOpen(false)} title={<Text fw={700}>{es.dispense.changePatientTitle}</Text>} centered closeButtonProps={{ size: 'xl', 'aria-label': es.dispense.cancel }}>
          <Stack>
            <Text>{es.dispense.changePatientText(selection.length)}</Text>
            <Group justify="flex-end">
              <Button size="lg" variant="default" onClick={() => setChangePatientOpen(false)}>
                {es.dispense.cancel}
              </Button>
              <Button size="lg" color="red" onClick={backToPatients}>
                {es.dispense.changePatientConfirm}
              </Button>
            </Group>
          </Stack>
        </Modal>
      </>
    );
  } else if (step === 'review') {
    body = (
      <>
        <Header title={es.dispense.reviewTitle} subtitle={es.dispense.reviewSubtitle} onBack={() => setStep('product-select')} onLogout={onLogout} patient={patient} />
        <Box className="dispense-body dispense-review-body">
          <DispenseReviewList selection={selection} onQuantityChange={onQuantityChange} />
        </Box>
        <Stack className="dispense-footer dispense-review-footer" gap={6} data-testid="review-footer">
          <SimpleGrid cols={2} spacing={8}>
            <Total label={es.dispense.totalProducts} value={selection.length} />
            <Total label={es.dispense.totalUnits} value={units} />
          </SimpleGrid>
          <Button fullWidth size="lg" h={48} className="dispense-back-edit" variant="filled" color="tarvoLightGray.5" c="slate.8" onClick={() => setStep('product-select')}>
            {es.dispense.backAndEdit}
          </Button>
          <Button
            fullWidth
            size="xl"
            h={56}
            color="green"
            leftSection={<IconCamera size={28} />}
            disabled={starting || spent || selection.length === 0}
            onClick={() => void confirm()}
          >
            {starting ? es.dispense.starting : es.dispense.confirm(units)}
          </Button>
        </Stack>
      </>
    );
  } else {
    body = (
      <>
        <Header title={es.dispense.traceabilityTitle} />
        <Text className="dispense-trace-band" data-testid="patient-band">
          {es.dispense.patient} <span style={{ color: '#0d9488', fontWeight: 700 }}>{patient?.name}</span>
        </Text>
        <Box className="dispense-body" data-testid="traceability-step">
          <TraceabilityScanner products={traceability} onComplete={(records) => void submitTraceability(records)} isProcessing={submitting} />
        </Box>
        <Box py="sm">
          <FooterClock color="#64748b" />
        </Box>
      </>
    );
  }

  return (
    <Stack gap={0} h="100vh" className="dispense-screen">
      {body}
      <OperationDoorDialog
        operationType="dispense"
        isOpen={dialogOpen}
        doors={doorGroups}
        mode={doorMode}
        onConfirmComplete={onConfirmComplete}
        onAllDoorsClosed={onAllDoorsClosed}
        onError={onDoorError}
      />
    </Stack>
  );
}

