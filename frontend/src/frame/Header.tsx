import { Button, Header as CarbonHeader, HeaderGlobalAction, HeaderGlobalBar, Tag } from '@carbon/react';
import { Asleep, Awake, Contrast, Settings } from '@carbon/icons-react';
import { useTranslation } from 'react-i18next';
import { useShallow } from 'zustand/react/shallow';
import type { ThemeMode } from '../bridge/types';
import { useAppStore } from '../store/appStore';
import { updateIndicator } from '../update/updateRules';
import { sectionLabelKey } from '../settings/sections';
import { EndSessionGate } from './EndSessionGate';
import { ModeSwitchGate } from './ModeSwitchGate';

export type HeaderMode = 'settings' | 'operations' | 'postflight' | 'compact';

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

  const mode: HeaderMode = settingsOpen
    ? 'settings'
    : sessionStage === 'live'
      ? 'operations'
      : sessionStage === 'post-flight'
        ? 'postflight'
        : 'compact';
  const ThemeIcon = THEME_ICON[themeMode];

  return (
    <CarbonHeader
      aria-label={t('shell.app.headerAriaLabel')}
      className="gcs-header"
      data-shell-focus-kind="drone"
      data-shell-header-mode={mode}
    >
      <a className="gcs-header__brand" href="#">
        <span className="gcs-header__brand-prefix">{t('shell.app.brandPrefix')}</span>
        <span className="gcs-header__brand-name">{t('shell.app.name')}</span>
      </a>
      <StatusStrip mode={mode} />
      <HeaderGlobalBar className="gcs-header__global">
        {mode === 'operations' && <ModeSwitchGate />}
        {mode === 'operations' && <EndSessionGate />}
        {mode === 'settings' && (
          <Button kind="ghost" size="sm" className="gcs-header__back" aria-label={t('settings.dialog.close')} onClick={closeSettings}>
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

function StatusStrip({ mode }: { mode: HeaderMode }) {
  const { t } = useTranslation();
  const section = useAppStore((s) => s.lastSettingsSection);
  const operationMode = useAppStore((s) => s.operationMode);
  const activeWorkspace = useAppStore((s) => s.activeWorkspace);

  let tags: string[];
  if (mode === 'settings') {
    const key = sectionLabelKey(section);
    tags = [t('settings.dialog.title'), key ? t(key) : ''];
  } else if (mode === 'operations') {
    tags = [t(`shell.workspaceRail.items.${activeWorkspace}`)];
  } else {
    tags = [operationMode ? t(`shell.entry.modeSelect.options.${operationMode}.title`) : t('shell.header.modePending')];
  }
  return (
    <div className="gcs-header__status" role="group" aria-label={t('shell.header.stage')}>
      {tags.map((text, index) => (
        <Tag key={index} type="outline" size="sm" className="gcs-header__tag">
          {text}
        </Tag>
      ))}
    </div>
  );
}
