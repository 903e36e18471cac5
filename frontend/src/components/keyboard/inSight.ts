import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import type { KeyboardField } from './field';

/** Space kept between what is being typed and the keyboard's edges. */
export const SIGHT_MARGIN = 4;

/** A vertical span on screen, in pixels from the top of the window. */
export interface Span {
  top: number;
  bottom: number;
}

/**
 * How far up the content must move so that `wanted` (the field, and with it its primary button)
 * sits in the space above a keyboard whose top edge is at `keyboardTop`. When both do not fit, the
 * field alone is brought up; nothing moves further than needed, and nothing moves down.
 */
export function liftFor(field: Span, wanted: Span, keyboardTop: number): number {
  const room = keyboardTop - SIGHT_MARGIN;
  const fits = (span: Span) => span.bottom - span.top <= room - SIGHT_MARGIN;
  const span = fits(wanted) ? wanted : field;
  if (span.bottom <= room) return 0;
  return fits(span) ? span.bottom - room : span.top - SIGHT_MARGIN;
}

/**
 * A field marked with this attribute has its results under it (a search): while typing, it goes to
 * the top of the window so the first results show between it and the keyboard.
 */
export const RESULTS_FIELD = 'data-keyboard-results';

/** The CSS variable, on the document's root, that holds how much of the window a keyboard covers. */
export const KEYBOARD_COVER = '--keyboard-cover';

export type FigmaPlacement = { side: 'below'; top: number } | { side: 'above'; bottom: number } | { side: 'bottom' };

/**
 * Where the large card goes for a field spanning `field`: below it down to the bottom edge when the
 * card's own height fits there, else above it, else at the bottom with all its keys in the window.
 */
export function placeFigmaCard(field: Span, cardHeight: number, windowHeight: number, gap = 8): FigmaPlacement {
  if (field.bottom + gap + cardHeight + gap <= windowHeight) return { side: 'below', top: field.bottom + gap };
  if (gap + cardHeight + gap <= field.top) return { side: 'above', bottom: windowHeight - field.top + gap };
  return { side: 'bottom' };
}

// The UI kit animates its dialogs with `transform`; the lift uses the separate `translate` property so
// neither overwrites the other.
function liftTarget(field: KeyboardField): HTMLElement | null {
  return field.closest<HTMLElement>(DIALOG) ?? document.getElementById('root');
}

/**
 * A screen part whose fields have a primary action, as a dialog has: its last button, kept in sight
 * or offered on the keyboard while one of its fields is typed into.
 */
export const KEYBOARD_SCOPE = 'data-keyboard-scope';

const DIALOG = '.mantine-Modal-content';

/** Whether the field sits in a dialog (which goes when its action is done) rather than on a screen. */
export const inDialog = (field: KeyboardField) => field.closest(DIALOG) !== null;

function primaryButton(field: KeyboardField): HTMLElement | null {
  const scope = field.closest(`${DIALOG}, [${KEYBOARD_SCOPE}]`);
  if (!scope) return null;
  const own = field.closest('.mantine-InputWrapper-root') ?? field;
  const buttons = [...scope.querySelectorAll<HTMLElement>('button')].filter(
    (button) => !button.closest('.mantine-Modal-header, .mantine-ActionIcon-root, [data-keyboard-ignore]') && !own.contains(button),
  );
  return buttons.at(-1) ?? null;
}

/** A dialog's or screen part's primary button that the keyboard hides, as the keyboard shows it in its own top row. */
export interface CoveredAction {
  button: HTMLElement;
  label: string;
  disabled: boolean;
  background: string;
  color: string;
}

const sameAction = (a: CoveredAction | null, b: CoveredAction | null) =>
  a === b ||
  (a !== null && b !== null && a.button === b.button && a.label === b.label && a.disabled === b.disabled && a.background === b.background && a.color === b.color);

/** The vertical span of `element` that its scrolling ancestors (a tall dialog's own scroll) let show. */
function shownSpan(element: HTMLElement): Span {
  const box = element.getBoundingClientRect();
  let span = { top: box.top, bottom: box.bottom };
  for (let node = element.parentElement; node && node !== document.body; node = node.parentElement) {
    if (getComputedStyle(node).overflowY === 'visible') continue;
    const clip = node.getBoundingClientRect();
    span = { top: Math.max(span.top, clip.top), bottom: Math.min(span.bottom, clip.bottom) };
  }
  return span;
}

/**
 * The primary button of the field's dialog or screen part when a finger cannot reach all of it:
 * under the keyboard panel, outside the window, or scrolled out of its dialog.
 */
function coveredAction(field: KeyboardField, panel: HTMLElement): CoveredAction | null {
  const button = field.isConnected ? primaryButton(field) : null;
  if (!button) return null;
  const box = button.getBoundingClientRect();
  const shown = shownSpan(button);
  // The panel's layout place (a fixed element's offsets ignore its slide-in transform).
  const top = panel.offsetTop;
  const bottom = top + panel.offsetHeight;
  const whole = shown.top <= box.top && shown.bottom >= box.bottom;
  if (whole && box.top >= 0 && box.bottom <= window.innerHeight && (box.bottom <= top || box.top >= bottom)) return null;
  const style = getComputedStyle(button);
  return {
    button,
    label: button.textContent?.trim() ?? '',
    disabled: button.matches(':disabled, [data-disabled], [data-loading]'),
    background: style.backgroundColor,
    color: style.color,
  };
}

/**
 * While the keyboard hides the primary button of its field's dialog or screen part, that button as
 * the keyboard offers it; null while the button is in sight or the field has none. Read again after every render
 * of the panel (its placement may just have changed) and by a light poll (the dialog's own changes).
 */
export function useCoveredAction(field: KeyboardField, panel: RefObject<HTMLElement | null>): CoveredAction | null {
  const [action, setAction] = useState<CoveredAction | null>(null);
  const update = () => {
    const element = panel.current;
    const next = element ? coveredAction(field, element) : null;
    setAction((current) => (sameAction(current, next) ? current : next));
  };
  useLayoutEffect(update);
  const latest = useRef(update);
  latest.current = update;
  useEffect(() => {
    const run = () => latest.current();
    const poll = window.setInterval(run, 150);
    window.addEventListener('resize', run);
    return () => {
      window.clearInterval(poll);
      window.removeEventListener('resize', run);
    };
  }, []);
  return action;
}

function currentLift(element: HTMLElement): number {
  const match = /^0px (-?[\d.]+)px$/.exec(element.style.translate);
  return match ? -Number(match[1]) : 0;
}

function setLift(element: HTMLElement, lift: number): void {
  const next = lift > 0 ? `0px ${-Math.round(lift)}px` : '';
  if (element.style.translate !== next) element.style.translate = next;
}

/**
 * While a bottom keyboard is shown for `field`, moves the screen (or the field's dialog) up so the
 * field, and its dialog's or screen part's primary button, stay in sight above it; keys keep their size. It follows
 * the dialog's own opening animation and later changes with a light poll, and puts everything back
 * when the keyboard goes.
 */
export function useKeepInSight(field: KeyboardField, panel: RefObject<HTMLElement | null>, bottomGap = 0, enabled = true): void {
  useLayoutEffect(() => {
    const target = enabled ? liftTarget(field) : null;
    if (!target) return;
    const update = () => {
      const element = panel.current;
      if (!element || !field.isConnected) return;
      // Layout sizes: the panel's slide-in animation does not change them.
      const keyboardTop = window.innerHeight - bottomGap - element.offsetHeight;
      const lifted = currentLift(target);
      const fieldBox = field.getBoundingClientRect();
      // What the field says about the text being typed (its error) is read with it, also where a
      // tall dialog's own scroll would keep it out of sight.
      const error = field.closest('.mantine-InputWrapper-root')?.querySelector<HTMLElement>('.mantine-InputWrapper-error');
      if (error && shownSpan(error).bottom < error.getBoundingClientRect().bottom) error.scrollIntoView({ block: 'nearest' });
      const said = error?.getBoundingClientRect();
      const fieldSpan = { top: fieldBox.top + lifted, bottom: Math.max(fieldBox.bottom, said?.bottom ?? 0) + lifted };
      // Results lists pad their ends with it, so their last entries can scroll up above the keys.
      document.documentElement.style.setProperty(KEYBOARD_COVER, `${Math.round(window.innerHeight - keyboardTop)}px`);
      if (field.hasAttribute(RESULTS_FIELD)) {
        setLift(target, Math.max(0, fieldSpan.top - SIGHT_MARGIN));
        return;
      }
      const button = primaryButton(field)?.getBoundingClientRect();
      const wanted = button
        ? { top: Math.min(fieldSpan.top, button.top + lifted), bottom: Math.max(fieldSpan.bottom, button.bottom + lifted) }
        : fieldSpan;
      setLift(target, liftFor(fieldSpan, wanted, keyboardTop));
    };
    update();
    const poll = window.setInterval(update, 150);
    window.addEventListener('resize', update);
    return () => {
      window.clearInterval(poll);
      window.removeEventListener('resize', update);
      document.documentElement.style.removeProperty(KEYBOARD_COVER);
      setLift(target, 0);
    };
  }, [field, panel, bottomGap, enabled]);
}
