import { Button } from '@carbon/react';
import { useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { knownFlightRisk, lostInFlight, vehicleTitle } from '../fleet/fleetModel';
import { nameText, vehicleName } from '../fleet/vehicleNames';
import { vehicleKey, type Endpoint } from '../monitor/linkedVehicle';
import { connectQuestion, questionKeys, type LinkDropQuestion as Question } from '../session/linkDrop';
import { stationLossText } from '../session/recordText';
import { useAppStore } from '../store/appStore';
import { RiskTag } from './RiskTag';

// The endpoint a connect dials and the agent it addresses there.
export type DialledEndpoint = Required<Endpoint>;

// The question asked before the link to a vehicle that is armed or in the air goes.
export function LinkDropQuestion({
  question = 'stop',
  dials,
  onConfirm,
  onCancel,
}: {
  question?: Question;
  dials?: DialledEndpoint;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  const { t } = useTranslation();
  const risk = useAppStore((s) => knownFlightRisk(s.fleet[0]));
  // How its link already went, as the gateway records it.
  const loss = useAppStore((s) => (s.fleet[0].left ? stationLossText(t, s.fleet[0].left) : ''));
  // The vehicle whose link goes, with its endpoint where the one dialled (or another) goes by its name.
  const title = useAppStore((s) => {
    const dialled = dials && {
      key: vehicleKey({ remoteIp: dials.ip, remoteTcpPort: dials.port, agentId: dials.agentId }),
      endpoint: `${dials.ip}:${dials.port}`,
      title: vehicleTitle(dials.agentId),
    };
    return nameText(t, vehicleName(s.fleet[0], s.fleet, dialled ? [dialled] : []));
  });
  if (!risk) return null;
  const keys = questionKeys(question);
  return (
    <div className="gcs-workspace__confirm" role="group" aria-label={t(keys.label)}>
      <RiskTag risk={risk} objectTitle={title} />
      <p>{t(keys.copy, { droneId: title, loss })}</p>
      {dials && (
        <p className="gcs-mono">{t('shell.corvexMonitor.connectCheck.dials', { endpoint: `${dials.ip}:${dials.port}`, agentId: dials.agentId })}</p>
      )}
      <div className="gcs-workspace__actions">
        <Button size="sm" kind="danger" onClick={onConfirm}>
          {t(keys.confirm)}
        </Button>
        <Button size="sm" kind="ghost" onClick={onCancel}>
          {t('shell.corvexMonitor.buttons.cancel')}
        </Button>
      </div>
    </div>
  );
}

export interface ConnectGuardOptions {
  // False when the action goes on with the session it finds: nothing is asked.
  opensSession?: boolean;
  // The runtime restarts before it dials, so the current link ends at once.
  restarts?: boolean;
  // The endpoint this connect dials, named in the question.
  dials?: DialledEndpoint;
}

// Runs a connect that replaces the link session; while the linked vehicle is
// armed or in the air it first asks the question above. `question` is what to
// show meanwhile. `typed` is the endpoint in the fields the operator types in,
// named by the question of a connect that gives none of its own: the connect
// dials those fields as they are when it is confirmed.
export function useLinkDropCheck(typed?: DialledEndpoint): {
  guard: (action: () => void, options?: ConnectGuardOptions) => void;
  question: ReactNode;
} {
  // A link gone with no record of the vehicle left drops nothing: the gateway saw it on the ground, or it was acknowledged.
  const risky = useAppStore((s) => knownFlightRisk(s.fleet[0]) !== null);
  const lost = useAppStore((s) => lostInFlight(s.fleet[0]));
  const [pending, setPending] = useState<{ action: () => void; restarts: boolean; dials?: DialledEndpoint } | null>(null);
  const guard = (action: () => void, { opensSession = true, restarts = false, dials }: ConnectGuardOptions = {}) => {
    if (risky && opensSession) setPending({ action, restarts, dials });
    else {
      setPending(null);
      action();
    }
  };
  const question =
    pending && risky ? (
      <LinkDropQuestion
        question={connectQuestion(lost, pending.restarts)}
        dials={pending.dials ?? typed}
        onConfirm={() => {
          setPending(null);
          pending.action();
        }}
        onCancel={() => setPending(null)}
      />
    ) : null;
  return { guard, question };
}
