'use strict';
// Shared plumbing of the service tests: the running stack's addresses, plain HTTP helpers, and
// accounts made at the Auth emulator the way the desktop client makes them.

const fs = require('node:fs');
const crypto = require('node:crypto');

function readEnv() {
  const file = process.env.VELLUMIX_DEVSTACK_ENV;
  if (!file || !fs.existsSync(file)) {
    throw new Error('VELLUMIX_DEVSTACK_ENV must name the env file of a stack started with --test-mode (npm test does that)');
  }
  const env = {};
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    const match = /^([A-Z0-9_]+)=(.*)$/.exec(line);
    if (match) env[match[1]] = match[2];
  }
  if (!env.VELLUMIX_DEVSTACK_ADMIN_URL) throw new Error('the stack was not started with --test-mode');
  return env;
}

const env = readEnv();
const base = env.VELLUMIX_SERVICE_BASE_URL;
const adminBase = env.VELLUMIX_DEVSTACK_ADMIN_URL;
const emulator = `http://${env.FIREBASE_AUTH_EMULATOR_HOST}`;

async function http(method, url, { body, headers = {}, raw } = {}) {
  const init = { method, headers: { ...headers } };
  if (raw !== undefined) init.body = raw;
  else if (body !== undefined) {
    init.body = JSON.stringify(body);
    init.headers['content-type'] ??= 'application/json';
  }
  const response = await fetch(url, init);
  const bytes = Buffer.from(await response.arrayBuffer());
  let json = null;
  try {
    json = JSON.parse(bytes.toString('utf8'));
  } catch {
    // not JSON
  }
  return { status: response.status, headers: response.headers, bytes, text: bytes.toString('utf8'), json };
}

function api(method, path, { token, ...options } = {}) {
  const headers = { ...(options.headers ?? {}) };
  if (token) headers.authorization = `Bearer ${token}`;
  return http(method, base + path, { ...options, headers });
}

async function admin(method, path, body) {
  const response = await http(method, adminBase + path, { body });
  if (response.status >= 300) throw new Error(`admin ${method} ${path}: ${response.status} ${response.text}`);
  return response.json;
}

async function signUp(email = `user-${crypto.randomBytes(4).toString('hex')}@example.com`, password = 'geheim123') {
  const response = await http('POST', `${emulator}/identitytoolkit.googleapis.com/v1/accounts:signUp?key=demo-key`, {
    body: { email, password, returnSecureToken: true },
  });
  if (response.status !== 200) throw new Error(`signUp: ${response.text}`);
  return { email, uid: response.json.localId, idToken: response.json.idToken };
}

function exchangeBody(idToken, previousSessionToken = '') {
  return {
    idToken,
    deviceId: 'vx_desktop_windows_1700000000000000_test',
    platform: 'windows',
    appVersion: '1.0.0-desktop',
    previousSessionToken,
    desktopSync: true,
  };
}

// A signed-up user with a service session.
async function account(email) {
  const user = await signUp(email);
  const response = await api('POST', '/api/auth/firebase-session', { body: exchangeBody(user.idToken) });
  if (response.status !== 200) throw new Error(`exchange: ${response.text}`);
  return { ...user, token: response.json.token, userId: response.json.userId };
}

async function uploadUrl(user, relativePath, size, extra = {}) {
  return api('POST', '/api/cloud/upload-url', {
    token: user.token,
    body: { fileName: relativePath.split('/').pop(), relativePath, mimeType: 'text/plain', sizeBytes: size, desktopSync: true, ...extra },
  });
}

async function putBlob(url, bytes, headers = { 'x-ms-blob-type': 'BlockBlob', 'content-type': 'text/plain' }) {
  return http('PUT', url, { raw: bytes, headers });
}

// Uploads through the whole client sequence and returns the file id.
async function upload(user, relativePath, content, extra) {
  const bytes = Buffer.from(content);
  const prepared = await uploadUrl(user, relativePath, bytes.length, extra);
  if (prepared.status !== 200) throw new Error(`upload-url: ${prepared.text}`);
  const put = await putBlob(prepared.json.uploadUrl, bytes);
  if (put.status !== 201) throw new Error(`PUT: ${put.status} ${put.text}`);
  const complete = await api('POST', '/api/cloud/upload-complete', { token: user.token, body: { fileId: prepared.json.fileId } });
  if (complete.status !== 200) throw new Error(`upload-complete: ${complete.text}`);
  return prepared.json.fileId;
}

async function downloadUrl(user, fileId) {
  return api('POST', '/api/cloud/download-url', { token: user.token, body: { fileId } });
}

module.exports = { env, base, adminBase, emulator, http, api, admin, signUp, exchangeBody, account, uploadUrl, putBlob, upload, downloadUrl };
