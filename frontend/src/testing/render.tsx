import { MantineProvider } from '@mantine/core';
import { render, type RenderResult } from '@testing-library/react';
import type { ReactNode } from 'react';
import { KeyboardProvider } from '../components/keyboard/KeyboardProvider';
import { theme } from '../theme/theme';

function Providers({ children }: { children: ReactNode }) {
  return (
    <MantineProvider theme={theme}>
      <KeyboardProvider>{children}</KeyboardProvider>
    </MantineProvider>
  );
}

/** Renders a screen inside the UI kit and the keyboard provider, as the root does; rerenders keep them. */
export function renderScreen(ui: ReactNode): RenderResult {
  return render(ui, { wrapper: Providers });
}
