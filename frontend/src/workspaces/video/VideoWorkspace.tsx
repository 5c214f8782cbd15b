import { Button, Tag } from '@carbon/react';
import { useTranslation } from 'react-i18next';
import { groupMembers, LAYOUT_SIZE, videoTiles } from '../../fleet/fleetRules';
import { useAppStore } from '../../store/appStore';
import { focusedGroup, focusedVehicle, type VideoLayout } from '../../store/slices/fleetSlice';
import { WorkspaceSection } from '../WorkspaceSection';

const base = 'shell.videoWorkspace';
const TONE = { live: 'green', buffering: 'warm-gray', lost: 'gray', idle: 'gray' } as const;

export default function VideoWorkspace() {
  const { t } = useTranslation();
  const state = useAppStore((s) => s);
  const selectLayout = useAppStore((s) => s.selectVideoLayout);
  const groupFocus = state.focusKind === 'fleet-group';
  const tiles = videoTiles(groupFocus ? groupMembers(focusedGroup(state), state.fleet) : null, focusedVehicle(state));
  const shown = tiles.slice(0, LAYOUT_SIZE[state.videoLayoutMode]);
  return (
    <WorkspaceSection kind="video" labelKey={`${base}.ariaLabel`} titleKey={`${base}.title`} copyKey={groupFocus ? `${base}.fleetCopy` : `${base}.copy`}>
      <div className="gcs-workspace__actions">
        {(Object.keys(LAYOUT_SIZE) as VideoLayout[]).map((layout) => (
          <Button key={layout} size="sm" kind={layout === state.videoLayoutMode ? 'primary' : 'tertiary'} onClick={() => selectLayout(layout)}>
            {t(`${base}.layouts.${layout}`)}
          </Button>
        ))}
      </div>
      <div className={`gcs-video-grid gcs-video-grid--${state.videoLayoutMode}`}>
        {shown.map((tile) => (
          <article key={tile.channel.id} className="gcs-video-grid__tile" aria-label={tile.title}>
            <h3>{tile.title}</h3>
            <Tag size="sm" type={TONE[tile.channel.state]}>{t(`${base}.channelState.${tile.channel.state}`)}</Tag>
            <span className="gcs-mono">{tile.channel.bitrateMbps.toFixed(1)} Mbps</span>
          </article>
        ))}
      </div>
      <table className="gcs-table">
        <thead>
          <tr>
            {groupFocus && <th>{t(`${base}.table.member`)}</th>}
            <th>{t(`${base}.table.channel`)}</th>
            <th>{t(`${base}.table.state`)}</th>
            <th>{t(`${base}.table.source`)}</th>
            <th>{t(`${base}.table.bitrate`)}</th>
          </tr>
        </thead>
        <tbody>
          {tiles.map((tile) => (
            <tr key={tile.channel.id}>
              {groupFocus && <td>{tile.member}</td>}
              <td>{tile.channel.label}</td>
              <td>{t(`${base}.channelState.${tile.channel.state}`)}</td>
              <td className="gcs-mono">{tile.channel.source}</td>
              <td className="gcs-mono">{tile.channel.bitrateMbps.toFixed(1)} Mbps</td>
            </tr>
          ))}
        </tbody>
      </table>
    </WorkspaceSection>
  );
}
