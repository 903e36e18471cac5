// What target screens need from the screen that leads to them and cannot load by themselves. Kept
// by the scene router for the whole run.

export interface DrillDownStore {
  transaction: unknown | null;
  userId: string | null;
  inventory: unknown[] | null;
  filterView: { filter: unknown; inventory: unknown[] } | null;
  sessions: unknown[] | null;
  transactions: unknown[] | null;
  topDispensed: unknown[];
  activity: { transactions: unknown[]; hour: unknown; userId: unknown; product: unknown } | null;
  usersReturnScene: string;
  doorReturnScene: string;
  highlight: { shelf: unknown; position: unknown } | null;
  alertFocus: unknown | null;
}

export const INITIAL_DRILL_DOWN: DrillDownStore = {
  transaction: null,
  userId: null,
  inventory: null,
  filterView: null,
  sessions: null,
  transactions: null,
  topDispensed: [],
  activity: null,
  usersReturnScene: 'menu',
  doorReturnScene: 'inventory-management',
  highlight: null,
  alertFocus: null,
};

export type NavigationData = Record<string, unknown>;

const DOOR_SOURCE_SCENES = ['filtered-inventory', 'top-dispensed', 'stale-inventory'];

const present = (data: NavigationData, key: string) => data[key] !== undefined && data[key] !== null;

export function storeNavigationData(
  store: DrillDownStore,
  target: string,
  data: NavigationData | undefined,
  currentScene: string,
): DrillDownStore {
  const next = { ...store };
  const d = data ?? {};
  if (present(d, 'transaction')) next.transaction = d.transaction;
  if (present(d, 'userId')) next.userId = String(d.userId);
  if (present(d, 'inventory')) next.inventory = d.inventory as unknown[];
  if (target === 'filtered-inventory' && present(d, 'filter') && present(d, 'inventory')) {
    next.filterView = { filter: d.filter, inventory: d.inventory as unknown[] };
  }
  if (present(d, 'transactions')) {
    const list = d.transactions as unknown[];
    if (target === 'video-sessions') next.sessions = list;
    else if (target === 'all-transactions') next.transactions = list;
    else if (target === 'top-dispensed') next.topDispensed = list;
    else if (target === 'activity-filtered') next.activity = { transactions: list, hour: d.hour, userId: d.userId, product: d.product };
  }
  if (target === 'users' || target === 'users-list' || target === 'user-create') {
    next.usersReturnScene = currentScene === 'dashboard' ? 'dashboard' : 'menu';
  }
  if (target.startsWith('door-detail-')) {
    next.doorReturnScene = DOOR_SOURCE_SCENES.includes(currentScene) ? currentScene : 'inventory-management';
    next.highlight = present(d, 'highlightShelf') ? { shelf: d.highlightShelf, position: d.highlightPosition } : null;
    next.alertFocus = present(d, 'focusAlertType') ? d.focusAlertType : null;
  }
  return next;
}

/** Whether a drill-down screen has what it needs; without it the router goes back to the dashboard. */
export function hasDrillDownData(screen: string, store: DrillDownStore): boolean {
  switch (screen) {
    case 'transaccion-detalle':
      return store.transaction !== null;
    case 'user-timeline':
      return store.userId !== null;
    case 'filtered-inventory':
      return store.filterView !== null;
    case 'stale-inventory':
      return store.inventory !== null;
    case 'video-sessions':
      return store.sessions !== null;
    case 'all-transactions':
      return store.transactions !== null;
    case 'activity-filtered':
      return store.activity !== null;
    default:
      return true;
  }
}
