export { ReturnScreen } from '../../scenes/return/ReturnScreen';
