// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { XYZ, pcdBinary } from '../../pointCloud/test/fixtures';
import { createAppStore } from '../appStore';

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
