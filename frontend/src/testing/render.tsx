import { MantineProvider } from '@mantine/core';
import { render, type RenderResult } from '@testing-library/react';
import type { ReactNode } from 'react';
import { KeyboardProvider } from '../components/keyboard/KeyboardProvider';
import { theme } from '../theme/theme';

/** Renders a screen inside the UI kit and the keyboard provider, as the root does. */
export function renderScreen(ui: ReactNode): RenderResult {
  return render(
    <MantineProvider theme={theme}>
      <KeyboardProvider>{ui}</KeyboardProvider>
    </MantineProvider>,
  );
}
