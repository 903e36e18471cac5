export { CabinetAccessScreen } from '../../scenes/cabinet-access/CabinetAccessScreen';
