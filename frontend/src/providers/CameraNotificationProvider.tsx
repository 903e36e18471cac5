import { OPERATION_FLOW, notifications } from '../components/notices';
import type { ReactNode } from 'react';
import { useBackendEvent } from '../ipc/events';
import { es } from '../text/es';

export function CameraNotificationProvider({ children }: { children: ReactNode }) {
  useBackendEvent('camera-notification', (text) => {
    notifications.show({ flow: OPERATION_FLOW, title: es.camera.inUseTitle, message: String(text), color: 'blue', autoClose: 3000 });
  });
  return <>{children}</>;
}
