import { Tag } from '@carbon/react';
import { useTranslation } from 'react-i18next';

// Marks a value the page made up for its layout: no vehicle reported it.
export function SampleTag() {
  const { t } = useTranslation();
  return (
    <Tag size="sm" type="purple" className="gcs-sample" title={t('shell.sample.title')}>
      {t('shell.sample.tag')}
    </Tag>
  );
}
