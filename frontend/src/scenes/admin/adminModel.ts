// Rules of the administration screen, free of React: door counts and letters, the doors grid, the
// deletion plan, the test users and the texts of failures.

import type { CommandName } from '../../ipc/commands';
import type { DoorConfiguration, UserRecord } from '../../ipc/records';
import { es } from '../../text/es';

export const MAX_DOORS = 16;

/** The cabinet's door count: 16 when it is not a positive number, at most 16. */
export function doorCount(numDoors: unknown): number {
  if (typeof numDoors !== 'number' || !Number.isFinite(numDoors) || numDoors <= 0) return MAX_DOORS;
  return Math.min(Math.floor(numDoors), MAX_DOORS);
}

export function doorLetters(count: number): string[] {
  return Array.from({ length: count }, (_, i) => String.fromCharCode(65 + i));
}

/** Entries of a list answer, 0 for anything else; a number answer, 0 for anything else. */
export function listCount(value: unknown): number {
  return Array.isArray(value) ? value.length : 0;
}

export function numberCount(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

/** A failure's text: the back end's non-empty rejection text, an error's message, else "Error desconocido". */
export function failureText(error: unknown): string {
  if (typeof error === 'string' && error.trim() !== '') return error;
  if (error instanceof Error && error.message.trim() !== '') return error.message;
  return es.admin.notices.unknown;
}

export interface DeletionChoice {
  patients: boolean;
  events: boolean;
  eventItems: boolean;
  inventory: boolean;
  allData: boolean;
}

export const NO_DELETION: DeletionChoice = { patients: false, events: false, eventItems: false, inventory: false, allData: false };

export type DeletionCommand = Extract<CommandName, 'clean_database' | 'delete_all_patients' | 'delete_all_events' | 'delete_all_inventory'>;

/** The commands a confirmed deletion sends, in order. Event items go with their events: alone they send nothing. */
export function deletionPlan(choice: DeletionChoice): DeletionCommand[] {
  if (choice.allData) return ['clean_database'];
  const plan: DeletionCommand[] = [];
  if (choice.patients) plan.push('delete_all_patients');
  if (choice.events) plan.push('delete_all_events');
  if (choice.inventory) plan.push('delete_all_inventory');
  return plan;
}

export const anyChosen = (choice: DeletionChoice) => Object.values(choice).some(Boolean);

export interface DoorGrid {
  doors: DoorConfiguration[];
  placeholders: number;
  cols: { base: number; sm: number; md: number; lg: number };
}

/**
 * What the doors tab shows: with one to four doors enabled only those, in two columns filled to four
 * cells with placeholders; otherwise the first 16 records, with more columns as more doors are enabled.
 * Once a switch has changed, every record stays on the grid, so a door switched off can be switched
 * on again without leaving the screen.
 */
export function doorGrid(records: DoorConfiguration[], editing = false): DoorGrid {
  const enabled = records.filter((door) => door.enabled);
  if (!editing && enabled.length >= 1 && enabled.length <= 4) {
    return { doors: enabled, placeholders: 4 - enabled.length, cols: { base: 2, sm: 2, md: 2, lg: 2 } };
  }
  const n = enabled.length;
  const md = n <= 6 ? 2 : 3;
  const lg = n <= 6 ? 2 : n <= 9 ? 3 : 4;
  return { doors: records.slice(0, MAX_DOORS), placeholders: 0, cols: { base: 1, sm: 2, md, lg } };
}

export interface TestUser {
  rut: string;
  name: string;
  second_name?: string;
  last_name: string;
  email: string;
  phone: string;
  profile: 'tecnico' | 'enfermera' | 'operador';
}

export const TEST_USERS: TestUser[] = [
  { rut: '900000011', name: 'Tomás', last_name: 'Prueba', email: 'tomas.prueba@example.cl', phone: '+56911110001', profile: 'tecnico' },
  { rut: '900000022', name: 'Teresa', second_name: 'Andrea', last_name: 'Ensayo', email: 'teresa.ensayo@example.cl', phone: '+56911110002', profile: 'tecnico' },
  { rut: '900000033', name: 'Elena', last_name: 'Demo', email: 'elena.demo@example.cl', phone: '+56911110003', profile: 'enfermera' },
  { rut: '900000044', name: 'Eva', second_name: 'María', last_name: 'Piloto', email: 'eva.piloto@example.cl', phone: '+56911110004', profile: 'enfermera' },
  { rut: '900000055', name: 'Óscar', last_name: 'Muestra', email: 'oscar.muestra@example.cl', phone: '+56911110005', profile: 'operador' },
];

/** The record `create_user` receives for a test user. */
export function testUserRecord(user: TestUser): UserRecord {
  return {
    ...user,
    supervisor: false,
    position: '',
    description: 'Usuario de prueba',
    containers: [],
    allow_all: false,
    max_assets: 10,
    has_restricted_medication_access: user.profile === 'enfermera',
  };
}

/** The notice after creating the test users: its non-zero parts and its colour. */
export function usersSummary(created: number, existing: number, failed: number): { message: string; color: string } {
  const n = es.admin.notices;
  const parts = [created && n.usersCreated(created), existing && n.usersExisting(existing), failed && n.usersFailed(failed)].filter(Boolean);
  const color = created > 0 ? 'green' : existing > 0 ? 'blue' : 'red';
  return { message: parts.join(', '), color };
}
