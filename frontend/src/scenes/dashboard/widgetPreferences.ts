import { useCallback, useMemo, useState } from 'react';
import { es } from '../../text/es';

export const WIDGET_STORAGE_KEY = 'dashboard_widget_preferences';

export type WidgetId =
  | 'cabinet-health'
  | 'insights'
  | 'user-activity'
  | 'recent-transactions'
  | 'video-sessions'
  | 'alerts'
  | 'users-management';

export interface WidgetPreference {
  id: WidgetId;
  label: string;
  visible: boolean;
  order: number;
}

const IDS: WidgetId[] = ['cabinet-health', 'insights', 'user-activity', 'recent-transactions', 'video-sessions', 'alerts', 'users-management'];

export const DEFAULT_WIDGETS: readonly WidgetPreference[] = IDS.map((id, order) => ({
  id,
  label: es.dashboard.widgetLabels[id]!,
  visible: true,
  order,
}));

const isWidgetId = (value: unknown): value is WidgetId => typeof value === 'string' && (IDS as string[]).includes(value);

/**
 * The stored layout: unknown and repeated ids dropped, missing widgets appended after the highest
 * stored order; anything that does not parse gives the defaults.
 */
export function readWidgets(stored: string | null): WidgetPreference[] {
  if (stored === null) return DEFAULT_WIDGETS.map((w) => ({ ...w }));
  let parsed: unknown;
  try {
    parsed = JSON.parse(stored);
  } catch {
    return DEFAULT_WIDGETS.map((w) => ({ ...w }));
  }
  if (!Array.isArray(parsed)) return DEFAULT_WIDGETS.map((w) => ({ ...w }));
  const kept: WidgetPreference[] = [];
  parsed.forEach((entry: unknown, index) => {
    if (!entry || typeof entry !== 'object') return;
    const { id, label, visible, order } = entry as Record<string, unknown>;
    if (!isWidgetId(id) || kept.some((w) => w.id === id)) return;
    const fallback = DEFAULT_WIDGETS.find((w) => w.id === id)!;
    kept.push({
      id,
      label: typeof label === 'string' ? label : fallback.label,
      visible: typeof visible === 'boolean' ? visible : fallback.visible,
      order: typeof order === 'number' && Number.isFinite(order) ? order : index,
    });
  });
  let next = kept.reduce((highest, w) => Math.max(highest, w.order), -1) + 1;
  for (const widget of DEFAULT_WIDGETS) {
    if (!kept.some((w) => w.id === widget.id)) kept.push({ ...widget, order: next++ });
  }
  return kept;
}

export const byOrder = (widgets: readonly WidgetPreference[]) => [...widgets].sort((a, b) => a.order - b.order);

export function toggleWidget(widgets: readonly WidgetPreference[], id: WidgetId): WidgetPreference[] {
  return widgets.map((w) => (w.id === id ? { ...w, visible: !w.visible } : w));
}

/** Exchanges the order with the neighbour; without one the same list comes back (nothing to write). */
export function moveWidget(widgets: readonly WidgetPreference[], id: WidgetId, direction: 'up' | 'down'): readonly WidgetPreference[] {
  const sorted = byOrder(widgets);
  const index = sorted.findIndex((w) => w.id === id);
  const other = sorted[direction === 'up' ? index - 1 : index + 1];
  if (index < 0 || !other) return widgets;
  const self = sorted[index]!;
  return widgets.map((w) => (w.id === self.id ? { ...w, order: other.order } : w.id === other.id ? { ...w, order: self.order } : w));
}

function loadStored(): WidgetPreference[] {
  try {
    return readWidgets(window.localStorage.getItem(WIDGET_STORAGE_KEY));
  } catch {
    return readWidgets(null);
  }
}

export function useWidgetPreferences() {
  const [all, setAll] = useState<readonly WidgetPreference[]>(loadStored);
  const apply = useCallback((change: (widgets: readonly WidgetPreference[]) => readonly WidgetPreference[]) => {
    setAll((current) => {
      const next = change(current);
      if (next === current) return current;
      try {
        window.localStorage.setItem(WIDGET_STORAGE_KEY, JSON.stringify(next));
      } catch (error) {
        console.error('Failed to save widget preferences:', error);
      }
      return next;
    });
  }, []);
  const widgets = useMemo(() => byOrder(all), [all]);
  const visibleWidgets = useMemo(() => widgets.filter((w) => w.visible), [widgets]);
  return {
    widgets,
    visibleWidgets,
    toggleWidget: useCallback((id: WidgetId) => apply((w) => toggleWidget(w, id)), [apply]),
    moveWidget: useCallback((id: WidgetId, direction: 'up' | 'down') => apply((w) => moveWidget(w, id, direction)), [apply]),
    resetToDefaults: useCallback(() => apply(() => DEFAULT_WIDGETS.map((w) => ({ ...w }))), [apply]),
  };
}
