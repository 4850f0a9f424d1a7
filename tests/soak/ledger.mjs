// Reconciles the sales a soak made with the sales the back office booked.
// A sale is identified by its transaction id and compared by what was sold:
// payment method, total and the product lines (id and quantity).

function linesKey(lines) {
  return (lines ?? [])
    .map((line) => `${Number(line.id)}x${Number(line.quantity)}`)
    .sort()
    .join(',');
}

/** What identifies a sale's content, from a basket at submit or a booked body. */
export function contentKey(sale) {
  return `${sale.payment_method}|${Number(sale.total).toFixed(2)}|${linesKey(sale.products)}`;
}

/**
 * made: [{ transaction_id, content: { payment_method, total, products }, seen }]
 *   (`seen`: the cashier saw the success overlay; a sale left out of `made`
 *   was never submitted)
 * booked: the back office's recorded sales: [{ transaction_id, sale }]
 * Returns the lists a report needs:
 *   lost        seen (or, with requireAll, made) but not booked
 *   duplicated  booked more than once: the same transaction id twice, or a
 *               booked sale under an id the soak never made
 *   mismatched  booked under a made id with other content
 *   unseen      booked although the cashier never saw it complete
 */
export function reconcile(made, booked, { requireAll = false } = {}) {
  const byId = new Map();
  const duplicated = [];
  for (const entry of booked) {
    const id = String(entry.transaction_id);
    if (byId.has(id)) duplicated.push(id);
    else byId.set(id, entry.sale);
  }
  const madeIds = new Set(made.map((sale) => String(sale.transaction_id)));
  for (const id of byId.keys()) if (!madeIds.has(id)) duplicated.push(id);

  const lost = [];
  const mismatched = [];
  const unseen = [];
  for (const sale of made) {
    const id = String(sale.transaction_id);
    const body = byId.get(id);
    if (!body) {
      if (sale.seen || requireAll) lost.push(id);
      continue;
    }
    if (contentKey(body) !== contentKey(sale.content)) mismatched.push(id);
    if (!sale.seen) unseen.push(id);
  }
  return { lost, duplicated, mismatched, unseen, booked: byId.size };
}
