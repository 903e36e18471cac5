export { DispenseScreen } from '../../scenes/dispense/DispenseScreen';
