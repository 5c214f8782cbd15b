import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { useAppStore } from '../../store/appStore';
import { CommandBay } from './commandBay/CommandBay';
import { CommandStatusCard } from './commandBay/CommandStatusCard';
import { subjectFromEntry } from './commandBay/subject';
import { SceneSelectionCards } from './SceneSelectionCards';

export function ObjectPanel() {
  const { t } = useTranslation();
  const stage = useAppStore((s) => s.sessionStage);
  const snapshot = useAppStore((s) => s.corvexMonitor.snapshot);
  const clearCommandView = useAppStore((s) => s.clearCommandView);
  const refresh = useAppStore((s) => s.refreshCorvexMonitorSnapshot);
  const linked = useAppStore((s) => s.fleet[0]);
  const subject = linked ? subjectFromEntry(linked) : null;
  const live = stage === 'live';

  // The pending command and its status belong to the vehicle view; they go with it.
  useEffect(() => () => clearCommandView(), [clearCommandView]);
  // The bay follows the monitor; fetch its state once if nothing has yet.
  const hasSnapshot = snapshot !== null;
  useEffect(() => {
    if (live && !hasSnapshot) void refresh();
  }, [live, hasSnapshot, refresh]);

  return (
    <aside className="gcs-object-panel" aria-label={t('shell.objectPanel.ariaLabel')}>
      <SceneSelectionCards focusedId={subject?.id ?? null} />
      {live && subject ? (
        <>
          <CommandBay subject={subject} />
          <CommandStatusCard />
        </>
      ) : (
        <header>
          <h2>{t('shell.objectPanel.emptyHeading')}</h2>
          <p>{t('shell.objectPanel.emptyCopy')}</p>
        </header>
      )}
    </aside>
  );
}
