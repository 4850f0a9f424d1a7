// The stores screen: the shop's stores with their branch, address, phone,
// currency and tax rate, and the form that adds or edits one; below them the
// branches (branches.js). The tax rate is typed as a percentage and stored
// as the fraction the register uses.
import { resultClient } from './api-results.js';
import { blank, fieldErrors, fractionToPercent, percentToFraction } from './admin-forms.js';
import { createBranchesPart } from './branches.js';

export const STORE_FIELDS = Object.freeze(['branch_id', 'name', 'address', 'phone', 'currency', 'tax_rate']);

export function storeForm(store = {}) {
  const text = (value) => (value === null || value === undefined ? '' : String(value));
  return {
    branch_id: text(store.branch_id),
    name: text(store.name),
    address: text(store.address),
    phone: text(store.phone),
    currency: text(store.currency),
    tax_percent: fractionToPercent(store.tax_rate),
  };
}

// branches: the shop's branches, one of which the store belongs to.
export function storeProblems(form, branches = []) {
  const problems = {};
  if (blank(form.branch_id))
    problems.branch_id =
      branches.length === 0 ? 'Add a branch first: each store belongs to one.' : 'Choose the branch.';
  if (blank(form.name)) problems.name = 'Give the store a name.';
  if ([...form.currency.trim()].length > 8)
    problems.currency = 'The currency is a symbol of at most 8 characters, such as ₦ or EUR.';
  if (!blank(form.tax_percent) && percentToFraction(form.tax_percent) === null)
    problems.tax_rate = 'The tax rate is a percentage from 0 up to 100, such as 7.5.';
  return problems;
}

export function storeBody(form) {
  const body = {
    name: form.name.trim(),
    address: form.address.trim(),
    phone: form.phone.trim(),
    currency: form.currency.trim(),
  };
  if (!blank(form.tax_percent)) body.tax_rate = percentToFraction(form.tax_percent);
  if (!blank(form.branch_id)) body.branch_id = Number(form.branch_id);
  return body;
}

// api: the owner page's client as result records; onChanged(): a store was
// added or edited.
export function createStoresScreen({ api, onChanged = () => {} }) {
  return {
    stores: [],
    loading: false,
    error: '',
    notice: '',
    editing: null, // { id (null: new), name (as it was), fields, errors, saving }

    // The stores, and the branches they belong to (their store counts too).
    async start() {
      this.loading = true;
      const [stores] = await Promise.all([api.get('/stores?limit=200'), this.branches.load()]);
      this.loading = false;
      if (!stores.success) {
        this.error = stores.message || 'The stores could not be loaded.';
        return;
      }
      this.error = '';
      this.stores = stores.items ?? [];
    },

    add() {
      // A shop of one branch has nothing to choose.
      const only = this.branches.items.length === 1 ? { branch_id: this.branches.items[0].id } : {};
      this.editing = { id: null, name: '', fields: storeForm(only), errors: {}, saving: false };
    },

    edit(store) {
      this.editing = { id: store.id, name: store.name, fields: storeForm(store), errors: {}, saving: false };
    },

    cancel() {
      this.editing = null;
    },

    async save() {
      const form = this.editing;
      if (!form || form.saving) return;
      const isNew = form.id === null;
      form.errors = storeProblems(form.fields, this.branches.items);
      if (Object.keys(form.errors).length > 0) return;
      form.saving = true;
      const body = storeBody(form.fields);
      const result = isNew ? await api.post('/stores', body) : await api.put(`/stores/${form.id}`, body);
      form.saving = false;
      if (!result.success) {
        form.errors = fieldErrors(result, STORE_FIELDS);
        return;
      }
      this.notice = isNew ? `Added ${body.name}.` : `Saved ${body.name}.`;
      this.editing = null;
      onChanged();
      await this.start();
    },

    // The form's heading names the store as it was, not as it is being retyped.
    get formTitle() {
      const form = this.editing;
      if (!form) return '';
      return form.id === null ? 'Add a store' : `Edit ${form.name}`;
    },

    get formOpen() {
      return this.editing !== null;
    },

    // The open form, or a blank one while it is closed (products.js says why).
    get form() {
      return this.editing ?? this.closedForm;
    },
    closedForm: { id: null, name: '', fields: storeForm(), errors: {}, saving: false },

    taxText(store) {
      const percent = fractionToPercent(store.tax_rate);
      return percent === '' ? '—' : `${percent}%`;
    },

    branchText(store) {
      return this.branches.nameOf(store.branch_id) || '—';
    },

    // The branch form's save; the stores' branch names and the branches'
    // store counts are read again after it.
    async saveBranch() {
      const saved = await this.branches.save();
      if (!saved) return;
      this.notice = saved;
      onChanged();
      await this.start();
    },

    branches: createBranchesPart({ api }),
  };
}

// The screen as the page's component; a saved store makes the frame's
// shared store list (the other screens' filters) be asked for again.
export function createStores(shared) {
  const resultApi = resultClient(shared.api);
  const screen = createStoresScreen({ api: resultApi, onChanged: () => shared.lookups.forget() });
  screen.init = function init() {
    shared.screens.on('stores', { enter: () => this.start() });
  };
  return screen;
}
