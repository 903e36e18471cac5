// The table of scenes: which screen shows a scene name, and where its back button leads.

export type ScreenId =
  | 'login'
  | 'menu'
  | 'dispense'
  | 'return'
  | 'inventory-management'
  | 'door-detail'
  | 'cabinet-access'
  | 'users'
  | 'users-list'
  | 'user-create'
  | 'user-edit'
  | 'user-fingerprint'
  | 'settings'
  | 'camera-settings'
  | 'keyboard-settings'
  | 'scanner-test'
  | 'mpc-player'
  | 'fingerprint-settings'
  | 'fingerprint-setup'
  | 'fingerprint-enroll'
  | 'router-management'
  | 'wifi-settings'
  | 'lan-settings'
  | 'wan-settings'
  | 'restricted-door-settings'
  | 'dashboard'
  | 'transaccion-detalle'
  | 'user-timeline'
  | 'filtered-inventory'
  | 'top-dispensed'
  | 'stale-inventory'
  | 'video-sessions'
  | 'all-transactions'
  | 'activity-filtered'
  | 'admin'
  | 'debug-view'
  | 'alerts'
  | 'feedback-screen';

export interface SceneRoute {
  screen: ScreenId;
  /** Fixed target of the screen's back handler, when it has one. */
  back?: string;
  /** The door of a door-detail scene. */
  door?: string;
  /** Inventory management opened on its cart review. */
  cartReview?: boolean;
  /** The door that the cart review returns to. */
  cartReturnDoor?: string;
}

const SETTINGS: Record<string, SceneRoute> = {
  settings: { screen: 'settings', back: 'menu' },
  'camera-settings': { screen: 'camera-settings', back: 'settings' },
  'keyboard-settings': { screen: 'keyboard-settings', back: 'settings' },
  'scanner-test': { screen: 'scanner-test', back: 'settings' },
  'mpc-player': { screen: 'mpc-player', back: 'settings' },
  'fingerprint-settings': { screen: 'fingerprint-settings', back: 'settings' },
  'fingerprint-setup': { screen: 'fingerprint-setup', back: 'fingerprint-settings' },
  'fingerprint-enroll': { screen: 'fingerprint-enroll', back: 'fingerprint-settings' },
  'router-management': { screen: 'router-management', back: 'settings' },
  'wifi-settings': { screen: 'wifi-settings', back: 'router-management' },
  'lan-settings': { screen: 'lan-settings', back: 'router-management' },
  'wan-settings': { screen: 'wan-settings', back: 'router-management' },
  'restricted-door-settings': { screen: 'restricted-door-settings', back: 'settings' },
  dashboard: { screen: 'dashboard', back: 'settings' },
};

export const DRILL_DOWN_SCENES = [
  'transaccion-detalle',
  'user-timeline',
  'filtered-inventory',
  'top-dispensed',
  'stale-inventory',
  'video-sessions',
  'all-transactions',
  'activity-filtered',
] as const;

const FIXED: Record<string, SceneRoute> = {
  main: { screen: 'login' },
  authentication: { screen: 'login' },
  menu: { screen: 'menu' },
  dispense: { screen: 'dispense', back: 'menu' },
  return: { screen: 'return', back: 'menu' },
  'inventory-management': { screen: 'inventory-management', back: 'menu' },
  'inventory-management-cart': { screen: 'inventory-management', back: 'menu', cartReview: true },
  'cabinet-access': { screen: 'cabinet-access' },
  users: { screen: 'users' },
  'users-list': { screen: 'users-list' },
  'user-create': { screen: 'user-create', back: 'users-list' },
  'user-edit': { screen: 'user-edit', back: 'users-list' },
  'user-fingerprint': { screen: 'user-fingerprint', back: 'users-list' },
  admin: { screen: 'admin' },
  'debug-view': { screen: 'debug-view' },
  alerts: { screen: 'alerts' },
  'feedback-screen': { screen: 'feedback-screen' },
};

/**
 * Who may see each screen. The menu hides the items of the guarded ones, but a navigation can
 * name any scene, so the router checks again: "canLoad" needs a current user whose profile has
 * `canLoad`; "devMode" needs a current user while `is_dev_mode` answers true.
 */
export type SceneAccess = 'open' | 'canLoad' | 'devMode';

export const SCENE_ACCESS: Record<ScreenId, SceneAccess> = {
  login: 'open',
  menu: 'open',
  dispense: 'open',
  return: 'open',
  'inventory-management': 'open',
  'door-detail': 'open',
  'cabinet-access': 'open',
  users: 'canLoad',
  'users-list': 'canLoad',
  'user-create': 'canLoad',
  'user-edit': 'canLoad',
  'user-fingerprint': 'canLoad',
  settings: 'canLoad',
  'camera-settings': 'canLoad',
  'keyboard-settings': 'canLoad',
  'scanner-test': 'canLoad',
  'mpc-player': 'canLoad',
  'fingerprint-settings': 'canLoad',
  'fingerprint-setup': 'canLoad',
  'fingerprint-enroll': 'canLoad',
  'router-management': 'canLoad',
  'wifi-settings': 'canLoad',
  'lan-settings': 'canLoad',
  'wan-settings': 'canLoad',
  'restricted-door-settings': 'canLoad',
  dashboard: 'canLoad',
  'transaccion-detalle': 'canLoad',
  'user-timeline': 'canLoad',
  'filtered-inventory': 'canLoad',
  'top-dispensed': 'canLoad',
  'stale-inventory': 'canLoad',
  'video-sessions': 'canLoad',
  'all-transactions': 'canLoad',
  'activity-filtered': 'canLoad',
  admin: 'canLoad',
  'debug-view': 'devMode',
  alerts: 'open',
  'feedback-screen': 'open',
};

const DOOR_LETTER = /^[A-Z]$/;

export function resolveScene(scene: string): SceneRoute {
  if (Object.prototype.hasOwnProperty.call(SETTINGS, scene)) return SETTINGS[scene]!;
  if ((DRILL_DOWN_SCENES as readonly string[]).includes(scene)) {
    return { screen: scene as ScreenId, back: 'dashboard' };
  }
  if (Object.prototype.hasOwnProperty.call(FIXED, scene)) return FIXED[scene]!;
  const cart = /^inventory-management-cart:(.+)$/.exec(scene);
  if (cart && DOOR_LETTER.test(cart[1]!)) {
    return { screen: 'inventory-management', back: 'menu', cartReview: true, cartReturnDoor: cart[1] };
  }
  const door = /^door-detail-(.+)$/.exec(scene);
  if (door && DOOR_LETTER.test(door[1]!)) return { screen: 'door-detail', door: door[1] };
  return { screen: 'login' };
}

/** Back target of cabinet access: the menu only when it was reached from the menu. */
export function cabinetAccessBack(sceneContext: string | null): string {
  return sceneContext === 'menu' ? 'menu' : 'main';
}
