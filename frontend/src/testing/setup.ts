import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach, vi } from 'vitest';

// jsdom lacks the layout APIs the UI kit asks for.
if (!window.matchMedia) {
  window.matchMedia = (query: string) =>
    ({
      matches: false,
      media: query,
      onchange: null,
      addListener: () => {},
      removeListener: () => {},
      addEventListener: () => {},
      removeEventListener: () => {},
      dispatchEvent: () => false,
    }) as MediaQueryList;
}
class NoopResizeObserver {
  observe() {}
  unobserve() {}
  disconnect() {}
}
window.ResizeObserver ??= NoopResizeObserver as unknown as typeof ResizeObserver;
window.HTMLElement.prototype.scrollIntoView ??= () => {};

// Testing Library settles each interaction with a zero-delay timer, which a fake clock would hold
// forever; it advances a fake clock only through the jest global, so lend it vitest's.
Object.assign(globalThis, { jest: { advanceTimersByTime: (ms: number) => vi.advanceTimersByTime(ms) } });

afterEach(async () => {
  cleanup();
  // Let the commands that screens send while unmounting reach the fake before it goes.
  for (let i = 0; i < 5; i++) await Promise.resolve();
  delete window.__TARVO_IPC__;
  window.localStorage.clear();
  vi.useRealTimers();
});
