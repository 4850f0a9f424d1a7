// Sale records for the sales-queue benchmarks: queued entries as checkout
// would store them (a few catalogue lines each), with fresh transaction ids.

let serial = 0;

/** `count` queued sales over `products` (catalogue records), oldest first. */
export function queuedSales(count, products, { tag = 'bench', customer = null } = {}) {
  const now = Date.now();
  serial += 1;
  return Array.from({ length: count }, (_, i) => {
    const lines = [0, 1, 2].map((k) => products[(i * 3 + k) % products.length]);
    const items = lines.map((p, k) => ({
      id: Number(p.id),
      quantity: 1 + ((i + k) % 3),
      price: Number(p.sale_price) || 0,
      discount: 0,
    }));
    const subtotal = items.reduce((sum, item) => sum + item.price * item.quantity, 0);
    return {
      transaction_id: `cart-${now}-${tag}${serial}x${i}`,
      user_id: 1,
      client_id: null,
      payment_method: ['cash', 'card', 'qr'][i % 3],
      is_refund: false,
      products: items,
      labels: [],
      subtotal,
      discount_total: 0,
      total: subtotal,
      customer_name: customer,
      customer_phone: null,
      customer_email: null,
      state: 'unresolved',
      created_at: now - (count - i) * 1000,
      attempts: 0,
      last_attempt_at: null,
    };
  });
}
