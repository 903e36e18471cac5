// Key layouts of the on-screen keyboards and what each key does to the field's text. Kept free of
// React and the DOM so the rules can be checked on their own.

export const KEYBOARD_VARIANT_STORAGE_KEY = 'keyboardVariant';
export const KEYBOARD_VARIANTS = ['none', 'current', 'compact', 'medium', 'full', 'numpad', 'figma'] as const;
export type KeyboardVariant = (typeof KEYBOARD_VARIANTS)[number];
export const DEFAULT_KEYBOARD_VARIANT: KeyboardVariant = 'current';

export function isKeyboardVariant(value: string): value is KeyboardVariant {
  return (KEYBOARD_VARIANTS as readonly string[]).includes(value);
}

/** The stored variant as text: an unknown stored name is kept (it shows no panel), absent means "current". */
export function readStoredVariant(storage: Storage = window.localStorage): string {
  try {
    return storage.getItem(KEYBOARD_VARIANT_STORAGE_KEY) ?? DEFAULT_KEYBOARD_VARIANT;
  } catch {
    return DEFAULT_KEYBOARD_VARIANT;
  }
}

export function storeVariant(variant: string, storage: Storage = window.localStorage): void {
  try {
    storage.setItem(KEYBOARD_VARIANT_STORAGE_KEY, variant);
  } catch (error) {
    console.error('Failed to store keyboard variant:', error);
  }
}

// ---- Standard keyboard ("current") ----

export type StandardLayoutName = 'default' | 'shift' | 'numbers' | 'symbols';

export const STANDARD_LAYOUTS: Record<StandardLayoutName, string[]> = {
  default: ['q w e r t y u i o p', 'a s d f g h j k l ñ', '{shift} z x c v b n m {bksp}', '{123} {space} {enter}'],
  shift: ['Q W E R T Y U I O P', 'A S D F G H J K L Ñ', '{shift} Z X C V B N M {bksp}', '{123} {space} {enter}'],
  numbers: ['1 2 3 4 5 6 7 8 9 0', '@ # $ & _ - ( ) = %', `{symbols} " * ' : / ! ? + {bksp}`, '{abc} , {space} . {enter}'],
  symbols: ['á é í ó ú ü Á É Í Ó', '[ ] { } \\ | ^ ~ < >', '{numbers} ¡ ¿ · ; € £ ¥ ° {bksp}', '{abc} , {space} . {enter}'],
};

export const STANDARD_DISPLAY: Record<string, string> = {
  '{bksp}': '⌫',
  '{enter}': '✓',
  '{shift}': '⇧',
  '{space}': ' ',
  '{123}': '123',
  '{numbers}': '123',
  '{abc}': 'abc',
  '{symbols}': '{&=',
};

export interface StandardKeyResult {
  text: string;
  layout: StandardLayoutName;
  hide: boolean;
}

/** Special keys are the braced names of more than one character; "{" and "}" alone are characters. */
const isSpecialKey = (button: string) => button.length > 2 && button.startsWith('{') && button.endsWith('}');

export function applyStandardKey(text: string, layout: StandardLayoutName, button: string): StandardKeyResult {
  const same = { text, layout, hide: false };
  switch (button) {
    case '{bksp}':
      return { ...same, text: text.slice(0, -1) };
    case '{space}':
      return { ...same, text: text + ' ' };
    case '{enter}':
      return { ...same, hide: true };
    case '{shift}':
    case '{lock}':
      return { ...same, layout: layout === 'shift' ? 'default' : 'shift' };
    case '{123}':
    case '{numbers}':
      return { ...same, layout: 'numbers' };
    case '{abc}':
      return { ...same, layout: 'default' };
    case '{symbols}':
      return { ...same, layout: 'symbols' };
    default:
      return isSpecialKey(button) ? same : { ...same, text: text + button };
  }
}

// ---- Custom keyboards ("compact", "medium", "full", "figma") ----

export type CustomVariant = 'compact' | 'medium' | 'full' | 'figma';

export type CustomKey =
  | { type: 'char'; value: string; label?: string }
  | { type: 'shift' }
  | { type: 'backspace' }
  | { type: 'space' }
  | { type: 'clear'; label: string }
  | { type: 'done' };

const chars = (keys: string): CustomKey[] => keys.split(' ').map((value) => ({ type: 'char', value }));

const ROW5: Record<CustomVariant, CustomKey[]> = {
  compact: [{ type: 'char', value: '.' }, { type: 'space' }, { type: 'char', value: '@' }, { type: 'done' }],
  medium: [{ type: 'char', value: ',', label: ',-' }, { type: 'space' }, ...chars('. @'), { type: 'clear', label: 'Borrar' }],
  full: [{ type: 'char', value: ',', label: ',-' }, { type: 'space' }, ...chars('. @'), { type: 'clear', label: 'Borrar' }],
  figma: [{ type: 'clear', label: 'Borrar todo' }, { type: 'space' }, ...chars('. @')],
};

export function customKeyboardRows(variant: CustomVariant): CustomKey[][] {
  return [
    chars('1 2 3 4 5 6 7 8 9 0'),
    chars('q w e r t y u i o p'),
    chars('a s d f g h j k l ñ'),
    [{ type: 'shift' }, ...chars('z x c v b n m'), { type: 'backspace' }],
    ROW5[variant],
  ];
}

export interface CustomKeySize {
  height: string;
  font: string;
  radius: string;
  gap: string;
}

export const CUSTOM_KEY_SIZES: Record<CustomVariant, CustomKeySize> = {
  // The compact and figma keys never go below the 48 px a finger needs, as on the kiosk's 600 px
  // high screen.
  compact: { height: 'max(7.5vh, 48px)', font: '18px', radius: '10px', gap: '4px' },
  medium: { height: '10vh', font: '22px', radius: '12px', gap: '5px' },
  full: { height: '9.5vh', font: '24px', radius: '14px', gap: '6px' },
  figma: { height: 'max(7vh, 48px)', font: '20px', radius: '8px', gap: '4px' },
};

const isLetter = (value: string) => /^\p{L}$/u.test(value);

export function customKeyCap(key: CustomKey, shift: boolean): string {
  switch (key.type) {
    case 'char':
      return key.label ?? (isLetter(key.value) ? (shift ? key.value.toUpperCase() : key.value) : key.value);
    case 'shift':
      return '⇧';
    case 'backspace':
      return '⌫';
    case 'space':
      return ' ';
    case 'clear':
      return key.label;
    case 'done':
      return '✓';
  }
}

export interface CustomKeyResult {
  text: string;
  shift: boolean;
  hide: boolean;
}

export function applyCustomKey(text: string, shift: boolean, key: CustomKey): CustomKeyResult {
  const same = { text, shift, hide: false };
  switch (key.type) {
    case 'char': {
      const value = isLetter(key.value) && shift ? key.value.toUpperCase() : key.value;
      return { ...same, text: text + value };
    }
    case 'shift':
      return { ...same, shift: !shift };
    case 'backspace':
      return { ...same, text: text.slice(0, -1) };
    case 'space':
      return { ...same, text: text + ' ' };
    case 'clear':
      return { ...same, text: '' };
    case 'done':
      return { ...same, hide: true };
  }
}

// ---- Numeric pad ("numpad") ----

export const NUMPAD_ROWS: string[][] = [
  ['1', '2', '3'],
  ['4', '5', '6'],
  ['7', '8', '9'],
  ['C', '0', '⌫'],
  ['.', '-'],
];

export function applyNumpadKey(text: string, key: string): string {
  if (key === 'C') return '';
  if (key === '⌫') return text.slice(0, -1);
  return text + key;
}
