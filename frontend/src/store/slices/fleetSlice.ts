import type { StateCreator } from 'zustand';
import { findVehicle, initialFleet, initialGroups, type VehicleEntry, type VehicleGroup } from '../../fleet/fleetModel';
import { vehicleSelection } from '../../fleet/fleetRules';
import type { AppState } from '../appStore';

export type VideoLayout = 'single' | 'dual' | 'quad' | 'six';
export type FleetCommand = 'takeoffAll' | 'landAll' | 'returnAll' | 'stopAll';

export interface FleetSlice {
  fleet: VehicleEntry[];
  fleetGroups: VehicleGroup[];
  focusKind: 'drone' | 'fleet-group';
  focusId: string;
  selectedDroneId: string;
  selectedFleetGroupId: string;
  selectedVideoChannelId: string;
  videoLayoutMode: VideoLayout;
  stagedFleetCommand: { groupId: string; command: FleetCommand } | null;
  selectFocus: (kind: 'drone' | 'fleet-group', id: string) => void;
  selectVideoLayout: (layout: VideoLayout) => void;
  openFleetWorkspaceForFocusedGroup: () => void;
  stageFleetCommand: (groupId: string, command: FleetCommand) => void;
}

export function focusedVehicle(state: AppState): VehicleEntry {
  const id = state.focusKind === 'drone' ? state.focusId : state.selectedDroneId;
  return findVehicle(state.fleet, id) ?? state.fleet[0];
}

// A focused vehicle whose entry left the fleet (its placeholder gave way to the
// linked vehicle of that name, or its record as left ended) hands the focus to entry 0.
export function keepFocusInFleet(state: AppState): void {
  if (state.focusKind === 'drone' && !state.fleet.some((v) => v.id === state.focusId)) state.selectFocus('drone', state.fleet[0].id);
}

export function focusedGroup(state: AppState): VehicleGroup {
  const id = state.focusKind === 'fleet-group' ? state.focusId : state.selectedFleetGroupId;
  return state.fleetGroups.find((group) => group.id === id) ?? state.fleetGroups[0];
}

export const createFleetSlice: StateCreator<AppState, [], [], FleetSlice> = (set, get) => {
  const fleet = initialFleet();
  const groups = initialGroups();
  return {
    fleet,
    fleetGroups: groups,
    focusKind: 'drone',
    focusId: fleet[0].id,
    selectedDroneId: fleet[0].id,
    selectedFleetGroupId: groups[0].id,
    selectedVideoChannelId: fleet[0].videoChannels[0].id,
    videoLayoutMode: 'quad',
    stagedFleetCommand: null,
    selectFocus: (kind, id) => {
      const state = get();
      if (kind === 'drone') {
        const vehicle = findVehicle(state.fleet, id) ?? state.fleet[0];
        set({
          focusKind: 'drone',
          focusId: vehicle.id,
          selectedDroneId: vehicle.id,
          selectedVideoChannelId: vehicle.videoChannels[0]?.id ?? '',
        });
        state.setActiveSceneSelection(vehicleSelection({ ...vehicle, position: vehicle.spatial.position }));
        state.setSceneCameraState({ target: vehicle.spatial.position });
        return;
      }
      const group = state.fleetGroups.find((g) => g.id === id) ?? state.fleetGroups[0];
      set({ focusKind: 'fleet-group', focusId: group.id, selectedFleetGroupId: group.id });
      state.setActiveSceneSelection({
        kind: 'fleet-group',
        id: group.id,
        title: group.title,
        detail: `${group.memberIds.length} 成员 · ${group.status}`,
      });
    },
    selectVideoLayout: (layout) => set({ videoLayoutMode: layout }),
    openFleetWorkspaceForFocusedGroup: () => {
      if (get().focusKind === 'fleet-group') get().selectWorkspace('fleet');
    },
    stageFleetCommand: (groupId, command) => set({ stagedFleetCommand: { groupId, command } }),
  };
};
