import { Text } from '@mantine/core';
import { useEffect, useState } from 'react';
import { LOCALE } from '../model/constants';

export function formatClock(now: Date): string {
  const time = now.toLocaleTimeString(LOCALE, { hour: '2-digit', minute: '2-digit', hour12: true });
  const date = now.toLocaleDateString(LOCALE, { weekday: 'long', day: 'numeric', month: 'long' });
  return `${time} • ${date}`;
}

export function FooterClock({ color = 'slate.7' }: { color?: string }) {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    const timer = window.setInterval(() => setNow(new Date()), 1000);
    return () => window.clearInterval(timer);
  }, []);
  return (
    <Text ta="center" fz="1rem" c={color} style={{ whiteSpace: 'nowrap' }}>
      {formatClock(now)}
    </Text>
  );
}
