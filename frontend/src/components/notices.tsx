import { Notification } from '@mantine/core';
import { createPortal } from 'react-dom';
import { useSyncExternalStore, type CSSProperties, type ReactNode } from 'react';
import { errorText } from '../ipc/commands';
import './notices.css';

/**
 * The screens' pop-up notices. The page never reloads, so everything a notice holds (its element,
 * its timer, its data) is let go as soon as it closes: the store keeps only the notices on screen
 * and the few queued behind them.
 */
export type NoticePosition = 'bottom-left' | 'top-right';

export interface NotificationData {
  /** Chosen by the store when absent; a notice shown again with a known id replaces that one. */
  id?: string;
  title?: ReactNode;
  message: ReactNode;
  color?: string;
  icon?: ReactNode;
  loading?: boolean;
  /** Milliseconds on screen; `false` keeps it until closed. */
  autoClose?: number | false;
  position?: NoticePosition;
  withCloseButton?: boolean;
  /**
   * Notices of one flow share one place: a newer one replaces the one on screen where it stands,
   * so a flow never stacks its steps and its outcome, shown last, is what stays.
   */
  flow?: string;
  /**
   * The end of its flow: it takes the flow's place at once, and while it is shown the step it pushed
   * off and the flow's later steps wait behind it, taking its place in the order they came once it closes.
   */
  outcome?: boolean;
  onClose?: () => void;
}

interface Waiting {
  id: string;
  data: NotificationData;
}

interface Notice {
  /** The place on screen; kept when a newer notice of the same flow takes it over. */
  key: number;
  id: string;
  data: NotificationData;
  timer?: number;
  /** Steps of its flow that came while an outcome held the place, oldest first. */
  waiting: Waiting[];
}

/** The flow of a stock operation: its recording steps, the camera's reports and the outcome. */
export const OPERATION_FLOW = 'operation';

const DEFAULT_AUTO_CLOSE = 4000;
// Per position; the rest wait their turn, as the screens' bursts are short.
const VISIBLE_LIMIT = 5;

let notices: Notice[] = [];
let nextKey = 1;
let nextId = 1;
const listeners = new Set<() => void>();

function publish(next: Notice[]): void {
  notices = next;
  scheduleVisible();
  for (const listener of listeners) listener();
}

function positionOf(data: NotificationData): NoticePosition {
  return data.position ?? 'bottom-left';
}

function visibleNotices(list: Notice[], position: NoticePosition): Notice[] {
  return list.filter((notice) => positionOf(notice.data) === position).slice(0, VISIBLE_LIMIT);
}

// A notice's time starts once it is on screen, not while it waits in the queue.
function scheduleVisible(): void {
  for (const position of ['bottom-left', 'top-right'] as const) {
    for (const notice of visibleNotices(notices, position)) {
      const delay = notice.data.autoClose ?? DEFAULT_AUTO_CLOSE;
      if (notice.timer !== undefined || delay === false) continue;
      const id = notice.id;
      notice.timer = window.setTimeout(() => hide(id), delay);
    }
  }
}

function stopTimer(notice: Notice): void {
  if (notice.timer !== undefined) window.clearTimeout(notice.timer);
  notice.timer = undefined;
}

function replace(target: Notice, by: Notice): void {
  publish(notices.map((notice) => (notice === target ? by : notice)));
}

function show(data: NotificationData): string {
  const id = data.id ?? `notice-${nextId++}`;
  const holder = notices.find((notice) => notice.waiting.some((step) => step.id === id));
  if (holder) {
    replace(holder, { ...holder, waiting: holder.waiting.map((step) => (step.id === id ? { id, data } : step)) });
    return id;
  }
  const existing = notices.find((notice) => notice.id === id || (data.flow !== undefined && notice.data.flow === data.flow));
  if (!existing) {
    publish([...notices, { key: nextKey++, id, data, waiting: [] }]);
    return id;
  }
  // A step never pushes an outcome off the screen at once, nor jumps the steps already waiting.
  if (existing.id !== id && !data.outcome && (existing.data.outcome || existing.waiting.length > 0)) {
    replace(existing, { ...existing, waiting: [...existing.waiting, { id, data }] });
    return id;
  }
  stopTimer(existing);
  // An outcome shows at once; a step it pushes off (one still within its time) comes back after it.
  const pushedOff = data.outcome && existing.id !== id && !existing.data.outcome ? [{ id: existing.id, data: existing.data }] : [];
  replace(existing, { key: existing.key, id, data, waiting: [...pushedOff, ...existing.waiting] });
  return id;
}

function hide(id: string): void {
  const holder = notices.find((notice) => notice.waiting.some((step) => step.id === id));
  if (holder) {
    const gone = holder.waiting.find((step) => step.id === id);
    replace(holder, { ...holder, waiting: holder.waiting.filter((step) => step !== gone) });
    gone?.data.onClose?.();
    return;
  }
  const gone = notices.find((notice) => notice.id === id);
  if (!gone) return;
  stopTimer(gone);
  const [next, ...rest] = gone.waiting;
  if (next) replace(gone, { key: gone.key, id: next.id, data: next.data, waiting: rest });
  else publish(notices.filter((notice) => notice !== gone));
  gone.data.onClose?.();
}

function clean(): void {
  notices.forEach(stopTimer);
  publish([]);
}

export const notifications = { show, hide, clean };

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

const CONTAINER_PLACE: Record<NoticePosition, CSSProperties> = {
  'bottom-left': { bottom: 'var(--mantine-spacing-md)', left: 'var(--mantine-spacing-md)', flexDirection: 'column-reverse' },
  'top-right': { top: 'var(--mantine-spacing-md)', right: 'var(--mantine-spacing-md)', flexDirection: 'column' },
};

function NoticeStack({ position, list, zIndex }: { position: NoticePosition; list: Notice[]; zIndex: number }) {
  const shown = visibleNotices(list, position);
  if (shown.length === 0) return null;
  // The newest notice sits nearest the corner, as the UI kit's own stack has it.
  const ordered = position === 'bottom-left' ? [...shown].reverse() : shown;
  return (
    <div className="tarvo-notices" data-position={position} style={{ ...CONTAINER_PLACE[position], zIndex }}>
      {ordered.map(({ key, id, data }) => (
        <Notification
          key={key}
          className="tarvo-notice"
          data-notice-id={id}
          data-flow={data.flow}
          title={data.title}
          color={data.color}
          icon={data.icon}
          loading={data.loading}
          withCloseButton={data.withCloseButton ?? true}
          onClose={() => hide(id)}
        >
          {data.message}
        </Notification>
      ))}
    </div>
  );
}

/** The notices on screen, mounted once by the root component. */
export function Notices({ zIndex = 1000 }: { zIndex?: number }) {
  const list = useSyncExternalStore(subscribe, () => notices);
  // Outside the page's root, which moves up while the on-screen keyboard keeps a field in sight.
  return createPortal(
    <>
      <NoticeStack position="bottom-left" list={list} zIndex={zIndex} />
      <NoticeStack position="top-right" list={list} zIndex={zIndex} />
    </>,
    document.body,
  );
}

/**
 * A failure notice that keeps the screen's own title and message and adds the back end's text as a
 * last line: the fixed text alone cannot tell one cause from another.
 */
export function notifyFailure(title: string, message: string, error: unknown, options: Partial<NotificationData> = {}): void {
  notifications.show({
    color: 'red',
    title,
    message: <span style={{ whiteSpace: 'pre-line' }}>{`${message}\n${errorText(error)}`}</span>,
    ...options,
  });
}
