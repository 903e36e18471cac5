import { useCallback, useEffect, useMemo, useState, type ReactNode } from 'react';
import { invoke } from '../ipc/commands';
import type { UserRecord } from '../ipc/records';
import { INITIAL_DRILL_DOWN, hasDrillDownData, storeNavigationData, type DrillDownStore, type NavigationData } from './drillDown';
import { useBackendNavigation } from './navigation';
import { SceneContext } from './sceneContext';
import { SceneGuard } from './SceneGuard';
import { SCENE_ACCESS, cabinetAccessBack, resolveScene, type SceneRoute, type ScreenId } from './scenes';
import type { SceneProps } from './sceneProps';
import { SCREENS } from './screens';

function backTarget(route: SceneRoute, sceneContext: string | null, store: DrillDownStore): string | null {
  switch (route.screen) {
    case 'cabinet-access':
      return cabinetAccessBack(sceneContext);
    case 'users-list':
      return store.usersReturnScene;
    case 'door-detail':
      return store.doorReturnScene;
    default:
      return route.back ?? null;
  }
}

function ReturnToDashboard({ navigate }: { navigate: (scene: string) => Promise<string> }) {
  useEffect(() => {
    navigate('dashboard').catch(() => {});
  }, [navigate]);
  return null;
}

export function SceneRouter() {
  const navigation = useBackendNavigation();
  const { currentScene, sceneContext, currentUser, navigateToScene } = navigation;
  const [drillDown, setDrillDown] = useState(INITIAL_DRILL_DOWN);
  const [selectedUser, setSelectedUser] = useState<UserRecord | null>(null);

  const route = useMemo(() => resolveScene(currentScene), [currentScene]);
  const go = useCallback((scene: string) => {
    navigateToScene(scene).catch(() => {});
  }, [navigateToScene]);

  const onNavigate = useCallback(
    (target: string, data?: NavigationData) => {
      if (target === 'cabinet-access') {
        // The back end decides: it unlocks and shows cabinet access, or asks for a login.
        invoke('open_cabinet').catch((error: unknown) => console.error('Failed to open cabinet:', error));
        return;
      }
      setDrillDown((store) => storeNavigationData(store, target, data, currentScene));
      go(target);
    },
    [currentScene, go],
  );

  const onContinue = useCallback(async () => {
    try {
      await invoke('clear_user_session');
      await navigateToScene('main');
    } catch (error) {
      console.error('Failed to leave the feedback screen:', error);
    }
  }, [navigateToScene]);

  const props: SceneProps = {
    route,
    user: currentUser,
    onBack: () => {
      const target = backTarget(route, sceneContext, drillDown);
      if (target) go(target);
    },
    onLogout: () => go('feedback-screen'),
    onContinue,
    onNavigate,
    onUsersNavigate: (target, user) => {
      if (user) setSelectedUser(user);
      onNavigate(target);
    },
    onUsersBack: () => go(drillDown.usersReturnScene),
    onTransactionClick: (transaction) => {
      setDrillDown((store) => ({ ...store, transaction }));
      go('transaccion-detalle');
    },
    navigateToScene,
    drillDown,
    selectedUser,
  };

  const renderScreen = (): ReactNode => {
    if (!hasDrillDownData(route.screen, drillDown)) return <ReturnToDashboard navigate={navigateToScene} />;
    const render = SCREENS[route.screen as ScreenId] ?? SCREENS.login!;
    return render(props);
  };
  const screen = (
    <SceneGuard access={SCENE_ACCESS[route.screen]} user={currentUser} navigate={navigateToScene}>
      {renderScreen}
    </SceneGuard>
  );

  return (
    <SceneContext.Provider value={navigation}>
      {/* Keyed by scene, so leaving a scene discards its screen with its timers and subscriptions. */}
      <div key={currentScene} style={{ display: 'contents' }}>
        {screen}
      </div>
    </SceneContext.Provider>
  );
}
