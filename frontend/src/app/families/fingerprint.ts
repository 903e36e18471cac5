export { FingerprintEnrollScreen } from '../../scenes/fingerprint/FingerprintEnrollScreen';
export { FingerprintSettingsScreen } from '../../scenes/fingerprint/FingerprintSettingsScreen';
export { FingerprintSetupScreen } from '../../scenes/fingerprint/FingerprintSetupScreen';
