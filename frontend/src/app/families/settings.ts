export { CameraSettingsScreen } from '../../scenes/settings/CameraSettingsScreen';
export { KeyboardSettingsScreen } from '../../scenes/settings/KeyboardSettingsScreen';
export { RecordingsPlayerScreen } from '../../scenes/settings/RecordingsPlayerScreen';
export { RestrictedDoorSettingsScreen } from '../../scenes/settings/RestrictedDoorSettingsScreen';
export { ScannerTestScreen } from '../../scenes/settings/ScannerTestScreen';
export { SettingsHubScreen } from '../../scenes/settings/SettingsHubScreen';
