'use strict';
// The endpoints as the desktop client meets them: answer shapes, the whole upload/download round
// trip, usage, e-mails, the release document and the request log.

const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./helpers');

test.beforeEach(async () => {
  await h.admin('POST', '/reset');
});

test('session exchange answers ok, token, userId and the account', async () => {
  const user = await h.signUp('Ada@Example.com');
  await h.http('POST', `${h.emulator}/identitytoolkit.googleapis.com/v1/accounts:update?key=demo-key`, {
    body: { idToken: user.idToken, displayName: 'Ada Lovelace' },
  });
  const response = await h.api('POST', '/api/auth/firebase-session', { body: h.exchangeBody(user.idToken) });
  assert.equal(response.status, 200);
  assert.deepEqual(Object.keys(response.json), ['ok', 'token', 'userId', 'account']);
  assert.equal(response.json.ok, true);
  assert.match(response.json.token, /^vxs_[A-Za-z0-9_-]{43}$/);
  assert.match(response.json.userId, /^usr_/);
  assert.notEqual(response.json.userId, user.uid);
  assert.deepEqual(response.json.account, { uid: user.uid, email: 'ada@example.com', displayName: 'Ada Lovelace' });

  // The same Firebase user keeps the same service user id across sessions.
  const again = await h.api('POST', '/api/auth/firebase-session', { body: h.exchangeBody(user.idToken) });
  assert.equal(again.json.userId, response.json.userId);
  assert.notEqual(again.json.token, response.json.token);
});

test('upload, list, download: the round trip of the desktop client', async () => {
  const user = await h.account();
  const content = Buffer.from('Hallo Welt! äöü\n');

  const prepared = await h.uploadUrl(user, 'Dokumente/hallo.txt', content.length);
  assert.equal(prepared.status, 200);
  assert.equal(prepared.json.ok, true);
  assert.match(prepared.json.fileId, /^fil_/);
  assert.equal(prepared.json.blobPath, `${user.userId}/${prepared.json.fileId}`);
  const uploadUrl = new URL(prepared.json.uploadUrl);
  assert.equal(uploadUrl.origin, new URL(h.env.AZURITE_BLOB_URL).origin);
  assert.equal(uploadUrl.searchParams.get('sp'), 'cw');

  // Nothing is listed before the upload completes.
  assert.deepEqual((await h.api('GET', '/api/cloud/files', { token: user.token })).json.files, []);

  assert.equal((await h.putBlob(prepared.json.uploadUrl, content)).status, 201);
  const complete = await h.api('POST', '/api/cloud/upload-complete', { token: user.token, body: { fileId: prepared.json.fileId } });
  assert.equal(complete.status, 200);
  assert.equal(complete.json.ok, true);

  const listing = await h.api('GET', '/api/cloud/files', { token: user.token, headers: { 'cache-control': 'no-cache' } });
  assert.equal(listing.status, 200);
  assert.equal(listing.json.files.length, 1);
  const [file] = listing.json.files;
  assert.deepEqual(Object.keys(file), ['id', 'relativePath', 'sizeBytes', 'mimeType', 'updatedAt']);
  assert.equal(file.id, prepared.json.fileId);
  assert.equal(file.relativePath, 'Dokumente/hallo.txt');
  assert.equal(file.sizeBytes, content.length);
  assert.equal(file.mimeType, 'text/plain');
  assert.match(file.updatedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);

  const download = await h.downloadUrl(user, file.id);
  assert.equal(download.status, 200);
  assert.equal(download.json.ok, true);
  assert.equal(new URL(download.json.downloadUrl).searchParams.get('sp'), 'r');
  const bytes = await h.http('GET', download.json.downloadUrl);
  assert.equal(bytes.status, 200);
  assert.deepEqual(bytes.bytes, content);
});

test('the size comes from the stored blob, and a re-upload keeps the id', async () => {
  const user = await h.account();
  const fileId = await h.upload(user, 'a.txt', 'eins', { sizeBytes: 999 });
  let [file] = (await h.api('GET', '/api/cloud/files', { token: user.token })).json.files;
  assert.equal(file.sizeBytes, 4);

  const again = await h.upload(user, 'a.txt', 'zweimal', { fileId: ` ${fileId} ` });
  assert.equal(again, fileId);
  // Without an id the same path is overwritten rather than listed twice.
  assert.equal(await h.upload(user, 'a.txt', 'drei'), fileId);
  const files = (await h.api('GET', '/api/cloud/files', { token: user.token })).json.files;
  assert.equal(files.length, 1);
  [file] = files;
  assert.equal(file.sizeBytes, 4);
});

test('completing before the bytes arrived is refused and lists nothing', async () => {
  const user = await h.account();
  const prepared = await h.uploadUrl(user, 'leer.txt', 3);
  const complete = await h.api('POST', '/api/cloud/upload-complete', { token: user.token, body: { fileId: prepared.json.fileId } });
  assert.equal(complete.status, 409);
  assert.equal(complete.json.ok, false);
  assert.ok(complete.json.message);
  assert.deepEqual((await h.api('GET', '/api/cloud/files', { token: user.token })).json.files, []);
});

test('usage counts the user\'s files against the quota', async () => {
  const user = await h.account();
  const fresh = await h.api('GET', '/api/purchases/status', { token: user.token });
  assert.deepEqual(fresh.json.usage, { usedBytes: 0, storageBytes: 2147483648, fileCount: 0, storagePercent: 0, warningLevel: 'none' });

  await h.upload(user, 'x.bin', '0123456789');
  await h.admin('POST', '/quota', { email: user.email, storageBytes: 100, extraUsedBytes: 80 });
  const usage = (await h.api('GET', '/api/purchases/status', { token: user.token })).json.usage;
  assert.deepEqual(usage, { usedBytes: 90, storageBytes: 100, fileCount: 1, storagePercent: 90, warningLevel: 'warning' });

  const tooBig = await h.uploadUrl(user, 'gross.bin', 11);
  assert.equal(tooBig.status, 413);
  assert.ok(tooBig.json.message);
  // Replacing a file only needs room for the difference.
  assert.equal((await h.uploadUrl(user, 'x.bin', 20)).status, 200);
});

test('recorded files list, count and are replaced like uploaded ones', async () => {
  const user = await h.account();
  const recorded = await h.admin('POST', '/files', {
    email: user.email,
    files: [{ relativePath: 'b/zwei.txt', sizeBytes: 20 }, { relativePath: 'a/eins.txt', sizeBytes: 10, mimeType: 'text/plain' }],
  });
  assert.equal(recorded.recorded, 2);
  const listed = (await h.api('GET', '/api/cloud/files', { token: user.token })).json.files;
  assert.deepEqual(listed.map((f) => [f.relativePath, f.sizeBytes, f.mimeType]),
    [['a/eins.txt', 10, 'text/plain'], ['b/zwei.txt', 20, 'application/octet-stream']]);

  // The same path again, then an upload to it: still one file each, with the same id, and the usage follows.
  await h.admin('POST', '/files', { email: user.email, files: [{ relativePath: 'a/eins.txt', sizeBytes: 15 }] });
  await h.upload(user, 'b/zwei.txt', '0123456789');
  const again = (await h.api('GET', '/api/cloud/files', { token: user.token })).json.files;
  assert.deepEqual(again.map((f) => [f.id, f.relativePath, f.sizeBytes]),
    [[listed[0].id, 'a/eins.txt', 15], [listed[1].id, 'b/zwei.txt', 10]]);
  const usage = (await h.api('GET', '/api/purchases/status', { token: user.token })).json.usage;
  assert.equal(usage.usedBytes, 25);
  assert.equal(usage.fileCount, 2);

  await assert.rejects(h.admin('POST', '/files', { email: 'niemand@example.com', files: [] }), /400/);
});

test('request validation answers with a status and a message', async () => {
  const user = await h.account();
  const cases = [
    ['exchange without idToken', 'POST', '/api/auth/firebase-session', { body: { deviceId: 'd' } }, 400],
    ['exchange with a body that is no JSON', 'POST', '/api/auth/firebase-session', { raw: '{nope', headers: { 'content-type': 'application/json' } }, 400],
    ['exchange with a JSON array', 'POST', '/api/auth/firebase-session', { body: [] }, 400],
    ['upload-url as form data', 'POST', '/api/cloud/upload-url', { token: user.token, raw: 'a=b', headers: { 'content-type': 'application/x-www-form-urlencoded' } }, 415],
    ['upload-url without a path', 'POST', '/api/cloud/upload-url', { token: user.token, body: { fileName: 'x', sizeBytes: 1 } }, 400],
    ['upload-url with a negative size', 'POST', '/api/cloud/upload-url', { token: user.token, body: { relativePath: 'x', sizeBytes: -1 } }, 400],
    ['download-url without an id', 'POST', '/api/cloud/download-url', { token: user.token, body: { fileId: '  ' } }, 400],
    ['download-url of an unknown id', 'POST', '/api/cloud/download-url', { token: user.token, body: { fileId: 'fil_nope' } }, 404],
    ['reset mail to no address', 'POST', '/api/auth/email/password-reset', { body: { email: 'kein-at' } }, 400],
    ['an unknown path', 'GET', '/api/nope', {}, 404],
  ];
  for (const [name, method, path, options, status] of cases) {
    const response = await h.api(method, path, options);
    assert.equal(response.status, status, name);
    assert.equal(response.json?.ok, false, name);
    assert.equal(typeof response.json.message, 'string', name);
  }
});

test('e-mails land in the outbox; the reset answers alike for unknown addresses', async () => {
  const user = await h.signUp('mia@example.com');
  const known = await h.api('POST', '/api/auth/email/password-reset', { body: { email: 'mia@example.com' } });
  const unknown = await h.api('POST', '/api/auth/email/password-reset', { body: { email: 'niemand@example.com' } });
  assert.equal(known.status, 200);
  assert.equal(unknown.status, known.status);
  assert.equal(unknown.text, known.text);
  assert.deepEqual(known.json, { ok: true });

  const verification = await h.api('POST', '/api/auth/email/verification', { body: { idToken: user.idToken } });
  assert.deepEqual(verification.json, { ok: true });
  const refused = await h.api('POST', '/api/auth/email/verification', { body: { idToken: 'kein.token.da' } });
  assert.equal(refused.status, 401);

  const { mails } = await h.admin('GET', '/outbox');
  assert.deepEqual(mails.map((m) => [m.kind, m.to]), [['password-reset', 'mia@example.com'], ['email-verification', 'mia@example.com']]);
  for (const mail of mails) assert.match(mail.link, /oobCode=/);
});

test('the release document: installed version by default, replaceable by tests', async () => {
  const query = '?platform=windows&currentVersion=1.0.0&buildNumber=1&channel=stable';
  const fresh = await h.api('GET', `/api/releases/latest${query}`);
  assert.equal(fresh.status, 200);
  assert.equal(fresh.json.ok, true);
  assert.equal(fresh.json.latest.version, '1.0.0');
  assert.equal(fresh.json.latest.buildNumber, 1);
  assert.equal(fresh.json.latest.mandatory, false);
  assert.equal(fresh.json.latest.downloadUrl, `${h.base}/download`);
  assert.equal((await h.http('GET', fresh.json.latest.downloadUrl)).status, 200);

  const document = { ok: true, latest: { version: '1.2.0', buildNumber: 7, notes: ['Schneller', '  ', 3], mandatory: true } };
  await h.admin('PUT', '/release', document);
  assert.deepEqual((await h.api('GET', '/api/releases/latest')).json, document);
  await h.admin('PUT', '/release', []);
  assert.deepEqual((await h.api('GET', '/api/releases/latest')).json, []);
});

test('each platform is offered its own release, and an unknown one none', async () => {
  const linux = await h.api('GET', '/api/releases/latest?platform=linux&currentVersion=1.0.0');
  assert.equal(linux.json.latest.platform, 'linux');
  assert.match(linux.json.latest.fileName, /\.deb$/);
  const windows = await h.api('GET', '/api/releases/latest?platform=windows');
  assert.match(windows.json.latest.fileName, /\.exe$/);
  const unknown = await h.api('GET', '/api/releases/latest?platform=amiga');
  assert.equal(unknown.status, 404);
  assert.equal(unknown.json.ok, false);

  const linuxOnly = { ok: true, latest: { platform: 'linux', version: '1.1.0' } };
  await h.admin('PUT', '/release?platform=linux', linuxOnly);
  assert.deepEqual((await h.api('GET', '/api/releases/latest?platform=linux')).json, linuxOnly);
  assert.equal((await h.api('GET', '/api/releases/latest?platform=windows')).json.latest.version, '1.0.0');
});

test('the request log keeps exactly what the client sent', async () => {
  await h.admin('DELETE', '/requests');
  const raw = '{"email":"  Ünïcode@Example.com ","x":1}';
  await h.api('POST', '/api/auth/email/password-reset', { raw, headers: { 'Content-Type': 'application/json', 'X-Probe': 'eins' } });
  await h.api('GET', '/api/releases/latest?platform=windows&channel=stable', { headers: { 'Cache-Control': 'no-cache' } });
  await h.api('POST', '/api/auth/firebase-session', { raw: '{kaputt', headers: { 'Content-Type': 'application/json' } });

  const { requests } = await h.admin('GET', '/requests');
  assert.deepEqual(requests.map((r) => [r.method, r.path, r.status]), [
    ['POST', '/api/auth/email/password-reset', 200],
    ['GET', '/api/releases/latest', 200],
    ['POST', '/api/auth/firebase-session', 400],
  ]);
  const [post, get, broken] = requests;
  assert.equal(broken.body, '{kaputt');
  assert.equal(post.body, raw);
  assert.equal(Buffer.from(post.bodyBase64, 'base64').toString('utf8'), raw);
  assert.equal(post.headers['content-type'], 'application/json');
  assert.ok(post.rawHeaders.some(([name, value]) => name === 'X-Probe' && value === 'eins'));
  assert.deepEqual(get.query, { platform: 'windows', channel: 'stable' });
  assert.equal(get.headers['cache-control'], 'no-cache');

  const filtered = await h.admin('GET', '/requests?path=/api/releases/latest');
  assert.equal(filtered.requests.length, 1);
  assert.equal((await h.admin('GET', '/requests?method=post')).requests.length, 2);
  await h.admin('DELETE', '/requests');
  assert.deepEqual((await h.admin('GET', '/requests')).requests, []);
});
