import { Button, Tag } from '@carbon/react';
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { useShallow } from 'zustand/react/shallow';
import type { VehicleEntry, VehicleGroup } from '../../fleet/fleetModel';
import { groupMembers } from '../../fleet/fleetRules';
import { groupSummary } from '../../fleet/objectNav';
import { GroupFacts, linkText } from '../../frame/ObjectNav';
import { SampleTag } from '../../frame/SampleTag';
import { useAppStore, type AppState } from '../../store/appStore';
import { baySubjectNow } from '../../store/slices/commandBaySlice';
import { CommandBay } from './commandBay/CommandBay';
import { CommandStatusCard } from './commandBay/CommandStatusCard';
import { UnsentCommandNotice } from './commandBay/UnsentCommandNotice';
import { LeftInFlightNotice } from './LeftInFlightNotice';
import { SceneSelectionCards } from './SceneSelectionCards';

type Focused = { kind: 'drone'; vehicle: VehicleEntry; linked: boolean } | { kind: 'fleet-group'; group: VehicleGroup } | null;

// What the focus names; null when it names nothing.
function focusedObject(s: AppState): Focused {
  if (s.focusKind === 'fleet-group') {
    const group = s.fleetGroups.find((g) => g.id === s.focusId);
    return group ? { kind: 'fleet-group', group } : null;
  }
  const index = s.fleet.findIndex((v) => v.id === s.focusId);
  return index < 0 ? null : { kind: 'drone', vehicle: s.fleet[index], linked: index === 0 };
}

// The page's one link reaches entry 0 only: any other vehicle's commands stay
// locked, so nothing meant for it can fly the linked vehicle.
function VehicleView({ vehicle, linked }: { vehicle: VehicleEntry; linked: boolean }) {
  const { t } = useTranslation();
  const closeConfirmation = useAppStore((s) => s.closeCommandConfirmation);
  // The same focused entry as `vehicle`, as the bay sees it.
  const subject = useAppStore(useShallow(baySubjectNow));
  // A confirmation belongs to the vehicle view and goes with it; the card of a
  // command sent stays, since the command goes on whatever the page shows.
  useEffect(() => () => closeConfirmation(), [closeConfirmation]);
  return (
    <>
      {vehicle.sample && (
        <p className="gcs-object-panel__sample">
          <SampleTag /> {t('shell.sample.title')}
        </p>
      )}
      {subject && <CommandBay subject={subject} />}
      <UnsentCommandNotice />
      {/* Commands go to the linked vehicle only: its card shows in its view. */}
      {linked && <CommandStatusCard />}
    </>
  );
}

function GroupView({ group }: { group: VehicleGroup }) {
  const { t } = useTranslation();
  const fleet = useAppStore((s) => s.fleet);
  const inFleet = useAppStore((s) => s.activeWorkspace === 'fleet');
  const openFleet = useAppStore((s) => s.openFleetWorkspaceForFocusedGroup);
  const members = groupMembers(group, fleet);
  const { attention } = groupSummary(members);
  const base = 'shell.objectPanel.fleet';
  return (
    <section className="gcs-group-summary" aria-label={t(`${base}.caption`)}>
      <p className="gcs-bay__identity">
        {group.title} <SampleTag />
      </p>
      <div className="gcs-live-status__tags">
        <Tag size="sm" type="cool-gray">{t(`shell.fleetStatus.${group.status}`)}</Tag>
        <Tag size="sm" type="outline">{t(`shell.formations.${group.formation}`)}</Tag>
        <Tag size="sm" type="outline">{t(`${base}.memberCount`, { count: members.length })}</Tag>
      </div>
      <h4>{t(`${base}.sections.status`)}</h4>
      <dl className="gcs-facts">
        <GroupFacts group={group} members={members} />
      </dl>
      <Button size="sm" kind="primary" disabled={inFleet} onClick={openFleet}>
        {t(inFleet ? `${base}.actions.inFleetWorkspace` : `${base}.actions.openFleetWorkspace`)}
      </Button>
      <h4>{t(`${base}.sections.anomalies`)}</h4>
      {attention.length === 0 ? (
        <p>{t(`${base}.noAnomalies`)}</p>
      ) : (
        <ul className="gcs-group-summary__members">
          {attention.map((member) => (
            <li key={member.id}>
              <strong>{member.title}</strong> {linkText(t, member)} · {t(`${base}.anomalyAlertCount`, { count: member.alertCount })}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

export function ObjectPanel() {
  const { t } = useTranslation();
  const live = useAppStore((s) => s.sessionStage === 'live');
  const focused = useAppStore(useShallow(focusedObject));
  const hasSnapshot = useAppStore((s) => s.corvexMonitor.snapshot !== null);
  const refresh = useAppStore((s) => s.refreshCorvexMonitorSnapshot);

  // The bay follows the monitor; fetch its state once if nothing has yet.
  useEffect(() => {
    if (live && !hasSnapshot) void refresh();
  }, [live, hasSnapshot, refresh]);

  const focusedId = focused === null ? null : focused.kind === 'drone' ? focused.vehicle.id : focused.group.id;
  let body;
  if (live && focused?.kind === 'drone') {
    // Keyed by the link, so a command pressed for the linked vehicle never stays pending under another one.
    body = <VehicleView key={String(focused.linked)} vehicle={focused.vehicle} linked={focused.linked} />;
  } else if (live && focused?.kind === 'fleet-group') {
    body = <GroupView group={focused.group} />;
  } else {
    body = (
      <header>
        <h2>{t('shell.objectPanel.emptyHeading')}</h2>
        <p>{t('shell.objectPanel.emptyCopy')}</p>
      </header>
    );
  }
  return (
    <aside className="gcs-object-panel" aria-label={t('shell.objectPanel.ariaLabel')}>
      <SceneSelectionCards focusedId={focusedId} />
      {live && <LeftInFlightNotice />}
      {body}
    </aside>
  );
}
