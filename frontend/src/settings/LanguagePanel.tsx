import { RadioButton, RadioButtonGroup } from '@carbon/react';
import { useTranslation } from 'react-i18next';
import type { Locale } from '../bridge/types';
import { localeChoices } from '../bridge/web/webBridge';
import { switchLanguage } from '../i18n/catalogue';
import { useAppStore } from '../store/appStore';

export function LanguagePanel() {
  const { t } = useTranslation();
  const locale = useAppStore((s) => s.locale);
  const setLocale = useAppStore((s) => s.setLocale);

  const choose = (next: Locale) => {
    setLocale(next);
    void switchLanguage(next);
  };

  return (
    <section className="gcs-settings__panel" aria-labelledby="gcs-settings-language">
      <h2 id="gcs-settings-language">{t('settings.languageRegion.heading')}</h2>
      <p className="gcs-settings__copy">{t('settings.languageRegion.copy')}</p>
      <RadioButtonGroup
        name="language-region"
        orientation="vertical"
        legendText={t('settings.languageRegion.legend')}
        valueSelected={locale}
        onChange={(value) => choose(value as Locale)}
      >
        {localeChoices.map((choice) => (
          <RadioButton
            key={choice.locale}
            id={`locale-${choice.locale}`}
            value={choice.locale}
            labelText={
              <span className="gcs-locale-option">
                <span className={`fi fi-${choice.flagCode} gcs-locale-option__flag`} aria-hidden="true" />
                <span>{choice.nativeLabel}</span>
                <span className="gcs-locale-option__caption">{choice.label}</span>
              </span>
            }
          />
        ))}
      </RadioButtonGroup>
    </section>
  );
}
