import { useCallback, useState } from 'react';
import { invoke } from '../ipc/commands';
import { useBackendEvent } from '../ipc/events';
import type { SceneNavigationEvent, UserRecord } from '../ipc/records';

export const LOGIN_SCENES = ['main', 'authentication'] as const;

export interface NavigationState {
  currentScene: string;
  sceneContext: string | null;
  currentUser: UserRecord | null;
}

export const INITIAL_NAVIGATION: NavigationState = { currentScene: 'main', sceneContext: null, currentUser: null };

/**
 * Applies one "navigate-to-scene" event. The back end sends `user_data: null` on every navigation it
 * did not start with a login, so only a real user record replaces the current user; reaching the
 * login screen forgets it, so the next person does not inherit the previous user's menu.
 */
export function applyNavigationEvent(state: NavigationState, event: SceneNavigationEvent): NavigationState {
  const scene = event.scene;
  const userData = event.user_data;
  let currentUser = state.currentUser;
  if (userData && typeof userData === 'object') currentUser = userData;
  else if ((LOGIN_SCENES as readonly string[]).includes(scene)) currentUser = null;
  return { currentScene: scene, sceneContext: event.context ?? null, currentUser };
}

export interface BackendNavigation extends NavigationState {
  navigateToScene: (scene: string) => Promise<string>;
}

export function useBackendNavigation(): BackendNavigation {
  const [state, setState] = useState(INITIAL_NAVIGATION);
  useBackendEvent('navigate-to-scene', (event) => {
    if (!event || typeof event.scene !== 'string') {
      console.warn('Ignoring navigation event without scene:', event);
      return;
    }
    setState((previous) => applyNavigationEvent(previous, event));
  });
  const navigateToScene = useCallback(async (scene: string) => {
    try {
      return await invoke('navigate_to_scene', { scene });
    } catch (error) {
      console.error(`Failed to navigate to ${scene}:`, error);
      throw error;
    }
  }, []);
  return { ...state, navigateToScene };
}
