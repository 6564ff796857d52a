'use strict';
// Injected faults, test mode only. A fault names an endpoint (an API path, or "blob:upload" /
// "blob:download" for the byte transfers) and what goes wrong there: a delay, a status with a body,
// a connection closed part-way through the body, or a download cut short.

const { Readable } = require('node:stream');
const crypto = require('node:crypto');

const BLOB_KEYS = new Set(['blob:upload', 'blob:download']);

function badRequest(message) {
  const error = new Error(message);
  error.statusCode = 400;
  return error;
}

function validateFault(input) {
  if (!input || typeof input !== 'object' || Array.isArray(input)) throw badRequest('fault must be an object');
  const { endpoint } = input;
  if (typeof endpoint !== 'string' || !(endpoint.startsWith('/') || BLOB_KEYS.has(endpoint))) {
    throw badRequest('endpoint must be a path starting with "/" or one of "blob:upload", "blob:download"');
  }
  const fault = { id: 'flt_' + crypto.randomBytes(6).toString('hex'), endpoint };
  if (input.method !== undefined) fault.method = String(input.method).toUpperCase();
  if (input.status !== undefined) {
    if (!Number.isInteger(input.status) || input.status < 100 || input.status > 599) throw badRequest('status must be an HTTP status');
    fault.status = input.status;
  }
  if (input.body !== undefined) fault.body = input.body;
  if (input.contentType !== undefined) fault.contentType = String(input.contentType);
  for (const key of ['delayMs', 'truncateAfterBytes', 'times']) {
    if (input[key] === undefined) continue;
    if (!Number.isInteger(input[key]) || input[key] < 0) throw badRequest(`${key} must be a non-negative integer`);
    fault[key] = input[key];
  }
  if (input.closeMidBody !== undefined) fault.closeMidBody = input.closeMidBody === true;
  if (input.truncateMode !== undefined) {
    if (!['abort', 'clean'].includes(input.truncateMode)) throw badRequest('truncateMode must be "abort" or "clean"');
    fault.truncateMode = input.truncateMode;
  }
  if (fault.status === undefined && fault.delayMs === undefined && !fault.closeMidBody && fault.truncateAfterBytes === undefined) {
    throw badRequest('a fault needs at least one of status, delayMs, closeMidBody, truncateAfterBytes');
  }
  return fault;
}

class Faults {
  constructor() {
    this.list = [];
  }

  add(input) {
    const fault = validateFault(input);
    this.list.push(fault);
    return fault;
  }

  clear() {
    this.list = [];
  }

  matches(fault, key, method) {
    return fault.endpoint === key && (!fault.method || fault.method === method) && fault.times !== 0;
  }

  // Whether a fault waits for this endpoint, without using it up.
  pending(key, method) {
    return this.list.some((f) => this.matches(f, key, method));
  }

  // Takes the first fault for this endpoint, counting down its remaining uses.
  take(key, method) {
    const fault = this.list.find((f) => this.matches(f, key, method));
    if (!fault) return null;
    if (fault.times !== undefined) {
      fault.times -= 1;
    }
    this.list = this.list.filter((f) => f.times !== 0);
    return fault;
  }
}

function faultBody(fault) {
  if (typeof fault.body === 'string') {
    return { payload: fault.body, contentType: fault.contentType ?? 'text/plain; charset=utf-8' };
  }
  const body = fault.body === undefined ? { ok: false, message: `Fehler ${fault.status}` } : fault.body;
  return { payload: JSON.stringify(body), contentType: fault.contentType ?? 'application/json; charset=utf-8' };
}

// Applies the body-cutting part of a fault to a payload about to be sent. "abort" announces the full
// length and then drops the connection; "clean" ends the response properly after the cut, so only the
// length tells the client that something is missing.
function cutPayload(reply, fault, payload) {
  const bytes = Buffer.isBuffer(payload) ? payload : Buffer.from(payload ?? '', 'utf8');
  let keep = null;
  if (fault.truncateAfterBytes !== undefined) keep = Math.min(fault.truncateAfterBytes, bytes.length);
  else if (fault.closeMidBody) keep = Math.floor(bytes.length / 2);
  if (keep === null) return payload;
  if (fault.truncateMode === 'clean') {
    reply.header('content-length', keep);
    return bytes.subarray(0, keep);
  }
  reply.header('content-length', bytes.length);
  const head = bytes.subarray(0, keep);
  let sent = false;
  return new Readable({
    read() {
      if (!sent) {
        sent = true;
        if (head.length) this.push(head);
        return;
      }
      // end() flushes what was written before the connection closes, so the client gets the head.
      setImmediate(() => {
        const socket = reply.raw.socket;
        if (!socket) return;
        socket.end();
        socket.once('finish', () => socket.destroy());
      });
    },
  });
}

module.exports = { Faults, faultBody, cutPayload, BLOB_KEYS };
