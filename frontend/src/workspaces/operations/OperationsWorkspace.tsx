import { useTranslation } from 'react-i18next';

export function OperationsWorkspace() {
  const { t } = useTranslation();
  return (
    <section className="gcs-workspace gcs-workspace--operations" aria-label={t('shell.viewport.ariaLabel')}>
      <header className="gcs-workspace__heading">
        <h1>{t('shell.objectPanel.emptyHeading')}</h1>
        <p>{t('shell.objectPanel.emptyCopy')}</p>
      </header>
    </section>
  );
}
