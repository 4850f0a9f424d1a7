// The users screen (owner role only): the people who sign in to these
// screens, adding one, giving one a new password, disabling one.

import { dateTime } from './format.js';
import { itemsOf } from './shared.js';

export const ROLES = [
  { value: 'manager', label: 'Manager' },
  { value: 'owner', label: 'Owner' },
];

export function userRow(user) {
  return {
    id: user.id,
    email: user.email ?? '',
    name: user.name ?? '',
    role: user.role === 'owner' ? 'Owner' : user.role === 'manager' ? 'Manager' : String(user.role ?? ''),
    disabled: Boolean(user.disabled),
    state: user.disabled ? 'Disabled' : 'Active',
    created: dateTime(user.created_at),
  };
}

function emptyForm() {
  return { email: '', name: '', role: 'manager', password: '' };
}

// What is plainly missing before asking the server; the account rules
// (e-mail, password strength) are the server's, and so are its messages.
export function newUserProblem(form) {
  if (!form.email.trim()) return 'Enter an e-mail address.';
  if (!form.name.trim()) return 'Enter a name.';
  return passwordProblem(form.password);
}

export function passwordProblem(password) {
  return password ? '' : 'Enter a password.';
}

export function createUsers(shared) {
  const { api, screens } = shared;
  return {
    rows: [],
    loading: false,
    error: '',
    notice: '',
    roles: ROLES,
    form: emptyForm(),
    addOpen: false,
    formError: '',
    formProblems: [],
    saving: false,
    target: null,
    newPassword: '',
    passwordOpen: false,
    disableOpen: false,

    init() {
      screens.on('users', { enter: () => this.load() });
    },

    async load() {
      this.loading = true;
      try {
        this.rows = itemsOf(await api.get('/users', { limit: 200 })).map(userRow);
        this.error = '';
      } catch (error) {
        if (error.status !== 401) this.error = error.message;
      } finally {
        this.loading = false;
      }
    },

    startAdd() {
      this.form = emptyForm();
      this.formError = '';
      this.formProblems = [];
      this.addOpen = true;
    },
    startPassword(row) {
      this.target = row;
      this.newPassword = '';
      this.formError = '';
      this.formProblems = [];
      this.passwordOpen = true;
    },
    startDisable(row) {
      this.target = row;
      this.formError = '';
      this.formProblems = [];
      this.disableOpen = true;
    },
    cancel() {
      if (this.saving) return;
      this.addOpen = false;
      this.passwordOpen = false;
      this.disableOpen = false;
    },

    async save(work, notice) {
      if (this.saving) return;
      this.saving = true;
      this.formError = '';
      this.formProblems = [];
      try {
        await work();
        this.saving = false;
        this.cancel();
        this.notice = notice;
        await this.load();
      } catch (error) {
        if (error.status !== 401) {
          this.formError = error.message;
          this.formProblems = error.problems ?? [];
        }
      } finally {
        this.saving = false;
      }
    },

    add() {
      const problem = newUserProblem(this.form);
      if (problem) {
        this.formError = problem;
        return Promise.resolve();
      }
      const body = { ...this.form, email: this.form.email.trim(), name: this.form.name.trim() };
      return this.save(() => api.post('/users', body), `Added ${body.email}.`);
    },
    setPassword() {
      const problem = passwordProblem(this.newPassword);
      if (problem) {
        this.formError = problem;
        return Promise.resolve();
      }
      const { id, email } = this.target;
      return this.save(
        () => api.post(`/users/${encodeURIComponent(id)}/password`, { password: this.newPassword }),
        `New password set for ${email}.`,
      );
    },
    disable() {
      const { id, email } = this.target;
      return this.save(() => api.post(`/users/${encodeURIComponent(id)}/disable`, {}), `Disabled ${email}.`);
    },

    get targetEmail() {
      return this.target?.email ?? '';
    },
  };
}
