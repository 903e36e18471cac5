export { LanSettingsScreen } from '../../scenes/network/LanSettingsScreen';
export { RouterManagementScreen } from '../../scenes/network/RouterManagementScreen';
export { WanSettingsScreen } from '../../scenes/network/WanSettingsScreen';
export { WifiSettingsScreen } from '../../scenes/network/WifiSettingsScreen';
