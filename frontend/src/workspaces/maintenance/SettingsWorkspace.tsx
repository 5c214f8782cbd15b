import { WorkspaceSection } from '../WorkspaceSection';

export default function SettingsWorkspace() {
  return <WorkspaceSection kind="maintenance" labelKey="settings.workspace.ariaLabel" titleKey="settings.workspace.title" copyKey="settings.workspace.copy" />;
}
