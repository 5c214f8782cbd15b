import { Canvas } from '@react-three/fiber';
import { useMemo } from 'react';
import type { Vec3 } from '../../../pointCloud/types';
import type { CameraProjection } from '../../../store/slices/sceneSlice';
import { softwareRenderer } from './renderer';
import { SceneContent } from './SceneContent';
import type { SceneSubject } from './vehicleView';

export interface SceneCanvasProps {
  projection: CameraProjection;
  subject: SceneSubject | null;
  lookAt: Vec3;
}

// The drawing surface with three.js and its renderer: a chunk of its own, so the
// page starts without them and fetches them when a view first needs them.
export default function SceneCanvas({ projection, subject, lookAt }: SceneCanvasProps) {
  const antialias = useMemo(() => !softwareRenderer(), []);
  const orthographic = projection === 'orthographic';
  return (
    <Canvas
      key={projection}
      className="gcs-viewport__canvas"
      frameloop="demand"
      gl={{ antialias }}
      orthographic={orthographic}
      camera={{
        ...(orthographic ? { zoom: 24 } : { fov: 40 }),
        near: 0.1,
        far: 5000,
        position: [18, -14, 12],
        up: [0, 0, 1],
      }}
    >
      <SceneContent subject={subject} lookAt={lookAt} />
    </Canvas>
  );
}
