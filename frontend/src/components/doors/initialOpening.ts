import { OPERATION_FLOW, notifications } from '../notices';
import type { CommandMap } from '../../ipc/commands';
import type { OpenDoorsResponse } from '../../ipc/records';
import { es } from '../../text/es';
import type { DoorGroup } from './doorGroups';

type OpenDoors = (cmd: 'open_doors', args: CommandMap['open_doors']['args']) => Promise<OpenDoorsResponse>;

/**
 * The operation's first unlock before the door dialog opens: the first door in sequential mode,
 * every door in batch mode. Failures are reported and never stop the flow; the dialog can reopen.
 */
export async function openInitialDoors(call: OpenDoors, mode: string, groups: readonly DoorGroup[]): Promise<void> {
  let opened: OpenDoorsResponse | null = null;
  if (mode === 'sequential' && groups.length > 0) {
    try {
      opened = await call('open_doors', { doorIds: [groups[0]!.doorId] });
    } catch (failure) {
      console.error('Failed to open the first door:', failure);
      notifications.show({ flow: OPERATION_FLOW, lasting: true, title: es.dispense.openFailedTitle, message: es.dispense.openFailedMessage, color: 'yellow' });
    }
  } else if (mode === 'batch') {
    try {
      opened = await call('open_doors', { doorIds: groups.map((group) => group.doorId) });
    } catch (failure) {
      console.error('Failed to open the doors:', failure);
      notifications.show({ flow: OPERATION_FLOW, lasting: true, title: es.dispense.openAllFailedTitle, message: es.dispense.openAllFailedMessage, color: 'yellow' });
    }
  }
  if (opened && opened.failed > 0) {
    const failedDoors = (opened.results ?? []).filter((result) => !result.success).map((result) => result.door_id);
    notifications.show({
      flow: OPERATION_FLOW,
      lasting: true,
      title: es.dispense.someFailedTitle,
      message: es.dispense.someFailedMessage(opened.failed, opened.total_doors, failedDoors.join(', ')),
      color: 'yellow',
    });
  }
}
