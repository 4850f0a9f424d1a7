// Memory of the whole process tree (proportional set size, PSS, so shared
// pages are split fairly) with the demo register signed in and its catalogue
// painted: the shell (tarvik-pos itself), WebKitGTK's MiniBrowser and
// Chromium --app, in alternating rounds on one machine. Each browser gets a
// fresh profile holding the same signed-in session; after SETTLE_MS the tree
// is sampled a few times and the median kept.
//
// Usage: TARVIK_BUILD_DIR=build node bench/memory/memory.mjs [ROUNDS]
// (under a display and a session bus: run.sh provides both when missing)

import { spawn } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { BUILD_DIR, CHROMIUM_ARGS, CHROMIUM_PATH, buildE2ePage, startBackoffice } from '../../e2e/fixtures.js';
import { startSession } from '../../tests/shell/webdriver.js';
import { signIn } from '../register/rig.mjs';

const ROUNDS = Number(process.argv[2] ?? 3);
const SETTLE_MS = Number(process.env.TARVIK_MEMORY_SETTLE_MS ?? 12000);
const SAMPLES = 3;
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
// The shell's page has its API address compiled in, so the back office
// listens there; the browsers load the same page from the back office.
const apiBase = new URL(readFileSync(join(BUILD_DIR, 'page-api-base.txt'), 'utf8').trim());
const listen = `${apiBase.hostname}:${apiBase.port || 80}`;

function processTree(root) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // gone meanwhile
    }
  }
  const tree = [root];
  for (let i = 0; i < tree.length; i += 1) {
    for (const [pid, parent] of parents) if (parent === tree[i]) tree.push(pid);
  }
  return tree;
}

// Sum of Pss over the tree, in MB, with the names of the processes counted.
function treePss(root) {
  let kb = 0;
  const names = [];
  for (const pid of processTree(root)) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      kb += Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0);
      names.push(readFileSync(`/proc/${pid}/comm`, 'utf8').trim());
    } catch {
      // gone meanwhile
    }
  }
  return { mb: kb / 1024, names };
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

async function measure(command, args, env) {
  const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: 'ignore' });
  try {
    await sleep(SETTLE_MS);
    if (child.exitCode !== null) throw new Error(`${command} ended early (${child.exitCode})`);
    const samples = [];
    let names = [];
    for (let i = 0; i < SAMPLES; i += 1) {
      const sample = treePss(child.pid);
      samples.push(sample.mb);
      names = sample.names;
      await sleep(1000);
    }
    return { mb: median(samples), processes: names.length };
  } finally {
    const exited = new Promise((done) => child.once('exit', done));
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 15000);
    await exited;
    clearTimeout(timer);
  }
}

const scratch = mkdtempSync(join(tmpdir(), 'tarvik-bench-memory-'));
// The browsers' page: the end-to-end build (relative API root) plus a page
// that stores the signed-in session and goes on to the register.
const pageDir = join(scratch, 'page');
cpSync(await buildE2ePage(), pageDir, { recursive: true });
const server = await startBackoffice({ testHooks: false, listen, page: pageDir });
const results = { shell: [], MiniBrowser: [], 'Chromium --app': [] };
const processes = {};
try {
  const staff = [...server.output.matchAll(/^\s+.+? \(.+?\)\s+(\S+@\S+)\s+PIN (\d+)$/gm)].map((m) => ({
    email: m[1],
    pin: m[2],
  }));
  const entries = await signIn({ server, staff });
  writeFileSync(
    join(pageDir, 'seed.html'),
    `<!doctype html><script>for (const [k, v] of Object.entries(${JSON.stringify(entries)})) ` +
      "localStorage.setItem(k, v); location.replace('/');</script>",
  );

  let profile = 0;
  const freshProfile = () => {
    const dir = join(scratch, `profile-${(profile += 1)}`);
    return {
      dir,
      env: {
        XDG_DATA_HOME: join(dir, 'data'),
        XDG_CACHE_HOME: join(dir, 'cache'),
        XDG_CONFIG_HOME: join(dir, 'config'),
      },
    };
  };
  const targets = {
    // The automation build stores the session through WebDriver; then the
    // real program starts on that storage.
    shell: async () => {
      const { env } = freshProfile();
      const session = await startSession({ binary: join(BUILD_DIR, 'tarvik-pos-automation'), env });
      try {
        await session.waitForPage();
        await session.execute(
          'for (const [key, value] of Object.entries(arguments[0])) localStorage.setItem(key, value);',
          entries,
        );
      } finally {
        await session.quit();
      }
      return measure(join(BUILD_DIR, 'tarvik-pos'), [], env);
    },
    MiniBrowser: async () => {
      const { env } = freshProfile();
      return measure(MINIBROWSER, [`${server.url}/seed.html`], env);
    },
    'Chromium --app': async () => {
      const { dir, env } = freshProfile();
      const flags = CHROMIUM_ARGS.filter((flag) => flag !== '--headless');
      return measure(
        CHROMIUM_PATH,
        [...flags, `--user-data-dir=${dir}/chromium`, '--window-size=1280,800', `--app=${server.url}/seed.html`],
        env,
      );
    },
  };
  for (let round = 0; round < ROUNDS; round += 1) {
    for (const [name, run] of Object.entries(targets)) {
      const result = await run();
      results[name].push(result.mb);
      processes[name] = result.processes;
    }
  }
} finally {
  await server.stop();
  rmSync(scratch, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
}

const mb = (value) => `${value.toFixed(0).padStart(5)} MB`;
console.log(
  `Memory (PSS of the process tree), register signed in, ${SETTLE_MS / 1000} s after start; ` +
    `${ROUNDS} alternating rounds`,
);
for (const [name, list] of Object.entries(results)) {
  console.log(
    `  ${name.padEnd(16)} median ${mb(median(list))}  range ${mb(Math.min(...list))} to ` +
      `${mb(Math.max(...list))}  (${processes[name]} processes)`,
  );
}
const shell = median(results.shell);
console.log(`  ratio shell/Chromium --app  ${(shell / median(results['Chromium --app'])).toFixed(2)}`);
console.log(`  ratio shell/MiniBrowser     ${(shell / median(results.MiniBrowser)).toFixed(2)}`);
