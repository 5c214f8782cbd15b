import { useTranslation } from 'react-i18next';

export default function OtaTool({ locked }: { locked: boolean }) {
  const { t } = useTranslation();
  return (
    <section className="maintenance-tool" data-locked={locked}>
      <h3>{t('settings.maintenance.ota.heading')}</h3>
    </section>
  );
}
