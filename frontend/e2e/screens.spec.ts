import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import enUS from '../src/locales/en-US.json';
import ukUA from '../src/locales/uk-UA.json';
import zhCN from '../src/locales/zh-CN.json';
import { openPageIn, screenshots, startFleetRig, startRuntimeOnFreePorts, type FleetRig } from './harness';
import { boxesOverlap, englishLeftovers, foreignCjk, fullyInView, layoutFaults, snapshotTexts } from './screenCheck';

// Every stage and workspace in the three locales, at the window's size and its
// minimum size: nothing runs past its panel or card, and English and Ukrainian
// screens show Chinese only where it is fixed text or what the vehicle sent.

const shot = screenshots('screens');
const SIZES = [
  [1440, 900],
  [1280, 800],
] as const;

// Fixed texts that show as they are in every locale: the command bay's lock
// reasons, the closeout record's title and summary, and the page's placeholder
// data (group, mission steps, channels, maintenance rows, readiness checks).
const FIXED_TEXTS = [
  '链路失联', '自主返航中', '已处于返航流程', '障碍物告警', '低电量', '任务执行中', '已解锁',
  '单 UAV 收尾记录', '机群收尾记录', 'UGV 作业收尾记录', '已归档 个对象、 条事件与当前命令状态。',
  'Alpha 机群', '航点上传', '航点执行', '返航待命', '视频', '飞行中锁定维护类写操作', '定位健康检查', '航点任务 Demo', '手动输入',
  '身份确认', '链路健康', '电量余量', '解锁条件', '失效保护', '任务就绪', '成员数量', '全员链路', '电量下限', '原点一致性', '群组失效保护', '编队策略',
  '中文',
];

type Catalogue = typeof enUS;
const CATALOGUES = { 'zh-CN': zhCN, 'en-US': enUS, 'uk-UA': ukUA } as unknown as Record<string, Catalogue>;

function text(catalogue: Catalogue, key: string, values: Record<string, string> = {}): string {
  const found = key.split('.').reduce<unknown>((node, part) => (node as Record<string, unknown>)[part], catalogue);
  if (typeof found !== 'string') throw new Error(`no text ${key}`);
  return found.replace(/\{\{(\w+)\}\}/g, (_, name: string) => values[name] ?? '');
}

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

let rig: FleetRig;

beforeAll(async () => {
  rig = await startFleetRig([7, 8]);
}, 120_000);

afterAll(async () => {
  await rig?.stop();
});

// Looks at one screen at both sizes and notes what a person would find wrong.
function screenWalker(page: Page, locale: string) {
  const faults: string[] = [];
  const latin = locale !== 'zh-CN';
  // `prepare` brings the screen about at each size, as an operator at that size would.
  const check = async (name: string, extra?: () => Promise<string[]>, prepare?: () => Promise<void>) => {
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      await prepare?.();
      const found = await layoutFaults(page);
      if (latin) {
        const allowed = [...FIXED_TEXTS, ...(await snapshotTexts(rig.gateway.origin))];
        found.push(...(await foreignCjk(page, allowed)).map((t) => `Chinese text "${t}"`));
      }
      if (locale !== 'en-US') found.push(...(await englishLeftovers(page)).map((t) => `English text "${t}"`));
      if (extra) found.push(...(await extra()));
      faults.push(...found.map((fault) => `${name} ${width}x${height}: ${fault}`));
      await shot(page, `${locale}-${name}-${width}x${height}`);
    }
    await page.setViewportSize({ width: 1440, height: 900 });
  };
  return { check, faults };
}

describe('every screen in every locale', () => {
  it.each(['en-US', 'uk-UA', 'zh-CN'] as const)('shows nothing cut off, covered or in the wrong language in %s', async (locale) => {
    const T = CATALOGUES[locale];
    const tx = (key: string, values?: Record<string, string>) => text(T, key, values);
    await startRuntimeOnFreePorts(rig.gateway);
    const { page, errors } = await openPageIn(rig, locale);
    const { check, faults } = screenWalker(page, locale);
    const bay = page.locator('.gcs-bay');
    const rail = page.locator('.gcs-rail');
    const selectPattern = new RegExp(`^${escape(tx('shell.entry.connection.actions.select', { title: '§' })).replace('§', '.+')}$`);

    // Mode selection and connection.
    await page.locator('.gcs-stage--mode-select').waitFor();
    await check('1-mode-select');
    await page.locator('.gcs-stage__tile[data-mode="single-uav"] button').click();
    const select = page.getByRole('button', { name: selectPattern });
    await select.first().waitFor({ timeout: 30_000 });
    await check('2-connection');
    await page.locator('.gcs-stage__tile--manual button').click();
    const manual = page.locator('.cds--modal.is-visible');
    await manual.waitFor();
    await check('2-connection-manual');
    await manual.locator('.cds--modal-footer').getByRole('button', { name: tx('shell.entry.connection.manualModal.cancel') }).click();
    await manual.waitFor({ state: 'hidden' });
    await select.first().click();
    await page.getByRole('button', { name: tx('shell.entry.connection.actions.connect') }).click();

    // The live stage with the simulated vehicle, before and after control.
    await bay.getByText(tx('shell.objectPanel.liveStatus.telemetry.live')).waitFor({ timeout: 60_000 });
    await check('3-live-connected');
    await bay.getByRole('button', { name: tx('shell.objectPanel.actions.getControl') }).click();
    await bay.getByText(tx('shell.objectPanel.liveStatus.authority.confirmed')).waitFor({ timeout: 20_000 });
    await bay.getByText(tx('shell.objectPanel.commandGate.conclusions.ready')).waitFor({ timeout: 20_000 });
    await check('4-live-control');

    // An open confirmation brings Confirm and the emergency stop into view.
    const takeoff = tx('shell.objectPanel.actions.takeoff');
    const confirm = bay.getByRole('button', { name: tx('shell.objectPanel.commandConfirm.confirm', { command: takeoff }) });
    const estop = bay.getByRole('button', { name: tx('widgets.emergency.primaryAction') });
    const openConfirmation = async () => {
      const cancel = bay.locator('.gcs-bay__confirm').getByRole('button', { name: tx('shell.objectPanel.commandConfirm.cancel') });
      if (await cancel.count()) await cancel.click();
      await page.locator('.gcs-object-panel').evaluate((panel) => panel.scrollTo(0, 0));
      await bay.getByRole('group', { name: tx('shell.objectPanel.commandGroups.primary') }).getByRole('button', { name: takeoff }).click();
      await confirm.waitFor();
    };
    const inView = async () => {
      const out: string[] = [];
      if (!(await fullyInView(confirm))) out.push('Confirm is out of view');
      if (!(await fullyInView(estop))) out.push('the emergency-stop button is out of view');
      return out;
    };
    await check('5-confirmation', inView, openConfirmation);
    await confirm.click();
    const statusCard = page.locator('.gcs-command-status');
    await statusCard.getByText(tx('shell.objectPanel.commandStatus.states.executed'), { exact: true }).waitFor({ timeout: 30_000 });
    await check('6-in-air');

    // The header's gates never cover the live status panel.
    const liveStatus = page.locator('.gcs-live-status');
    const notOver = (gate: string) => async () => ((await boxesOverlap(page.locator(gate), liveStatus)) ? [`${gate} covers the live status panel`] : []);
    await page.getByRole('button', { name: tx('shell.header.modeSwitch') }).click();
    await check('7-mode-switch-choices');
    await page.locator('.gcs-header').getByRole('button', { name: tx('shell.entry.modeSelect.options.multi-uav.title') }).click();
    const switchGate = page.getByRole('group', { name: tx('shell.header.modeSwitchGate.ariaLabel') });
    await switchGate.waitFor();
    await check('7-mode-switch-check', notOver('.gcs-header__end-gate'));
    await switchGate.getByRole('button', { name: tx('shell.header.modeSwitchDismiss') }).click();
    await page.getByRole('button', { name: tx('shell.header.endSession') }).click();
    const endGate = page.getByRole('group', { name: tx('shell.header.endSessionGate.ariaLabel') });
    await endGate.waitFor();
    await check('8-end-session-check', notOver('.gcs-header__end-gate'));
    await endGate.getByRole('button', { name: tx('shell.header.endSessionCancel') }).click();

    // Land again, so the next session starts on the ground.
    const land = tx('shell.objectPanel.actions.land');
    await bay.getByRole('group', { name: tx('shell.objectPanel.commandGroups.recovery') }).getByRole('button', { name: land }).click();
    await bay.getByRole('button', { name: tx('shell.objectPanel.commandConfirm.confirm', { command: land }) }).click();
    await statusCard.getByText(land).waitFor();
    await statusCard.getByText(tx('shell.objectPanel.commandStatus.states.executed'), { exact: true }).waitFor({ timeout: 30_000 });

    await page.getByRole('button', { name: tx('shell.console.expand') }).click();
    await check('9-console');
    await page.getByRole('button', { name: tx('shell.console.collapse') }).click();

    await page.getByRole('button', { name: tx('shell.viewport.toolbar.settings') }).click();
    await check('10-scene-settings');
    await page.keyboard.press('Escape');

    await bay.getByRole('button', { name: tx('widgets.emergency.primaryAction') }).click();
    const emergency = page.locator('.gcs-emergency');
    await emergency.getByText(tx('widgets.emergency.heading')).waitFor();
    await check('11-emergency-stop');
    await emergency.locator('.cds--modal-footer').getByRole('button', { name: tx('widgets.emergency.secondaryAction') }).click();

    // The other workspaces, and each maintenance tool.
    for (const workspace of ['diagnostics', 'corvex'] as const) {
      await rail.getByRole('button', { name: tx(`shell.workspaceRail.items.${workspace}`) }).click();
      await page.locator(`.gcs-workspace--${workspace}`).waitFor();
      await check(`12-${workspace}`);
    }
    await rail.getByRole('button', { name: tx('shell.workspaceRail.items.maintenance') }).click();
    const tools = page.locator('.gcs-maintenance__nav button');
    await tools.first().waitFor();
    for (const [index, tool] of ['waypoints', 'rtk', 'devices', 'scripts', 'ota', 'parameters'].entries()) {
      await tools.nth(index).click();
      if (tool === 'devices') await page.locator('.gcs-maintenance__device').first().waitFor({ timeout: 20_000 });
      await check(`13-maintenance-${tool}`);
      if (tool !== 'ota') continue;
      const records = page.locator('.gcs-ota__records-dialog');
      await page.locator('.gcs-ota .gcs-workspace__actions').getByRole('button', { name: tx('settings.maintenance.ota.auditDetails') }).click();
      await records.locator('.cds--modal-footer').getByRole('button', { name: tx('settings.maintenance.ota.auditClose') }).waitFor();
      await check('13-maintenance-ota-records');
      await records.locator('.cds--modal-footer').getByRole('button', { name: tx('settings.maintenance.ota.auditClose') }).click();
    }

    // The settings dialog's sections.
    await page.locator('.gcs-header__settings').click();
    for (const [index, section] of ['appearance', 'language', 'notifications', 'console', 'workspace'].entries()) {
      await page.locator('.gcs-settings__nav-item').nth(index).click();
      await check(`14-settings-${section}`);
    }
    await page.locator('.gcs-header__back').click();

    // Closeout of the single-vehicle session.
    await rail.getByRole('button', { name: tx('shell.workspaceRail.items.operations') }).click();
    await page.getByRole('button', { name: tx('shell.header.endSession') }).click();
    await page.getByRole('button', { name: tx('shell.header.endSessionConfirm') }).click();
    await page.locator('.gcs-stage--post-flight').waitFor();
    await check('15-post-flight');
    const review = page.getByRole('button', { name: tx('shell.postFlight.actions.markRiskReviewed') });
    if (await review.count()) await review.click();
    await page.getByRole('button', { name: tx('shell.postFlight.actions.returnToModeSelect') }).click();

    // A fleet session on both vehicles.
    await page.locator('.gcs-stage__tile[data-mode="multi-uav"] button').click();
    await select.nth(1).waitFor({ timeout: 30_000 });
    await select.first().click();
    await select.first().click();
    await check('16-fleet-connection');
    await page.getByRole('button', { name: tx('shell.entry.connection.actions.connect') }).click();
    await page.locator('.gcs-workspace--fleet').waitFor();
    await check('17-fleet');
    await rail.getByRole('button', { name: tx('shell.workspaceRail.items.operations') }).click();
    await page.locator('.gcs-group-summary').waitFor();
    await check('18-fleet-group');
    await page.locator('.gcs-nav__item', { hasText: 'UAV-02' }).click();
    await bay.locator('.gcs-bay__identity', { hasText: 'UAV-02' }).waitFor();
    await check('19-fleet-placeholder');
    await page.getByRole('button', { name: tx('shell.header.endSession') }).click();
    await page.getByRole('button', { name: tx('shell.header.endSessionConfirm') }).click();
    await page.locator('.gcs-stage--post-flight').waitFor();
    await check('20-fleet-post-flight');

    expect(faults).toEqual([]);
    expect(errors).toEqual([]);
    await page.context().close();
  }, 400_000);
});
