import { Suspense, type ComponentType, type LazyExoticComponent } from 'react';
import { useTranslation } from 'react-i18next';
import { recoveryEmphasis } from '../fleet/fleetRules';
import { useAppStore } from '../store/appStore';
import { focusedVehicle } from '../store/slices/fleetSlice';
import { OperationsWorkspace } from '../workspaces/operations/OperationsWorkspace';
import { lazyWorkspaces, workspaceLoaders, type LazyWorkspaceId } from '../workspaces/registry';
import { ConsoleDrawer } from './ConsoleDrawer';
import { ObjectNav } from './ObjectNav';
import { WorkspaceBoundary } from './WorkspaceBoundary';
import { WorkspaceRail } from './WorkspaceRail';

const defaultWorkspaces = lazyWorkspaces(workspaceLoaders);

export function Workbench({
  workspaces = defaultWorkspaces,
}: {
  workspaces?: Record<LazyWorkspaceId, LazyExoticComponent<ComponentType>>;
}) {
  const { t } = useTranslation();
  const active = useAppStore((s) => s.activeWorkspace);
  const showNav = useAppStore((s) => s.activeWorkspace === 'operations' && s.operationMode === 'multi-uav');
  const recovery = useAppStore((s) => recoveryEmphasis(focusedVehicle(s)));
  const Lazy = active === 'operations' ? null : workspaces[active];
  const classes = ['gcs-workbench', `gcs-workbench--${active}`];
  if (Lazy) classes.push('gcs-workbench--full');
  if (recovery) classes.push('gcs-workbench--recovery');

  return (
    <div className={classes.join(' ')}>
      <WorkspaceRail />
      {showNav && <ObjectNav />}
      <div className="gcs-workbench__main">
        <div className="gcs-workbench__workspace">
          <WorkspaceBoundary key={active} title={t(`shell.workspaceRail.items.${active}`)}>
            {Lazy ? (
              <Suspense fallback={<div className="gcs-workspace-loading" role="status" aria-label="Loading workspace" />}>
                <Lazy />
              </Suspense>
            ) : (
              <OperationsWorkspace />
            )}
          </WorkspaceBoundary>
        </div>
        <ConsoleDrawer />
      </div>
    </div>
  );
}
