import { notifications, type NotificationData } from '@mantine/notifications';
import { errorText } from '../ipc/commands';

/**
 * A failure notice that keeps the screen's own title and message and adds the back end's text as a
 * last line: the fixed text alone cannot tell one cause from another.
 */
export function notifyFailure(title: string, message: string, error: unknown, options: Partial<NotificationData> = {}): void {
  notifications.show({
    color: 'red',
    title,
    message: <span style={{ whiteSpace: 'pre-line' }}>{`${message}\n${errorText(error)}`}</span>,
    ...options,
  });
}
