'use strict';
// Metadata of the reference service: users, files, sessions and quota overrides. Kept in memory and,
// unless running for tests, mirrored to one JSON file that is replaced atomically, so a crash never leaves
// a half-written file behind. Changes are written together a moment after the first of them: rewriting
// the whole file for every change made a first sync of many small files quadratic.

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

const DEFAULT_STORAGE_BYTES = 2147483648;

function emptyData() {
  return { version: 1, users: {}, files: {}, sessions: {}, quotas: {} };
}

function hashToken(token) {
  return crypto.createHash('sha256').update(token, 'utf8').digest('hex');
}

function randomId(prefix, bytes = 12) {
  return prefix + crypto.randomBytes(bytes).toString('base64url');
}

function writeFileAtomic(file, text) {
  const temp = `${file}.${process.pid}.${crypto.randomBytes(4).toString('hex')}.tmp`;
  const fd = fs.openSync(temp, 'w', 0o600);
  try {
    fs.writeSync(fd, text);
    fs.fsyncSync(fd);
  } finally {
    fs.closeSync(fd);
  }
  fs.renameSync(temp, file);
}

const SAVE_DELAY_MS = 1000;

class Store {
  constructor({ file = null, saveDelayMs = SAVE_DELAY_MS } = {}) {
    this.filePath = file;
    this.saveDelayMs = saveDelayMs;
    this.saveTimer = null;
    this.data = emptyData();
    if (file && fs.existsSync(file)) {
      const loaded = JSON.parse(fs.readFileSync(file, 'utf8'));
      this.data = Object.assign(emptyData(), loaded);
    }
  }

  save() {
    if (!this.filePath || this.saveTimer) return;
    this.saveTimer = setTimeout(() => this.flush(), this.saveDelayMs);
    this.saveTimer.unref();
  }

  // Writes pending changes now; the service calls it before it exits.
  flush() {
    if (!this.saveTimer) return;
    clearTimeout(this.saveTimer);
    this.saveTimer = null;
    fs.mkdirSync(path.dirname(this.filePath), { recursive: true });
    writeFileAtomic(this.filePath, JSON.stringify(this.data, null, 2));
  }

  reset() {
    this.data = emptyData();
    this.save();
  }

  // --- users -------------------------------------------------------------------------------------

  upsertUser({ firebaseUid, email, displayName }) {
    let user = Object.values(this.data.users).find((u) => u.firebaseUid === firebaseUid);
    const now = new Date().toISOString();
    if (!user) {
      user = { userId: randomId('usr_'), firebaseUid, createdAt: now };
      this.data.users[user.userId] = user;
    }
    user.email = email ?? null;
    user.displayName = displayName ?? null;
    user.lastSeenAt = now;
    this.save();
    return user;
  }

  user(userId) {
    return this.data.users[userId] ?? null;
  }

  // Quota overrides are keyed by whatever the caller knows: the service user id, the Firebase uid or
  // the e-mail address, so tests can set them before the user's first session.
  setQuota(key, quota) {
    this.data.quotas[key] = quota;
    this.save();
  }

  quotaFor(user) {
    const keys = [user.userId, user.firebaseUid, user.email && user.email.toLowerCase()];
    for (const key of keys) {
      if (key && this.data.quotas[key]) return this.data.quotas[key];
    }
    return this.data.quotas['*'] ?? {};
  }

  usage(user) {
    const quota = this.quotaFor(user);
    // Asked before every upload: kept as uploads complete, not summed again.
    this.userFiles(user.userId);
    const totals = this.totals.get(user.userId) ?? { fileCount: 0, usedBytes: 0 };
    const fileCount = totals.fileCount;
    const usedBytes = (quota.extraUsedBytes ?? 0) + totals.usedBytes;
    const storageBytes = quota.storageBytes ?? DEFAULT_STORAGE_BYTES;
    const storagePercent = storageBytes > 0 ? Math.round((usedBytes / storageBytes) * 10000) / 100 : 100;
    let warningLevel = 'none';
    if (storagePercent >= 100) warningLevel = 'full';
    else if (storagePercent >= 95) warningLevel = 'critical';
    else if (storagePercent >= 80) warningLevel = 'warning';
    return { usedBytes, storageBytes, fileCount, storagePercent, warningLevel };
  }

  // --- sessions ----------------------------------------------------------------------------------

  // The token itself is returned once and never stored: only its SHA-256 is kept.
  createSession(userId, meta, ttlSeconds) {
    const token = randomId('vxs_', 32);
    const now = Date.now();
    this.pruneSessions(now);
    this.data.sessions[hashToken(token)] = {
      userId,
      deviceId: meta.deviceId ?? null,
      platform: meta.platform ?? null,
      appVersion: meta.appVersion ?? null,
      createdAt: new Date(now).toISOString(),
      expiresAt: new Date(now + ttlSeconds * 1000).toISOString(),
    };
    this.save();
    return token;
  }

  session(token) {
    if (typeof token !== 'string' || token === '') return null;
    const hash = hashToken(token);
    const session = this.data.sessions[hash];
    if (!session) return null;
    if (Date.parse(session.expiresAt) <= Date.now()) {
      delete this.data.sessions[hash];
      this.save();
      return null;
    }
    return session;
  }

  // Revokes a session only when it belongs to the given user: a leaked token of someone else must
  // not let one account sign another out.
  revokeSession(token, userId) {
    if (typeof token !== 'string' || token === '') return false;
    const hash = hashToken(token);
    const session = this.data.sessions[hash];
    if (!session || session.userId !== userId) return false;
    delete this.data.sessions[hash];
    this.save();
    return true;
  }

  expireSessions(userId = null) {
    let count = 0;
    for (const [hash, session] of Object.entries(this.data.sessions)) {
      if (userId === null || session.userId === userId) {
        delete this.data.sessions[hash];
        count += 1;
      }
    }
    this.save();
    return count;
  }

  pruneSessions(now = Date.now()) {
    for (const [hash, session] of Object.entries(this.data.sessions)) {
      if (Date.parse(session.expiresAt) <= now) delete this.data.sessions[hash];
    }
  }

  // --- files -------------------------------------------------------------------------------------

  file(fileId) {
    return typeof fileId === 'string' ? this.data.files[fileId] ?? null : null;
  }

  // The files of one account, with look-ups by path and running totals. Uploads ask for a path and for
  // the usage each time: walking every file of every account made a first sync slower with each file
  // stored. Built from the data on first use and after a reset, then kept as files change.
  userFiles(userId) {
    if (this.indexedData !== this.data) {
      this.indexedData = this.data;
      this.byUser = new Map();
      this.byPath = new Map();
      this.totals = new Map();
      this.order = new WeakMap();
      this.nextOrder = 0;
      for (const f of Object.values(this.data.files)) this.indexFile(f);
    }
    return this.byUser.get(userId) ?? [];
  }

  indexFile(file) {
    if (this.indexedData !== this.data) return; // indexed with the rest on the next look-up
    this.order.set(file, this.nextOrder++);
    let files = this.byUser.get(file.userId);
    if (!files) this.byUser.set(file.userId, (files = new Set()));
    files.add(file);
    this.indexPath(file, file.relativePath);
    if (file.pending) this.indexPath(file, file.pending.relativePath);
    if (file.uploaded) this.count(file, 1);
  }

  // A file may stay listed under a path it no longer has; look-ups check.
  indexPath(file, relativePath) {
    if (this.indexedData !== this.data) return;
    const key = `${file.userId}\n${relativePath}`;
    let files = this.byPath.get(key);
    if (!files) this.byPath.set(key, (files = new Set()));
    files.add(file);
  }

  count(file, sign) {
    if (this.indexedData !== this.data) return;
    const totals = this.totals.get(file.userId) ?? { fileCount: 0, usedBytes: 0 };
    totals.fileCount += sign;
    totals.usedBytes += sign * file.sizeBytes;
    this.totals.set(file.userId, totals);
  }

  filesOf(userId) {
    return [...this.userFiles(userId)]
      .filter((f) => f.uploaded)
      .sort((a, b) => a.relativePath.localeCompare(b.relativePath) || a.id.localeCompare(b.id));
  }

  // The first file stored that has the path or is being uploaded to it.
  fileAtPath(userId, relativePath) {
    this.userFiles(userId);
    let first = null;
    for (const f of this.byPath.get(`${userId}\n${relativePath}`) ?? []) {
      if (f.relativePath !== relativePath && f.pending?.relativePath !== relativePath) continue;
      if (!first || this.order.get(f) < this.order.get(first)) first = f;
    }
    return first;
  }

  // Records an upload in progress. The listing keeps showing the previous state until the upload
  // is completed, so a failed PUT never shows up as a file.
  prepareUpload(userId, existing, pending) {
    let file = existing;
    if (!file) {
      const id = randomId('fil_');
      file = {
        id,
        userId,
        blobPath: `${userId}/${id}`,
        relativePath: pending.relativePath,
        fileName: pending.fileName,
        mimeType: pending.mimeType,
        sizeBytes: 0,
        uploaded: false,
        createdAt: new Date().toISOString(),
        updatedAt: null,
      };
      this.data.files[id] = file;
      this.indexFile(file);
    }
    file.pending = pending;
    this.indexPath(file, pending.relativePath);
    this.save();
    return file;
  }

  completeUpload(file, sizeBytes) {
    this.userFiles(file.userId);
    if (file.uploaded) this.count(file, -1);
    if (file.pending) {
      file.relativePath = file.pending.relativePath;
      file.fileName = file.pending.fileName;
      file.mimeType = file.pending.mimeType;
      delete file.pending;
    }
    file.sizeBytes = sizeBytes;
    file.uploaded = true;
    this.count(file, 1);
    file.updatedAt = new Date().toISOString();
    this.save();
    return file;
  }
}

module.exports = { Store, hashToken, writeFileAtomic, DEFAULT_STORAGE_BYTES };
