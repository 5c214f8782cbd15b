import { useTranslation } from 'react-i18next';
import { useAppStore } from '../store/appStore';
import { Workbench } from './Workbench';

export function MainStage() {
  const { t } = useTranslation();
  const stage = useAppStore((s) => s.sessionStage);
  if (stage === 'live') return <Workbench />;
  return (
    <section className={`gcs-stage gcs-stage--${stage}`} aria-label={t(`shell.entry.stage.${stage}`)}>
      {stage === 'mode-select' ? (
        <>
          <h1 className="gcs-stage__heading">{t('shell.entry.modeSelect.heading')}</h1>
          <p className="gcs-stage__copy">{t('shell.entry.modeSelect.copy')}</p>
        </>
      ) : (
        <h1 className="gcs-stage__heading">{t(`shell.entry.stage.${stage}`)}</h1>
      )}
    </section>
  );
}
