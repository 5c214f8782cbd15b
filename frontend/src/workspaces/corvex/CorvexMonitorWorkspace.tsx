import { WorkspaceSection } from '../WorkspaceSection';

export default function CorvexMonitorWorkspace() {
  return <WorkspaceSection kind="corvex" labelKey="shell.corvexMonitor.connection.ariaLabel" titleKey="shell.corvexMonitor.title" copyKey="shell.corvexMonitor.subtitle" />;
}
