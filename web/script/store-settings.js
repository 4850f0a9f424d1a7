// The settings a sale and its receipt take from the chosen store: its name,
// currency symbol and tax rate, and the address and phone printed on the
// receipt. A store record without one keeps the terminal's default, except
// address and phone, which are left off rather than invented.

function text(value) {
  return typeof value === 'string' && value.trim() !== '' ? value : null;
}

// `defaults` holds store_name, currency and tax_rate.
export function storeSettings(store, defaults) {
  const settings = { ...defaults };
  if (!store || typeof store !== 'object') return settings;
  if (text(store.name)) settings.store_name = store.name;
  if (text(store.currency)) settings.currency = store.currency;
  const rate = typeof store.tax_rate === 'string' ? Number(store.tax_rate) : store.tax_rate;
  if (typeof rate === 'number' && Number.isFinite(rate) && rate >= 0 && rate < 1) settings.tax_rate = rate;
  if (text(store.address)) settings.address = store.address;
  if (text(store.phone)) settings.phone = store.phone;
  // How the store's scale labels carry their weight or price (label-codes.js).
  if (Array.isArray(store.label_layouts)) settings.label_layouts = store.label_layouts;
  return settings;
}

// The chosen store as the latest activation describes it: the record kept
// at the choice may predate a change made at the back office.
export function currentStore(chosen, stores) {
  if (!chosen || typeof chosen !== 'object') return null;
  const fresh = Array.isArray(stores) ? stores.find((store) => store && store.id === chosen.id) : null;
  return fresh ?? chosen;
}
