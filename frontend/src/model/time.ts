/** Local midnight of `now`'s day, in Unix seconds. */
export function startOfToday(now: Date = new Date()): number {
  return Math.floor(new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime() / 1000);
}
