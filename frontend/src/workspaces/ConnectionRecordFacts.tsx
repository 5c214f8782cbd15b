import { Fragment } from 'react';
import { useTranslation } from 'react-i18next';
import { useShallow } from 'zustand/react/shallow';
import { recordFieldText } from '../session/recordText';
import { connectionRecord, type ConnectionRecord } from '../session/sessionRules';
import { useAppStore } from '../store/appStore';

// The time since the last broadcast changes with every read, so it is never listed here.
export type RecordField = Exclude<keyof ConnectionRecord, 'connectionBroadcastLastSeen'>;

// The operating session's connection record as terms of a definition list, in
// the order given; fields the record lacks are left out. Nothing without a session.
export function ConnectionRecordFacts({ fields }: { fields: readonly RecordField[] }) {
  const { t } = useTranslation();
  const values = useAppStore(
    useShallow((s) => {
      if (!s.connectionSession) return null;
      const record = connectionRecord(s.corvexMonitor.snapshot, s.gatewayTimeNow(), s.corvexMonitor.linkedVehicle?.key ?? null);
      return Object.fromEntries(fields.map((field) => [field, record[field]])) as Partial<Record<RecordField, string>>;
    }),
  );
  if (!values) return null;
  return (
    <>
      {fields.map((field) => {
        const value = values[field];
        if (value === undefined) return null;
        return (
          <Fragment key={field}>
            <dt>{t(`shell.postFlight.closeout.fields.${field}`)}</dt>
            <dd>{recordFieldText(t, field, value)}</dd>
          </Fragment>
        );
      })}
    </>
  );
}
