import i18next, { type ResourceKey } from 'i18next';
import { act, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { initReactI18next } from 'react-i18next';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { ConsoleDrawer } from '../frame/ConsoleDrawer';
import { appStore } from '../store/appStore';
import { initialMaintenanceWorkbench } from '../maintenance/maintenanceModel';
import DiagnosticsWorkspace from '../workspaces/diagnostics/DiagnosticsWorkspace';
import { ScriptsTool, WaypointsTool } from '../workspaces/maintenance/MaintenanceTools';
import { OtaPanel } from '../workspaces/maintenance/ota/OtaTool';
import { EmergencyStopDialog } from '../workspaces/operations/commandBay/EmergencyStopDialog';
import { SceneSelectionCards } from '../workspaces/operations/SceneSelectionCards';
import enUS from './en-US.json';
import ukUA from './uk-UA.json';
import zhCN from './zh-CN.json';

// Screens that once wrote a text of their own (a full-width colon, the design
// system's English, a Chinese name kept in the store, an English log message)
// render with the real catalogue: each shows its locale's text.

type Locale = 'zh-CN' | 'en-US' | 'uk-UA';
const CATALOGUES: Record<Locale, ResourceKey> = { 'zh-CN': zhCN, 'en-US': enUS, 'uk-UA': ukUA };
const LOCALES = Object.keys(CATALOGUES) as Locale[];

const initial = appStore.getState();
let container: HTMLElement;
let unmount = () => {};

async function show(node: ReactNode) {
  container = document.createElement('div');
  document.body.append(container);
  const root = createRoot(container);
  await act(async () => root.render(node));
  unmount = () => {
    act(() => root.unmount());
    container.remove();
  };
}

const texts = (selector: string) => [...container.querySelectorAll(selector)].map((node) => node.textContent);

beforeAll(async () => {
  await i18next.use(initReactI18next).init({
    lng: 'zh-CN',
    resources: Object.fromEntries(LOCALES.map((locale) => [locale, { translation: CATALOGUES[locale] }])),
    interpolation: { escapeValue: false },
    react: { useSuspense: false },
  });
});
beforeEach(() => {
  vi.stubGlobal('ResizeObserver', class { observe() {} unobserve() {} disconnect() {} });
  appStore.setState(initial, true);
});
afterEach(() => {
  unmount();
  vi.unstubAllGlobals();
});

const updateChecked = { code: 'UPD-100', severity: 'info' as const, lane: 'audit' as const, message: 'Update check completed with state available.' };

interface Case {
  render: () => ReactNode;
  setup?: () => void;
  shown: () => (string | null)[];
  expected: (t: typeof i18next.t) => string[];
}

const CASES: Record<string, Case> = {
  'the waypoint upload status': {
    render: () => <WaypointsTool locked />,
    shown: () => texts('.gcs-workspace__panel > p:not(.gcs-maintenance__copy)'),
    expected: (t) => [t('settings.maintenance.waypoints.statusLabel', { state: t('widgets.emergency.statusValues.idle') })],
  },
  'the script and demo acknowledgements': {
    render: () => <ScriptsTool locked />,
    shown: () => texts('.gcs-workspace__tags .cds--tag'),
    expected: (t) => ['scriptAck', 'demoAck'].map((key) => t(`settings.maintenance.scripts.${key}`, { state: t('widgets.emergency.statusValues.idle') })),
  },
  "the OTA rail's step states": {
    setup: () => appStore.setState({ updateCenter: { ...initial.updateCenter, stageIndex: 1 } }),
    render: () => <OtaPanel locked plan={initialMaintenanceWorkbench().otaPlan} />,
    shown: () => texts('.gcs-ota__rail .cds--assistive-text').slice(0, 3),
    expected: (t) => ['complete', 'current', 'upcoming'].map((state) => t(`widgets.autonomous.states.${state}`)),
  },
  // The console lists operator-log messages as their fixed English texts.
  "the update check's entry in the console": {
    setup: () => {
      appStore.setState({ consoleExpanded: true });
      appStore.getState().addLog(updateChecked);
    },
    render: () => <ConsoleDrawer />,
    shown: () => texts('.gcs-console__table tbody td:last-child'),
    expected: () => [updateChecked.message],
  },
  "the update check's entry in the diagnostics records": {
    setup: () => appStore.getState().addLog(updateChecked),
    render: () => <DiagnosticsWorkspace />,
    shown: () => texts('tbody tr').filter((row) => row?.includes('UPD-100')).map((row) => row!.replace(/^.*UPD-100/, '')),
    expected: (t) => [t('shell.diagnosticsWorkspace.auditMessages.updateChecked')],
  },
  'a picked point of the cloud': {
    setup: () =>
      appStore.getState().setActiveSceneSelection({ kind: 'point-cloud-point', id: 'chunk-0:4', title: '点云点', position: { x: 1, y: 2, z: 0 }, detail: 'cloud.pcd' }),
    render: () => <SceneSelectionCards focusedId="UAV-01" />,
    shown: () => texts('.gcs-selection-card dd').slice(0, 1),
    expected: (t) => [t('shell.objectPanel.selection.kinds.point-cloud-point')],
  },
  "the emergency-stop dialog's close box": {
    setup: () => appStore.getState().openEmergencyStop(),
    render: () => <EmergencyStopDialog droneId="UAV-07" phase="preflight" />,
    shown: () => [container.querySelector('.cds--modal-close')?.getAttribute('aria-label') ?? null],
    expected: (t) => [t('widgets.emergency.secondaryAction')],
  },
};

describe('texts that used to be written into the screens', () => {
  it.each(LOCALES.flatMap((locale) => Object.keys(CASES).map((name) => [locale, name] as const)))('%s: %s', async (locale, name) => {
    await i18next.changeLanguage(locale);
    const { render, setup, shown, expected } = CASES[name];
    setup?.();
    await show(render());
    const want = expected(i18next.t);
    expect(shown()).toEqual(want);
    if (locale !== 'zh-CN') expect(want.join(' ')).not.toMatch(/[\p{Script=Han}\uff1a]/u);
  });
});
