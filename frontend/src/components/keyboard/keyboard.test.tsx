import { Button, TextInput } from '@mantine/core';
import { cleanup, fireEvent, screen, within, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { describe, expect, it } from 'vitest';
import { flush, installFakeBackend } from '../../testing/fakeTransport';
import { renderScreen } from '../../testing/render';
import { KeyboardInput, KeyboardPasswordInput } from './KeyboardInput';
import { useKeyboard } from './KeyboardProvider';
import { liftFor, placeFigmaCard } from './inSight';
import { STANDARD_LAYOUTS, applyCustomKey, applyNumpadKey, applyStandardKey, customKeyboardRows, type CustomKey } from './layouts';

describe('standard keyboard keys', () => {
  it.each([
    ['ab', 'default', '{bksp}', 'a', 'default', false],
    ['ab', 'default', '{space}', 'ab ', 'default', false],
    ['ab', 'default', 'ñ', 'abñ', 'default', false],
    ['ab', 'default', '{enter}', 'ab', 'default', true],
    ['ab', 'default', '{shift}', 'ab', 'shift', false],
    ['ab', 'shift', '{lock}', 'ab', 'default', false],
    ['ab', 'shift', 'Q', 'abQ', 'shift', false],
    ['ab', 'default', '{123}', 'ab', 'numbers', false],
    ['ab', 'numbers', '{symbols}', 'ab', 'symbols', false],
    ['ab', 'symbols', '{numbers}', 'ab', 'numbers', false],
    ['ab', 'symbols', '{abc}', 'ab', 'default', false],
    ['ab', 'symbols', '{', 'ab{', 'symbols', false],
    ['ab', 'symbols', '}', 'ab}', 'symbols', false],
    ['', 'default', '{bksp}', '', 'default', false],
  ] as const)('%j in %s + %s', (text, layout, button, nextText, nextLayout, hide) => {
    expect(applyStandardKey(text, layout, button)).toEqual({ text: nextText, layout: nextLayout, hide });
  });

  it('has four rows per layout with the quote and backslash keys in place', () => {
    for (const rows of Object.values(STANDARD_LAYOUTS)) expect(rows).toHaveLength(4);
    expect(STANDARD_LAYOUTS.numbers[2]!.split(' ').slice(0, 3)).toEqual(['{symbols}', '"', '*']);
    expect(STANDARD_LAYOUTS.symbols[1]!.split(' ')).toEqual(['[', ']', '{', '}', '\\', '|', '^', '~', '<', '>']);
  });
});

describe('custom keyboard keys', () => {
  const press = (keys: CustomKey[], start = '') =>
    keys.reduce((acc, key) => applyCustomKey(acc.text, acc.shift, key), { text: start, shift: false, hide: false });
  const ch = (value: string): CustomKey => ({ type: 'char', value });

  it('keeps shift on for following letters until pressed again, and leaves digits alone', () => {
    expect(press([{ type: 'shift' }, ch('q'), ch('ñ'), ch('1'), { type: 'shift' }, ch('a')])).toEqual({ text: 'QÑ1a', shift: false, hide: false });
  });

  it('deletes, clears and hides', () => {
    expect(press([{ type: 'backspace' }], 'abc').text).toBe('ab');
    expect(press([{ type: 'clear', label: 'Borrar' }], 'abc').text).toBe('');
    expect(press([{ type: 'done' }], 'abc')).toMatchObject({ text: 'abc', hide: true });
  });

  it.each([
    ['compact', ['.', ' ', '@', 'done']],
    ['medium', [',', ' ', '.', '@', 'clear']],
    ['full', [',', ' ', '.', '@', 'clear']],
    ['figma', ['clear', ' ', '.', '@']],
  ] as const)('last row of %s', (variant, expected) => {
    const row = customKeyboardRows(variant)[4]!.map((key) => (key.type === 'char' ? key.value : key.type === 'space' ? ' ' : key.type));
    expect(row).toEqual(expected);
  });

  it('numeric pad clears, deletes and appends', () => {
    expect(['1', '2', '⌫', '.', '-'].reduce(applyNumpadKey, '')).toBe('1.-');
    expect(applyNumpadKey('123', 'C')).toBe('');
  });
});

function Form() {
  const [name, setName] = useState('');
  const [pin, setPin] = useState('1234');
  const { setKeyboardVariant } = useKeyboard();
  return (
    <div>
      <KeyboardInput label="Nombre" value={name} onChange={(e) => setName(e.currentTarget.value)} />
      <KeyboardPasswordInput label="Clave" value={pin} onChange={(e) => setPin(e.currentTarget.value)} />
      <TextInput label="Otro" />
      <Button>Acción</Button>
      <button onClick={() => setKeyboardVariant('compact')}>Usar compacto</button>
      <p>Nombre guardado: {name}</p>
      <div data-testid="empty">vacío</div>
    </div>
  );
}

async function renderForm(variant?: string) {
  if (variant !== undefined) window.localStorage.setItem('keyboardVariant', variant);
  const fake = installFakeBackend();
  fake.respond('is_dev_mode', false);
  renderScreen(<Form />);
  await flush();
  return fake;
}

const panel = () => document.querySelector('.keyboard-container');

describe('KeyboardProvider', () => {
  it('shows no panel for the variant "none" nor for an unknown stored variant', async () => {
    for (const variant of ['none', 'rainbow']) {
      await renderForm(variant);
      fireEvent.focus(screen.getByLabelText('Nombre'));
      expect(panel()).toBeNull();
      cleanup();
    }
  });

  it('types through the custom keyboard into the controlled field, with shift', async () => {
    const user = userEvent.setup();
    await renderForm('compact');
    await user.click(screen.getByLabelText('Nombre'));
    const keys = within(panel() as HTMLElement);
    await user.click(keys.getByRole('button', { name: '⇧' }));
    await user.click(keys.getByRole('button', { name: 'A' }));
    await user.click(keys.getByRole('button', { name: 'N' }));
    await user.click(keys.getByRole('button', { name: '⇧' }));
    await user.click(keys.getByRole('button', { name: 'a' }));
    await user.click(keys.getByRole('button', { name: 'Espacio' }));
    await user.click(keys.getByRole('button', { name: '⌫' }));
    await waitFor(() => expect(screen.getByText('Nombre guardado: ANa')).toBeInTheDocument());
    await user.click(keys.getByRole('button', { name: '✓' }));
    expect(panel()).toBeNull();
  });

  it('moves to a second field and loads its value', async () => {
    const user = userEvent.setup();
    await renderForm('figma');
    await user.click(screen.getByLabelText('Nombre'));
    await waitFor(() => expect(screen.getByTestId('keyboard-preview')).toHaveTextContent('Escribe aquí...'));
    await user.click(screen.getByLabelText('Clave'));
    await waitFor(() => expect(screen.getByText('Clave', { selector: '.kb-figma-title' })).toBeInTheDocument());
    // A password stays masked in the preview line.
    expect(screen.getByTestId('keyboard-preview')).toHaveTextContent('••••');
    expect(screen.getByTestId('keyboard-preview')).not.toHaveTextContent('1234');
    await user.click(within(panel() as HTMLElement).getByRole('button', { name: '5' }));
    await waitFor(() => expect(screen.getByLabelText('Clave')).toHaveValue('12345'));
    expect(screen.getByTestId('keyboard-preview')).toHaveTextContent('•••••');
  });

  it('stays open for buttons and fields, hides for an empty area and on a scene change', async () => {
    const user = userEvent.setup();
    const fake = await renderForm('current');
    await user.click(screen.getByLabelText('Nombre'));
    await waitFor(() => expect(screen.getByRole('button', { name: 'Cerrar teclado' })).toBeInTheDocument());
    await user.click(screen.getByRole('button', { name: 'Acción' }));
    await user.click(screen.getByLabelText('Otro'));
    expect(panel()).not.toBeNull();
    await user.click(screen.getByTestId('empty'));
    expect(panel()).toBeNull();

    await user.click(screen.getByLabelText('Nombre'));
    expect(panel()).not.toBeNull();
    fake.emit('navigate-to-scene', { scene: 'menu' });
    expect(panel()).toBeNull();
  });

  it('takes a physical keyboard into the active field while the focus is elsewhere', async () => {
    const user = userEvent.setup();
    await renderForm('current');
    await user.click(screen.getByLabelText('Nombre'));
    screen.getByRole('button', { name: 'Acción' }).focus();
    fireEvent.keyDown(document.activeElement!, { key: 'x' });
    fireEvent.keyDown(document.activeElement!, { key: 'y' });
    fireEvent.keyDown(document.activeElement!, { key: 'Backspace' });
    fireEvent.keyDown(document.activeElement!, { key: 'c', ctrlKey: true });
    await waitFor(() => expect(screen.getByText('Nombre guardado: x')).toBeInTheDocument());
    expect(document.activeElement).toBe(screen.getByLabelText('Nombre'));
    screen.getByRole('button', { name: 'Acción' }).focus();
    fireEvent.keyDown(document.activeElement!, { key: 'Enter' });
    expect(panel()).toBeNull();
  });

  it('comes back on a tap on the field that kept the focus after the keyboard was hidden', async () => {
    const user = userEvent.setup();
    await renderForm('compact');
    const field = screen.getByLabelText('Nombre');
    await user.click(field);
    await user.click(within(panel() as HTMLElement).getByRole('button', { name: '✓' }));
    expect(panel()).toBeNull();
    expect(document.activeElement).toBe(field);
    await user.click(field);
    expect(panel()).not.toBeNull();
  });

  it('stores the chosen variant and applies it at once', async () => {
    const user = userEvent.setup();
    await renderForm();
    await user.click(screen.getByRole('button', { name: 'Usar compacto' }));
    expect(window.localStorage.getItem('keyboardVariant')).toBe('compact');
    await user.click(screen.getByLabelText('Nombre'));
    expect(within(panel() as HTMLElement).getByRole('button', { name: '@' })).toBeInTheDocument();
  });
});

describe('keeping the field in sight', () => {
  // A 600 px window with the standard keyboard's top at 122.
  it.each([
    ['field and button already above', { top: 20, bottom: 76 }, { top: 20, bottom: 110 }, 0],
    ['dialog centred: both moved up just enough', { top: 250, bottom: 306 }, { top: 250, bottom: 364 }, 246],
    ['both too tall together: the field alone', { top: 250, bottom: 306 }, { top: 250, bottom: 420 }, 188],
    ['a field taller than the room: its top kept in sight', { top: 300, bottom: 450 }, { top: 300, bottom: 450 }, 296],
  ])('%s', (_, field, wanted, lift) => {
    expect(liftFor(field, wanted, 122)).toBe(lift);
  });

  it.each([
    ['room below', { top: 40, bottom: 96 }, { side: 'below', top: 104 }],
    ['room above only', { top: 450, bottom: 506 }, { side: 'above', bottom: 158 }],
    ['room on neither side', { top: 250, bottom: 306 }, { side: 'bottom' }],
  ])('the large card with %s', (_, field, placement) => {
    expect(placeFigmaCard(field, 340, 600)).toEqual(placement);
  });
});
