import { useFrame, useThree, type ThreeEvent } from '@react-three/fiber';
import { useEffect, useMemo, useRef } from 'react';
import * as THREE from 'three';
import { useShallow } from 'zustand/react/shallow';
import type { PointCloudChunk } from '../../../pointCloud/types';
import { useAppStore } from '../../../store/appStore';
import { DrawBudget, pieceRanges, strideFor, strideIndices, type PieceRange } from './cloudDraw';
import { FramePacer, timeFrame } from './frameTime';
import { chunkColors, drawCounts, endsDrag, pickThreshold } from './sceneMath';

function roundSprite(): THREE.Texture {
  const canvas = document.createElement('canvas');
  canvas.width = 64;
  canvas.height = 64;
  const context = canvas.getContext('2d');
  if (context) {
    context.fillStyle = '#ffffff';
    context.beginPath();
    context.arc(32, 32, 30, 0, Math.PI * 2);
    context.fill();
  }
  return new THREE.CanvasTexture(canvas);
}

// A slice of a chunk with its own drawing object. Its positions are a view of the
// chunk's array, its colours bytes; it joins the scene (and so reaches the GPU) only
// when the frame loop gets to it, and is never uploaded again.
interface Piece {
  chunk: PointCloudChunk;
  range: PieceRange;
  points: THREE.Points;
  colors: THREE.BufferAttribute;
  index: THREE.BufferAttribute;
  colorKey: string | null;
  drawKey: string;
  limit: number;
}

function makePiece(chunk: PointCloudChunk, range: PieceRange, material: THREE.PointsMaterial): Piece {
  const geometry = new THREE.BufferGeometry();
  const positions = chunk.positions.subarray(range.start * 3, (range.start + range.count) * 3);
  geometry.setAttribute('position', new THREE.BufferAttribute(positions, 3));
  const colors = new THREE.BufferAttribute(new Uint8Array(range.count * 3), 3, true);
  geometry.setAttribute('color', colors);
  const index = new THREE.BufferAttribute(new Uint16Array(range.count), 1);
  geometry.setIndex(index);
  const points = new THREE.Points(geometry, material);
  // Culling would upload a piece in the frame it first comes into view; all are uploaded in turn instead.
  points.frustumCulled = false;
  return { chunk, range, points, colors, index, colorKey: null, drawKey: '', limit: 0 };
}

// Points drawn this frame and whether work is left for later frames. New pieces and
// recoloured ones reach the GPU up to `uploadPoints` per frame, in order.
function prepareFrame(
  pieces: Piece[],
  group: THREE.Group,
  stride: number,
  uploadPoints: number,
  colorKey: string,
  paint: (piece: Piece) => Uint8Array,
) {
  let drawn = 0;
  let uploaded = 0;
  let waiting = false;
  for (const piece of pieces) {
    if (piece.limit === 0) {
      piece.points.visible = false;
      continue;
    }
    if (piece.colorKey !== colorKey) {
      if (uploaded > 0 && uploaded + piece.range.count > uploadPoints) {
        waiting = true;
        if (!piece.points.parent) continue;
      } else {
        uploaded += piece.range.count;
        piece.colors.array.set(paint(piece));
        piece.colors.needsUpdate = true;
        piece.colorKey = colorKey;
        if (!piece.points.parent) group.add(piece.points);
      }
    }
    const drawKey = `${stride}:${piece.limit}`;
    if (piece.drawKey !== drawKey) {
      const indices = strideIndices(piece.limit, stride);
      piece.index.array.set(indices);
      piece.index.clearUpdateRanges();
      piece.index.addUpdateRange(0, indices.length);
      piece.index.needsUpdate = true;
      piece.points.geometry.setDrawRange(0, indices.length);
      piece.drawKey = drawKey;
    }
    piece.points.visible = true;
    drawn += piece.points.geometry.drawRange.count;
  }
  return { drawn, waiting };
}

const EMPTY_CHUNK: PointCloudChunk = {
  id: 'primer',
  positions: Float32Array.of(1e12, 1e12, 1e12),
  colors: null,
  normals: null,
  intensity: null,
  bounds: { min: { x: 0, y: 0, z: 0 }, max: { x: 0, y: 0, z: 0 } },
  count: 1,
};

// One point far beyond the far plane, drawn from the start: a software renderer builds
// the cloud's shaders at their first draw, which then happens before any import.
function usePrimer(group: THREE.Group, material: THREE.PointsMaterial) {
  useEffect(() => {
    const primer = makePiece(EMPTY_CHUNK, { start: 0, count: 1 }, material);
    primer.points.geometry.setDrawRange(0, 1);
    group.add(primer.points);
    return () => {
      group.remove(primer.points);
      primer.points.geometry.dispose();
    };
  }, [group, material]);
}

export function PointCloudLayer() {
  const invalidate = useThree((s) => s.invalidate);
  const gl = useThree((s) => s.gl);
  const { chunks, chunkVersion, mode, pointSize, opacity, metadata } = useAppStore(
    useShallow((s) => ({
      chunks: s.pointCloudAsset.chunks,
      chunkVersion: s.pointCloudAsset.chunkVersion,
      mode: s.pointCloudAsset.colorMode,
      pointSize: s.pointCloudAsset.pointSize,
      opacity: s.pointCloudAsset.opacity,
      metadata: s.pointCloudAsset.metadata,
    })),
  );
  const targetPoints = useAppStore((s) => s.pointCloudRenderBudget.targetPoints);
  const select = useAppStore((s) => s.setActiveSceneSelection);
  const setCamera = useAppStore((s) => s.setSceneCameraState);
  const group = useMemo(() => new THREE.Group(), []);
  const sprite = useMemo(roundSprite, []);
  const material = useMemo(
    () => new THREE.PointsMaterial({ vertexColors: true, sizeAttenuation: false, map: sprite, alphaTest: 0.5, depthWrite: false }),
    [sprite],
  );
  usePrimer(group, material);
  const pieces = useRef(new Map<string, Piece>());
  const budget = useRef(new DrawBudget());
  const pacer = useMemo(
    () => new FramePacer((done) => timeFrame(gl.getContext() as WebGL2RenderingContext, performance.now(), done), invalidate),
    [gl, invalidate],
  );
  const zRange = useMemo(() => ({ min: metadata?.bounds.min.z ?? 0, max: metadata?.bounds.max.z ?? 0 }), [metadata]);
  const colorKey = `${mode}:${zRange.min}:${zRange.max}`;
  const cloudCenter = useMemo(
    () => (metadata ? new THREE.Box3(new THREE.Vector3().copy(metadata.bounds.min), new THREE.Vector3().copy(metadata.bounds.max)).getCenter(new THREE.Vector3()) : null),
    [metadata],
  );

  useEffect(
    () => () => {
      for (const piece of pieces.current.values()) {
        group.remove(piece.points);
        piece.points.geometry.dispose();
      }
      pieces.current.clear();
      material.dispose();
      sprite.dispose();
    },
    [group, material, sprite],
  );

  useEffect(() => {
    material.size = Math.max(1.5, pointSize * 24);
    material.opacity = opacity;
    if (material.transparent !== opacity < 1) {
      material.transparent = opacity < 1;
      material.needsUpdate = true;
    }
    invalidate();
  }, [material, pointSize, opacity, invalidate]);

  // Pieces follow the chunks: new chunks add pieces, a new load or a clear drops the old ones.
  useEffect(() => {
    const counts = drawCounts(chunks, targetPoints);
    const live = new Set<string>();
    chunks.forEach((chunk, i) => {
      for (const range of pieceRanges(chunk.count)) {
        const key = `${chunkVersion}:${chunk.id}:${range.start}`;
        live.add(key);
        let piece = pieces.current.get(key);
        if (!piece) {
          piece = makePiece(chunk, range, material);
          pieces.current.set(key, piece);
        }
        piece.limit = Math.min(range.count, Math.max(0, counts[i] - range.start));
      }
    });
    for (const [key, piece] of pieces.current) {
      if (live.has(key)) continue;
      group.remove(piece.points);
      piece.points.geometry.dispose();
      pieces.current.delete(key);
    }
    invalidate();
  }, [chunks, chunkVersion, targetPoints, material, group, invalidate]);

  useEffect(() => invalidate(), [colorKey, invalidate]);

  useFrame(({ camera, raycaster, size }) => {
    const list = [...pieces.current.values()];
    const available = list.reduce((sum, piece) => sum + piece.limit, 0);
    if (available === 0) return;
    // A click picks the point whose sprite it lands on, however far the camera is.
    const depth = cloudCenter ? camera.position.distanceTo(cloudCenter) : 0;
    raycaster.params.Points.threshold = pickThreshold(camera, depth, size.height, material.size);
    const stride = strideFor(available, budget.current.points);
    const paint = (piece: Piece) => chunkColors(piece.chunk, mode, zRange, piece.range.start, piece.range.count);
    const { drawn, waiting } = prepareFrame(list, group, stride, budget.current.uploadPoints, colorKey, paint);
    pacer.drawn(waiting, (elapsed) => budget.current.record(drawn, elapsed, stride > 1 && !waiting));
  });

  const pick = (event: ThreeEvent<MouseEvent>) => {
    const piece = [...pieces.current.values()].find((p) => p.points === event.object);
    if (!piece || event.index === undefined || endsDrag(event)) return;
    event.stopPropagation();
    const { chunk } = piece;
    const index = piece.range.start + event.index;
    const position = { x: chunk.positions[index * 3], y: chunk.positions[index * 3 + 1], z: chunk.positions[index * 3 + 2] };
    const detail =
      mode === 'intensity' && chunk.intensity
        ? `I${chunk.intensity[index].toFixed(3)}`
        : chunk.colors
          ? `RGB${[0, 1, 2].map((c) => (chunk.colors as Float32Array)[index * 3 + c].toFixed(2)).join(',')}`
          : (metadata?.sourceName ?? '');
    select({ kind: 'point-cloud-point', id: `${chunk.id}:${index}`, title: '点云点', position, detail });
    setCamera({ target: position });
  };

  return <primitive object={group} onClick={pick} />;
}
