'use strict';
// Who may do what: sessions, their expiry and revocation, and files of other users.

const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./helpers');

const AUTHORISED = [
  ['GET', '/api/cloud/files', undefined],
  ['POST', '/api/cloud/upload-url', { relativePath: 'a.txt', sizeBytes: 1 }],
  ['POST', '/api/cloud/upload-complete', { fileId: 'fil_x' }],
  ['POST', '/api/cloud/download-url', { fileId: 'fil_x' }],
  ['GET', '/api/purchases/status', undefined],
];

async function assertRefused(token, headers = {}) {
  for (const [method, path, body] of AUTHORISED) {
    const response = await h.api(method, path, { token, body, headers });
    assert.equal(response.status, 401, `${method} ${path}`);
    assert.equal(response.json.ok, false);
    assert.ok(response.json.message.trim().length > 0, `${method} ${path} has a message`);
  }
}

test.beforeEach(async () => {
  await h.admin('POST', '/reset');
});

test('every authorised endpoint refuses a missing, malformed or unknown session with 401', async () => {
  await assertRefused(undefined);
  await assertRefused(undefined, { authorization: 'Basic dXNlcjpwdw==' });
  await assertRefused('vxs_unknown');
});

test('an expired session is refused', async () => {
  await h.admin('POST', '/config', { sessionTtlSeconds: -1 });
  const born = await h.account();
  await assertRefused(born.token);

  await h.admin('POST', '/config', { sessionTtlSeconds: 3600 });
  const user = await h.account();
  assert.equal((await h.api('GET', '/api/cloud/files', { token: user.token })).status, 200);
  assert.deepEqual(await h.admin('POST', '/sessions/expire', { uid: user.uid }), { ok: true, expired: 1 });
  await assertRefused(user.token);
});

test('the exchange revokes the previous session of the same user only', async () => {
  const ada = await h.account();
  const bob = await h.account();

  // Bob cannot sign Ada out by sending her token as his previous one.
  const bobAgain = await h.api('POST', '/api/auth/firebase-session', { body: h.exchangeBody(bob.idToken, ada.token) });
  assert.equal(bobAgain.status, 200);
  assert.equal((await h.api('GET', '/api/cloud/files', { token: ada.token })).status, 200);

  const renewed = await h.api('POST', '/api/auth/firebase-session', { body: h.exchangeBody(ada.idToken, ada.token) });
  assert.equal(renewed.status, 200);
  await assertRefused(ada.token);
  assert.equal((await h.api('GET', '/api/cloud/files', { token: renewed.json.token })).status, 200);
});

test('the exchange refuses ID tokens the Auth emulator did not issue or no longer honours', async () => {
  const user = await h.signUp();
  const forged = Buffer.from(JSON.stringify({ alg: 'none', typ: 'JWT' })).toString('base64url') + '.' +
    Buffer.from(JSON.stringify({ sub: user.uid, aud: 'another-project', iss: 'https://securetoken.google.com/another-project' })).toString('base64url') + '.';
  for (const idToken of ['garbage', forged]) {
    const response = await h.api('POST', '/api/auth/firebase-session', { body: h.exchangeBody(idToken) });
    assert.equal(response.status, 401, idToken);
    assert.equal(response.json.ok, false);
    assert.ok(response.json.message);
  }

  await h.http('POST', `${h.emulator}/identitytoolkit.googleapis.com/v1/accounts:update?key=demo-key`, {
    body: { localId: user.uid, disableUser: true },
    headers: { authorization: 'Bearer owner' },
  });
  const disabled = await h.api('POST', '/api/auth/firebase-session', { body: h.exchangeBody(user.idToken) });
  assert.equal(disabled.status, 403);
  assert.ok(disabled.json.message);
});

test('another user\'s files are neither listed, completed nor handed out', async () => {
  const ada = await h.account();
  const bob = await h.account();
  const adaFile = await h.upload(ada, 'privat/tagebuch.txt', 'geheim');

  assert.deepEqual((await h.api('GET', '/api/cloud/files', { token: bob.token })).json.files, []);
  for (const path of ['/api/cloud/download-url', '/api/cloud/upload-complete']) {
    const response = await h.api('POST', path, { token: bob.token, body: { fileId: adaFile } });
    assert.equal(response.status, 403, path);
    assert.equal(response.json.ok, false);
    assert.ok(response.json.message);
  }

  // Naming Ada's id on an upload gives Bob a file of his own and leaves Ada's untouched.
  const bobFile = await h.upload(bob, 'privat/tagebuch.txt', 'überschrieben?', { fileId: adaFile });
  assert.notEqual(bobFile, adaFile);
  const download = await h.downloadUrl(ada, adaFile);
  assert.equal((await h.http('GET', download.json.downloadUrl)).text, 'geheim');
  assert.equal((await h.api('GET', '/api/cloud/files', { token: ada.token })).json.files.length, 1);
});
