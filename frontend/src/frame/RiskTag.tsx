import { Tag } from '@carbon/react';
import { useTranslation } from 'react-i18next';
import type { LossWords } from '../fleet/fleetModel';
import { stationLossText } from '../session/recordText';
import { RED_RISKS, type EndSessionRisk } from '../session/sessionRules';

// The risk an operator confirms before the link goes: ending the session or stopping the link.
// A vehicle left without this station is said by how it came to be.
export function RiskTag({ risk, objectTitle, loss }: { risk: EndSessionRisk; objectTitle: string; loss?: LossWords }) {
  const { t } = useTranslation();
  const base = 'shell.header.endSessionGate';
  const words = risk === 'left' && loss ? stationLossText(t, loss) : t(`${base}.risks.${risk}`);
  return (
    <Tag size="sm" type={RED_RISKS.includes(risk) ? 'red' : 'warm-gray'} className="gcs-header__risk">
      {t(`${base}.riskLabel`)}: {[objectTitle, words].filter(Boolean).join(' · ')}
    </Tag>
  );
}
