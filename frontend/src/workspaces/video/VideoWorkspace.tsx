import { WorkspaceSection } from '../WorkspaceSection';

export default function VideoWorkspace() {
  return <WorkspaceSection kind="video" labelKey="shell.videoWorkspace.ariaLabel" titleKey="shell.videoWorkspace.title" copyKey="shell.videoWorkspace.copy" />;
}
