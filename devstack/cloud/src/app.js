'use strict';
// The reference cloud service: the API the desktop client speaks, and (test mode only) the /__admin
// routes through which tests reset state, inject faults and read what the client sent.

const crypto = require('node:crypto');
const fastify = require('fastify');
const { Faults, faultBody, cutPayload } = require('./faults');

const API_MESSAGES = {
  sessionMissing: 'Anmeldung erforderlich.',
  sessionInvalid: 'Sitzung ist abgelaufen. Bitte melde dich erneut an.',
  idTokenMissing: 'Firebase ID-Token fehlt.',
  idTokenInvalid: 'Firebase-Anmeldung ist ungültig oder abgelaufen.',
  userDisabled: 'Dieses Konto wurde deaktiviert.',
  identityUnavailable: 'Anmeldedienst ist nicht erreichbar.',
  jsonExpected: 'Anfrage muss ein JSON-Objekt sein.',
  contentTypeExpected: 'Anfrage muss als application/json gesendet werden.',
  fileIdMissing: 'Cloud-Datei-ID fehlt.',
  fileNotFound: 'Cloud-Datei wurde nicht gefunden.',
  fileForeign: 'Kein Zugriff auf diese Cloud-Datei.',
  uploadMissing: 'Die Datei wurde noch nicht hochgeladen.',
  relativePathMissing: 'Cloud-Pfad fehlt.',
  sizeInvalid: 'Dateigröße ist ungültig.',
  quotaExceeded: 'Nicht genügend Cloud-Speicher frei.',
  emailInvalid: 'Bitte gib eine gültige E-Mail-Adresse ein.',
  emailMissing: 'Für dieses Konto ist keine E-Mail-Adresse hinterlegt.',
  notFound: 'Nicht gefunden.',
  internal: 'Interner Fehler des Cloud-Dienstes.',
};

const DEFAULTS = { sessionTtlSeconds: 24 * 60 * 60, sasTtlSeconds: 15 * 60 };
const REQUEST_LOG_LIMIT = 2000;
const BLOB_BODY_LIMIT = 1024 * 1024 * 1024;

class HttpError extends Error {
  constructor(statusCode, message) {
    super(message);
    this.statusCode = statusCode;
  }
}

const RELEASE_PLATFORMS = ['windows', 'linux'];

function defaultRelease(baseUrl, platform = 'windows') {
  return {
    ok: true,
    latest: {
      platform,
      label: 'Desktop',
      version: '1.0.0',
      buildNumber: 1,
      channel: 'stable',
      mandatory: false,
      updateAvailable: false,
      downloadUrl: `${baseUrl}/download`,
      directDownloadUrl: '',
      fileName: platform === 'linux' ? 'vellumix-desktop_1.0.0_amd64.deb' : 'Vellumix-Setup-1.0.0.exe',
      notes: [],
      publishedAt: '2025-01-01T00:00:00.000Z',
    },
  };
}

// Each platform has its own release; a client asks for the one of the platform it runs on.
function defaultReleases(baseUrl) {
  return Object.fromEntries(RELEASE_PLATFORMS.map((platform) => [platform, defaultRelease(baseUrl, platform)]));
}

function text(value) {
  if (value === undefined || value === null) return '';
  return typeof value === 'string' ? value : String(value);
}

function objectBody(request) {
  if (Buffer.isBuffer(request.body)) throw new HttpError(415, API_MESSAGES.contentTypeExpected);
  const body = request.body;
  if (!body || typeof body !== 'object' || Array.isArray(body)) throw new HttpError(400, API_MESSAGES.jsonExpected);
  return body;
}

function sizeValue(value) {
  if (value === undefined || value === null || value === '') return 0;
  const number = typeof value === 'number' ? value : Number(String(value).trim());
  if (!Number.isFinite(number) || number < 0) throw new HttpError(400, API_MESSAGES.sizeInvalid);
  return Math.trunc(number);
}

function listing(file) {
  return {
    id: file.id,
    relativePath: file.relativePath,
    sizeBytes: file.sizeBytes,
    mimeType: file.mimeType,
    updatedAt: file.updatedAt,
  };
}

function buildApp({ store, blobs, identity, baseUrl, testMode = false, logger = false, log = () => {}, config = {} }) {
  const app = fastify({ logger, bodyLimit: 16 * 1024 * 1024 });
  const defaults = { ...DEFAULTS, ...config };
  const faults = new Faults();
  const state = {
    config: { ...defaults },
    releases: defaultReleases(baseUrl),
    requests: [],
    outbox: [],
    tickets: new Map(),
    seq: 0,
  };

  // Bodies are kept as bytes so the request log can show exactly what arrived.
  app.removeAllContentTypeParsers();
  app.addContentTypeParser('application/json', { parseAs: 'buffer' }, (request, raw, done) => {
    request.rawBody = raw;
    if (raw.length === 0) return done(null, undefined);
    try {
      done(null, JSON.parse(raw.toString('utf8')));
    } catch {
      done(new HttpError(400, API_MESSAGES.jsonExpected));
    }
  });
  app.addContentTypeParser('*', { parseAs: 'buffer' }, (request, raw, done) => {
    request.rawBody = raw;
    done(null, raw);
  });

  // A change is on the disk before the answer that confirms it leaves. One that cannot be written is not
  // confirmed: the connection is dropped instead of answered.
  app.addHook('onSend', async (request, reply, payload) => {
    try {
      store.commit();
    } catch (error) {
      log(`metadata not written, answer withheld: ${error.stack || error}`);
      request.raw.destroy();
    }
    return payload;
  });

  const isClientTraffic = (url) => !url.startsWith('/__admin') || url.startsWith('/__admin/blob/');

  if (testMode) {
    // Entries are made on arrival, so the log keeps the order of requests even when a body fails to
    // parse; the body and status are filled in just before the answer leaves.
    app.addHook('onRequest', async (request) => {
      if (!isClientTraffic(request.url) || request.url === '/healthz') return;
      const rawHeaders = [];
      for (let i = 0; i < request.raw.rawHeaders.length; i += 2) {
        rawHeaders.push([request.raw.rawHeaders[i], request.raw.rawHeaders[i + 1]]);
      }
      const [path, query = ''] = request.url.split('?');
      const entry = {
        seq: ++state.seq,
        time: new Date().toISOString(),
        method: request.method,
        url: request.url,
        path,
        query: Object.fromEntries(new URLSearchParams(query)),
        headers: { ...request.headers },
        rawHeaders,
        body: '',
        bodyBase64: '',
        status: null,
      };
      request.logEntry = entry;
      state.requests.push(entry);
      if (state.requests.length > REQUEST_LOG_LIMIT) state.requests.shift();
    });
    app.addHook('onSend', async (request, reply, payload) => {
      const entry = request.logEntry;
      if (entry) {
        const raw = request.rawBody ?? Buffer.alloc(0);
        entry.body = raw.toString('utf8');
        entry.bodyBase64 = raw.toString('base64');
        entry.status = reply.statusCode;
      }
      return payload;
    });

    app.addHook('preHandler', async (request, reply) => {
      if (!isClientTraffic(request.url) || request.url === '/healthz') return;
      const key = request.routeOptions.config?.faultKey ?? request.routeOptions.url ?? request.url.split('?')[0];
      const fault = faults.take(key, request.method);
      if (!fault) return;
      request.fault = fault;
      if (fault.delayMs) await new Promise((resolve) => setTimeout(resolve, fault.delayMs));
      if (fault.status !== undefined) {
        const { payload, contentType } = faultBody(fault);
        return reply.code(fault.status).type(contentType).send(payload);
      }
    });
    app.addHook('onSend', async (request, reply, payload) => {
      if (!request.fault) return payload;
      return cutPayload(reply, request.fault, payload);
    });
  }

  app.setErrorHandler((error, request, reply) => {
    const status = error.statusCode && error.statusCode >= 400 ? error.statusCode : 500;
    if (status >= 500) log(`error on ${request.method} ${request.url}: ${error.stack || error}`);
    const message = error instanceof HttpError || status < 500 ? error.message : API_MESSAGES.internal;
    reply.code(status).send({ ok: false, message });
  });
  app.setNotFoundHandler((request, reply) => {
    reply.code(404).send({ ok: false, message: API_MESSAGES.notFound });
  });

  // --- sessions ----------------------------------------------------------------------------------

  async function requireSession(request) {
    const header = request.headers.authorization;
    const match = typeof header === 'string' ? /^Bearer\s+(\S+)\s*$/i.exec(header) : null;
    if (!match) throw new HttpError(401, API_MESSAGES.sessionMissing);
    const session = store.session(match[1]);
    const user = session && store.user(session.userId);
    if (!user) throw new HttpError(401, API_MESSAGES.sessionInvalid);
    request.user = user;
  }

  async function verifyIdToken(idToken) {
    if (typeof idToken !== 'string' || idToken.trim() === '') throw new HttpError(400, API_MESSAGES.idTokenMissing);
    try {
      return await identity.verify(idToken.trim());
    } catch (error) {
      if (error.code === 'auth/user-disabled') throw new HttpError(403, API_MESSAGES.userDisabled);
      if (typeof error.code === 'string' && error.code.startsWith('auth/') && error.code !== 'auth/internal-error') {
        throw new HttpError(401, API_MESSAGES.idTokenInvalid);
      }
      log(`identity provider failed: ${error.stack || error}`);
      throw new HttpError(502, API_MESSAGES.identityUnavailable);
    }
  }

  function ownedFile(user, fileId) {
    const id = text(fileId).trim();
    if (!id) throw new HttpError(400, API_MESSAGES.fileIdMissing);
    const file = store.file(id);
    if (!file) throw new HttpError(404, API_MESSAGES.fileNotFound);
    if (file.userId !== user.userId) throw new HttpError(403, API_MESSAGES.fileForeign);
    return file;
  }

  // Transfers go straight to Azurite, except while a blob fault waits: then the URL points at a proxy
  // route of this service that can misbehave on purpose.
  function transferUrl(kind, file, method) {
    const ttl = state.config.sasTtlSeconds;
    const expiresAt = new Date(Date.now() + ttl * 1000).toISOString();
    if (testMode && faults.pending(`blob:${kind}`, method)) {
      const ticket = crypto.randomBytes(18).toString('base64url');
      state.tickets.set(ticket, { kind, blobPath: file.blobPath, expiresAt: Date.parse(expiresAt) });
      return { url: `${baseUrl}/__admin/blob/${kind}/${ticket}`, expiresAt };
    }
    const url = kind === 'upload' ? blobs.uploadUrl(file.blobPath, ttl) : blobs.downloadUrl(file.blobPath, ttl);
    return { url, expiresAt };
  }

  function sendMail(mail) {
    const entry = { id: 'mail_' + crypto.randomBytes(6).toString('hex'), sentAt: new Date().toISOString(), ...mail };
    state.outbox.push(entry);
    log(`mail "${entry.subject}" to ${entry.to}: ${entry.link}`);
  }

  // --- public API --------------------------------------------------------------------------------

  app.get('/healthz', async () => ({ ok: true }));

  app.post('/api/auth/firebase-session', async (request) => {
    const body = objectBody(request);
    const record = await verifyIdToken(body.idToken);
    const user = store.upsertUser({
      firebaseUid: record.uid,
      email: record.email ?? null,
      displayName: record.displayName ?? null,
    });
    if (typeof body.previousSessionToken === 'string') store.revokeSession(body.previousSessionToken, user.userId);
    const meta = { deviceId: text(body.deviceId) || null, platform: text(body.platform) || null, appVersion: text(body.appVersion) || null };
    const token = store.createSession(user.userId, meta, state.config.sessionTtlSeconds);
    return {
      ok: true,
      token,
      userId: user.userId,
      account: { uid: record.uid, email: user.email, displayName: user.displayName },
    };
  });

  app.get('/api/cloud/files', { preHandler: requireSession }, async (request) => ({
    ok: true,
    files: store.filesOf(request.user.userId).map(listing),
  }));

  app.post('/api/cloud/upload-url', { preHandler: requireSession }, async (request) => {
    const body = objectBody(request);
    const user = request.user;
    const relativePath = text(body.relativePath).trim();
    if (!relativePath) throw new HttpError(400, API_MESSAGES.relativePathMissing);
    const sizeBytes = sizeValue(body.sizeBytes);
    const fileName = text(body.fileName).trim() || relativePath.split('/').pop();
    const mimeType = text(body.mimeType).trim() || 'application/octet-stream';

    // A given id counts only when this user owns it; a path the user already has is overwritten
    // rather than duplicated, so one path never lists twice.
    const givenId = text(body.fileId).trim();
    const given = givenId ? store.file(givenId) : null;
    const existing = given && given.userId === user.userId ? given : store.fileAtPath(user.userId, relativePath);

    const usage = store.usage(user);
    const freed = existing && existing.uploaded ? existing.sizeBytes : 0;
    if (usage.usedBytes - freed + sizeBytes > usage.storageBytes) throw new HttpError(413, API_MESSAGES.quotaExceeded);

    const file = store.prepareUpload(user.userId, existing, { relativePath, fileName, mimeType, declaredSizeBytes: sizeBytes });
    const { url, expiresAt } = transferUrl('upload', file, 'PUT');
    return { ok: true, uploadUrl: url, fileId: file.id, blobPath: file.blobPath, expiresAt };
  });

  app.post('/api/cloud/upload-complete', { preHandler: requireSession }, async (request) => {
    const body = objectBody(request);
    const file = ownedFile(request.user, body.fileId);
    const size = await blobs.size(file.blobPath);
    if (size === null) throw new HttpError(409, API_MESSAGES.uploadMissing);
    store.completeUpload(file, size);
    return { ok: true, file: listing(file) };
  });

  app.post('/api/cloud/download-url', { preHandler: requireSession }, async (request) => {
    const body = objectBody(request);
    const file = ownedFile(request.user, body.fileId);
    if (!file.uploaded) throw new HttpError(404, API_MESSAGES.fileNotFound);
    const { url, expiresAt } = transferUrl('download', file, 'GET');
    return { ok: true, downloadUrl: url, fileId: file.id, expiresAt };
  });

  app.get('/api/purchases/status', { preHandler: requireSession }, async (request) => ({
    ok: true,
    usage: store.usage(request.user),
  }));

  app.post('/api/auth/email/password-reset', async (request) => {
    const body = objectBody(request);
    const email = text(body.email).trim().toLowerCase();
    if (!/^[^\s@]+@[^\s@]+$/.test(email)) throw new HttpError(400, API_MESSAGES.emailInvalid);
    // The answer is the same whether or not an account exists, so the route tells nobody which
    // addresses are registered.
    const user = await identity.userByEmail(email);
    if (user) {
      const link = await identity.passwordResetLink(email);
      sendMail({ kind: 'password-reset', to: email, subject: 'Vellumix: Passwort zurücksetzen', link, text: `Setze dein Passwort hier zurück: ${link}` });
    }
    return { ok: true };
  });

  app.post('/api/auth/email/verification', async (request) => {
    const body = objectBody(request);
    const record = await verifyIdToken(body.idToken);
    if (!record.email) throw new HttpError(400, API_MESSAGES.emailMissing);
    const link = await identity.verificationLink(record.email);
    sendMail({ kind: 'email-verification', to: record.email, subject: 'Vellumix: E-Mail-Adresse bestätigen', link, text: `Bestätige deine E-Mail-Adresse hier: ${link}` });
    return { ok: true };
  });

  app.get('/api/releases/latest', async (request, reply) => {
    reply.header('cache-control', 'no-store');
    const release = state.releases[text(request.query && request.query.platform) || 'windows'];
    if (!release) {
      reply.code(404);
      return { ok: false, message: 'Für diese Plattform gibt es keine Version.' };
    }
    return release;
  });

  app.get('/download', async (request, reply) => {
    reply.type('text/html; charset=utf-8');
    return '<!doctype html><html lang="de"><meta charset="utf-8"><title>Vellumix Desktop</title>' +
      '<h1>Vellumix Desktop herunterladen</h1><p>Lokale Entwicklungsumgebung: hier gibt es nichts herunterzuladen.</p></html>';
  });

  if (testMode) registerAdmin();

  // --- test-only routes --------------------------------------------------------------------------

  function registerAdmin() {
    app.post('/__admin/reset', async () => {
      store.reset();
      faults.clear();
      state.config = { ...defaults };
      state.releases = defaultReleases(baseUrl);
      state.requests = [];
      state.outbox = [];
      state.tickets.clear();
      await Promise.all([identity.wipeUsers(), blobs.wipe()]);
      return { ok: true };
    });

    app.post('/__admin/config', async (request) => {
      const body = objectBody(request);
      for (const key of Object.keys(DEFAULTS)) {
        if (body[key] === undefined) continue;
        if (!Number.isInteger(body[key])) throw new HttpError(400, `${key} must be an integer (seconds, may be negative)`);
        state.config[key] = body[key];
      }
      return { ok: true, config: state.config };
    });

    app.post('/__admin/quota', async (request) => {
      const body = objectBody(request);
      const key = text(body.userId || body.uid || (body.email && String(body.email).toLowerCase()) || '*');
      const quota = {};
      for (const name of ['storageBytes', 'extraUsedBytes']) {
        if (body[name] === undefined) continue;
        if (!Number.isInteger(body[name]) || body[name] < 0) throw new HttpError(400, `${name} must be a non-negative integer`);
        quota[name] = body[name];
      }
      store.setQuota(key, quota);
      return { ok: true, key, quota };
    });

    // Cloud files recorded for an account as if uploaded, without any bytes: large listings for
    // benchmarks of runs that move nothing. A path the account has is overwritten, as an upload would.
    app.post('/__admin/files', async (request) => {
      const body = objectBody(request);
      const email = text(body.email).trim().toLowerCase();
      const user = Object.values(store.data.users).find((u) => u.userId === body.userId || (email && u.email?.toLowerCase() === email));
      if (!user) throw new HttpError(400, 'userId or email of a user with a session is required');
      if (!Array.isArray(body.files)) throw new HttpError(400, 'files must be an array');
      const files = body.files.map((entry) => {
        const relativePath = text(entry?.relativePath).trim();
        if (!relativePath) throw new HttpError(400, 'every file needs a relativePath');
        return { relativePath, sizeBytes: sizeValue(entry.sizeBytes), mimeType: text(entry.mimeType).trim() || 'application/octet-stream' };
      });
      for (const file of files) {
        const pending = { relativePath: file.relativePath, fileName: file.relativePath.split('/').pop(), mimeType: file.mimeType, declaredSizeBytes: file.sizeBytes };
        store.completeUpload(store.prepareUpload(user.userId, store.fileAtPath(user.userId, file.relativePath), pending), file.sizeBytes);
      }
      return { ok: true, recorded: files.length };
    });

    // The service forgets a file it had confirmed, as one that lost its records does.
    app.post('/__admin/files/forget', async (request) => {
      const body = objectBody(request);
      const email = text(body.email).trim().toLowerCase();
      const user = Object.values(store.data.users).find((u) => email && u.email?.toLowerCase() === email);
      if (!user) throw new HttpError(400, 'email of a user with a session is required');
      const file = store.fileAtPath(user.userId, text(body.relativePath).trim());
      if (!file) throw new HttpError(404, 'no file at that path');
      store.forgetFile(file);
      return { ok: true, fileId: file.id };
    });

    app.post('/__admin/sessions/expire', async (request) => {
      const body = request.body && !Buffer.isBuffer(request.body) ? request.body : {};
      let userId = null;
      if (body.userId || body.uid) {
        const user = Object.values(store.data.users).find((u) => u.userId === body.userId || u.firebaseUid === body.uid);
        if (!user) return { ok: true, expired: 0 };
        userId = user.userId;
      }
      return { ok: true, expired: store.expireSessions(userId) };
    });

    // ?platform=NAME reads or sets one platform's release; without it, PUT sets the same document for all.
    app.get('/__admin/release', async (request) => state.releases[text(request.query.platform) || 'windows'] || null);
    app.put('/__admin/release', async (request) => {
      if (Buffer.isBuffer(request.body) || request.body === undefined) throw new HttpError(400, 'release document must be JSON');
      const platform = text(request.query.platform);
      for (const name of platform ? [platform] : RELEASE_PLATFORMS) state.releases[name] = request.body;
      return { ok: true };
    });

    app.get('/__admin/faults', async () => ({ ok: true, faults: faults.list }));
    app.post('/__admin/faults', async (request) => ({ ok: true, fault: faults.add(request.body) }));
    app.delete('/__admin/faults', async () => {
      faults.clear();
      return { ok: true };
    });

    app.get('/__admin/requests', async (request) => {
      const { path, method } = request.query;
      const requests = state.requests.filter(
        (entry) => (!path || entry.path === path) && (!method || entry.method === String(method).toUpperCase()),
      );
      return { ok: true, requests };
    });
    app.delete('/__admin/requests', async () => {
      state.requests = [];
      return { ok: true };
    });

    app.get('/__admin/outbox', async () => ({ ok: true, mails: state.outbox }));
    app.delete('/__admin/outbox', async () => {
      state.outbox = [];
      return { ok: true };
    });

    function ticketFor(kind, request) {
      const ticket = state.tickets.get(request.params.ticket);
      if (!ticket || ticket.kind !== kind) throw new HttpError(404, API_MESSAGES.notFound);
      if (ticket.expiresAt <= Date.now()) throw new HttpError(403, 'Download-URL ist abgelaufen.');
      return ticket;
    }

    app.get('/__admin/blob/download/:ticket', { config: { faultKey: 'blob:download' } }, async (request, reply) => {
      const ticket = ticketFor('download', request);
      const bytes = await blobs.read(ticket.blobPath);
      reply.type('application/octet-stream');
      return bytes;
    });

    app.put('/__admin/blob/upload/:ticket', { config: { faultKey: 'blob:upload' }, bodyLimit: BLOB_BODY_LIMIT }, async (request, reply) => {
      const ticket = ticketFor('upload', request);
      const headers = {};
      for (const name of ['x-ms-blob-type', 'x-ms-blob-content-type', 'content-type', 'content-md5']) {
        if (request.headers[name] !== undefined) headers[name] = request.headers[name];
      }
      // Put Block and Put Block List name their operation in the query, beside the SAS.
      const operation = new URLSearchParams();
      for (const name of ['comp', 'blockid']) {
        if (typeof request.query[name] === 'string') operation.set(name, request.query[name]);
      }
      const extra = operation.toString();
      const upstream = await fetch(blobs.directUploadUrl(ticket.blobPath, 60) + (extra ? `&${extra}` : ''), {
        method: 'PUT',
        headers,
        body: request.rawBody ?? Buffer.alloc(0),
      });
      reply.code(upstream.status);
      const type = upstream.headers.get('content-type');
      if (type) reply.type(type);
      return Buffer.from(await upstream.arrayBuffer());
    });
  }

  return app;
}

module.exports = { buildApp, defaultRelease, API_MESSAGES, DEFAULTS };
