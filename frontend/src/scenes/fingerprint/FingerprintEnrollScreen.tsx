import { Alert, Box, Button, Group, Modal, Stack, Text } from '@mantine/core';
import { IconCheck, IconFingerprint, IconRefresh, IconSearch, IconX } from '@tabler/icons-react';
import { useEffect, useRef, useState } from 'react';
import { useFingerprintState } from '../../components/fingerprint/useFingerprintState';
import { FooterClock } from '../../components/FooterClock';
import { ScreenHeader } from '../../components/ScreenHeader';
import { usePressGuard } from '../../hooks/usePressGuard';
import { invoke } from '../../ipc/commands';
import type { UserRecord } from '../../ipc/records';
import { es } from '../../text/es';
import { ENROLLING, READER_BUSY, enrollKey, enrollName, enrollStatusText, nameOrRut, type EnrollState } from './enrollState';
import { useFingerprintEnroll } from './useFingerprintEnroll';

const tx = es.enroll;

function switchReader(on: boolean): void {
  invoke(on ? 'enable_fingerprint_reader' : 'disable_fingerprint_reader').catch((error: unknown) =>
    console.error(`Failed to ${on ? 'enable' : 'disable'} fingerprint reader:`, error),
  );
}

function StepMark({ step, state, currentStep }: { step: number; state: EnrollState; currentStep: number }) {
  const done = state === 'success' || currentStep > step;
  const current = !done && state === `step${step}`;
  const background = done ? '#22c55e' : current ? '#3b82f6' : '#e5e7eb';
  return (
    <Stack gap={4} align="center" data-testid={`enroll-step-${step}`} data-mark={done ? 'done' : current ? 'current' : 'pending'}>
      <Box style={{ width: 56, height: 56, borderRadius: 28, background, display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
        {done ? <IconCheck color="white" size={28} /> : <IconFingerprint color={current ? 'white' : '#9ca3af'} size={28} />}
      </Box>
      <Text fz="sm" fw={600} c={done || current ? '#0f172a' : 'dimmed'}>
        {tx.step(step)}
      </Text>
    </Stack>
  );
}

function identifyText(state: string, user: UserRecord | null): { text: string; color: string } {
  if (state === 'waiting') return { text: tx.identify.waiting, color: 'blue' };
  if (state === 'touched') return { text: tx.identify.touched, color: 'blue' };
  if (state === 'processing') return { text: tx.identify.processing, color: 'blue' };
  if (state === 'identified') return { text: tx.identify.identified + nameOrRut(user, tx.identify.unknownUser), color: 'green' };
  return { text: tx.identify.failed, color: 'orange' };
}

function testText(state: string, user: UserRecord | null): { text: string; color: string } {
  if (state === 'waiting') return { text: tx.test.waiting, color: 'blue' };
  if (state === 'touched') return { text: tx.test.touched, color: 'blue' };
  if (state === 'processing') return { text: tx.test.processing, color: 'blue' };
  if (state === 'identified') return { text: tx.test.identified + nameOrRut(user, tx.test.user), color: 'green' };
  if (state === 'unidentified') return { text: tx.test.unidentified, color: 'red' };
  return { text: tx.test.other, color: 'blue' };
}

export interface FingerprintEnrollScreenProps {
  user: UserRecord | null;
  onBack: () => void;
  onLogout: () => void;
}

export function FingerprintEnrollScreen({ user, onBack, onLogout }: FingerprintEnrollScreenProps) {
  const enroll = useFingerprintEnroll();
  const reader = useFingerprintState();
  const guard = usePressGuard();
  const [confirming, setConfirming] = useState(false);
  const [testMode, setTestMode] = useState(false);
  const [identifyMode, setIdentifyMode] = useState(false);
  const [owner, setOwner] = useState<UserRecord | null>(null);
  const readerOn = useRef(false);
  readerOn.current = testMode || identifyMode;
  const key = enrollKey(user);
  const { enrollState } = enroll;

  // A finger the reader recognises during the steps belongs to someone already.
  useEffect(() => {
    if (ENROLLING.includes(enrollState) && reader.state === 'identified' && reader.user) setOwner(reader.user);
  }, [enrollState, reader.state, reader.user]);

  // One finger per test: the reader goes off as soon as it has answered.
  useEffect(() => {
    if ((testMode || identifyMode) && (reader.state === 'identified' || reader.state === 'unidentified')) switchReader(false);
  }, [testMode, identifyMode, reader.state]);

  // However the screen goes, a reader switched on for a test is switched off again.
  useEffect(
    () => () => {
      if (readerOn.current) {
        readerOn.current = false;
        switchReader(false);
      }
    },
    [],
  );

  const leave = async () => {
    if (ENROLLING.includes(enrollState)) await enroll.cancel();
    if (readerOn.current) {
      readerOn.current = false;
      switchReader(false);
    }
    onBack();
  };

  const replace = () =>
    guard(async () => {
      setConfirming(false);
      setOwner(null);
      await enroll.start(key);
    }, 'start');

  const retry = () =>
    guard(async () => {
      setOwner(null);
      enroll.reset();
      await enroll.start(key);
    }, 'start');

  const startReaderMode = (setMode: (on: boolean) => void) => {
    setMode(true);
    void reader.reset();
    switchReader(true);
  };

  const readerDone = !READER_BUSY.includes(reader.state);
  const boxColor = enrollState === 'success' ? 'green' : enrollState === 'error' ? 'red' : 'blue';
  const big = { fullWidth: true, size: 'lg', h: 56 } as const;
  const back = (
    <Button {...big} variant="default" onClick={() => void leave()}>
      {tx.back}
    </Button>
  );

  let buttons;
  if (enrollState === 'idle') {
    buttons = (
      <Button {...big} leftSection={<IconFingerprint />} onClick={() => setConfirming(true)}>
        {tx.start}
      </Button>
    );
  } else if (ENROLLING.includes(enrollState)) {
    buttons = (
      <Button {...big} color="red" leftSection={<IconX />} onClick={() => void enroll.cancel()}>
        {tx.cancel}
      </Button>
    );
  } else if (enrollState === 'success') {
    buttons = testMode ? (
      readerDone && back
    ) : (
      <>
        <Button {...big} color="green" leftSection={<IconFingerprint />} onClick={() => startReaderMode(setTestMode)}>
          {tx.testButton}
        </Button>
        {back}
      </>
    );
  } else {
    buttons = identifyMode ? (
      readerDone && back
    ) : (
      <>
        <Button {...big} leftSection={<IconRefresh />} onClick={() => void retry()}>
          {tx.retry}
        </Button>
        {owner === null && (
          <Button {...big} color="orange" leftSection={<IconSearch />} onClick={() => startReaderMode(setIdentifyMode)}>
            {tx.identifyOwner}
          </Button>
        )}
        {back}
      </>
    );
  }

  const identifyBox = identifyMode && enrollState === 'error' ? identifyText(reader.state, reader.user) : null;
  const testBox = testMode && enrollState === 'success' ? testText(reader.state, reader.user) : null;

  return (
    <Stack gap={0} h="100vh" bg="#f8fafc">
      <ScreenHeader
        title={tx.title}
        gradient="linear-gradient(90deg, #475569, #334155)"
        onBack={() => void leave()}
        backLabel={es.settings.back}
        onLogout={onLogout}
        logoutLabel={es.settings.logout}
      />
      <Stack p="lg" gap="lg" maw={640} w="100%" mx="auto" style={{ flex: 1, overflowY: 'auto' }}>
        <Text ta="center" fz="lg">
          {tx.enrollingFor} <b>{enrollName(user)}</b>
        </Text>
        <Group justify="center" gap="xl">
          {[1, 2, 3].map((step) => (
            <StepMark key={step} step={step} state={enrollState} currentStep={enroll.currentStep} />
          ))}
        </Group>
        <Alert color={boxColor} data-testid="enroll-status">
          <Text ta="center" fw={600}>
            {enrollStatusText(enrollState, enroll.errorMessage)}
          </Text>
        </Alert>
        {owner && (
          <Alert color="orange" data-testid="enroll-owner">
            {tx.duplicateOwner} {nameOrRut(owner, tx.otherUser)}
          </Alert>
        )}
        {identifyBox && (
          <Alert color={identifyBox.color} data-testid="enroll-identify">
            {identifyBox.text}
          </Alert>
        )}
        {testBox && (
          <Alert color={testBox.color} data-testid="enroll-test">
            {testBox.text}
          </Alert>
        )}
        <Stack gap="sm">{buttons}</Stack>
      </Stack>
      <Box py="sm">
        <FooterClock color="#64748b" />
      </Box>
      <Modal opened={confirming} onClose={() => setConfirming(false)} title={tx.replaceTitle} centered closeButtonProps={{ size: 44 }}>
        <Text mb="lg">{tx.replaceText}</Text>
        <Group justify="flex-end">
          <Button size="lg" h={48} variant="default" onClick={() => setConfirming(false)}>
            {tx.cancel}
          </Button>
          <Button size="lg" h={48} leftSection={<IconFingerprint />} onClick={() => void replace()}>
            {tx.replace}
          </Button>
        </Group>
      </Modal>
    </Stack>
  );
}
