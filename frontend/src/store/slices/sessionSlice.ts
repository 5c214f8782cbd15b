import type { StateCreator } from 'zustand';
import type { AppState } from '../appStore';

export type SessionStage = 'mode-select' | 'connection' | 'live' | 'post-flight';
export type OperationMode = 'single-uav' | 'multi-uav' | 'ugv';

export const WORKSPACES = ['operations', 'video', 'diagnostics', 'fleet', 'corvex', 'maintenance'] as const;
export type WorkspaceId = (typeof WORKSPACES)[number];

export interface SessionSlice {
  sessionStage: SessionStage;
  operationMode: OperationMode | null;
  activeWorkspace: WorkspaceId;
  visibleWorkspaces: () => WorkspaceId[];
  selectWorkspace: (id: WorkspaceId) => void;
}

// The fleet workspace belongs to multi-vehicle work only.
export function workspacesForMode(mode: OperationMode | null): WorkspaceId[] {
  return WORKSPACES.filter((id) => id !== 'fleet' || mode === 'multi-uav');
}

export const createSessionSlice: StateCreator<AppState, [], [], SessionSlice> = (set, get) => ({
  sessionStage: 'mode-select',
  operationMode: null,
  activeWorkspace: 'operations',
  visibleWorkspaces: () => workspacesForMode(get().operationMode),
  selectWorkspace: (id) => {
    if (get().visibleWorkspaces().includes(id)) set({ activeWorkspace: id });
  },
});
