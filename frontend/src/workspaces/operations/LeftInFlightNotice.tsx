import { Button, InlineNotification } from '@carbon/react';
import { useTranslation } from 'react-i18next';
import { useShallow } from 'zustand/react/shallow';
import { flightStateText } from '../../session/recordText';
import { useAppStore } from '../../store/appStore';

// Vehicles the session left armed or in the air, whatever is focused: each with
// its last report and where to reach it, until the operator acknowledges it or
// links it again.
export function LeftInFlightNotice() {
  const { t } = useTranslation();
  const left = useAppStore(useShallow((s) => s.fleet.filter((v) => v.left)));
  const acknowledge = useAppStore((s) => s.acknowledgeLeftVehicle);
  if (left.length === 0) return null;
  const base = 'shell.objectPanel.leftInFlight';
  return (
    <section className="gcs-left-in-flight" aria-label={t(`${base}.heading`)}>
      {left.map((vehicle) => (
        <div key={vehicle.id} className="gcs-left-in-flight__vehicle">
          <InlineNotification
            kind="error"
            lowContrast
            hideCloseButton
            title={t(`${base}.heading`)}
            subtitle={t(`${base}.${vehicle.left!.cause}`, {
              droneId: vehicle.title,
              endpoint: vehicle.left!.endpoint,
              state: flightStateText(t, { armed: vehicle.armState === 'armed', inAir: vehicle.inAir, altitudeM: vehicle.spatial.position.z }),
            })}
          />
          <Button size="sm" kind="tertiary" aria-label={`${t(`${base}.acknowledge`)} ${vehicle.title}`} onClick={() => acknowledge(vehicle.id)}>
            {t(`${base}.acknowledge`)}
          </Button>
        </div>
      ))}
    </section>
  );
}
