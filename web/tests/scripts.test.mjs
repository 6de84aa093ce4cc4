// The scripts around the web side: scripts/web.sh serves the page with
// nothing but what the page needs and refuses a port it cannot use in one
// line; scripts/setup.sh installs Debian's nodejs and npm only when missing.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';

import { repository, site } from './harness.mjs';

// Tests serve on loopback addresses other than the default one.
const kHost = '127.0.0.2';

const scratch = mkdtempSync(join(tmpdir(), 'pondrel-scripts-'));
after(() => rmSync(scratch, { recursive: true, force: true }));

// A folder of stand-in programs: each [name, shell script body].
function stubs(name, programs) {
  const folder = join(scratch, name);
  mkdirSync(folder, { recursive: true });
  for (const [program, body] of programs) {
    writeFileSync(join(folder, program), `#!/bin/bash\n${body}\n`);
    chmodSync(join(folder, program), 0o755);
  }
  return folder;
}

describe('scripts/web.sh', () => {
  // A PATH whose npm and npx leave a mark, to show they are never run.
  const marked = join(scratch, 'npm-ran');
  const pathWithoutNpm = () => `${stubs('no-npm', [['npm', `touch ${marked}; exit 97`],
                                                    ['npx', `touch ${marked}; exit 97`]])}:${process.env.PATH}`;

  function webSh(args) {
    // The timeout only ends a script that wrongly went on to serve.
    return spawnSync('bash', ['scripts/web.sh', ...args], {
      cwd: repository, encoding: 'utf8', env: { ...process.env, PATH: pathWithoutNpm() }, timeout: 120000,
    });
  }

  it('serves the page and both builds on the address and free port it is given, with no test tools', async () => {
    const server = spawn('bash', ['scripts/web.sh', '--host', kHost, '0'], {
      cwd: repository, env: { ...process.env, PATH: pathWithoutNpm() }, stdio: ['ignore', 'pipe', 'pipe'],
    });
    const exited = new Promise((resolve) => server.on('exit', resolve));
    try {
      const url = await new Promise((resolve, reject) => {
        let seen = '';
        server.stdout.on('data', (chunk) => {
          seen += chunk;
          const found = /^Pondrel in the browser: (http:\/\/\S+\/)$/m.exec(seen);
          if (found) resolve(found[1]);
        });
        server.on('exit', (code) => reject(new Error(`web.sh exited with ${code}: ${seen}`)));
      });
      assert.match(url, new RegExp(`^http://${kHost.replaceAll('.', '\\.')}:[1-9][0-9]*/$`));
      const page = await fetch(url);
      assert.match(await page.text(), /<title>Use Pondrel by Quenwick<\/title>/);
      for (const file of ['pondrel.js', 'page.js', 'pondrel-simd.wasm', 'pondrel-plain.wasm']) {
        const response = await fetch(`${url}${file}`);
        assert.equal(response.status, 200, file);
        assert.deepEqual(Buffer.from(await response.arrayBuffer()), readFileSync(join(site, file)), file);
        if (file.endsWith('.wasm')) assert.equal(response.headers.get('content-type'), 'application/wasm');
      }
      assert.equal(existsSync(marked), false, 'npm or npx ran');
    } finally {
      server.kill('SIGINT');
      await exited;
    }
  });

  it('refuses a busy port in one line', async () => {
    const holder = createServer();
    await new Promise((resolve) => holder.listen(0, kHost, resolve));
    const { port } = holder.address();
    try {
      const run = webSh(['--host', kHost, String(port)]);
      assert.equal(run.stderr, `scripts/web.sh: cannot serve on ${kHost} port ${port}: the port is busy\n`);
      assert.equal(run.status, 1);
      assert.doesNotMatch(run.stdout, /Pondrel in the browser/);
    } finally {
      await new Promise((resolve) => holder.close(resolve));
    }
  });

  it('refuses ports and options it cannot read in one line, before building', () => {
    const cases = [
      [['abc'], "scripts/web.sh: the port must be a number from 0 to 65535, not 'abc'"],
      [['65536'], "scripts/web.sh: the port must be a number from 0 to 65535, not '65536'"],
      [['80.5'], "scripts/web.sh: the port must be a number from 0 to 65535, not '80.5'"],
      [[''], "scripts/web.sh: the port must be a number from 0 to 65535, not ''"],
      [['-1'], 'scripts/web.sh: unknown option -1 (usage: bash scripts/web.sh [--host ADDR] [PORT])'],
      [['--host'], 'scripts/web.sh: --host needs an address (usage: bash scripts/web.sh [--host ADDR] [PORT])'],
      [['8000', '8001'], 'scripts/web.sh: one port only (usage: bash scripts/web.sh [--host ADDR] [PORT])'],
    ];
    for (const [args, message] of cases) {
      const run = webSh(args);
      assert.deepEqual([run.status, run.stderr, run.stdout], [2, `${message}\n`, ''], args.join(' '));
    }
  });
});

describe('scripts/setup.sh', () => {
  // Runs setup.sh with every Debian package installed, no build tools but
  // stand-ins, and node and npm present or not: the packages apt-get installs.
  function aptInstalls(present) {
    const name = `setup-${present.join('-') || 'none'}`;
    const log = join(scratch, `${name}.log`);
    const folder = stubs(name, [
      ['dpkg-query', 'printf installed'],
      ['apt-get', `echo "$*" >> ${log}`],
      ['cmake', 'exit 0'],
      ['sudo', 'exec "$@"'],
      ...present.map((program) => [program, 'exit 0']),
    ]);
    for (const tool of ['bash', 'dirname', 'id']) {
      symlinkSync(spawnSync('bash', ['-c', `command -v ${tool}`], { encoding: 'utf8' }).stdout.trim(),
                  join(folder, tool));
    }
    const run = spawnSync(join(folder, 'bash'), ['scripts/setup.sh'], {
      cwd: repository, encoding: 'utf8', env: { PATH: folder },
    });
    assert.equal(run.status, 0, run.stderr);
    return existsSync(log) ? readFileSync(log, 'utf8').trim().split('\n') : [];
  }

  it("installs Debian's nodejs and npm when either is missing, and leaves a node that is there alone", () => {
    // apt waits for a package database another apt holds rather than fail.
    const apt = '-o DPkg::Lock::Timeout=300';
    const install = (packages) => [`${apt} update -qq`, `${apt} install -y -qq --no-install-recommends ${packages}`];
    assert.deepEqual(aptInstalls(['node', 'npm']), []);
    assert.deepEqual(aptInstalls(['node']), install('npm'));
    assert.deepEqual(aptInstalls(['npm']), install('nodejs'));
    assert.deepEqual(aptInstalls([]), install('nodejs npm'));
  });
});
