import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { notificationsPart } from '../../web/script/notifications.js';
import { fakePlatform } from './fakes.js';

describe('toasts', () => {
  it('numbers toasts from 1 and removes each exactly 5,000 ms after its own creation', () => {
    const platform = fakePlatform();
    const app = notificationsPart(platform);
    app.showToast('info', 'New Cart', 'Started a new customer basket.');
    app.showToast('info', 'New Cart', 'Started a new customer basket.');
    platform.timers.advance(2000);
    app.showToast('error', 'Out of Stock', 'Tea is currently out of stock.');

    assert.deepEqual(app.toasts, [
      { id: 1, type: 'info', title: 'New Cart', message: 'Started a new customer basket.' },
      { id: 2, type: 'info', title: 'New Cart', message: 'Started a new customer basket.' },
      { id: 3, type: 'error', title: 'Out of Stock', message: 'Tea is currently out of stock.' },
    ]);
    assert.deepEqual(Object.keys(app.toasts[0]), ['id', 'type', 'title', 'message']);

    platform.timers.advance(2999);
    assert.deepEqual(
      app.toasts.map((t) => t.id),
      [1, 2, 3],
    );
    platform.timers.advance(1);
    assert.deepEqual(
      app.toasts.map((t) => t.id),
      [3],
    );
    platform.timers.advance(2000);
    assert.deepEqual(app.toasts, []);
    assert.equal(app.toastId, 3);
  });

  it('removes only its own id even after others were removed out of order', () => {
    const platform = fakePlatform();
    const app = notificationsPart(platform);
    app.showToast('info', 'a', '');
    app.showToast('info', 'b', '');
    platform.timers.advance(1000);
    app.removeToast(2);
    app.showToast('info', 'c', '');
    platform.timers.advance(4000);
    assert.deepEqual(
      app.toasts.map((t) => t.title),
      ['c'],
    );
    platform.timers.advance(1000);
    assert.deepEqual(app.toasts, []);
  });

  it('starts a fresh page with no toasts and ids from 1 again', () => {
    const platform = fakePlatform();
    const first = notificationsPart(platform);
    first.showToast('info', 'x', 'y');
    const reloaded = notificationsPart(platform);
    assert.deepEqual(reloaded.toasts, []);
    reloaded.showToast('info', 'x', 'y');
    assert.equal(reloaded.toasts[0].id, 1);
  });
});

describe('tones', () => {
  function played(name) {
    const platform = fakePlatform();
    notificationsPart(platform).playSound(name);
    const [ctx] = platform.audio.contexts;
    return { ctx, osc: ctx.oscillator, gain: ctx.gain, count: platform.audio.contexts.length };
  }

  it('schedules each named tone from the context time', () => {
    const cases = [
      [
        'add',
        'sine',
        [
          ['step', 587.33, 3],
          ['ramp', 880, 3.08],
        ],
        [
          ['step', 0.15, 3],
          ['ramp', 0.01, 3.1],
        ],
        3.1,
      ],
      [
        'success',
        'sine',
        [
          ['step', 523.25, 3],
          ['step', 659.25, 3.08],
          ['step', 783.99, 3.16],
          ['step', 1046.5, 3.24],
        ],
        [
          ['step', 0.2, 3],
          ['ramp', 0.01, 3.35],
        ],
        3.35,
      ],
      [
        'scan',
        'sine',
        [
          ['step', 698.46, 3],
          ['ramp', 1046.5, 3.08],
        ],
        [
          ['step', 0.14, 3],
          ['ramp', 0.01, 3.1],
        ],
        3.1,
      ],
      [
        'error',
        'sawtooth',
        [
          ['step', 220, 3],
          ['step', 164.81, 3.1],
        ],
        [
          ['step', 0.25, 3],
          ['ramp', 0.01, 3.25],
        ],
        3.25,
      ],
      [
        'click',
        'sine',
        [['step', 440, 3]],
        [
          ['step', 0.1, 3],
          ['ramp', 0.01, 3.06],
        ],
        3.06,
      ],
      [
        'no-such-tone',
        'sine',
        [['step', 440, 3]],
        [
          ['step', 0.1, 3],
          ['ramp', 0.01, 3.06],
        ],
        3.06,
      ],
      [
        'toString',
        'sine',
        [['step', 440, 3]],
        [
          ['step', 0.1, 3],
          ['ramp', 0.01, 3.06],
        ],
        3.06,
      ],
    ];
    const round = (events) => events.map(([k, v, t]) => [k, v, Math.round(t * 1000) / 1000]);
    for (const [name, type, frequency, gainSteps, stop] of cases) {
      const { ctx, osc, gain, count } = played(name);
      assert.equal(count, 1, name);
      assert.equal(osc.type, type, name);
      assert.deepEqual(round(osc.frequency.events), frequency, name);
      assert.deepEqual(round(gain.gain.events), gainSteps, name);
      assert.equal(osc.startAt, 3, name);
      assert.equal(Math.round(osc.stopAt * 1000) / 1000, stop, name);
      assert.equal(osc.to, gain, name);
      assert.equal(gain.to, ctx.destination, name);
    }
  });

  it('gives every tone its own context and closes it when the tone ends', () => {
    const platform = fakePlatform();
    const app = notificationsPart(platform);
    app.playSound('add');
    app.playSound('scan');
    const [a, b] = platform.audio.contexts;
    assert.notEqual(a, b);
    assert.equal(a.closed, false);
    a.oscillator.onended();
    assert.equal(a.closed, true);
    assert.equal(b.closed, false);
  });

  it('plays nothing and raises nothing without audio or when the context refuses', () => {
    const platforms = [
      fakePlatform({ AudioContext: null }),
      fakePlatform({
        AudioContext: class {
          constructor() {
            throw new Error('too many contexts');
          }
        },
      }),
    ];
    for (const platform of platforms) {
      const app = notificationsPart(platform);
      assert.doesNotThrow(() => app.playSound('success'));
      assert.deepEqual(app.toasts, []);
    }
  });
});
