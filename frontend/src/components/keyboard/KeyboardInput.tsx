import { PasswordInput, TextInput, type PasswordInputProps, type TextInputProps } from '@mantine/core';
import { forwardRef } from 'react';
import { useKeyboard } from './KeyboardProvider';

/** The UI kit's text input that opens the on-screen keyboard when it gets the focus. */
export const KeyboardInput = forwardRef<HTMLInputElement, TextInputProps>(function KeyboardInput({ onFocus, onClick, ...props }, ref) {
  const { showKeyboard } = useKeyboard();
  return (
    <TextInput
      ref={ref}
      {...props}
      readOnly={false}
      onFocus={(event) => {
        showKeyboard(event.currentTarget);
        onFocus?.(event);
      }}
      // A tap on a field that kept the focus after Enter hid the keyboard brings it back.
      onClick={(event) => {
        showKeyboard(event.currentTarget);
        onClick?.(event);
      }}
    />
  );
});

export const KeyboardPasswordInput = forwardRef<HTMLInputElement, PasswordInputProps>(function KeyboardPasswordInput({ onFocus, onClick, ...props }, ref) {
  const { showKeyboard } = useKeyboard();
  return (
    <PasswordInput
      ref={ref}
      {...props}
      readOnly={false}
      onFocus={(event) => {
        showKeyboard(event.currentTarget);
        onFocus?.(event);
      }}
      // A tap on a field that kept the focus after Enter hid the keyboard brings it back.
      onClick={(event) => {
        showKeyboard(event.currentTarget);
        onClick?.(event);
      }}
    />
  );
});
