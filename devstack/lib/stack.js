'use strict';
// Starts and stops the three peers of the desktop client on loopback: the Firebase Auth emulator,
// Azurite (blob) and the reference cloud service. Every port is asked from the OS, so several stacks
// can run side by side; what was started is recorded with its process start time, so stop never
// signals a process that merely inherited a recycled pid.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');

const DEVSTACK_DIR = path.resolve(__dirname, '..');
const PROJECT_ID = 'demo-vellumix';
const HOST = '127.0.0.1';
const READY_TIMEOUT_MS = 90000;

function parseArgs(argv, allowed) {
  const options = {};
  for (let i = 0; i < argv.length; i += 1) {
    const arg = argv[i];
    const [name, inline] = arg.split(/=(.*)/s, 2);
    const kind = allowed[name];
    if (!kind) throw new Error(`unknown option ${arg}`);
    if (kind === 'flag') options[name] = true;
    else {
      const value = inline ?? argv[++i];
      if (value === undefined) throw new Error(`${name} needs a value`);
      options[name] = value;
    }
  }
  return options;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, HOST, () => resolve(server));
  });
}

// All ports are held open together before any is released, so one call never hands out a port twice.
async function freePorts(count) {
  const servers = [];
  for (let i = 0; i < count; i += 1) servers.push(await freePort());
  const ports = servers.map((s) => s.address().port);
  await Promise.all(servers.map((s) => new Promise((resolve) => s.close(resolve))));
  return ports;
}

function processStartTime(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19];
  } catch {
    return null;
  }
}

function isOurs(entry) {
  return entry && entry.pid > 0 && processStartTime(entry.pid) === entry.startTime;
}

function writeFileAtomic(file, text) {
  const temp = `${file}.${process.pid}.tmp`;
  fs.writeFileSync(temp, text);
  fs.renameSync(temp, file);
}

function pidFile(stateDir) {
  return path.join(stateDir, 'pids.json');
}

function readPids(stateDir) {
  try {
    return JSON.parse(fs.readFileSync(pidFile(stateDir), 'utf8'));
  } catch {
    return null;
  }
}

async function waitFor(description, probe, children) {
  const deadline = Date.now() + READY_TIMEOUT_MS;
  for (;;) {
    const dead = children.find((c) => c.exitCode !== null || c.signalCode !== null);
    if (dead) throw new Error(`${dead.stackName} exited while starting (see ${dead.logPath})`);
    try {
      if (await probe()) return;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) throw new Error(`${description} did not answer within ${READY_TIMEOUT_MS / 1000} s`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

async function answers(url, accept = () => true) {
  const response = await fetch(url, { signal: AbortSignal.timeout(2000) });
  await response.arrayBuffer();
  return accept(response);
}

function launch(name, args, { env, cwd, logDir }) {
  const logPath = path.join(logDir, `${name}.log`);
  const out = fs.openSync(logPath, 'a');
  const child = spawn(process.execPath, args, { cwd, env, detached: true, stdio: ['ignore', out, out] });
  fs.closeSync(out);
  child.stackName = name;
  child.logPath = logPath;
  return child;
}

async function terminate(entries, graceMs = 20000) {
  const alive = entries.filter(isOurs);
  for (const entry of alive) {
    try {
      process.kill(-entry.pid, 'SIGTERM');
    } catch {
      try { process.kill(entry.pid, 'SIGTERM'); } catch { /* already gone */ }
    }
  }
  const deadline = Date.now() + graceMs;
  while (alive.some(isOurs) && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 100));
  for (const entry of alive.filter(isOurs)) {
    try { process.kill(-entry.pid, 'SIGKILL'); } catch { /* already gone */ }
  }
}

// Outside test mode the emulator's accounts survive a restart, like the service's metadata and blobs.
function authPersistence(testMode, dir) {
  if (testMode) return [];
  const args = ['--export-on-exit', dir];
  if (fs.existsSync(path.join(dir, 'firebase-export-metadata.json'))) args.unshift('--import', dir);
  return args;
}

async function start(argv) {
  const options = parseArgs(argv, {
    '--env-file': 'value',
    '--state-dir': 'value',
    '--test-mode': 'flag',
    '--daemon': 'flag',
    '--public-blob-url': 'value',
  });
  const stateDir = path.resolve(options['--state-dir'] ?? path.join(DEVSTACK_DIR, '.state'));
  const envFile = path.resolve(options['--env-file'] ?? path.join(DEVSTACK_DIR, '.state', 'devstack.env'));
  const testMode = Boolean(options['--test-mode']);
  const started = Date.now();

  if (!fs.existsSync(path.join(DEVSTACK_DIR, 'node_modules', 'firebase-tools'))) {
    throw new Error('the dev stack is not installed: run devstack/install');
  }
  const previous = readPids(stateDir);
  if (previous && previous.processes.some(isOurs)) {
    throw new Error(`a dev stack already runs with state dir ${stateDir}: run devstack/stop --state-dir ${stateDir}`);
  }

  const dirs = {};
  for (const name of ['logs', 'tmp', 'config', 'firebase', 'azurite']) {
    dirs[name] = path.join(stateDir, name);
    fs.mkdirSync(dirs[name], { recursive: true });
  }
  fs.mkdirSync(path.dirname(envFile), { recursive: true });

  const [authPort, hubPort, loggingPort, blobPort, servicePort] = await freePorts(5);
  const firebaseJson = path.join(dirs.firebase, 'firebase.json');
  fs.writeFileSync(firebaseJson, JSON.stringify({
    emulators: {
      auth: { host: HOST, port: authPort },
      hub: { host: HOST, port: hubPort },
      logging: { host: HOST, port: loggingPort },
      ui: { enabled: false },
      singleProjectMode: true,
    },
  }, null, 2));
  const optionsFile = path.join(stateDir, 'firebase-options.json');
  fs.writeFileSync(optionsFile, JSON.stringify({
    apiKey: 'demo-key',
    projectId: PROJECT_ID,
    authDomain: `${PROJECT_ID}.firebaseapp.com`,
    appId: '1:000000000000:web:devstack',
  }, null, 2));

  const authHost = `${HOST}:${authPort}`;
  const blobUrl = `http://${HOST}:${blobPort}/devstoreaccount1`;
  const serviceUrl = `http://${HOST}:${servicePort}`;

  // No telemetry, update checks or start-up look-ups: CI=true is what makes firebase-tools skip its
  // remote fetch; a private config folder means no stored login and no analytics consent.
  const baseEnv = { ...process.env };
  for (const key of Object.keys(baseEnv)) {
    if (/^(FIREBASE_|GOOGLE_|GCLOUD_|VELLUMIX_|AZURITE_)/.test(key)) delete baseEnv[key];
  }
  Object.assign(baseEnv, {
    CI: 'true',
    NO_UPDATE_NOTIFIER: '1',
    npm_config_update_notifier: 'false',
    XDG_CONFIG_HOME: dirs.config,
    TMPDIR: dirs.tmp,
  });
  const common = { env: baseEnv, cwd: stateDir, logDir: dirs.logs };
  // firebase-tools announces itself to an editor extension on a fixed localhost port; aim that at our
  // own hub instead of whatever else may listen there.
  const authEnv = { ...baseEnv, VSCODE_WEBHOOK_PORT: String(hubPort) };

  const children = [];
  const auth = launch('auth-emulator', [
    path.join(DEVSTACK_DIR, 'node_modules/firebase-tools/lib/bin/firebase.js'),
    'emulators:start', '--only', 'auth', '--project', PROJECT_ID, '--config', firebaseJson,
    ...authPersistence(testMode, path.join(stateDir, 'auth-export')),
  ], { ...common, env: authEnv, cwd: dirs.firebase });
  children.push(auth);
  const azuriteArgs = [
    path.join(DEVSTACK_DIR, 'node_modules/azurite/dist/src/blob/main.js'),
    '--blobHost', HOST, '--blobPort', String(blobPort), '--disableTelemetry', '--skipApiVersionCheck',
  ];
  if (testMode) azuriteArgs.push('--inMemoryPersistence');
  else azuriteArgs.push('--location', dirs.azurite);
  const azurite = launch('azurite', azuriteArgs, common);
  children.push(azurite);

  const record = () => {
    const processes = children.map((c) => ({ name: c.stackName, pid: c.pid, startTime: processStartTime(c.pid) }));
    writeFileAtomic(pidFile(stateDir), JSON.stringify({
      supervisor: options['--daemon'] ? null : { pid: process.pid, startTime: processStartTime(process.pid) },
      envFile,
      processes,
    }, null, 2));
  };
  record();

  const service = launch('cloud-service', [path.join(DEVSTACK_DIR, 'cloud/src/main.js')], {
    ...common,
    env: {
      ...baseEnv,
      VELLUMIX_CLOUD_PORT: String(servicePort),
      VELLUMIX_CLOUD_TEST_MODE: testMode ? '1' : '0',
      VELLUMIX_CLOUD_STATE_DIR: stateDir,
      VELLUMIX_AZURITE_CONFIG: path.join(DEVSTACK_DIR, 'config/azurite.json'),
      AZURITE_BLOB_URL: blobUrl,
      VELLUMIX_PUBLIC_BLOB_URL: options['--public-blob-url'] ?? '',
      FIREBASE_AUTH_EMULATOR_HOST: authHost,
      VELLUMIX_FIREBASE_PROJECT: PROJECT_ID,
    },
  });
  children.push(service);
  record();

  try {
    // The service answers only once its container exists in Azurite.
    await Promise.all([
      waitFor('Auth emulator', () => answers(`http://${authHost}/`, (r) => r.ok), children),
      waitFor('cloud service', () => answers(`${serviceUrl}/healthz`, (r) => r.ok), children),
    ]);
  } catch (error) {
    await terminate(children.map((c) => ({ pid: c.pid, startTime: processStartTime(c.pid) })));
    fs.rmSync(pidFile(stateDir), { force: true });
    for (const child of children) {
      const log = fs.existsSync(child.logPath) ? fs.readFileSync(child.logPath, 'utf8').split('\n').slice(-15).join('\n') : '';
      process.stderr.write(`--- ${child.stackName} (${child.logPath}) ---\n${log}\n`);
    }
    throw error;
  }

  const lines = [
    `VELLUMIX_SERVICE_BASE_URL=${serviceUrl}`,
    `FIREBASE_AUTH_EMULATOR_HOST=${authHost}`,
    `VELLUMIX_FIREBASE_OPTIONS=${optionsFile}`,
    `VELLUMIX_FIREBASE_PROJECT=${PROJECT_ID}`,
  ];
  if (testMode) lines.push(`VELLUMIX_DEVSTACK_ADMIN_URL=${serviceUrl}/__admin`);
  lines.push(`AZURITE_BLOB_URL=${blobUrl}`);
  writeFileAtomic(envFile, lines.join('\n') + '\n');
  process.stdout.write(lines.join('\n') + '\n');
  process.stderr.write(`devstack: ready in ${((Date.now() - started) / 1000).toFixed(1)} s (logs in ${dirs.logs})\n`);

  if (options['--daemon']) {
    for (const child of children) child.unref();
    return 0;
  }

  return new Promise((resolve) => {
    let stopping = false;
    const stopAll = async (code) => {
      if (stopping) return;
      stopping = true;
      await terminate(children.map((c) => ({ pid: c.pid, startTime: processStartTime(c.pid) })).filter((e) => e.startTime));
      fs.rmSync(pidFile(stateDir), { force: true });
      fs.rmSync(envFile, { force: true });
      resolve(code);
    };
    process.on('SIGINT', () => stopAll(0));
    process.on('SIGTERM', () => stopAll(0));
    for (const child of children) {
      child.on('exit', () => {
        if (!stopping) process.stderr.write(`devstack: ${child.stackName} exited (see ${child.logPath}); stopping\n`);
        stopAll(stopping ? 0 : 1);
      });
    }
  });
}

async function stop(argv) {
  const options = parseArgs(argv, { '--state-dir': 'value' });
  const stateDir = path.resolve(options['--state-dir'] ?? path.join(DEVSTACK_DIR, '.state'));
  const pids = readPids(stateDir);
  if (!pids) {
    process.stderr.write(`devstack: nothing runs with state dir ${stateDir}\n`);
    return 0;
  }
  const entries = [...pids.processes];
  if (pids.supervisor) entries.push(pids.supervisor);
  await terminate(entries);
  fs.rmSync(pidFile(stateDir), { force: true });
  // The env file describes a running stack; left behind it would send clients to dead ports.
  if (pids.envFile) fs.rmSync(pids.envFile, { force: true });
  process.stderr.write('devstack: stopped\n');
  return 0;
}

function run(fn, args) {
  fn(args).then(
    (code) => process.exit(code),
    (error) => {
      process.stderr.write(`devstack: ${error.message}\n`);
      process.exit(1);
    },
  );
}

module.exports = { start, stop, run, freePorts };
