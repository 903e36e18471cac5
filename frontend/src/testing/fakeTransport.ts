import { act } from '@testing-library/react';
import type { CommandArgs, CommandName, CommandResult } from '../ipc/commands';
import type { EventMap, EventName } from '../ipc/events';
import type { Bridge, BridgeEvent, BridgeUnlisten } from '../ipc/transport';

type Responder<K extends CommandName> = CommandResult<K> | ((args: CommandArgs<K>) => CommandResult<K> | Promise<CommandResult<K>>);

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
  /** Whether its answer (or refusal) has been handed to the caller. */
  settled: boolean;
}

/** Thrown from a responder to reject with a plain text, as the back end does. */
export class Rejection {
  constructor(readonly text: string) {}
}

/**
 * A stand-in for the shell's bridge. Commands answer from registered responders (unknown names are
 * refused as the shell refuses them); events are delivered by `emit`. Subscriptions can be held back
 * to test what happens when one resolves after its component went away.
 */
export class FakeBackend implements Bridge {
  readonly calls: RecordedCall[] = [];
  private readonly responders = new Map<string, (args: never) => unknown>();
  private readonly listeners = new Map<string, Set<(event: BridgeEvent) => void>>();
  private heldListens: Array<() => void> | null = null;
  private failingListens = new Set<string>();
  unlistenCount = 0;

  respond<K extends CommandName>(cmd: K, responder: Responder<K>): this {
    const fn = typeof responder === 'function' ? responder : () => responder;
    this.responders.set(cmd, fn as (args: never) => unknown);
    return this;
  }

  reject(cmd: CommandName, text: string): this {
    this.responders.set(cmd, () => {
      throw new Rejection(text);
    });
    return this;
  }

  /** Answers a command only when the returned resolver is called. */
  defer<K extends CommandName>(cmd: K): { resolve: (value: CommandResult<K>) => void; reject: (text: string) => void } {
    const pending: Array<{ resolve: (v: unknown) => void; reject: (e: unknown) => void }> = [];
    this.responders.set(cmd, () => new Promise((resolve, reject) => pending.push({ resolve, reject })));
    return {
      resolve: (value) => pending.splice(0).forEach((p) => p.resolve(value)),
      reject: (text) => pending.splice(0).forEach((p) => p.reject(text)),
    };
  }

  failListen(event: EventName): this {
    this.failingListens.add(event);
    return this;
  }

  holdListens(): void {
    this.heldListens = [];
  }

  releaseListens(): void {
    const held = this.heldListens ?? [];
    this.heldListens = null;
    held.forEach((release) => release());
  }

  invoke(cmd: string, args: object): Promise<unknown> {
    const call: RecordedCall = { cmd, args: args as Record<string, unknown>, settled: false };
    this.calls.push(call);
    const answer = this.answer(cmd, args);
    const settle = () => {
      call.settled = true;
    };
    answer.then(settle, settle);
    return answer;
  }

  /** True once every command sent so far has had its answer. */
  allSettled(): boolean {
    return this.calls.every((call) => call.settled);
  }

  private answer(cmd: string, args: object): Promise<unknown> {
    const responder = this.responders.get(cmd);
    if (!responder) return Promise.reject(`Command ${cmd} not found`);
    try {
      return Promise.resolve(responder(args as never)).catch((error: unknown) => {
        throw error instanceof Rejection ? error.text : error;
      });
    } catch (error) {
      return Promise.reject(error instanceof Rejection ? error.text : error);
    }
  }

  listen(event: string, handler: (event: BridgeEvent) => void): Promise<BridgeUnlisten> {
    if (this.failingListens.has(event)) return Promise.reject(`listen refused for ${event}`);
    const subscribe = (): BridgeUnlisten => {
      const set = this.listeners.get(event) ?? new Set();
      set.add(handler);
      this.listeners.set(event, set);
      return async () => {
        this.unlistenCount += 1;
        set.delete(handler);
      };
    };
    if (this.heldListens) {
      const held = this.heldListens;
      return new Promise((resolve) => held.push(() => resolve(subscribe())));
    }
    return Promise.resolve(subscribe());
  }

  listenerCount(event: EventName): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  /** Delivers an event to every current subscriber, inside act(). */
  emit<K extends EventName>(event: K, payload: EventMap[K]): void {
    act(() => {
      this.emitRaw(event, payload);
    });
  }

  /** Delivers an event without act(), for hook-free tests. */
  emitRaw(event: string, payload: unknown): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler({ event, payload });
  }

  commandNames(): string[] {
    return this.calls.map((call) => call.cmd);
  }

  callsOf(cmd: CommandName): RecordedCall[] {
    return this.calls.filter((call) => call.cmd === cmd);
  }
}

/** Installs a fresh fake bridge as the shell's `window.__TARVO_IPC__`. */
export function installFakeBackend(): FakeBackend {
  const fake = new FakeBackend();
  window.__TARVO_IPC__ = fake;
  return fake;
}

/** Lets pending promise callbacks run, inside act(). */
export async function flush(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}
