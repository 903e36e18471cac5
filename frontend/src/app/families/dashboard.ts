export { DashboardScreen } from '../../scenes/dashboard/DashboardScreen';
export { ActivityFilteredScreen } from '../../scenes/dashboard/ActivityFilteredScreen';
export { AllTransactionsScreen, FilteredInventoryScreen, StaleInventoryScreen, TopDispensedScreen, VideoSessionsScreen } from '../../scenes/dashboard/ListScreens';
export { TransactionDetailScreen } from '../../scenes/dashboard/TransactionDetailScreen';
