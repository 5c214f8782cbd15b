// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { createAppStore } from '../appStore';

describe('focus', () => {
  it.each([
    ['UAV-02', { x: -1.7, y: 0.8, z: 0.18 }, 'UAV · POSCTL', 'UAV-02-video-1'],
    ['UGV-01', { x: 1.2, y: 0.8, z: 0 }, 'UGV · GROUND_AUTO', 'UGV-01-video-1'],
    ['nobody, so the first entry', { x: 0, y: 0, z: 0 }, 'UAV · ', 'UAV-01-video-1'],
  ])('on vehicle %s selects it at its position, so the highlight ring finds it, and aims the camera there', (id, position, detail, channel) => {
    const store = createAppStore();
    store.getState().selectFocus('drone', id);
    const state = store.getState();
    const vehicleId = id.startsWith('nobody') ? 'UAV-01' : id;
    expect(state.activeSceneSelection).toEqual({ kind: 'drone', id: vehicleId, title: vehicleId, position, detail });
    expect(state.sceneCameraState.target).toEqual(position);
    expect(state).toMatchObject({ focusKind: 'drone', focusId: vehicleId, selectedDroneId: vehicleId, selectedVideoChannelId: channel });
  });

  it('on a group selects the group with its member count and status', () => {
    const store = createAppStore();
    store.getState().selectFocus('fleet-group', 'fleet-alpha');
    expect(store.getState().activeSceneSelection).toEqual({ kind: 'fleet-group', id: 'fleet-alpha', title: 'Alpha 机群', detail: '2 成员 · executing' });
  });
});
