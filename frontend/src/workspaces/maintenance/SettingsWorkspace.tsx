import { useTranslation } from 'react-i18next';
import { WorkspaceHeading } from '../WorkspaceHeading';

export default function SettingsWorkspace() {
  const { t } = useTranslation();
  return (
    <section className="gcs-workspace gcs-workspace--maintenance" aria-label={t('settings.workspace.ariaLabel')}>
      <WorkspaceHeading title="settings.workspace.title" copy="settings.workspace.copy" />
    </section>
  );
}
