import { useDoorTimeout } from '../../hooks/cabinetHooks';
import { DoorManagementModal } from './DoorManagementModal';
import type { DoorGroup } from './doorGroups';

export interface OperationDoorDialogProps {
  operationType: string;
  isOpen: boolean;
  doors: DoorGroup[];
  mode: string;
  onConfirmComplete: () => Promise<void>;
  onAllDoorsClosed: () => void;
  onError: (error: Error) => void;
}

/** The door dialog as the patient operations use it: reopen, confirmation and bypass on, the cabinet's time-out. */
export function OperationDoorDialog(props: OperationDoorDialogProps) {
  const closeTimeoutMs = useDoorTimeout();
  return <DoorManagementModal {...props} closeTimeoutMs={closeTimeoutMs} allowManualReopen requireConfirmation allowBypass />;
}
