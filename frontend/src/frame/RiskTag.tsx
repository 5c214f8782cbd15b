import { Tag } from '@carbon/react';
import { useTranslation } from 'react-i18next';
import { RED_RISKS, type EndSessionRisk } from '../session/sessionRules';

// The risk an operator confirms before the link goes: ending the session or stopping the link.
export function RiskTag({ risk, objectTitle }: { risk: EndSessionRisk; objectTitle: string }) {
  const { t } = useTranslation();
  const base = 'shell.header.endSessionGate';
  return (
    <Tag size="sm" type={RED_RISKS.includes(risk) ? 'red' : 'warm-gray'} className="gcs-header__risk">
      {t(`${base}.riskLabel`)}: {[objectTitle, t(`${base}.risks.${risk}`)].filter(Boolean).join(' · ')}
    </Tag>
  );
}
