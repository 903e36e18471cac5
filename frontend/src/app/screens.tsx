import { useEffect, useState, type ComponentProps, type ComponentType } from 'react';
import type { ScreenId } from './scenes';
import type { ScreenRenderer } from './sceneProps';
import { LoginScreen } from '../scenes/login/LoginScreen';
import { isHealthFilter } from '../scenes/dashboard/drillFilters';
import type { InventoryItem, RecentTransaction } from '../ipc/records';

// Only the login screen travels in the page's first script; every other screen family is a script
// of its own, fetched from the shell the first time one of its screens shows. Until it has come
// the screen shows nothing. No Suspense: its reveal waits on a timer, which a paused page clock
// would hold forever.
function lazyScreen<M extends Record<K, ComponentType<any>>, K extends keyof M>(load: () => Promise<M>, name: K) {
  let screen: M[K] | null = null;
  let loading: Promise<void> | null = null;
  const start = () =>
    (loading ??= load().then(
      (module) => {
        screen = module[name];
      },
      // A script that cannot be had leaves the login screen rather than an empty page.
      (error: unknown) => {
        console.error(`Failed to load the screen ${String(name)}:`, error);
        screen = LoginScreen as unknown as M[K];
      },
    ));
  return function LazyScreen(props: ComponentProps<M[K]>) {
    const [, setLoaded] = useState(screen !== null);
    useEffect(() => {
      if (screen) return;
      let mounted = true;
      void start().then(() => mounted && setLoaded(true));
      return () => {
        mounted = false;
      };
    }, []);
    const Screen = screen as ComponentType<ComponentProps<M[K]>> | null;
    return Screen ? <Screen {...props} /> : null;
  };
}

const feedback = () => import('./families/feedback');
const menu = () => import('./families/menu');
const cabinetAccess = () => import('./families/cabinet-access');
const dispense = () => import('./families/dispense');
const returns = () => import('./families/return');
const fingerprint = () => import('./families/fingerprint');
const settings = () => import('./families/settings');
const network = () => import('./families/network');
const admin = () => import('./families/admin');
const inventory = () => import('./families/inventory');
const users = () => import('./families/users');
const dashboard = () => import('./families/dashboard');

const AlertsScreen = lazyScreen(feedback, 'AlertsScreen');
const FeedbackScreen = lazyScreen(feedback, 'FeedbackScreen');
const MenuScreen = lazyScreen(menu, 'MenuScreen');
const CabinetAccessScreen = lazyScreen(cabinetAccess, 'CabinetAccessScreen');
const DispenseScreen = lazyScreen(dispense, 'DispenseScreen');
const ReturnScreen = lazyScreen(returns, 'ReturnScreen');
const FingerprintEnrollScreen = lazyScreen(fingerprint, 'FingerprintEnrollScreen');
const FingerprintSettingsScreen = lazyScreen(fingerprint, 'FingerprintSettingsScreen');
const FingerprintSetupScreen = lazyScreen(fingerprint, 'FingerprintSetupScreen');
const CameraSettingsScreen = lazyScreen(settings, 'CameraSettingsScreen');
const KeyboardSettingsScreen = lazyScreen(settings, 'KeyboardSettingsScreen');
const RecordingsPlayerScreen = lazyScreen(settings, 'RecordingsPlayerScreen');
const RestrictedDoorSettingsScreen = lazyScreen(settings, 'RestrictedDoorSettingsScreen');
const ScannerTestScreen = lazyScreen(settings, 'ScannerTestScreen');
const SettingsHubScreen = lazyScreen(settings, 'SettingsHubScreen');
const LanSettingsScreen = lazyScreen(network, 'LanSettingsScreen');
const RouterManagementScreen = lazyScreen(network, 'RouterManagementScreen');
const WanSettingsScreen = lazyScreen(network, 'WanSettingsScreen');
const WifiSettingsScreen = lazyScreen(network, 'WifiSettingsScreen');
const AdminScreen = lazyScreen(admin, 'AdminScreen');
const DebugViewScreen = lazyScreen(admin, 'DebugViewScreen');
const DoorDetailScreen = lazyScreen(inventory, 'DoorDetailScreen');
const InventoryManagementScreen = lazyScreen(inventory, 'InventoryManagementScreen');
const UserCreateScreen = lazyScreen(users, 'UserCreateScreen');
const UserEditScreen = lazyScreen(users, 'UserEditScreen');
const UsersListScreen = lazyScreen(users, 'UsersListScreen');
const UsersMenuScreen = lazyScreen(users, 'UsersMenuScreen');
const UserTimelineScreen = lazyScreen(users, 'UserTimelineScreen');
const DashboardScreen = lazyScreen(dashboard, 'DashboardScreen');
const ActivityFilteredScreen = lazyScreen(dashboard, 'ActivityFilteredScreen');
const AllTransactionsScreen = lazyScreen(dashboard, 'AllTransactionsScreen');
const FilteredInventoryScreen = lazyScreen(dashboard, 'FilteredInventoryScreen');
const StaleInventoryScreen = lazyScreen(dashboard, 'StaleInventoryScreen');
const TopDispensedScreen = lazyScreen(dashboard, 'TopDispensedScreen');
const VideoSessionsScreen = lazyScreen(dashboard, 'VideoSessionsScreen');
const TransactionDetailScreen = lazyScreen(dashboard, 'TransactionDetailScreen');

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
