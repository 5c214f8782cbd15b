import { useTranslation } from 'react-i18next';
import { WorkspaceHeading } from '../WorkspaceHeading';

export default function FleetWorkspace() {
  const { t } = useTranslation();
  return (
    <section className="gcs-workspace gcs-workspace--fleet" aria-label={t('shell.fleetWorkspace.ariaLabel')}>
      <WorkspaceHeading title="shell.fleetWorkspace.title" copy="shell.fleetWorkspace.copy" />
    </section>
  );
}
