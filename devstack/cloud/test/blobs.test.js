'use strict';
// The issued blob URLs: what each one permits and that it stops working when it expires.

const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./helpers');

test.beforeEach(async () => {
  await h.admin('POST', '/reset');
});

test('an upload URL only writes and a download URL only reads', async () => {
  const user = await h.account();
  const fileId = await h.upload(user, 'a.txt', 'inhalt');
  const prepared = await h.uploadUrl(user, 'a.txt', 6);
  assert.equal((await h.http('GET', prepared.json.uploadUrl)).status, 403);

  const download = await h.downloadUrl(user, fileId);
  const overwrite = await h.putBlob(download.json.downloadUrl, Buffer.from('böse'));
  assert.equal(overwrite.status, 403);
  assert.equal((await h.http('GET', download.json.downloadUrl)).text, 'inhalt');
});

test('a PUT without the block blob header is refused by the blob store', async () => {
  const user = await h.account();
  const prepared = await h.uploadUrl(user, 'a.txt', 1);
  assert.equal((await h.putBlob(prepared.json.uploadUrl, Buffer.from('x'), { 'content-type': 'text/plain' })).status, 400);
});

test('expired upload and download URLs are refused with 403', async () => {
  const user = await h.account();
  const fileId = await h.upload(user, 'a.txt', 'inhalt');
  await h.admin('POST', '/config', { sasTtlSeconds: -60 });

  const prepared = await h.uploadUrl(user, 'b.txt', 1);
  assert.ok(Date.parse(prepared.json.expiresAt) < Date.now());
  const put = await h.putBlob(prepared.json.uploadUrl, Buffer.from('x'));
  assert.equal(put.status, 403);
  assert.match(put.text, /AuthorizationFailure|AuthenticationFailed/);

  const download = await h.downloadUrl(user, fileId);
  assert.equal((await h.http('GET', download.json.downloadUrl)).status, 403);
});
