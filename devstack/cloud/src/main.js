'use strict';
// Entry of the reference cloud service. Configuration comes from the environment that devstack/start
// sets; the service binds to loopback only.

const fs = require('node:fs');
const path = require('node:path');
const { Store } = require('./store');
const { Blobs } = require('./blobs');
const { Identity } = require('./identity');
const { buildApp } = require('./app');

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
}

async function main() {
  const port = Number(required('VELLUMIX_CLOUD_PORT'));
  const host = '127.0.0.1';
  const testMode = process.env.VELLUMIX_CLOUD_TEST_MODE === '1';
  const stateDir = required('VELLUMIX_CLOUD_STATE_DIR');
  const azurite = JSON.parse(fs.readFileSync(required('VELLUMIX_AZURITE_CONFIG'), 'utf8'));
  const baseUrl = `http://${host}:${port}`;
  const log = (line) => process.stdout.write(`${new Date().toISOString()} ${line}\n`);

  const store = new Store({ file: testMode ? null : path.join(stateDir, 'cloud-metadata.json') });
  const blobs = new Blobs({ blobUrl: required('AZURITE_BLOB_URL'), publicBlobUrl: process.env.VELLUMIX_PUBLIC_BLOB_URL, ...azurite });
  const identity = new Identity({ emulatorHost: required('FIREBASE_AUTH_EMULATOR_HOST'), projectId: required('VELLUMIX_FIREBASE_PROJECT') });
  const config = {};
  if (process.env.VELLUMIX_SESSION_TTL_SECONDS) config.sessionTtlSeconds = Number(process.env.VELLUMIX_SESSION_TTL_SECONDS);
  if (process.env.VELLUMIX_SAS_TTL_SECONDS) config.sasTtlSeconds = Number(process.env.VELLUMIX_SAS_TTL_SECONDS);
  // Started beside Azurite rather than after it, so the container is created as soon as Azurite listens.
  const deadline = Date.now() + 30000;
  for (;;) {
    try {
      await blobs.ensureContainer();
      break;
    } catch (error) {
      if (Date.now() > deadline) throw error;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }

  const app = buildApp({ store, blobs, identity, baseUrl, testMode, log, config });
  await app.listen({ host, port });
  log(`cloud service listening on ${baseUrl}${testMode ? ' (test mode)' : ''}`);

  const shutdown = async () => {
    await app.close().catch(() => {});
    await identity.close().catch(() => {});
    store.flush();
    process.exit(0);
  };
  process.on('SIGTERM', shutdown);
  process.on('SIGINT', shutdown);
}

main().catch((error) => {
  process.stderr.write(`cloud service failed to start: ${error.stack || error}\n`);
  process.exit(1);
});
