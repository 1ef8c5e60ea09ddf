// The hotkeys program exits at once, silently, whatever it is given.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';

const BIN = process.env.HOTKEYS_BIN;

test('exits 0 and prints nothing, with arguments', () => {
  const r = spawnSync(BIN, ['--anything', 'x'], { encoding: 'utf8' });
  assert.equal(r.status, 0);
  assert.equal(r.stdout, '');
  assert.equal(r.stderr, '');
});

test('exits 0 with its standard descriptors closed', () => {
  // The shell closes 0, 1 and 2 before exec; the exit status comes back through $?.
  const r = spawnSync('/bin/sh', ['-c', `"${BIN}" <&- >&- 2>&-; echo "status=$?"`], { encoding: 'utf8' });
  assert.equal(r.stdout.trim(), 'status=0');
});
