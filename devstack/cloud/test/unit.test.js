'use strict';
// The metadata store on disk and the service without test mode; neither needs the running stack.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Store, hashToken } = require('../src/store');
const { buildApp } = require('../src/app');

function storeDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'vellumix-store-'));
}

function onDisk(dir) {
  return fs.readdirSync(dir).map((name) => fs.readFileSync(path.join(dir, name), 'utf8')).join('\n');
}

test('sessions are kept on disk only as SHA-256 hashes', () => {
  const dir = storeDir();
  const file = path.join(dir, 'cloud-metadata.json');
  const store = new Store({ file });
  const user = store.upsertUser({ firebaseUid: 'uid-1', email: 'a@b.de', displayName: null });
  const token = store.createSession(user.userId, { deviceId: 'dev-1' }, 60);
  store.commit();

  assert.ok(!onDisk(dir).includes(token));
  assert.ok(onDisk(dir).includes(hashToken(token)));

  const reloaded = new Store({ file });
  assert.equal(reloaded.session(token).userId, user.userId);
  assert.equal(reloaded.session(token).deviceId, 'dev-1');
  assert.equal(reloaded.session(token + 'x'), null);
  fs.rmSync(dir, { recursive: true });
});

test('a commit puts every change on the disk at once, and a write cut short is never read', () => {
  const dir = storeDir();
  const file = path.join(dir, 'cloud-metadata.json');
  const store = new Store({ file });
  const user = store.upsertUser({ firebaseUid: 'uid-1', email: 'a@b.de', displayName: null });
  const pending = { relativePath: 'a.txt', fileName: 'a.txt', mimeType: 'text/plain', declaredSizeBytes: 3 };
  const fileA = store.completeUpload(store.prepareUpload(user.userId, null, pending), 3);
  store.commit();
  // Killed right after the commit: nothing more is written on the way out.
  const logs = fs.readdirSync(dir).filter((name) => name.endsWith('.log'));
  assert.equal(logs.length, 1);
  fs.appendFileSync(path.join(dir, logs[0]), '{"table":"files","key":"fil_torn","val');

  const reloaded = new Store({ file });
  assert.deepEqual(reloaded.filesOf(user.userId).map((f) => f.id), [fileA.id]);
  assert.equal(reloaded.file('fil_torn'), null);
  fs.rmSync(dir, { recursive: true });
});

test('the log is folded into a new snapshot, and an older log is never replayed over it', () => {
  const dir = storeDir();
  const file = path.join(dir, 'cloud-metadata.json');
  const store = new Store({ file });
  const user = store.upsertUser({ firebaseUid: 'uid-1', email: 'a@b.de', displayName: null });
  store.commit();
  const oldLog = fs.readFileSync(store.logPath(), 'utf8');
  const firstLog = store.logPath();
  store.reset();
  store.commit();
  assert.deepEqual(fs.readdirSync(dir), ['cloud-metadata.json']);
  // A log left behind by a kill between the snapshot and its removal.
  fs.writeFileSync(firstLog, oldLog);
  const reloaded = new Store({ file });
  assert.equal(reloaded.user(user.userId), null);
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
