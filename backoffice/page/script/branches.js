// The branches part of the stores screen: the shop's branches with their
// address and how many stores each holds, and the form that adds or edits
// one. A register lists the branches first when it is set up, then the
// stores.
import { blank, fieldErrors } from './admin-forms.js';

export const BRANCH_FIELDS = Object.freeze(['name', 'address']);

export function branchForm(branch = {}) {
  return { name: String(branch.name ?? ''), address: String(branch.address ?? '') };
}

export function branchProblems(form) {
  return blank(form.name) ? { name: 'Give the branch a name.' } : {};
}

export function branchBody(form) {
  return { name: form.name.trim(), address: form.address.trim() };
}

// api: the owner page's client as result records.
export function createBranchesPart({ api }) {
  return {
    items: [],
    error: '',
    editing: null, // { id (null: new), name (as it was), fields, errors, saving }

    async load() {
      const branches = await api.get('/branches?limit=200');
      if (!branches.success) {
        this.error = branches.message || 'The branches could not be loaded.';
        return;
      }
      this.error = '';
      this.items = branches.items ?? [];
    },

    add() {
      this.editing = { id: null, name: '', fields: branchForm(), errors: {}, saving: false };
    },

    edit(branch) {
      this.editing = { id: branch.id, name: branch.name, fields: branchForm(branch), errors: {}, saving: false };
    },

    cancel() {
      this.editing = null;
    },

    // The text that says what was saved, or null when nothing was.
    async save() {
      const form = this.editing;
      if (!form || form.saving) return null;
      const isNew = form.id === null;
      form.errors = branchProblems(form.fields);
      if (Object.keys(form.errors).length > 0) return null;
      form.saving = true;
      const body = branchBody(form.fields);
      const result = isNew ? await api.post('/branches', body) : await api.put(`/branches/${form.id}`, body);
      form.saving = false;
      if (!result.success) {
        form.errors = fieldErrors(result, BRANCH_FIELDS);
        return null;
      }
      this.editing = null;
      return isNew ? `Added the branch ${body.name}.` : `Saved the branch ${body.name}.`;
    },

    // The name of a branch by its id ('' for one this list does not hold).
    nameOf(id) {
      return this.items.find((branch) => branch.id === id)?.name ?? '';
    },

    // The form's heading names the branch as it was, not as it is being retyped.
    get formTitle() {
      const form = this.editing;
      if (!form) return '';
      return form.id === null ? 'Add a branch' : `Edit the branch ${form.name}`;
    },

    get formOpen() {
      return this.editing !== null;
    },

    // The open form, or a blank one while it is closed (products.js says why).
    get form() {
      return this.editing ?? this.closedForm;
    },
    closedForm: { id: null, name: '', fields: branchForm(), errors: {}, saving: false },
  };
}
