import { InlineNotification } from '@carbon/react';
import { useTranslation } from 'react-i18next';
import { useAppStore } from '../store/appStore';

// The gateway cannot keep its record of the vehicles left in the air on disk,
// so a restart would forget them: every screen says so while it lasts, with
// the gateway's own reason.
export function LeftRecordNotice() {
  const { t } = useTranslation();
  const why = useAppStore((s) => s.corvexMonitor.snapshot?.leftRecordNotKept ?? null);
  if (!why) return null;
  return (
    <InlineNotification
      className="gcs-left-record-notice"
      kind="warning"
      lowContrast
      hideCloseButton
      title={t('shell.leftRecordNotKept.title')}
      subtitle={t('shell.leftRecordNotKept.detail')}
    >
      <span className="gcs-mono gcs-left-record-notice__why">{why}</span>
    </InlineNotification>
  );
}
