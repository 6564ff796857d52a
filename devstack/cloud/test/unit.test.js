'use strict';
// The metadata store on disk and the service without test mode; neither needs the running stack.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Store, hashToken } = require('../src/store');
const { buildApp } = require('../src/app');

test('sessions are kept on disk only as SHA-256 hashes, and the file is replaced atomically', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vellumix-store-'));
  const file = path.join(dir, 'cloud-metadata.json');
  const store = new Store({ file });
  const user = store.upsertUser({ firebaseUid: 'uid-1', email: 'a@b.de', displayName: null });
  const token = store.createSession(user.userId, { deviceId: 'dev-1' }, 60);
  store.flush();

  const onDisk = fs.readFileSync(file, 'utf8');
  assert.ok(!onDisk.includes(token));
  assert.ok(onDisk.includes(hashToken(token)));
  assert.deepEqual(fs.readdirSync(dir), ['cloud-metadata.json']);

  const reloaded = new Store({ file });
  assert.equal(reloaded.session(token).userId, user.userId);
  assert.equal(reloaded.session(token).deviceId, 'dev-1');
  assert.equal(reloaded.session(token + 'x'), null);
  fs.rmSync(dir, { recursive: true });
});

test('changes close together are written once, after a short delay', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vellumix-store-'));
  const file = path.join(dir, 'cloud-metadata.json');
  const store = new Store({ file, saveDelayMs: 20 });
  const user = store.upsertUser({ firebaseUid: 'uid-1', email: 'a@b.de', displayName: null });
  store.createSession(user.userId, {}, 60);
  assert.equal(fs.existsSync(file), false);
  await new Promise((resolve) => setTimeout(resolve, 100));
  const reloaded = new Store({ file });
  assert.equal(Object.keys(reloaded.data.users).length, 1);
  assert.equal(Object.keys(reloaded.data.sessions).length, 1);
  fs.rmSync(dir, { recursive: true });
});

test('an expired session is gone, and revocation needs the owning user', () => {
  const store = new Store();
  const expired = store.createSession('usr_a', {}, -1);
  assert.equal(store.session(expired), null);
  const live = store.createSession('usr_a', {}, 60);
  assert.equal(store.revokeSession(live, 'usr_b'), false);
  assert.ok(store.session(live));
  assert.equal(store.revokeSession(live, 'usr_a'), true);
  assert.equal(store.session(live), null);
});

test('without test mode there are no admin routes and no request log', async () => {
  const app = buildApp({ store: new Store(), blobs: {}, identity: {}, baseUrl: 'http://127.0.0.1:1' });
  for (const [method, url] of [['POST', '/__admin/reset'], ['GET', '/__admin/requests'], ['PUT', '/__admin/release'], ['POST', '/__admin/faults']]) {
    const response = await app.inject({ method, url, payload: method === 'GET' ? undefined : {} });
    assert.equal(response.statusCode, 404, `${method} ${url}`);
  }
  const release = await app.inject({ method: 'GET', url: '/api/releases/latest' });
  assert.equal(release.json().latest.version, '1.0.0');
  await app.close();
});

test('issued blob URLs name the public blob base, the service\'s own forwarding names Azurite', () => {
  const { Blobs } = require('../src/blobs');
  const account = { accountName: 'devstoreaccount1', accountKey: Buffer.from('schluessel').toString('base64'), container: 'c' };
  const direct = new Blobs({ blobUrl: 'http://127.0.0.1:10000/devstoreaccount1', ...account });
  const behindLink = new Blobs({ blobUrl: 'http://127.0.0.1:10000/devstoreaccount1', publicBlobUrl: 'http://127.0.0.1:20002/devstoreaccount1/', ...account });
  for (const url of [direct.uploadUrl('a/b c.txt', 60), direct.downloadUrl('a/b c.txt', 60), direct.directUploadUrl('a/b c.txt', 60), behindLink.directUploadUrl('a/b c.txt', 60)]) {
    assert.ok(url.startsWith('http://127.0.0.1:10000/devstoreaccount1/c/a/b%20c.txt?'), url);
  }
  for (const url of [behindLink.uploadUrl('a/b c.txt', 60), behindLink.downloadUrl('a/b c.txt', 60)]) {
    assert.ok(url.startsWith('http://127.0.0.1:20002/devstoreaccount1/c/a/b%20c.txt?'), url);
  }
  // The rights stay those of each kind of URL.
  const query = (url) => new URL(url).searchParams.get('sp');
  assert.equal(query(behindLink.uploadUrl('x', 60)), 'cw');
  assert.equal(query(behindLink.downloadUrl('x', 60)), 'r');
});
