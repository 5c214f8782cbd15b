import { InlineNotification } from '@carbon/react';
import { useTranslation } from 'react-i18next';
import { useAppStore } from '../store/appStore';

// What every screen says of the gateway's record of the vehicles left in the
// air, with the gateway's own words: while it cannot keep the record on disk
// (a restart would forget them), and for the rest of the run once the file it
// read at the start held vehicles it could not list (kept aside, and named).
export function LeftRecordNotice() {
  const { t } = useTranslation();
  const notKept = useAppStore((s) => s.corvexMonitor.snapshot?.leftRecordNotKept ?? null);
  const setAside = useAppStore((s) => s.corvexMonitor.snapshot?.leftRecordSetAside ?? null);
  return (
    <>
      {notKept && (
        <InlineNotification
          className="gcs-left-record-notice"
          kind="warning"
          lowContrast
          hideCloseButton
          title={t('shell.leftRecordNotKept.title')}
          subtitle={t('shell.leftRecordNotKept.detail')}
        >
          <span className="gcs-mono gcs-left-record-notice__why">{notKept}</span>
        </InlineNotification>
      )}
      {setAside && (
        <InlineNotification
          className="gcs-left-record-notice gcs-left-record-notice--set-aside"
          kind="warning"
          lowContrast
          hideCloseButton
          title={t('shell.leftRecordSetAside.title')}
          subtitle={t('shell.leftRecordSetAside.detail')}
        >
          <span className="gcs-mono gcs-left-record-notice__why">{setAside}</span>
        </InlineNotification>
      )}
    </>
  );
}
