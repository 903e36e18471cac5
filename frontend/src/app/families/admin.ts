export { AdminScreen } from '../../scenes/admin/AdminScreen';
export { DebugViewScreen } from '../../scenes/admin/DebugViewScreen';
