import { WorkspaceSection } from '../WorkspaceSection';

export default function FleetWorkspace() {
  return <WorkspaceSection kind="fleet" labelKey="shell.fleetWorkspace.ariaLabel" titleKey="shell.fleetWorkspace.title" copyKey="shell.fleetWorkspace.copy" />;
}
