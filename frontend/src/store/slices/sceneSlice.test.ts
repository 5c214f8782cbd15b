// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { XYZ, pcdBinary } from '../../pointCloud/test/fixtures';
import { createAppStore, type AppStore } from '../appStore';

const cloud = (name: string, rows: number[][]) => new File([pcdBinary(XYZ, rows)], name);

describe('point-cloud import', () => {
  it('loads the chunks, picks the colour mode and frames the cloud', async () => {
    const store = createAppStore();
    store.getState().setPointCloudRenderBudget({ chunkPoints: 1 });
    await store.getState().importPointCloud(cloud('a.pcd', [[0, 0, 0], [10, 4, 2]]), { useWorker: false });
    const { pointCloudAsset, sceneCameraState } = store.getState();
    expect(pointCloudAsset).toMatchObject({ loadState: 'ready', fileName: 'a.pcd', colorMode: 'mono', chunkVersion: 1 });
    expect(pointCloudAsset.chunks.map((chunk) => chunk.id)).toEqual(['chunk-0', 'chunk-1']);
    expect(sceneCameraState).toEqual({ preset: 'iso', projection: 'perspective', target: { x: 5, y: 2, z: 1 }, distance: 28 });
  });

  it('shows a decoder refusal as the import error and drops the chunks', async () => {
    const store = createAppStore();
    await store.getState().importPointCloud(new File(['not a cloud'], 'b.pcd'), { useWorker: false });
    expect(store.getState().pointCloudAsset).toMatchObject({
      loadState: 'error',
      error: 'Invalid PCD header (DATA not found).',
      chunks: [],
    });
  });

  it('imports the same file twice, the second replacing the first', async () => {
    const store = createAppStore();
    const file = cloud('c.pcd', [[1, 1, 1]]);
    await store.getState().importPointCloud(file, { useWorker: false });
    await store.getState().importPointCloud(file, { useWorker: false });
    expect(store.getState().pointCloudAsset).toMatchObject({ loadState: 'ready', chunkVersion: 2 });
    expect(store.getState().pointCloudAsset.chunks).toHaveLength(1);
  });

  it('a new import aborts the one still running, silently', async () => {
    const store = createAppStore();
    const first = store.getState().importPointCloud(cloud('d.pcd', [[1, 1, 1]]), { useWorker: false });
    const second = store.getState().importPointCloud(cloud('e.pcd', [[2, 2, 2]]), { useWorker: false });
    await Promise.all([first, second]);
    expect(store.getState().pointCloudAsset).toMatchObject({ loadState: 'ready', fileName: 'e.pcd', error: null });
  });
});

describe('clearing the cloud during an import', () => {
  // Resolves once the store holds that many chunks of the running import.
  const chunksArrived = (store: AppStore, count: number) =>
    new Promise<void>((resolve) => {
      const check = () => {
        if (store.getState().pointCloudAsset.chunks.length >= count) {
          stop();
          resolve();
        }
      };
      const stop = store.subscribe(check);
      check();
    });

  it.each<[string, (store: AppStore) => void]>([
    ['the Clear Point Cloud action', (store) => store.getState().clearPointCloudAsset()],
    ['choosing a mode', (store) => store.getState().selectOperationMode('single-uav')],
    [
      'returning to mode selection',
      (store) => {
        store.setState({ sessionStage: 'post-flight' });
        store.getState().returnToModeSelect();
      },
    ],
  ])('by %s aborts it: no chunk lands after, and the cloud stays cleared', async (_name, clear) => {
    const store = createAppStore();
    store.getState().setPointCloudRenderBudget({ chunkPoints: 1, chunkBatch: 1 });
    const rows = Array.from({ length: 50 }, (_, i) => [i, i, i]);
    const running = store.getState().importPointCloud(cloud('big.pcd', rows), { useWorker: false });
    await chunksArrived(store, 1);
    clear(store);
    const cleared = store.getState().pointCloudAsset;
    await running;
    expect(store.getState().pointCloudAsset).toBe(cleared);
    expect(cleared).toMatchObject({ loadState: 'idle', fileName: null, metadata: null, chunks: [], error: null, chunkVersion: 2 });
    // The camera was not sent to the aborted cloud either.
    expect(store.getState().sceneCameraState.target).toEqual({ x: 0, y: 0, z: 0 });
  });

  it('a cleared store imports again afterwards', async () => {
    const store = createAppStore();
    const first = store.getState().importPointCloud(cloud('a.pcd', [[1, 1, 1]]), { useWorker: false });
    store.getState().clearPointCloudAsset();
    await first;
    await store.getState().importPointCloud(cloud('b.pcd', [[2, 2, 2]]), { useWorker: false });
    expect(store.getState().pointCloudAsset).toMatchObject({ loadState: 'ready', fileName: 'b.pcd', chunkVersion: 3 });
  });
});
