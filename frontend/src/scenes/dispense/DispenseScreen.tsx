import { Box, Button, Group, Modal, Paper, SimpleGrid, Stack, Text } from '@mantine/core';
import { OPERATION_FLOW, notifications } from '../../components/notices';
import { IconCamera, IconCheck, IconShoppingCart, IconX } from '@tabler/icons-react';
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { FlowHeader, type FlowHeaderProps } from '../../components/FlowHeader';
import { FooterClock } from '../../components/FooterClock';
import { OperationDoorDialog } from '../../components/doors/OperationDoorDialog';
import { PatientSelector } from '../../components/patients/PatientSelector';
import { ProductSelector } from '../../components/products/ProductSelector';
import type { ProductSummary } from '../../components/products/productSummaries';
import { TraceabilityScanner } from '../../components/scanner/TraceabilityScanner';
import type { ScanRecord, TraceabilityProduct } from '../../components/scanner/useTraceabilityCollection';
import { useDoorOpeningMode } from '../../hooks/cabinetHooks';
import { ScreenError, useMovementFlow } from '../../hooks/useMovementFlow';
import { usePressGuard } from '../../hooks/usePressGuard';
import type { Patient, UserRecord } from '../../ipc/records';
import { useCommand } from '../../ipc/useCommand';
import { es } from '../../text/es';
import { DispenseReviewList } from './components/DispenseReviewList';
import { useInventoryLocation } from './hooks/useInventoryLocation';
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
  const doorMode = useDoorOpeningMode('dispense');
  const flow = useMovementFlow({
    initialOpening: doorMode,
    failureLog: 'Dispense failed:',
    failure: { title: es.dispense.errorTitle, message: es.dispense.errorMessage, icon: <IconX size={18} />, autoClose: 5000 },
  });
  const { release } = flow;
  const { stopAndSaveRecording } = flow.recording;
  const { getInventoryLocation } = useInventoryLocation();
  const guard = usePressGuard();

  const [step, setStep] = useState<Step>('patient-select');
  const [patient, setPatient] = useState<Patient | null>(null);
  const [selection, setSelection] = useState<SelectedProduct[]>([]);
  const [changePatientOpen, setChangePatientOpen] = useState(false);
  const [traceability, setTraceability] = useState<TraceabilityProduct[]>([]);
  const [submitting, setSubmitting] = useState(false);

  const traceEventRef = useRef<string | null>(null);

  const units = unitsOf(selection);

  // Back at patient selection the next dispense may start; a recording still running is saved.
  useEffect(() => {
    if (step !== 'patient-select') return;
    release();
    void stopAndSaveRecording();
  }, [step, release, stopAndSaveRecording]);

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

  // The dispense stays held once recorded: the same selection is never dispensed twice.
  const confirm = () =>
    flow.press(async () => {
      if (selection.length === 0) return;
      const userId = bookingUserId(user);
      if (!userId) {
        notifications.show({ flow: OPERATION_FLOW, title: es.dispense.sessionExpiredTitle, message: es.dispense.sessionExpiredMessage, color: 'orange', autoClose: 5000 });
        onLogout();
        return;
      }
      if (!(await flow.startRecording())) return;
      const items = selection;
      await flow.record(async () => {
        const groups = await buildDoorGroups(items, getInventoryLocation);
        const answer = await call('dispense', {
          request: {
            user_id: userId,
            patient_id: patient?.id ?? null,
            items: items.map((entry) => ({ inventory_id: entry.inventory_id, quantity: entry.quantity, batch_number: null, expiry_date: null })),
            notes: null,
          },
        });
        traceEventRef.current = answer.event_id;
        return { eventId: answer.event_id, groups };
      });
    });

  const onConfirmComplete = async () => {
    await flow.finishDoors();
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
  const onAllDoorsClosed = () => flow.closeDoors();

  const onDoorError = (error: Error) =>
    flow.closeDoors({ title: es.dispense.doorErrorTitle, message: error.message, color: 'red', icon: <IconX size={18} />, autoClose: 5000 });

  /** Stores the captured units on the dispense's event; a failure keeps everything for a retry. */
  const submitTraceability = (records: ScanRecord[]) =>
    guard(async () => {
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
          lasting: true,
          flow: OPERATION_FLOW,
          title: es.traceability.failedTitle,
          message: <span style={{ whiteSpace: 'pre-line' }}>{`${reason}\n\n${es.traceability.failedNote}`}</span>,
          color: 'red',
          icon: <IconX size={18} />,
          autoClose: false,
        });
      } finally {
        setSubmitting(false);
      }
    });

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
            disabled={flow.busy || selection.length === 0}
            onClick={() => void confirm()}
          >
            {flow.starting ? es.dispense.starting : es.dispense.confirm(units)}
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
        {...flow.doorDialog}
        mode={doorMode}
        onConfirmComplete={onConfirmComplete}
        onAllDoorsClosed={onAllDoorsClosed}
        onError={onDoorError}
      />
    </Stack>
  );
}

