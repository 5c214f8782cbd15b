import { Activity, Dashboard, Network_3, Settings, VideoChat, Tools } from '@carbon/icons-react';
import { useTranslation } from 'react-i18next';
import { useShallow } from 'zustand/react/shallow';
import { useAppStore } from '../store/appStore';
import type { WorkspaceId } from '../store/slices/sessionSlice';

const ICONS: Record<WorkspaceId, typeof Dashboard> = {
  operations: Dashboard,
  video: VideoChat,
  diagnostics: Activity,
  fleet: Network_3,
  corvex: Settings,
  maintenance: Tools,
};

export function WorkspaceRail() {
  const { t } = useTranslation();
  const active = useAppStore((s) => s.activeWorkspace);
  const visible = useAppStore(useShallow((s) => s.visibleWorkspaces()));
  const selectWorkspace = useAppStore((s) => s.selectWorkspace);

  return (
    <nav className="gcs-rail" aria-label={t('shell.workspaceRail.ariaLabel')}>
      <h2 className="gcs-rail__heading">{t('shell.workspaceRail.heading')}</h2>
      {visible.map((id) => {
        const Icon = ICONS[id];
        return (
          <button
            key={id}
            type="button"
            className={`gcs-rail__item${id === active ? ' gcs-rail__item--active' : ''}`}
            aria-current={id === active ? 'page' : undefined}
            onClick={() => selectWorkspace(id)}
          >
            <Icon size={20} />
            <span>{t(`shell.workspaceRail.items.${id}`)}</span>
          </button>
        );
      })}
    </nav>
  );
}
