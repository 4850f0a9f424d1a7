// The page around the screens: signing in and out, the navigation (hash
// routes, what a role may see) and where the focus goes on a change.

import { hashOf, nameOf, screenOf, screensFor } from './screens.js';

export const SESSION_ENDED = 'Your session has ended. Please sign in again.';
export const SIGNED_OUT = 'You have signed out.';

export function createOwnerApp(shared) {
  const { api, screens, platform } = shared;
  return {
    checking: true,
    user: null,
    email: '',
    password: '',
    signingIn: false,
    signInError: '',
    notice: '',
    screen: null,
    hash: '',
    nav: [],

    init() {
      shared.onSignedOut(() => this.signedOut(SESSION_ENDED));
      platform.location.onChange(() => this.route());
      return this.check();
    },

    // A cookie from before (a reload) is still a session.
    async check() {
      try {
        const user = await api.currentUser();
        if (user) this.enter(user);
      } catch (error) {
        this.signInError = error.message;
      } finally {
        this.checking = false;
      }
      if (!this.user) platform.focus('sign-in-email');
    },

    async signIn() {
      if (this.signingIn) return;
      this.signInError = '';
      this.notice = '';
      if (!this.email.trim() || !this.password) {
        this.signInError = 'Enter your e-mail address and password.';
        return;
      }
      this.signingIn = true;
      try {
        const user = await api.signIn(this.email.trim(), this.password);
        this.password = '';
        this.enter(user);
      } catch (error) {
        this.signInError = error.message;
        platform.focus('sign-in-password');
      } finally {
        this.signingIn = false;
      }
    },

    enter(user) {
      this.user = user;
      this.nav = screensFor(user?.role).map((screen) => ({ ...screen, href: hashOf(screen.name) }));
      this.route();
    },

    // The screen the hash names (or the dashboard); the hash is corrected
    // when it named nothing this user may see. A new hash for the same
    // screen (other settings after "?") enters it afresh.
    route() {
      if (!this.user) return;
      const hash = platform.location.hash;
      const name = screenOf(hash, this.user.role);
      if (nameOf(hash) !== name) {
        platform.location.hash = hashOf(name);
        return;
      }
      if (name === this.screen && hash === this.hash) return;
      const same = name === this.screen;
      this.hash = hash;
      this.screen = name;
      if (same) screens.show(null);
      screens.show(name);
      if (!same) platform.focus(`${name}-title`);
    },

    async signOut() {
      try {
        await api.signOut();
      } catch {
        // Gone already or unreachable: the page forgets the session either way.
      }
      this.signedOut(SIGNED_OUT);
    },

    signedOut(notice) {
      if (!this.user && this.notice) return;
      this.user = null;
      this.screen = null;
      this.hash = '';
      this.nav = [];
      this.password = '';
      this.notice = notice;
      screens.show(null);
      shared.lookups.forget();
      platform.focus('sign-in-email');
    },

    get signedIn() {
      return this.user !== null;
    },
    get signingStatus() {
      return this.signingIn ? 'Signing in…' : '';
    },
    get userLabel() {
      return this.user ? `${this.user.name || this.user.email} (${this.user.role})` : '';
    },
    isScreen(name) {
      return this.screen === name;
    },
    // aria-current for a navigation link.
    currentFor(name) {
      return this.screen === name ? 'page' : null;
    },
  };
}
