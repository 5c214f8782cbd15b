import { Button, Checkbox, InlineNotification, Slider, Tag, Toggle } from '@carbon/react';
import { Suspense, lazy, useEffect, useMemo, useRef, useState, type ChangeEvent } from 'react';
import type { TFunction } from 'i18next';
import { useTranslation } from 'react-i18next';
import { useShallow } from 'zustand/react/shallow';
import { stationLossText } from '../../../session/recordText';
import type { Vec3 } from '../../../pointCloud/types';
import { useAppStore } from '../../../store/appStore';
import { focusedGroup } from '../../../store/slices/fleetSlice';
import { cloudDistance, type CameraPreset, type PointCloudColorMode, type SceneLayer } from '../../../store/slices/sceneSlice';
import { speedArrow } from './sceneMath';
import { SampleTag } from '../../../frame/SampleTag';
import { sceneSubject, type SceneSubject, type VehicleView } from './vehicleView';

const SceneCanvas = lazy(() => import('./SceneCanvas'));

const LAYERS: SceneLayer[] = ['referenceBase', 'vehicleFleet', 'pathTarget', 'selectionHighlight', 'debug'];
const COLOR_MODES: PointCloudColorMode[] = ['rgb', 'height', 'intensity', 'mono'];
const fixed = (value: number, digits: number) => value.toFixed(digits);

// The drawn fleet keeps its identity while its drawn values stay the same, so a poll
// that changes nothing in the view draws no frame.
function useSceneSubject(): SceneSubject | null {
  const focus = useAppStore(
    useShallow((s) => ({
      fleet: s.fleet,
      group: s.focusKind === 'fleet-group' ? focusedGroup(s) : null,
      focusedId: s.focusKind === 'drone' ? s.focusId : s.selectedDroneId,
      targetAvailable: !!s.corvexMonitor.snapshot?.peerReady && !!s.corvexMonitor.snapshot.vehicleTelemetry?.targetValid,
    })),
  );
  const subject = sceneSubject(focus);
  const key = JSON.stringify(subject);
  return useMemo(() => subject, [key]);
}

// Where presets and reset look: the selection, else the cloud, else the fleet.
function useViewAnchor(subject: SceneSubject | null): { anchor: Vec3; distance: number } {
  const selection = useAppStore((s) => s.activeSceneSelection);
  const metadata = useAppStore((s) => s.pointCloudAsset.metadata);
  const loaded = useAppStore((s) => s.pointCloudAsset.loadState === 'ready');
  const groupFocus = useAppStore((s) => s.focusKind === 'fleet-group');
  const cloud = loaded && metadata ? metadata : null;
  const anchor = selection.position ?? cloud?.center ?? subject?.anchor ?? { x: 0, y: 0, z: 0 };
  return { anchor, distance: cloud ? cloudDistance(cloud) : groupFocus ? 24 : 18 };
}

function SceneSettings({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation();
  const panel = useRef<HTMLDivElement>(null);
  const layers = useAppStore((s) => s.sceneLayerVisibility);
  const toggleLayer = useAppStore((s) => s.toggleSceneLayer);
  const asset = useAppStore((s) => s.pointCloudAsset);
  const setView = useAppStore((s) => s.setPointCloudView);
  const targetPoints = useAppStore((s) => s.pointCloudRenderBudget.targetPoints);
  const setBudget = useAppStore((s) => s.setPointCloudRenderBudget);
  const clear = useAppStore((s) => s.clearPointCloudAsset);
  const metadata = asset.metadata;

  useEffect(() => {
    const onPointer = (event: MouseEvent) => {
      if (panel.current && !panel.current.contains(event.target as Node)) onClose();
    };
    const onKey = (event: KeyboardEvent) => event.key === 'Escape' && onClose();
    document.addEventListener('mousedown', onPointer);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onPointer);
      document.removeEventListener('keydown', onKey);
    };
  }, [onClose]);

  return (
    <div ref={panel} className="gcs-viewport__settings" role="dialog" aria-label={t('shell.viewport.toolbar.settings')}>
      <h3>{t('shell.viewport.layersPanelHeading')}</h3>
      {LAYERS.map((layer) => (
        <Checkbox
          key={layer}
          id={`gcs-layer-${layer}`}
          labelText={t(`shell.viewport.layers.${layer}`)}
          checked={layers[layer]}
          onChange={() => toggleLayer(layer)}
        />
      ))}
      <h3>{t('shell.viewport.pointCloud.panelHeading')}</h3>
      <Toggle
        id="gcs-layer-pointCloud"
        labelText={t('shell.viewport.pointCloud.visibility')}
        labelA={t('shell.viewport.pointCloud.hidden')}
        labelB={t('shell.viewport.pointCloud.visible')}
        toggled={layers.pointCloud}
        disabled={!metadata}
        onToggle={() => toggleLayer('pointCloud')}
      />
      {metadata ? (
        <>
          <div className="gcs-viewport__modes">
            {COLOR_MODES.map((mode) => (
              <Button
                key={mode}
                size="sm"
                kind={asset.colorMode === mode ? 'primary' : 'tertiary'}
                disabled={(mode === 'rgb' && !metadata.hasColor) || (mode === 'intensity' && !metadata.hasIntensity)}
                onClick={() => setView({ colorMode: mode })}
              >
                {t(`shell.viewport.pointCloud.colorModes.${mode}`)}
              </Button>
            ))}
          </div>
          <Slider
            labelText={t('shell.viewport.pointCloud.fields.pointSize')}
            min={0.05}
            max={1}
            step={0.05}
            value={asset.pointSize}
            onChange={({ value }) => setView({ pointSize: value })}
          />
          <Slider
            labelText={t('shell.viewport.pointCloud.fields.opacity')}
            min={0.1}
            max={1}
            step={0.05}
            value={asset.opacity}
            onChange={({ value }) => setView({ opacity: value })}
          />
          <Slider
            labelText={t('shell.viewport.pointCloud.fields.maxPointsMillions')}
            min={0.5}
            max={10}
            step={0.5}
            value={targetPoints / 1_000_000}
            onChange={({ value }) => setBudget({ targetPoints: Math.round(value * 1_000_000) })}
          />
        </>
      ) : (
        <p>{t('shell.viewport.pointCloud.empty')}</p>
      )}
      <Button size="sm" kind="danger--tertiary" disabled={!metadata} onClick={clear}>
        {t('shell.viewport.toolbar.clearPointCloud')}
      </Button>
    </div>
  );
}

function Toolbar({ subject }: { subject: SceneSubject | null }) {
  const { t } = useTranslation();
  const input = useRef<HTMLInputElement>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const follow = useAppStore((s) => s.cameraFollowEnabled);
  const locked = useAppStore((s) => s.cameraControlsLocked);
  const projection = useAppStore((s) => s.sceneCameraState.projection);
  const loading = useAppStore((s) => s.pointCloudAsset.loadState === 'loading');
  const setCamera = useAppStore((s) => s.setSceneCameraState);
  const setFollow = useAppStore((s) => s.setCameraFollowEnabled);
  const setLocked = useAppStore((s) => s.setCameraControlsLocked);
  const importPointCloud = useAppStore((s) => s.importPointCloud);
  const { anchor, distance } = useViewAnchor(subject);

  const preset = (name: CameraPreset) => {
    setFollow(false);
    setCamera({ preset: name, target: anchor, distance });
  };
  const onFile = async (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    if (!file) return;
    try {
      await importPointCloud(file);
    } finally {
      // Cleared so the same file can be chosen again.
      event.target.value = '';
    }
  };

  return (
    <div className="gcs-viewport__toolbar" role="toolbar">
      <Button size="sm" kind="ghost" onClick={() => { setFollow(false); setCamera({ preset: 'iso', projection: 'perspective', target: anchor, distance }); }}>
        {t('shell.viewport.toolbar.reset')}
      </Button>
      <Button size="sm" kind="ghost" disabled={!subject} onClick={() => setFollow(!follow)}>
        {t(follow ? 'shell.viewport.toolbar.stopFollow' : 'shell.viewport.toolbar.follow')}
      </Button>
      <Button size="sm" kind="ghost" onClick={() => setLocked(!locked)}>
        {t(locked ? 'shell.viewport.toolbar.unlockCamera' : 'shell.viewport.toolbar.lockCamera')}
      </Button>
      <Button size="sm" kind="ghost" onClick={() => preset('top')}>{t('shell.viewport.toolbar.top')}</Button>
      <Button size="sm" kind="ghost" onClick={() => preset('front')}>{t('shell.viewport.toolbar.front')}</Button>
      <Button size="sm" kind="ghost" onClick={() => preset('iso')}>{t('shell.viewport.toolbar.iso')}</Button>
      <Button size="sm" kind="ghost" onClick={() => setCamera({ projection: projection === 'perspective' ? 'orthographic' : 'perspective' })}>
        {t(projection === 'perspective' ? 'shell.viewport.toolbar.toOrthographic' : 'shell.viewport.toolbar.toPerspective')}
      </Button>
      <Button size="sm" kind="ghost" onClick={() => setSettingsOpen(!settingsOpen)}>
        {t('shell.viewport.toolbar.settings')}
      </Button>
      <Button size="sm" kind="tertiary" disabled={loading} onClick={() => input.current?.click()}>
        {t('shell.viewport.toolbar.import')}
      </Button>
      <input ref={input} className="gcs-viewport__file" type="file" accept=".pcd,.ply" onChange={onFile} hidden />
      {settingsOpen && <SceneSettings onClose={() => setSettingsOpen(false)} />}
    </div>
  );
}

// "Released in flight · last known position" when the vehicles drawn where they
// were last reported all came to fly without this station alike; else that their link is lost.
function lastKnownText(t: TFunction, lost: VehicleView[]): string {
  const words = [...new Set(lost.map((v) => (v.loss ? stationLossText(t, v.loss) : '')))];
  return words.length === 1 && words[0] !== ''
    ? t('shell.viewport.vehicleData.leftLastKnown', { loss: words[0] })
    : t('shell.viewport.vehicleData.lastKnown');
}

function StatusStrip({ subject }: { subject: SceneSubject | null }) {
  const { t } = useTranslation();
  const metadata = useAppStore((s) => s.pointCloudAsset.metadata);
  const focused = subject?.focused;
  const lost = subject?.vehicles.filter((v) => v.lost) ?? [];
  const sample = subject?.vehicles.some((v) => v.sample) ?? false;
  return (
    <div className="gcs-viewport__strip" aria-label={t('shell.viewport.statusStripAriaLabel')}>
      {lost.length > 0 && (
        <Tag type="red" className="gcs-viewport__lost-tag">
          {lastKnownText(t, lost)}
        </Tag>
      )}
      {sample && <SampleTag />}
      {subject?.group ? (
        <>
          <Tag type="cool-gray">
            {t('shell.viewport.fleetStats.members')} {subject.group.memberCount}
          </Tag>
          <Tag type="cool-gray">
            {t('shell.viewport.fleetStats.formation')} {t(`shell.formations.${subject.group.formation}`)}
          </Tag>
          <Tag type={subject.group.anomalies > 0 ? 'warm-gray' : 'cool-gray'}>
            {t('shell.viewport.fleetStats.anomalies')} {subject.group.anomalies}
          </Tag>
        </>
      ) : focused?.kind === 'UGV' ? (
        <Tag type="cool-gray">
          {t('shell.viewport.routeGoal')} {[focused.target.x, focused.target.y, focused.target.z].map((v) => fixed(v, 1)).join(', ')}
        </Tag>
      ) : (
        focused && (
          <Tag type="cool-gray">
            {t('shell.viewport.altitude')} {fixed(focused.position.z, 2)} m
          </Tag>
        )
      )}
      {metadata && (
        <Tag type="blue">
          {t('shell.viewport.pointCloud.statusLabel')} {metadata.pointCount.toLocaleString()}
        </Tag>
      )}
    </div>
  );
}

function Overlay({ vehicle }: { vehicle: VehicleView }) {
  const { t } = useTranslation();
  const { x, y, z } = vehicle.position;
  const speed = Math.hypot(vehicle.velocity.x, vehicle.velocity.y, vehicle.velocity.z);
  const arrow = speedArrow(vehicle.velocity, vehicle.yawDeg);
  return (
    <div className={`gcs-viewport__overlay${vehicle.lost ? ' gcs-viewport__overlay--lost' : ''}`}>
      {vehicle.lost && <span className="gcs-viewport__lost">{lastKnownText(t, [vehicle])}</span>}
      {vehicle.sample && <SampleTag />}
      <span aria-label={t('shell.viewport.telemetry.positionAriaLabel')}>
        X {fixed(x, 2)} m · Y {fixed(y, 2)} m · Z {fixed(z, 2)} m
      </span>
      <span>{fixed(speed, 2)} m/s</span>
      <span
        className="gcs-viewport__arrow"
        aria-label={t('shell.viewport.telemetry.vectorAriaLabel')}
        style={{ width: `${arrow.lengthRem}rem`, transform: `rotate(${arrow.angleDeg}deg)` }}
      />
    </div>
  );
}

export function SceneViewport() {
  const { t } = useTranslation();
  const subject = useSceneSubject();
  const peerReady = useAppStore((s) => s.corvexMonitor.snapshot?.peerReady ?? false);
  const camera = useAppStore((s) => s.sceneCameraState);
  const follow = useAppStore((s) => s.cameraFollowEnabled);
  const setFollow = useAppStore((s) => s.setCameraFollowEnabled);
  const loadState = useAppStore((s) => s.pointCloudAsset.loadState);
  const importError = useAppStore((s) => s.pointCloudAsset.error);

  useEffect(() => {
    if (!subject && follow) setFollow(false);
  }, [subject, follow, setFollow]);

  const lookAt = follow && subject ? subject.focused.position : subject?.group ? subject.anchor : camera.target;

  return (
    <section className="gcs-viewport" aria-label={t('shell.viewport.ariaLabel')}>
      <Toolbar subject={subject} />
      <StatusStrip subject={subject} />
      <div className="gcs-viewport__stage">
        <Suspense fallback={null}>
          <SceneCanvas projection={camera.projection} subject={subject} lookAt={lookAt} />
        </Suspense>
        {subject ? (
          <Overlay vehicle={subject.focused} />
        ) : (
          <p className="gcs-viewport__empty">
            {t(peerReady ? 'shell.viewport.vehicleData.waitingTelemetry' : 'shell.viewport.vehicleData.disconnected')}
          </p>
        )}
      </div>
      {loadState === 'error' && importError && (
        <InlineNotification kind="error" lowContrast title={t('shell.viewport.pointCloud.importErrorTitle')} subtitle={importError} />
      )}
    </section>
  );
}
