import type { StateCreator } from 'zustand';
import { readPointCloud, type ReadOptions } from '../../pointCloud/reader';
import type { PointCloudChunk, PointCloudMetadata, PointCloudRenderBudget, Vec3 } from '../../pointCloud/types';
import type { AppState } from '../appStore';
import { errorMessage } from '../errors';

export type SceneLayer = 'referenceBase' | 'pointCloud' | 'vehicleFleet' | 'pathTarget' | 'selectionHighlight' | 'debug';
export type CameraPreset = 'top' | 'front' | 'iso';
export type CameraProjection = 'perspective' | 'orthographic';
export type PointCloudColorMode = 'rgb' | 'height' | 'intensity' | 'mono';
export type PointCloudLoadState = 'idle' | 'loading' | 'ready' | 'error';

export interface SceneCameraState {
  preset: CameraPreset;
  projection: CameraProjection;
  target: Vec3;
  distance: number;
}

export interface SceneSelection {
  kind: 'none' | 'drone' | 'fleet-group' | 'point-cloud-point';
  id?: string;
  title?: string;
  position?: Vec3 | null;
  detail?: string;
}

export interface PointCloudAsset {
  fileName: string | null;
  fingerprint: string | null;
  loadState: PointCloudLoadState;
  metadata: PointCloudMetadata | null;
  chunks: PointCloudChunk[];
  chunkVersion: number;
  error: string | null;
  colorMode: PointCloudColorMode;
  pointSize: number;
  opacity: number;
}

export interface SceneSlice {
  sceneLayerVisibility: Record<SceneLayer, boolean>;
  sceneCameraState: SceneCameraState;
  cameraFollowEnabled: boolean;
  cameraControlsLocked: boolean;
  activeSceneSelection: SceneSelection;
  pointCloudRenderBudget: PointCloudRenderBudget;
  pointCloudAsset: PointCloudAsset;
  toggleSceneLayer: (layer: SceneLayer) => void;
  setSceneCameraState: (camera: Partial<SceneCameraState>) => void;
  setCameraFollowEnabled: (enabled: boolean) => void;
  setCameraControlsLocked: (locked: boolean) => void;
  setActiveSceneSelection: (selection: SceneSelection) => void;
  setPointCloudRenderBudget: (budget: Partial<PointCloudRenderBudget>) => void;
  beginPointCloudLoad: (fileName: string) => void;
  setPointCloudMetadata: (fingerprint: string, metadata: PointCloudMetadata) => void;
  appendPointCloudChunk: (chunk: PointCloudChunk) => void;
  completePointCloudLoad: () => void;
  failPointCloudLoad: (message: string) => void;
  clearPointCloudAsset: () => void;
  setPointCloudView: (view: Partial<Pick<PointCloudAsset, 'colorMode' | 'pointSize' | 'opacity'>>) => void;
  importPointCloud: (file: File, options?: { useWorker?: boolean }) => Promise<void>;
}

export const DEFAULT_RENDER_BUDGET: PointCloudRenderBudget = {
  targetPoints: 3_000_000,
  geometryBudgetMB: 100,
  chunkPoints: 200_000,
  chunkBatch: 2,
};

const initialAsset: PointCloudAsset = {
  fileName: null,
  fingerprint: null,
  loadState: 'idle',
  metadata: null,
  chunks: [],
  chunkVersion: 0,
  error: null,
  colorMode: 'rgb',
  pointSize: 0.12,
  opacity: 1,
};

export const IMPORT_FAILED = 'Failed to import point cloud.';

// The distance that frames a cloud of these bounds.
export function cloudDistance(metadata: PointCloudMetadata): number {
  const { min, max } = metadata.bounds;
  return Math.max(max.x - min.x, max.y - min.y, max.z - min.z, 1) * 2.2 + 6;
}

function yieldToPage(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

export const createSceneSlice: StateCreator<AppState, [], [], SceneSlice> = (set, get) => {
  const asset = (change: Partial<PointCloudAsset>) => set({ pointCloudAsset: { ...get().pointCloudAsset, ...change } });
  // One import at a time: a new one, or clearing the cloud, aborts the one still running.
  let runningImport: AbortController | null = null;
  const abortImport = () => {
    runningImport?.abort();
    runningImport = null;
  };
  return {
    sceneLayerVisibility: {
      referenceBase: true,
      pointCloud: true,
      vehicleFleet: true,
      pathTarget: true,
      selectionHighlight: true,
      debug: false,
    },
    sceneCameraState: { preset: 'iso', projection: 'perspective', target: { x: 0, y: 0, z: 0 }, distance: 18 },
    cameraFollowEnabled: false,
    cameraControlsLocked: false,
    activeSceneSelection: { kind: 'none' },
    pointCloudRenderBudget: DEFAULT_RENDER_BUDGET,
    pointCloudAsset: initialAsset,

    toggleSceneLayer: (layer) => {
      const visibility = get().sceneLayerVisibility;
      set({ sceneLayerVisibility: { ...visibility, [layer]: !visibility[layer] } });
    },
    setSceneCameraState: (camera) => set({ sceneCameraState: { ...get().sceneCameraState, ...camera } }),
    setCameraFollowEnabled: (enabled) => set({ cameraFollowEnabled: enabled }),
    setCameraControlsLocked: (locked) => set({ cameraControlsLocked: locked }),
    setActiveSceneSelection: (selection) => set({ activeSceneSelection: selection }),
    setPointCloudRenderBudget: (budget) => set({ pointCloudRenderBudget: { ...get().pointCloudRenderBudget, ...budget } }),
    beginPointCloudLoad: (fileName) => {
      set({ sceneLayerVisibility: { ...get().sceneLayerVisibility, pointCloud: true } });
      asset({
        fileName,
        fingerprint: null,
        loadState: 'loading',
        metadata: null,
        chunks: [],
        chunkVersion: get().pointCloudAsset.chunkVersion + 1,
        error: null,
      });
    },
    setPointCloudMetadata: (fingerprint, metadata) => asset({ fingerprint, metadata, error: null }),
    appendPointCloudChunk: (chunk) => asset({ chunks: [...get().pointCloudAsset.chunks, chunk] }),
    completePointCloudLoad: () => asset({ loadState: 'ready' }),
    failPointCloudLoad: (message) => asset({ loadState: 'error', error: message, chunks: [] }),
    clearPointCloudAsset: () => {
      abortImport();
      asset({
        fileName: null,
        fingerprint: null,
        loadState: 'idle',
        metadata: null,
        chunks: [],
        chunkVersion: get().pointCloudAsset.chunkVersion + 1,
        error: null,
      });
    },
    setPointCloudView: (view) => asset(view),

    importPointCloud: async (file, options = {}) => {
      abortImport();
      const controller = new AbortController();
      runningImport = controller;
      // An aborted import writes nothing more: its cloud was replaced or cleared.
      const aborted = () => controller.signal.aborted;
      const state = get();
      state.beginPointCloudLoad(file.name);
      const budget = state.pointCloudRenderBudget;
      const readOptions: ReadOptions = { budget, signal: controller.signal, useWorker: options.useWorker };
      try {
        const read = await readPointCloud(file, readOptions);
        if (aborted()) return;
        get().setPointCloudMetadata(read.fingerprint, read.metadata);
        const { hasColor, hasIntensity } = read.metadata;
        get().setPointCloudView({ colorMode: hasColor ? 'rgb' : hasIntensity ? 'intensity' : 'mono' });
        const batch = Math.max(1, Math.floor(budget.chunkBatch) || 1);
        let received = 0;
        for await (const chunk of read.chunks) {
          if (aborted()) return;
          get().appendPointCloudChunk(chunk);
          received += 1;
          if (received % batch === 0) await yieldToPage();
        }
        if (aborted()) return;
        get().completePointCloudLoad();
        get().setSceneCameraState({
          preset: 'iso',
          projection: 'perspective',
          target: read.metadata.center,
          distance: cloudDistance(read.metadata),
        });
      } catch (error) {
        if (aborted()) return;
        get().failPointCloudLoad(errorMessage(error) || IMPORT_FAILED);
      } finally {
        if (runningImport === controller) runningImport = null;
      }
    },
  };
};
