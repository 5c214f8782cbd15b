import { useTranslation } from 'react-i18next';

// The title block every workspace opens with.
export function WorkspaceHeading({ title, copy }: { title: string; copy: string }) {
  const { t } = useTranslation();
  return (
    <header className="gcs-workspace__heading">
      <h1>{t(title)}</h1>
      <p>{t(copy)}</p>
    </header>
  );
}
