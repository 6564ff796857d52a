'use strict';
// Runs the service tests against a stack: the one named by VELLUMIX_DEVSTACK_ENV (CTest starts it as a
// fixture), or else a private one started here in test mode and stopped afterwards.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const devstack = path.resolve(__dirname, '../..');
const testDir = __dirname;
const files = fs.readdirSync(testDir).filter((f) => f.endsWith('.test.js')).map((f) => path.join(testDir, f));

function runTests(envFile) {
  const result = spawnSync(process.execPath, ['--test', '--test-concurrency=1', ...files], {
    stdio: 'inherit',
    env: { ...process.env, VELLUMIX_DEVSTACK_ENV: envFile },
  });
  return result.status ?? 1;
}

const given = process.env.VELLUMIX_DEVSTACK_ENV;
if (given && fs.existsSync(given)) process.exit(runTests(given));

const stateDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vellumix-devstack-test-'));
const envFile = path.join(stateDir, 'devstack.env');
const started = spawnSync(path.join(devstack, 'start'), ['--daemon', '--test-mode', '--state-dir', stateDir, '--env-file', envFile], { stdio: 'inherit' });
let status = started.status ?? 1;
if (status === 0) status = runTests(envFile);
spawnSync(path.join(devstack, 'stop'), ['--state-dir', stateDir], { stdio: 'inherit' });
fs.rmSync(stateDir, { recursive: true, force: true });
process.exit(status);
