import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { gridColumns, gridStep } from '../../web/script/grid-focus.js';
import { DIALOG_FLAGS, basketShortcutOf, registerKeysPart } from '../../web/script/register-keys.js';
import { makeRegister, product } from './register-fixture.js';
import { keyEvent } from './fakes.js';

describe('moving through the product grid', () => {
  // 12 tiles in 5 columns: rows 0-4, 5-9, 10-11.
  const cases = [
    ['ArrowRight', 4, 5, 'right from the end of a row goes on to the next row'],
    ['ArrowRight', 11, 11, 'right from the last tile stays'],
    ['ArrowLeft', 5, 4, 'left from the start of a row goes back to the row before'],
    ['ArrowLeft', 0, 0, 'left from the first tile stays'],
    ['ArrowDown', 2, 7, 'down moves one row'],
    ['ArrowDown', 8, 8, 'down with no tile below stays'],
    ['ArrowDown', 6, 11, 'down reaches a short last row'],
    ['ArrowUp', 10, 5, 'up moves one row'],
    ['ArrowUp', 3, 3, 'up from the first row stays'],
    ['Home', 9, 0, 'Home goes to the first tile'],
    ['End', 1, 11, 'End goes to the last tile'],
    ['Enter', 3, null, 'other keys are not grid keys'],
  ];
  for (const [key, from, to, sentence] of cases) {
    it(sentence, () => assert.equal(gridStep(key, from, 12, 5), to));
  }

  it('has nowhere to go in an empty grid', () => {
    assert.equal(gridStep('ArrowRight', 0, 0, 5), null);
  });

  it('reads the column count from the grid template the engine computed', () => {
    assert.equal(gridColumns('172px 172px 172px 172px 172px'), 5);
    assert.equal(gridColumns('minmax(0px, 1fr) minmax(0px, 1fr)'), 2);
    assert.equal(gridColumns('none'), 1);
    assert.equal(gridColumns(''), 1);
  });
});

// The register with the keyboard part, signed in, no dialog open.
function keyboardRegister(state = {}) {
  const calls = [];
  const { app } = makeRegister({
    cache: [product(1, { available_stock: 20 }), product(2, { available_stock: 20, sale_price: 12.5 })],
    parts: [
      () => ({ isAuthenticated: true, is_locked: false, processCheckout: () => calls.push('pay'), ...state }),
      registerKeysPart,
    ],
  });
  return { app, calls };
}

const alt = (key, code) => keyEvent(key, { altKey: true, code });

describe('basket shortcuts', () => {
  it('Alt+1 to Alt+9 switch to the basket at that position, Alt+N opens a new one', () => {
    const { app } = keyboardRegister();
    app.basketShortcut(alt('n', 'KeyN'));
    app.basketShortcut(alt('N', 'KeyN'));
    assert.equal(app.carts.length, 3);
    assert.equal(app.activeCartIndex, 2);

    const back = alt('1', 'Digit1');
    app.basketShortcut(back);
    assert.equal(app.activeCartIndex, 0);
    assert.equal(back.defaultPrevented, true);

    // A layout whose Alt+digit types another character still counts by key position.
    app.basketShortcut(alt('²', 'Digit2'));
    assert.equal(app.activeCartIndex, 1);

    app.basketShortcut(alt('9', 'Digit9'));
    assert.equal(app.activeCartIndex, 1, 'no ninth basket: nothing changes');
  });

  it('leaves F2, F9, Ctrl+Enter and unmodified keys alone', () => {
    for (const event of [keyEvent('F2'), keyEvent('F9'), keyEvent('Enter', { ctrlKey: true }), keyEvent('1')]) {
      assert.equal(basketShortcutOf(event), null, event.key);
    }
    assert.equal(basketShortcutOf(keyEvent('1', { altKey: true, ctrlKey: true })), null);
  });

  for (const flag of DIALOG_FLAGS) {
    it(`does nothing while ${flag} is set`, () => {
      const { app } = keyboardRegister({ [flag]: true });
      const event = alt('n', 'KeyN');
      app.basketShortcut(event);
      assert.equal(app.carts.length, 1);
      assert.equal(event.defaultPrevented, false);
    });
  }

  for (const [state, sentence] of [
    [{ isAuthenticated: false }, 'while the terminal is not signed in'],
    [{ is_locked: true }, 'while the terminal is locked'],
  ]) {
    it(`does nothing ${sentence}`, () => {
      const { app } = keyboardRegister(state);
      app.basketShortcut(alt('n', 'KeyN'));
      assert.equal(app.carts.length, 1);
    });
  }
});

describe('quantity keys on a basket line', () => {
  function withLine() {
    const register = keyboardRegister();
    register.app.addToCart(register.app.products[0]);
    return register;
  }
  const line = { tagName: 'LI' };

  it('+ adds a unit and - takes one away, reserving and releasing stock as the buttons do', () => {
    const { app } = withLine();
    app.lineKey(keyEvent('+', { target: line }), 0, app.newPackCounters());
    assert.equal(app.cart[0].quantity, 2);
    assert.equal(app.products[0].available_stock, 18);
    app.lineKey(keyEvent('-', { target: line }), 0, app.newPackCounters());
    assert.equal(app.cart[0].quantity, 1);
    assert.equal(app.products[0].available_stock, 19);
  });

  it('- is refused where the line minus button is disabled by its packs', () => {
    const { app } = withLine();
    app.lineKey(keyEvent('+', { target: line }), 0, app.newPackCounters());
    app.lineKey(keyEvent('-', { target: line }), 0, { units: 2, counts: {} });
    assert.equal(app.cart[0].quantity, 2);
  });

  it('leaves the keys to a field being typed in, and does nothing under a dialog', () => {
    const { app } = withLine();
    const typed = keyEvent('-', { target: { tagName: 'INPUT' } });
    app.lineKey(typed, 0, app.newPackCounters());
    assert.equal(typed.defaultPrevented, false);
    app.showShiftModal = true;
    app.lineKey(keyEvent('+', { target: line }), 0, app.newPackCounters());
    assert.equal(app.cart[0].quantity, 1);
  });
});

describe('Enter in the payment dialog', () => {
  it('pays from the cash field, but presses a button when the focus is on one', () => {
    const { app, calls } = keyboardRegister({ selectedPayment: 'cash' });
    const inField = keyEvent('Enter', { target: { closest: () => null } });
    app.payOnEnter(inField);
    assert.deepEqual(calls, ['pay']);
    assert.equal(inField.defaultPrevented, true);

    app.payOnEnter(keyEvent('Enter', { target: { closest: () => ({ tagName: 'BUTTON' }) } }));
    app.payOnEnter(keyEvent('Enter', { ctrlKey: true, target: { closest: () => null } }));
    assert.deepEqual(calls, ['pay']);
  });

  it('Alt+1, Alt+2, Alt+3 choose cash, card and QR; with card or QR an Enter in a field pays nothing', () => {
    const { app, calls } = keyboardRegister({ selectedPayment: 'cash', showCheckoutModal: true, isProcessing: false });
    const inField = () => keyEvent('Enter', { target: { closest: () => null } });
    for (const [key, code, method] of [
      ['2', 'Digit2', 'card'],
      ['3', 'Numpad3', 'qr'],
      ['¹', 'Digit1', 'cash'],
    ]) {
      const event = alt(key, code);
      app.paymentKey(event);
      assert.equal(app.selectedPayment, method, key);
      assert.equal(event.defaultPrevented, true);
      app.payOnEnter(inField());
    }
    // Only the last Enter, back on cash, paid.
    assert.deepEqual(calls, ['pay']);
    app.paymentKey(alt('4', 'Digit4'));
    app.paymentKey(keyEvent('2', { code: 'Digit2' }));
    assert.equal(app.selectedPayment, 'cash', 'Alt+4 and a plain 2 choose nothing');
    app.showCheckoutModal = false;
    app.paymentKey(alt('2', 'Digit2'));
    assert.equal(app.selectedPayment, 'cash', 'not outside the payment dialog');
  });
});

describe('names read out', () => {
  it('a tile is named by its name, code, price as printed on it, and stock', () => {
    const { app } = keyboardRegister();
    assert.equal(app.tileLabel(app.products[1]), 'Product 2, #P2, ₦12.5, 20 left');
    assert.equal(app.tileLabel(product(3, { uuid: '', available_stock: 0 })), 'Product 3, ₦10, Out of stock');
  });

  it('the PIN boxes tell how many digits are in', () => {
    const { app } = keyboardRegister({ pinEntry: '' });
    assert.equal(app.pinStatusText, '0 of 4 digits entered');
    app.pinEntry = '123';
    assert.equal(app.pinStatusText, '3 of 4 digits entered');
  });
});
