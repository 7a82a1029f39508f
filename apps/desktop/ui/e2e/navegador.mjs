// Debian's Chromium, headless, with a fresh profile for every launch.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

export const CHROMIUM = process.env.CVL_CHROMIUM ?? '/usr/bin/chromium';

export async function abrirNavegador({ locale = 'en-US', colorScheme = 'light' } = {}) {
  const perfil = await mkdtemp(join(tmpdir(), 'cvl-chromium-'));
  const contexto = await chromium.launchPersistentContext(perfil, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1280, height: 800 },
    locale,
    colorScheme,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
  // Each wait ends as soon as its condition holds; on loaded shared cores a screen can take far
  // longer than Playwright's 30 s to get there, which is load, not a fault.
  contexto.setDefaultTimeout(180_000);
  return {
    contexto,
    fechar: async () => {
      await contexto.close();
      await rm(perfil, { recursive: true, force: true });
    },
  };
}
