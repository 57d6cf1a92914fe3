// Drives Debian's chromium against lan_test_server on 127.0.0.1: pairing, the live view and its
// number texts, the token across a reload, losing and finding the server again, and names
// holding HTML shown as text.
// LAN_TEST_SERVER must name the lan_test_server program.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

const SERVER = process.env.LAN_TEST_SERVER;
const HTML_NAME = '<b>gras</b><img src=x onerror="document.title=\'injecté\'">';
const WAIT = { timeout: 8000 };

// Starts the test server and resolves once it prints its port.
function startServer(args) {
  const child = spawn(SERVER, ['--port', '0', '--tick-ms', '250', ...args], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const waiters = [];
  lines.on('line', (line) => {
    const waiter = waiters.shift();
    if (waiter) waiter(line);
  });
  const nextLine = () => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('le serveur de test ne répond pas')), 10000);
    waiters.push((line) => { clearTimeout(timer); resolve(line); });
  });
  const server = {
    child,
    port: 0,
    async command(word) {
      const line = nextLine();
      child.stdin.write(word + '\n');
      return line;
    },
    quit() {
      if (child.exitCode === null) child.stdin.end('quit\n');
    },
  };
  return nextLine().then((line) => {
    const match = /^PORT (\d+)$/.exec(line);
    assert.ok(match, 'première ligne inattendue : ' + line);
    server.port = Number(match[1]);
    return server;
  });
}

const profile = mkdtempSync(join(tmpdir(), 'mardelion-chromium-'));
const servers = [];
let context;

async function browser() {
  if (!context) {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
  }
  return context;
}

after(async () => {
  if (context) await context.close();
  for (const s of servers) s.quit();
  rmSync(profile, { recursive: true, force: true });
});

const text = (page, selector) => page.locator(selector).first().textContent();

// Submits the form and waits for the server's answer.
async function pairWith(page, code) {
  await page.fill('#code', code);
  const answered = page.waitForResponse((r) => r.url().endsWith('/api/pair'), WAIT);
  await page.click('#pair-button');
  return (await answered).status();
}

test('pairing, live figures, reload, lost connection and recovery', async () => {
  assert.ok(SERVER, 'LAN_TEST_SERVER non défini');
  const server = await startServer(['--code', '123456']);
  servers.push(server);
  const page = await (await browser()).newPage();
  const url = `http://127.0.0.1:${server.port}/`;
  await page.goto(url);

  // No token yet: the form, with the focus in the code field, and no view.
  await page.locator('#pairing').waitFor({ state: 'visible', ...WAIT });
  assert.equal(await page.evaluate(() => document.activeElement.id), 'code');
  assert.equal(await page.locator('#view').isVisible(), false);

  assert.equal(await pairWith(page, '000000'), 403);
  await page.locator('#pair-error', { hasText: 'code incorrect' }).waitFor(WAIT);
  assert.equal(await page.locator('#pairing').isVisible(), true);

  assert.equal(await pairWith(page, '123456'), 200);
  await page.locator('#state', { hasText: '● En direct' }).waitFor(WAIT);
  assert.equal(await page.locator('#pairing').isVisible(), false);
  assert.equal(await page.inputValue('#code'), '');
  const token = await page.evaluate(() => localStorage.getItem('mardelion'));
  assert.match(token, /^[0-9a-f]{48}$/);

  // The number texts of the made-up snapshot.
  assert.equal(await text(page, '#computer'), 'banc-d-essai');
  assert.equal(await page.title(), 'Mardelion · banc-d-essai');
  assert.equal(await text(page, '#uptime'), 'allumé depuis 1 j 1 h 1 min · 15 processus');
  assert.equal(await text(page, '#gauge-cpu .big'), '42 %');
  assert.equal(await text(page, '#gauge-cpu .muted'), "Processeur d'essai · 3,40 GHz");
  assert.equal(await text(page, '#gauge-memory .big'), '63 %');
  assert.equal(await text(page, '#gauge-memory .muted'), '10,0 Go sur 16,0 Go');
  assert.equal(await text(page, '#gauge-gpu .big'), '33 %');
  assert.equal(await text(page, '#gauge-gpu .muted'), "Carte d'essai · 52 °C");
  assert.equal(await text(page, '#gauge-net .big'), '10,0 Mb/s');
  assert.equal(await text(page, '#gauge-net .muted'), '↓ 10,0 Mb/s · ↑ 2,0 Mb/s');
  assert.equal(await text(page, '#threads-title'), '8 threads');
  assert.equal(await page.locator('#threads .tile').count(), 8);
  assert.equal(await text(page, '#disks .row .value'), '13 % · 200,0 Go libres');
  assert.equal(await page.locator('#processes .row').count(), 14);  // every record but PID 0
  assert.equal(await text(page, '#processes .row .value'), '30,0 % · 300 Mo');

  // A process name holding HTML is shown as text, never parsed.
  assert.equal(await text(page, '#processes .row .name'), HTML_NAME);
  assert.equal(await text(page, '#alerts .row .value'), HTML_NAME);
  assert.equal(await page.locator('#view img, #view b').count(), 0);
  assert.equal(await page.title(), 'Mardelion · banc-d-essai');

  // The token survives a reload: straight to the live view.
  await page.reload();
  await page.locator('#state', { hasText: '● En direct' }).waitFor(WAIT);
  assert.equal(await page.locator('#pairing').isVisible(), false);

  // The server goes away: the view stays, marked lost; it comes back by itself.
  assert.equal(await server.command('stop'), 'STOPPED');
  await page.locator('#state', { hasText: '● Connexion perdue' }).waitFor(WAIT);
  assert.equal(await page.locator('#view').isVisible(), true);
  assert.equal(await text(page, '#computer'), 'banc-d-essai');
  assert.equal(await server.command('start'), `PORT ${server.port}`);
  await page.locator('#state', { hasText: '● En direct' }).waitFor(WAIT);

  // A device whose token is gone is asked for the code again; the sixth wrong try is refused
  // (the restarted server counts afresh).
  await page.evaluate(() => localStorage.removeItem('mardelion'));
  await page.reload();
  await page.locator('#pairing').waitFor({ state: 'visible', ...WAIT });
  for (let i = 0; i < 5; ++i) assert.equal(await pairWith(page, '999999'), 403);
  await page.locator('#pair-error', { hasText: 'code incorrect' }).waitFor(WAIT);
  assert.equal(await pairWith(page, '999999'), 429);
  await page.locator('#pair-error', { hasText: 'trop d\'essais, patientez une minute' }).waitFor(WAIT);
  await page.close();
});

test('no code, no adapter, processes not shared', async () => {
  const server = await startServer(['--no-gpu', '--hide-processes']);
  servers.push(server);
  const page = await (await browser()).newPage();
  await page.goto(`http://127.0.0.1:${server.port}/`);
  await page.locator('#state', { hasText: '● En direct' }).waitFor(WAIT);
  assert.equal(await page.locator('#pairing').isVisible(), false);
  assert.equal(await text(page, '#gauge-gpu .big'), '—');
  assert.equal(await text(page, '#gauge-gpu .muted'), 'aucune carte détectée');
  assert.equal(await page.locator('#processes-card').isVisible(), false);
  assert.equal(await text(page, '#alerts .row .name'), 'Processeur monopolisé');
  assert.equal(await text(page, '#alerts .row .value'), '');
  await page.close();
});
