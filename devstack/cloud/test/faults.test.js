'use strict';
// Injected faults: each kind, on API endpoints and on the blob transfers.

const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const h = require('./helpers');

// A GET through node:http that reports what arrived even when the connection breaks off.
function rawGet(url) {
  return new Promise((resolve, reject) => {
    const request = http.get(url, { agent: false }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('close', () => resolve({
        status: response.statusCode,
        contentLength: Number(response.headers['content-length']),
        body: Buffer.concat(chunks),
        complete: response.complete,
      }));
    });
    request.on('error', reject);
  });
}

test.beforeEach(async () => {
  await h.admin('POST', '/reset');
});

test('a status fault answers with the given status and body, for the given number of requests', async () => {
  const user = await h.account();
  const { fault } = await h.admin('POST', '/faults', { endpoint: '/api/cloud/files', status: 503, body: { message: 'Wartung' }, times: 1 });
  assert.match(fault.id, /^flt_/);
  const faulted = await h.api('GET', '/api/cloud/files', { token: user.token });
  assert.equal(faulted.status, 503);
  assert.deepEqual(faulted.json, { message: 'Wartung' });
  assert.equal((await h.api('GET', '/api/cloud/files', { token: user.token })).status, 200);

  await h.admin('POST', '/faults', { endpoint: '/api/releases/latest', status: 500, body: '<html>kaputt</html>', contentType: 'text/html' });
  for (let i = 0; i < 2; i += 1) {
    const html = await h.api('GET', '/api/releases/latest?platform=windows');
    assert.equal(html.status, 500);
    assert.equal(html.text, '<html>kaputt</html>');
    assert.match(html.headers.get('content-type'), /^text\/html/);
  }
  await h.admin('DELETE', '/faults');
  assert.equal((await h.api('GET', '/api/releases/latest')).status, 200);
});

test('a fault can be limited to one method and still applies without a session', async () => {
  await h.admin('POST', '/faults', { endpoint: '/api/auth/email/password-reset', method: 'GET', status: 500 });
  assert.equal((await h.api('POST', '/api/auth/email/password-reset', { body: { email: 'a@b.de' } })).status, 200);
  await h.admin('POST', '/faults', { endpoint: '/api/cloud/files', status: 502 });
  assert.equal((await h.api('GET', '/api/cloud/files')).status, 502);
});

test('a delay holds the answer back and then answers normally', async () => {
  const user = await h.account();
  await h.admin('POST', '/faults', { endpoint: '/api/purchases/status', delayMs: 400, times: 1 });
  const began = Date.now();
  const response = await h.api('GET', '/api/purchases/status', { token: user.token });
  assert.ok(Date.now() - began >= 400);
  assert.equal(response.status, 200);
  assert.equal(response.json.usage.fileCount, 0);
});

test('closeMidBody announces the whole body and drops the connection half-way', async () => {
  await h.admin('POST', '/faults', { endpoint: '/api/releases/latest', closeMidBody: true });
  const response = await rawGet(`${h.base}/api/releases/latest`);
  assert.equal(response.status, 200);
  assert.equal(response.complete, false);
  assert.ok(response.contentLength > 0);
  assert.equal(response.body.length, Math.floor(response.contentLength / 2));

  await h.admin('POST', '/faults', { endpoint: '/api/releases/latest', status: 500, closeMidBody: true, body: { message: 'x'.repeat(100) } });
  await assert.rejects(h.api('GET', '/api/releases/latest'));
});

test('download faults: the URL leads through the service, which cuts, fails or delays the bytes', async () => {
  const user = await h.account();
  const content = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ';
  const fileId = await h.upload(user, 'abc.txt', content);
  const cases = [
    [{ truncateAfterBytes: 5 }, { status: 200, body: 'ABCDE', complete: false, contentLength: 26 }],
    [{ truncateAfterBytes: 5, truncateMode: 'clean' }, { status: 200, body: 'ABCDE', complete: true, contentLength: 5 }],
    [{ closeMidBody: true }, { status: 200, body: 'ABCDEFGHIJKLM', complete: false, contentLength: 26 }],
    [{ status: 404, body: '' }, { status: 404, body: '', complete: true, contentLength: 0 }],
    [{ delayMs: 50 }, { status: 200, body: content, complete: true, contentLength: 26 }],
  ];
  for (const [fault, expected] of cases) {
    await h.admin('POST', '/faults', { endpoint: 'blob:download', times: 1, ...fault });
    const download = await h.downloadUrl(user, fileId);
    assert.ok(download.json.downloadUrl.startsWith(`${h.base}/__admin/blob/download/`), JSON.stringify(fault));
    const response = await rawGet(download.json.downloadUrl);
    assert.deepEqual({ ...response, body: response.body.toString() }, expected, JSON.stringify(fault));
  }
  // With no fault waiting, URLs point straight at the blob store again.
  const direct = await h.downloadUrl(user, fileId);
  assert.ok(direct.json.downloadUrl.startsWith(h.env.AZURITE_BLOB_URL));
});

test('upload faults: a refused PUT stores nothing, a delayed one still arrives', async () => {
  const user = await h.account();
  await h.admin('POST', '/faults', { endpoint: 'blob:upload', status: 403, body: '', times: 1 });
  const refused = await h.uploadUrl(user, 'a.txt', 3);
  assert.ok(refused.json.uploadUrl.startsWith(`${h.base}/__admin/blob/upload/`));
  assert.equal((await h.putBlob(refused.json.uploadUrl, Buffer.from('abc'))).status, 403);
  const complete = await h.api('POST', '/api/cloud/upload-complete', { token: user.token, body: { fileId: refused.json.fileId } });
  assert.equal(complete.status, 409);

  await h.admin('POST', '/faults', { endpoint: 'blob:upload', delayMs: 50, times: 1 });
  const fileId = await h.upload(user, 'a.txt', 'abc');
  const download = await h.downloadUrl(user, fileId);
  assert.equal((await h.http('GET', download.json.downloadUrl)).text, 'abc');

  // The proxy passes the blob store's own refusal through.
  await h.admin('POST', '/faults', { endpoint: 'blob:upload', delayMs: 0, times: 1 });
  const proxied = await h.uploadUrl(user, 'b.txt', 1);
  assert.equal((await h.putBlob(proxied.json.uploadUrl, Buffer.from('x'), { 'content-type': 'text/plain' })).status, 400);
});

test('the upload proxy passes Put Block and Put Block List on', async () => {
  const user = await h.account();
  await h.admin('POST', '/faults', { endpoint: 'blob:upload', delayMs: 0, times: 3 });
  const prepared = await h.uploadUrl(user, 'blocks.bin', 11);
  const url = prepared.json.uploadUrl;
  assert.ok(url.startsWith(`${h.base}/__admin/blob/upload/`));
  const ids = ['0badcafe-000000', '0badcafe-000001'].map((id) => Buffer.from(id).toString('base64'));
  for (const [i, part] of ['Hallo ', 'Welt!'].entries()) {
    const put = await h.putBlob(`${url}?comp=block&blockid=${encodeURIComponent(ids[i])}`, Buffer.from(part), { 'content-type': 'application/octet-stream' });
    assert.equal(put.status, 201);
  }
  const list = `<?xml version="1.0" encoding="utf-8"?><BlockList>${ids.map((id) => `<Latest>${id}</Latest>`).join('')}</BlockList>`;
  const committed = await h.putBlob(`${url}?comp=blocklist`, Buffer.from(list), {
    'content-type': 'application/xml',
    'x-ms-blob-content-type': 'text/plain',
  });
  assert.equal(committed.status, 201);
  const complete = await h.api('POST', '/api/cloud/upload-complete', { token: user.token, body: { fileId: prepared.json.fileId } });
  assert.equal(complete.json.file.sizeBytes, 11);
  const download = await h.downloadUrl(user, prepared.json.fileId);
  assert.equal((await h.http('GET', download.json.downloadUrl)).text, 'Hallo Welt!');
});

test('malformed faults are refused', async () => {
  for (const fault of [{}, { endpoint: 'files', status: 500 }, { endpoint: '/api/cloud/files' }, { endpoint: '/x', status: 99 }, { endpoint: '/x', delayMs: -1 }]) {
    const response = await h.http('POST', `${h.adminBase}/faults`, { body: fault });
    assert.equal(response.status, 400, JSON.stringify(fault));
  }
});
