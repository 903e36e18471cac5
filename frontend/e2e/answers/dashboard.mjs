// The dashboard's queries. Fixtures: `summary` (the DashboardSummary answered; unset: the
// `inventory` fixture with no transactions; a text: the query rejects with it),
// `topDispensed` (TopProduct rows, or a text: the query rejects with it).

export default function dashboardAnswers(backend) {
  const { fixtures } = backend;
  const listOrFail = (value) => {
    if (typeof value === 'string') throw value;
    return value ?? [];
  };
  return {
    get_dashboard_summary: ({ cabinetId, limit }) => {
      backend.requireArgs('get_dashboard_summary', { cabinetId, limit }, { cabinetId: 'string', limit: 'number' });
      if (typeof fixtures.summary === 'string') throw fixtures.summary;
      if (fixtures.summary) return fixtures.summary;
      return { inventory: fixtures.inventory, recent_transactions: [], alerts: [], top_dispensed: null };
    },
    get_top_dispensed: ({ limit }) => {
      backend.requireArgs('get_top_dispensed', { limit }, { limit: 'number' });
      return listOrFail(fixtures.topDispensed).slice(0, limit);
    },
  };
}
