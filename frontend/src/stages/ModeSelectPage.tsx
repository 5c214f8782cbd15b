import { Button } from '@carbon/react';
import { useTranslation } from 'react-i18next';
import { useAppStore } from '../store/appStore';

const TILES = ['single-uav', 'multi-uav'] as const;

export function ModeSelectPage() {
  const { t } = useTranslation();
  const select = useAppStore((s) => s.selectOperationMode);
  const base = 'shell.entry.modeSelect';
  return (
    <section className="gcs-stage gcs-stage--mode-select" aria-label={t('shell.entry.stage.mode-select')}>
      <h1 className="gcs-stage__heading">{t(`${base}.heading`)}</h1>
      <p className="gcs-stage__copy">{t(`${base}.copy`)}</p>
      <div className="gcs-stage__grid">
        <div className="gcs-stage__tiles" role="group" aria-label={t(`${base}.panelHeading`)}>
          {TILES.map((mode) => (
            <article key={mode} className="gcs-stage__tile" data-mode={mode}>
              <h2>{t(`${base}.options.${mode}.title`)}</h2>
              <p>{t(`${base}.options.${mode}.description`)}</p>
              <Button size="md" aria-label={`${t(`${base}.options.${mode}.cta`)} ${t(`${base}.options.${mode}.title`)}`} onClick={() => select(mode)}>
                {t(`${base}.options.${mode}.cta`)}
              </Button>
            </article>
          ))}
        </div>
        <aside className="gcs-stage__guide">
          <h2>{t(`${base}.guidance.heading`)}</h2>
          <p>{t(`${base}.guidance.intro`)}</p>
          <ul>
            {TILES.map((mode) => (
              <li key={mode}>{t(`${base}.guidance.${mode}`)}</li>
            ))}
          </ul>
        </aside>
      </div>
    </section>
  );
}
