import { es } from '../../text/es';

/** Two door lists name the same doors when their sorted, comma-joined texts match. */
export function sameDoors(saved: readonly string[], selection: readonly string[]): boolean {
  return [...saved].sort().join(',') === [...selection].sort().join(',');
}

/** "Puerta A, Puerta B", or "ninguna" for no door. */
export function doorListText(doors: readonly string[]): string {
  return doors.length === 0 ? es.restrictedDoors.none : doors.map(es.restrictedDoors.door).join(', ');
}
