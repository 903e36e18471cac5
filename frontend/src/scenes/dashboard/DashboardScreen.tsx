import { ActionIcon, Box, Button, Center, Group, Loader, Modal, SimpleGrid, Stack, Switch, Text, UnstyledButton } from '@mantine/core';
import { IconAlertTriangle, IconArrowDown, IconArrowUp, IconCamera, IconClock, IconLogout, IconRefresh, IconSettings, IconTrendingUp, IconZzz, IconArrowLeft, type Icon } from '@tabler/icons-react';
import { useCallback, useEffect, useMemo, useState, type ReactNode } from 'react';
import { FooterClock } from '../../components/FooterClock';
import type { NavigationData } from '../../app/drillDown';
import { useCabinetConfig } from '../../hooks/cabinetHooks';
import type { CouchDbResponse, DashboardSummary, UserRecord } from '../../ipc/records';
import { useCommand } from '../../ipc/useCommand';
import { initialsOf, profileGradient } from '../../model/presentation';
import { profileInfo } from '../../model/profiles';
import { es } from '../../text/es';
import { formatCount } from '../../text/numbers';
import { cabinetHealth, hourRange, leastMoved, peakHour, perUserActivity, startOfToday, todaysTransactions, videoTransactions, type CabinetHealth } from './derive';
import { HealthRing } from './HealthRing';
import { Card, HEADER_BUTTON, TransactionRow, nowSeconds } from './parts';
import { useWidgetPreferences, type WidgetId } from './widgetPreferences';

export const SUMMARY_LIMIT = 15;
const NO_USERS: CouchDbResponse<UserRecord[]> = { success: false, data: null, error: null };
const t = es.dashboard;

export interface DashboardScreenProps {
  onBack: () => void;
  onLogout: () => void;
  onNavigate: (target: string, data?: NavigationData) => void;
}

function HeaderButton({ label, icon: ButtonIcon, onClick, children }: { label: string; icon: Icon; onClick: () => void; children?: ReactNode }) {
  return (
    <UnstyledButton aria-label={label} onClick={onClick} style={HEADER_BUTTON}>
      {children ?? <ButtonIcon size={32} color="white" />}
    </UnstyledButton>
  );
}

function InsightRow({ icon: RowIcon, gradient, caption, main, detail, onClick }: { icon: Icon; gradient: string; caption: string; main: string; detail: string; onClick: () => void }) {
  return (
    <UnstyledButton data-testid="insight" onClick={onClick} style={{ display: 'flex', gap: 14, alignItems: 'center', padding: '10px 4px', width: '100%' }}>
      <Box style={{ width: 52, height: 52, borderRadius: 14, background: gradient, display: 'flex', alignItems: 'center', justifyContent: 'center', flexShrink: 0 }}>
        <RowIcon size={28} color="white" />
      </Box>
      <Stack gap={0} style={{ minWidth: 0 }}>
        <Text fz="xs" fw={700} c="dimmed">
          {caption.toUpperCase()}
        </Text>
        <Text fw={700} fz="lg" truncate>
          {main}
        </Text>
        <Text fz="sm" c="dimmed">
          {detail}
        </Text>
      </Stack>
    </UnstyledButton>
  );
}

const CHIPS = [
  { filter: 'ok', word: t.chipOk, background: '#f0fdf4', dot: '#10b981', count: (h: CabinetHealth) => h.ok },
  { filter: 'bajo', word: t.chipLow, background: '#fefce8', dot: '#f59e0b', count: (h: CabinetHealth) => h.low },
  { filter: 'vacio', word: t.chipEmpty, background: '#fef2f2', dot: '#ef4444', count: (h: CabinetHealth) => h.empty },
] as const;

export function DashboardScreen({ onBack, onLogout, onNavigate }: DashboardScreenProps) {
  const call = useCommand();
  const cabinet = useCabinetConfig();
  const cabinetId = cabinet.config.cabinet_id;
  const [since] = useState(() => startOfToday());
  const [loading, setLoading] = useState(true);
  const [summary, setSummary] = useState<DashboardSummary | null>(null);
  const [health, setHealth] = useState<CabinetHealth | null>(null);
  const [animate, setAnimate] = useState(false);
  const [users, setUsers] = useState<UserRecord[]>([]);
  const [configOpen, setConfigOpen] = useState(false);
  const prefs = useWidgetPreferences();

  const load = useCallback(async () => {
    setLoading(true);
    setAnimate(false);
    try {
      const [answer, userAnswer] = await Promise.all([
        call('get_dashboard_summary', { cabinetId, limit: SUMMARY_LIMIT }),
        call('get_all_users').catch(() => NO_USERS),
      ]);
      setSummary(answer);
      setHealth(cabinetHealth(answer?.inventory ?? []));
      if (userAnswer?.success === true && Array.isArray(userAnswer.data)) setUsers(userAnswer.data);
    } catch (error) {
      console.error('Failed to load dashboard data:', error);
    } finally {
      setLoading(false);
      window.requestAnimationFrame(() => setAnimate(true));
    }
  }, [call, cabinetId]);

  const ready = !cabinet.loading && cabinetId !== '';
  useEffect(() => {
    if (ready) void load();
  }, [ready, load]);

  const now = nowSeconds();
  const inventory = useMemo(() => summary?.inventory ?? [], [summary]);
  const transactions = useMemo(() => summary?.recent_transactions ?? [], [summary]);
  const today = useMemo(() => todaysTransactions(transactions, since), [transactions, since]);
  const activity = useMemo(() => perUserActivity(today), [today]);
  const stale = leastMoved(inventory, now);
  const peak = peakHour(today);
  const videos = videoTransactions(transactions);
  const top = summary?.top_dispensed ?? null;

  const widget = (id: WidgetId): ReactNode => {
    switch (id) {
      case 'cabinet-health':
        if (!health) return null;
        return (
          <Card title={t.healthTitle}>
            <Stack align="center">
              <HealthRing percent={health.percent} animate={animate} />
              <SimpleGrid cols={3} w="100%">
                {CHIPS.map((chip) => (
                  <UnstyledButton key={chip.filter} onClick={() => onNavigate('filtered-inventory', { filter: chip.filter, inventory })} style={{ background: chip.background, borderRadius: 12, padding: 10, display: 'flex', alignItems: 'center', justifyContent: 'center', gap: 8, minHeight: 56 }}>
                    <Box style={{ width: 12, height: 12, borderRadius: 6, background: chip.dot }} />
                    <Text fw={800}>{formatCount(chip.count(health))}</Text>
                    <Text>{chip.word}</Text>
                  </UnstyledButton>
                ))}
              </SimpleGrid>
            </Stack>
          </Card>
        );
      case 'insights':
        return (
          <Card title={t.insightsTitle}>
            {!top && !(stale && stale.days > 0) && !peak && <Text c="dimmed">{t.noInsights}</Text>}
            {top && <InsightRow icon={IconTrendingUp} gradient="linear-gradient(135deg, #10b981, #059669)" caption={t.topCaption} main={top.product_name} detail={t.topDetail(formatCount(top.total_quantity))} onClick={() => onNavigate('top-dispensed', { transactions: today })} />}
            {stale && stale.days > 0 && <InsightRow icon={IconZzz} gradient="linear-gradient(135deg, #f59e0b, #d97706)" caption={t.staleCaption} main={stale.item.product_name} detail={t.staleDetail(formatCount(stale.days))} onClick={() => onNavigate('stale-inventory', { inventory })} />}
            {peak && <InsightRow icon={IconClock} gradient="linear-gradient(135deg, #3b82f6, #2563eb)" caption={t.peakCaption} main={hourRange(peak.hour)} detail={t.peakDetail(formatCount(peak.count))} onClick={() => onNavigate('activity-filtered', { hour: peak.hour, transactions: today })} />}
          </Card>
        );
      case 'user-activity':
        return (
          <Card title={t.activityTitle}>
            {today.length === 0 ? (
              <Text c="dimmed">{t.noActivity}</Text>
            ) : (
              <Stack gap="xs">
                {activity.map((row) => (
                  <UnstyledButton key={row.userId} data-testid="activity-row" onClick={() => onNavigate('user-timeline', { userId: row.userId })} style={{ display: 'flex', alignItems: 'center', gap: 12, padding: '8px 4px', minHeight: 56 }}>
                    <Center w={44} h={44} bg="#0ea5e9" style={{ borderRadius: 22, flexShrink: 0 }}>
                      <Text c="white" fw={700}>
                        {row.userId.slice(0, 2).toUpperCase()}
                      </Text>
                    </Center>
                    <Stack gap={0} style={{ flex: 1, minWidth: 0 }}>
                      <Text fw={600} truncate>
                        {row.userId}
                      </Text>
                      <Text fz="sm" c="dimmed">
                        {t.operations(formatCount(row.total))}
                      </Text>
                    </Stack>
                    {row.dispensed > 0 && <Text c="#10b981" fw={700}>{t.dispensed(formatCount(row.dispensed))}</Text>}
                    {row.returned > 0 && <Text c="#3b82f6" fw={700}>{t.returned(formatCount(row.returned))}</Text>}
                  </UnstyledButton>
                ))}
                <Button variant="light" size="lg" h={52} onClick={() => onNavigate('activity-filtered', { transactions: today })}>
                  {t.fullActivity}
                </Button>
              </Stack>
            )}
          </Card>
        );
      case 'recent-transactions':
        return (
          <Card title={t.transactionsTitle}>
            {transactions.length === 0 && <Text c="dimmed">{t.noTransactions}</Text>}
            {transactions.slice(0, 5).map((transaction, index) => (
              <TransactionRow key={transaction.id ?? index} transaction={transaction} now={now} onOpen={() => onNavigate('transaccion-detalle', { transaction })} />
            ))}
            {transactions.length > 5 && (
              <Button variant="light" size="lg" h={52} fullWidth mt="sm" onClick={() => onNavigate('all-transactions', { transactions })}>
                {t.viewAll(formatCount(transactions.length))}
              </Button>
            )}
          </Card>
        );
      case 'video-sessions':
        return (
          <UnstyledButton data-testid="sessions-card" onClick={() => onNavigate('video-sessions', { transactions: videos })} style={{ background: 'linear-gradient(135deg, #1e293b, #334155)', borderRadius: 18, padding: 20, display: 'flex', alignItems: 'center', gap: 16 }}>
            <IconCamera size={40} color="white" />
            <Stack gap={0}>
              <Text c="white" fw={700} fz="xl">
                {t.sessions}
              </Text>
              <Text c="white" opacity={0.8}>
                {t.recordings(formatCount(videos.length))}
              </Text>
            </Stack>
          </UnstyledButton>
        );
      case 'alerts':
        return (
          <Card title={t.alertsTitle}>
            <Group gap="md">
              <IconAlertTriangle size={32} color="#94a3b8" />
              <Stack gap={0}>
                <Text fw={600}>{t.noAlerts}</Text>
                <Text fz="sm" c="dimmed">
                  {t.alertsSoon}
                </Text>
              </Stack>
            </Group>
          </Card>
        );
      case 'users-management':
        return (
          <Card title={t.usersTitle}>
            {users.length === 0 ? (
              <Text c="dimmed">{t.noUsers}</Text>
            ) : (
              <SimpleGrid cols={2}>
                {users.slice(0, 6).map((user, index) => {
                  const profile = profileInfo(user.profile);
                  return (
                    <Group key={`${user._id ?? ''}-${index}`} gap="sm" wrap="nowrap" data-testid="dashboard-user">
                      <Center w={44} h={44} style={{ borderRadius: 22, background: profileGradient(user.profile), flexShrink: 0 }}>
                        <Text c="white" fw={700}>
                          {initialsOf(user.name, user.last_name)}
                        </Text>
                      </Center>
                      <Stack gap={0} style={{ minWidth: 0 }}>
                        <Text fw={600} truncate>
                          {`${user.name ?? ''} ${user.last_name ?? ''}`.trim()}
                        </Text>
                        <Text fz="xs" c={profile.color} fw={700}>
                          {profile.label.toUpperCase()}
                        </Text>
                      </Stack>
                    </Group>
                  );
                })}
              </SimpleGrid>
            )}
            <Group grow mt="md">
              <Button size="lg" h={52} variant="light" onClick={() => onNavigate('users-list')}>
                {users.length > 5 ? t.allUsersCount(formatCount(users.length)) : t.allUsers}
              </Button>
              <Button size="lg" h={52} color="green" onClick={() => onNavigate('user-create')}>
                {t.createUser}
              </Button>
            </Group>
          </Card>
        );
    }
  };

  const busy = loading || cabinet.loading || cabinetId === '';
  return (
    <Stack gap={0} h="100vh" bg="#f1f5f9">
      <Box style={{ background: 'linear-gradient(135deg, #f59e0b, #d97706)', padding: '14px 18px', boxShadow: 'var(--mantine-shadow-md)' }}>
        <Group justify="space-between" wrap="nowrap">
          <Group gap="md" wrap="nowrap">
            <HeaderButton label={t.back} icon={IconArrowLeft} onClick={onBack} />
            <Text component="h1" c="white" fw={700} fz={28} m={0}>
              {t.title}
            </Text>
          </Group>
          <Group gap="sm" wrap="nowrap">
            <HeaderButton label={t.refresh} icon={IconRefresh} onClick={() => ready && void load()} />
            <HeaderButton label={t.configure} icon={IconSettings} onClick={() => setConfigOpen(true)} />
            <HeaderButton label={t.logout} icon={IconLogout} onClick={onLogout} />
          </Group>
        </Group>
      </Box>
      <Box p="lg" style={{ flex: 1, overflowY: 'auto' }}>
        {busy ? (
          <Center h="100%">
            <Loader size="xl" color="orange" />
          </Center>
        ) : (
          <Stack gap="lg" maw={820} mx="auto">
            {prefs.visibleWidgets.map((w) => {
              const shown = widget(w.id);
              return shown ? <Box key={w.id} data-widget={w.id}>{shown}</Box> : null;
            })}
          </Stack>
        )}
      </Box>
      <Box py="sm">
        <FooterClock color="#64748b" />
      </Box>
      <Modal opened={configOpen} onClose={() => setConfigOpen(false)} fullScreen title={t.configTitle} closeButtonProps={{ 'aria-label': t.close, size: 48 }}>
        <Stack gap="sm">
          <Button size="lg" h={52} variant="light" color="orange" onClick={prefs.resetToDefaults} style={{ alignSelf: 'flex-start' }}>
            {t.reset}
          </Button>
          {prefs.widgets.map((w, index) => (
            <Group key={w.id} data-testid="widget-row" justify="space-between" wrap="nowrap" p="sm" bg="#f8fafc" style={{ borderRadius: 12, opacity: w.visible ? 1 : 0.5 }}>
              <Switch size="xl" checked={w.visible} onChange={() => prefs.toggleWidget(w.id)} label={w.label} styles={{ body: { alignItems: 'center' }, label: { minHeight: 48, display: 'flex', alignItems: 'center', fontSize: 18 } }} />
              <Group gap="xs" wrap="nowrap">
                <ActionIcon size={52} variant="light" aria-label={t.moveUp(w.label)} disabled={index === 0} onClick={() => prefs.moveWidget(w.id, 'up')}>
                  <IconArrowUp />
                </ActionIcon>
                <ActionIcon size={52} variant="light" aria-label={t.moveDown(w.label)} disabled={index === prefs.widgets.length - 1} onClick={() => prefs.moveWidget(w.id, 'down')}>
                  <IconArrowDown />
                </ActionIcon>
              </Group>
            </Group>
          ))}
        </Stack>
      </Modal>
    </Stack>
  );
}
