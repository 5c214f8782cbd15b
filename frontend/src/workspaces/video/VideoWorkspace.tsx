import { useTranslation } from 'react-i18next';
import { WorkspaceHeading } from '../WorkspaceHeading';

export default function VideoWorkspace() {
  const { t } = useTranslation();
  return (
    <section className="gcs-workspace gcs-workspace--video" aria-label={t('shell.videoWorkspace.ariaLabel')}>
      <WorkspaceHeading title="shell.videoWorkspace.title" copy="shell.videoWorkspace.copy" />
    </section>
  );
}
