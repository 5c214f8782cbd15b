import type { Page } from 'playwright-core';
import enUS from '../../src/locales/en-US.json';

// Readers of what the page shows, in its own words: its catalogue's texts, its
// name for a vehicle, the command bay's state and every line it shows. They
// judge nothing.

// The page's texts, read through its own catalogue (the page runs in en-US).
export const texts = enUS.shell;

// A new answer is drawn well within this, also with Chromium drawing the 3D
// view in software on a busy machine.
export const PAGE_SETTLE_MS = 5_000;

// What the command bay shows and offers, read from the page.
export interface PageFacts {
  // Whether a bay is shown, and whether it shows the link's state (the linked vehicle's bay).
  bay: boolean;
  linkedView: boolean;
  identity: string;
  // The device line's name, without its label; empty when not shown.
  device: string;
  tags: string[];
  buttons: { text: string; enabled: boolean; group: string }[];
  // The title of the live status panel's notice; empty when none.
  failure: string;
}

// How the page titles a vehicle of an agent id, as it shows it.
const pad = (id: number) => String(id).padStart(2, '0');
export const vehicleTitle = (agentId: number) => `UAV-${pad(agentId)}`;

// One reading of the bay.
export function readFacts(page: Page): Promise<PageFacts> {
  const deviceLabel = `${texts.objectPanel.commandDispatch.fields.broadcastDevice}:`;
  return page.evaluate((label) => {
    const bay = document.querySelector('.gcs-bay');
    const text = (node: Element | null | undefined) => node?.textContent?.trim() ?? '';
    // The broadcast device's line, not the line of a connect under way.
    const device = text(bay?.querySelector('.gcs-bay__device:not(.gcs-bay__dialling)'));
    return {
      bay: bay !== null,
      linkedView: bay?.querySelector('.gcs-live-status__tags') != null,
      identity: text(bay?.querySelector('.gcs-bay__identity')),
      device: device.startsWith(label) ? device.slice(label.length).trim() : device,
      tags: [...(bay?.querySelectorAll('.gcs-live-status__tags .cds--tag') ?? [])].map((tag) => text(tag)),
      buttons: [...(bay?.querySelectorAll('button') ?? [])].map((button) => ({
        text: text(button),
        enabled: !(button as HTMLButtonElement).disabled,
        group: button.closest('[role="group"]')?.getAttribute('aria-label') ?? '',
      })),
      failure: text(bay?.querySelector('.gcs-live-status__failure .cds--inline-notification__title')),
    };
  }, deviceLabel);
}

// Every line of text the page shows, as the operator reads it.
export function pageLines(page: Page): Promise<string[]> {
  return page.evaluate(() =>
    document.body.innerText
      .split('\n')
      .map((line) => line.trim())
      .filter((line) => line !== ''),
  );
}

// The titles of the object list's entries, each once, in the order shown.
// (without the badge that marks a sample entry).
export async function listedTitles(page: Page): Promise<string[]> {
  const titles = await page.evaluate(() =>
    [...document.querySelectorAll('.gcs-nav__item .gcs-nav__title')].map((node) => {
      const title = node.cloneNode(true) as Element;
      title.querySelectorAll('.gcs-sample').forEach((badge) => badge.remove());
      return title.textContent?.trim() ?? '';
    }),
  );
  return [...new Set(titles.filter((title) => title !== ''))];
}
