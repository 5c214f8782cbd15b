import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { useAppStore } from '../store/appStore';
import { AppearancePanel } from './AppearancePanel';
import { LanguagePanel } from './LanguagePanel';
import { LocalNetworkPanel } from './LocalNetworkPanel';
import { SETTINGS_SECTION_KEYS, sectionLabelKey } from './sections';

function SectionPanel({ section }: { section: string }) {
  const { t } = useTranslation();
  switch (section) {
    case 'Appearance':
      return <AppearancePanel />;
    case 'Language & Region':
      return <LanguagePanel />;
    case 'Workspace':
      return <LocalNetworkPanel />;
    default: {
      const key = sectionLabelKey(section);
      return (
        <section className="gcs-settings__panel">
          <h2>{key ? t(key) : ''}</h2>
        </section>
      );
    }
  }
}

// Replaces the content area while open; Escape or the header's Back closes it.
export function SettingsDialog() {
  const { t } = useTranslation();
  const section = useAppStore((s) => s.lastSettingsSection);
  const setSection = useAppStore((s) => s.setSettingsSection);
  const close = useAppStore((s) => s.closeSettingsDialog);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'Escape') close();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [close]);

  return (
    <div className="gcs-settings" role="region" aria-label={t('settings.dialog.title')}>
      <nav className="gcs-settings__nav" aria-label={t('settings.dialog.title')}>
        <ul>
          {SETTINGS_SECTION_KEYS.map(([name, key]) => (
            <li key={name}>
              <button
                type="button"
                className={`gcs-settings__nav-item${name === section ? ' gcs-settings__nav-item--active' : ''}`}
                aria-current={name === section ? 'page' : undefined}
                onClick={() => setSection(name)}
              >
                {t(key)}
              </button>
            </li>
          ))}
        </ul>
      </nav>
      <div className="gcs-settings__content">
        <SectionPanel section={section} />
      </div>
    </div>
  );
}
