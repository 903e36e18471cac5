import { Notification } from '@mantine/core';
import { createPortal } from 'react-dom';
import { useEffect, useSyncExternalStore, type CSSProperties, type ReactNode } from 'react';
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
  /** Notices of one kind (one title) take one place: a newer one replaces the one on screen. */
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
   * so a flow never stacks its steps.
   */
  flow?: string;
  /**
   * The end of its flow: it replaces the flow's notice, and the progress steps of the flow that come
   * after it, until the user next touches the screen or types, belong to the finished operation and
   * are not shown.
   */
  outcome?: boolean;
  /**
   * A failure or a warning of a flow, which the user must be able to read: it is shown also after
   * its flow's outcome, and no later notice of its flow takes its place, so it stays its own time.
   */
  lasting?: boolean;
  onClose?: () => void;
}

interface Notice {
  /** The place on screen; kept when a newer notice of the same flow or kind takes it over. */
  key: number;
  id: string;
  data: NotificationData;
  timer?: number;
}

/** The flow of a stock operation: its recording steps, the camera's reports and the outcome. */
export const OPERATION_FLOW = 'operation';

const DEFAULT_AUTO_CLOSE = 4000;
// Per position; the rest wait their turn, as the screens' bursts are short.
const VISIBLE_LIMIT = 5;

let notices: Notice[] = [];
let nextKey = 1;
let nextId = 1;
// Flows whose outcome showed since the user's last touch or key.
const endedFlows = new Set<string>();
const listeners = new Set<() => void>();

function publish(next: Notice[]): void {
  notices = next;
  scheduleVisible();
  for (const listener of listeners) listener();
}

function positionOf(data: NotificationData): NoticePosition {
  return data.position ?? 'bottom-left';
}

function sameKind(a: NotificationData, b: NotificationData): boolean {
  return typeof a.title === 'string' && a.title === b.title && positionOf(a) === positionOf(b);
}

// The flow's notice a newer one of the flow may replace: never a failure or a warning, and a
// failure or a warning never replaces an outcome.
function flowPlace(data: NotificationData): Notice | undefined {
  return notices.find(
    (notice) => notice.data.flow === data.flow && !notice.data.lasting && !(data.lasting && notice.data.outcome),
  );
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

function show(data: NotificationData): string {
  const id = data.id ?? `notice-${nextId++}`;
  const { flow } = data;
  if (flow !== undefined) {
    // A step that its flow's outcome already followed is done: the outcome stays the last word.
    if (endedFlows.has(flow) && !data.outcome && !data.lasting) return id;
    if (data.outcome) endedFlows.add(flow);
  }
  const place =
    notices.find((notice) => notice.id === id) ??
    (flow !== undefined ? flowPlace(data) : undefined) ??
    notices.find((notice) => sameKind(notice.data, data));
  if (!place) {
    publish([...notices, { key: nextKey++, id, data }]);
    return id;
  }
  // What the newer notice replaces is let go, and so is any other notice of its kind.
  const replaced = notices.filter((notice) => notice === place || sameKind(notice.data, data));
  replaced.forEach(stopTimer);
  publish(
    notices.flatMap((notice) => {
      if (notice === place) return [{ key: place.key, id, data }];
      return replaced.includes(notice) ? [] : [notice];
    }),
  );
  return id;
}

function hide(id: string): void {
  const gone = notices.find((notice) => notice.id === id);
  if (!gone) return;
  stopTimer(gone);
  publish(notices.filter((notice) => notice !== gone));
  gone.data.onClose?.();
}

function clean(): void {
  notices.forEach(stopTimer);
  endedFlows.clear();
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

// A driven page's `click()` and a scanner's keys come without a pointer; both are the user acting.
const INPUT_EVENTS = ['pointerdown', 'touchstart', 'keydown', 'click'] as const;

/** The notices on screen, mounted once by the root component. */
export function Notices({ zIndex = 1000 }: { zIndex?: number }) {
  const list = useSyncExternalStore(subscribe, () => notices);
  useEffect(() => {
    // The user's next touch or key is a new action, whose flows show their notices again; closing a
    // notice is none.
    const newAction = (event: Event) => {
      if (event.target instanceof Element && event.target.closest('.tarvo-notices')) return;
      endedFlows.clear();
    };
    for (const kind of INPUT_EVENTS) window.addEventListener(kind, newAction, true);
    return () => {
      for (const kind of INPUT_EVENTS) window.removeEventListener(kind, newAction, true);
    };
  }, []);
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
