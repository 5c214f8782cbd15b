import { Button } from '@carbon/react';
import { useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { flightRisk } from '../fleet/fleetModel';
import { useAppStore } from '../store/appStore';
import { RiskTag } from './RiskTag';

const base = 'shell.corvexMonitor';

// The question asked before the link to a vehicle that is armed or in the air goes.
export function LinkDropQuestion({ onConfirm, onCancel }: { onConfirm: () => void; onCancel: () => void }) {
  const { t } = useTranslation();
  const risk = useAppStore((s) => flightRisk(s.fleet[0]));
  const title = useAppStore((s) => s.fleet[0].title);
  if (!risk) return null;
  return (
    <div className="gcs-workspace__confirm" role="group" aria-label={t(`${base}.stopCheck.ariaLabel`)}>
      <RiskTag risk={risk} objectTitle={title} />
      <p>{t(`${base}.stopCheck.copy`)}</p>
      <div className="gcs-workspace__actions">
        <Button size="sm" kind="danger" onClick={onConfirm}>
          {t(`${base}.buttons.confirmStop`)}
        </Button>
        <Button size="sm" kind="ghost" onClick={onCancel}>
          {t(`${base}.buttons.cancel`)}
        </Button>
      </div>
    </div>
  );
}

// Runs an action that replaces the link session; while the linked vehicle is
// armed or in the air it first asks the question above. `question` is what to
// show meanwhile.
export function useLinkDropCheck(): { guard: (action: () => void, opensSession?: boolean) => void; question: ReactNode } {
  const risky = useAppStore((s) => flightRisk(s.fleet[0]) !== null);
  const [pending, setPending] = useState<{ action: () => void } | null>(null);
  const guard = (action: () => void, opensSession = true) => {
    if (risky && opensSession) setPending({ action });
    else {
      setPending(null);
      action();
    }
  };
  const question =
    pending && risky ? (
      <LinkDropQuestion
        onConfirm={() => {
          setPending(null);
          pending.action();
        }}
        onCancel={() => setPending(null)}
      />
    ) : null;
  return { guard, question };
}
