import { UnstyledButton } from '@mantine/core';
import type { ReactNode } from 'react';
import './headerTile.css';

export type HeaderTileTone = 'glass' | 'danger' | 'white';

export interface HeaderTileProps {
  label: string;
  onPress: () => void;
  tone?: HeaderTileTone;
  children: ReactNode;
}

/** A square tile of the screen headers (back, log-out, refresh): one size on every screen. */
export function HeaderTile({ label, onPress, tone = 'glass', children }: HeaderTileProps) {
  return (
    <UnstyledButton className="header-tile" data-tone={tone} aria-label={label} onClick={onPress}>
      {children}
    </UnstyledButton>
  );
}
