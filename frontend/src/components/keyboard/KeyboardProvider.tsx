import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { useBackendEvent } from '../../ipc/events';
import { invoke } from '../../ipc/commands';
import type { KeyboardField, StandardKeyboardHandle } from './field';
import { KeyboardPanel } from './KeyboardPanel';
import { readStoredVariant, storeVariant, type StandardLayoutName } from './layouts';

export interface KeyboardContextValue {
  showKeyboard: (input: KeyboardField) => void;
  hideKeyboard: () => void;
  isVisible: boolean;
  keyboardVariant: string;
  setKeyboardVariant: (variant: string) => void;
}

const KeyboardContext = createContext<KeyboardContextValue | null>(null);

/** Writes a value the way a user edit would arrive, so controlled inputs of the UI kit see it. */
export function writeFieldValue(field: KeyboardField, value: string): void {
  const prototype = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(prototype, 'value')?.set?.call(field, value);
  field.dispatchEvent(new Event('input', { bubbles: true }));
  field.focus();
}

// Taps on these leave the keyboard open: the keyboard itself, text fields and the UI kit's inputs,
// and buttons (a screen's own buttons often act on the field being typed into).
const KEEPS_KEYBOARD =
  'input, textarea, [data-keyboard-ignore], .mantine-TextInput-root, .mantine-PasswordInput-root, ' +
  '.mantine-PasswordInput-visibilityToggle, .mantine-ActionIcon-root, button, [role="button"]';

export function KeyboardProvider({ children }: { children: ReactNode }) {
  const [isVisible, setVisible] = useState(false);
  const [activeInput, setActiveInput] = useState<KeyboardField | null>(null);
  const [text, setText] = useState('');
  const [layout, setLayout] = useState<StandardLayoutName>('default');
  const [devMode, setDevMode] = useState(false);
  const [keyboardVariant, setVariantState] = useState(() => readStoredVariant());
  const [anchor, setAnchor] = useState(0);
  const standardRef = useRef<StandardKeyboardHandle | null>(null);
  const state = useRef({ isVisible, activeInput, keyboardVariant });
  state.current = { isVisible, activeInput, keyboardVariant };

  useEffect(() => {
    invoke('is_dev_mode').then(
      (value) => setDevMode(value === true),
      () => setDevMode(false),
    );
  }, []);

  const setKeyboardVariant = useCallback((variant: string) => {
    storeVariant(variant);
    setVariantState(variant);
  }, []);

  const showKeyboard = useCallback((input: KeyboardField) => {
    const current = state.current;
    if (current.keyboardVariant === 'none') return;
    if (current.isVisible && current.activeInput === input) return;
    setAnchor(input.getBoundingClientRect().bottom);
    setActiveInput(input);
    setText(input.value);
    setVisible(true);
  }, []);

  const hideKeyboard = useCallback(() => {
    setVisible(false);
    setActiveInput(null);
    setText('');
    setLayout('default');
    standardRef.current?.clearInput();
  }, []);

  // As the keyboard appears for a field: take its text again and give it the focus back.
  useEffect(() => {
    if (!isVisible || !activeInput) return;
    setText(activeInput.value);
    standardRef.current?.setInput(activeInput.value);
    activeInput.focus();
  }, [isVisible, activeInput]);

  // Follow the field's own changes (typing, the screen setting it) while it is active.
  useEffect(() => {
    if (!activeInput) return;
    const sync = () => {
      // The field's dialog or screen went (a dialog's primary button pressed from the keyboard).
      if (!activeInput.isConnected) {
        hideKeyboard();
        return;
      }
      const value = activeInput.value;
      setText(value);
      const standard = standardRef.current;
      if (standard && standard.getInput() !== value) standard.setInput(value);
    };
    activeInput.addEventListener('input', sync);
    activeInput.addEventListener('change', sync);
    const poll = window.setInterval(sync, 300);
    return () => {
      activeInput.removeEventListener('input', sync);
      activeInput.removeEventListener('change', sync);
      window.clearInterval(poll);
    };
  }, [activeInput, hideKeyboard]);

  // A physical keyboard or scanner types into the active field even when the focus is elsewhere.
  useEffect(() => {
    if (!isVisible || !activeInput) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (document.activeElement === activeInput || event.ctrlKey || event.metaKey || event.altKey) return;
      if (event.key === 'Backspace') writeFieldValue(activeInput, activeInput.value.slice(0, -1));
      else if (event.key === 'Enter') hideKeyboard();
      else if (event.key.length === 1) writeFieldValue(activeInput, activeInput.value + event.key);
      else return;
      event.preventDefault();
      activeInput.focus();
    };
    document.addEventListener('keydown', onKeyDown, true);
    return () => document.removeEventListener('keydown', onKeyDown, true);
  }, [isVisible, activeInput, hideKeyboard]);

  useEffect(() => {
    if (!isVisible) return;
    const onPointerDown = (event: Event) => {
      const target = event.target;
      if (target instanceof Element && target.closest(KEEPS_KEYBOARD)) return;
      hideKeyboard();
    };
    document.addEventListener('pointerdown', onPointerDown);
    return () => document.removeEventListener('pointerdown', onPointerDown);
  }, [isVisible, hideKeyboard]);

  useBackendEvent('navigate-to-scene', () => {
    if (state.current.isVisible) hideKeyboard();
  });

  const value = useMemo(
    () => ({ showKeyboard, hideKeyboard, isVisible, keyboardVariant, setKeyboardVariant }),
    [showKeyboard, hideKeyboard, isVisible, keyboardVariant, setKeyboardVariant],
  );

  return (
    <KeyboardContext.Provider value={value}>
      {children}
      {/* Outside the page's root, which moves up while a bottom keyboard keeps the field in sight. */}
      {isVisible &&
        activeInput &&
        createPortal(
          <KeyboardPanel
            variant={keyboardVariant}
            field={activeInput}
            text={text}
            layout={layout}
            onLayoutChange={setLayout}
            anchor={anchor}
            touchEvents={!devMode}
            standardRef={standardRef}
            onWrite={(next) => writeFieldValue(activeInput, next)}
            onHide={hideKeyboard}
          />,
          document.body,
        )}
    </KeyboardContext.Provider>
  );
}

export function useKeyboard(): KeyboardContextValue {
  const value = useContext(KeyboardContext);
  if (!value) throw new Error('useKeyboard must be used within KeyboardProvider');
  return value;
}
