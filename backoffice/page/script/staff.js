// The staff screen: who may sign in at the registers, with what abilities;
// adding a member, setting a PIN (typed twice, never shown, never kept
// after it is sent), disabling, and unlocking after too many wrong PINs.
import { resultClient } from './api-results.js';
import { blank, fieldErrors, looksLikeEmail, pinPairErrors } from './admin-forms.js';
import { createPagedList, listQuery } from './paged-list.js';

// The abilities a register knows, with what each lets a cashier do.
export const ABILITIES = Object.freeze([
  { name: 'pos:access', label: 'Use the register' },
  { name: 'pos:transactions', label: 'Sell' },
  { name: 'pos:offline-sync', label: 'Sell while offline' },
  { name: 'pos:refunds', label: 'Give refunds' },
]);
export const DEFAULT_ABILITIES = Object.freeze(['pos:access', 'pos:transactions', 'pos:offline-sync']);
export const STAFF_FIELDS = Object.freeze(['name', 'email', 'store_id', 'role', 'pin', 'pin_again', 'abilities']);

// Abilities as checked boxes: the known ones in their order, then any the
// member has that this page does not know (kept, so saving loses nothing).
export function abilityChoices(held) {
  const names = new Set(held);
  const known = ABILITIES.map(({ name, label }) => ({ name, label, checked: names.has(name) }));
  const others = held
    .filter((name) => !ABILITIES.some((ability) => ability.name === name))
    .map((name) => ({ name, label: name === '*' ? 'Everything' : name, checked: true }));
  return [...known, ...others];
}

export function checkedAbilities(choices) {
  return choices.filter((choice) => choice.checked).map((choice) => choice.name);
}

// Every field any of the dialogs has, blank: the markup draws them all and
// shows those of the dialog open.
function blankFields() {
  return { name: '', email: '', store_id: '', role: '', pin: '', pin_again: '', abilities: [] };
}

export function newMemberProblems(form) {
  const problems = {};
  if (blank(form.name)) problems.name = 'Give the name.';
  if (!looksLikeEmail(form.email.trim())) problems.email = 'Give an e-mail address, such as ada@example.com.';
  if (blank(form.store_id)) problems.store_id = 'Choose the store.';
  if (blank(form.role)) problems.role = 'Give the role, such as cashier.';
  return { ...problems, ...pinPairErrors(form.pin, form.pin_again) };
}

// api: the owner page's client; timers for the list's search delay.
export function createStaffScreen({ api, timers }) {
  const list = createPagedList({
    timers,
    limit: 50,
    fetchPage: ({ q, offset, limit }) => api.get(`/staff${listQuery({ q, offset, limit })}`),
  });

  // Blanks a form's PIN fields: after a send, and when the form closes.
  const forgetPins = (form) => {
    if (!form || !('pin' in form.fields)) return;
    form.fields.pin = '';
    form.fields.pin_again = '';
  };

  const screen = {
    stores: [],
    notice: '',
    // The open dialog: { kind: 'add' | 'pin' | 'abilities', member, fields, errors, saving }.
    dialog: null,

    async start() {
      const [stores] = await Promise.all([api.get('/stores?limit=200'), this.list.load(0)]);
      this.stores = stores.success ? (stores.items ?? []) : [];
    },

    add() {
      this.dialog = {
        kind: 'add',
        member: null,
        fields: {
          name: '',
          email: '',
          store_id: this.stores.length === 1 ? String(this.stores[0].id) : '',
          role: 'cashier',
          pin: '',
          pin_again: '',
          abilities: abilityChoices(DEFAULT_ABILITIES),
        },
        errors: {},
        saving: false,
      };
    },

    setPin(member) {
      this.dialog = { kind: 'pin', member, fields: blankFields(), errors: {}, saving: false };
    },

    editAbilities(member) {
      this.dialog = {
        kind: 'abilities',
        member,
        fields: { ...blankFields(), abilities: abilityChoices(member.abilities ?? []) },
        errors: {},
        saving: false,
      };
    },

    close() {
      forgetPins(this.dialog);
      this.dialog = null;
    },

    async save() {
      const dialog = this.dialog;
      if (!dialog || dialog.saving) return;
      const { kind, fields, member } = dialog;
      if (kind === 'add') dialog.errors = newMemberProblems(fields);
      else if (kind === 'pin') dialog.errors = pinPairErrors(fields.pin, fields.pin_again);
      else dialog.errors = {};
      if (Object.keys(dialog.errors).length > 0) {
        forgetPins(dialog);
        return;
      }
      dialog.saving = true;
      let result;
      if (kind === 'add') {
        result = await api.post('/staff', {
          name: fields.name.trim(),
          email: fields.email.trim(),
          store_id: Number(fields.store_id),
          role: fields.role.trim(),
          pin: fields.pin,
          abilities: checkedAbilities(fields.abilities),
        });
      } else if (kind === 'pin') {
        result = await api.post(`/staff/${member.id}/pin`, { pin: fields.pin });
      } else {
        result = await api.put(`/staff/${member.id}/abilities`, { abilities: checkedAbilities(fields.abilities) });
      }
      dialog.saving = false;
      forgetPins(dialog);
      if (!result.success) {
        dialog.errors = fieldErrors(result, STAFF_FIELDS);
        return;
      }
      const name = kind === 'add' ? fields.name.trim() : member.name;
      this.notice =
        kind === 'add'
          ? `Added ${name}.`
          : kind === 'pin'
            ? `The PIN of ${name} is set.`
            : `The abilities of ${name} count from their next sign-in.`;
      this.dialog = null;
      await this.list.reload();
    },

    async disable(member) {
      await this.act(member, 'disable', `${member.name} can no longer sign in.`);
    },

    async unlock(member) {
      await this.act(member, 'unlock', `${member.name} can try their PIN again.`);
    },

    async act(member, action, done) {
      const result = await api.post(`/staff/${member.id}/${action}`, {});
      this.notice = result.success ? done : result.message || 'The change was refused.';
      if (result.success) await this.list.reload();
    },

    get dialogOpen() {
      return this.dialog !== null;
    },

    // The open dialog, or a blank one while none is (products.js says why).
    get view() {
      return this.dialog ?? this.closedDialog;
    },
    closedDialog: { kind: '', member: { name: '' }, fields: blankFields(), errors: {}, saving: false },

    get dialogTitle() {
      const dialog = this.dialog;
      if (!dialog) return '';
      if (dialog.kind === 'add') return 'Add a staff member';
      return dialog.kind === 'pin' ? `New PIN for ${dialog.member.name}` : `Abilities of ${dialog.member.name}`;
    },

    // The member's store by name (one tied to none signs in at any); a store
    // this list lacks by its number.
    storeText(member) {
      if (member.store_id === null || member.store_id === undefined) return 'Any store';
      return this.stores.find((store) => store.id === member.store_id)?.name ?? `Store ${member.store_id}`;
    },

    stateText(member) {
      if (member.disabled) return 'Disabled';
      return member.locked ? 'Locked (too many wrong PINs)' : 'Active';
    },

    abilityText(member) {
      const names = member.abilities ?? [];
      return names
        .map(
          (name) => ABILITIES.find((ability) => ability.name === name)?.label ?? (name === '*' ? 'Everything' : name),
        )
        .join(', ');
    },
  };
  screen.list = list;
  return screen;
}

export function createStaff(shared) {
  const resultApi = resultClient(shared.api);
  const screen = createStaffScreen({ api: resultApi, timers: shared.platform });
  screen.init = function init() {
    shared.screens.on('staff', { enter: () => this.start() });
  };
  return screen;
}
