import { lazy, type ComponentType, type LazyExoticComponent } from 'react';
import type { WorkspaceId } from '../store/slices/sessionSlice';

export type LazyWorkspaceId = Exclude<WorkspaceId, 'operations'>;

// Each workspace but operations is its own chunk, fetched the first time it is shown.
export const workspaceLoaders: Record<LazyWorkspaceId, () => Promise<{ default: ComponentType }>> = {
  video: () => import('./video/VideoWorkspace'),
  diagnostics: () => import('./diagnostics/DiagnosticsWorkspace'),
  fleet: () => import('./fleet/FleetWorkspace'),
  corvex: () => import('./corvex/CorvexMonitorWorkspace'),
  maintenance: () => import('./maintenance/SettingsWorkspace'),
};

export function lazyWorkspaces(
  loaders: Record<LazyWorkspaceId, () => Promise<{ default: ComponentType }>>,
): Record<LazyWorkspaceId, LazyExoticComponent<ComponentType>> {
  const out = {} as Record<LazyWorkspaceId, LazyExoticComponent<ComponentType>>;
  for (const id of Object.keys(loaders) as LazyWorkspaceId[]) out[id] = lazy(loaders[id]);
  return out;
}
