import confetti from 'canvas-confetti';

function bursts(spread: number): void {
  confetti({ particleCount: 60, angle: 60, spread, origin: { x: 0, y: 0.6 } });
  confetti({ particleCount: 60, angle: 120, spread, origin: { x: 1, y: 0.6 } });
}

export function confettiBurst(): void {
  bursts(55);
}

/** Bursts every 200 ms for 2000 ms; the returned function stops it early. */
export function confettiStream(): () => void {
  const end = Date.now() + 2000;
  bursts(60);
  const timer = window.setInterval(() => {
    if (Date.now() >= end) {
      window.clearInterval(timer);
      return;
    }
    bursts(60);
  }, 200);
  return () => window.clearInterval(timer);
}
