import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  fieldErrors,
  fractionToPercent,
  moneyText,
  percentToFraction,
  pinPairErrors,
  pinProblem,
  stockText,
} from '../../backoffice/page/script/admin-forms.js';

describe('owner form checks', () => {
  it('takes amounts with at most two decimals, as exact text', () => {
    for (const [typed, sent] of [
      ['12.50', '12.50'],
      [' 7 ', '7'],
      ['0,99', '0.99'],
      ['1.005', null],
      ['-1', null],
      ['1e3', null],
      ['', null],
      ['12.', null],
    ]) {
      assert.equal(moneyText(typed), sent, typed);
    }
  });

  it('counts pieces in whole numbers and measured goods with up to three decimals', () => {
    for (const [stock, unit, sent] of [
      ['12', 'piece', '12'],
      ['1.5', 'piece', null],
      ['1.5', 'kg', '1.5'],
      ['0.125', 'l', '0.125'],
      ['0.1255', 'kg', null],
      ['-3', 'kg', null],
    ]) {
      assert.equal(stockText(stock, unit), sent, `${stock} ${unit}`);
    }
  });

  it('turns a tax percentage into the stored fraction by digits, and back', () => {
    for (const [percent, fraction] of [
      ['7.5', '0.075'],
      ['0', '0'],
      ['20', '0.2'],
      ['5', '0.05'],
      ['0.5', '0.005'],
      ['99.99', '0.9999'],
    ]) {
      assert.equal(percentToFraction(percent), fraction, percent);
      assert.equal(fractionToPercent(fraction), percent, fraction);
      assert.equal(fractionToPercent(Number(fraction)), percent, `number ${fraction}`);
    }
    for (const bad of ['100', '-1', 'abc', '7.5%']) assert.equal(percentToFraction(bad), null, bad);
  });

  it('refuses the PINs the back office refuses, and a second PIN that differs', () => {
    for (const pin of ['123', '12345', '12a4', '1111', '1234', '9876', '1212']) {
      assert.notEqual(pinProblem(pin), null, pin);
    }
    for (const pin of ['2580', '1357', '0481']) assert.equal(pinProblem(pin), null, pin);
    assert.deepEqual(pinPairErrors('2580', '2580'), {});
    assert.deepEqual(Object.keys(pinPairErrors('2580', '2581')), ['pin_again']);
    assert.deepEqual(Object.keys(pinPairErrors('1111', '1111')), ['pin']);
  });

  it('puts the server refusals beside the fields the form has, the rest above it', () => {
    const byField = fieldErrors(
      {
        success: false,
        status: 422,
        message: 'The given data was invalid.',
        errors: { sale_price: ['negative'], colour: ['no'] },
      },
      ['sale_price'],
    );
    assert.deepEqual(byField, { sale_price: 'negative', '': 'no' });
    const byLine = fieldErrors({ success: false, status: 422, errors: [{ line: 3, message: 'missing name' }] });
    assert.deepEqual(byLine, { '': 'Line 3: missing name' });
    assert.deepEqual(fieldErrors({ success: false, status: 409, message: 'Duplicate code.' }, ['code']), {
      '': 'Duplicate code.',
    });
  });
});
