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
import { LanSettingsScreen } from '../scenes/network/LanSettingsScreen';
import { RouterManagementScreen } from '../scenes/network/RouterManagementScreen';
import { WanSettingsScreen } from '../scenes/network/WanSettingsScreen';
import { WifiSettingsScreen } from '../scenes/network/WifiSettingsScreen';
import { AdminScreen } from '../scenes/admin/AdminScreen';
import { DebugViewScreen } from '../scenes/admin/DebugViewScreen';
import { DoorDetailScreen } from '../scenes/inventory/DoorDetailScreen';
import { InventoryManagementScreen } from '../scenes/inventory/InventoryManagementScreen';
import { UserCreateScreen, UserEditScreen } from '../scenes/users/UserFormScreens';
import { UsersListScreen } from '../scenes/users/UsersListScreen';
import { UsersMenuScreen } from '../scenes/users/UsersMenuScreen';
import { UserTimelineScreen } from '../scenes/users/UserTimelineScreen';
import { DashboardScreen } from '../scenes/dashboard/DashboardScreen';
import { ActivityFilteredScreen } from '../scenes/dashboard/ActivityFilteredScreen';
import { AllTransactionsScreen, FilteredInventoryScreen, StaleInventoryScreen, TopDispensedScreen, VideoSessionsScreen } from '../scenes/dashboard/ListScreens';
import { TransactionDetailScreen } from '../scenes/dashboard/TransactionDetailScreen';
import { isHealthFilter } from '../scenes/dashboard/drillFilters';
import type { InventoryItem, RecentTransaction } from '../ipc/records';

// The drill-down store keeps what the dashboard handed over as it came.
const transactionsOf = (list: unknown) => (Array.isArray(list) ? (list as RecentTransaction[]) : []);
const inventoryOf = (list: unknown) => (Array.isArray(list) ? (list as InventoryItem[]) : []);
const optional = <T,>(value: unknown, kind: 'string' | 'number') => (typeof value === kind ? (value as T) : null);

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
  'router-management': ({ onBack, onNavigate, onLogout }) => <RouterManagementScreen onBack={onBack} onNavigate={onNavigate} onLogout={onLogout} />,
  'lan-settings': ({ onBack }) => <LanSettingsScreen onBack={onBack} />,
  'wan-settings': ({ onBack }) => <WanSettingsScreen onBack={onBack} />,
  'wifi-settings': ({ onBack }) => <WifiSettingsScreen onBack={onBack} />,
  admin: ({ user, navigateToScene }) => <AdminScreen user={user} onBack={() => void navigateToScene('menu').catch(() => {})} />,
  'debug-view': ({ user, navigateToScene }) => <DebugViewScreen user={user} onBack={() => void navigateToScene('menu').catch(() => {})} />,
  'inventory-management': ({ route, user, onBack, onNavigate }) => (
    <InventoryManagementScreen
      user={user}
      onBack={onBack}
      onNavigate={onNavigate}
      initialView={route.cartReview ? 'cart-review' : 'doors'}
      returnDoor={route.cartReturnDoor}
    />
  ),
  'door-detail': ({ route, onBack, onNavigate, drillDown }) => (
    <DoorDetailScreen door={route.door!} onBack={onBack} onNavigate={onNavigate} highlight={drillDown.highlight} alertFocus={drillDown.alertFocus} />
  ),
  users: ({ onUsersBack, onUsersNavigate, onLogout }) => <UsersMenuScreen onBack={onUsersBack} onLogout={onLogout} onNavigate={(scene) => onUsersNavigate(scene)} />,
  'users-list': ({ onBack, onLogout, onUsersNavigate }) => <UsersListScreen onBack={onBack} onLogout={onLogout} onUsersNavigate={onUsersNavigate} />,
  'user-create': ({ onUsersNavigate }) => <UserCreateScreen onUsersNavigate={onUsersNavigate} />,
  'user-edit': ({ selectedUser, onUsersNavigate, onLogout }) => <UserEditScreen user={selectedUser} onUsersNavigate={onUsersNavigate} onLogout={onLogout} />,
  'user-timeline': ({ drillDown, onBack, onTransactionClick }) => <UserTimelineScreen userId={drillDown.userId ?? ''} onBack={onBack} onTransactionClick={onTransactionClick} />,
  dashboard: ({ onBack, onLogout, onNavigate }) => <DashboardScreen onBack={onBack} onLogout={onLogout} onNavigate={onNavigate} />,
  'transaccion-detalle': ({ drillDown, onBack, onLogout }) => <TransactionDetailScreen transaction={drillDown.transaction as RecentTransaction} onBack={onBack} onLogout={onLogout} />,
  'filtered-inventory': ({ drillDown, onBack, onNavigate }) => (
    <FilteredInventoryScreen filter={isHealthFilter(drillDown.filterView?.filter) ? drillDown.filterView.filter : 'ok'} inventory={inventoryOf(drillDown.filterView?.inventory)} onBack={onBack} onNavigate={onNavigate} />
  ),
  'stale-inventory': ({ drillDown, onBack }) => <StaleInventoryScreen inventory={inventoryOf(drillDown.inventory)} onBack={onBack} />,
  'top-dispensed': ({ drillDown, onBack, onNavigate }) => <TopDispensedScreen transactions={transactionsOf(drillDown.topDispensed)} onBack={onBack} onNavigate={onNavigate} />,
  'video-sessions': ({ drillDown, onBack, onTransactionClick }) => <VideoSessionsScreen transactions={transactionsOf(drillDown.sessions)} onBack={onBack} onTransactionClick={onTransactionClick} />,
  'all-transactions': ({ drillDown, onBack, onTransactionClick }) => <AllTransactionsScreen transactions={transactionsOf(drillDown.transactions)} onBack={onBack} onTransactionClick={onTransactionClick} />,
  'activity-filtered': ({ drillDown, onBack, onTransactionClick }) => (
    <ActivityFilteredScreen
      transactions={transactionsOf(drillDown.activity?.transactions)}
      hour={optional<number>(drillDown.activity?.hour, 'number')}
      userId={optional<string>(drillDown.activity?.userId, 'string')}
      product={optional<string>(drillDown.activity?.product, 'string')}
      onBack={onBack}
      onTransactionClick={onTransactionClick}
    />
  ),
};
