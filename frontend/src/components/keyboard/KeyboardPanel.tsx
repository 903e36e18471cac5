import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type MutableRefObject, type ReactNode, type RefObject } from 'react';
import Keyboard from 'react-simple-keyboard';
import { es } from '../../text/es';
import type { KeyboardField, StandardKeyboardHandle } from './field';
import {
  CUSTOM_KEY_SIZES,
  NUMPAD_ROWS,
  STANDARD_DISPLAY,
  STANDARD_LAYOUTS,
  applyCustomKey,
  applyNumpadKey,
  applyStandardKey,
  customKeyCap,
  customKeyboardRows,
  type CustomKey,
  type CustomVariant,
  type StandardLayoutName,
} from './layouts';
import { inDialog, placeFigmaCard, useCoveredAction, useKeepInSight, type CoveredAction, type FigmaPlacement } from './inSight';

interface PanelProps {
  variant: string;
  field: KeyboardField;
  text: string;
  layout: StandardLayoutName;
  onLayoutChange: (layout: StandardLayoutName) => void;
  anchor: number;
  touchEvents: boolean;
  standardRef: MutableRefObject<StandardKeyboardHandle | null>;
  onWrite: (value: string) => void;
  onHide: () => void;
}

const STANDARD_BUTTON_THEME = [
  { class: 'kb-key-bksp', buttons: '{bksp}' },
  { class: 'kb-key-enter', buttons: '{enter}' },
  { class: 'kb-key-shift', buttons: '{shift} {lock}' },
  { class: 'kb-key-space', buttons: '{space}' },
  { class: 'kb-key-mode', buttons: '{123} {abc} {symbols} {numbers}' },
];

function PanelFrame({ field, style, frameRef, children }: { field: KeyboardField; style: CSSProperties; frameRef?: RefObject<HTMLDivElement | null>; children: ReactNode }) {
  return (
    <div
      ref={frameRef}
      className="keyboard-container"
      data-keyboard-ignore=""
      style={{ position: 'fixed', zIndex: 1000, ...style }}
      onMouseDown={(event) => event.preventDefault()}
      onTouchStart={() => field.focus()}
    >
      {children}
    </div>
  );
}

function CloseButton({ onHide, label = es.keyboard.close }: { onHide: () => void; label?: string }) {
  return (
    <button type="button" tabIndex={-1} className="kb-close" data-close-button="" aria-label={es.keyboard.closeLabel} onClick={onHide}>
      {label}
    </button>
  );
}

/**
 * The covered primary button, pressed from the keyboard so the typing need not end first. A dialog
 * goes with its field once it acts; a screen stays, so there the typing ends with the press, and
 * what the action opens (a door dialog) is not left under the keys.
 */
function ActionButton({ action, field, onHide }: { action: CoveredAction | null; field: KeyboardField; onHide: () => void }) {
  if (!action) return null;
  return (
    <button
      type="button"
      tabIndex={-1}
      className="kb-action"
      data-testid="keyboard-action"
      disabled={action.disabled}
      style={{ background: action.background, color: action.color }}
      onClick={() => {
        action.button.click();
        if (!inDialog(field)) onHide();
      }}
    >
      {action.label}
    </button>
  );
}

function BottomPanel({ field, background, padding, onHide, children }: {
  field: KeyboardField;
  background: string;
  padding: string;
  onHide: () => void;
  children: ReactNode;
}) {
  const frame = useRef<HTMLDivElement>(null);
  useKeepInSight(field, frame);
  const action = useCoveredAction(field, frame);
  return (
    <PanelFrame field={field} frameRef={frame} style={{ left: 0, right: 0, bottom: 0, background, padding, borderRadius: '1rem 1rem 0 0' }}>
      <div className="kb-close-row">
        <ActionButton action={action} field={field} onHide={onHide} />
        <CloseButton onHide={onHide} />
      </div>
      {children}
    </PanelFrame>
  );
}

// Keys read the field as it is at the press: the screen may have just rewritten it (an expiry's
// dashes), and the copy of its text follows only on its events and a poll.
function CustomKeys({ variant, field, onWrite, onHide }: { variant: CustomVariant; field: KeyboardField; onWrite: (v: string) => void; onHide: () => void }) {
  const [shift, setShift] = useState(false);
  const size = CUSTOM_KEY_SIZES[variant];
  const press = (key: CustomKey) => {
    const text = field.value;
    const result = applyCustomKey(text, shift, key);
    setShift(result.shift);
    if (result.hide) onHide();
    else if (result.text !== text) onWrite(result.text);
  };
  const rows = customKeyboardRows(variant);
  const grid = (
    <div className="kb-custom" style={{ display: 'flex', flexDirection: 'column', gap: size.gap }}>
      {rows.map((row, rowIndex) => (
        <div key={rowIndex} className="kb-custom-row" style={{ display: 'flex', gap: size.gap }}>
          {row.map((key, keyIndex) => {
            const wide = key.type === 'shift' || key.type === 'backspace' ? 1.5 : key.type === 'space' ? (rowIndex === 4 ? 3 : 1) : 1;
            return (
              <button
                key={keyIndex}
                type="button"
                tabIndex={-1}
                className={`kb-custom-key kb-custom-${key.type}${key.type === 'shift' && shift ? ' kb-custom-on' : ''}`}
                aria-label={key.type === 'space' ? es.keyboard.space : undefined}
                aria-pressed={key.type === 'shift' ? shift : undefined}
                style={{ flex: wide, height: size.height, fontSize: size.font, borderRadius: size.radius }}
                onClick={() => press(key)}
              >
                {customKeyCap(key, shift)}
              </button>
            );
          })}
        </div>
      ))}
    </div>
  );
  return variant === 'full' ? <div style={{ background: '#d1d5db', padding: 8, borderRadius: size.radius }}>{grid}</div> : grid;
}

function NumericPad({ field, onWrite }: { field: KeyboardField; onWrite: (v: string) => void }) {
  return (
    <div style={{ display: 'grid', gridTemplateColumns: 'repeat(3, 1fr)', gap: 6, maxWidth: 340, margin: '0 auto' }}>
      {NUMPAD_ROWS.flat().map((key) => (
        <button
          key={key}
          type="button"
          tabIndex={-1}
          className="kb-custom-key"
          style={{ height: '11vh', fontSize: 28 }}
          onClick={() => onWrite(applyNumpadKey(field.value, key))}
        >
          {key}
        </button>
      ))}
    </div>
  );
}

function fieldTitle(field: KeyboardField): string {
  const placeholder = field.getAttribute('placeholder');
  if (placeholder) return placeholder;
  const label = field.getAttribute('aria-label') ?? field.labels?.[0]?.textContent ?? '';
  return label.trim() || es.keyboard.defaultTitle;
}

// A password keeps its masking in the preview line, whatever the variant.
function previewText(field: KeyboardField, text: string): string {
  return field instanceof HTMLInputElement && field.type === 'password' ? '•'.repeat([...text].length) : text;
}

function StandardKeyboard({ field, layout, onLayoutChange, touchEvents, standardRef, onWrite, onHide }: Omit<PanelProps, 'variant' | 'text' | 'anchor'>) {
  useEffect(() => () => {
    standardRef.current = null;
  }, [standardRef]);
  return (
    <Keyboard
      keyboardRef={(instance: StandardKeyboardHandle) => {
        standardRef.current = instance;
      }}
      theme="hg-theme-default tarvo-standard-keyboard"
      layout={STANDARD_LAYOUTS}
      layoutName={layout}
      display={STANDARD_DISPLAY}
      buttonTheme={STANDARD_BUTTON_THEME}
      useTouchEvents={touchEvents}
      useMouseEvents={!touchEvents}
      preventMouseDownDefault
      disableButtonHold
      onKeyPress={(button: string) => {
        const text = field.value;
        const result = applyStandardKey(text, layout, button);
        if (result.layout !== layout) onLayoutChange(result.layout);
        if (result.hide) onHide();
        else if (result.text !== text) onWrite(result.text);
      }}
    />
  );
}

const FIGMA_GAP = 8;

function figmaPlace(placement: FigmaPlacement | null): CSSProperties {
  if (placement === null) return { bottom: FIGMA_GAP, visibility: 'hidden' };
  if (placement.side === 'below') return { top: placement.top, bottom: FIGMA_GAP };
  if (placement.side === 'above') return { top: FIGMA_GAP, bottom: placement.bottom };
  return { bottom: FIGMA_GAP };
}

/**
 * The large card: from just below the field to the bottom edge when its keys fit there, else above
 * the field; when neither side has room, it sits at the bottom and the screen moves the field up
 * above it. Its height is measured once, unplaced, before it is first painted.
 */
function FigmaCard({ field, text, anchor, onWrite, onHide }: Pick<PanelProps, 'field' | 'text' | 'anchor' | 'onWrite' | 'onHide'>) {
  const frame = useRef<HTMLDivElement>(null);
  const [placement, setPlacement] = useState<FigmaPlacement | null>(null);
  useLayoutEffect(() => {
    setPlacement(null);
  }, [field, anchor]);
  useLayoutEffect(() => {
    if (placement !== null || !frame.current) return;
    const top = field.getBoundingClientRect().top;
    setPlacement(placeFigmaCard({ top, bottom: anchor }, frame.current.offsetHeight, window.innerHeight, FIGMA_GAP));
  }, [placement, field, anchor]);
  useKeepInSight(field, frame, FIGMA_GAP, placement?.side === 'bottom');
  const action = useCoveredAction(field, frame);
  return (
    <PanelFrame
      field={field}
      frameRef={frame}
      style={{ ...figmaPlace(placement), left: 10, right: 10, background: 'white', borderRadius: '1.25rem', border: '2px solid #22c55e', padding: 12, display: 'flex', flexDirection: 'column', gap: 8 }}
    >
      <div className="kb-figma-header">
        <span className="kb-figma-title">{fieldTitle(field)}</span>
        <div className="kb-figma-buttons">
          <ActionButton action={action} field={field} onHide={onHide} />
          <button type="button" tabIndex={-1} className="kb-figma-close" data-close-button="" aria-label={es.keyboard.closeLabel} onClick={onHide}>
            {es.keyboard.closeIcon}
          </button>
        </div>
      </div>
      <div className="kb-figma-preview" data-testid="keyboard-preview" style={{ color: text ? '#0f172a' : '#94a3b8' }}>
        {text ? previewText(field, text) : es.keyboard.previewPlaceholder}
      </div>
      <div style={{ marginTop: 'auto' }}>
        <CustomKeys variant="figma" field={field} onWrite={onWrite} onHide={onHide} />
      </div>
    </PanelFrame>
  );
}

export function KeyboardPanel(props: PanelProps) {
  const { variant, field, text, anchor, onWrite, onHide } = props;
  switch (variant) {
    case 'current':
      return (
        <BottomPanel field={field} background="#f8fafc" padding="8px 12px 12px" onHide={onHide}>
          <StandardKeyboard {...props} />
        </BottomPanel>
      );
    case 'compact':
    case 'medium':
    case 'full':
      return (
        <BottomPanel field={field} background="#f1f5f9" padding={variant === 'full' ? '8px 5px 12px' : '8px 10px 12px'} onHide={onHide}>
          <CustomKeys variant={variant} field={field} onWrite={onWrite} onHide={onHide} />
        </BottomPanel>
      );
    case 'numpad':
      return (
        <BottomPanel field={field} background="#f1f5f9" padding="8px 10px 12px" onHide={onHide}>
          <NumericPad field={field} onWrite={onWrite} />
        </BottomPanel>
      );
    case 'figma':
      return <FigmaCard field={field} text={text} anchor={anchor} onWrite={onWrite} onHide={onHide} />;
    default:
      return null;
  }
}
