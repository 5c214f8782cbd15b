import { useTranslation } from 'react-i18next';
import { WorkspaceHeading } from '../WorkspaceHeading';

export default function DiagnosticsWorkspace() {
  const { t } = useTranslation();
  return (
    <section className="gcs-workspace gcs-workspace--diagnostics" aria-label={t('shell.diagnosticsWorkspace.ariaLabel')}>
      <WorkspaceHeading title="shell.diagnosticsWorkspace.title" copy="shell.diagnosticsWorkspace.copy" />
    </section>
  );
}
