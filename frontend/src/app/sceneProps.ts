import type { ReactNode } from 'react';
import type { UserRecord } from '../ipc/records';
import type { DrillDownStore, NavigationData } from './drillDown';
import type { SceneRoute } from './scenes';

/** What the router hands to each screen; every screen takes the members its scene needs. */
export interface SceneProps {
  route: SceneRoute;
  user: UserRecord | null;
  onBack: () => void;
  onLogout: () => void;
  onContinue: () => Promise<void>;
  onNavigate: (target: string, data?: NavigationData) => void;
  onUsersNavigate: (target: string, user?: UserRecord) => void;
  onUsersBack: () => void;
  onTransactionClick: (transaction: unknown) => void;
  navigateToScene: (scene: string) => Promise<string>;
  drillDown: DrillDownStore;
  selectedUser: UserRecord | null;
}

export type ScreenRenderer = (props: SceneProps) => ReactNode;
