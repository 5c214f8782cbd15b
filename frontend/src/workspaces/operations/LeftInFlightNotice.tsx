import { Button, InlineNotification } from '@carbon/react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useShallow } from 'zustand/react/shallow';
import { shownName } from '../../fleet/vehicleNames';
import { flightStateText, reportAgeText, stationLossText } from '../../session/recordText';
import { useAppStore } from '../../store/appStore';

// Vehicles the gateway records as left armed or in the air, whatever is focused:
// each with its last report, how old that is, and where to reach it, until it
// is linked again and heard from, or acknowledged. Acknowledging ends the
// record for every page.
export function LeftInFlightNotice() {
  const { t } = useTranslation();
  const fleet = useAppStore((s) => s.fleet);
  const left = useAppStore(useShallow((s) => s.fleet.filter((v) => v.left)));
  const acknowledge = useAppStore((s) => s.acknowledgeLeftVehicle);
  const gatewayNowMs = useAppStore((s) => s.corvexMonitor.snapshot?.nowMs);
  // The key being acknowledged, and the last failure to.
  const [pending, setPending] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  if (left.length === 0) return null;
  const base = 'shell.objectPanel.leftInFlight';
  // The leaving shown is the one acknowledged: a newer leaving of the vehicle stays.
  const onAcknowledge = async (key: string, leftAtMs: number) => {
    setPending(key);
    setFailure(null);
    setFailure(await acknowledge(key, leftAtMs));
    setPending(null);
  };
  return (
    <section className="gcs-left-in-flight" aria-label={t(`${base}.heading`)}>
      {left.map((vehicle) => {
        const name = shownName(t, vehicle, fleet);
        const loss = vehicle.left!;
        // The words name the endpoint themselves: the name goes without it there.
        return (
          <div key={loss.key} className="gcs-left-in-flight__vehicle">
            <InlineNotification
              kind="error"
              lowContrast
              hideCloseButton
              title={t(`${base}.heading`)}
              subtitle={t(`${base}.copy`, {
                droneId: vehicle.title,
                endpoint: loss.endpoint,
                loss: stationLossText(t, loss),
                age: reportAgeText(t, loss.lastReportAtMs, gatewayNowMs),
                state: flightStateText(t, { armed: vehicle.armState === 'armed', inAir: loss.inAir, altitudeM: vehicle.spatial.position.z }),
              })}
            />
            <Button
              size="sm"
              kind="tertiary"
              disabled={pending === loss.key}
              aria-label={`${t(`${base}.acknowledge`)} ${name}`}
              onClick={() => void onAcknowledge(loss.key, loss.leftAtMs)}
            >
              {t(`${base}.acknowledge`)}
            </Button>
          </div>
        );
      })}
      {failure && (
        <InlineNotification kind="warning" lowContrast hideCloseButton title={t(`${base}.acknowledgeFailed`)} subtitle={failure} />
      )}
    </section>
  );
}
