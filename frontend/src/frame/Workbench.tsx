import { Suspense, type ComponentType, type LazyExoticComponent } from 'react';
import { useTranslation } from 'react-i18next';
import { useAppStore } from '../store/appStore';
import { OperationsWorkspace } from '../workspaces/operations/OperationsWorkspace';
import { lazyWorkspaces, workspaceLoaders, type LazyWorkspaceId } from '../workspaces/registry';
import { ConsoleDrawer } from './ConsoleDrawer';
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
  const Lazy = active === 'operations' ? null : workspaces[active];

  return (
    <div className={`gcs-workbench gcs-workbench--${active}${Lazy ? ' gcs-workbench--full' : ''}`}>
      <WorkspaceRail />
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
