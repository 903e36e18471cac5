import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText, invoke } from '../../ipc/commands';
import { useBackendEvent } from '../../ipc/events';
import { ENROLLING, errorOf, stepOf, type EnrollState } from './enrollState';

export interface FingerprintEnroll {
  enrollState: EnrollState;
  currentStep: number;
  errorMessage: string | null;
  start: (userKey: string) => Promise<void>;
  cancel: () => Promise<void>;
  reset: () => void;
}

/**
 * The enrolment with the reader service. Leaving the screen while the reader is in the middle of
 * the steps cancels it, however the screen goes (back, log-out, a login by fingerprint, a door
 * close), so the service is never left enrolling for a screen nobody sees.
 */
export function useFingerprintEnroll(): FingerprintEnroll {
  const [enrollState, setEnrollStateValue] = useState<EnrollState>('idle');
  const [currentStep, setCurrentStep] = useState(0);
  const [errorMessage, setErrorMessage] = useState<string | null>(null);
  const mounted = useRef(true);
  const stateRef = useRef<EnrollState>('idle');

  const setEnrollState = useCallback((state: EnrollState) => {
    stateRef.current = state;
    setEnrollStateValue(state);
  }, []);

  useBackendEvent('fingerprint-enroll-step', (payload) => {
    const step = stepOf(payload);
    if (step === null) {
      console.warn('Ignoring enrolment step without a step 1 to 3:', payload);
      return;
    }
    setCurrentStep(step);
    setEnrollState(`step${step}`);
  });
  useBackendEvent('fingerprint-enroll-success', () => {
    setEnrollState('success');
    setCurrentStep(3);
  });
  useBackendEvent('fingerprint-enroll-error', (payload) => {
    setErrorMessage(errorOf(payload));
    setEnrollState('error');
  });

  const toIdle = useCallback(() => {
    setEnrollState('idle');
    setCurrentStep(0);
    setErrorMessage(null);
  }, [setEnrollState]);

  const start = useCallback(
    async (userKey: string) => {
      setEnrollState('step1');
      setCurrentStep(0);
      setErrorMessage(null);
      try {
        await invoke('start_fingerprint_enroll', { userRut: userKey });
      } catch (error) {
        // Nothing enrols: asking for a finger now would mislead, so show the refusal.
        console.error('Failed to start fingerprint enrolment:', error);
        if (!mounted.current) return;
        setErrorMessage(errorText(error));
        setEnrollState('error');
      }
    },
    [setEnrollState],
  );

  const cancel = useCallback(async () => {
    // Marked idle first, so a leave that follows does not cancel a second time.
    toIdle();
    try {
      await invoke('cancel_fingerprint_enroll');
    } catch (error) {
      console.error('Failed to cancel fingerprint enrolment:', error);
    }
  }, [toIdle]);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (ENROLLING.includes(stateRef.current)) {
        stateRef.current = 'idle';
        invoke('cancel_fingerprint_enroll').catch((error: unknown) => console.error('Failed to cancel fingerprint enrolment:', error));
      }
    };
  }, []);

  return { enrollState, currentStep, errorMessage, start, cancel, reset: toIdle };
}
