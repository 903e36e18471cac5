export { DoorDetailScreen } from '../../scenes/inventory/DoorDetailScreen';
export { InventoryManagementScreen } from '../../scenes/inventory/InventoryManagementScreen';
