import { useTranslation } from 'react-i18next';
import { selectionIsSample } from '../../fleet/fleetRules';
import { SampleTag } from '../../frame/SampleTag';
import { useAppStore } from '../../store/appStore';

// What the operator picked in the 3D view, when it is not the vehicle the bay serves.
export function SceneSelectionCards({ focusedId }: { focusedId: string | null }) {
  const { t } = useTranslation();
  const selection = useAppStore((s) => s.activeSceneSelection);
  const metadata = useAppStore((s) => s.pointCloudAsset.metadata);
  // A vehicle is named as the fleet names it now; entry 0 takes the linked agent's name.
  const vehicleTitle = useAppStore((s) => (selection.kind === 'drone' ? s.fleet.find((v) => v.id === selection.id)?.title : undefined));
  const sample = useAppStore((s) => selectionIsSample(selection, s.fleet));
  const isPoint = selection.kind === 'point-cloud-point';
  const base = 'shell.objectPanel.selection';
  // A picked point's stored title is the kind's Chinese name; it reads in the operator's locale.
  const title = isPoint ? t(`${base}.kinds.point-cloud-point`) : (vehicleTitle ?? selection.title);
  if (selection.kind === 'none' || (!isPoint && selection.id === focusedId)) return null;
  const frame = t('shell.viewport.projection.local-enu');
  const position = selection.position
    ? [selection.position.x, selection.position.y, selection.position.z].map((v) => v.toFixed(1)).join(', ')
    : '-';
  return (
    <>
      <section className="gcs-selection-card" aria-label={t(`${base}.heading`)}>
        <h4>{t(`${base}.heading`)}</h4>
        <dl className="gcs-facts">
          <dt>{t(`${base}.fields.kind`)}</dt>
          <dd>{title || t(`${base}.kinds.${selection.kind}`)}</dd>
          <dt>{t(`${base}.fields.source`)}</dt>
          <dd>{isPoint ? (metadata?.sourceName ?? '-') : (title ?? '-')}</dd>
          <dt>{t(`${base}.fields.position`)}</dt>
          <dd>
            {position}
            {sample && <> <SampleTag /></>}
          </dd>
          <dt>{t(`${base}.fields.detail`)}</dt>
          <dd>
            {selection.detail || '-'}
            {sample && <> <SampleTag /></>}
          </dd>
          <dt>{t(`${base}.fields.frame`)}</dt>
          <dd>{frame}</dd>
        </dl>
      </section>
      {isPoint && metadata && (
        <section className="gcs-selection-card" aria-label={t('shell.objectPanel.pointCloudContext.heading')}>
          <h4>{t('shell.objectPanel.pointCloudContext.heading')}</h4>
          <dl className="gcs-facts">
            <dt>{t('shell.viewport.pointCloud.fields.file')}</dt>
            <dd>{metadata.sourceName}</dd>
            <dt>{t('shell.viewport.pointCloud.fields.format')}</dt>
            <dd>{metadata.format.toUpperCase()}</dd>
            <dt>{t('shell.viewport.pointCloud.fields.points')}</dt>
            <dd>{metadata.pointCount.toLocaleString()}</dd>
            <dt>{t('shell.viewport.pointCloud.fields.frame')}</dt>
            <dd>{frame}</dd>
          </dl>
        </section>
      )}
    </>
  );
}
