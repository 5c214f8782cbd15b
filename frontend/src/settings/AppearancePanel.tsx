import { Add, Subtract } from '@carbon/icons-react';
import { Button, ContentSwitcher, Switch } from '@carbon/react';
import { useTranslation } from 'react-i18next';
import type { ThemeMode } from '../bridge/types';
import { useAppStore } from '../store/appStore';

const MODES: ThemeMode[] = ['dark', 'light', 'auto'];

export function AppearancePanel() {
  const { t } = useTranslation();
  const themeMode = useAppStore((s) => s.themeMode);
  const scale = useAppStore((s) => s.uiScalePercent);
  const setThemeMode = useAppStore((s) => s.setThemeMode);
  const zoomIn = useAppStore((s) => s.zoomInUi);
  const zoomOut = useAppStore((s) => s.zoomOutUi);
  const reset = useAppStore((s) => s.resetUiScale);

  return (
    <section className="gcs-settings__panel" aria-labelledby="gcs-settings-appearance">
      <h2 id="gcs-settings-appearance">{t('settings.appearance.heading')}</h2>
      <fieldset className="gcs-settings__group">
        <legend className="cds--label">{t('settings.appearance.legend')}</legend>
        <ContentSwitcher
          className="gcs-settings__theme"
          selectedIndex={MODES.indexOf(themeMode)}
          onChange={({ name }) => setThemeMode(name as ThemeMode)}
        >
          {MODES.map((mode) => (
            <Switch key={mode} name={mode} text={t(`settings.appearance.${mode}`)} />
          ))}
        </ContentSwitcher>
      </fieldset>
      <div className="gcs-settings__scale" role="group" aria-label={t('settings.appearance.scaleGroupAria')}>
        <Button
          kind="tertiary"
          size="sm"
          hasIconOnly
          renderIcon={Subtract}
          iconDescription={t('settings.appearance.zoomOut')}
          tooltipPosition="bottom"
          onClick={zoomOut}
        />
        <output className="gcs-settings__scale-readout" aria-label={t('settings.appearance.scaleReadoutAria', { scale })}>
          {scale}%
        </output>
        <Button
          kind="tertiary"
          size="sm"
          hasIconOnly
          renderIcon={Add}
          iconDescription={t('settings.appearance.zoomIn')}
          tooltipPosition="bottom"
          onClick={zoomIn}
        />
        <Button kind="ghost" size="sm" onClick={reset}>
          {t('settings.appearance.resetScale', { scale: 100 })}
        </Button>
      </div>
    </section>
  );
}
