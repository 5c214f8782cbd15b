import { WorkspaceSection } from '../WorkspaceSection';

export function OperationsWorkspace() {
  return (
    <WorkspaceSection
      kind="operations"
      labelKey="shell.viewport.ariaLabel"
      titleKey="shell.objectPanel.emptyHeading"
      copyKey="shell.objectPanel.emptyCopy"
    />
  );
}
