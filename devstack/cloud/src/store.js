'use strict';
// Metadata of the reference service: users, files, sessions and quota overrides. Kept in memory and,
// unless running for tests, on disk: a snapshot replaced atomically, and a log of the records changed since
// it. `commit` appends what changed and syncs it to the disk; the service calls it before every answer
// leaves, so a change it confirmed survives a kill. Appending only the changed records keeps a first sync
// of many small files linear; the log is folded into a new snapshot once it outgrows it.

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

function syncFolder(folder) {
  const fd = fs.openSync(folder, 'r');
  try {
    fs.fsyncSync(fd);
  } finally {
    fs.closeSync(fd);
  }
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
  syncFolder(path.dirname(file));
}

const TABLES = ['users', 'files', 'sessions', 'quotas'];
// The log is folded into the snapshot once it holds this many records, or as many as the snapshot.
const MIN_LOG_RECORDS = 10000;

class Store {
  constructor({ file = null } = {}) {
    this.filePath = file;
    this.data = emptyData();
    // Per table, the keys changed since the last commit.
    this.changed = new Map(TABLES.map((table) => [table, new Set()]));
    this.snapshotDue = false;
    this.logRecords = 0;
    this.logFd = null;
    if (file) this.load();
  }

  // The snapshot names the generation of the log that follows it: a log of an earlier generation is
  // already in the snapshot (the program stopped before removing it) and is never replayed.
  logPath(generation = this.data.generation ?? 0) {
    return `${this.filePath}.${generation}.log`;
  }

  load() {
    if (fs.existsSync(this.filePath)) {
      this.data = Object.assign(emptyData(), JSON.parse(fs.readFileSync(this.filePath, 'utf8')));
    }
    const log = this.logPath();
    if (!fs.existsSync(log)) return;
    for (const line of fs.readFileSync(log, 'utf8').split('\n')) {
      let record;
      try {
        record = JSON.parse(line);
      } catch {
        // The end of a write cut short by a crash: never confirmed, so never answered.
        continue;
      }
      if (!TABLES.includes(record?.table)) continue;
      if (record.value === null) delete this.data[record.table][record.key];
      else this.data[record.table][record.key] = record.value;
      this.logRecords += 1;
    }
  }

  // Marks a record as changed; without a table, everything (a reset).
  save(table, key) {
    if (!this.filePath) return;
    if (table === undefined) this.snapshotDue = true;
    else this.changed.get(table).add(key);
  }

  hasChanges() {
    return this.snapshotDue || [...this.changed.values()].some((keys) => keys.size > 0);
  }

  // Puts every change made so far on the disk and returns once it is there. Throws when it cannot be
  // written: the change must then not be confirmed.
  commit() {
    if (!this.filePath || !this.hasChanges()) return;
    const snapshotSize = Object.keys(this.data.files).length + Object.keys(this.data.sessions).length;
    if (this.snapshotDue || this.logRecords >= Math.max(MIN_LOG_RECORDS, snapshotSize)) {
      this.writeSnapshot();
      return;
    }
    let text = '';
    let records = 0;
    for (const [table, keys] of this.changed) {
      for (const key of keys) {
        text += `${JSON.stringify({ table, key, value: this.data[table][key] ?? null })}\n`;
        records += 1;
      }
    }
    if (this.logFd === null) {
      fs.mkdirSync(path.dirname(this.filePath), { recursive: true });
      const created = !fs.existsSync(this.logPath());
      this.logFd = fs.openSync(this.logPath(), 'a', 0o600);
      if (created) syncFolder(path.dirname(this.filePath));
    }
    fs.writeSync(this.logFd, text);
    fs.fdatasyncSync(this.logFd);
    this.logRecords += records;
    for (const keys of this.changed.values()) keys.clear();
  }

  writeSnapshot() {
    const previousLog = this.logPath();
    this.data.generation = (this.data.generation ?? 0) + 1;
    fs.mkdirSync(path.dirname(this.filePath), { recursive: true });
    writeFileAtomic(this.filePath, JSON.stringify(this.data));
    if (this.logFd !== null) fs.closeSync(this.logFd);
    this.logFd = null;
    fs.rmSync(previousLog, { force: true });
    this.logRecords = 0;
    this.snapshotDue = false;
    for (const keys of this.changed.values()) keys.clear();
  }

  // The service calls it before it exits.
  flush() {
    this.commit();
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
    this.save('users', user.userId);
    return user;
  }

  user(userId) {
    return this.data.users[userId] ?? null;
  }

  // Quota overrides are keyed by whatever the caller knows: the service user id, the Firebase uid or
  // the e-mail address, so tests can set them before the user's first session.
  setQuota(key, quota) {
    this.data.quotas[key] = quota;
    this.save('quotas', key);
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
    const hash = hashToken(token);
    this.data.sessions[hash] = {
      userId,
      deviceId: meta.deviceId ?? null,
      platform: meta.platform ?? null,
      appVersion: meta.appVersion ?? null,
      createdAt: new Date(now).toISOString(),
      expiresAt: new Date(now + ttlSeconds * 1000).toISOString(),
    };
    this.save('sessions', hash);
    return token;
  }

  session(token) {
    if (typeof token !== 'string' || token === '') return null;
    const hash = hashToken(token);
    const session = this.data.sessions[hash];
    if (!session) return null;
    if (Date.parse(session.expiresAt) <= Date.now()) {
      delete this.data.sessions[hash];
      this.save('sessions', hash);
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
    this.save('sessions', hash);
    return true;
  }

  expireSessions(userId = null) {
    let count = 0;
    for (const [hash, session] of Object.entries(this.data.sessions)) {
      if (userId === null || session.userId === userId) {
        delete this.data.sessions[hash];
        this.save('sessions', hash);
        count += 1;
      }
    }
    return count;
  }

  pruneSessions(now = Date.now()) {
    for (const [hash, session] of Object.entries(this.data.sessions)) {
      if (Date.parse(session.expiresAt) <= now) {
        delete this.data.sessions[hash];
        this.save('sessions', hash);
      }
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
    this.save('files', file.id);
    return file;
  }

  // Drops a file's record (its blob stays): what a service that lost its records shows.
  forgetFile(file) {
    delete this.data.files[file.id];
    this.indexedData = null;
    this.save('files', file.id);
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
    this.save('files', file.id);
    return file;
  }
}

module.exports = { Store, hashToken, writeFileAtomic, DEFAULT_STORAGE_BYTES };
