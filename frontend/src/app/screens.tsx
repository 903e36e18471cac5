import type { ScreenId } from './scenes';
import type { ScreenRenderer } from './SceneRouter';
import { AlertsScreen } from '../scenes/feedback/AlertsScreen';
import { FeedbackScreen } from '../scenes/feedback/FeedbackScreen';
import { LoginScreen } from '../scenes/login/LoginScreen';
import { MenuScreen } from '../scenes/menu/MenuScreen';
import { CabinetAccessScreen } from '../scenes/cabinet-access/CabinetAccessScreen';
import { DispenseScreen } from '../scenes/dispense/DispenseScreen';
import { ReturnScreen } from '../scenes/return/ReturnScreen';
import { FingerprintEnrollScreen } from '../scenes/fingerprint/FingerprintEnrollScreen';
import { FingerprintSettingsScreen } from '../scenes/fingerprint/FingerprintSettingsScreen';
import { FingerprintSetupScreen } from '../scenes/fingerprint/FingerprintSetupScreen';
import { CameraSettingsScreen } from '../scenes/settings/CameraSettingsScreen';
import { KeyboardSettingsScreen } from '../scenes/settings/KeyboardSettingsScreen';
import { RecordingsPlayerScreen } from '../scenes/settings/RecordingsPlayerScreen';
import { RestrictedDoorSettingsScreen } from '../scenes/settings/RestrictedDoorSettingsScreen';
import { ScannerTestScreen } from '../scenes/settings/ScannerTestScreen';
import { SettingsHubScreen } from '../scenes/settings/SettingsHubScreen';

// Screens by scene-table entry. A scene whose screen is not listed shows the login screen.
export const SCREENS: Partial<Record<ScreenId, ScreenRenderer>> = {
  login: () => <LoginScreen />,
  menu: ({ onNavigate, onLogout, user }) => <MenuScreen onNavigate={onNavigate} onLogout={onLogout} user={user} />,
  alerts: () => <AlertsScreen />,
  'feedback-screen': ({ onContinue }) => <FeedbackScreen onContinue={onContinue} />,
  dispense: ({ onBack, onLogout, user }) => <DispenseScreen onBack={onBack} onLogout={onLogout} user={user} />,
  return: ({ onBack, onLogout, user }) => <ReturnScreen onBack={onBack} onLogout={onLogout} user={user} />,
  'cabinet-access': ({ onBack, user }) => <CabinetAccessScreen onBack={onBack} user={user} />,
  settings: ({ onBack, onNavigate, onLogout }) => <SettingsHubScreen onBack={onBack} onNavigate={onNavigate} onLogout={onLogout} />,
  'camera-settings': ({ onBack }) => <CameraSettingsScreen onBack={onBack} />,
  'keyboard-settings': ({ onBack }) => <KeyboardSettingsScreen onBack={onBack} />,
  'scanner-test': ({ onBack }) => <ScannerTestScreen onBack={onBack} />,
  'mpc-player': ({ onBack }) => <RecordingsPlayerScreen onBack={onBack} />,
  'restricted-door-settings': ({ onBack, onLogout }) => <RestrictedDoorSettingsScreen onBack={onBack} onLogout={onLogout} />,
  'fingerprint-settings': ({ onBack, onNavigate, onLogout }) => <FingerprintSettingsScreen onBack={onBack} onNavigate={onNavigate} onLogout={onLogout} />,
  'fingerprint-setup': ({ onBack, onLogout }) => <FingerprintSetupScreen onBack={onBack} onLogout={onLogout} />,
  'fingerprint-enroll': ({ user, onBack, onLogout }) => <FingerprintEnrollScreen user={user} onBack={onBack} onLogout={onLogout} />,
  'user-fingerprint': ({ selectedUser, onBack, onLogout }) => <FingerprintEnrollScreen user={selectedUser} onBack={onBack} onLogout={onLogout} />,
};
