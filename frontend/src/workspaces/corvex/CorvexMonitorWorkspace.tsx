import { useTranslation } from 'react-i18next';
import { WorkspaceHeading } from '../WorkspaceHeading';

export default function CorvexMonitorWorkspace() {
  const { t } = useTranslation();
  return (
    <section className="gcs-workspace gcs-workspace--corvex" aria-label={t('shell.corvexMonitor.connection.ariaLabel')}>
      <WorkspaceHeading title="shell.corvexMonitor.title" copy="shell.corvexMonitor.subtitle" />
    </section>
  );
}
