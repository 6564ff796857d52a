'use strict';
// Entry behind devstack/start and devstack/stop. The wrappers put "--" before the user's options:
// Node 20 would otherwise take "--env-file" for its own option even after the script name.
const { run, start, stop } = require('./stack');

const [command, separator, ...rest] = process.argv.slice(2);
const args = separator === '--' ? rest : [separator, ...rest].filter((a) => a !== undefined);
run({ start, stop }[command], args);
