import { IconActivity, IconArrowBackUp, IconPackage, IconPill } from '@tabler/icons-react';
import type { KindIcon as KindIconName } from '../model/presentation';

const ICONS = { pill: IconPill, return: IconArrowBackUp, package: IconPackage, activity: IconActivity };

/** The white icon of an event kind. */
export function KindIcon({ icon, size = 22 }: { icon: KindIconName; size?: number }) {
  const Icon = ICONS[icon];
  return <Icon size={size} color="white" />;
}
