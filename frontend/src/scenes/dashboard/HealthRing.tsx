import { useEffect, useState } from 'react';
import { healthLook } from './derive';

const SIZE = 176;
const RADIUS = 70;
const STROKE = 14;
export const CIRCUMFERENCE = 2 * Math.PI * RADIUS;

/** The arc's dash offset: empty (the whole circumference) until the animation flag is set. */
export function dashOffset(percent: number, animate: boolean): number {
  return animate ? CIRCUMFERENCE - (CIRCUMFERENCE * percent) / 100 : CIRCUMFERENCE;
}

/** The count-up's value at elapsed fraction t: ease-out cubic, rounded. */
export function countUpValue(target: number, t: number): number {
  const clamped = Math.min(1, Math.max(0, t));
  return Math.round(target * (1 - (1 - clamped) ** 3));
}

function useCountUp(target: number, animate: boolean): number {
  const [value, setValue] = useState(0);
  useEffect(() => {
    setValue(0);
    if (!animate || target === 0) return;
    let frame = 0;
    let start: number | null = null;
    const delay = window.setTimeout(() => {
      const step = (now: number) => {
        start ??= now;
        const t = (now - start) / 1200;
        setValue(countUpValue(target, t));
        if (t < 1) frame = window.requestAnimationFrame(step);
      };
      frame = window.requestAnimationFrame(step);
    }, 200);
    return () => {
      window.clearTimeout(delay);
      window.cancelAnimationFrame(frame);
    };
  }, [target, animate]);
  return value;
}

/** The cabinet's health as a ring that fills from the top, with the percent counting up in the middle. */
export function HealthRing({ percent, animate }: { percent: number; animate: boolean }) {
  const { color, word } = healthLook(percent);
  const shown = useCountUp(percent, animate);
  const centre = SIZE / 2;
  return (
    <div style={{ position: 'relative', width: SIZE, height: SIZE }} data-testid="health-ring" data-percent={percent}>
      <svg width={SIZE} height={SIZE} viewBox={`0 0 ${SIZE} ${SIZE}`}>
        <circle cx={centre} cy={centre} r={RADIUS} fill="none" stroke="#e2e8f0" strokeWidth={STROKE} />
        <circle
          data-testid="health-arc"
          cx={centre}
          cy={centre}
          r={RADIUS}
          fill="none"
          stroke={color}
          strokeWidth={STROKE}
          strokeLinecap="round"
          strokeDasharray={CIRCUMFERENCE}
          strokeDashoffset={dashOffset(percent, animate)}
          transform={`rotate(-90 ${centre} ${centre})`}
          style={{ transition: 'stroke-dashoffset 1.2s ease-out' }}
        />
      </svg>
      <div style={{ position: 'absolute', inset: 0, display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'center' }}>
        <span style={{ fontSize: 40, fontWeight: 800, color }} data-testid="health-percent">
          {shown}%
        </span>
        <span style={{ fontSize: 16, fontWeight: 600, color }}>{word}</span>
      </div>
    </div>
  );
}
