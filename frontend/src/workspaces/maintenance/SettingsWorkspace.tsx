import { Button, InlineNotification, Tag } from '@carbon/react';
import { useTranslation } from 'react-i18next';
import { useAppStore } from '../../store/appStore';
import type { MaintenanceTool } from '../../store/slices/maintenanceSlice';
import { WorkspaceSection } from '../WorkspaceSection';
import { DevicesTool, ParametersTool, ScriptsTool, SpatialTool, WaypointsTool } from './MaintenanceTools';
import OtaTool from './ota/OtaTool';

const NAV_TOOLS: Exclude<MaintenanceTool, 'fence'>[] = ['waypoints', 'rtk', 'devices', 'scripts', 'ota', 'parameters'];
const base = 'settings.maintenance';
const lockBase = 'settings.workspace.liveLock';

function ToolPanel({ tool, locked }: { tool: MaintenanceTool; locked: boolean }) {
  switch (tool) {
    case 'waypoints':
      return <WaypointsTool locked={locked} />;
    case 'rtk':
    case 'fence':
      return <SpatialTool locked={locked} />;
    case 'devices':
      return <DevicesTool locked={locked} />;
    case 'scripts':
      return <ScriptsTool locked={locked} />;
    case 'ota':
      return <OtaTool locked={locked} />;
    case 'parameters':
      return <ParametersTool locked={locked} />;
  }
}

export default function SettingsWorkspace() {
  const { t } = useTranslation();
  const locked = useAppStore((s) => s.sessionStage === 'live');
  const tool = useAppStore((s) => s.selectedMaintenanceTool);
  // The vehicle as every other screen names it: entry 0 takes the linked agent's name.
  const droneId = useAppStore((s) => s.fleet.find((v) => v.id === s.selectedDroneId)?.title ?? s.selectedDroneId);
  const select = useAppStore((s) => s.selectMaintenanceTool);
  const object = droneId.trim() || t(`${lockBase}.unknownObject`);
  const section = t(`${base}.tools.${tool === 'fence' ? 'rtk' : tool}`);

  const meta = locked ? (
    <Tag size="sm" type="warm-gray">{droneId.trim() ? t('settings.workspace.liveSource', { droneId }) : object}</Tag>
  ) : (
    <Tag size="sm" type="cool-gray">{t('settings.workspace.sectionMeta', { section })}</Tag>
  );

  return (
    <WorkspaceSection kind="maintenance" labelKey="settings.workspace.ariaLabel" titleKey="settings.workspace.title" copyKey="settings.workspace.copy" meta={meta}>
      <nav className="gcs-maintenance__nav" aria-label={t(`${base}.toolsAria`)}>
        {NAV_TOOLS.map((id) => (
          <Button key={id} size="sm" kind={id === tool ? 'primary' : 'ghost'} aria-pressed={id === tool} onClick={() => select(id)}>
            {t(`${base}.tools.${id}`)}
          </Button>
        ))}
      </nav>
      {locked && (
        <section className="gcs-maintenance__lock" aria-label={t(`${lockBase}.title`)}>
          <InlineNotification lowContrast hideCloseButton kind="warning" title={t(`${lockBase}.title`)} subtitle={t(`${lockBase}.copy`, { droneId: object })} />
          <dl className="gcs-workspace__facts">
            {(['reason', 'allowed', 'next', 'audit'] as const).map((field) => (
              <div key={field} className="gcs-stage__fact">
                <dt>{t(`${lockBase}.fields.${field}`)}</dt>
                <dd>{t(`${lockBase}.${field}`)}</dd>
              </div>
            ))}
          </dl>
        </section>
      )}
      <ToolPanel tool={tool} locked={locked} />
    </WorkspaceSection>
  );
}
