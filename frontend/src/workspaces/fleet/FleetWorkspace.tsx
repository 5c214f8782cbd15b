import { Button, InlineNotification, Tag } from '@carbon/react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useShallow } from 'zustand/react/shallow';
import { FORMATIONS, type VehicleGroup } from '../../fleet/fleetModel';
import { groupCommandLock, groupMembers } from '../../fleet/fleetRules';
import { shownLinkState } from '../../fleet/sampleData';
import { percentText } from '../../fleet/valueText';
import { SampleTag } from '../../frame/SampleTag';
import { useAppStore, type AppState } from '../../store/appStore';
import { focusedGroup, focusedVehicle, type FleetCommand } from '../../store/slices/fleetSlice';
import { ConnectionRecordFacts } from '../ConnectionRecordFacts';
import { WorkspaceSection } from '../WorkspaceSection';

const COMMANDS: FleetCommand[] = ['takeoffAll', 'landAll', 'returnAll', 'stopAll'];
const base = 'shell.fleetWorkspace';

// Under drone focus: the selected group, else the one holding the vehicle.
function shownGroup(s: AppState): VehicleGroup {
  if (s.focusKind === 'fleet-group') return focusedGroup(s);
  return (
    s.fleetGroups.find((g) => g.id === s.selectedFleetGroupId) ??
    s.fleetGroups.find((g) => g.memberIds.includes(s.selectedDroneId)) ??
    s.fleetGroups[0]
  );
}

const RECORD_FIELDS = ['connectionRoute', 'connectionEndpoint', 'connectionEndpointId', 'connectionProtocolVersion'] as const;

export default function FleetWorkspace() {
  const { t } = useTranslation();
  const group = useAppStore(shownGroup);
  const members = useAppStore(useShallow((s) => groupMembers(shownGroup(s), s.fleet)));
  const focusedTitle = useAppStore((s) => (s.focusKind === 'drone' ? focusedVehicle(s).title : null));
  const stagedCommand = useAppStore((s) => s.stagedFleetCommand);
  const selectFocus = useAppStore((s) => s.selectFocus);
  const stage = useAppStore((s) => s.stageFleetCommand);
  const [pending, setPending] = useState<FleetCommand | null>(null);
  const lock = groupCommandLock(members);
  const lockedTitle = lock ? (members.find((m) => m.id === lock.droneId)?.title ?? lock.droneId) : '';
  const staged = stagedCommand?.groupId === group.id ? stagedCommand : null;

  return (
    <WorkspaceSection kind="fleet" labelKey={`${base}.ariaLabel`} titleKey={`${base}.title`} copyKey={`${base}.copy`}>
      <div className="gcs-workspace__grid">
        <section className="gcs-workspace__panel" aria-label={group.title}>
          <h2>
            {group.title} <Tag size="sm" type="cool-gray">{t(`shell.fleetStatus.${group.status}`)}</Tag> <SampleTag />
          </h2>
          {focusedTitle !== null && (
            <div className="gcs-workspace__tags">
              <Tag size="sm" type="outline">{t(`${base}.focusedDrone`, { droneId: focusedTitle })}</Tag>
              <Button size="sm" kind="ghost" onClick={() => selectFocus('fleet-group', group.id)}>
                {t(`${base}.returnToGroup`)}
              </Button>
            </div>
          )}
          {lock && (
            <InlineNotification lowContrast hideCloseButton kind="warning" title={t(`${base}.commandLock.title`)}
              subtitle={t(`${base}.commandLock.reasons.${lock.reason}`, { droneId: lockedTitle })} />
          )}
          <div className="gcs-workspace__actions">
            {COMMANDS.map((command) => (
              <Button key={command} size="sm" kind={command === 'stopAll' ? 'danger' : 'secondary'} disabled={lock !== null}
                onClick={() => setPending(command)}>
                {t(`${base}.commands.${command}`)}
              </Button>
            ))}
          </div>
          {pending && !lock && (
            <section className="gcs-workspace__confirm" aria-label={t(`${base}.commandConfirm.ariaLabel`)}>
              <h3>{t(`${base}.commandConfirm.heading`)}</h3>
              <p>{t(`${base}.commandConfirm.summary`, { group: group.title, command: t(`${base}.commands.${pending}`) })}</p>
              <dl className="gcs-workspace__facts">
                <dt>{t(`${base}.commandConfirm.fields.object`)}</dt>
                <dd>{group.title}</dd>
                <dt>{t(`${base}.commandConfirm.fields.members`)}</dt>
                <dd>{members.map((m) => m.title).join(', ')}</dd>
                <dt>{t(`${base}.commandConfirm.fields.consequence`)}</dt>
                <dd>{t(`${base}.commandConfirm.consequences.${pending}`)}</dd>
                <ConnectionRecordFacts fields={RECORD_FIELDS} />
                <dt>{t(`${base}.commandConfirm.fields.rollback`)}</dt>
                <dd>{t(`${base}.commandConfirm.rollback.${pending}`)}</dd>
              </dl>
              <div className="gcs-workspace__actions">
                <Button size="sm" kind={pending === 'stopAll' ? 'danger' : 'primary'} onClick={() => {
                  stage(group.id, pending);
                  setPending(null);
                }}>
                  {t(`${base}.commandConfirm.confirm`)}
                </Button>
                <Button size="sm" kind="ghost" onClick={() => setPending(null)}>
                  {t(`${base}.commandConfirm.cancel`)}
                </Button>
              </div>
            </section>
          )}
          {staged && (
            <section aria-label={t(`${base}.commandStatus.ariaLabel`)}>
              <h3>{t(`${base}.commandStatus.heading`)}</h3>
              <dl className="gcs-workspace__facts">
                <dt>{t(`${base}.commandStatus.fields.state`)}</dt>
                <dd><Tag size="sm" type="warm-gray">{t(`${base}.commandStatus.states.staged`)}</Tag></dd>
                <dt>{t(`${base}.commandStatus.fields.command`)}</dt>
                <dd>{t(`${base}.commands.${staged.command}`)}</dd>
                <dt>{t(`${base}.commandStatus.fields.ackPath`)}</dt>
                <dd>{t(`${base}.commandStatus.ackPath`)}</dd>
              </dl>
            </section>
          )}
        </section>
        <section className="gcs-workspace__panel">
          <h2>
            {t(`${base}.formationHeading`)} <SampleTag />
          </h2>
          <div className="gcs-workspace__tags">
            {FORMATIONS.map((formation) => (
              <Tag key={formation} size="sm" type={formation === group.formation ? 'blue' : 'outline'}>{t(`shell.formations.${formation}`)}</Tag>
            ))}
          </div>
          <h2>{t(`${base}.membersHeading`)}</h2>
          <table className="gcs-table">
            <thead>
              <tr>
                <th>ID</th>
                <th>{t(`${base}.table.kind`)}</th>
                <th>{t(`${base}.table.link`)}</th>
                <th>{t(`${base}.table.mode`)}</th>
                <th>{t(`${base}.table.battery`)}</th>
              </tr>
            </thead>
            <tbody>
              {members.map((member) => (
                <tr key={member.id}>
                  <td>
                    {member.title}
                    {member.sample && <SampleTag />}
                  </td>
                  <td>{member.kind}</td>
                  <td>{t(`shell.linkState.${shownLinkState(member)}`)}</td>
                  <td>{member.px4Mode || '-'}</td>
                  <td>{percentText(member.telemetry.battery)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </section>
      </div>
    </WorkspaceSection>
  );
}
