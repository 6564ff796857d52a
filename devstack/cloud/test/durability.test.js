'use strict';
// The service outside test mode, on a state folder of its own beside the running stack's Azurite and Auth
// emulator: killed with SIGKILL right after it confirmed uploads, it still lists every one of them.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { env, http, signUp, exchangeBody, putBlob } = require('./helpers');

const devstack = path.resolve(__dirname, '../..');

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function startService(stateDir, port) {
  const child = spawn(process.execPath, [path.join(devstack, 'cloud/src/main.js')], {
    stdio: 'ignore',
    env: {
      PATH: process.env.PATH,
      VELLUMIX_CLOUD_PORT: String(port),
      VELLUMIX_CLOUD_TEST_MODE: '0',
      VELLUMIX_CLOUD_STATE_DIR: stateDir,
      VELLUMIX_AZURITE_CONFIG: path.join(devstack, 'config/azurite.json'),
      AZURITE_BLOB_URL: env.AZURITE_BLOB_URL,
      FIREBASE_AUTH_EMULATOR_HOST: env.FIREBASE_AUTH_EMULATOR_HOST,
      VELLUMIX_FIREBASE_PROJECT: env.VELLUMIX_FIREBASE_PROJECT,
    },
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const deadline = Date.now() + 20000;
  for (;;) {
    try {
      if ((await http('GET', `http://127.0.0.1:${port}/healthz`)).status === 200) break;
    } catch {
      // not listening yet
    }
    if (child.exitCode !== null || Date.now() > deadline) throw new Error('the service did not start');
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return {
    async kill() {
      child.kill('SIGKILL');
      await exited;
    },
  };
}

test('every upload the service confirmed is listed after it was killed right after the answer', async () => {
  const stateDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vellumix-durable-'));
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const call = (method, route, token, body) =>
    http(method, base + route, { body, headers: token ? { authorization: `Bearer ${token}` } : {} });

  let service = await startService(stateDir, port);
  try {
    const user = await signUp();
    const session = await call('POST', '/api/auth/firebase-session', null, exchangeBody(user.idToken));
    assert.equal(session.status, 200, session.text);
    const token = session.json.token;
    const confirmed = [];
    for (let round = 0; round < 3; round += 1) {
      for (let i = 0; i < 3; i += 1) {
        const relativePath = `runde-${round}/datei-${i}.txt`;
        const bytes = Buffer.from(`Inhalt ${round}.${i}\n`);
        const prepared = await call('POST', '/api/cloud/upload-url', token, {
          fileName: path.basename(relativePath), relativePath, mimeType: 'text/plain', sizeBytes: bytes.length,
        });
        assert.equal(prepared.status, 200, prepared.text);
        assert.equal((await putBlob(prepared.json.uploadUrl, bytes)).status, 201);
        const complete = await call('POST', '/api/cloud/upload-complete', token, { fileId: prepared.json.fileId });
        assert.equal(complete.status, 200, complete.text);
        confirmed.push(relativePath);
      }
      await service.kill();
      service = await startService(stateDir, port);
      const listed = await call('GET', '/api/cloud/files', token);
      assert.equal(listed.status, 200, `the session survives too: ${listed.text}`);
      assert.deepEqual(listed.json.files.map((f) => f.relativePath).sort(), [...confirmed].sort());
    }
  } finally {
    await service.kill();
    fs.rmSync(stateDir, { recursive: true, force: true });
  }
});
