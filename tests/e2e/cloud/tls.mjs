// Certificates for a fake cloud, made per run with openssl: a test CA that
// the client trusts through SSL_CERT_FILE, a server certificate for
// "localhost" signed by it, one for another host name, and an unrelated CA.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const OPENSSL = process.env.OPENSSL ?? 'openssl';

function makeCa(dir, name, subject) {
  execFileSync(OPENSSL, ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', join(dir, `${name}.key`), '-out', join(dir, `${name}.pem`), '-days', '2', '-subj', subject,
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign'], { stdio: 'pipe' });
}

// File paths: key, cert, elsewhereCert, ca, otherCa, noDir (an empty
// SSL_CERT_DIR), and remove() to delete them.
export function makeTls() {
  const dir = mkdtempSync(join(tmpdir(), 'cloud-tls-'));
  makeCa(dir, 'ca', '/CN=Test Cloud CA');
  makeCa(dir, 'other', '/CN=Other CA');
  execFileSync(OPENSSL, ['req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', join(dir, 'server.key'), '-out', join(dir, 'server.csr'), '-subj', '/CN=localhost'], { stdio: 'pipe' });
  for (const [name, dns] of [['server', 'localhost'], ['elsewhere', 'elsewhere.test']]) {
    writeFileSync(join(dir, `${name}.ext`),
      `subjectAltName=DNS:${dns}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n`);
    execFileSync(OPENSSL, ['x509', '-req', '-in', join(dir, 'server.csr'), '-CA', join(dir, 'ca.pem'),
      '-CAkey', join(dir, 'ca.key'), '-CAcreateserial', '-out', join(dir, `${name}.pem`), '-days', '2',
      '-extfile', join(dir, `${name}.ext`)], { stdio: 'pipe' });
  }
  return {
    key: join(dir, 'server.key'), cert: join(dir, 'server.pem'), elsewhereCert: join(dir, 'elsewhere.pem'),
    ca: join(dir, 'ca.pem'), otherCa: join(dir, 'other.pem'), noDir: join(dir, 'none'),
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}
