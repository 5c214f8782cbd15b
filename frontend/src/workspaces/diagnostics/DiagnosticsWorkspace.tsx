import { WorkspaceSection } from '../WorkspaceSection';

export default function DiagnosticsWorkspace() {
  return <WorkspaceSection kind="diagnostics" labelKey="shell.diagnosticsWorkspace.ariaLabel" titleKey="shell.diagnosticsWorkspace.title" copyKey="shell.diagnosticsWorkspace.copy" />;
}
