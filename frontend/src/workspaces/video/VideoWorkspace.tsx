import { Button } from '@carbon/react';
import { useTranslation } from 'react-i18next';
import { useShallow } from 'zustand/react/shallow';
import type { VehicleEntry } from '../../fleet/fleetModel';
import { groupMembers, LAYOUT_SIZE, videoTiles } from '../../fleet/fleetRules';
import { useAppStore, type AppState } from '../../store/appStore';
import { focusedGroup, focusedVehicle, type VideoLayout } from '../../store/slices/fleetSlice';
import { SampleTag } from '../../frame/SampleTag';
import { WorkspaceSection } from '../WorkspaceSection';

const base = 'shell.videoWorkspace';

function shownVehicles(state: AppState): VehicleEntry[] {
  return state.focusKind === 'fleet-group' ? groupMembers(focusedGroup(state), state.fleet) : [focusedVehicle(state)];
}

export default function VideoWorkspace() {
  const { t } = useTranslation();
  const groupFocus = useAppStore((s) => s.focusKind === 'fleet-group');
  const layout = useAppStore((s) => s.videoLayoutMode);
  // Titles and channel lists only: entry 0's telemetry changes with every poll, its video does not.
  const titles = useAppStore(useShallow((s) => shownVehicles(s).map((v) => v.title)));
  const channels = useAppStore(useShallow((s) => shownVehicles(s).map((v) => v.videoChannels)));
  const selectLayout = useAppStore((s) => s.selectVideoLayout);
  const vehicles = titles.map((title, i) => ({ title, videoChannels: channels[i] ?? [] }));
  const tiles = videoTiles(groupFocus ? vehicles : null, vehicles[0]);
  const shown = tiles.slice(0, LAYOUT_SIZE[layout]);
  return (
    // No stream is opened: every channel, its state and its rate are the page's placeholders,
    // so none is shown as live.
    <WorkspaceSection kind="video" labelKey={`${base}.ariaLabel`} titleKey={`${base}.title`} copyKey={groupFocus ? `${base}.fleetCopy` : `${base}.copy`} meta={<SampleTag />}>
      <div className="gcs-workspace__actions">
        {(Object.keys(LAYOUT_SIZE) as VideoLayout[]).map((option) => (
          <Button key={option} size="sm" kind={option === layout ? 'primary' : 'tertiary'} onClick={() => selectLayout(option)}>
            {t(`${base}.layouts.${option}`)}
          </Button>
        ))}
      </div>
      <div className={`gcs-video-grid gcs-video-grid--${layout}`}>
        {shown.map((tile) => (
          <article key={tile.channel.id} className="gcs-video-grid__tile" aria-label={tile.title}>
            <h3>{tile.title}</h3>
            <SampleTag />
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
              <td>
                <SampleTag />
              </td>
              <td className="gcs-mono">{tile.channel.source}</td>
              <td className="gcs-mono">{tile.channel.bitrateMbps.toFixed(1)} Mbps</td>
            </tr>
          ))}
        </tbody>
      </table>
    </WorkspaceSection>
  );
}
