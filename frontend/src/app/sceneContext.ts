import { createContext, useContext } from 'react';
import type { BackendNavigation } from './navigation';

export const SceneContext = createContext<BackendNavigation | null>(null);

/** The scene shown, its context, the current user and `navigateToScene`, for any screen. */
export function useScene(): BackendNavigation {
  const value = useContext(SceneContext);
  if (!value) throw new Error('useScene must be used within SceneRouter');
  return value;
}
