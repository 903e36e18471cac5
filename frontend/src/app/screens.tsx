import type { ScreenId } from './scenes';
import type { ScreenRenderer } from './SceneRouter';
import { AlertsScreen } from '../scenes/feedback/AlertsScreen';
import { FeedbackScreen } from '../scenes/feedback/FeedbackScreen';
import { LoginScreen } from '../scenes/login/LoginScreen';
import { MenuScreen } from '../scenes/menu/MenuScreen';
import { CabinetAccessScreen } from '../scenes/cabinet-access/CabinetAccessScreen';
import { DispenseScreen } from '../scenes/dispense/DispenseScreen';

// Screens by scene-table entry. A scene whose screen is not listed shows the login screen.
export const SCREENS: Partial<Record<ScreenId, ScreenRenderer>> = {
  login: () => <LoginScreen />,
  menu: ({ onNavigate, onLogout, user }) => <MenuScreen onNavigate={onNavigate} onLogout={onLogout} user={user} />,
  alerts: () => <AlertsScreen />,
  'feedback-screen': ({ onContinue }) => <FeedbackScreen onContinue={onContinue} />,
  dispense: ({ onBack, onLogout, user }) => <DispenseScreen onBack={onBack} onLogout={onLogout} user={user} />,
  'cabinet-access': ({ onBack, user }) => <CabinetAccessScreen onBack={onBack} user={user} />,
};
