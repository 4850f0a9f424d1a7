// The products screen: the catalogue one page at a time (searched and paged
// by the back office, never loaded whole), the product form, disabling, and
// the export links.
import { resultClient } from './api-results.js';
import { blank, fieldErrors, moneyText, stockText, UNITS } from './admin-forms.js';
import { money } from './format.js';
import { createPagedList, listQuery } from './paged-list.js';
import { createProductImport, IMPORT_COLUMNS } from './product-import.js';
import { createDownload } from './saved-file.js';

export const PRODUCT_FIELDS = Object.freeze([
  'code',
  'name',
  'sale_price',
  'stock',
  'low_stock',
  'barcode',
  'category',
  'unit',
]);

export function emptyProduct() {
  return { code: '', name: '', sale_price: '', stock: '', low_stock: '', barcode: '', category: '', unit: 'piece' };
}

// The form's fields from a product of the list. Money comes as a number
// with two decimals; it is shown that way.
export function productForm(product) {
  const text = (value) => (value === null || value === undefined ? '' : String(value));
  return {
    code: text(product.code),
    name: text(product.name),
    sale_price: typeof product.sale_price === 'number' ? product.sale_price.toFixed(2) : text(product.sale_price),
    stock: text(product.stock),
    low_stock: text(product.low_stock),
    barcode: text(product.barcode),
    category: text(product.category),
    unit: product.unit || 'piece',
  };
}

// The problems the back office would refuse the form for, by field.
export function productProblems(form) {
  const problems = {};
  if (blank(form.code)) problems.code = 'Give the product a code.';
  else if (form.code.trim().replace(/^#/, '').length > 127) problems.code = 'The code is longer than 127 characters.';
  if (blank(form.name)) problems.name = 'Give the product a name.';
  if (blank(form.sale_price)) problems.sale_price = 'Give the price.';
  else if (moneyText(form.sale_price) === null)
    problems.sale_price = 'The price is an amount with at most two decimals, such as 12.50.';
  if (!UNITS.includes(form.unit)) problems.unit = `The unit is one of ${UNITS.join(', ')}.`;
  else if (!blank(form.stock) && stockText(form.stock, form.unit) === null)
    problems.stock =
      form.unit === 'piece'
        ? 'Stock of a product sold by the piece is a whole number, 0 or more.'
        : 'Stock is a number, 0 or more, with up to three decimals.';
  if (!problems.unit && !blank(form.low_stock) && stockText(form.low_stock, form.unit) === null)
    problems.low_stock =
      'The low-stock mark is a stock, 0 or more, as the stock is written; leave it empty to watch none.';
  return problems;
}

// The body sent for the form: prices and stock as exact texts, which the
// back office reads with its money parser; empty optional fields as null.
// Editing, the stock goes only when the owner changed it (`loaded`: the form
// as it opened): the registers sell meanwhile, and sending the stock seen
// when the form opened would undo those sales.
export function productBody(form, loaded = null) {
  const optional = (value) => (blank(value) ? null : String(value).trim());
  const body = {
    code: form.code.trim(),
    name: form.name.trim(),
    sale_price: moneyText(form.sale_price),
    barcode: optional(form.barcode),
    category: optional(form.category),
    unit: form.unit,
  };
  const stockChanged = loaded === null || String(form.stock).trim() !== String(loaded.stock).trim();
  if (!blank(form.stock) && stockChanged) body.stock = stockText(form.stock, form.unit);
  // The low-stock mark the dashboard watches: emptied, it is no longer watched.
  const low = String(form.low_stock ?? '').trim();
  if (loaded === null ? low !== '' : low !== String(loaded.low_stock ?? '').trim())
    body.low_stock = low === '' ? null : stockText(low, form.unit);
  return body;
}

// api: the owner page's client as result records (api-results.js: get,
// post, put, del); timers for the search delay; exports: the export's
// download (saved-file.js), offered on its Save link.
export function createProductsScreen({ api, timers, exports }) {
  const list = createPagedList({
    timers,
    fetchPage: ({ q, offset, limit }) =>
      api.get(`/products${listQuery({ q, offset, limit, include_disabled: screen.includeDisabled ? 1 : '' })}`),
  });

  const screen = {
    includeDisabled: false,
    // The open form: null, or { id (null for a new product), fields, errors, saving }.
    editing: null,
    notice: '',

    importOpen: false,
    importColumns: IMPORT_COLUMNS,

    get formOpen() {
      return this.editing !== null;
    },

    // What the form's markup binds: the open form, or a blank one while it
    // is closed, so the dialog's fields are always drawn (and the focus can
    // go to its first one the moment it opens).
    get form() {
      return this.editing ?? this.closedForm;
    },
    closedForm: { id: null, fields: emptyProduct(), errors: {}, saving: false },

    // The form's heading names the product as it was, not as it is being retyped.
    get formTitle() {
      const form = this.form;
      return form.id === null ? 'Add a product' : `Edit ${form.loaded.name}`;
    },

    // The price written as everywhere else in the system (format.js).
    priceText(product) {
      return money(product.sale_price);
    },

    start() {
      return this.list.load(0);
    },

    openImport() {
      this.importOpen = true;
    },

    // Closing leaves a running import running; opening again shows it.
    closeImport() {
      this.importOpen = false;
    },

    showDisabled(flag) {
      this.includeDisabled = Boolean(flag);
      return this.list.load(0);
    },

    add() {
      this.editing = { id: null, fields: emptyProduct(), errors: {}, saving: false };
    },

    edit(product) {
      const fields = productForm(product);
      this.editing = { id: product.id, fields, loaded: { ...fields }, errors: {}, saving: false };
    },

    cancel() {
      this.editing = null;
    },

    async save() {
      const form = this.editing;
      if (!form || form.saving) return;
      form.errors = productProblems(form.fields);
      if (Object.keys(form.errors).length > 0) return;
      form.saving = true;
      const body = productBody(form.fields, form.loaded ?? null);
      const result = form.id === null ? await api.post('/products', body) : await api.put(`/products/${form.id}`, body);
      form.saving = false;
      if (!result.success) {
        form.errors = fieldErrors(result, PRODUCT_FIELDS);
        return;
      }
      this.notice = form.id === null ? `Added ${body.name}.` : `Saved ${body.name}.`;
      this.editing = null;
      await this.list.reload();
    },

    async setDisabled(product, disabled) {
      const result = await api.post(`/products/${product.id}/${disabled ? 'disable' : 'enable'}`, {});
      if (!result.success) {
        this.notice = result.message || 'The product could not be changed.';
        return;
      }
      this.notice = disabled ? `${product.name} is no longer sold.` : `${product.name} is sold again.`;
      await this.list.reload();
    },

    exports,

    // The whole catalogue as the command line's export writes it. At
    // 100,000 products the back office takes a while to write it: the
    // download says "Preparing…" until the first bytes come.
    exportFile(format) {
      const kind = format === 'json' ? 'json' : 'csv';
      // Through `this`: the page's framework sees changes made through its own view of the screen.
      return this.exports.fetch('/products/export', { query: { format: kind }, fallbackName: `products.${kind}` });
    },
  };
  screen.list = list;
  return screen;
}

// The screen as the page's component: `shared` is the page frame's
// (api, platform, screens). The list loads whenever the screen comes into
// view; a finished import reads the page on screen again.
export function createProducts(shared) {
  const resultApi = resultClient(shared.api);
  const { platform, screens } = shared;
  const screen = createProductsScreen({
    api: resultApi,
    timers: platform,
    exports: createDownload(shared, { saveId: 'products-export-save', preparing: 'Preparing the export…' }),
  });
  screen.importer = null;
  screen.init = function init() {
    this.importer = createProductImport({
      upload: resultApi.upload,
      api: resultApi,
      timers: platform,
      onImported: () => this.list.reload(),
    });
    screens.on('products', { enter: () => this.start() });
  };
  return screen;
}
