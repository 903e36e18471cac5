import '@mantine/core/styles.css';
import '@mantine/dates/styles.css';
import 'react-simple-keyboard/build/css/index.css';
import '../theme/fonts.css';
import '../theme/global.css';
import '../components/keyboard/keyboard.css';

import { MantineProvider } from '@mantine/core';
import { DatesProvider } from '@mantine/dates';
import { ModalsProvider } from '@mantine/modals';
// Registers the Spanish locale of the date library once, as the script loads.
import 'dayjs/locale/es';
import { useEffect } from 'react';
import { Notices } from '../components/notices';
import { KeyboardProvider } from '../components/keyboard/KeyboardProvider';
import { CabinetProvider } from '../providers/CabinetProvider';
import { CameraNotificationProvider } from '../providers/CameraNotificationProvider';
import { DoorsProvider } from '../providers/DoorsProvider';
import { InventoryCartProvider } from '../providers/InventoryCartProvider';
import { WifiProvider } from '../providers/WifiProvider';
import { theme } from '../theme/theme';
import { SceneRouter } from './SceneRouter';

export function App() {
  useEffect(() => {
    const cancel = (event: Event) => event.preventDefault();
    document.addEventListener('contextmenu', cancel);
    return () => document.removeEventListener('contextmenu', cancel);
  }, []);

  return (
    <MantineProvider theme={theme} defaultColorScheme="light" forceColorScheme="light">
      <DatesProvider settings={{ locale: 'es', firstDayOfWeek: 0, weekendDays: [0, 6] }}>
        <Notices zIndex={1000} />
        <ModalsProvider>
          <WifiProvider>
            <CabinetProvider>
              <DoorsProvider>
                <KeyboardProvider>
                  <InventoryCartProvider>
                    <CameraNotificationProvider>
                      <SceneRouter />
                    </CameraNotificationProvider>
                  </InventoryCartProvider>
                </KeyboardProvider>
              </DoorsProvider>
            </CabinetProvider>
          </WifiProvider>
        </ModalsProvider>
      </DatesProvider>
    </MantineProvider>
  );
}
