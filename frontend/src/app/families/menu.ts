export { MenuScreen } from '../../scenes/menu/MenuScreen';
