import type { Locator, Page } from 'playwright-core';

// What a person would see wrong on a screen: controls, tags and table cells that
// run past their panel, card or window; text cut by its own box; short texts
// broken nearly one character per line; header tags piled into many rows.
export async function layoutFaults(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const faults: string[] = [];
    const name = (el: Element) => {
      const classes = [...el.classList].filter((c) => c.startsWith('gcs-') || c.startsWith('cds--')).slice(0, 2);
      const text = (el.textContent ?? '').replace(/\s+/g, ' ').trim().slice(0, 40);
      return `${el.tagName.toLowerCase()}${classes.map((c) => `.${c}`).join('')} "${text}"`;
    };
    const unseen = (el: Element) => {
      for (let at: Element | null = el; at; at = at.parentElement) {
        const style = getComputedStyle(at);
        if (style.display === 'none' || style.visibility === 'hidden' || style.opacity === '0') return true;
        // Text kept for assistive technology only.
        if (style.position === 'absolute' && style.clip !== 'auto' && style.clip !== '') return true;
        if (style.clipPath !== 'none') return true;
      }
      return false;
    };
    // A box a person reads as a panel or card: it clips, or it draws an edge or a fill.
    const boxKind = (el: Element): 'clip' | 'card' | null => {
      const style = getComputedStyle(el);
      if (style.display === 'inline' || style.display === 'contents') return null;
      if (style.overflowX !== 'visible') return 'clip';
      const edged = ['Left', 'Right'].some(
        (side) => parseFloat(style.getPropertyValue(`border-${side.toLowerCase()}-width`)) > 0 && style.getPropertyValue(`border-${side.toLowerCase()}-style`) !== 'none',
      );
      const filled = style.backgroundColor !== 'rgba(0, 0, 0, 0)' && style.backgroundColor !== 'transparent';
      return edged || filled ? 'card' : null;
    };
    const lines = (el: Element) => {
      const range = document.createRange();
      range.selectNodeContents(el);
      const tops: number[] = [];
      for (const rect of range.getClientRects()) {
        if (rect.width < 1) continue;
        if (!tops.some((top) => Math.abs(top - rect.top) < rect.height / 2)) tops.push(rect.top);
      }
      return tops.length;
    };

    const controls = document.querySelectorAll('button, input:not([type=hidden]), select, textarea, .cds--tag, th, td, [role=tab]');
    for (const el of controls) {
      const rect = el.getBoundingClientRect();
      if (rect.width < 2 || rect.height < 2 || unseen(el)) continue;
      if (rect.right > innerWidth + 1 || rect.left < -1) faults.push(`${name(el)} runs past the window`);
      // A box fixed to the window, such as a dialog, leaves the boxes around it in the page.
      let fixed = getComputedStyle(el).position === 'fixed';
      for (let at = el.parentElement; at && at !== document.body && !fixed; at = at.parentElement) {
        fixed = getComputedStyle(at).position === 'fixed';
        const kind = boxKind(at);
        if (!kind) continue;
        const outer = at.getBoundingClientRect();
        if (rect.left < outer.left - 1 || rect.right > outer.right + 1) {
          faults.push(`${name(el)} ${kind === 'clip' ? 'is cut off by' : 'overflows'} ${name(at)}`);
          break;
        }
      }
      for (const part of [el, ...el.querySelectorAll('*')]) {
        const style = getComputedStyle(part);
        const clips = style.overflowX !== 'visible' || style.textOverflow === 'ellipsis';
        if (clips && part.clientWidth > 0 && part.scrollWidth > part.clientWidth + 1 && !unseen(part)) {
          faults.push(`${name(part)} has its text cut`);
        }
      }
      if (el.matches('th, td, .cds--tag, button')) {
        const length = [...(el.textContent ?? '').replace(/\s+/g, '')].length;
        const count = lines(el);
        if (count >= 3 && length / count < 4) faults.push(`${name(el)} breaks into ${count} lines of ${length} characters`);
      }
    }
    const tagRows: number[] = [];
    for (const tag of document.querySelectorAll('.gcs-header__status .cds--tag')) {
      const top = tag.getBoundingClientRect().top;
      if (!tagRows.some((row) => Math.abs(row - top) < 8)) tagRows.push(top);
    }
    if (tagRows.length > 2) faults.push(`header tags take ${tagRows.length} rows`);
    return [...new Set(faults)];
  });
}

const CJK = /[\p{Script=Han}\u3000-\u303f\uff00-\uffef]+/gu;

// Chinese (and full-width punctuation) on screen, in text or tooltips, that is not
// inside one of the allowed texts.
export async function foreignCjk(page: Page, allowed: readonly string[]): Promise<string[]> {
  const found = await page.evaluate(() => {
    const texts: string[] = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const parent = node.parentElement;
      if (!parent || !node.textContent?.trim()) continue;
      if (parent.closest('script, style')) continue;
      const rect = parent.getBoundingClientRect();
      if (rect.width === 0 && rect.height === 0) continue;
      texts.push(node.textContent.trim());
    }
    for (const el of document.querySelectorAll('[title]')) texts.push(el.getAttribute('title') ?? '');
    return texts;
  });
  const faults = new Set<string>();
  for (const text of found) {
    for (const run of text.match(CJK) ?? []) {
      if (!allowed.some((allowedText) => allowedText.includes(run))) faults.add(text);
    }
  }
  return [...faults];
}

// Texts the page once showed in English whatever the locale: the design
// system's own words for progress steps and the close box. Operator-log
// messages are fixed English texts and may show anywhere.
const ENGLISH_LEFTOVERS = [/^(Current|Incomplete|Complete|Close)$/];

export async function englishLeftovers(page: Page): Promise<string[]> {
  const found = await page.evaluate(() => {
    const texts: string[] = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) texts.push((node.textContent ?? '').trim());
    for (const el of document.querySelectorAll('[title], [aria-label]')) {
      texts.push(el.getAttribute('title') ?? '', el.getAttribute('aria-label') ?? '');
    }
    return texts;
  });
  return [...new Set(found.filter((text) => ENGLISH_LEFTOVERS.some((pattern) => pattern.test(text))))];
}

// Every string the monitor's snapshot holds: what the vehicle and the monitor send.
export async function snapshotTexts(origin: string): Promise<string[]> {
  const snapshot = await (await fetch(`${origin}/api/v1/corvex/snapshot`)).json();
  const out: string[] = [];
  const walk = (value: unknown) => {
    if (typeof value === 'string') out.push(value);
    else if (Array.isArray(value)) value.forEach(walk);
    else if (value && typeof value === 'object') Object.values(value).forEach(walk);
  };
  walk(snapshot);
  return out;
}

export async function boxesOverlap(a: Locator, b: Locator): Promise<boolean> {
  const [first, second] = [await shownBox(a), await shownBox(b)];
  if (!first || !second) return false;
  return first.x < second.x + second.width && second.x < first.x + first.width && first.y < second.y + second.height && second.y < first.y + first.height;
}

// The part of an element a person can see: its box cut to every ancestor that
// scrolls or clips it (a panel scrolled down hides the top of what it holds).
async function shownBox(locator: Locator): Promise<{ x: number; y: number; width: number; height: number } | null> {
  return locator.evaluate((el) => {
    const rect = el.getBoundingClientRect();
    let [left, top, right, bottom] = [rect.left, rect.top, rect.right, rect.bottom];
    for (let at = el.parentElement; at; at = at.parentElement) {
      const style = getComputedStyle(at);
      if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
      const outer = at.getBoundingClientRect();
      [left, top, right, bottom] = [Math.max(left, outer.left), Math.max(top, outer.top), Math.min(right, outer.right), Math.min(bottom, outer.bottom)];
    }
    return right > left && bottom > top ? { x: left, y: top, width: right - left, height: bottom - top } : null;
  });
}

// Whether the whole control shows in the window, uncovered, without scrolling anything.
export async function fullyInView(locator: Locator): Promise<boolean> {
  return locator.evaluate((el) => {
    const rect = el.getBoundingClientRect();
    if (rect.top < 0 || rect.bottom > innerHeight || rect.left < 0 || rect.right > innerWidth) return false;
    for (let at = el.parentElement; at; at = at.parentElement) {
      if (getComputedStyle(at).overflowY === 'visible') continue;
      const outer = at.getBoundingClientRect();
      if (rect.top < outer.top - 1 || rect.bottom > outer.bottom + 1) return false;
    }
    const [x, y] = [rect.left + rect.width / 2, rect.top + rect.height / 2];
    const top = document.elementFromPoint(x, y);
    return top !== null && (top === el || el.contains(top));
  });
}
