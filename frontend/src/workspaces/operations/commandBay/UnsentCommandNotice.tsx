import { InlineNotification } from '@carbon/react';
import { useTranslation } from 'react-i18next';
import { useAppStore } from '../../../store/appStore';
import { commandLabelKey } from './labels';

// A confirmation the move of the session closed: its command was not sent.
export function UnsentCommandNotice() {
  const { t } = useTranslation();
  const unsent = useAppStore((s) => s.unsentCommand);
  const dismiss = useAppStore((s) => s.dismissUnsentCommand);
  if (!unsent) return null;
  const base = 'shell.objectPanel.commandStatus.notSent';
  return (
    <InlineNotification
      kind="warning"
      lowContrast
      className="gcs-bay__unsent"
      title={t(`${base}.title`)}
      subtitle={t(`${base}.copy`, { command: t(commandLabelKey(unsent.commandId)), droneId: unsent.droneId })}
      onCloseButtonClick={dismiss}
    />
  );
}
