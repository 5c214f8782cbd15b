import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';

interface Props {
  kind: string;
  labelKey: string;
  titleKey: string;
  copyKey: string;
  // Shown beside the title, e.g. a status tag.
  meta?: ReactNode;
  children?: ReactNode;
}

// The frame every lazily loaded workspace opens with: its region and title block.
export function WorkspaceSection({ kind, labelKey, titleKey, copyKey, meta, children }: Props) {
  const { t } = useTranslation();
  return (
    <section className={`gcs-workspace gcs-workspace--${kind}`} aria-label={t(labelKey)}>
      <header className="gcs-workspace__heading">
        <div>
          <h1>{t(titleKey)}</h1>
          <p>{t(copyKey)}</p>
        </div>
        {meta}
      </header>
      {children}
    </section>
  );
}
