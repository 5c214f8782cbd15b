import { Button, Header as CarbonHeader, HeaderGlobalAction, HeaderGlobalBar, Tag } from '@carbon/react';
import { Asleep, Awake, Contrast, Settings } from '@carbon/icons-react';
import { useState } from 'react';
import type { TFunction } from 'i18next';
import { useTranslation } from 'react-i18next';
import { useShallow } from 'zustand/react/shallow';
import type { ThemeMode } from '../bridge/types';
import { lossWords } from '../fleet/fleetModel';
import { withoutStation } from '../fleet/leftVehicles';
import { shownName } from '../fleet/vehicleNames';
import { groupMembers } from '../fleet/fleetRules';
import { connectionRecord, exitCheck } from '../session/sessionRules';
import { useAppStore, type AppState } from '../store/appStore';
import { focusedGroup, focusedVehicle } from '../store/slices/fleetSlice';
import { updateIndicator } from '../update/updateRules';
import { sectionLabelKey } from '../settings/sections';
import { EndSessionGate } from './EndSessionGate';
import { headerMode, statusStripTags, type HeaderMode, type HeaderTag, type StationLossTag } from './headerTags';
import { ModeSwitchGate } from './ModeSwitchGate';

const NEXT_THEME: Record<ThemeMode, ThemeMode> = { dark: 'light', light: 'auto', auto: 'dark' };
const THEME_ICON = { dark: Asleep, light: Awake, auto: Contrast } as const;

export function AppHeader() {
  const { t } = useTranslation();
  const settingsOpen = useAppStore((s) => s.settingsDialogOpen);
  const sessionStage = useAppStore((s) => s.sessionStage);
  const themeMode = useAppStore((s) => s.themeMode);
  const setThemeMode = useAppStore((s) => s.setThemeMode);
  const openSettings = useAppStore((s) => s.openSettingsDialog);
  const closeSettings = useAppStore((s) => s.closeSettingsDialog);
  const focusKind = useAppStore((s) => s.focusKind);
  const mode = headerMode(settingsOpen, sessionStage);
  const ThemeIcon = THEME_ICON[themeMode];

  return (
    <CarbonHeader
      aria-label={t('shell.app.headerAriaLabel')}
      className="gcs-header"
      data-shell-focus-kind={focusKind}
      data-shell-header-mode={mode}
    >
      <a className="gcs-header__brand" href="#">
        <span className="gcs-header__brand-prefix">{t('shell.app.brandPrefix')}</span>
        <span className="gcs-header__brand-name">{t('shell.app.name')}</span>
      </a>
      <StatusStrip mode={mode} />
      <HeaderGlobalBar className="gcs-header__global">
        {mode === 'operations' && <SessionGates />}
        {mode === 'settings' && (
          <Button kind="ghost" size="sm" className="gcs-header__back" onClick={closeSettings}>
            {t('settings.workspace.back')}
          </Button>
        )}
        {mode !== 'settings' && <UpdateIndicator />}
        <HeaderGlobalAction
          aria-label={`${t('settings.appearance.themeMode')}: ${t(`settings.appearance.${themeMode}`)}`}
          className="gcs-header__theme"
          onClick={() => setThemeMode(NEXT_THEME[themeMode])}
        >
          <ThemeIcon size={20} />
        </HeaderGlobalAction>
        {mode !== 'settings' && (
          <HeaderGlobalAction aria-label={t('shell.app.settingsAriaLabel')} className="gcs-header__settings" onClick={openSettings}>
            <Settings size={20} />
          </HeaderGlobalAction>
        )}
      </HeaderGlobalBar>
    </CarbonHeader>
  );
}

// The live stage's two gates. Switch Mode steps aside while the end-session
// gate is armed; both start over when the header leaves the live stage.
function SessionGates() {
  const [endArmed, setEndArmed] = useState(false);
  return (
    <>
      {!endArmed && <ModeSwitchGate />}
      <EndSessionGate armed={endArmed} onArmedChange={setEndArmed} />
    </>
  );
}

// The update center's outcome; a click leads to the OTA tool's settings.
function UpdateIndicator() {
  const { t } = useTranslation();
  const indicator = useAppStore(useShallow((s) => updateIndicator(s.updateCenter, s.settingsDialogOpen)));
  const openSettings = useAppStore((s) => s.openSettingsDialog);
  const selectTool = useAppStore((s) => s.selectMaintenanceTool);
  if (!indicator) return null;
  return (
    <Button
      kind="ghost"
      size="sm"
      className={`gcs-header__update gcs-header__update--${indicator.state}`}
      onClick={() => {
        selectTool('ota');
        openSettings();
      }}
    >
      {t(`shell.header.update.${indicator.state}`, { count: indicator.count })}
    </Button>
  );
}

function Strip({ tags }: { tags: HeaderTag[] }) {
  const { t } = useTranslation();
  return (
    <div className="gcs-header__status" role="group" aria-label={t('shell.header.stage')}>
      {tags.map((tag, index) => (
        <Tag key={index} type={tag.tone} size="sm" className={`gcs-header__tag${tag.sample ? ' gcs-header__tag--sample' : ''}`}>
          {tag.text}
          {tag.sample && (
            <span className="gcs-sample-mark" title={t('shell.sample.title')}>
              {t('shell.sample.tag')}
            </span>
          )}
        </Tag>
      ))}
    </div>
  );
}

// The vehicles flying without this station, as one text, so a poll that changes none of them draws nothing.
function useWithoutStation(): StationLossTag[] {
  const { t } = useTranslation();
  const shown = useAppStore((s) =>
    JSON.stringify(
      withoutStation(s.fleet).map(({ id, loss }): StationLossTag => {
        const vehicle = s.fleet.find((v) => v.id === id)!;
        return { title: shownName(t, vehicle, s.fleet), loss: lossWords(loss) };
      }),
    ),
  );
  return JSON.parse(shown) as StationLossTag[];
}

// Each header mode reads only the store fields its tags show.
function SettingsStrip() {
  const { t } = useTranslation();
  const section = useAppStore((s) => s.lastSettingsSection);
  const key = sectionLabelKey(section);
  return <Strip tags={statusStripTags(t, { mode: 'settings', sectionLabel: key ? t(key) : '' })} />;
}

function EntryStrip({ mode }: { mode: 'compact' | 'postflight' }) {
  const { t } = useTranslation();
  const operationMode = useAppStore((s) => s.operationMode);
  const closeout = useAppStore((s) => s.postFlightSummaries[0]);
  const lost = useWithoutStation();
  const exit = closeout ? exitCheck(closeout) : null;
  return <Strip tags={statusStripTags(t, { mode, operationMode, record: closeout ?? null, exit, withoutStation: lost })} />;
}

// Plain values and entries only: the session record is renewed by every poll,
// entry 0 only when its telemetry is.
function operationsFields(s: AppState, t: TFunction) {
  const record = connectionRecord(s.corvexMonitor.snapshot, s.gatewayTimeNow(), s.corvexMonitor.linkedVehicle?.key ?? null);
  const groupFocus = s.focusKind === 'fleet-group';
  // The link's own state shows only for the single UAV.
  const snapshot = !groupFocus && s.operationMode === 'single-uav' ? s.corvexMonitor.snapshot : null;
  return {
    operationMode: s.operationMode,
    linkedId: s.fleet[0].id,
    workspace: s.activeWorkspace,
    focusKind: s.focusKind,
    vehicle: focusedVehicle(s),
    vehicleName: shownName(t, focusedVehicle(s), s.fleet),
    group: focusedGroup(s),
    fleet: groupFocus ? s.fleet : null,
    connectionRoute: record.connectionRoute,
    connectionEndpoint: record.connectionEndpoint,
    connectionBroadcastStatus: record.connectionBroadcastStatus,
    peerReady: snapshot?.peerReady ?? false,
    authorityState: snapshot?.authorityState ?? '',
    vehicleTelemetry: snapshot?.vehicleTelemetry ?? null,
    telemetryFresh: snapshot?.telemetryFresh ?? false,
    gatewaySilent: s.corvexMonitor.gatewaySilent,
  };
}

function OperationsStrip() {
  const { t } = useTranslation();
  const input = useAppStore(useShallow((s) => operationsFields(s, t)));
  const lost = useWithoutStation();
  const tags = statusStripTags(t, {
    ...input,
    withoutStation: lost,
    mode: 'operations',
    record: input,
    members: input.fleet ? groupMembers(input.group, input.fleet) : [],
    link: input,
  });
  return <Strip tags={tags} />;
}

function StatusStrip({ mode }: { mode: HeaderMode }) {
  if (mode === 'settings') return <SettingsStrip />;
  if (mode === 'operations') return <OperationsStrip />;
  return <EntryStrip mode={mode} />;
}
