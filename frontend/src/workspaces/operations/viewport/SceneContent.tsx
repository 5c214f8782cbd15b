import { useFrame, useThree } from '@react-three/fiber';
import { memo, useEffect, useMemo } from 'react';
import * as THREE from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';
import type { Vec3 } from '../../../pointCloud/types';
import { useAppStore } from '../../../store/appStore';
import type { CameraPreset } from '../../../store/slices/sceneSlice';
import { PointCloudLayer } from './PointCloudLayer';
import { vehicleSelection } from '../../../fleet/fleetRules';
import { cameraPose, endsDrag, gridSegments, gridSize } from './sceneMath';
import { highlightPosition, type SceneSubject, type VehicleView } from './vehicleView';

export const THEME_COLORS = {
  g100: { background: '#161616', coarse: '#525252', fine: '#393939', path: '#8fa5ff' },
  white: { background: '#f4f4f4', coarse: '#8d8d8d', fine: '#c6c6c6', path: '#5d75df' },
} as const;

function CameraRig({ lookAt, preset, distance }: { lookAt: Vec3; preset: CameraPreset; distance: number }) {
  const { camera, gl, invalidate } = useThree();
  const locked = useAppStore((s) => s.cameraControlsLocked);
  const controls = useMemo(() => new OrbitControls(camera, gl.domElement), [camera, gl]);

  useEffect(() => {
    controls.enableDamping = true;
    controls.rotateSpeed = 0.85;
    controls.panSpeed = 0.85;
    controls.zoomSpeed = 0.9;
    const onChange = () => invalidate();
    controls.addEventListener('change', onChange);
    return () => {
      controls.removeEventListener('change', onChange);
      controls.dispose();
    };
  }, [controls, invalidate]);

  useEffect(() => {
    controls.enabled = !locked;
  }, [controls, locked]);

  useEffect(() => {
    const pose = cameraPose(preset, lookAt, distance);
    camera.position.set(...pose.position);
    camera.up.set(...pose.up);
    if (camera instanceof THREE.OrthographicCamera) camera.zoom = pose.zoom;
    camera.lookAt(lookAt.x, lookAt.y, lookAt.z);
    camera.updateProjectionMatrix();
    controls.target.set(lookAt.x, lookAt.y, lookAt.z);
    controls.update();
    invalidate();
  }, [camera, controls, invalidate, preset, distance, lookAt.x, lookAt.y, lookAt.z]);

  // Damping needs a few more frames after the operator lets go.
  useFrame(() => {
    if (controls.update()) invalidate();
  });
  return null;
}

function ReferenceGrid({ distance, preset, coarse, fine }: { distance: number; preset: CameraPreset; coarse: string; fine: string }) {
  const { size, divisions } = gridSize(distance);
  const grid = useMemo(() => {
    const { positions, centre } = gridSegments(size, divisions, preset === 'front' ? 'xz' : 'xy');
    const colors = new Float32Array(positions.length);
    const centreColor = new THREE.Color(coarse);
    const lineColor = new THREE.Color(fine);
    centre.forEach((isCentre, segment) => {
      const color = isCentre ? centreColor : lineColor;
      color.toArray(colors, segment * 6);
      color.toArray(colors, segment * 6 + 3);
    });
    const geometry = new THREE.BufferGeometry();
    geometry.setAttribute('position', new THREE.BufferAttribute(positions, 3));
    geometry.setAttribute('color', new THREE.BufferAttribute(colors, 3));
    return new THREE.LineSegments(geometry, new THREE.LineBasicMaterial({ vertexColors: true, toneMapped: false }));
  }, [size, divisions, preset, coarse, fine]);
  useEffect(
    () => () => {
      grid.geometry.dispose();
      (grid.material as THREE.Material).dispose();
    },
    [grid],
  );
  return <primitive object={grid} />;
}

function ReferenceBase({ distance, preset, coarse, fine }: { distance: number; preset: CameraPreset; coarse: string; fine: string }) {
  const axis = (color: string, position: [number, number, number], scale: [number, number, number]) => (
    <mesh position={position}>
      <boxGeometry args={scale} />
      <meshStandardMaterial color={color} />
    </mesh>
  );
  return (
    <group>
      <ReferenceGrid distance={distance} preset={preset} coarse={coarse} fine={fine} />
      {axis('#fa4d56', [2.4, 0, 0.04], [4.8, 0.028, 0.028])}
      {axis('#42be65', [0, 2.4, 0.04], [0.028, 4.8, 0.028])}
      {axis('#4589ff', [0, 0, 2.44], [0.028, 0.028, 4.8])}
      <mesh position={[0, 0, 0.04]}>
        <sphereGeometry args={[0.0378, 16, 16]} />
        <meshStandardMaterial color="#f4f4f4" />
      </mesh>
    </group>
  );
}

function Vehicle({ vehicle }: { vehicle: VehicleView }) {
  const select = useAppStore((s) => s.setActiveSceneSelection);
  // A placeholder is never drawn as a connected vehicle.
  const color = vehicle.kind === 'UGV' ? '#c6c6c6' : vehicle.linkState === 'connected' && !vehicle.sample ? '#42be65' : '#8d8d8d';
  const { x, y, z } = vehicle.position;
  return (
    <group
      position={[x, y, z]}
      rotation={[0, 0, (vehicle.yawDeg * Math.PI) / 180]}
      onClick={(event) => {
        if (endsDrag(event)) return;
        event.stopPropagation();
        select(vehicleSelection(vehicle));
      }}
    >
      {vehicle.kind === 'UGV' ? (
        <mesh>
          <boxGeometry args={[0.9, 0.55, 0.35]} />
          <meshStandardMaterial color={color} />
        </mesh>
      ) : (
        // The cone's tip points along +y; a quarter turn lays it along the heading (+x).
        <mesh rotation={[0, 0, -Math.PI / 2]}>
          <coneGeometry args={[0.35, 0.9, 4]} />
          <meshStandardMaterial color={color} />
        </mesh>
      )}
      {vehicle.lost && (
        // Lost: a red ring where it was last reported.
        <mesh>
          <ringGeometry args={[0.75, 0.9, 48]} />
          <meshBasicMaterial color="#fa4d56" side={THREE.DoubleSide} />
        </mesh>
      )}
    </group>
  );
}

function PathToTarget({ from, to, color }: { from: Vec3; to: Vec3; color: string }) {
  const line = useMemo(() => {
    const geometry = new THREE.BufferGeometry().setFromPoints([new THREE.Vector3(from.x, from.y, from.z), new THREE.Vector3(to.x, to.y, to.z)]);
    return new THREE.Line(geometry, new THREE.LineBasicMaterial({ color, linewidth: 1.2 }));
  }, [from.x, from.y, from.z, to.x, to.y, to.z, color]);
  useEffect(() => () => line.geometry.dispose(), [line]);
  return (
    <group>
      <primitive object={line} />
      <mesh position={[to.x, to.y, to.z]}>
        <sphereGeometry args={[0.22, 20, 20]} />
        <meshStandardMaterial color="#f1c21b" />
      </mesh>
    </group>
  );
}

export interface SceneContentProps {
  subject: SceneSubject | null;
  lookAt: Vec3;
}

// Memoised: a re-render hands the scene new handlers, and any changed prop draws a frame.
export const SceneContent = memo(function SceneContent({ subject, lookAt }: SceneContentProps) {
  const theme = useAppStore((s) => s.resolvedTheme);
  const layers = useAppStore((s) => s.sceneLayerVisibility);
  const camera = useAppStore((s) => s.sceneCameraState);
  const selection = useAppStore((s) => s.activeSceneSelection);
  const colors = THEME_COLORS[theme];
  const invalidate = useThree((s) => s.invalidate);
  // The subject keeps its identity while nothing drawn of it changes, so idle polls draw nothing.
  useEffect(() => invalidate(), [invalidate, theme, layers, subject, selection]);
  const highlightAt = highlightPosition(selection, subject);
  return (
    <>
      <color attach="background" args={[colors.background]} />
      <ambientLight intensity={0.75} />
      <directionalLight intensity={0.65} position={[14, -10, 18]} />
      <CameraRig lookAt={lookAt} preset={camera.preset} distance={camera.distance} />
      {layers.referenceBase && <ReferenceBase distance={camera.distance} preset={camera.preset} coarse={colors.coarse} fine={colors.fine} />}
      {layers.pointCloud && <PointCloudLayer />}
      {subject && layers.vehicleFleet && subject.vehicles.map((vehicle) => <Vehicle key={vehicle.id} vehicle={vehicle} />)}
      {subject?.target && layers.pathTarget && <PathToTarget from={subject.anchor} to={subject.target} color={colors.path} />}
      {highlightAt && layers.selectionHighlight && (
        <group position={[highlightAt.x, highlightAt.y, highlightAt.z]}>
          <mesh>
            <ringGeometry args={[0.5, 0.65, 48]} />
            <meshBasicMaterial color="#78a9ff" transparent opacity={0.85} side={THREE.DoubleSide} />
          </mesh>
          <mesh position={[0, 0, 0.15]}>
            <sphereGeometry args={[0.08, 16, 16]} />
            <meshBasicMaterial color="#ffffff" />
          </mesh>
        </group>
      )}
      {subject && layers.debug && (
        <mesh position={[subject.anchor.x, subject.anchor.y, subject.anchor.z]}>
          <boxGeometry args={[0.3, 0.3, 0.3]} />
          <meshBasicMaterial color="#a56eff" wireframe />
        </mesh>
      )}
    </>
  );
});
