import { Button } from '@carbon/react';
import { useLayoutEffect, useMemo, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { useAppStore } from '../store/appStore';
import { groupConsoleRows, rowMessage } from './consoleRows';
import { logMessageText } from './logMessage';

// Rows are newest first, so "following the stream" means staying at the top.
export const FOLLOW_THRESHOLD_PX = 24;

export function ConsoleDrawer() {
  const { t } = useTranslation();
  const expanded = useAppStore((s) => s.consoleExpanded);
  const toggleConsole = useAppStore((s) => s.toggleConsole);
  const logs = useAppStore((s) => s.logs);
  const rows = useMemo(() => groupConsoleRows(logs), [logs]);
  const body = useRef<HTMLDivElement>(null);
  const following = useRef(true);

  useLayoutEffect(() => {
    if (expanded && following.current && body.current) body.current.scrollTop = 0;
  }, [rows, expanded]);

  return (
    <section className={`gcs-console${expanded ? ' gcs-console--expanded' : ''}`} aria-label={t('shell.console.ariaLabel')}>
      <header className="gcs-console__header">
        <div>
          <h2 className="gcs-console__title">{t('shell.console.title')}</h2>
          <p className="gcs-console__subtitle">{t('shell.console.subtitle')}</p>
        </div>
        <Button kind="ghost" size="sm" onClick={toggleConsole} aria-expanded={expanded}>
          {expanded ? t('shell.console.collapse') : t('shell.console.expand')}
        </Button>
      </header>
      {expanded && (
        <div
          className="gcs-console__rows"
          ref={body}
          role="log"
          onScroll={(event) => {
            following.current = event.currentTarget.scrollTop <= FOLLOW_THRESHOLD_PX;
          }}
        >
          <table className="gcs-console__table">
            <thead>
              <tr>
                <th>{t('shell.console.columns.lane')}</th>
                <th>{t('shell.console.columns.timestamp')}</th>
                <th>{t('shell.console.columns.severity')}</th>
                <th>{t('shell.console.columns.code')}</th>
                <th>{t('shell.console.columns.message')}</th>
              </tr>
            </thead>
            <tbody>
              {rows.map((row) => (
                <tr key={row.entry.id} className={`gcs-console__row gcs-console__row--${row.entry.severity}`}>
                  <td>{t(`shell.console.lanes.${row.lane}`)}</td>
                  <td className="gcs-mono">{row.entry.timestamp}</td>
                  <td>{t(`shell.console.severity.${row.entry.severity}`)}</td>
                  <td className="gcs-mono">{row.entry.code}</td>
                  <td>{rowMessage(row, logMessageText(t, row.entry))}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}
