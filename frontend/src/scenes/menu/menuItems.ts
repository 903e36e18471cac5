import { IconArrowBack, IconBug, IconClipboardList, IconPill, IconSettings, type Icon } from '@tabler/icons-react';
import type { ProfilePermissions } from '../../model/profiles';
import { es } from '../../text/es';

export interface MenuItem {
  id: string;
  title: string;
  subtitle: string;
  icon: Icon;
  gradient: string;
  hoverBorder: string;
  hoverBackground: string;
  hoverChevron: string;
  shownWhen: (permissions: ProfilePermissions, devMode: boolean) => boolean;
}

const always = () => true;

export const MENU_ITEMS: MenuItem[] = [
  {
    id: 'dispense',
    ...es.menu.items.dispense,
    icon: IconPill,
    gradient: 'linear-gradient(135deg, #22c55e, #059669)',
    hoverBorder: '#86efac',
    hoverBackground: 'linear-gradient(135deg, #f0fdf4, #dcfce7)',
    hoverChevron: '#16a34a',
    shownWhen: always,
  },
  {
    id: 'return',
    ...es.menu.items.return,
    icon: IconArrowBack,
    gradient: 'linear-gradient(135deg, #3b82f6, #0891b2)',
    hoverBorder: '#93c5fd',
    hoverBackground: 'linear-gradient(135deg, #eff6ff, #dbeafe)',
    hoverChevron: '#2563eb',
    shownWhen: always,
  },
  {
    id: 'inventory-management',
    ...es.menu.items.inventory,
    icon: IconClipboardList,
    gradient: 'linear-gradient(135deg, #a855f7, #7c3aed)',
    hoverBorder: '#d8b4fe',
    hoverBackground: 'linear-gradient(135deg, #faf5ff, #f3e8ff)',
    hoverChevron: '#9333ea',
    shownWhen: (p) => p.canLoad || p.canAdjust,
  },
  {
    id: 'admin',
    ...es.menu.items.admin,
    icon: IconSettings,
    gradient: 'linear-gradient(135deg, #f97316, #ea580c)',
    hoverBorder: '#fdba74',
    hoverBackground: 'linear-gradient(135deg, #fff7ed, #ffedd5)',
    hoverChevron: '#ea580c',
    shownWhen: (p) => p.canLoad,
  },
  {
    id: 'debug-view',
    ...es.menu.items.debug,
    icon: IconBug,
    gradient: 'linear-gradient(135deg, #ec4899, #db2777)',
    hoverBorder: '#f9a8d4',
    hoverBackground: 'linear-gradient(135deg, #fdf2f8, #fce7f3)',
    hoverChevron: '#db2777',
    shownWhen: (_, devMode) => devMode,
  },
  {
    id: 'settings',
    ...es.menu.items.settings,
    icon: IconSettings,
    gradient: 'linear-gradient(135deg, #64748b, #334155)',
    hoverBorder: '#cbd5e1',
    hoverBackground: 'linear-gradient(135deg, #f8fafc, #f1f5f9)',
    hoverChevron: '#475569',
    shownWhen: (p) => p.canLoad,
  },
];

export function visibleMenuItems(permissions: ProfilePermissions, devMode: boolean): MenuItem[] {
  return MENU_ITEMS.filter((item) => item.shownWhen(permissions, devMode));
}
