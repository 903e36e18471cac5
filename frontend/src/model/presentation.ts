// How users and stock events look wherever they are listed: the profile gradients of the
// initials tiles and the colours, gradients and labels of the event kinds.
import { es } from '../text/es';

const PROFILE_GRADIENTS: Record<string, [string, string]> = {
  tecnico: ['#3b82f6', '#2563eb'],
  enfermera: ['#22c55e', '#16a34a'],
  operador: ['#f97316', '#ea580c'],
};
const UNKNOWN_GRADIENT: [string, string] = ['#9ca3af', '#6b7280'];

export function profileGradient(profile: unknown): string {
  const [from, to] = (typeof profile === 'string' && PROFILE_GRADIENTS[profile]) || UNKNOWN_GRADIENT;
  return `linear-gradient(135deg, ${from}, ${to})`;
}

const first = (text: unknown) => (typeof text === 'string' ? text.trim().charAt(0) : '');

/** First letters of the first name and the family name (or the fallback), "??" without either. */
export function initialsOf(name: unknown, lastName: unknown, fallback?: unknown): string {
  const second = first(lastName) || first(fallback);
  const letters = `${first(name)}${second}`.toUpperCase();
  return letters === '' ? '??' : letters;
}

export type KindIcon = 'pill' | 'return' | 'package' | 'activity';

export interface EventKind {
  label: string;
  color: string;
  gradient: (angle: number) => string;
  icon: KindIcon;
}

const KINDS: Record<string, { color: string; to: string; icon: KindIcon }> = {
  dispense: { color: '#10b981', to: '#059669', icon: 'pill' },
  return: { color: '#3b82f6', to: '#0891b2', icon: 'return' },
  load: { color: '#f59e0b', to: '#d97706', icon: 'package' },
  adjust: { color: '#f59e0b', to: '#d97706', icon: 'package' },
};
const OTHER = { color: '#64748b', to: '#475569', icon: 'activity' as KindIcon };

/** An event kind's presentation; `otherLabel` names the kinds outside the four. */
export function eventKind(eventType: unknown, otherLabel: string = es.dashboard.otherKind): EventKind {
  const known = typeof eventType === 'string' && Object.prototype.hasOwnProperty.call(KINDS, eventType);
  const kind = known ? KINDS[eventType as string]! : OTHER;
  return {
    label: known ? es.dashboard.kinds[eventType as string]! : otherLabel,
    color: kind.color,
    gradient: (angle) => `linear-gradient(${angle}deg, ${kind.color}, ${kind.to})`,
    icon: kind.icon,
  };
}
